#pragma once
// The label of every displayed value: a label that puts its text at the top, middle or bottom
// of its frame, by the style element positions (2 top, 4 bottom, anything else middle).
#include "platform/ui/Label.h"

namespace kx {

class KXLabel : public plat::Label {
    KX_DECLARE_CLASS(KXLabel)

public:
    static constexpr unsigned kPositionTop = 2;
    static constexpr unsigned kPositionMiddle = 3;
    static constexpr unsigned kPositionBottom = 4;

    KXLabel();
    explicit KXLabel(const plat::Rect& frame);  // initWithFrame:
    ~KXLabel() override;

    unsigned position() const { return position_; }
    // Redraws.
    void setPosition(unsigned position);

    // The inherited text rect moved up or down inside the bounds by the position.
    plat::Rect textRectForBoundsLimitedToNumberOfLines(const plat::Rect& bounds, int numberOfLines) const override;
    void drawTextInRect(const plat::Rect& rect) override;

protected:
    bool drawsTextOnly() const override;

private:
    unsigned position_ = kPositionMiddle;
};

}  // namespace kx
