#pragma once
// The item screen's row of one labelled value: a label on the left and a value view beside it,
// measured and styled by a KXCellMetric.
#include <optional>
#include <string>

#include "engine/ui/KXTableViewCell.h"
#include "platform/ui/IndexPath.h"

namespace plat {
class Label;
}

namespace kx {

class KXCellMetric;

class KXLabeledCell : public KXTableViewCell {
    KX_DECLARE_CLASS(KXLabeledCell)

public:
    KXLabeledCell();
    // The given style is not used: the row is always the default cell.
    KXLabeledCell(plat::TableViewCellStyle style, std::string reuseIdentifier);  // initWithStyle:reuseIdentifier:
    KXLabeledCell(const plat::Rect& frame, std::string reuseIdentifier);          // initWithFrame:reuseIdentifier:
    explicit KXLabeledCell(const plat::Rect& frame) : KXLabeledCell(frame, std::string()) {}
    ~KXLabeledCell() override;

    const Ref<KXCellMetric>& cellMetric() const { return cellMetric_; }
    void setCellMetric(const Ref<KXCellMetric>& metric) { cellMetric_ = metric; }
    const Ref<KXStyle>& labelStyle() const { return labelStyle_; }
    void setLabelStyle(const Ref<KXStyle>& style) { labelStyle_ = style; }
    const Ref<KXStyle>& valueStyle() const { return valueStyle_; }
    void setValueStyle(const Ref<KXStyle>& style) { valueStyle_ = style; }
    const Ref<plat::Label>& labelLabel() const { return labelLabel_; }
    const Ref<plat::View>& valueView() const { return valueView_; }
    // The old view leaves at once; the new one joins the content view at the next layout.
    void setValueView(const Ref<plat::View>& view);
    const std::optional<plat::IndexPath>& indexPath() const { return indexPath_; }
    void setIndexPath(const std::optional<plat::IndexPath>& indexPath) { indexPath_ = indexPath; }
    // The cell metric's texts.
    std::optional<std::string> labelText() const;
    void setLabelText(const std::optional<std::string>& text);
    std::optional<std::string> valueText() const;
    void setValueText(const std::optional<std::string>& text);

    // A new empty metric, no label or value style.
    void setCellDefaults();
    // Forgets the previous row: metric, label text, value view, badge and index path.
    void reset() override;
    void setContent();
    void applyStyles() override;
    void layoutSubviews() override;

private:
    void setUp();

    Ref<KXCellMetric> cellMetric_;
    Ref<KXStyle> labelStyle_, valueStyle_;
    Ref<plat::Label> labelLabel_;
    Ref<plat::View> valueView_;
    std::optional<plat::IndexPath> indexPath_;
};

}  // namespace kx
