/*
 * Shows sections of rows in a scroll view, keeping cells only for the rows in sight. Measuring
 * asks the data source and delegate for counts, titles and heights and turns them into a table of
 * vertical positions; the rect, hit-test and layout code reads that table instead of asking again.
 * Setters that affect geometry clear the measured flag and request layout, so the next query or
 * layout pass measures afresh. Layout then places cells, section headers and footers, and the
 * index strip, in that order, because the later ones must lie on top. Cells that leave the screen
 * go to a queue per identifier, from which the data source can take them back. A tap becomes a
 * selection only after the touch has ended without a drag.
 */
#include "platform/ui/TableView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Font.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Touch.h"

namespace plat {

namespace {

// A header or footer made from a title: a label inset from the left edge.
kx::Ref<View> titleView(const std::string& title, TableViewStyle style, bool header, double width, double height) {
    // The label keeps 12 points free on both sides: a 320 wide view gets a label from 12 to 308. A
    // view narrower than 24 gets a label of zero width, not a negative one.
    auto view = std::make_shared<View>(Rect(0, 0, width, height));
    auto label = std::make_shared<Label>(Rect(12, 0, std::max(0.0, width - 24), height));
    // The view is given a new frame on later layouts; the flexible width lets the label follow it
    // with its margins intact.
    label->setAutoresizingMask(AutoresizingFlexibleWidth);
    label->setText(title);
    label->setBackgroundColor(std::nullopt);
    label->setOpaque(false);
    // Only a plain table's header floats over rows, so it gets a nearly opaque bar to stay
    // readable; the other titles are drawn straight on the table's background.
    if (style == TableViewStyle::Plain && header) {
        view->setBackgroundColor(Color::rgba(0.56, 0.62, 0.69, 0.95));
        label->setFont(Font::boldSystemFontOfSize(17));
        label->setTextColor(Color::whiteColor());
    } else {
        view->setBackgroundColor(std::nullopt);
        view->setOpaque(false);
        label->setFont(header ? Font::boldSystemFontOfSize(17) : Font::systemFontOfSize(15));
        label->setTextColor(Color::rgba(0.3, 0.34, 0.42));
        if (!header) label->setTextAlignment(TextAlignment::Center);
    }
    view->addSubview(label);
    return view;
}

}  // namespace

KX_CLASS_NAMED(TableView, "UITableView", ScrollView) {
    c.accessor("rowHeight", &TableView::rowHeight, &TableView::setRowHeight);
    c.accessor("sectionHeaderHeight", &TableView::sectionHeaderHeight, &TableView::setSectionHeaderHeight);
    c.accessor("sectionFooterHeight", &TableView::sectionFooterHeight, &TableView::setSectionFooterHeight);
    c.accessor("separatorStyle", &TableView::separatorStyleValue, &TableView::setSeparatorStyleValue);
    c.accessor("allowsSelection", &TableView::allowsSelection, &TableView::setAllowsSelection);
}

TableView::TableView() : TableView(Rect{}) {}

TableView::TableView(const Rect& frame) : ScrollView(frame) { setUp(); }

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) { setUp(); }

TableView::~TableView() = default;

// Runs from the constructor bodies, when style_ already has its value, since the background
// depends on it.
void TableView::setUp() {
    setBackgroundColor(style_ == TableViewStyle::Grouped ? groupedBackgroundColor() : Color::whiteColor());
    setAlwaysBounceVertical(true);
}

// Clearing loaded_ makes the next layout go through reloadData, so cells made by the former source
// are given up. With a null source that reload is skipped, but measuring then yields no sections
// and layout returns the remaining cells.
void TableView::setDataSource(const std::shared_ptr<TableViewDataSource>& dataSource) {
    dataSource_ = dataSource;
    measured_ = false;
    loaded_ = false;
    setNeedsLayout();
}

// The same object also serves the scroll view, which holds it separately. Row, header and footer
// heights may come from the delegate, hence the new measuring; cells already on screen stay.
void TableView::setDelegate(const std::shared_ptr<TableViewDelegate>& delegate) {
    delegate_ = delegate;
    ScrollView::setDelegate(delegate);
    measured_ = false;
    setNeedsLayout();
}

// Applies to rows for which the delegate gives no height. Setting the same value again costs
// nothing, as measuring visits every row.
void TableView::setRowHeight(double height) {
    if (height == rowHeight_) return;
    rowHeight_ = height;
    measured_ = false;
    setNeedsLayout();
}

void TableView::setSectionHeaderHeight(double height) {
    if (height == sectionHeaderHeight_) return;
    sectionHeaderHeight_ = height;
    measured_ = false;
    setNeedsLayout();
}

void TableView::setSectionFooterHeight(double height) {
    if (height == sectionFooterHeight_) return;
    sectionFooterHeight_ = height;
    measured_ = false;
    setNeedsLayout();
}

// Measuring decides whether the index strip shows, so a new threshold has to go through it.
void TableView::setSectionIndexMinimumDisplayRowCount(long rows) {
    if (rows == indexMinimumRows_) return;
    indexMinimumRows_ = rows;
    measured_ = false;
    setNeedsLayout();
}

// Updates the cells on screen; those that come later read the stored style in layoutCells.
void TableView::setSeparatorStyle(TableViewCellSeparatorStyle style) {
    separatorStyle_ = style;
    for (auto& [ip, cell] : visible_) cell->setDrawsSeparator(style == TableViewCellSeparatorStyle::SingleLine);
}

void TableView::setSeparatorColor(const Color& color) {
    separatorColor_ = color;
    for (auto& [ip, cell] : visible_) cell->setSeparatorColor(color);
}

// The view's height is read when the table is measured and moves all the sections down, so it
// should have its size before it is set here.
void TableView::setTableHeaderView(const kx::Ref<View>& view) {
    if (view == tableHeaderView_) return;
    if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = view;
    if (view) addSubview(view);
    measured_ = false;
    setNeedsLayout();
}

void TableView::setTableFooterView(const kx::Ref<View>& view) {
    if (view == tableFooterView_) return;
    if (tableFooterView_) tableFooterView_->removeFromSuperview();
    tableFooterView_ = view;
    if (view) addSubview(view);
    measured_ = false;
    setNeedsLayout();
}

// ---- geometry

void TableView::measure() {
    // Walks all sections from top to bottom with y as the running edge. The section list is
    // rebuilt from nothing, so positions from an earlier measuring do not survive.
    auto ds = dataSource();
    auto d = tableDelegate();
    sections_.clear();
    // A negative count is taken as zero, which also keeps the reserve below from receiving a huge
    // unsigned number.
    long count = ds ? std::max(0L, ds->numberOfSectionsInTableView(*this)) : 0;
    double y = tableHeaderView_ ? tableHeaderView_->bounds().height() : 0;
    rowsTop_ = y;
    sections_.reserve(static_cast<std::size_t>(count));
    for (long s = 0; s < count; ++s) {
        Section sec;
        sec.top = y;
        sec.headerTitle = ds->tableViewTitleForHeaderInSection(*this, s);
        sec.footerTitle = ds->tableViewTitleForFooterInSection(*this, s);
        double hh = d ? d->tableViewHeightForHeaderInSection(*this, s) : -1;
        // A height of zero or more from the delegate wins, even 0, which hides the header. A
        // negative answer means no preference: the common height is used if there is a title,
        // otherwise 0.
        sec.headerHeight = hh >= 0 ? hh : (sec.headerTitle ? sectionHeaderHeight_ : 0);
        double fh = d ? d->tableViewHeightForFooterInSection(*this, s) : -1;
        sec.footerHeight = fh >= 0 ? fh : (sec.footerTitle ? sectionFooterHeight_ : 0);
        long rows = std::max(0L, ds->tableViewNumberOfRowsInSection(*this, s));
        // One entry more than there are rows: the last one is the bottom of the last row. With the
        // section at 0, a header of 22 and two rows of 44, the entries are 22, 66 and 110. An
        // empty section still has one entry, so back() always works and the row count is the size
        // minus 1.
        sec.rowTops.resize(static_cast<std::size_t>(rows) + 1);
        double ry = y + sec.headerHeight;
        for (long r = 0; r < rows; ++r) {
            sec.rowTops[static_cast<std::size_t>(r)] = ry;
            double h = d ? d->tableViewHeightForRowAtIndexPath(*this, IndexPath{s, r}) : -1;
            ry += h >= 0 ? h : rowHeight_;
        }
        sec.rowTops.back() = ry;
        y = sec.bottom();
        sections_.push_back(std::move(sec));
    }
    double footer = tableFooterView_ ? tableFooterView_->bounds().height() : 0;
    setContentSize(Size{bounds().width(), y + footer});
    indexTitles_ = ds ? ds->sectionIndexTitlesForTableView(*this) : std::vector<std::string>{};
    // The strip is dropped for short tables: with a minimum of 20, a table of 19 rows has none and
    // one of 20 rows keeps it.
    long totalRows = 0;
    for (const Section& sec : sections_) totalRows += static_cast<long>(sec.rowTops.size()) - 1;
    if (totalRows < indexMinimumRows_) indexTitles_.clear();
    // The selection is kept by position, not by content, so it survives new data as long as a row
    // with that path exists.
    if (selected_ && !validIndexPath(*selected_)) selected_.reset();
    measured_ = true;
}

void TableView::ensureMeasured() {
    if (!measured_) measure();
}

// Checks against the positions as they are and does not measure, so callers make sure of that
// first; measure itself calls it once the sections are filled.
bool TableView::validIndexPath(const IndexPath& ip) const {
    if (ip.section < 0 || ip.section >= static_cast<long>(sections_.size())) return false;
    return ip.row >= 0 && ip.row < static_cast<long>(sections_[static_cast<std::size_t>(ip.section)].rowTops.size()) - 1;
}

long TableView::numberOfSections() {
    ensureMeasured();
    return static_cast<long>(sections_.size());
}

// Throws for a section that does not exist, unlike the rect methods below, which answer with a
// null rect.
long TableView::numberOfRowsInSection(long section) {
    ensureMeasured();
    if (section < 0 || section >= static_cast<long>(sections_.size())) {
        kx::throwException(kx::kNSRangeException, "section " + std::to_string(section) + " out of range");
    }
    return static_cast<long>(sections_[static_cast<std::size_t>(section)].rowTops.size()) - 1;
}

Rect TableView::rectForSection(long section) {
    ensureMeasured();
    if (section < 0 || section >= static_cast<long>(sections_.size())) return Rect::null();
    const Section& s = sections_[static_cast<std::size_t>(section)];
    return Rect(0, s.top, bounds().width(), s.bottom() - s.top);
}

// Gives the header's resting place at the top of its section; in a plain table the view itself may
// float lower, as layoutSupplementary places it.
Rect TableView::rectForHeaderInSection(long section) {
    ensureMeasured();
    if (section < 0 || section >= static_cast<long>(sections_.size())) return Rect::null();
    const Section& s = sections_[static_cast<std::size_t>(section)];
    return Rect(0, s.top, bounds().width(), s.headerHeight);
}

// The footer begins where the last row ends, or right under the header if the section has no rows.
Rect TableView::rectForFooterInSection(long section) {
    ensureMeasured();
    if (section < 0 || section >= static_cast<long>(sections_.size())) return Rect::null();
    const Section& s = sections_[static_cast<std::size_t>(section)];
    return Rect(0, s.rowTops.back(), bounds().width(), s.footerHeight);
}

// Spans the full width of the table; cellFrameForRow takes off the margins. The next row's top
// serves as this row's bottom, which the extra entry makes valid for the last row too.
Rect TableView::rectForRowAtIndexPath(const IndexPath& ip) {
    ensureMeasured();
    if (!validIndexPath(ip)) return Rect::null();
    const auto& tops = sections_[static_cast<std::size_t>(ip.section)].rowTops;
    auto r = static_cast<std::size_t>(ip.row);
    return Rect(0, tops[r], bounds().width(), tops[r + 1] - tops[r]);
}

// Finds the section and then the row by binary search, which works because tops never decrease.
// Points on a header, a footer, the table's own header or beside the table give no row.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) {
    ensureMeasured();
    if (p.x < 0 || p.x >= bounds().width()) return std::nullopt;
    // The last section whose top is at or above the point.
    auto it = std::upper_bound(sections_.begin(), sections_.end(), p.y,
                               [](double y, const Section& s) { return y < s.top; });
    if (it == sections_.begin()) return std::nullopt;
    --it;
    const auto& tops = it->rowTops;
    if (tops.size() < 2 || p.y < tops.front() || p.y >= tops.back()) return std::nullopt;
    // Finds the first top beyond the point and steps back one. With tops 22, 66 and 110, a point
    // at 65 gives row 0 and one at 66 gives row 1. A row of zero height is passed over, since its
    // top equals the next one.
    auto rt = std::upper_bound(tops.begin(), tops.end(), p.y);
    return IndexPath{it - sections_.begin(), (rt - tops.begin()) - 1};
}

// ---- cells

kx::Ref<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    // Returns null when nothing is queued under the identifier, and the caller then has to make a
    // cell itself. A queued cell is reset before it is handed out and leaves the queue, so it
    // cannot be given to two rows.
    auto it = reuse_.find(identifier);
    if (it == reuse_.end() || it->second.empty()) return nullptr;
    kx::Ref<TableViewCell> cell = std::move(it->second.back());
    it->second.pop_back();
    cell->prepareForReuse();
    ++cellsReused_;
    return cell;
}

// Does not touch visible_; callers erase the entry themselves, or the cell would count as visible
// and reusable at once.
void TableView::enqueue(const kx::Ref<TableViewCell>& cell) {
    cell->removeFromSuperview();
    // A cell without an identifier cannot be asked for again.
    if (!cell->reuseIdentifier().empty()) reuse_[cell->reuseIdentifier()].push_back(cell);
}

// Knows only the cells in place now; a valid row that is scrolled out of sight gives null.
kx::Ref<TableViewCell> TableView::cellForRowAtIndexPath(const IndexPath& ip) {
    auto it = visible_.find(ip);
    return it == visible_.end() ? nullptr : it->second;
}

// Compares by identity, not by content, and searches the visible cells one by one.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
    for (const auto& [ip, c] : visible_) {
        if (c.get() == &cell) return ip;
    }
    return std::nullopt;
}

std::vector<kx::Ref<TableViewCell>> TableView::visibleCells() const {
    std::vector<kx::Ref<TableViewCell>> out;
    out.reserve(visible_.size());
    for (const auto& [ip, c] : visible_) out.push_back(c);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    out.reserve(visible_.size());
    for (const auto& [ip, c] : visible_) out.push_back(ip);
    return out;
}

kx::Ref<View> TableView::headerViewForSection(long section) const {
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second;
}

kx::Ref<View> TableView::footerViewForSection(long section) const {
    auto it = footers_.find(section);
    return it == footers_.end() ? nullptr : it->second;
}

// ---- data

void TableView::reloadData() {
    // Set before the layout below, so that layoutSubviews does not start another reload.
    loaded_ = true;
    // All cells go back to the queues first, so the data source can refill them when layout asks
    // for the rows again.
    for (auto& [ip, cell] : visible_) enqueue(cell);
    visible_.clear();
    for (auto& [s, v] : headers_) v->removeFromSuperview();
    for (auto& [s, v] : footers_) v->removeFromSuperview();
    headers_.clear();
    footers_.clear();
    // Measures regardless of measured_, since the data may have changed without any setter being
    // called.
    measure();
    setNeedsLayout();
    layoutIfNeeded();
}

// Calls may be nested; only the endUpdates that brings the depth to zero does the work.
void TableView::beginUpdates() { ++updateDepth_; }

// Measures anew and lays out without asking again for rows still on screen: their cells keep their
// contents and get new frames. Use reloadData when the contents have changed.
void TableView::endUpdates() {
    // A call without a matching beginUpdates leaves the depth at zero and still refreshes the
    // table.
    if (updateDepth_ > 0) --updateDepth_;
    if (updateDepth_ > 0) return;
    measure();
    // Rows that went away give their cells back; the rest stay and move to their new places.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (validIndexPath(it->first)) {
            ++it;
        } else {
            enqueue(it->second);
            it = visible_.erase(it);
        }
    }
    // Titles and heights may have changed with the sections, so these views are made again by the
    // layout below.
    for (auto& [s, v] : headers_) v->removeFromSuperview();
    for (auto& [s, v] : footers_) v->removeFromSuperview();
    headers_.clear();
    footers_.clear();
    setNeedsLayout();
    layoutIfNeeded();
}

// ---- layout

void TableView::layoutSubviews() {
    ScrollView::layoutSubviews();
    // The first rows come through the (virtual) reload, as later ones do; its own layout call
    // does nothing while this one runs, which goes on to place the rows.
    if (!loaded_ && dataSource()) reloadData();
    ensureMeasured();
    Rect b = bounds();
    // A new width alone does not need measuring: the heights stay as they were and only the
    // content width follows.
    if (contentSize().width != b.width()) setContentSize(Size{b.width(), contentSize().height});
    if (tableHeaderView_) {
        tableHeaderView_->setFrame(Rect(0, 0, b.width(), tableHeaderView_->bounds().height()));
    }
    if (tableFooterView_) {
        // Without sections the footer goes directly under the table's header.
        double top = sections_.empty() ? rowsTop_ : sections_.back().bottom();
        tableFooterView_->setFrame(Rect(0, top, b.width(), tableFooterView_->bounds().height()));
    }
    layoutCells(b);
    layoutSupplementary(b);
    layoutIndex();
}

// Collects the rows that cut the visible range, gives back the other cells, then moves the cells
// it has and requests the missing ones.
void TableView::layoutCells(const Rect& visible) {
    double minY = visible.minY(), maxY = visible.maxY();
    std::vector<IndexPath> wanted;
    if (visible.height() > 0) {
        auto first = std::upper_bound(sections_.begin(), sections_.end(), minY,
                                      [](double y, const Section& s) { return y < s.bottom(); });
        for (auto it = first; it != sections_.end() && it->top < maxY; ++it) {
            const auto& tops = it->rowTops;
            long rows = static_cast<long>(tops.size()) - 1;
            // The first row whose bottom is below the top of what shows.
            long r = (std::upper_bound(tops.begin() + 1, tops.end(), minY) - (tops.begin() + 1));
            for (; r < rows && tops[static_cast<std::size_t>(r)] < maxY; ++r) {
                wanted.push_back(IndexPath{it - sections_.begin(), r});
            }
        }
    }
    // Give back cells that scrolled away before asking for new ones, so they can be reused.
    for (auto it = visible_.begin(); it != visible_.end();) {
        // The binary search relies on wanted being in order, which holds because the loops above
        // add sections and their rows ascending.
        if (std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            ++it;
        } else {
            enqueue(it->second);
            it = visible_.erase(it);
        }
    }
    auto ds = dataSource();
    auto d = tableDelegate();
    bool separators = separatorStyle_ == TableViewCellSeparatorStyle::SingleLine;
    for (const IndexPath& ip : wanted) {
        Rect rect = cellFrameForRow(ip);
        auto found = visible_.find(ip);
        if (found != visible_.end()) {
            found->second->setFrame(rect);
            continue;
        }
        if (!ds) break;
        kx::Ref<TableViewCell> cell = ds->tableViewCellForRowAtIndexPath(*this, ip);
        if (!cell) {
            kx::throwException(kx::kNSInternalInconsistencyException,
                               "the data source gave no cell for row " + std::to_string(ip.row) + " of section " +
                                   std::to_string(ip.section));
        }
        ++cellsRequested_;
        if (style_ == TableViewStyle::Grouped) {
            // Grouped cells need their place in the group. A lone row must be tested for first, as
            // it is top and bottom at once.
            const long rows = static_cast<long>(sections_[static_cast<std::size_t>(ip.section)].rowTops.size()) - 1;
            cell->setGroupedPosition(rows == 1             ? TableViewCellGroupedPosition::Single
                                     : ip.row == 0         ? TableViewCellGroupedPosition::Top
                                     : ip.row == rows - 1  ? TableViewCellGroupedPosition::Bottom
                                                           : TableViewCellGroupedPosition::Middle);
        }
        cell->setFrame(rect);
        cell->setDrawsSeparator(separators);
        cell->setSeparatorColor(separatorColor_);
        // Set for every new cell, true or false: a selected row scrolled back into sight shows its
        // selection, and a reused cell loses that of its former row.
        cell->setSelected(selected_ && *selected_ == ip);
        // Goes in at the back, beneath the headers, footers and index strip already there.
        insertSubviewAtIndex(cell, 0);
        // Recorded before the delegate is told, so that looking up this cell or its path from the
        // callback works.
        visible_[ip] = cell;
        if (d) d->tableViewWillDisplayCellForRowAtIndexPath(*this, *cell, ip);
        cell->layoutIfNeeded();
    }
}

Rect TableView::cellFrameForRow(const IndexPath& ip) {
    Rect rect = rectForRowAtIndexPath(ip);
    double left = 0, right = indexTitles_.empty() ? 0 : kIndexWidth;
    if (style_ == TableViewStyle::Grouped) {
        left += kGroupedInset;
        // The index strip lies within the right margin: the wider of the two is taken off, not
        // their sum.
        right = std::max(right, kGroupedInset);
    }
    rect.origin.x += left;
    rect.size.width = std::max(0.0, rect.size.width - left - right);
    return rect;
}

// The delegate's view comes before a title. The result is null if there is neither, and the caller
// then leaves the space empty.
kx::Ref<View> TableView::makeSupplementaryView(long section, bool header) {
    const Section& s = sections_[static_cast<std::size_t>(section)];
    double height = header ? s.headerHeight : s.footerHeight;
    kx::Ref<View> view;
    if (auto d = tableDelegate()) {
        view = header ? d->tableViewViewForHeaderInSection(*this, section)
                      : d->tableViewViewForFooterInSection(*this, section);
    }
    const auto& title = header ? s.headerTitle : s.footerTitle;
    if (!view && title) view = titleView(*title, style_, header, bounds().width(), height);
    return view;
}

// Builds the set of views for what shows now, taking over those already in place, and then removes
// the ones left behind. A view is thus made once for as long as it stays in sight.
void TableView::layoutSupplementary(const Rect& visible) {
    std::map<long, kx::Ref<View>> headers, footers;
    for (long i = 0; i < static_cast<long>(sections_.size()); ++i) {
        const Section& s = sections_[static_cast<std::size_t>(i)];
        // Sections lie in ascending order, so nothing after this one can show either.
        if (s.top >= visible.maxY()) break;
        if (s.bottom() <= visible.minY()) continue;
        double w = visible.width();
        // With a height of 0 the delegate is not even asked for a view, so a custom header without
        // a title also needs a height from the delegate.
        if (s.headerHeight > 0) {
            Rect r(0, s.top, w, s.headerHeight);
            // A plain table's header stays at the top while its section's rows scroll under it.
            if (style_ == TableViewStyle::Plain) {
                // The header follows the top of the view but never goes past the end of its rows.
                // For a header of 22 and rows ending at 110, without inset, a view starting at 50
                // puts it at 50; one starting at 100 puts it at 88, so the section's end pushes it
                // out.
                double y = std::max(s.top, visible.minY() + contentInset().top);
                r.origin.y = std::min(y, s.rowTops.back() - s.headerHeight);
            }
            if (r.maxY() > visible.minY()) {
                auto it = headers_.find(i);
                kx::Ref<View> v = it != headers_.end() ? it->second : makeSupplementaryView(i, true);
                if (v) {
                    v->setFrame(r);
                    if (v->superview().get() != this) addSubview(v);
                    headers[i] = v;
                }
            }
        }
        if (s.footerHeight > 0) {
            Rect r(0, s.rowTops.back(), w, s.footerHeight);
            if (r.maxY() > visible.minY() && r.minY() < visible.maxY()) {
                auto it = footers_.find(i);
                kx::Ref<View> v = it != footers_.end() ? it->second : makeSupplementaryView(i, false);
                if (v) {
                    v->setFrame(r);
                    if (v->superview().get() != this) addSubview(v);
                    footers[i] = v;
                }
            }
        }
    }
    for (auto& [i, v] : headers_) {
        if (!headers.count(i)) v->removeFromSuperview();
    }
    for (auto& [i, v] : footers_) {
        if (!footers.count(i)) v->removeFromSuperview();
    }
    headers_ = std::move(headers);
    footers_ = std::move(footers);
    // Headers stay above the rows they float over.
    for (auto& [i, v] : headers_) bringSubviewToFront(v);
}

void TableView::layoutIndex() {
    if (indexTitles_.empty()) {
        if (indexView_) indexView_->removeFromSuperview();
        indexView_.reset();
        return;
    }
    Rect b = bounds();
    // The bounds' origin moves with scrolling, so the strip has to be placed again on each layout
    // to stay put on screen.
    Rect frame(b.maxX() - kIndexWidth, b.minY(), kIndexWidth, b.height());
    // Labels are made again only if the number of titles or one of the texts differs; otherwise
    // they are just placed.
    bool rebuild = !indexView_ || indexView_->subviews().size() != indexTitles_.size();
    if (!rebuild) {
        for (std::size_t i = 0; i < indexTitles_.size(); ++i) {
            // The cast holds because the strip gets no subviews but the labels added below.
            auto* l = static_cast<Label*>(indexView_->subviews()[i].get());
            if (l->text() != indexTitles_[i]) rebuild = true;
        }
    }
    if (rebuild) {
        if (indexView_) indexView_->removeFromSuperview();
        indexView_ = std::make_shared<View>(frame);
        indexView_->setBackgroundColor(std::nullopt);
        indexView_->setOpaque(false);
        for (const auto& t : indexTitles_) {
            auto label = std::make_shared<Label>();
            label->setText(t);
            label->setFont(Font::boldSystemFontOfSize(12));
            label->setTextColor(Color::rgba(0.2, 0.25, 0.35));
            label->setTextAlignment(TextAlignment::Center);
            label->setBackgroundColor(std::nullopt);
            label->setOpaque(false);
            indexView_->addSubview(label);
        }
    }
    indexView_->setFrame(frame);
    // Titles are at most 16 points high and are centred as a block. With 26 titles in 480 points
    // they take 416 and start at 32; in 300 points each shrinks to about 11.5 and they fill the
    // strip.
    double rowH = std::min(16.0, b.height() / static_cast<double>(indexTitles_.size()));
    double top = std::floor((b.height() - rowH * static_cast<double>(indexTitles_.size())) / 2);
    for (std::size_t i = 0; i < indexTitles_.size(); ++i) {
        indexView_->subviews()[i]->setFrame(Rect(0, top + rowH * static_cast<double>(i), kIndexWidth, rowH));
    }
    if (indexView_->superview().get() != this) addSubview(indexView_);
    // Done after the headers were brought forward, so the strip ends up above them.
    bringSubviewToFront(indexView_);
}

// ---- scrolling and selection

void TableView::scrollToRowAtIndexPathAtScrollPositionAnimated(const IndexPath& ip, TableViewScrollPosition position,
                                                               bool animated) {
    // A null rect means the path is not valid, so past the check the section can be looked up
    // directly.
    Rect r = rectForRowAtIndexPath(ip);
    if (r.isNull()) {
        kx::throwException(kx::kNSRangeException, "row " + std::to_string(ip.row) + " of section " +
                                                      std::to_string(ip.section) + " does not exist");
    }
    double h = bounds().height();
    double y = contentOffset().y;
    // A plain table's section header floats at the top of what shows: a row brought to the
    // top goes just below it, not under it.
    const double header =
        style_ == TableViewStyle::Plain ? sections_[static_cast<std::size_t>(ip.section)].headerHeight : 0;
    switch (position) {
    // For a row at 110, a header of 22 and a top inset of 64 the offset is 24: the header then
    // floats from 88 to 110 and the row starts right below it.
    case TableViewScrollPosition::Top: y = r.minY() - header - contentInset().top; break;
    case TableViewScrollPosition::Middle: y = r.midY() - h / 2; break;
    // The bottom inset covers part of the view, so the row is raised by it: a row ending at 1000,
    // a height of 400 and an inset of 50 give 650.
    case TableViewScrollPosition::Bottom: y = r.maxY() - h + contentInset().bottom; break;
    case TableViewScrollPosition::None:
        // The area is extended upwards by the header's height, so a row revealed from above does
        // not end up under the floating header.
        scrollRectToVisibleAnimated(Rect(r.minX(), r.minY() - header, r.width(), r.height() + header), animated);
        return;
    }
    setContentOffsetAnimated(clampedContentOffset(Point{contentOffset().x, y}), animated);
}

// Selection from code, which does not call the delegate's selection methods. No path, or one that
// is not valid, just clears the selection; position None here means no scrolling at all.
void TableView::selectRowAtIndexPathAnimatedScrollPosition(const std::optional<IndexPath>& ip, bool animated,
                                                           TableViewScrollPosition position) {
    ensureMeasured();
    if (selected_) {
        if (auto cell = cellForRowAtIndexPath(*selected_)) cell->setSelectedAnimated(false, animated);
    }
    selected_.reset();
    if (!ip || !validIndexPath(*ip)) return;
    selected_ = ip;
    if (position != TableViewScrollPosition::None) {
        scrollToRowAtIndexPathAtScrollPositionAnimated(*ip, position, animated);
        // Layout creates the cell of a row that has just come into sight, so the lookup below can
        // find it. If it is still out of sight, layoutCells sets the state when the cell arrives.
        layoutIfNeeded();
    }
    if (auto cell = cellForRowAtIndexPath(*ip)) cell->setSelectedAnimated(true, animated);
}

void TableView::deselectRowAtIndexPathAnimated(const IndexPath& ip, bool animated) {
    if (!selected_ || *selected_ != ip) return;
    selected_.reset();
    if (auto cell = cellForRowAtIndexPath(ip)) cell->setSelectedAnimated(false, animated);
}

// The delegate may refuse the tap by returning nothing, or choose another row. It hears of the row
// losing the selection before the new one; tapping the selected row again skips that but still
// reports the selection.
void TableView::selectFromTap(const IndexPath& ip) {
    if (!allowsSelection_) return;
    auto d = tableDelegate();
    std::optional<IndexPath> target = d ? d->tableViewWillSelectRowAtIndexPath(*this, ip) : ip;
    if (!target || !validIndexPath(*target)) return;
    if (selected_ && *selected_ != *target) {
        // A copy is needed: deselecting empties selected_, and the path is still used after that,
        // there and in the delegate call.
        IndexPath previous = *selected_;
        deselectRowAtIndexPathAnimated(previous, false);
        if (d) d->tableViewDidDeselectRowAtIndexPath(*this, previous);
    }
    selected_ = target;
    if (auto cell = cellForRowAtIndexPath(*target)) cell->setSelected(true);
    if (d) d->tableViewDidSelectRowAtIndexPath(*this, *target);
}

void TableView::accessoryButtonTappedForCell(TableViewCell& cell) {
    auto ip = indexPathForCell(cell);
    if (!ip) return;
    if (auto d = tableDelegate()) d->tableViewAccessoryButtonTappedForRowWithIndexPath(*this, *ip);
}

// Takes a point in the strip's own coordinates. Only the height counts, and points above or below
// the titles do nothing.
void TableView::indexTapped(Point p) {
    if (indexTitles_.empty() || !indexView_) return;
    const auto& labels = indexView_->subviews();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        Rect f = labels[i]->frame();
        if (p.y < f.minY() || p.y >= f.maxY()) continue;
        long section = 0;
        if (auto ds = dataSource()) {
            // The data source maps titles to sections, as there may be fewer titles than sections.
            // An answer out of range gives a null rect and the tap is ignored.
            section = ds->tableViewSectionForSectionIndexTitleAtIndex(*this, indexTitles_[i], static_cast<long>(i));
        }
        Rect r = rectForSection(section);
        if (r.isNull()) return;
        setContentOffset(clampedContentOffset(Point{contentOffset().x, r.minY() - contentInset().top}));
        return;
    }
}

// ---- touches

void TableView::touchesBeganWithEvent(const TouchSet& touches, Event* event) {
    // Remembers the row under a single finger as the candidate for a tap; several fingers, or a
    // touch on the index strip, leave none.
    touchedRow_.reset();
    if (touches.size() == 1) {
        Point p = touches.front()->locationInView(this);
        bool inIndex = indexView_ && indexView_->frame().contains(p);
        if (!inIndex) touchedRow_ = indexPathForRowAtPoint(p);
    }
    ScrollView::touchesBeganWithEvent(touches, event);
}

void TableView::touchesEndedWithEvent(const TouchSet& touches, Event* event) {
    // Read before the scroll view handles the end of the touch, since its drag state may change
    // there.
    bool dragged = isDragging();
    std::optional<IndexPath> began = touchedRow_;
    touchedRow_.reset();
    ScrollView::touchesEndedWithEvent(touches, event);
    if (dragged || touches.size() != 1) return;
    Point p = touches.front()->locationInView(this);
    // Where the finger lifts decides, so the strip is tested before any row.
    if (indexView_ && indexView_->frame().contains(p)) {
        indexTapped(indexView_->convertPointFromView(p, this));
        return;
    }
    // The finger must lift on the row where it came down. The test of began matters because two
    // empty paths compare equal, and there would be no row to select.
    if (began && indexPathForRowAtPoint(p) == began) selectFromTap(*began);
}

void TableView::touchesCancelledWithEvent(const TouchSet& touches, Event* event) {
    touchedRow_.reset();
    ScrollView::touchesCancelledWithEvent(touches, event);
}

// ---- scroll indicator

void TableView::flashScrollIndicators() {
    if (indicator_) indicator_->removeFromSuperview();
    indicator_.reset();
    ensureMeasured();
    const Rect b = bounds();
    const double content = contentSize().height;
    if (!showsVerticalScrollIndicator() || content <= b.height() || b.height() <= 0) return;
    constexpr double kThickness = 3, kMinLength = 20, kGap = 2;
    const EdgeInsets in = scrollIndicatorInsets();
    const double track = std::max(0.0, b.height() - in.top - in.bottom - 2 * kGap);
    // The length shows the visible share of the content, with 20 as the minimum unless the track
    // is shorter. A height of 400 with 1600 of content and no insets has a track of 396 and a
    // length of 99; at offset 600 travel is 0.5.
    const double length = std::min(track, std::max(kMinLength, track * b.height() / content));
    // Clamped because the offset can go beyond either end while the table bounces.
    const double travel = std::clamp(b.minY() / std::max(1.0, content - b.height()), 0.0, 1.0);
    // Keeps the indicator to the left of the index strip, if there is one.
    const double right = indexView_ ? indexView_->frame().minX() : b.maxX();
    indicator_ = std::make_shared<View>(
        Rect(right - in.right - kGap - kThickness, b.minY() + in.top + kGap + (track - length) * travel, kThickness, length));
    indicator_->setBackgroundColor(Color::blackColor().withAlpha(0.45));
    indicator_->layer().setCornerRadius(kThickness / 2);
    indicator_->setUserInteractionEnabled(false);
    addSubview(indicator_);
    // Numbers the flashes, so that the timer of an earlier one does not remove the indicator of a
    // later one: after a second flash the first timer holds 1 while the counter is at 2.
    const unsigned long flash = ++indicatorFlash_;
    // The weak reference lets the table go away before the timer fires; the callback then finds
    // null and does nothing.
    kx::Weak<kx::Object> weak = weak_from_this();
    performAfterDelay(
        [weak, flash] {
            auto me = std::static_pointer_cast<TableView>(weak.lock());
            if (!me || me->indicatorFlash_ != flash || !me->indicator_) return;
            me->indicator_->removeFromSuperview();
            me->indicator_.reset();
        },
        kIndicatorFlashSeconds);
}

}  // namespace plat
