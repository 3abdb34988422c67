/*
 * Keeps a process-wide list of the pickers that have appeared, and plays the user's part by
 * handing an image or a cancel to a picker's delegate. Appearing puts a picker at the end of the
 * list and disappearing takes it out; pickImage and cancelPicking return false for a picker that
 * is not in it. Source availability is a separate table shared by all pickers, which picking does
 * not consult.
 */
#include "platform/ui/ImagePickerController.h"

#include <algorithm>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/runtime/Dictionary.h"

namespace plat {

KX_CLASS_NAMED(ImagePickerController, "UIImagePickerController", NavigationController) {
    c.method("isCameraAvailable", &ImagePickerController::isCameraAvailable);
}

namespace {

// Indexed by the numeric value of ImagePickerSourceType, so the order must follow the enum.
bool gAvailable[3] = {true, true, true};
// Pickers on screen, oldest first (main thread only).
std::vector<kx::Weak<ImagePickerController>>& shown() {
    // Never destroyed, like the application that shows them: nothing is left to do with it at exit.
    static auto& list = *new std::vector<kx::Weak<ImagePickerController>>();
    return list;
}

}  // namespace

void ImagePickerControllerDelegate::imagePickerControllerDidCancel(ImagePickerController& picker) {
    picker.dismissViewControllerAnimatedCompletion(true, {});
}

ImagePickerController::ImagePickerController() = default;
ImagePickerController::~ImagePickerController() = default;

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType type) {
    int i = static_cast<int>(type);
    // A value outside 0 to 2, such as a cast 3, counts as unavailable instead of indexing past the
    // table.
    return i >= 0 && i < 3 && gAvailable[i];
}

void ImagePickerController::setSourceTypeAvailable(ImagePickerSourceType type, bool available) {
    int i = static_cast<int>(type);
    if (i >= 0 && i < 3) gAvailable[i] = available;
}

bool ImagePickerController::isCameraAvailable() { return isSourceTypeAvailable(ImagePickerSourceType::Camera); }

void ImagePickerController::resetSourceTypes() { std::fill(std::begin(gAvailable), std::end(gAvailable), true); }

void ImagePickerController::viewWillAppear(bool animated) {
    NavigationController::viewWillAppear(animated);
    auto& list = shown();
    // Removing this picker's earlier entry first means a second appearance without a disappearance
    // moves it to the end rather than listing it twice.
    std::erase_if(list, [this](const kx::Weak<ImagePickerController>& w) {
        auto p = w.lock();
        return !p || p.get() == this;
    });
    list.push_back(std::static_pointer_cast<ImagePickerController>(self()));
}

void ImagePickerController::viewDidDisappear(bool animated) {
    NavigationController::viewDidDisappear(animated);
    std::erase_if(shown(), [this](const kx::Weak<ImagePickerController>& w) {
        auto p = w.lock();
        return !p || p.get() == this;
    });
}

kx::Ref<ImagePickerController> ImagePickerController::visiblePicker() {
    auto& list = shown();
    // Newest first: with A and then B shown this gives B, and A once B is gone.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (auto p = it->lock()) return p;
    }
    return nullptr;
}

bool ImagePickerController::isShown() const {
    for (const auto& w : shown()) {
        if (w.lock().get() == this) return true;
    }
    return false;
}

bool ImagePickerController::pickImage(const kx::Ref<Image>& image) {
    if (!isShown() || !image) return false;
    // Keeps the picker alive through the delegate call, which may drop the last other reference to
    // it.
    auto keep = self();
    auto info = kx::Dictionary::make();
    info->setObjectForKey(kx::Value(image), kx::Value(ImagePickerControllerOriginalImage));
    info->setObjectForKey(kx::Value("public.image"), kx::Value(ImagePickerControllerMediaType));
    if (auto d = pickerDelegate()) d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
    // True says the picker was on screen and got an image, even if no delegate heard; dismissing
    // is left to the delegate.
    return true;
}

bool ImagePickerController::cancelPicking() {
    if (!isShown()) return false;
    auto keep = self();
    // A delegate that does not override this call gets the default, which dismisses just as the
    // branch below does.
    if (auto d = pickerDelegate()) d->imagePickerControllerDidCancel(*this);
    else dismissViewControllerAnimatedCompletion(true, {});
    return true;
}

}  // namespace plat
