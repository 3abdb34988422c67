#pragma once
// The list-tab container: its visible tabs are the rows of a table (image, name, badge,
// disclosure indicator); tapping a row pushes that tab's screen on the container's own
// navigation stack. The screens are made on the first appearance and kept; a run-time change
// of the binding or of the tabs builds them again.
#include <optional>
#include <string>

#include "engine/screens/KXLayeredImageViewController.h"
#include "platform/ui/TableView.h"

namespace kx {

class KXTableView;

class KXListTabController : public KXLayeredImageViewController,
                            public plat::TableViewDataSource,
                            public plat::TableViewDelegate {
    KX_DECLARE_CLASS(KXListTabController)

public:
    KXListTabController();
    ~KXListTabController() override;

    // ---- configuration keys
    Ref<Array> tabs_;
    std::optional<std::string> backgroundStyleId_;
    std::optional<std::string> styleId_ = std::string("list_default");
    std::optional<std::string> itemStyleId_;
    std::optional<std::string> badgeStyleId_;
    // Both always shown; a change restyles the table.
    bool showTabNames_ = true;
    bool showTabImages_ = true;
    bool shrinkImagesToStandardSize_ = true;
    bool passDownInheritableDefaults_ = false;
    bool suppressInheritableDefaultsForSelf_ = false;

    // ---- state (row i, viewControllers_ entry i and tabIds_ entry i are one tab)
    Ref<Array> viewControllers_;
    Ref<KXTableView> tblView_;
    Ref<Array> tabIds_;
    Ref<Dictionary> tabsById_;
    // The definition of each row.
    Ref<Array> rowTabs_;
    bool emptyTabsReported_ = false;
    Ref<Dictionary> badgesById_;

    void setupViewControllers();

    // ---- badges
    void setTabBadgeToValue(const Value& tabId, const Value& value);
    void setTabBadgeToContentsOfUrl(const Value& tabId, const Value& resourceIdOrUrl);
    void clearTabBadge(const Value& tabId);
    void clearTabBadges();
    void loadBadgeFromUrl(const Ref<Dictionary>& request);
    void setLoadedBadge(const Ref<Dictionary>& loaded);

    // ---- the table
    long numberOfSectionsInTableView(plat::TableView&) override { return 1; }
    long tableViewNumberOfRowsInSection(plat::TableView& table, long section) override;
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;

    // ---- screen hooks
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void applyProperties(const Ref<Dictionary>& properties) override;
    void resolveCenterNav(bool animated) override;
    void resolveLeftNav(bool animated) override;
    void resolveRightNav(bool animated) override;
    void resolveToolBar(bool animated) override;
    void resolveSearchBar() override;

private:
    long indexOfTab(const Value& tabId) const;
    void restyleTable();
};

}  // namespace kx
