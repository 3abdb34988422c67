#pragma once
// One row of the stock image chooser: a number of square image holders side by side with a
// margin around each.
#include <vector>

#include "platform/ui/TableViewCell.h"

namespace plat {
class Image;
}

namespace kx {

class KXImageHolder;
class KXImageHolderDelegate;

class KXImagePickerCell : public plat::TableViewCell {
    KX_DECLARE_CLASS(KXImagePickerCell)

public:
    KXImagePickerCell();
    KXImagePickerCell(plat::TableViewCellStyle style, std::string reuseIdentifier);
    KXImagePickerCell(const plat::Rect& frame, std::string reuseIdentifier);  // initWithFrame:reuseIdentifier:
    ~KXImagePickerCell() override;

    long imagesPerRow() const { return imagesPerRow_; }
    // Below 1 or unchanged: ignored; otherwise the holders are made anew.
    void setImagesPerRow(long n);
    long margin = 4;
    const std::vector<Ref<KXImageHolder>>& imageViews() const { return imageViews_; }

    // Indexes outside the holders are ignored.
    void setImageAtIndex(const Ref<plat::Image>& image, long index);
    void setImageHolderDelegateAtIndex(const std::shared_ptr<KXImageHolderDelegate>& delegate, long index);

    void layoutSubviews() override;

private:
    long imagesPerRow_ = 0;
    std::vector<Ref<KXImageHolder>> imageViews_;
};

}  // namespace kx
