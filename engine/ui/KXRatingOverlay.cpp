/*
 * Draws a rating as a row of image views, the first ones lit and the rest unlit. Setters only
 * record the new state and ask for layout; layoutSubviews does the work. An empty cellViews_ is
 * the signal to rebuild the row, so whatever affects the geometry clears it, whereas a new count
 * merely swaps images in the existing cells.
 */
#include "engine/ui/KXRatingOverlay.h"

#include <algorithm>

#include "engine/ui/KXRating.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"

namespace kx {

KX_CLASS(KXRatingOverlay, plat::View) {
    c.accessor("cells", &KXRatingOverlay::cells, &KXRatingOverlay::setCells);
    c.accessor("count", &KXRatingOverlay::count, &KXRatingOverlay::setCount);
    c.accessor("cellSize", &KXRatingOverlay::cellSize, &KXRatingOverlay::setCellSize);
    c.accessor("alignment", &KXRatingOverlay::alignment, &KXRatingOverlay::setAlignment);
}

namespace {
// The side of a cell for a size code in the overlay's layout.
double cellSide(int code) {
    switch (code) {
        case -6: return 30;
        case -5: return 25;
        case -4: return 20;
        case -3: return 15;
        case -2: return 10;
        case -1: return 0;
        default: return 20;
    }
}

// The slot is a reference to the caller's static, so the loaded image stays there for later calls.
Ref<plat::Image> sharedImage(Ref<plat::Image>& slot, const char* name) {
    // Loaded once; a bundle without the image is asked again next time.
    if (!slot) slot = plat::Image::named(name);
    return slot;
}
}  // namespace

// The images are never destroyed: views drawn on other threads may use them while static objects
// are torn down at exit.
Ref<plat::Image> KXRatingOverlay::onImage() {
    static auto& image = *new Ref<plat::Image>();
    return sharedImage(image, "Images/RatingOn.png");
}

Ref<plat::Image> KXRatingOverlay::offImage() {
    static auto& image = *new Ref<plat::Image>();
    return sharedImage(image, "Images/RatingOff.png");
}

KXRatingOverlay::KXRatingOverlay() { setUp(); }
KXRatingOverlay::KXRatingOverlay(const plat::Rect& frame) : plat::View(frame) { setUp(); }
KXRatingOverlay::~KXRatingOverlay() = default;

void KXRatingOverlay::setUp() {
    setBackgroundColor(plat::Color::clearColor());
    setOpaque(false);
}

void KXRatingOverlay::setCells(int cells) {
    // At least two cells, which also keeps the divisions by cells_ in the layout away from zero.
    cells_ = std::max(cells, 2);
    // A count cut down here is not restored when the cells grow again: 5 of 5 becomes 3 of 3, then
    // 3 of 5.
    count_ = std::min(count_, cells_);
    // Only forgets the cells; the old image views stay on screen until the next layout removes
    // them.
    cellViews_.clear();
    setNeedsLayout();
}

void KXRatingOverlay::setCount(int count) {
    // Limited by the present number of cells, so a larger maximum has to be set before a count
    // that needs it.
    count_ = std::clamp(count, 0, cells_);
    setNeedsLayout();
}

void KXRatingOverlay::setCellSize(int code) {
    if (code == cellSize_) return;
    cellSize_ = code;
    cellViews_.clear();
    setNeedsLayout();
}

void KXRatingOverlay::setCellAlignment(unsigned alignment) {
    if (alignment == alignment_) return;
    alignment_ = alignment;
    cellViews_.clear();
    setNeedsLayout();
}

plat::Size KXRatingOverlay::sizeThatFits(plat::Size size) const {
    if (cellSize_ == kCellSizeFit) return size;
    // Sized by every cell, not by those shown on: a rating of 0 still shows its empty stars.
    return KXRating::getCGSizeForCellSizeAndCellCount(cellSize_, cells_);
}

void KXRatingOverlay::layoutSubviews() {
    plat::View::layoutSubviews();
    const plat::Rect b = bounds();
    // Cell positions depend on the bounds, so a changed rectangle forces a rebuild.
    if (b != lastRectMetric_) {
        lastRectMetric_ = b;
        cellViews_.clear();
    }
    Ref<plat::Image> on = onImage(), off = offImage();
    if (cellViews_.empty()) {
        // Walks a copy of the list, because removing a view changes the original during the loop.
        for (const Ref<plat::View>& v : std::vector<Ref<plat::View>>(subviews())) v->removeFromSuperview();
        const double w = b.width(), h = b.height();
        double side, d, cx, cy;
        if (cellSize_ == kCellSizeFit) {
            // Fitting 5 cells into 100 × 20 gives side 20, step 20 and a first centre at (10, 10).
            side = std::min(w, h);
            d = w / cells_;
            cx = d * 0.5;
            cy = h * 0.5;
        } else {
            side = cellSide(cellSize_);
            d = side * 1.8;
            // Cells keep their side but move closer together when the row is too wide: for code -4
            // the step is 36, and five cells need 180, so in a width of 100 it shrinks to 20.
            if (d * cells_ > w) d = w / cells_;
            cx = d * 0.5;
            cy = side * 0.5;
        }
        // Shifts the whole row by a quarter step: with a step of 36 the first centre moves from 18
        // to 27 for 3, or to 9 for 1.
        if (alignment_ == 3) cx += d * 0.25;
        else if (alignment_ == 1) cx -= d * 0.25;
        for (int i = 0; i < cells_; ++i) {
            auto cell = std::make_shared<plat::ImageView>(
                plat::Rect(cx + i * d - side / 2, cy - side / 2, side, side));
            cell->setImage(i < count_ ? on : off);
            cellViews_.push_back(cell);
            addSubview(cell);
        }
        lastCount_ = count_;
    }
    // Reached with a difference only when the cells were kept; a rebuild has just set lastCount_
    // to the current count.
    if (count_ != lastCount_) {
        for (std::size_t i = 0; i < cellViews_.size(); ++i) {
            cellViews_[i]->setImage(static_cast<int>(i) < count_ ? on : off);
        }
        lastCount_ = count_;
    }
}

}  // namespace kx
