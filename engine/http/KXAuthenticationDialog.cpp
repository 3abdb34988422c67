/*
 * Asks the user for the credentials of HTTP requests, with one form on screen at a time. A request
 * that comes while a form is up waits in a queue. The answer goes to the form's own request and to
 * the waiting ones that match it in kind of authentication, host, port, scheme and realm. Once the
 * form has disappeared, the next waiting request gets a form. The current form and the queue are
 * shared by all calls and nothing here locks them, so the calls have to come one at a time, on the
 * thread that runs the user interface.
 */
#include "engine/http/KXAuthenticationDialog.h"

#include <algorithm>

#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXHTTPRequestShared.h"
#include "platform/device/Device.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Geometry.h"
#include "platform/net/HTTPAuthentication.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationNotifications.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace kx {

KX_CLASS(KXAuthenticationDialog, KXAutorotatingViewController) {}

namespace {

// Both members own what they point to: the queue keeps waiting requests alive until they are taken
// out, and current keeps the form alive while it is on screen.
struct DialogState {
    std::vector<Ref<KXHTTPRequest>> pending;
    Ref<KXAuthenticationDialog> current;
};

// Never destroyed: requests on threads the application detached may ask for credentials while
// static objects are torn down at exit.
DialogState& state() {
    static auto& s = *new DialogState();
    return s;
}

// A request that was cancelled or has ended meanwhile needs no form any more.
bool stillWaiting(const KXHTTPRequest& r) { return !r.isCancelled() && !r.isFinished() && !r.error(); }

// A missing field reads as empty text, so answer() can ask for all three fields whichever form is
// shown.
std::string text(const Ref<plat::TextField>& field) { return field ? field->text() : std::string(); }

bool onPhone() { return plat::Device::current().userInterfaceIdiom() == plat::UserInterfaceIdiom::Phone; }

// Capitalization and correction are off because either would silently alter a user name, password
// or domain while it is typed.
Ref<plat::TextField> makeField(const char* placeholder, bool secure) {
    auto field = std::make_shared<plat::TextField>();
    field->setPlaceholder(placeholder);
    field->setSecureTextEntry(secure);
    field->setAutocapitalizationType(plat::TextAutocapitalizationType::None);
    field->setAutocorrectionType(plat::TextAutocorrectionType::No);
    field->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    return field;
}

}  // namespace

// The order is fixed: textFieldInRowSection() uses indexes 0 and 1 as the rows of the first
// section and index 2 as the domain. The fields belong to the dialog, not to the cells, so typed
// text survives a reload of the table.
KXAuthenticationDialog::KXAuthenticationDialog()
    : fields_{makeField("User", false), makeField("Password", true), makeField("Domain", false)} {}

// Takes the presenter's view out of the window for a form that is destroyed without having gone
// through viewDidDisappear(). Asking isViewLoaded() first avoids loading a view only to remove it.
KXAuthenticationDialog::~KXAuthenticationDialog() {
    if (presentingController_ && presentingController_->isViewLoaded()) {
        presentingController_->view()->removeFromSuperview();
    }
}

Ref<KXAuthenticationDialog> KXAuthenticationDialog::currentDialog() { return state().current; }

// Returns a copy, so changes the caller makes to it do not reach the queue.
std::vector<Ref<KXHTTPRequest>> KXAuthenticationDialog::pendingDialogQueue() { return state().pending; }

// Either puts up a form at once or queues the request behind the one that is up. A null request,
// or one that no longer waits, is dropped.
void KXAuthenticationDialog::presentAuthenticationDialogForRequest(const Ref<KXHTTPRequest>& request) {
    auto& s = state();
    if (!request || !stillWaiting(*request)) return;
    if (s.current) {
        // A request may ask again while it waits; it keeps its one place in the queue.
        if (std::find(s.pending.begin(), s.pending.end(), request) == s.pending.end()) s.pending.push_back(request);
        return;
    }
    auto dialog = std::make_shared<KXAuthenticationDialog>();
    dialog->setRequest(request);
    // The value 2 selects the proxy form, any other value the server form. The type then decides
    // which realm, scheme and credential setters the dialog uses.
    dialog->setType(request->authenticationNeeded() == 2 ? kProxyDialog : kServerDialog);
    // Set before show(), so that a request arriving while the form is being built queues behind it
    // instead of opening a second one.
    s.current = dialog;
    if (dialog->show()) return;
    // Nobody can answer a form that is not on screen: the requests fail now instead of waiting
    // for ever, and the queue moves on.
    s.current = nullptr;
    // With current cleared, presentNextDialog() can enter its loop again. If the next form cannot
    // be shown either, the two methods call each other in turn; this ends because each round has
    // taken a request off the queue.
    dialog->answer(false);
    presentNextDialog();
}

// The local reference keeps the dialog alive during the call. The shared pointer is not cleared
// here but in viewDidDisappear(), when the form is really gone.
void KXAuthenticationDialog::dismissCurrentDialog() {
    if (auto current = state().current) current->dismissViewControllerAnimatedCompletion(true, {});
}

void KXAuthenticationDialog::presentNextDialog() {
    auto& s = state();
    // Requests that ended while they waited are skipped, so the loop runs until a form is up or
    // the queue is empty.
    while (!s.current && !s.pending.empty()) {
        auto next = s.pending.front();
        // Taken out before it is presented, so that a request does not also wait behind its own
        // form.
        s.pending.erase(s.pending.begin());
        if (stillWaiting(*next)) presentAuthenticationDialogForRequest(next);
    }
}

// Looks at the proxy's or the server's scheme according to the form's type. A scheme that is not a
// string counts as not NTLM.
bool KXAuthenticationDialog::isNTLM() const {
    Value scheme = type_ == kProxyDialog ? request_->proxyAuthenticationScheme() : request_->authenticationScheme();
    return scheme.isString() && scheme.str() == plat::kHTTPAuthenticationSchemeNTLM;
}

Value KXAuthenticationDialog::realm() const {
    return type_ == kProxyDialog ? request_->proxyAuthenticationRealm() : request_->authenticationRealm();
}

// NTLM adds a second section, which holds the domain field.
long KXAuthenticationDialog::sections() const { return isNTLM() ? 2 : 1; }

std::string KXAuthenticationDialog::prompt() const {
    return type_ == kProxyDialog ? "Login to this secure proxy server." : "Login to this secure server.";
}

// The host that asks for the login: the proxy's for a proxy form, else the one in the request's
// URL. Without a host the title is empty.
std::string KXAuthenticationDialog::title() const {
    if (type_ == kProxyDialog) {
        Value host = request_->proxyHost();
        return host.isString() ? host.str() : std::string();
    }
    auto u = request_->url();
    return u && u->host() ? *u->host() : std::string();
}

// Maps a table position to its field. Section 1, row 0 is the domain, but only under NTLM; other
// positions give null, which callers have to expect.
Ref<plat::TextField> KXAuthenticationDialog::textFieldInRowSection(long row, long section) const {
    if (section == 0 && (row == 0 || row == 1)) return fields_[row];
    if (section == 1 && row == 0 && isNTLM()) return fields_[2];
    return nullptr;
}

// ---- the screen

Ref<KXAutorotatingViewController> KXAuthenticationDialog::presentingController() {
    // Made once per dialog and reused, so a second call does not add another view to the window.
    if (presentingController_) return presentingController_;
    // The key window, else the first that shows: a form in a hidden window could never be
    // answered.
    auto app = plat::Application::sharedApplication();
    Ref<plat::Window> window = app->keyWindow();
    // The test looks at the window chosen so far. With a hidden key window and the windows A
    // (hidden), B (visible) and C, the choice goes to A, then to B, and the third round stops with
    // B.
    for (const auto& w : app->windows()) {
        if (window && !window->isHidden()) break;
        window = w;
    }
    // The loop may run out on a hidden last window, or there may be no window at all, so the
    // choice is tested once more.
    if (!window || window->isHidden()) return nullptr;
    // The presenter's view only ties the controller to the window: it has no size and takes no
    // touches, so what lies beneath stays visible and usable.
    presentingController_ = std::make_shared<KXAutorotatingViewController>();
    auto view = presentingController_->view();
    view->setFrame(plat::Rect{});
    view->setAutoresizingMask(0);
    view->setUserInteractionEnabled(false);
    window->addSubview(view);
    return presentingController_;
}

// Builds the form anew and presents it. False means that no visible window was found; nothing has
// been built or observed by then.
bool KXAuthenticationDialog::show() {
    auto presenter = presentingController();
    if (!presenter) return false;
    auto me = std::static_pointer_cast<KXAuthenticationDialog>(self());
    // The buttons and observers hold the dialog weakly. The dialog itself owns the observers, so
    // strong captures would keep it alive through its own members.
    Weak<KXAuthenticationDialog> weak = me;

    auto root = view();
    for (const auto& subview : root->subviews()) subview->removeFromSuperview();
    plat::Rect bounds = root->bounds();

    navigationBar_ = std::make_shared<plat::NavigationBar>(
        plat::Rect{bounds.origin.x, bounds.origin.y, bounds.size.width, plat::NavigationBar::kHeight});
    navigationBar_->setAutoresizingMask(plat::AutoresizingFlexibleWidth);
    auto item = navigationItem();
    item->setTitle(title());
    item->setLeftBarButtonItem(plat::BarButtonItem::withSystemItem(plat::BarButtonSystemItem::Cancel,
                                                                    [weak](plat::BarButtonItem&) {
                                                                        if (auto d = weak.lock())
                                                                            d->cancelAuthenticationFromDialog();
                                                                    }));
    item->setRightBarButtonItem(plat::BarButtonItem::withTitle("Login", plat::BarButtonItemStyle::Done,
                                                               [weak](plat::BarButtonItem&) {
                                                                   if (auto d = weak.lock())
                                                                       d->loginWithCredentialsFromDialog();
                                                               }));
    navigationBar_->setItems({item});
    root->addSubview(navigationBar_);

    tableView_ = std::make_shared<plat::TableView>(plat::Rect{}, plat::TableViewStyle::Grouped);
    tableView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    tableView_->setDelegate(me);
    tableView_->setDataSource(me);
    root->addSubview(tableView_);
    // Needs both the bar and the table, and gives the table, created with an empty rectangle, its
    // real frame.
    showTitle();
    tableView_->reloadData();

    auto& center = plat::NotificationCenter::defaultCenter();
    keyboardObserver_ = center.addObserver(plat::KeyboardWillShowNotification, nullptr,
                                           [weak](const plat::Notification& n) {
                                               if (auto d = weak.lock()) d->keyboardWillShow(n);
                                           });
    if (onPhone()) {
        orientationObserver_ = center.addObserver(plat::kDeviceOrientationDidChangeNotification, nullptr,
                                                  [weak](const plat::Notification&) {
                                                      if (auto d = weak.lock()) d->orientationChanged();
                                                  });
    }

    presenter->presentViewControllerAnimatedCompletion(me, true, {});
    // Typing goes to the user name from the start; the field takes it once it is in the window.
    usernameField()->becomeFirstResponder();
    return true;
}

// Sets the prompt for the device's orientation and lays out bar and table again. Does nothing
// until show() has created both.
void KXAuthenticationDialog::showTitle() {
    if (!navigationBar_ || !tableView_) return;
    int orientation = plat::Application::sharedApplication()->deviceOrientation();
    // Orientations 1 and 2 show the prompt; every other value clears it.
    navigationItem()->setPrompt(orientation == 1 || orientation == 2 ? prompt() : std::string());
    // Comes after the prompt, which changes the height the bar needs, and before that height is
    // read. With a view 480 high and a bar of 74, the table starts at 74 and is 406 high.
    navigationBar_->sizeToFit();
    plat::Rect bounds = view()->bounds();
    double barHeight = navigationBar_->frame().size.height;
    tableView_->setFrame(
        plat::Rect{bounds.origin.x, barHeight, bounds.size.width, std::max(0.0, bounds.size.height - barHeight)});
}

void KXAuthenticationDialog::orientationChanged() {
    int orientation = plat::Application::sharedApplication()->statusBarOrientation();
    plat::Rect frame = plat::applicationFrame();
    // Views take no rotation here: a landscape form is laid out in the turned size instead.
    if (orientation == 3 || orientation == 4) std::swap(frame.size.width, frame.size.height);
    // In orientation 3 or 4 a size of 320 by 460 has become 460 by 320 here; the origin is
    // unchanged.
    view()->setFrame(frame);
    // The prompt comes or goes with the new orientation, and the table follows the bar.
    showTitle();
}

// Leaves room below the table as high as the keyboard, so that the rows it covers can be scrolled
// into view. This is done on phones only.
void KXAuthenticationDialog::keyboardWillShow(const plat::Notification& notification) {
    if (!tableView_ || !onPhone()) return;
    auto info = notification.userInfo();
    Value end = info ? info->objectForKey(plat::KeyboardFrameEndUserInfoKey) : Value();
    // The frame travels as a rectangle in text form; without it the insets stay as they are.
    if (!end.isString()) return;
    double height = plat::rectFromString(end.str()).size.height;
    plat::EdgeInsets insets = tableView_->contentInset();
    // Replaced, not added to, so repeated notifications do not pile up. The other three edges keep
    // their values.
    insets.bottom = height;
    tableView_->setContentInset(insets);
    plat::EdgeInsets indicator = tableView_->scrollIndicatorInsets();
    indicator.bottom = height;
    tableView_->setScrollIndicatorInsets(indicator);
}

void KXAuthenticationDialog::dismiss() {
    if (state().current.get() == this) dismissCurrentDialog();
    else dismissViewControllerAnimatedCompletion(true, {});
}

void KXAuthenticationDialog::viewDidDisappear(bool animated) {
    KXAutorotatingViewController::viewDidDisappear(animated);
    // Clearing current below may drop the last shared reference, so this one keeps the dialog
    // alive to the end of the method.
    auto keep = self();
    // A form taken away without an answer gives up, so that its requests do not wait for ever.
    if (!answered_) answer(false);
    keyboardObserver_.reset();
    orientationObserver_.reset();
    if (presentingController_ && presentingController_->isViewLoaded()) {
        presentingController_->view()->removeFromSuperview();
    }
    // Cleared only when it is this dialog, so that a late call cannot drop another form that has
    // taken its place.
    if (state().current.get() == this) state().current = nullptr;
    // Posted to the main run loop instead of called, so that the next form is presented after this
    // callback has returned.
    plat::RunLoop::main()->perform([] { presentNextDialog(); });
}

// ---- answers

std::vector<Ref<KXHTTPRequest>> KXAuthenticationDialog::requestsRequiringTheseCredentials() const {
    // Collects the waiting requests that the same answer will serve, so that the user is not asked
    // again for each. If either URL is missing there is no match.
    std::vector<Ref<KXHTTPRequest>> out;
    auto mine = request_->url();
    for (const auto& other : state().pending) {
        if (other == request_ || !stillWaiting(*other)) continue;
        if (other->authenticationNeeded() != request_->authenticationNeeded()) continue;
        auto theirs = other->url();
        if (!mine || !theirs) continue;
        // Host and scheme are compared without regard to case, so "Example.com" matches
        // "example.com"; a missing host counts as empty text.
        if (http::asciiLowercase(theirs->host().value_or("")) != http::asciiLowercase(mine->host().value_or("")))
            continue;
        if (theirs->port() != mine->port()) continue;
        if (http::asciiLowercase(theirs->scheme().value_or("")) != http::asciiLowercase(mine->scheme().value_or("")))
            continue;
        Value a = type_ == kProxyDialog ? other->proxyAuthenticationRealm() : other->authenticationRealm();
        Value b = realm();
        // Realms match when both are strings and equal, or when neither is a string. A request
        // with a realm never matches one without.
        if (a.isString() != b.isString() || (a.isString() && a.str() != b.str())) continue;
        out.push_back(other);
    }
    // The form's own request was skipped in the loop and is added here without conditions, so it
    // is in the list exactly once and gets the answer even when nothing else matches.
    out.push_back(request_);
    return out;
}

// Hands the one answer to every matching request: the typed credentials and a retry, or a
// cancellation.
void KXAuthenticationDialog::answer(bool login) {
    if (answered_) return;
    // Set before any request is called, so that a call coming back in, or the later
    // viewDidDisappear(), cannot answer a second time.
    answered_ = true;
    std::string user = text(usernameField()), pass = text(passwordField()), domain = text(domainField());
    bool ntlm = isNTLM();
    auto& pending = state().pending;
    // The list is a separate copy, which is why entries can be erased from the queue inside the
    // loop.
    for (const auto& r : requestsRequiringTheseCredentials()) {
        if (!login) {
            r->cancelAuthentication();
        } else {
            if (type_ == kProxyDialog) {
                r->setProxyUsername(Value(user));
                r->setProxyPassword(Value(pass));
                // The domain is passed on only under NTLM, the one scheme for which the form shows
                // that field.
                if (ntlm) r->setProxyDomain(Value(domain));
            } else {
                r->setUsername(Value(user));
                r->setPassword(Value(pass));
                if (ntlm) r->setDomain(Value(domain));
            }
            r->retryUsingSuppliedCredentials();
        }
        // An answered request must leave the queue, or it could get a form of its own later.
        std::erase(pending, r);
    }
}

void KXAuthenticationDialog::loginWithCredentialsFromDialog() {
    if (answered_) return;
    // The answer has to come before the dismissal: viewDidDisappear() takes a form that is still
    // unanswered as cancelled.
    answer(true);
    dismiss();
}

void KXAuthenticationDialog::cancelAuthenticationFromDialog() {
    // A second tap while the form is sliding away ends here and starts no second dismissal.
    if (answered_) return;
    answer(false);
    dismiss();
}

// ---- the table

long KXAuthenticationDialog::numberOfSectionsInTableView(plat::TableView&) { return sections(); }

// User name and password make up section 0; the domain stands alone in section 1.
long KXAuthenticationDialog::tableViewNumberOfRowsInSection(plat::TableView&, long section) {
    return section == 0 ? 2 : 1;
}

Ref<plat::TableViewCell> KXAuthenticationDialog::tableViewCellForRowAtIndexPath(plat::TableView&,
                                                                                const plat::IndexPath& indexPath) {
    auto cell = std::make_shared<plat::TableViewCell>(plat::TableViewCellStyle::Default, std::string());
    cell->setSelectionStyle(plat::TableViewCellSelectionStyle::None);
    if (auto field = textFieldInRowSection(indexPath.row, indexPath.section)) {
        // Cells are made new for each call while the fields are kept, so the field first leaves
        // the cell that held it before.
        field->removeFromSuperview();
        plat::Rect b = cell->bounds();
        // A margin of 10 on each side: a cell of 320 by 44 gives a field of 300 by 24. The lower
        // limit of 0 keeps a very small cell from producing a negative size.
        field->setFrame(plat::Rect{b.origin.x + 10, b.origin.y + 10, std::max(0.0, b.size.width - 20),
                                   std::max(0.0, b.size.height - 20)});
        cell->contentView()->addSubview(field);
    }
    return cell;
}

// The realm stands above the first section, and there is no header when the realm is not a string.
std::optional<std::string> KXAuthenticationDialog::tableViewTitleForHeaderInSection(plat::TableView&, long section) {
    Value r = realm();
    if (section != 0 || !r.isString()) return std::nullopt;
    return r.str();
}

std::optional<std::string> KXAuthenticationDialog::tableViewTitleForFooterInSection(plat::TableView&, long section) {
    // The notice belongs under the last section: section 1 with the domain field, section 0
    // without it.
    if (section != sections() - 1) return std::nullopt;
    // Basic sends the password as it is: to a server in the clear unless the connection is
    // TLS; to a proxy always, as the proxy's own connection is plain whatever the URL's scheme.
    Value scheme = type_ == kProxyDialog ? request_->proxyAuthenticationScheme() : request_->authenticationScheme();
    bool basic = scheme.isString() && scheme.str() == plat::kHTTPAuthenticationSchemeBasic;
    auto u = request_->url();
    bool tls = type_ != kProxyDialog && u && u->scheme() && http::asciiLowercase(*u->scheme()) == "https";
    // Basic to an "https" server counts as secure, but Basic to a proxy gets the warning even for
    // an "https" URL. Any scheme other than Basic gets the second text.
    return basic && !tls ? "Password will be sent in the clear." : "Password will be sent securely.";
}

double KXAuthenticationDialog::tableViewHeightForHeaderInSection(plat::TableView&, long section) {
    if (section != 0) return 0;
    return plat::Device::current().userInterfaceIdiom() == plat::UserInterfaceIdiom::Pad ? 54 : 30;
}

// Gives height to the same section that has the footer text, and none to the others.
double KXAuthenticationDialog::tableViewHeightForFooterInSection(plat::TableView&, long section) {
    return section == sections() - 1 ? 30 : 0;
}

}  // namespace kx
