/*
 * Builds a table row of equal square image holders and spaces them evenly over the cell's width.
 * Changing the count replaces the holders with blank ones, so images and delegates must be set
 * again afterwards. The new holders join the content view at the next layout pass, which also
 * sizes them.
 */
#include "engine/types/KXImagePickerCell.h"

#include "engine/ui/KXImageHolder.h"
#include "platform/graphics/Image.h"

namespace kx {

KX_CLASS(KXImagePickerCell, plat::TableViewCell) {}

KXImagePickerCell::KXImagePickerCell() : KXImagePickerCell(plat::TableViewCellStyle::Default, std::string()) {}

KXImagePickerCell::KXImagePickerCell(plat::TableViewCellStyle style, std::string reuseIdentifier)
    : plat::TableViewCell(style, std::move(reuseIdentifier)) {
    // The count starts at 0, so 4 counts as a change and creates the first holders.
    setImagesPerRow(4);
}

KXImagePickerCell::KXImagePickerCell(const plat::Rect& frame, std::string reuseIdentifier)
    : KXImagePickerCell(plat::TableViewCellStyle::Default, std::move(reuseIdentifier)) {
    setFrame(frame);
}

KXImagePickerCell::~KXImagePickerCell() = default;

void KXImagePickerCell::setImagesPerRow(long n) {
    if (n < 1 || n == imagesPerRow_) return;
    // The content view holds its own references, so clearing the vector alone would leave the old
    // holders on screen.
    for (const auto& holder : imageViews_) holder->removeFromSuperview();
    imageViews_.clear();
    for (long i = 0; i < n; ++i) {
        auto holder = std::make_shared<KXImageHolder>(plat::Rect());
        holder->displayNoImage = false;
        holder->displayBorder = true;
        holder->refreshDisplay();
        imageViews_.push_back(holder);
    }
    imagesPerRow_ = n;
    setNeedsLayout();
}

void KXImagePickerCell::setImageAtIndex(const Ref<plat::Image>& image, long index) {
    if (index < 0 || index >= long(imageViews_.size())) return;
    imageViews_[std::size_t(index)]->setImage(image);
}

void KXImagePickerCell::setImageHolderDelegateAtIndex(const std::shared_ptr<KXImageHolderDelegate>& delegate, long index) {
    if (index < 0 || index >= long(imageViews_.size())) return;
    imageViews_[std::size_t(index)]->setDelegate(delegate);
}

void KXImagePickerCell::layoutSubviews() {
    plat::TableViewCell::layoutSubviews();
    const double w = contentView()->bounds().width();
    const double n = double(imagesPerRow_);
    const double m = double(margin);
    if (n < 1) return;
    // There is one margin more than there are images. A width of 320 with 4 images and margin 4
    // gives (320 - 20) / 4 = 75, with holders at x 4, 83, 162 and 241.
    const double side = (w - m * (n + 1)) / n;
    for (std::size_t i = 0; i < imageViews_.size(); ++i) {
        const auto& holder = imageViews_[i];
        holder->setFrame(plat::Rect(m + double(i) * (side + m), m, side, side));
        if (!holder->superview()) contentView()->addSubview(holder);
    }
}

}  // namespace kx
