#pragma once
// A full-screen modal container around one view, with a close image in its top left corner
// that dismisses it. The banner of a screen moves its web view into one when the user follows
// a link.
#include "engine/screens/KXViewController.h"

namespace kx {

class KXModalController : public KXViewController {
    KX_DECLARE_CLASS(KXModalController)

public:
    static constexpr long kCloseImageTag = 61053;

    KXModalController();
    ~KXModalController() override;

    void loadView() override;
    // Replaces the hosted view (every subview but the close image goes), fills the container
    // with it and keeps the close image in front. Loads the container's view when needed.
    void addView(const Ref<plat::View>& hosted);
    // The close image was tapped.
    void didTapCloseImage();
};

}  // namespace kx
