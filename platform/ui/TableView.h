#pragma once
// A scrolling list of rows in sections, as the platform has it. The data source tells how many
// sections and rows there are and makes the cell of a row; the delegate gives row, header and
// footer heights and views and hears about selection and accessory taps.
//
// Only rows that intersect the visible bounds have cells: on each layout pass cells that scroll
// out of sight leave the view and wait in a reuse queue under their reuse identifier, and the
// data source takes them back with dequeueReusableCellWithIdentifier. Row heights are asked
// once per reload (or endUpdates) so that the content size and any row's place are known
// without a cell. Section headers and footers are the delegate's views, or a label with the
// data source's title. An index of section titles, when the data source gives one, runs down
// the right edge; a tap on a title scrolls to its section.
//
// Taps that do not become drags select the row under them (when selection is allowed and the
// delegate agrees); a tap on a cell's detail button reaches the delegate as an accessory tap.
// Drawing is that of views: cells, headers and the index are rendered with the window.
// Created by name as "UITableView".
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollView.h"

namespace plat {

class Label;
class TableView;
class TableViewCell;

enum class TableViewStyle { Plain = 0, Grouped = 1 };
enum class TableViewScrollPosition { None = 0, Top = 1, Middle = 2, Bottom = 3 };
enum class TableViewCellSeparatorStyle { None = 0, SingleLine = 1 };

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual long numberOfSectionsInTableView(TableView&) { return 1; }
    virtual long tableViewNumberOfRowsInSection(TableView& table, long section) = 0;
    // Must answer a cell; a null cell raises NSInternalInconsistencyException.
    virtual kx::Ref<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& indexPath) = 0;
    virtual std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, long) { return std::nullopt; }
    virtual std::optional<std::string> tableViewTitleForFooterInSection(TableView&, long) { return std::nullopt; }
    // The index down the right edge; none when empty.
    virtual std::vector<std::string> sectionIndexTitlesForTableView(TableView&) { return {}; }
    // The section an index title stands for; by default the title's own position.
    virtual long tableViewSectionForSectionIndexTitleAtIndex(TableView&, const std::string&, long index) {
        return index;
    }
};

// Heights below 0 mean "the table's default".
class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual double tableViewHeightForRowAtIndexPath(TableView&, const IndexPath&) { return -1; }
    virtual double tableViewHeightForHeaderInSection(TableView&, long) { return -1; }
    virtual double tableViewHeightForFooterInSection(TableView&, long) { return -1; }
    virtual kx::Ref<View> tableViewViewForHeaderInSection(TableView&, long) { return nullptr; }
    virtual kx::Ref<View> tableViewViewForFooterInSection(TableView&, long) { return nullptr; }
    virtual void tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell&, const IndexPath&) {}
    // The row to select instead, or none to select nothing.
    virtual std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&, const IndexPath& indexPath) {
        return indexPath;
    }
    virtual void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void tableViewDidDeselectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView&, const IndexPath&) {}
};

class TableView : public ScrollView {
    KX_DECLARE_CLASS(TableView)
public:
    static constexpr double kDefaultRowHeight = 44;
    static constexpr double kDefaultSectionHeaderHeight = 22;
    static constexpr double kIndexWidth = 24;
    // A grouped table's rows stand this far in from each side.
    static constexpr double kGroupedInset = 10;

    TableView();
    explicit TableView(const Rect& frame);
    TableView(const Rect& frame, TableViewStyle style);
    ~TableView() override;

    TableViewStyle style() const { return style_; }
    // The background a grouped table starts with.
    static Color groupedBackgroundColor() { return Color::rgba(0.77, 0.8, 0.84); }

    // Neither is retained: one that is gone is never called.
    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<TableViewDataSource>& dataSource);
    std::shared_ptr<TableViewDelegate> tableDelegate() const { return delegate_.lock(); }
    // Also the scroll view's delegate.
    void setDelegate(const std::shared_ptr<TableViewDelegate>& delegate);

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height);
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double height);
    double sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(double height);
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewCellSeparatorStyle style);
    Color separatorColor() const { return separatorColor_; }
    void setSeparatorColor(const Color& color);
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool on) { allowsSelection_ = on; }
    // Above the first section and below the last; they scroll with the rows.
    const kx::Ref<View>& tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(const kx::Ref<View>& view);
    const kx::Ref<View>& tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(const kx::Ref<View>& view);

    // ---- data
    // Drops every cell (into the reuse queues), re-reads counts, heights and index titles,
    // and lays the visible rows out again at once. The first layout after the data source is
    // set loads through here too, so a subclass that prepares itself in an override is ready
    // before its first row is made.
    virtual void reloadData();
    // Changes made between the two (counts, heights) take effect at endUpdates: geometry is
    // read again, visible cells are kept where their rows stay and the rest reloaded.
    void beginUpdates();
    void endUpdates();
    long numberOfSections();
    long numberOfRowsInSection(long section);
    // A waiting cell with the identifier (after prepareForReuse), or null.
    kx::Ref<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);

    // ---- geometry (content coordinates); null rectangles for places that do not exist
    Rect rectForSection(long section);
    Rect rectForHeaderInSection(long section);
    Rect rectForFooterInSection(long section);
    Rect rectForRowAtIndexPath(const IndexPath& indexPath);
    std::optional<IndexPath> indexPathForRowAtPoint(Point point);

    // ---- visible rows
    // The cell of a visible row, else null.
    kx::Ref<TableViewCell> cellForRowAtIndexPath(const IndexPath& indexPath);
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
    std::vector<kx::Ref<TableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    // The header or footer view shown now for a section, else null.
    kx::Ref<View> headerViewForSection(long section) const;
    kx::Ref<View> footerViewForSection(long section) const;
    // The index shows only when the table has at least this many rows in all (0 at first).
    long sectionIndexMinimumDisplayRowCount() const { return indexMinimumRows_; }
    void setSectionIndexMinimumDisplayRowCount(long rows);
    // The index view when the data source gives titles and the table has rows enough for it,
    // else null. While it shows, rows end at its left edge.
    const kx::Ref<View>& indexView() const { return indexView_; }
    const std::vector<std::string>& sectionIndexTitles() const { return indexTitles_; }

    // ---- scrolling and selection
    void scrollToRowAtIndexPathAtScrollPositionAnimated(const IndexPath& indexPath, TableViewScrollPosition position,
                                                        bool animated);
    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    // Selects without telling the delegate; a row that does not exist clears the selection.
    void selectRowAtIndexPathAnimatedScrollPosition(const std::optional<IndexPath>& indexPath, bool animated,
                                                    TableViewScrollPosition position);
    void deselectRowAtIndexPathAnimated(const IndexPath& indexPath, bool animated);

    // Shows the scroll indicator (along the side, when the rows do not all show) for
    // kIndicatorFlashSeconds, to tell that there is more than what shows.
    void flashScrollIndicators();
    static constexpr double kIndicatorFlashSeconds = 0.75;
    // The indicator bar shown now, else null.
    const kx::Ref<View>& visibleScrollIndicator() const { return indicator_; }

    // Cells made by the data source and cells handed back from the reuse queues, since the
    // table was made (for measuring how much scrolling costs).
    long cellsRequested() const { return cellsRequested_; }
    long cellsReused() const { return cellsReused_; }

    // From a cell's detail button.
    void accessoryButtonTappedForCell(TableViewCell& cell);

    void layoutSubviews() override;
    void touchesBeganWithEvent(const TouchSet& touches, Event* event) override;
    void touchesEndedWithEvent(const TouchSet& touches, Event* event) override;
    void touchesCancelledWithEvent(const TouchSet& touches, Event* event) override;

    // ---- values by key
    int styleValue() const { return static_cast<int>(style_); }
    int separatorStyleValue() const { return static_cast<int>(separatorStyle_); }
    void setSeparatorStyleValue(int v) { setSeparatorStyle(static_cast<TableViewCellSeparatorStyle>(v)); }

private:
    struct Section {
        double top = 0;           // content y of the header's top
        double headerHeight = 0;
        std::vector<double> rowTops;  // rows + 1 entries, content y, the last is the rows' end
        double footerHeight = 0;
        std::optional<std::string> headerTitle;
        std::optional<std::string> footerTitle;
        double bottom() const { return rowTops.back() + footerHeight; }
    };

    void setUp();
    void measure();
    void ensureMeasured();
    void enqueue(const kx::Ref<TableViewCell>& cell);
    void layoutCells(const Rect& visible);
    void layoutSupplementary(const Rect& visible);
    void layoutIndex();
    kx::Ref<View> makeSupplementaryView(long section, bool header);
    // Where a row's cell goes: its row's rectangle, in from the sides in a grouped table and
    // short of the index while it shows.
    Rect cellFrameForRow(const IndexPath& indexPath);
    void selectFromTap(const IndexPath& indexPath);
    void indexTapped(Point pointInIndex);
    bool validIndexPath(const IndexPath& indexPath) const;

    TableViewStyle style_ = TableViewStyle::Plain;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    double rowHeight_ = kDefaultRowHeight;
    double sectionHeaderHeight_ = kDefaultSectionHeaderHeight;
    double sectionFooterHeight_ = kDefaultSectionHeaderHeight;
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
    Color separatorColor_ = Color::white(0.88);
    bool allowsSelection_ = true;
    long indexMinimumRows_ = 0;
    kx::Ref<View> indicator_;
    unsigned long indicatorFlash_ = 0;  // counts flashes: only the last one's timer hides the bar
    kx::Ref<View> tableHeaderView_;
    kx::Ref<View> tableFooterView_;

    bool measured_ = false;
    bool loaded_ = false;  // reloadData has run since the data source was set
    int updateDepth_ = 0;
    std::vector<Section> sections_;
    double rowsTop_ = 0;  // below the table header view
    std::map<IndexPath, kx::Ref<TableViewCell>> visible_;
    std::map<std::string, std::vector<kx::Ref<TableViewCell>>> reuse_;
    std::map<long, kx::Ref<View>> headers_;
    std::map<long, kx::Ref<View>> footers_;
    std::vector<std::string> indexTitles_;
    kx::Ref<View> indexView_;
    std::optional<IndexPath> selected_;
    std::optional<IndexPath> touchedRow_;
    long cellsRequested_ = 0;
    long cellsReused_ = 0;
};

}  // namespace plat
