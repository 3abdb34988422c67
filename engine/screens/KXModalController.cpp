/*
 * Builds a white container with a close button in its corner and swaps the view shown inside it.
 * The button is found again by its tag, so replacing the content can spare it and put it back on
 * top. A tap on it dismisses the screen with animation.
 */
#include "engine/screens/KXModalController.h"

#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/View.h"

namespace kx {

KX_CLASS(KXModalController, KXViewController) {}

KXModalController::KXModalController() = default;
KXModalController::~KXModalController() = default;

void KXModalController::loadView() {
    plat::Rect frame = plat::applicationFrame();
    auto container = std::make_shared<plat::View>(plat::Rect{0, 0, frame.size.width, frame.size.height});
    container->setBackgroundColor(plat::Color::whiteColor());
    // The close image reports single taps: a plain button showing the picture.
    auto close = plat::Button::buttonWithType(plat::ButtonType::Custom);
    Ref<plat::Image> image = plat::Image::named("Images/close.png");
    close->setImageForState(image, plat::ControlStateNormal);
    // A picture that cannot be loaded gives the button an empty frame instead of a null access.
    plat::Size size = image ? image->size() : plat::Size{0, 0};
    close->setFrame(plat::Rect{0, 0, size.width, size.height});
    close->setTag(kCloseImageTag);
    // The button lives in the view this screen owns, so a strong reference in its action would
    // keep the screen alive in a cycle.
    Weak<KXModalController> weak = std::static_pointer_cast<KXModalController>(self());
    close->addAction(
        [weak](plat::Control&, plat::Event*) {
            if (auto modal = weak.lock()) modal->didTapCloseImage();
        },
        plat::ControlEventTouchUpInside);
    container->addSubview(close);
    setView(container);
}

void KXModalController::addView(const Ref<plat::View>& hosted) {
    Ref<plat::View> container = view();
    Ref<plat::View> close = container->viewWithTag(kCloseImageTag);
    // Loops over a copy, since removing a subview changes the container's own list.
    for (const auto& sub : std::vector<Ref<plat::View>>(container->subviews())) {
        if (sub != close) sub->removeFromSuperview();
    }
    // Null just empties the container down to the close button.
    if (!hosted) return;
    container->addSubview(hosted);
    hosted->setFrame(container->bounds());
    hosted->setCenter(container->center());
    if (close) container->bringSubviewToFront(close);
}

void KXModalController::didTapCloseImage() { dismissViewControllerAnimatedCompletion(true, {}); }

}  // namespace kx
