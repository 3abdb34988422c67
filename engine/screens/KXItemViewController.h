#pragma once
// The item-detail screen: one item of its bound data source as sections of label-and-value
// rows (from configured groups of display definitions or key paths, a default name and
// description pair, or rows made from the item's own properties), or as one row drawn by a
// configured layout. Rows are measured once per rebuild into KXCellMetric records. A tap runs
// the row's action, drills into a nested value, opens a web or map screen, or, in edit mode,
// pushes the value's editor, which writes the edited value back into the item itself. The
// screen steps through its list with prev and next, replacing its rows in place.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/screens/KXLayeredImageViewController.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/KXWebView.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/TableView.h"

namespace kx {

class Error;
class KXCellMetric;
class KXLayout;
class KXSortManager;
class KXTableView;

class KXItemViewController : public KXLayeredImageViewController,
                             public plat::TableViewDataSource,
                             public plat::TableViewDelegate,
                             public KXImageHolderDelegate,
                             public KXWebViewDelegate {
    KX_DECLARE_CLASS(KXItemViewController)

public:
    // The reuse identifier of every cell of the screen.
    static constexpr const char* kCellIdentifier = "KXDataCell";

    KXItemViewController();
    ~KXItemViewController() override;

    // ---- configuration keys
    std::optional<std::string> styleId_, itemStyleId_, alternatingItemStyleId_;
    std::optional<std::string> labelStyleId_ = std::string("label");
    std::optional<std::string> alternatingLabelStyleId_ = std::string("label");
    std::optional<std::string> valueStyleId_ = std::string("value");
    std::optional<std::string> badgeStyleId_, backgroundStyleId_;
    std::optional<std::string> layoutId_;
    float layoutHeight_ = -1.0f;
    bool attachGroups_ = false;
    unsigned minLabelWidth_ = 40;
    unsigned maxLabelWidth_ = 100;
    int filterType_ = 0;
    bool autoDisplay_ = false;
    bool autoPrettify_ = false;
    bool autoTitleCase_ = false;
    bool autoDrilldown_ = false;
    bool autoPhone_ = false;
    bool autoEmail_ = false;
    bool autoEvent_ = false;
    bool autoMap_ = false;
    bool autoBrowse_ = false;
    bool autoFuzzyMatching_ = false;
    bool pullToRefresh_ = false;
    // Set by key like the keys above, without a declared property of their own.
    bool autoPromote_ = false;
    bool autoImage_ = false;
    bool autoHtml_ = false;
    bool enterEdit_ = false;
    bool zoomImageHolders_ = false;
    bool manageTitle_ = true;

    // Configured sections: arrays of display definitions or key-path strings (set by key).
    Ref<Array> groups_;
    const Ref<Array>& groups() const { return groups_; }
    void setGroups(const Value& groups);
    // The navigation list, made on first use.
    KXSortManager& sortManager();
    // Steps through the list of the screen it was opened from (the item list's own manager,
    // shared: its focus follows this screen's).
    void setSortManager(std::shared_ptr<KXSortManager> manager) { sortManager_ = std::move(manager); }

    // ---- read-only values
    long itemCount();
    long lastIndex() { return itemCount() - 1; }
    long selectedIndex();
    bool hasPrev();
    bool hasNext();
    const Ref<KXTableView>& propsView() const { return propsView_; }
    const Ref<KXLayout>& layout() const { return layout_; }
    bool editingValues() const { return editingValues_; }
    float labelWidth() const { return labelWidth_; }
    long lastKnownIndex() const { return lastKnownIndex_; }
    const std::optional<std::string>& lastFieldContext() const { return lastFieldContext_; }
    bool inLayoutMode() const;

    // ---- item focus and data flow
    Value focusItem();
    Value itemContext() override { return focusItem(); }
    Value fieldContext() override;
    void setupSortManager();
    void resolveTitle();
    void showActivityIndicatorIfNeeded();
    void reload();
    void reloadData();
    void reset();
    void refreshDataSource() override;
    // The pull-to-refresh control (with pullToRefresh at view load, where the platform has one).
    const Ref<plat::RefreshControl>& refreshControl() const { return refreshControl_; }
    void onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) override;
    void applyProperties(const Ref<Dictionary>& properties) override;
    Value getLocation() const { return {}; }
    void restoreLocation(const Value&) {}

    // ---- sections and rows
    const std::vector<Ref<Array>>& sections() const { return sections_; }
    void setSections(std::vector<Ref<Array>> sections);
    Ref<Array> createSection();
    void addSection(const Ref<Array>& section);
    Ref<Array> sectionAtIndex(std::size_t index) const;
    void addObjectToSectionAtIndex(const Value& object, std::size_t index);
    void addObjectToSection(const Value& object, const Ref<Array>& section);
    // Rebuilds the sections for the current focus item.
    void setupView();
    // Rebuilds the metric records (labels, badges, values and their styles).
    void buildRowMetrics();
    const std::vector<std::vector<Ref<KXCellMetric>>>& metricArrays() const { return metricArrays_; }

    // ---- measurement
    void buildMetricsForBounds(const plat::Rect& bounds);
    void adjustValueMetricsForIndexPathAndWidth(const plat::IndexPath& indexPath, float width);
    float findLargestLabelWidth() const;
    void setLabelWidths(float width);
    // 0 none, 1 disclosure indicator.
    int accessoryTypeForRowWithIndexPath(const plat::IndexPath& indexPath);
    Ref<KXCellMetric> getMetricForIndexPath(const plat::IndexPath& indexPath) const;
    Ref<KXCellMetric> getMetricForSectionAndRow(long section, long row) const;
    // Re-measures the row that shows this web view; NO when the view awaits no measurement.
    bool adjustWebView(KXWebView& webView);
    // Rows whose HTML values wait for their pages to load before they are measured again.
    std::size_t webViewsAwaitingMeasurement() const { return webViewsAwaiting_.size(); }

    // ---- taps, edit mode, previous and next
    void setEditingAnimated(bool editing, bool animated);
    // The Save and Cancel buttons of edit mode; both end it (the editors wrote the values).
    void save();
    void cancel() override;
    void prev();
    void next();
    void prevAndApplyProperties(const Ref<Dictionary>& properties);
    void nextAndApplyProperties(const Ref<Dictionary>& properties);

    // ---- view life
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) override;

    // ---- the table's data source and delegate
    long numberOfSectionsInTableView(plat::TableView& table) override;
    long tableViewNumberOfRowsInSection(plat::TableView& table, long section) override;
    double tableViewHeightForRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    std::optional<plat::IndexPath> tableViewWillSelectRowAtIndexPath(plat::TableView& table,
                                                                     const plat::IndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;

    // ---- web rows
    void webViewDidFinishLoad(plat::WebView& webView) override;
    void webViewDidChangeFittingSize(plat::WebView& webView) override;
    void webViewDidFailLoadWithError(plat::WebView& webView, const Ref<Error>& error) override;

private:
    Ref<KXItemViewController> self_() { return std::static_pointer_cast<KXItemViewController>(self()); }
    void scrollToTop();
    Value elementAt(long section, long row) const;
    // Rows from the item's own properties.
    void setupAutoRows(const Value& item);
    void buildLabels(const Value& item);
    void buildValues(const Value& item);
    float rowHeightFor(const KXCellMetric& metric) const;
    Ref<plat::TableViewCell> layoutCell(plat::TableView& table, const plat::IndexPath& indexPath);
    double layoutRowHeight();
    void step(bool forward);

    std::shared_ptr<KXSortManager> sortManager_;
    // The list the sort manager was last filled from.
    Weak<Array> sortedList_;
    Ref<KXTableView> propsView_;
    Ref<KXLayout> layout_;
    std::vector<Ref<Array>> sections_;
    std::vector<std::vector<Ref<KXCellMetric>>> metricArrays_;
    std::map<plat::IndexPath, Weak<KXWebView>> webViewsAwaiting_;
    std::optional<std::string> lastFieldContext_;
    long lastKnownIndex_ = -1;
    bool editingValues_ = false;
    float labelWidth_ = 0;
    bool viewedOnce_ = false;
    Ref<Dictionary> emptyItem_;
    Ref<plat::RefreshControl> refreshControl_;
};

}  // namespace kx
