#pragma once
// A modal question with a title, a message and buttons. Showing it hands it to the application,
// which keeps it (and lists it among the visible alerts) until it is dismissed; the runner and
// tests answer it there by button title or index. A tapped button tells the delegate which
// one, then the alert goes away: will-dismiss at once, did-dismiss on the next run-loop turn.
// Created by name as "UIAlertView".
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace plat {

class AlertView;
class TextField;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView&, long) {}
    virtual void willPresentAlertView(AlertView&) {}
    virtual void didPresentAlertView(AlertView&) {}
    virtual void alertViewWillDismissWithButtonIndex(AlertView&, long) {}
    virtual void alertViewDidDismissWithButtonIndex(AlertView&, long) {}
};

class AlertView : public View {
    KX_DECLARE_CLASS(AlertView)
public:
    AlertView();
    ~AlertView() override;
    // initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles: — the cancel button,
    // when there is one, is button 0 and the others follow.
    static kx::Ref<AlertView> withTitle(std::string title, std::string message,
                                        const std::shared_ptr<AlertViewDelegate>& delegate,
                                        const std::string& cancelButtonTitle,
                                        const std::vector<std::string>& otherButtonTitles);

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::string& message() const { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }
    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<AlertViewDelegate>& delegate) { delegate_ = delegate; }

    // The new button's index.
    long addButtonWithTitle(std::string title);
    long numberOfButtons() const { return static_cast<long>(buttons_.size()); }
    // Empty for an index out of range.
    std::string buttonTitleAtIndex(long index) const;
    // The index of the first button with the title, or -1.
    long indexOfButtonWithTitle(const std::string& title) const;
    // -1 when there is none.
    long cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(long index) { cancelIndex_ = index; }
    // The first button that is not the cancel button, or -1.
    long firstOtherButtonIndex() const;

    // Text entry rows under the message (a login form: user name, password), in order; the
    // runner and tests type into them before choosing a button.
    long addTextFieldWithPlaceholder(std::string placeholder, bool secure);
    long numberOfTextFields() const { return static_cast<long>(textFields_.size()); }
    // Null for an index out of range.
    kx::Ref<TextField> textFieldAtIndex(long index) const;

    bool isVisible() const { return visible_; }
    // Hands the alert to the application; the delegate hears will-present now and
    // did-present on the next turn. Showing a visible alert again does nothing.
    void show();
    // Told of every alert as it is shown (on the main thread); null stops the reports.
    using PresentationObserver = void (*)(const AlertView& alert);
    static void setPresentationObserver(PresentationObserver observer);
    // Takes the alert away as if the button had been chosen, without telling the delegate of
    // a click. Nothing happens when the alert is not visible.
    void dismissWithClickedButtonIndexAnimated(long index, bool animated);
    // What a tap on a button does: the delegate hears the click, then the alert is dismissed
    // with that index. False (nothing happens) for an index out of range or a hidden alert.
    bool clickButtonAtIndex(long index);

    std::string dumpText() const override;

private:
    std::string title_;
    std::string message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::vector<std::string> buttons_;
    std::vector<kx::Ref<TextField>> textFields_;
    long cancelIndex_ = -1;
    bool visible_ = false;
};

}  // namespace plat
