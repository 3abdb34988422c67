/*
 * Shows a label and a value view in one table row, with texts, sizes and styles read from a metric
 * object. The owner fills the metric and hands over the value view; a layout pass then copies the
 * label text, attaches the value view and has the style manager place both. Resetting swaps in a
 * fresh metric, so the row has to be filled again before it shows anything.
 */
#include "engine/ui/KXLabeledCell.h"

#include "engine/ui/KXCellMetric.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/ui/Label.h"

namespace kx {

KX_CLASS(KXLabeledCell, KXTableViewCell) {}

namespace {
constexpr plat::Size kInset{5.0, 5.0};
}

KXLabeledCell::KXLabeledCell() : KXLabeledCell(plat::TableViewCellStyle::Default, std::string()) {}

KXLabeledCell::KXLabeledCell(plat::TableViewCellStyle, std::string reuseIdentifier)
    : KXTableViewCell(plat::TableViewCellStyle::Default, std::move(reuseIdentifier)) {
    setUp();
}

KXLabeledCell::KXLabeledCell(const plat::Rect& frame, std::string reuseIdentifier)
    : KXTableViewCell(frame, std::move(reuseIdentifier)) {
    setUp();
}

KXLabeledCell::~KXLabeledCell() = default;

// Each constructor runs this, and reset() and setContent() rely on the label made here without
// checking for it.
void KXLabeledCell::setUp() {
    setCellDefaults();
    labelLabel_ = std::make_shared<plat::Label>(plat::Rect{});
    contentView()->addSubview(labelLabel_);
    setAutoresizingMask(plat::AutoresizingFlexibleWidth);
}

// A new metric is made rather than the old one cleared, so anyone still holding the old metric
// sees no change.
void KXLabeledCell::setCellDefaults() {
    cellMetric_ = std::make_shared<KXCellMetric>();
    labelStyle_ = nullptr;
    valueStyle_ = nullptr;
}

std::optional<std::string> KXLabeledCell::labelText() const {
    return cellMetric_ ? cellMetric_->labelText : std::nullopt;
}
// Without a metric there is nowhere to store the text, and it is dropped.
void KXLabeledCell::setLabelText(const std::optional<std::string>& text) {
    if (cellMetric_) cellMetric_->labelText = text;
}
std::optional<std::string> KXLabeledCell::valueText() const {
    return cellMetric_ ? cellMetric_->valueText : std::nullopt;
}
void KXLabeledCell::setValueText(const std::optional<std::string>& text) {
    if (cellMetric_) cellMetric_->valueText = text;
}

void KXLabeledCell::reset() {
    setCellDefaults();
    setLabelText(std::nullopt);
    // The label view holds its own copy of the text until the next layout, so it is cleared as
    // well as the metric.
    labelLabel_->setText(std::string());
    setValueView(nullptr);
    setBadgeText(std::nullopt);
    indexPath_.reset();
    KXTableViewCell::reset();
    setNeedsLayout();
}

void KXLabeledCell::setValueView(const Ref<plat::View>& view) {
    if (view == valueView_) return;
    if (valueView_) valueView_->removeFromSuperview();
    valueView_ = view;
}

void KXLabeledCell::setContent() {
    labelLabel_->setText(labelText().value_or(std::string()));
    // Runs on every layout pass; the superview test adds the value view only once.
    if (valueView_ && !valueView_->superview()) contentView()->addSubview(valueView_);
}

void KXLabeledCell::applyStyles() {
    // The label is styled from the metric, so the metric has to be filled before styles are
    // applied.
    KXStyleManager::setupViewWithStyle(labelLabel_, cellMetric_ ? cellMetric_->labelStyle : nullptr);
    KXTableViewCell::applyStyles();
}

void KXLabeledCell::layoutSubviews() {
    if (!cellMetric_) {
        KXTableViewCell::layoutSubviews();
        return;
    }
    // Texts and subviews are settled first, then the base lays out the cell, and only then is the
    // content view's size read to place label and value.
    setContent();
    KXTableViewCell::layoutSubviews();
    KXStyleManager::layoutValue(valueView_.get(), cellMetric_->valueCGSize, cellMetric_->valueStyle.get(),
                                contentView()->bounds(), kInset, labelLabel_.get(), cellMetric_->labelCGSize,
                                cellMetric_->labelStyle.get(), cellMetric_->labelWidth);
}

}  // namespace kx
