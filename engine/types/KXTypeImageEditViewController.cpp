/*
 * Runs the screen that edits one image value. loadView builds the tool bar, the pickers and the
 * image holder, and viewWillAppear fills the holder with the stored image. A button presents a
 * picker, and the picker's callback puts the chosen image into the holder, raises fromPicker_ and
 * dismisses the picker. The flag is what stops the next viewWillAppear from loading the stored
 * image over the choice. Picking and deleting change only the holder, which is handed to the base
 * class as the object being edited.
 */
#include "engine/types/KXTypeImageEditViewController.h"

#include <cmath>

#include "engine/screens/KXNavigationController.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeImageHelper.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/KXToolBar.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"

namespace kx {

// KXTypeImageHelper asks for this class by its name as text, so a rename must be made there too;
// the compiler will not notice a mismatch.
KX_CLASS(KXTypeImageEditViewController, KXTypeEditViewController) {
    c.field("stockImages", &KXTypeImageEditViewController::stockImages_);
    c.field("fromPicker", &KXTypeImageEditViewController::fromPicker_);
    c.method("takePic", &KXTypeImageEditViewController::takePic);
    c.method("chooseLib", &KXTypeImageEditViewController::chooseLib);
    c.method("chooseRoll", &KXTypeImageEditViewController::chooseRoll);
    c.method("chooseStock", &KXTypeImageEditViewController::chooseStock);
    c.method("delete", &KXTypeImageEditViewController::deleteImage);
}

KXTypeImageEditViewController::KXTypeImageEditViewController() {
    type_ = kKXDataTypeImage;
    format_ = std::string(kKXTypeImage_Standard);
}

KXTypeImageEditViewController::~KXTypeImageEditViewController() = default;

void KXTypeImageEditViewController::loadView() {
    loadBaseView(false);
    auto me = std::static_pointer_cast<KXTypeImageEditViewController>(self());
    imagePickerController_ = std::make_shared<plat::ImagePickerController>();
    imagePickerController_->setPickerDelegate(std::static_pointer_cast<plat::ImagePickerControllerDelegate>(me));
    // The helper reads only the picker's original image, so a crop made in the picker would be
    // ignored.
    imagePickerController_->setAllowsEditing(false);
    // stockImages_ has to be set before the view loads. Set later, it brings neither the chooser
    // nor its button, and chooseStock returns without doing anything.
    if (stockImages_) {
        stockImageViewController_ = std::make_shared<KXStockImageViewController>();
        stockImageViewController_->setDelegate(std::static_pointer_cast<KXStockImagePickerDelegate>(me));
    }
    // The handlers hold the editor weakly: the editor owns the tool bar, so a strong reference in
    // its buttons would close a cycle and keep the screen alive.
    Weak<KXTypeImageEditViewController> weak = me;
    auto item = [weak](plat::BarButtonSystemItem system, void (KXTypeImageEditViewController::*fn)()) {
        return plat::BarButtonItem::withSystemItem(system, [weak, fn](plat::BarButtonItem&) {
            if (auto editor = weak.lock()) ((*editor).*fn)();
        });
    };
    auto space = [] { return plat::BarButtonItem::withSystemItem(plat::BarButtonSystemItem::FlexibleSpace); };
    // One flexible space leads and one follows each button, so the buttons spread evenly however
    // many of the sources are available.
    std::vector<Ref<plat::BarButtonItem>> items{space()};
    using plat::ImagePickerController;
    using plat::ImagePickerSourceType;
    if (ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera)) {
        items.push_back(item(plat::BarButtonSystemItem::Camera, &KXTypeImageEditViewController::takePic));
        items.push_back(space());
    }
    if (ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::PhotoLibrary)) {
        items.push_back(item(plat::BarButtonSystemItem::Bookmarks, &KXTypeImageEditViewController::chooseLib));
        items.push_back(space());
    }
    if (stockImages_) {
        items.push_back(item(plat::BarButtonSystemItem::Organize, &KXTypeImageEditViewController::chooseStock));
        items.push_back(space());
    }
    // The tool bar lies along the bottom of the view whatever height the view is given: laid out
    // for the whole screen less a navigation bar, it lay under a tab bar, out of the finger's reach.
    plat::Rect bounds = view()->bounds();
    toolBar_ = std::make_shared<KXToolBar>(plat::Rect(bounds.origin.x, bounds.height() - 40.0, bounds.width(), 40.0));
    // The flexible top margin keeps the bar at the bottom edge when the view changes height.
    toolBar_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleTopMargin);
    toolBar_->setItems(std::move(items));
    view()->addSubview(toolBar_);
    // The size code gives the holder only a first frame, which is replaced below once the bar's
    // place is known.
    Ref<plat::View> shown = KXTypeImageHelper::createDisplayViewForObjectAtKeyPathWithFormatAndSize(
        editedObject_, editedKeyPath(), format(), KXTypeImageHelper::getElementSizeForFormat(format()));
    imageView_ = std::dynamic_pointer_cast<KXImageHolder>(shown);
    // An empty holder stands in when the helper's view is of another class, so the layout below
    // has a view to work on.
    if (!imageView_) imageView_ = std::make_shared<KXImageHolder>(plat::Rect());
    // The bar must be laid out first, since its top edge is the holder's height: a view 460 high
    // puts the bar at 420 and gives the holder 420.
    imageView_->setFrame(plat::Rect(bounds.origin.x, 0, bounds.width(), toolBar_->frame().origin.y));
    imageView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    view()->addSubview(imageView_);
    // The edited value is read from the holder's "image" property, so whatever it shows counts as
    // the new value.
    editorObject_ = imageView_;
    editorKeyPath_ = std::string("image");
}

void KXTypeImageEditViewController::viewWillAppear(bool animated) {
    KXTypeEditViewController::viewWillAppear(animated);
    // The flag is used up by one appearance, so a later one that does not follow a picker loads
    // the stored image again.
    if (fromPicker_) {
        // Back from a picker: what was picked stays.
        fromPicker_ = false;
        return;
    }
    Value stored = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeImage, {}, editedObject_,
                                                                                    editedKeyPath());
    // A missing value, or one that is not an image, leaves the holder as loadView set it up.
    if (auto image = stored.as<plat::Image>(); image && imageView_) imageView_->setImage(image);
}

void KXTypeImageEditViewController::present(const Ref<plat::ViewController>& controller) {
    // Without a navigation controller nothing is presented.
    if (auto nav = navigationController()) nav->presentViewControllerAnimatedCompletion(controller, true, {});
}

void KXTypeImageEditViewController::showPicker(plat::ImagePickerSourceType type) {
    // The picker exists only after loadView. One instance serves all three sources, so the source
    // is set before each showing.
    if (!imagePickerController_) return;
    imagePickerController_->setSourceType(type);
    present(imagePickerController_);
}

void KXTypeImageEditViewController::takePic() { showPicker(plat::ImagePickerSourceType::Camera); }
void KXTypeImageEditViewController::chooseLib() { showPicker(plat::ImagePickerSourceType::PhotoLibrary); }
void KXTypeImageEditViewController::chooseRoll() { showPicker(plat::ImagePickerSourceType::SavedPhotosAlbum); }

void KXTypeImageEditViewController::chooseStock() {
    if (!stockImageViewController_) return;
    stockNav_ = stockImageViewController_->navController();
    present(stockNav_);
}

void KXTypeImageEditViewController::deleteImage() {
    if (!imageView_) return;
    imageView_->setImage(nullptr);
    imageView_->refresh();
}

void KXTypeImageEditViewController::imagePickerControllerDidFinishPickingMediaWithInfo(plat::ImagePickerController& picker,
                                                                                      const Ref<Dictionary>& info) {
    // The result is upright and at most 4800 pixels on its longer side: 6000 x 4000 becomes 4800 x
    // 3200.
    Ref<plat::Image> image = KXTypeImageHelper::processImageWithInfoWithCroppingAndMaxResolution(Value(info), false, 4800);
    // A picture that cannot be read leaves the one shown.
    if (image && imageView_) {
        imageView_->setImage(image);
        imageView_->setNeedsDisplay();
    }
    // Raised before the dismissal, because the editor's next viewWillAppear reads it, and raised
    // even when the picture could not be read.
    fromPicker_ = true;
    picker.dismissViewControllerAnimatedCompletion(true, {});
}

void KXTypeImageEditViewController::imagePickerControllerDidCancel(plat::ImagePickerController& picker) {
    // Cancelling raises the flag too: an earlier pick or a deletion not yet saved would otherwise
    // be replaced by the stored image.
    fromPicker_ = true;
    picker.dismissViewControllerAnimatedCompletion(true, {});
}

void KXTypeImageEditViewController::stockImagePickerControllerDidFinishPickingImage(KXStockImageViewController& chooser,
                                                                                   const Ref<plat::Image>& image) {
    if (image && imageView_) {
        // Stock images go in as they are, without the turning and shrinking that picker photos
        // get.
        imageView_->setImage(image);
        imageView_->setNeedsDisplay();
    }
    fromPicker_ = true;
    chooser.dismissViewControllerAnimatedCompletion(true, {});
}

void KXTypeImageEditViewController::stockImagePickerControllerDidCancel(KXStockImageViewController& chooser) {
    fromPicker_ = true;
    chooser.dismissViewControllerAnimatedCompletion(true, {});
}

Ref<plat::Image> KXTypeImageEditViewController::resizeImageToSizeStretchToFit(const Ref<plat::Image>& image,
                                                                              plat::Size size, bool stretch) {
    if (!image) return nullptr;
    // Halves round up: 99.5 gives 100, while 0.4 gives 0 and so a null result.
    const double w = std::trunc(size.width + 0.5);
    const double h = std::trunc(size.height + 0.5);
    if (w < 1 || h < 1) return nullptr;
    plat::beginImageContext(plat::Size{w, h}, true, 1);
    plat::GraphicsContext* context = plat::currentContext();
    if (!context) {
        // The context is ended on this path as well, to keep begin and end paired.
        plat::endImageContext();
        return nullptr;
    }
    // The black shows wherever the drawn image does not cover the canvas.
    context->setFillColor(plat::Color::blackColor());
    context->fillRect(plat::Rect(0, 0, w, h));
    plat::Size own = image->size();
    // Both modes keep the proportions. In a 100 x 100 canvas a 50 x 50 image is drawn at 100 x 100
    // with stretch, and without it at its own size from (25, 25).
    image->drawInRect(KXTypeImageHelper::fitRectIntoRectStretchToFit(plat::Rect(0, 0, own.width, own.height),
                                                                     plat::Rect(0, 0, w, h), stretch));
    // The image has to be taken before the context ends.
    Ref<plat::Image> result = plat::imageFromCurrentImageContext();
    plat::endImageContext();
    return result;
}

}  // namespace kx
