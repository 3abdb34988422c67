/*
 * Shows a pass on a sheet and leads both buttons into finish(), which tells the delegate at most
 * once.
 */
#include "platform/device/AddPassesViewController.h"

#include "platform/device/Pass.h"
#include "platform/device/PassLibrary.h"
#include "platform/device/SheetViews.h"
#include "platform/ui/View.h"

namespace plat {

KX_CLASS_NAMED(AddPassesViewController, "PKAddPassesViewController", ViewController) {}

AddPassesViewController::AddPassesViewController() = default;

AddPassesViewController::AddPassesViewController(kx::Ref<Pass> pass) : pass_(std::move(pass)) {}

AddPassesViewController::~AddPassesViewController() = default;

void AddPassesViewController::loadView() {
    kx::Ref<View> view = sheet::makeSheetView();
    if (pass_) {
        sheet::addLine(*view, 0, pass_->organizationName);
        sheet::addLine(*view, 1, pass_->localizedDescription);
    }
    // The buttons capture a weak reference, since a strong one stored in the controller's own view
    // would keep the controller alive.
    kx::Weak<AddPassesViewController> weak = std::static_pointer_cast<AddPassesViewController>(self());
    sheet::addButton(*view, 3, false, "Cancel", [weak] {
        if (auto sheet = weak.lock()) sheet->cancel();
    });
    sheet::addButton(*view, 3, true, "Add", [weak] {
        if (auto sheet = weak.lock()) sheet->add();
    });
    setView(view);
}

void AddPassesViewController::add() {
    // A second tap after finishing must not put the pass in the library again.
    if (finished_) return;
    if (pass_) std::make_shared<PassLibrary>()->addPass(pass_);
    finish();
}

void AddPassesViewController::cancel() { finish(); }

void AddPassesViewController::finish() {
    if (finished_) return;
    // Set before the delegate is called, so that add() or cancel() from inside the callback
    // returns without a second notice.
    finished_ = true;
    // The lock keeps the delegate alive during the call; one already gone is skipped.
    kx::Ref<kx::Object> delegate = delegate_.lock();
    if (auto* d = dynamic_cast<AddPassesViewControllerDelegate*>(delegate.get())) d->addPassesViewControllerDidFinish(*this);
}

}  // namespace plat
