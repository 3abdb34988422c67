// "fetchImage" puts a photo taken with the camera (also saved to the album) or picked from the
// photo library into the pre-defined source "kx_fetcheddata"; "scanCode" opens the barcode
// scanner and leaves the code and its type in the status values "last_scan_code_result" and
// "last_scan_code_type". Both keep the run busy until the picker or the scanner reports back;
// a run whose picker could not be shown ends at once.
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "engine/actions/KXNavigationChain.h"
#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXContinuedRun.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXRect.h"
#include "engine/data/KXDataStore.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/screens/KXScanController.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/ui/KXPopoverController.h"
#include "platform/device/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SavedPhotosAlbum.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace kx {

namespace {

constexpr int kFetchImage = 1212;
constexpr int kScanCode = 1500;
constexpr const char* kFetchedData = "kx_fetcheddata";
constexpr const char* kMediaTypeImage = "public.image";
// The camera-or-library sheet (editing not allowed / allowed); a clicked one carries its tag
// plus 2 until it has gone.
constexpr long kImageSourceTag = 16677952;
constexpr long kImageSourceEditingTag = 16677953;

// Dotted version numbers compared part by part as numbers ("10.1" is above "7.0").
int compareVersions(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    for (;;) {
        std::string pa, pb;
        bool ha = static_cast<bool>(std::getline(x, pa, '.')), hb = static_cast<bool>(std::getline(y, pb, '.'));
        if (!ha && !hb) return 0;
        long na = ha ? std::strtol(pa.c_str(), nullptr, 10) : 0, nb = hb ? std::strtol(pb.c_str(), nullptr, 10) : 0;
        if (na != nb) return na < nb ? -1 : 1;
    }
}

// The stack in front, else the active screen: what modal screens are shown from.
Ref<plat::ViewController> presenter() {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    if (!delegate) return nullptr;
    if (Ref<plat::ViewController> nav = delegate->frontNavigationController()) return nav;
    // Something else in front: the presentation is refused, saying what is there.
    if (Ref<plat::ViewController> nav = delegate->activeNavigationController()) return nav;
    return delegate->activeViewController.lock();
}

void dismissModal(plat::ViewController& presented) {
    if (auto by = presented.presentingViewController()) by->dismissViewControllerAnimatedCompletion(true, {});
}

}  // namespace

// The picker's delegate (and its popover's, on a tablet) for one run.
class KXImagePick : public Object, public plat::ImagePickerControllerDelegate, public KXPopoverControllerDelegate {
public:
    KXContinuedRun run;
    Ref<plat::ImagePickerController> picker;
    Ref<KXPopoverController> popover;
    // The run's rectangle, the popover's anchor after a rotation when there is one.
    Value anchorRect;
    plat::NotificationCenter::Token rotation;

    // Keeps the popover placed when the screen turns: at the run's rectangle, else the tab
    // bar, else the active screen (without a visible tool bar), else its tool bar.
    void interfaceRotated() {
        if (!popover || !popover->isPopoverVisible()) return;
        Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
        auto container = std::dynamic_pointer_cast<plat::NavigationController>(delegate->activeNavigationController());
        Ref<plat::ViewController> screen = delegate->activeViewController.lock();
        Ref<plat::View> screenView = screen ? screen->view() : nullptr;
        plat::Rect rect;
        if (auto r = anchorRect.as<KXRect>()) {
            rect = plat::Rect(r->x, r->y, r->width, r->height);
        } else if (auto tabs = std::dynamic_pointer_cast<KXTabBarController>(delegate->rootController)) {
            rect = tabs->tabBar()->frame();
        } else if (!container || container->isToolbarHidden()) {
            rect = screenView ? screenView->frame() : plat::Rect();
        } else {
            rect = container->toolbar()->frame();
        }
        popover->repositionPopoverFromRectInViewPermittedArrowDirections(
            rect, screenView ? screenView : KXPopoverController::keyView(),
            KXPopoverArrowDirectionUp | KXPopoverArrowDirectionDown);
    }

    void imagePickerControllerDidFinishPickingMediaWithInfo(plat::ImagePickerController& picked,
                                                            const Ref<Dictionary>& info) override {
        Ref<Object> keep = self();
        if (info && textOf(info->objectForKey(plat::ImagePickerControllerMediaType)) == kMediaTypeImage) {
            Value image = info->objectForKey(plat::ImagePickerControllerEditedImage);
            if (!image.as<plat::Image>()) image = info->objectForKey(plat::ImagePickerControllerOriginalImage);
            if (auto photo = image.as<plat::Image>()) {
                if (picked.sourceType() == plat::ImagePickerSourceType::Camera) plat::SavedPhotosAlbum::writeImage(photo);
                KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(Value(photo), Value(kFetchedData), {});
            }
        }
        dismiss(picked);
        run.finish(kKXActionResultSuccess);
    }

    void imagePickerControllerDidCancel(plat::ImagePickerController& picked) override {
        Ref<Object> keep = self();
        dismiss(picked);
        run.finish(kKXActionResultCancelled);
    }

    // The user touched outside the popover: it is gone already.
    void popoverControllerDidDismissKXPopover(KXPopoverController&) override {
        Ref<Object> keep = self();
        forgetPopover();
        picker.reset();
        run.finish(kKXActionResultCancelled);
    }

private:
    void dismiss(plat::ViewController& picked) {
        if (popover) {
            popover->dismissPopoverAnimated(true);
            forgetPopover();
        } else {
            dismissModal(picked);
        }
        picker.reset();
    }

    void forgetPopover() {
        if (popover && run.manager() && run.manager()->popover().as<KXPopoverController>() == popover) {
            run.manager()->setPopover(Value());
        }
        popover.reset();
        rotation = {};
    }
};

namespace {

// Shows the picker for the source, modally on a phone and in a popover on a tablet; false
// (the run ended with the error) when there is nowhere to show it.
bool showPicker(KXActionManager& manager, plat::ImagePickerSourceType source, bool allowEdit) {
    bool tablet = plat::Device::current().userInterfaceIdiom() == plat::UserInterfaceIdiom::Pad;
    Ref<plat::ViewController> from = presenter();
    if (!tablet && !from) {
        KXContinuedRun(manager).fail(Value("No screen to show the picker on"));
        return false;
    }
    auto pick = std::make_shared<KXImagePick>();
    pick->picker = std::make_shared<plat::ImagePickerController>();
    pick->picker->setSourceType(source);
    pick->picker->setAllowsEditing(allowEdit);
    pick->picker->setPickerDelegate(pick);
    manager.setActionContinues(true);
    pick->run = KXContinuedRun(manager);
    manager.setRetainedObject(Value(pick));
    if (tablet) {
        pick->popover = std::make_shared<KXPopoverController>(pick->picker);
        pick->popover->setDelegate(pick);
        pick->anchorRect = manager.retainedRect();
        Weak<KXImagePick> weak = pick;
        pick->rotation = plat::NotificationCenter::defaultCenter().addObserver(
            plat::kApplicationDidChangeStatusBarOrientationNotification, nullptr, [weak](const plat::Notification&) {
                if (auto p = weak.lock()) p->interfaceRotated();
            });
        manager.presentPopover(Value(pick->popover));
    } else if (auto why = KXNavigationChain::present(*from, pick->picker)) {
        pick->run.fail(Value(*why));
        return false;
    }
    return true;
}

// Both end the run at once when the source is missing (from the perform step or, after the
// camera-or-library sheet, from its answer).
void captureImage(KXActionManager& manager, bool allowEdit) {
    if (!plat::ImagePickerController::isSourceTypeAvailable(plat::ImagePickerSourceType::Camera)) {
        KXContinuedRun(manager).fail(Value("No camera available"));
        return;
    }
    showPicker(manager, plat::ImagePickerSourceType::Camera, allowEdit);
}

void selectImage(KXActionManager& manager, bool allowEdit) {
    using Source = plat::ImagePickerSourceType;
    if (plat::ImagePickerController::isSourceTypeAvailable(Source::PhotoLibrary)) {
        showPicker(manager, Source::PhotoLibrary, allowEdit);
    } else if (plat::ImagePickerController::isSourceTypeAvailable(Source::SavedPhotosAlbum)) {
        showPicker(manager, Source::SavedPhotosAlbum, allowEdit);
    } else {
        KXContinuedRun(manager).fail(Value("No photos available"));
    }
}

// The camera-or-library sheet's delegate for the run that asked: the choice is acted on once
// the sheet has gone, and only while that run is still the current one.
class ImageSourceSheet : public Object, public plat::ActionSheetDelegate {
public:
    KXContinuedRun run;

    void actionSheetClickedButtonAtIndex(plat::ActionSheet& sheet, long) override {
        if (sheet.tag() == kImageSourceTag || sheet.tag() == kImageSourceEditingTag) sheet.setTag(sheet.tag() + 2);
    }
    void actionSheetDidDismissWithButtonIndex(plat::ActionSheet& sheet, long index) override {
        Ref<Object> keep = self();
        long tag = sheet.tag();
        if (tag != kImageSourceTag + 2 && tag != kImageSourceEditingTag + 2) return;
        Ref<KXActionManager> manager = run.manager();
        if (!manager || !run.current()) return;
        bool allowEdit = tag == kImageSourceEditingTag + 2;
        if (index == 0) {
            captureImage(*manager, allowEdit);
        } else if (index == 1) {
            selectImage(*manager, allowEdit);
        } else {
            run.finish(kKXActionResultCancelled);
        }
    }
};

// Asks for camera or library; the run stays busy until the sheet's answer has been acted on.
void showSourceSheet(KXActionManager& manager, bool allowEdit) {
    auto answer = std::make_shared<ImageSourceSheet>();
    auto sheet = plat::ActionSheet::withTitle("", answer, "", "", {});
    sheet->setActionSheetStyle(plat::ActionSheetStyle::Default);
    sheet->addButtonWithTitle(localized("strTakePhoto"));
    sheet->addButtonWithTitle(localized("strChoosePhoto"));
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle(localized("strCancel")));
    sheet->setTag(allowEdit ? kImageSourceEditingTag : kImageSourceTag);
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    auto container = std::dynamic_pointer_cast<plat::NavigationController>(delegate->activeNavigationController());
    if (auto tabs = std::dynamic_pointer_cast<KXTabBarController>(delegate->rootController)) {
        sheet->showFromTabBar(tabs->tabBar());
    } else if (container && !container->isToolbarHidden()) {
        sheet->showFromToolbar(container->toolbar());
    } else {
        Ref<plat::ViewController> screen = delegate->activeViewController.lock();
        sheet->showInView(screen ? screen->view() : nullptr);
    }
    manager.setActionContinues(true);
    answer->run = KXContinuedRun(manager);
    // The sheet holds its delegate weakly: the run keeps it until the choice replaces it.
    manager.setRetainedObject(Value(answer));
}

void fetchImage(KXActionManager& manager) {
    KXDataStore::sharedInstance()->removeSourceWithShareKey(Value(kFetchedData), {});
    std::string source = textOf(manager.parameterValueForName("source"));
    bool allowEdit = readFlag(manager.parameterValueForName("allowEdit"), "allowEdit");
    if (source == "camera") {
        captureImage(manager, allowEdit);
    } else if (source == "album") {
        selectImage(manager, allowEdit);
    } else {
        showSourceSheet(manager, allowEdit);
    }
}

void scanCode(KXActionManager& manager) {
    if (compareVersions(plat::Device::current().systemVersion(), "7.0") < 0) {
        manager.setActionError(Value("iOS 7.0 or greater is required for scanCode action"));
        return;
    }
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    delegate->setStatusValueForKey(Value(""), "last_scan_code_result");
    delegate->setStatusValueForKey(Value(""), "last_scan_code_type");
    std::vector<std::string> types;
    std::string listed = NSStringAdditions::trimWhitespace(textOf(manager.parameterValueForName("type")));
    if (!listed.empty()) {
        std::istringstream pieces(listed);
        for (std::string piece; std::getline(pieces, piece, ',');) {
            types.push_back(NSStringAdditions::trimWhitespace(piece));
        }
    }
    Ref<plat::ViewController> from = presenter();
    if (!from) {
        manager.setActionError(Value("No screen to show the scanner on"));
        return;
    }
    auto scanner = std::make_shared<KXScanController>();
    if (!types.empty()) scanner->setBarcodeTypes(types);
    manager.setActionContinues(true);
    KXContinuedRun run(manager);
    scanner->setNotifyParamsForSuccessOrCancel(
        [run](KXScanController& s) {
            dismissModal(s);
            Ref<KXAppDelegate> d = KXAppDelegate::appDelegate();
            _KXLogVerbose(3, "scanCode action did succeed: type = %@, value = %@", d->statusValueForKey("last_scan_code_type"),
                          d->statusValueForKey("last_scan_code_result"));
            run.finish(kKXActionResultSuccess);
        },
        [run](KXScanController& s) {
            dismissModal(s);
            _KXLogVerbose(3, "scanCode action canceled");
            run.finish(kKXActionResultCancelled);
        });
    if (auto why = KXNavigationChain::present(*from, scanner)) run.fail(Value(*why));
}

void perform(KXActionManager& manager, int code) {
    if (code == kFetchImage) {
        fetchImage(manager);
    } else if (code == kScanCode) {
        scanCode(manager);
    }
}

const bool kRegistered = [] {
    KXActionManager::registerTypePerformer(kFetchImage, &perform);
    KXActionManager::registerTypePerformer(kScanCode, &perform);
    return true;
}();

}  // namespace

}  // namespace kx
