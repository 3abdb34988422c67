#pragma once
// The system's photo picker: a screen presented over the application that takes a photo with
// the camera or chooses one from the library. Here nobody sees it: the runner or a test picks
// an image in it (pickImage) or cancels it, and the delegate hears it as it would from a user,
// with the info dictionary the platform gives ("UIImagePickerControllerOriginalImage", the media
// type "public.image"). Which sources the device has can be set; a phone and a tablet have all
// three. Created by name as "UIImagePickerController".
#include <memory>

#include "platform/runtime/Value.h"
#include "platform/ui/NavigationController.h"

namespace plat {

class Image;
class ImagePickerController;

// Values as the platform's.
enum class ImagePickerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

inline constexpr const char* ImagePickerControllerOriginalImage = "UIImagePickerControllerOriginalImage";
inline constexpr const char* ImagePickerControllerEditedImage = "UIImagePickerControllerEditedImage";
inline constexpr const char* ImagePickerControllerCropRect = "UIImagePickerControllerCropRect";
inline constexpr const char* ImagePickerControllerMediaType = "UIImagePickerControllerMediaType";

class ImagePickerControllerDelegate {
public:
    virtual ~ImagePickerControllerDelegate() = default;
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController&,
                                                                   const kx::Ref<kx::Dictionary>&) {}
    // The default dismisses the picker, as the platform does without a delegate answer.
    virtual void imagePickerControllerDidCancel(ImagePickerController& picker);
};

class ImagePickerController : public NavigationController {
    KX_DECLARE_CLASS(ImagePickerController)
public:
    ImagePickerController();
    ~ImagePickerController() override;

    static bool isSourceTypeAvailable(ImagePickerSourceType type);
    static void setSourceTypeAvailable(ImagePickerSourceType type, bool available);
    // Whether the device has a camera (the camera source), as configurations ask by name.
    bool isCameraAvailable();
    // Every source available again.
    static void resetSourceTypes();

    ImagePickerSourceType sourceType() const { return sourceType_; }
    void setSourceType(ImagePickerSourceType type) { sourceType_ = type; }
    bool allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(bool on) { allowsEditing_ = on; }
    // Not retained.
    std::shared_ptr<ImagePickerControllerDelegate> pickerDelegate() const { return pickerDelegate_.lock(); }
    void setPickerDelegate(const std::shared_ptr<ImagePickerControllerDelegate>& d) { pickerDelegate_ = d; }

    // The user chooses (or shoots) this image; false when the picker is not on screen.
    bool pickImage(const kx::Ref<Image>& image);
    // The user taps Cancel; false when the picker is not on screen.
    bool cancelPicking();

    // The picker in front (on screen, presented or in a popover, and not yet gone), or null.
    static kx::Ref<ImagePickerController> visiblePicker();
    bool isShown() const;

    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    ImagePickerSourceType sourceType_ = ImagePickerSourceType::PhotoLibrary;
    bool allowsEditing_ = false;
    std::weak_ptr<ImagePickerControllerDelegate> pickerDelegate_;
};

}  // namespace plat
