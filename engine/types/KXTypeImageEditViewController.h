#pragma once
// The image editor: the current image large, and a tool bar to take a photo with the camera,
// choose one from the photo library or, when enabled, one of the stock images that ship in the
// bundle. Coming back from a picker keeps the picked image (the stored one is not loaded over
// it). Save writes the shown image; Cancel writes nothing.
#include "engine/types/KXStockImageViewController.h"
#include "engine/types/KXTypeEditViewController.h"
#include "platform/ui/ImagePickerController.h"

namespace plat {
class Image;
}

namespace kx {

class KXImageHolder;
class KXNavigationController;
class KXToolBar;

class KXTypeImageEditViewController : public KXTypeEditViewController,
                                      public plat::ImagePickerControllerDelegate,
                                      public KXStockImagePickerDelegate {
    KX_DECLARE_CLASS(KXTypeImageEditViewController)

public:
    KXTypeImageEditViewController();
    ~KXTypeImageEditViewController() override;

    Ref<plat::ImagePickerController> imagePickerController_;
    Ref<KXStockImageViewController> stockImageViewController_;
    Ref<KXImageHolder> imageView_;
    bool fromPicker_ = false;
    bool stockImages_ = false;
    Ref<KXToolBar> toolBar_;

    void loadView() override;
    void viewWillAppear(bool animated) override;

    void takePic();
    void chooseLib();
    void chooseRoll();
    void chooseStock();
    // The image goes (Save then removes it from the edited object).
    void deleteImage();

    // The image drawn into a bitmap of that size (sides rounded to whole pixels) over opaque
    // black, fitted (kept in proportion and centred) or stretched; null when the size is empty
    // or there is no image.
    static Ref<plat::Image> resizeImageToSizeStretchToFit(const Ref<plat::Image>& image, plat::Size size, bool stretch);

    // ---- pickers
    void imagePickerControllerDidFinishPickingMediaWithInfo(plat::ImagePickerController& picker,
                                                           const Ref<Dictionary>& info) override;
    void imagePickerControllerDidCancel(plat::ImagePickerController& picker) override;
    void stockImagePickerControllerDidFinishPickingImage(KXStockImageViewController& chooser,
                                                         const Ref<plat::Image>& image) override;
    void stockImagePickerControllerDidCancel(KXStockImageViewController& chooser) override;

private:
    void present(const Ref<plat::ViewController>& controller);
    void showPicker(plat::ImagePickerSourceType type);
    Ref<KXNavigationController> stockNav_;
};

}  // namespace kx
