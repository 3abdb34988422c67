// The item-detail screen's table: counts, row measurement from the metric records, the cells,
// the accessory mark, re-measuring HTML rows once their pages load, and layout mode (the whole
// item as one row drawn by a layout).
#include <algorithm>
#include <cmath>

#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/foundation/KXLog.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/screens/KXItemViewController.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeImageHelper.h"
#include "engine/ui/KXCellMetric.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/KXItemCell.h"
#include "engine/ui/KXLabeledCell.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXLayoutManager.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXWebView.h"
#include "engine/ui/UIImageAdditions.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"

namespace kx {

namespace {

// Label positions of a label style: none, above, below; anything else stands beside the value.
constexpr std::uint32_t kLabelNone = 6;
constexpr std::uint32_t kLabelAbove = 1;
constexpr std::uint32_t kLabelBelow = 5;

// A record without a label style gives 0, which is none of the named positions, so its label
// stands beside the value.
std::uint32_t labelPosition(const KXCellMetric& metric) {
    return metric.labelStyle ? metric.labelStyle->elementPosition_ : 0;
}

bool stacked(std::uint32_t position) { return position == kLabelAbove || position == kLabelBelow; }

// The 10-point margin, at least 35 points for any row that shows something.
float rowHeightFromContent(float h) { return h < 10 ? h : std::max(h + 10.0f, 35.0f); }

bool isContainer(const Value& v) { return v.isDictionary() || v.isArray(); }

// An absent format counts as not HTML.
bool isHtmlFormat(const std::optional<std::string>& format) { return format && *format == kKXTypeText_Html; }

}  // namespace

// ---- counts

long KXItemViewController::numberOfSectionsInTableView(plat::TableView&) {
    // Layout mode draws the whole item as a single row, so the table must see one section with one
    // row whatever the sections hold.
    return inLayoutMode() ? 1 : long(sections_.size());
}

long KXItemViewController::tableViewNumberOfRowsInSection(plat::TableView&, long section) {
    if (inLayoutMode()) return 1;
    Ref<Array> s = sectionAtIndex(std::size_t(section));
    // A section that cannot be found counts as empty.
    return s ? long(s->count()) : 0;
}

std::optional<plat::IndexPath> KXItemViewController::tableViewWillSelectRowAtIndexPath(
    plat::TableView&, const plat::IndexPath& indexPath) {
    // Returning no path refuses the selection, so the single layout row cannot be selected.
    if (inLayoutMode()) return std::nullopt;
    return indexPath;
}

// ---- measurement

Ref<KXCellMetric> KXItemViewController::getMetricForSectionAndRow(long section, long row) const {
    // Negative numbers are refused before the cast to an unsigned type. Callers get null for a row
    // out of range and also before the records are built, and they must check for it.
    if (section < 0 || std::size_t(section) >= metricArrays_.size()) return nullptr;
    const auto& metrics = metricArrays_[std::size_t(section)];
    if (row < 0 || std::size_t(row) >= metrics.size()) return nullptr;
    return metrics[std::size_t(row)];
}

Ref<KXCellMetric> KXItemViewController::getMetricForIndexPath(const plat::IndexPath& indexPath) const {
    return getMetricForSectionAndRow(indexPath.section, indexPath.row);
}

double KXItemViewController::tableViewHeightForRowAtIndexPath(plat::TableView& table,
                                                              const plat::IndexPath& indexPath) {
    // Values its texts read from sources still loading bring this screen a notice when they come.
    KXMacroManager::DrawnBy drawn(self());
    if (inLayoutMode()) return layoutRowHeight();
    // An empty list means the records have not been built yet. Whichever is asked first, a height
    // or a cell, builds them for the table's current bounds, and later calls reuse them.
    if (metricArrays_.empty()) buildMetricsForBounds(table.bounds());
    Ref<KXCellMetric> metric = getMetricForIndexPath(indexPath);
    return metric ? metric->rowHeight : 0;
}

// Gives the width of the label column: the widest label over all sections, so labels and values
// line up down the whole table. It is 0 when there are no rows.
float KXItemViewController::findLargestLabelWidth() const {
    float widest = 0;
    for (const auto& metrics : metricArrays_) {
        for (const auto& metric : metrics) widest = std::max(widest, float(metric->labelCGSize.width));
    }
    return widest;
}

void KXItemViewController::setLabelWidths(float width) {
    for (const auto& metrics : metricArrays_) {
        for (const auto& metric : metrics) metric->labelWidth = width;
    }
}

// Stacked labels add their height to the value's; labels beside the value share the taller of the
// two. With a label of 20 and a value of 40, a stacked row is 60 plus 10, so 70, and a
// side-by-side row is 40 plus 10, so 50. A content height of 12 gives 22 and is raised to 35,
// while one of 8 stays 8 with no margin.
float KXItemViewController::rowHeightFor(const KXCellMetric& metric) const {
    const float label = float(metric.labelCGSize.height);
    const float value = float(metric.valueCGSize.height);
    return rowHeightFromContent(stacked(labelPosition(metric)) ? label + value : std::max(label, value));
}

// Runs in a fixed order: the records first, then the common label width, then each row's value
// size and height. The value size depends on labelWidth_, so measuring values before the label
// column is settled would use a stale width.
void KXItemViewController::buildMetricsForBounds(const plat::Rect& bounds) {
    buildRowMetrics();
    labelWidth_ = findLargestLabelWidth();
    if (labelWidth_ <= float(minLabelWidth_)) labelWidth_ = float(minLabelWidth_);
    setLabelWidths(labelWidth_);
    const bool grouped = propsView_ && propsView_->style() == plat::TableViewStyle::Grouped;
    // The content width depends only on the accessory kind here, so the four possible widths are
    // computed once and not again for each row.
    float widths[4];
    for (int accessory = 0; accessory < 4; ++accessory) {
        widths[accessory] = float(KXTableView::estimateContentWidthWithFrameGroupedWithAccessoryWithIndexWidthWithEditing(
            bounds, grouped, accessory, 0, editingValues_));
    }
    for (std::size_t s = 0; s < metricArrays_.size(); ++s) {
        for (std::size_t r = 0; r < metricArrays_[s].size(); ++r) {
            const auto path = plat::IndexPath::forRowInSection(long(r), long(s));
            int accessory = accessoryTypeForRowWithIndexPath(path);
            // The range test also protects the array index: an accessory kind outside 1 to 3 uses
            // the width without an accessory.
            float width = accessory >= 1 && accessory <= 3 ? widths[accessory] : widths[0];
            KXCellMetric& metric = *metricArrays_[s][r];
            metric.estimatedContentWidth = width;
            // This stores valueCGSize in the same record, and rowHeightFor reads it below.
            adjustValueMetricsForIndexPathAndWidth(path, width);
            auto definition = elementAt(long(s), long(r)).as<KXDisplayDefinition>();
            Ref<Object> source = metric.typeSource.lock();
            // A hidden row keeps its record and its place in the section with height 0, so index
            // paths still match the sections. The source is held weakly; if it is gone, a nil
            // value is tested in its place.
            if (definition && definition->hideOnEmpty_ &&
                KXDataTypeHelper::objectIsEmptyAtKeyPath(source ? Value(source) : Value(), metric.keyPath.value_or(""))) {
                metric.rowHeight = 0;
                continue;
            }
            metric.labelHeight = float(metric.labelCGSize.height);
            metric.rowHeight = rowHeightFor(metric);
        }
    }
}

// Works out the width left for the value, then measures it. With a width of 300 and a label column
// of 100, a label beside the value leaves 300 - 100 - 15 = 185, while a stacked or absent label
// leaves 285.
void KXItemViewController::adjustValueMetricsForIndexPathAndWidth(const plat::IndexPath& indexPath, float width) {
    Ref<KXCellMetric> metric = getMetricForIndexPath(indexPath);
    if (!metric) return;
    const std::uint32_t position = labelPosition(*metric);
    double available = width;
    if (position != kLabelNone && !stacked(position)) available -= labelWidth_;
    available -= 15;
    const std::string format = metric->format.value_or("");
    plat::Size size;
    // Ready text is measured first because the cell shows it in preference to the value. Next
    // comes the value object, and with neither the type's default size holds the place.
    if (metric->valueText && !metric->valueText->empty()) {
        size = KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
            Value(*metric->valueText), "", format, metric->valueStyle, available);
    } else if (metric->pathObject.isPresent()) {
        size = KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
            metric->pathObject, "", format, metric->valueStyle, available);
    } else {
        size = KXDataTypeHelper::getDefaultCGSizeForTypeWithFormatAndStyleDontExceedWidth(metric->type, format,
                                                                                         metric->valueStyle, available);
    }
    if (auto definition = elementAt(indexPath.section, indexPath.row).as<KXDisplayDefinition>()) {
        double w = KXStyle::widthForSize(checkedInteger<int>(definition->preferredWidth_));
        double h = KXStyle::heightForSize(checkedInteger<int>(definition->preferredHeight_));
        // A preferred size replaces the measured one side by side: a width of 0 keeps the measured
        // width even when a height is given.
        if (w != 0) size.width = w;
        if (h != 0) size.height = h;
    }
    metric->valueCGSize = size;
}

// Returns 0 for no mark and 1 for a mark. The first test that applies decides, starting with edit
// mode, which marks all rows. It reads the row's record, so buildMetricsForBounds calls it only
// after buildRowMetrics has run.
int KXItemViewController::accessoryTypeForRowWithIndexPath(const plat::IndexPath& indexPath) {
    if (inLayoutMode()) return 0;
    if (editingValues_) return 1;
    auto definition = elementAt(indexPath.section, indexPath.row).as<KXDisplayDefinition>();
    if (definition && definition->tapAction_ && definition->tapAction_->navigates()) return 1;
    Ref<KXCellMetric> metric = getMetricForIndexPath(indexPath);
    if (!metric) return 0;
    if (autoDrilldown_ && isContainer(metric->pathObject)) return 1;
    // An email, date or similar key with no value has nothing to open, so the name tests below are
    // skipped.
    if (metric->pathObject.isNil()) return 0;
    const std::string key = metric->keyPath.value_or("");
    const bool fuzzy = autoFuzzyMatching_;
    // Each test pairs a switch with the look of the key's name; the value's content is not
    // examined. An image address may also match as a URL, so image names are left out of the
    // browse test and depend on autoImage_ alone.
    if ((autoEmail_ && KXDataTypeHelper::isEmailPropertyFuzzyMatch(key, fuzzy)) ||
        (autoEvent_ && KXDataTypeHelper::isDatetimePropertyFuzzyMatch(key, fuzzy)) ||
        (autoPhone_ && KXDataTypeHelper::isPhonePropertyFuzzyMatch(key, fuzzy)) ||
        (autoBrowse_ && KXDataTypeHelper::isUrlPropertyFuzzyMatch(key, fuzzy) &&
         !KXDataTypeHelper::isImagePropertyFuzzyMatch(key, fuzzy)) ||
        (autoMap_ && KXDataTypeHelper::isAddressPropertyFuzzyMatch(key, fuzzy)) ||
        (autoImage_ && KXDataTypeHelper::isImagePropertyFuzzyMatch(key, fuzzy))) {
        return 1;
    }
    return 0;
}

// ---- cells

Ref<plat::TableViewCell> KXItemViewController::tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                                              const plat::IndexPath& indexPath) {
    // Values its texts read from sources still loading bring this screen a notice when they come.
    KXMacroManager::DrawnBy drawn(self());
    if (inLayoutMode()) return layoutCell(table, indexPath);
    if (metricArrays_.empty()) buildMetricsForBounds(table.bounds());
    Ref<KXCellMetric> metric = getMetricForIndexPath(indexPath);
    auto cell = std::dynamic_pointer_cast<KXLabeledCell>(table.dequeueReusableCellWithIdentifier(kCellIdentifier));
    // The comparison is by record identity. A rebuild creates new records, so an old cell is
    // refilled after it; a record whose sizes were merely updated, as after an HTML page loads,
    // keeps its cell and the page already in it.
    if (cell && metric && cell->cellMetric() == metric) return cell;
    if (cell) {
        cell->reset();
    } else {
        cell = std::make_shared<KXLabeledCell>(plat::TableViewCellStyle::Default, kCellIdentifier);
    }
    // Without a record there is nothing to fill in, but the table still needs a cell, so an empty
    // one is returned.
    if (!metric) return cell;
    // The cast is not checked, so this screen's table must be a KXTableView.
    auto& kxTable = static_cast<KXTableView&>(table);
    cell->setIndexPath(indexPath);
    cell->setStyle(indexPath.row % 2 == 1 ? kxTable.alternatingItemStyle : kxTable.itemStyle);
    cell->setBadgeStyle(kxTable.badgeStyle);
    cell->setCellMetric(metric);
    cell->setAccessoryType(static_cast<plat::TableViewCellAccessoryType>(accessoryTypeForRowWithIndexPath(indexPath)));
    cell->setHostTableView(std::static_pointer_cast<KXTableView>(table.shared_from_this()));
    cell->setSection(std::uint32_t(indexPath.section));
    cell->setRow(std::uint32_t(indexPath.row));
    cell->applyStyles();
    // Set after the table's badge style, so that the row's own style wins.
    if (metric->badgeStyle) cell->setBadgeStyle(metric->badgeStyle);

    const std::string format = metric->format.value_or("");
    Ref<plat::View> valueView =
        KXDataTypeHelper::createDisplayViewForTypeWithFormatAndStyle(metric->type, format, metric->valueStyle);
    auto definition = elementAt(indexPath.section, indexPath.row).as<KXDisplayDefinition>();
    // HTML rows without a preferred height get their real height only after loading. Each is noted
    // under its index path, with this screen as delegate, before the view is given its content
    // below. A row with a fixed height needs no second measurement.
    if (auto web = std::dynamic_pointer_cast<KXWebView>(valueView);
        web && isHtmlFormat(metric->format) && definition && definition->preferredHeight_ <= 0) {
        webViewsAwaiting_[indexPath] = web;
        web->setDelegate(std::static_pointer_cast<KXWebViewDelegate>(self_()));
    }
    if (valueView) {
        const bool hasText = metric->valueText && !metric->valueText->empty();
        const std::string keyPath = metric->keyPath.value_or("");
        // Ready text is handed over as the value itself, with an empty path. Otherwise the view
        // reads from the source by key path, or gets nil if the weakly held source has gone.
        if (hasText || keyPath.empty()) {
            KXDataTypeHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(
                valueView, Value(metric->valueText.value_or("")), "", format);
        } else {
            Ref<Object> source = metric->typeSource.lock();
            KXDataTypeHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(valueView, source ? Value(source) : Value(),
                                                                            keyPath, format);
        }
    }
    if (zoomImageHolders_) {
        auto holder = std::dynamic_pointer_cast<KXImageHolder>(valueView);
        // Zooming opens a larger picture, so it needs an image already present and a navigation
        // controller, and it is off while values are edited.
        if (holder && navigationController() && !editingValues_ && holder->image()) {
            const int elementSize = metric->valueStyle ? metric->valueStyle->elementSize() : kKXStyleUnsetSize;
            plat::Size shown = KXTypeImageHelper::getCGSizeForSize(elementSize);
            plat::Size image = holder->image()->size();
            // The badge appears when the picture is shown at under 95 percent of its size in
            // either direction: 400 by 300 shown at 100 by 100 gives 0.25 and gets it, while 100
            // by 100 shown at 96 by 96 gives 0.96 and does not. The tests for sizes above 0 keep
            // the divisions valid.
            if (image.width > 0 && image.height > 0 &&
                (shown.width / image.width < 0.95 || shown.height / image.height < 0.95)) {
                holder->setDelegate(std::static_pointer_cast<KXImageHolderDelegate>(self_()));
                auto badge = std::make_shared<plat::ImageView>(UIImageAdditions::imageWithResourceIdOrUrl(
                    Value("Images/btnZoom.png")));
                holder->setViewBadge(badge);
            }
        }
    }
    cell->setValueView(valueView);
    cell->setBadgeText(metric->badgeText);
    return cell;
}

// ---- web rows

bool KXItemViewController::adjustWebView(KXWebView& webView) {
    // Looks the view up by address. An entry whose view has been released locks to null and cannot
    // match.
    auto at = std::find_if(webViewsAwaiting_.begin(), webViewsAwaiting_.end(),
                           [&](const auto& entry) { return entry.second.lock().get() == &webView; });
    if (at == webViewsAwaiting_.end()) return false;
    // The path is copied because erasing the entry below would invalidate a reference into it.
    const plat::IndexPath path = at->first;
    plat::Size fitting = webView.sizeThatFits(plat::Size{0, 0});
    plat::Rect frame = webView.frame();
    webView.setFrame(plat::Rect(frame.origin.x, frame.origin.y, fitting.width, fitting.height));
    // Updates the existing record and does not rebuild, so the cell and its loaded page stay in
    // use. The height follows the same rule as at the first measurement.
    if (Ref<KXCellMetric> metric = getMetricForIndexPath(path)) {
        metric->valueCGSize = fitting;
        metric->rowHeight = rowHeightFor(*metric);
    }
    // Each view is adjusted once; a later notice from it finds no entry and returns false.
    webViewsAwaiting_.erase(at);
    return true;
}

// A row's page is measured once it has told its height, asked after its load without the main
// thread waiting for it.
void KXItemViewController::webViewDidFinishLoad(plat::WebView& webView) { webView.sizeThatFits({}); }

void KXItemViewController::webViewDidChangeFittingSize(plat::WebView& webView) {
    auto* web = dynamic_cast<KXWebView*>(&webView);
    if (!web || !adjustWebView(*web)) return;
    // Waits until the last awaited page is measured, then refreshes once. The empty pair of update
    // calls makes the table ask for its row heights again without reloading the cells.
    if (webViewsAwaiting_.empty() && propsView_) {
        propsView_->beginUpdates();
        propsView_->endUpdates();
    }
}

void KXItemViewController::webViewDidFailLoadWithError(plat::WebView& webView, const Ref<Error>&) {
    // A page that failed is measured and taken off the list too; left there, it would keep the
    // list from becoming empty and hold back the refresh for the other rows.
    if (auto* web = dynamic_cast<KXWebView*>(&webView)) adjustWebView(*web);
}

// ---- layout mode

double KXItemViewController::layoutRowHeight() {
    // The layout is looked up on the first call and kept in layout_, so the warnings below are
    // logged at that lookup and not at each height request.
    if (!layout_) {
        auto layouts = KXLayoutManager::sharedInstance();
        Value id(layoutId_.value_or(""));
        if (layouts->layoutExists(id)) {
            layout_ = layouts->getLayout(id);
        } else {
            // Only an id that was given and is not the default one deserves the warning; a screen
            // with no id is meant to show the default layout.
            if (!id.str().empty() && id.str() != kKXDefaultLayout) {
                _KXLogVerbose(kKXLogWarning, "Screen %@: its layoutId %@ names no layout; it shows the default layout",
                              uid(), id);
            }
            layout_ = layouts->getLayout(Value(kKXDefaultLayout));
        }
        if (layout_ && !layout_->hasDrawableRoot()) {
            _KXLogVerbose(kKXLogWarning, "Screen %@: its layout %@ has no node under its root; it shows nothing", uid(),
                          layout_->uid());
        }
    }
    if (!layout_ || !propsView_) return 0;
    const bool grouped = propsView_->style() == plat::TableViewStyle::Grouped;
    const double width = KXTableView::estimateContentWidthWithFrameGroupedWithAccessoryWithIndexWidthWithEditing(
        propsView_->bounds(), grouped, 0, 0, editingValues_);
    double height = layoutHeight_;
    // A negative layoutHeight_ means fill the view. Without attached groups, 20 points are taken
    // off, or 60 on an iPad, so a view 480 high gives 460. A view not loaded yet counts as 0.
    if (height < 0) {
        height = isViewLoaded() ? view()->bounds().height() : 0;
        if (!attachGroups_) {
            auto delegate = KXAppDelegate::appDelegate();
            height -= delegate && delegate->iPadIdiom ? 60 : 20;
        }
    }
    layout_->layoutInRectWithBaseStyleAndBaseLabelStyle(plat::Rect(0, 0, width, height), propsView_->itemStyle,
                                                        propsView_->labelStyle);
    // The row takes the height the layout arrived at, which may differ from the height offered to
    // it.
    return layout_->bounds().height();
}

Ref<plat::TableViewCell> KXItemViewController::layoutCell(plat::TableView& table, const plat::IndexPath& indexPath) {
    // Called for its side effect: it finds the layout if the table asks for a cell before it has
    // asked for a height.
    if (!layout_) layoutRowHeight();
    auto cell = std::dynamic_pointer_cast<KXItemCell>(table.dequeueReusableCellWithIdentifier(kCellIdentifier));
    if (!cell) {
        cell = std::make_shared<KXItemCell>(plat::TableViewCellStyle::Default, kCellIdentifier);
        // Only a new cell takes its frame from the layout; a reused one keeps the frame it has.
        if (layout_) cell->setFrame(layout_->bounds());
    }
    auto& kxTable = static_cast<KXTableView&>(table);
    cell->setStyle(kxTable.itemStyle);
    cell->setLabelStyle(kxTable.labelStyle);
    cell->setHostTableView(std::static_pointer_cast<KXTableView>(table.shared_from_this()));
    cell->setSection(std::uint32_t(indexPath.section));
    cell->setRow(std::uint32_t(indexPath.row));
    cell->applyStyles();
    cell->setLayout(layout_);
    cell->setItem(focusItem());
    cell->reset();
    return cell;
}

}  // namespace kx
