/*
 * Keeps an alert's texts, buttons and text fields and takes it through showing, clicking and
 * dismissal. show() registers the alert with the application, then tells the observer and the
 * delegate, and leaves did-present to the next turn. A click reaches the delegate before the
 * dismissal starts. Dismissal clears visible_ and sends will-dismiss at once, then tells the
 * application and sends did-dismiss a turn later.
 */
#include "platform/ui/AlertView.h"

#include "platform/ui/Application.h"
#include "platform/ui/PersonInput.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

namespace plat {

KX_CLASS_NAMED(AlertView, "UIAlertView", View) {
    c.accessor("title", &AlertView::title, &AlertView::setTitle);
    c.accessor("message", &AlertView::message, &AlertView::setMessage);
    c.accessor("cancelButtonIndex", &AlertView::cancelButtonIndex, &AlertView::setCancelButtonIndex);
    c.getter("numberOfButtons", &AlertView::numberOfButtons);
    c.getter("firstOtherButtonIndex", &AlertView::firstOtherButtonIndex);
    c.getter("visible", &AlertView::isVisible);
    c.method("show", &AlertView::show);
}

namespace {
// One observer serves all alerts; setting another replaces it, and null turns the reports off.
AlertView::PresentationObserver presentationObserver = nullptr;
}

void AlertView::setPresentationObserver(PresentationObserver observer) { presentationObserver = observer; }

AlertView::AlertView() = default;
AlertView::~AlertView() = default;

kx::Ref<AlertView> AlertView::withTitle(std::string title, std::string message,
                                        const std::shared_ptr<AlertViewDelegate>& delegate,
                                        const std::string& cancelButtonTitle,
                                        const std::vector<std::string>& otherButtonTitles) {
    auto alert = std::make_shared<AlertView>();
    alert->title_ = std::move(title);
    alert->message_ = std::move(message);
    alert->delegate_ = delegate;
    // The cancel button is added first, so it gets index 0 and the others start at 1. With an
    // empty cancel title nothing is added and the others start at 0.
    if (!cancelButtonTitle.empty()) alert->cancelIndex_ = alert->addButtonWithTitle(cancelButtonTitle);
    for (const auto& t : otherButtonTitles) alert->addButtonWithTitle(t);
    return alert;
}

long AlertView::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    return numberOfButtons() - 1;
}

long AlertView::addTextFieldWithPlaceholder(std::string placeholder, bool secure) {
    auto field = std::make_shared<TextField>();
    field->setPlaceholder(std::move(placeholder));
    field->setSecureTextEntry(secure);
    // Capitalisation and correction are turned off so that typed text, such as a name or password,
    // is not altered.
    field->setAutocapitalizationType(TextAutocapitalizationType::None);
    field->setAutocorrectionType(TextAutocorrectionType::No);
    textFields_.push_back(field);
    return numberOfTextFields() - 1;
}

kx::Ref<TextField> AlertView::textFieldAtIndex(long index) const {
    // Negative indexes must be caught before the cast below, which would turn them into huge
    // unsigned values.
    if (index < 0 || index >= numberOfTextFields()) return nullptr;
    return textFields_[static_cast<std::size_t>(index)];
}

std::string AlertView::buttonTitleAtIndex(long index) const {
    if (index < 0 || index >= numberOfButtons()) return {};
    return buttons_[static_cast<std::size_t>(index)];
}

long AlertView::indexOfButtonWithTitle(const std::string& title) const {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i] == title) return static_cast<long>(i);
    }
    return -1;
}

long AlertView::firstOtherButtonIndex() const {
    for (long i = 0; i < numberOfButtons(); ++i) {
        // With cancel at 0 and one more button the result is 1; with the cancel button alone it is
        // -1.
        if (i != cancelIndex_) return i;
    }
    return -1;
}

void AlertView::show() {
    // Showing a visible alert again does nothing, so the application and the delegate hear of each
    // showing once.
    if (visible_) return;
    visible_ = true;
    auto me = std::static_pointer_cast<AlertView>(self());
    Application::sharedApplication()->alertShown(me);
    if (presentationObserver) presentationObserver(*this);
    if (auto d = delegate()) d->willPresentAlertView(*this);
    performOnNextTurn([me] {
        // The alert may have been dismissed before this turn came; did-present is then left out.
        if (!me->visible_) return;
        if (auto d = me->delegate()) d->didPresentAlertView(*me);
    });
}

void AlertView::dismissWithClickedButtonIndexAnimated(long index, bool) {
    if (!visible_) return;
    // Cleared before the delegate is called, so a second dismissal from inside will-dismiss
    // returns at the check above.
    visible_ = false;
    // The application lets go only after the delegate has heard the end.
    auto me = std::static_pointer_cast<AlertView>(self());
    if (auto d = delegate()) d->alertViewWillDismissWithButtonIndex(*this, index);
    performOnNextTurn([me, index] {
        // The captured reference keeps the alert valid for did-dismiss, even if this call drops
        // the application's hold on it.
        Application::sharedApplication()->alertDismissed(*me);
        if (auto d = me->delegate()) d->alertViewDidDismissWithButtonIndex(*me, index);
    });
}

bool AlertView::clickButtonAtIndex(long index) {
    if (!visible_ || index < 0 || index >= numberOfButtons()) return false;
    // Keeps the alert alive until the dismissal below has run, whatever the click handler
    // releases.
    auto keep = self();
    notePersonInput();
    if (auto d = delegate()) d->alertViewClickedButtonAtIndex(*this, index);
    // Does nothing if the click handler has already dismissed the alert; the index given there is
    // the one reported.
    dismissWithClickedButtonIndexAnimated(index, true);
    return true;
}

std::string AlertView::dumpText() const { return title_; }

}  // namespace plat
