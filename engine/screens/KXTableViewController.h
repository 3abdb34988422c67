#pragma once
// The simple table screen: the elements of its bound array as the rows of one section, in the
// array's own order (no sorting, filtering, sections or bars). Each row is a platform cell in
// one of the four cell styles, its text, detail, image, accessory value and badge taken from a
// key path of the item or from a macro template. Taps run the configured row action; with
// selection on, the tapped row becomes the screen's item context.
#include <optional>
#include <string>

#include "engine/macros/KXTemplateText.h"
#include "engine/screens/KXLayeredImageViewController.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/TableView.h"

namespace plat {
class RefreshControl;
}

namespace kx {

class KXStyle;
class KXTableView;

class KXTableViewController : public KXLayeredImageViewController,
                             public plat::TableViewDataSource,
                             public plat::TableViewDelegate {
    KX_DECLARE_CLASS(KXTableViewController)

public:
    KXTableViewController();
    ~KXTableViewController() override;

    // ---- configuration keys
    std::optional<std::string> textKeyPath_, detailKeyPath_, imageKeyPath_, accessoryKeyPath_, accessoryFormat_, badgeKeyPath_, badgeFormat_;
    std::optional<KXTemplateText> textTemplate_, detailTemplate_, imageTemplate_, accessoryTemplate_, badgeTemplate_;
    bool autoDisplay_ = false;
    bool grouped_ = false;
    int cellStyle_ = 0;
    Value tappedItemAction_;  // a configured action or an array of them
    Ref<KXConfiguredAction> disclosureButtonAction_;
    bool allowSelection_ = false;
    std::optional<std::string> styleId_, itemStyleId_, alternatingItemStyleId_, headerStyleId_, footerStyleId_,
        backgroundStyleId_, badgeStyleId_;
    std::optional<std::string> textStyleId_, detailStyleId_, accessoryStyleId_;
    std::optional<std::string> itemBackgroundImageStyleId_, alternatingItemBackgroundImageStyleId_;
    std::optional<KXTemplateText> itemBackgroundImageUrl_, alternatingItemBackgroundImageUrl_;
    bool pullToRefresh_ = false;

    // ---- read-only values
    // The focus data when it is an array, else nil.
    Value items();
    long itemCount();
    long lastIndex() { return itemCount() - 1; }
    long selectedIndex() const { return selectedIndex_; }
    Value itemContext() override;
    const Ref<KXTableView>& tableView() const { return tableView_; }
    const Ref<plat::RefreshControl>& refreshControl() const { return refreshControl_; }
    double rowHeight() const { return rowHeight_; }
    bool needsReload() const { return needsReload_; }
    const std::optional<plat::IndexPath>& pushActionIndex() const { return pushActionIndex_; }
    const Ref<KXStyle>& textStyle() const { return textStyle_; }
    const Ref<KXStyle>& detailStyle() const { return detailStyle_; }
    const Ref<KXStyle>& accessoryStyle() const { return accessoryStyle_; }

    // ---- operations
    void reload();
    void reloadIfNeeded();
    void refreshDataSource() override;
    void onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) override;
    void applyProperties(const Ref<Dictionary>& properties) override;
    // 2 detail button, 1 disclosure indicator, 0 none.
    int accessoryTypeForRowWithIndexPath(const std::optional<plat::IndexPath>& indexPath);
    Ref<KXConfiguredAction> enabledTappedItemActionForIndexPath(const std::optional<plat::IndexPath>& indexPath);

    // ---- view life
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // ---- the table's data source and delegate
    long numberOfSectionsInTableView(plat::TableView& table) override;
    long tableViewNumberOfRowsInSection(plat::TableView& table, long section) override;
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    double tableViewHeightForRowAtIndexPath(plat::TableView&, const plat::IndexPath&) override { return rowHeight_; }
    void tableViewDidSelectRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;
    void tableViewAccessoryButtonTappedForRowWithIndexPath(plat::TableView& table,
                                                          const plat::IndexPath& indexPath) override;

private:
    Value itemAt(long row);
    // Registers with the data store for the bound source's updates and shows the activity
    // indicator while it loads, as an appearing screen does.
    void observeSource();
    // The three key paths chosen from the first item.
    void chooseKeyPathsFrom(const Value& item);
    // A template resolved for the item, else the value at the key path (absent for neither).
    Value valueFor(const std::optional<std::string>& templ, const std::optional<std::string>& keyPath,
                   const Value& item);
    // The row's image: a resource's name or a URL, as the configured template says.
    Value imageFor(const Value& item);

    Ref<KXTableView> tableView_;
    Ref<plat::RefreshControl> refreshControl_;
    std::optional<plat::IndexPath> pushActionIndex_;
    long selectedIndex_ = -1;
    bool needsReload_ = false;
    double rowHeight_ = 30;
    Ref<KXStyle> textStyle_, alternatingTextStyle_, detailStyle_, alternatingDetailStyle_, accessoryStyle_,
        alternatingAccessoryStyle_;
};

}  // namespace kx
