#pragma once
// The system's sheet that offers a pass to the user: it shows the pass with "Cancel" and "Add"
// buttons; "Add" puts the pass into the pass library. Either way its delegate then hears that
// it finished, and dismisses it. Created by name as "PKAddPassesViewController".
#include "platform/ui/ViewController.h"

namespace plat {

class AddPassesViewController;
class Pass;

class AddPassesViewControllerDelegate {
public:
    virtual ~AddPassesViewControllerDelegate() = default;
    virtual void addPassesViewControllerDidFinish(AddPassesViewController& controller) = 0;
};

class AddPassesViewController : public ViewController {
    KX_DECLARE_CLASS(AddPassesViewController)
public:
    AddPassesViewController();
    explicit AddPassesViewController(kx::Ref<Pass> pass);
    ~AddPassesViewController() override;

    kx::Ref<Pass> pass() const { return pass_; }
    // An object adopting AddPassesViewControllerDelegate; not retained.
    void setDelegate(const kx::Ref<kx::Object>& delegate) { delegate_ = delegate; }

    void loadView() override;

    // What the buttons do (tests call them directly).
    void add();
    void cancel();

private:
    void finish();

    kx::Ref<Pass> pass_;
    kx::Weak<kx::Object> delegate_;
    bool finished_ = false;
};

}  // namespace plat
