/*
 * Keeps one selected row and one label per column, and refills the labels whenever the data
 * source, the delegate or a selection changes. The selection list is sized from the data source on
 * reload, and refreshLabels makes the labels match its length. Both selecting methods reload first
 * if the column count has changed. Layout then places the labels side by side in a band across the
 * middle.
 */
#include "platform/ui/PickerView.h"

#include "platform/ui/Label.h"
#include "platform/ui/PersonInput.h"

namespace plat {

KX_CLASS_NAMED(PickerView, "UIPickerView", View) {
    c.accessor("showsSelectionIndicator", &PickerView::showsSelectionIndicator, &PickerView::setShowsSelectionIndicator);
}

PickerView::PickerView() : PickerView(Rect(0, 0, kSize.width, kSize.height)) {}

PickerView::PickerView(const Rect& frame) : View(frame) { setBackgroundColor(Color::white(0.93)); }

PickerView::~PickerView() = default;

void PickerView::setDataSource(const std::shared_ptr<PickerViewDataSource>& d) {
    dataSource_ = d;
    reloadAllComponents();
}

void PickerView::setDelegate(const std::shared_ptr<PickerViewDelegate>& d) {
    delegate_ = d;
    refreshLabels();
}

long PickerView::numberOfComponents() {
    auto d = dataSource();
    // A data source that is gone, or one that answers below zero, gives no columns.
    return d ? std::max(0L, d->numberOfComponentsInPickerView(*this)) : 0;
}

long PickerView::numberOfRowsInComponent(long component) {
    auto d = dataSource();
    if (!d || component < 0 || component >= numberOfComponents()) return 0;
    return std::max(0L, d->pickerViewNumberOfRowsInComponent(*this, component));
}

void PickerView::reloadAllComponents() {
    long n = numberOfComponents();
    // Columns that remain keep their selection, and new ones start at -1, meaning none.
    selected_.resize(std::size_t(n), -1);
    for (long c = 0; c < n; ++c) {
        // With 4 rows left, a selection of 3 stays and one of 4 is dropped.
        if (selected_[std::size_t(c)] >= numberOfRowsInComponent(c)) selected_[std::size_t(c)] = -1;
    }
    refreshLabels();
}

void PickerView::reloadComponent(long component) {
    // A column the selection list does not cover may be new in the data source, so everything is
    // asked for again.
    if (component < 0 || std::size_t(component) >= selected_.size()) return reloadAllComponents();
    if (selected_[std::size_t(component)] >= numberOfRowsInComponent(component)) selected_[std::size_t(component)] = -1;
    refreshLabels();
}

long PickerView::selectedRowInComponent(long component) const {
    if (component < 0 || std::size_t(component) >= selected_.size()) return -1;
    return selected_[std::size_t(component)];
}

void PickerView::selectRowInComponentAnimated(long row, long component, bool) {
    // The data source may have changed its column count since the last reload, and the checks
    // below rely on the list's size.
    if (std::size_t(numberOfComponents()) != selected_.size()) reloadAllComponents();
    if (component < 0 || std::size_t(component) >= selected_.size()) return;
    if (row < 0 || row >= numberOfRowsInComponent(component)) return;
    selected_[std::size_t(component)] = row;
    refreshLabels();
}

bool PickerView::pickRowInComponent(long row, long component) {
    if (std::size_t(numberOfComponents()) != selected_.size()) reloadAllComponents();
    if (component < 0 || std::size_t(component) >= selected_.size()) return false;
    if (row < 0 || row >= numberOfRowsInComponent(component)) return false;
    // Holds a reference until the method returns, since the delegate may let go of the picker
    // while it is being told.
    auto keep = self();
    // Counted before the delegate runs, so whatever it does in answer comes after the input. The
    // selection and labels are also up to date by then.
    notePersonInput();
    selected_[std::size_t(component)] = row;
    refreshLabels();
    if (auto d = delegate()) d->pickerViewDidSelectRowInComponent(*this, row, component);
    return true;
}

std::string PickerView::titleForRowInComponent(long row, long component) {
    auto d = delegate();
    if (!d) return {};
    return d->pickerViewTitleForRowForComponent(*this, row, component).value_or(std::string());
}

double PickerView::widthForComponent(long component) {
    long n = numberOfComponents();
    if (auto d = delegate()) {
        double w = d->pickerViewWidthForComponent(*this, component);
        if (w >= 0) return w;
    }
    // Without a width from the delegate, two columns in a 320 wide picker get 160 each.
    return n > 0 ? bounds().width() / double(n) : 0;
}

// The offered height is ignored; a width of zero or less falls back to the standard 320.
Size PickerView::sizeThatFits(Size size) const { return {size.width > 0 ? size.width : kSize.width, kSize.height}; }

// Works from selected_ alone, so that list must have its new size before this is called. Surplus
// labels leave the view from the end, which keeps the remaining ones matched to their columns.
void PickerView::refreshLabels() {
    long n = long(selected_.size());
    while (long(labels_.size()) > n) {
        labels_.back()->removeFromSuperview();
        labels_.pop_back();
    }
    while (long(labels_.size()) < n) {
        auto label = std::make_shared<Label>();
        label->setTextAlignment(TextAlignment::Center);
        label->setBackgroundColor(Color::clearColor());
        addSubview(label);
        labels_.push_back(label);
    }
    for (long c = 0; c < n; ++c) {
        long row = selected_[std::size_t(c)];
        labels_[std::size_t(c)]->setText(row >= 0 ? titleForRowInComponent(row, c) : std::string());
    }
    // Columns may have come, gone or changed width, so the frames are worked out again.
    setNeedsLayout();
}

void PickerView::layoutSubviews() {
    View::layoutSubviews();
    double x = 0;
    double h = 40;
    // In the standard height of 216 the 40 high band starts at 88. Each column begins where the
    // one before it ends: widths of 100 and 220 give x of 0 and 100.
    double y = (bounds().height() - h) / 2;
    for (std::size_t c = 0; c < labels_.size(); ++c) {
        double w = widthForComponent(long(c));
        labels_[c]->setFrame(Rect(x, y, w, h));
        x += w;
    }
}

}  // namespace plat
