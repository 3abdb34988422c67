#pragma once
// The list screen: the items of its bound data source as rows of one KXTableView, sorted,
// filtered, sectioned and indexed by its own sort manager, each row drawn through one layout
// in a KXItemCell. Every reload sorts the whole list again and measures one row height for
// all rows; the table realises cells only for the rows in sight. A count bar sits under the
// list. A tap runs the tap action of the layout leaf under the finger, else the configured
// row action, else a drill-down, else selects the row.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/macros/KXTemplateText.h"
#include "engine/screens/KXLayeredImageViewController.h"
#include "engine/ui/KXLayoutManager.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/TableView.h"

namespace plat {
class Label;
class RefreshControl;
}

namespace kx {

class KXContentView;
class KXItemListTapView;
class KXLayout;
class KXSortManager;
class KXTableView;

class KXItemListViewController : public KXLayeredImageViewController,
                                 public plat::TableViewDataSource,
                                 public plat::TableViewDelegate {
    KX_DECLARE_CLASS(KXItemListViewController)

public:
    KXItemListViewController();
    ~KXItemListViewController() override;

    // ---- configuration keys
    std::optional<std::string> primarySortKey_ = std::string();
    bool primarySortAscending_ = true;
    std::optional<std::string> primarySortFormat_;
    std::optional<std::string> secondarySortKey_ = std::string();
    bool secondarySortAscending_ = true;
    Ref<Array> categoryBins_;
    Ref<Dictionary> categoryBinAliases_;
    bool autoCategorize_ = false;
    bool enableIndex_ = false;
    bool enableHeaders_ = false;
    int minimumRowsForIndex_ = 15;
    Ref<Array> filterKeys_;
    std::optional<std::string> filterKey_;
    Value filterValue_;
    int emptyMatchType_ = 0;
    bool displayCountBar_ = true;
    bool countBarTogglesFilterBar_ = false;
    int filterBarType_ = 1;
    bool displayFilterBar_ = false;
    bool displayScopeBar_ = false;
    Ref<Array> scopeTitles_;
    std::optional<std::string> filterStyleId_;
    std::optional<std::string> layoutId_ = std::string(kKXDefaultLayout);
    bool autoDisplay_ = false;
    bool grouped_ = false;
    std::optional<std::string> styleId_, itemStyleId_, alternatingItemStyleId_, headerStyleId_, footerStyleId_,
        backgroundStyleId_, badgeStyleId_;
    std::optional<std::string> itemBackgroundImageStyleId_, alternatingItemBackgroundImageStyleId_;
    std::optional<KXTemplateText> itemBackgroundImageUrl_, alternatingItemBackgroundImageUrl_;
    std::optional<std::string> layoutLabelStyleId_;
    std::optional<std::string> badgeKeyPath_, badgeFormat_;
    std::optional<KXTemplateText> badgeTemplate_;
    bool allowSelection_ = false;
    Value tappedItemAction_;  // a configured action or an array of them
    Ref<KXConfiguredAction> disclosureButtonAction_;
    bool autoDrilldown_ = false;
    bool pullToRefresh_ = false;

    // ---- read-only values
    Value items();
    long itemCount() const;
    long lastIndex() const { return itemCount() - 1; }
    long totalCount() const;
    Value focusItem() const;
    Value itemContext() override { return focusItem(); }
    long selectedIndex() const;
    long totalViewedCount();
    long visibleViewedCount() const;
    KXSortManager& sortManager() const { return *sortManager_; }
    // The same, for a detail screen opened on one of the list's items to step through.
    std::shared_ptr<KXSortManager> sharedSortManager() const { return sortManager_; }
    const Ref<KXTableView>& tblView() const { return tblView_; }
    const Ref<KXLayout>& layout() const { return layout_; }
    double rowHeight() const { return rowHeight_; }
    int filterType() const { return filterType_; }
    const Ref<KXItemListTapView>& countBar() const { return countBar_; }
    const Ref<plat::Label>& currentItemCount() const { return currentItemCount_; }
    const std::optional<plat::IndexPath>& pushActionIndex() const { return pushActionIndex_; }
    // The pull-to-refresh control, when the view was loaded with pullToRefresh on.
    const Ref<plat::RefreshControl>& refreshControl() const { return refreshControl_; }

    // ---- operations
    void reload();
    void sortAndFilterNow();
    void sortAscendingByField(const Value& keyPath);
    void sortDescendingByField(const Value& keyPath);
    void refreshDataSource() override;
    void reloadAndRefreshDataSource() override;
    void showActivityIndicatorIfNeeded();
    void hideActivityIndicatorIfNotNeeded();
    void onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) override;
    void markAllItemsAsViewedWithDatetime(const Value& datetime);
    void markAllItemsAsViewed() { markAllItemsAsViewedWithDatetime({}); }
    void applyProperties(const Ref<Dictionary>& properties) override;
    // Measures the one row height of every row from the layout.
    void setRowMetrics();
    // The layout a reload uses (the automatic one from the first item when asked).
    void chooseLayout();
    // Logs once per layout when it reads key paths that no item of the source has: rows that
    // stay blank are otherwise hard to trace to a layout written for other data.
    void reportKeyPathsNoItemHas(const Ref<Array>& items);
    // A sort key no item has sorts nothing: said once for each key.
    void reportSortKeysNoItemHas(const Ref<Array>& items);
    static Ref<KXLayout> autoLayoutForItem(const Value& item);
    // 2 detail button, 1 disclosure indicator, 0 none.
    int accessoryTypeForRowWithIndexPath(const std::optional<plat::IndexPath>& indexPath);
    Ref<KXConfiguredAction> enabledTappedItemActionForIndexPath(const std::optional<plat::IndexPath>& indexPath);
    void showCountBar();
    void hideCountBar();
    void toggleCountBar();
    void showFilterBar();
    void hideFilterBar();
    void toggleFilterBar();
    // Makes the bars again when the filter bar's kind changed, then styles them.
    void resolveFilterBar();
    void resetFilterBar();
    void applyFilterBarStyle();
    const Ref<plat::View>& filterBar() const { return filterBar_; }

    // ---- the filter bar's delegate (the base screen's own search bar goes to the base)
    void searchBarTextDidChange(plat::SearchBar& bar, const std::string& text) override;
    void searchBarCancelButtonClicked(plat::SearchBar& bar) override;
    void searchBarSearchButtonClicked(plat::SearchBar& bar) override;
    void searchBarSelectedScopeButtonIndexDidChange(plat::SearchBar& bar, long scope) override;

    // ---- view life
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) override;

    // ---- the table's data source and delegate
    long numberOfSectionsInTableView(plat::TableView& table) override;
    long tableViewNumberOfRowsInSection(plat::TableView& table, long section) override;
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(plat::TableView& table, long section) override;
    std::vector<std::string> sectionIndexTitlesForTableView(plat::TableView& table) override;
    long tableViewSectionForSectionIndexTitleAtIndex(plat::TableView& table, const std::string& title,
                                                     long index) override;
    double tableViewHeightForRowAtIndexPath(plat::TableView&, const plat::IndexPath&) override { return rowHeight_; }
    double tableViewHeightForHeaderInSection(plat::TableView& table, long section) override;
    // With a header style: the title in a label of that style over a plain or gradient
    // backing; without one the table draws its own header from the title.
    Ref<plat::View> tableViewViewForHeaderInSection(plat::TableView& table, long section) override;
    void tableViewWillDisplayCellForRowAtIndexPath(plat::TableView& table, plat::TableViewCell& cell,
                                                   const plat::IndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;
    void tableViewAccessoryButtonTappedForRowWithIndexPath(plat::TableView& table,
                                                          const plat::IndexPath& indexPath) override;

private:
    void writeCountText();
    bool isFilterBar(const plat::SearchBar& bar) const;
    void layoutBars();
    Value itemAt(const plat::IndexPath& indexPath) const;
    std::optional<plat::IndexPath> pathOf(const Value& item) const;
    // The focus item's row, else the row that opened another screen.
    std::optional<plat::IndexPath> reselectionPath() const;
    bool validPath(const plat::IndexPath& path) const;

    std::shared_ptr<KXSortManager> sortManager_;
    Ref<KXContentView> contentView_;
    Ref<KXTableView> tblView_;
    Ref<KXLayout> layout_;
    std::string keyPathsReportedFor_;  // the layout whose unread key paths were logged
    std::vector<std::string> sortKeysReported_;  // the sort keys no item had, once logged
    Ref<KXItemListTapView> countBar_;
    Ref<plat::Label> currentItemCount_;
    Ref<plat::View> filterBar_;
    std::optional<plat::IndexPath> pushActionIndex_;
    Ref<plat::RefreshControl> refreshControl_;
    int filterType_ = 0;
    double rowHeight_ = 30;
};

}  // namespace kx
