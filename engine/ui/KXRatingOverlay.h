#pragma once
// A row of on and off star images: `count` of `cells` shown on. Drawn under the rating control's
// transparent slider, or alone as a read-only rating.
#include <cstdint>
#include <vector>

#include "platform/ui/View.h"

namespace plat {
class Image;
class ImageView;
}  // namespace plat

namespace kx {

class KXRatingOverlay : public plat::View {
    KX_DECLARE_CLASS(KXRatingOverlay)

public:
    // The cell size that fits the cells into the bounds.
    static constexpr int kCellSizeFit = -999;

    KXRatingOverlay();
    explicit KXRatingOverlay(const plat::Rect& frame);  // initWithFrame:
    ~KXRatingOverlay() override;

    // The bundle's "Images/RatingOn.png" and "Images/RatingOff.png", shared by every overlay.
    static Ref<plat::Image> onImage();
    static Ref<plat::Image> offImage();

    int cells() const { return cells_; }
    // At least 2.
    void setCells(int cells);
    int count() const { return count_; }
    // Kept within 0..cells.
    void setCount(int count);
    int cellSize() const { return cellSize_; }
    void setCellSize(int code);
    // 1 left, 2 centre, 3 right. setCellAlignment rebuilds the cells; setAlignment only stores.
    unsigned alignment() const { return alignment_; }
    void setAlignment(unsigned alignment) { alignment_ = alignment; }
    void setCellAlignment(unsigned alignment);

    const std::vector<Ref<plat::ImageView>>& cellViews() const { return cellViews_; }

    plat::Size sizeThatFits(plat::Size size) const override;
    void layoutSubviews() override;

private:
    void setUp();

    std::vector<Ref<plat::ImageView>> cellViews_;
    int cells_ = 5;
    int count_ = 0;
    plat::Rect lastRectMetric_;
    int lastCount_ = 0;
    unsigned alignment_ = 2;
    int cellSize_ = kCellSizeFit;
};

}  // namespace kx
