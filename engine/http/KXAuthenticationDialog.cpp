#include "engine/http/KXAuthenticationDialog.h"

#include <algorithm>

#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXHTTPRequestShared.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/net/HTTPAuthentication.h"
#include "platform/ui/TextField.h"

namespace kx {

namespace {

struct DialogState {
    std::vector<Ref<KXHTTPRequest>> pending;
    std::shared_ptr<KXAuthenticationDialog> current;
};

DialogState& state() {
    static DialogState s;
    return s;
}

// A request that was cancelled or has ended meanwhile needs no dialog any more.
bool stillWaiting(const KXHTTPRequest& r) { return !r.isCancelled() && !r.isFinished() && !r.error(); }

std::string text(const Ref<plat::TextField>& field) { return field ? field->text() : std::string(); }

}  // namespace

KXAuthenticationDialog::KXAuthenticationDialog(const Ref<KXHTTPRequest>& request, int type)
    : request_(request), type_(type) {}

KXAuthenticationDialog::~KXAuthenticationDialog() = default;

std::shared_ptr<KXAuthenticationDialog> KXAuthenticationDialog::currentDialog() { return state().current; }

std::vector<Ref<KXHTTPRequest>> KXAuthenticationDialog::pendingDialogQueue() { return state().pending; }

void KXAuthenticationDialog::presentAuthenticationDialogForRequest(const Ref<KXHTTPRequest>& request) {
    auto& s = state();
    if (!request || !stillWaiting(*request)) return;
    if (!s.current) {
        int type = request->authenticationNeeded() == 2 ? kProxyDialog : kServerDialog;
        s.current = std::make_shared<KXAuthenticationDialog>(request, type);
        s.current->show();
    } else if (std::find(s.pending.begin(), s.pending.end(), request) == s.pending.end()) {
        s.pending.push_back(request);
    }
}

void KXAuthenticationDialog::dismiss() {
    auto current = state().current;
    if (current && current->alert_) current->alert_->dismissWithClickedButtonIndexAnimated(0, true);
}

void KXAuthenticationDialog::presentNextDialog() {
    auto& s = state();
    while (!s.pending.empty()) {
        auto next = s.pending.front();
        s.pending.erase(s.pending.begin());
        if (stillWaiting(*next)) {
            presentAuthenticationDialogForRequest(next);
            return;
        }
    }
}

bool KXAuthenticationDialog::isNTLM() const {
    Value scheme = type_ == kProxyDialog ? request_->proxyAuthenticationScheme() : request_->authenticationScheme();
    return scheme.isString() && scheme.str() == plat::kHTTPAuthenticationSchemeNTLM;
}

std::string KXAuthenticationDialog::prompt() const {
    return type_ == kProxyDialog ? "Login to this secure proxy server." : "Login to this secure server.";
}

std::string KXAuthenticationDialog::title() const {
    if (type_ == kProxyDialog) {
        Value host = request_->proxyHost();
        return host.isString() ? host.str() : std::string();
    }
    auto u = request_->url();
    return u && u->host() ? *u->host() : std::string();
}

int KXAuthenticationDialog::numberOfSections() const { return isNTLM() ? 2 : 1; }
int KXAuthenticationDialog::numberOfRowsInSection(int section) const { return section == 0 ? 2 : 1; }

Value KXAuthenticationDialog::titleForHeaderInSection(int section) const {
    if (section != 0) return {};
    return request_->authenticationRealm();
}

Value KXAuthenticationDialog::titleForFooterInSection(int section) const {
    if (section != numberOfSections() - 1) return {};
    Value scheme = request_->authenticationScheme();
    auto u = request_->url();
    std::string urlScheme = u && u->scheme() ? http::asciiLowercase(*u->scheme()) : std::string();
    if (scheme.isString() && scheme.str() == plat::kHTTPAuthenticationSchemeBasic && urlScheme != "https")
        return Value("Password will be sent in the clear.");
    return Value("Password will be sent securely.");
}

Ref<plat::TextField> KXAuthenticationDialog::textFieldInRowSection(int row, int section) const {
    if (!alert_) return nullptr;
    long index = section == 0 ? row : 2 + row;
    return alert_->textFieldAtIndex(index);
}

void KXAuthenticationDialog::show() {
    std::string message = prompt();
    Value realm = titleForHeaderInSection(0);
    if (realm.isString() && !realm.str().empty()) message += "\n" + realm.str();
    Value footer = titleForFooterInSection(numberOfSections() - 1);
    if (footer.isString()) message += "\n" + footer.str();
    alert_ = plat::AlertView::withTitle(title(), message, shared_from_this(), "Cancel", {"Login"});
    alert_->addTextFieldWithPlaceholder("User", false);
    alert_->addTextFieldWithPlaceholder("Password", true);
    if (isNTLM()) alert_->addTextFieldWithPlaceholder("Domain", false);
    alert_->show();
}

std::vector<Ref<KXHTTPRequest>> KXAuthenticationDialog::requestsRequiringTheseCredentials() const {
    std::vector<Ref<KXHTTPRequest>> out;
    auto mine = request_->url();
    for (const auto& other : state().pending) {
        if (other == request_ || !stillWaiting(*other)) continue;
        if (other->authenticationNeeded() != request_->authenticationNeeded()) continue;
        auto theirs = other->url();
        if (!mine || !theirs) continue;
        if (http::asciiLowercase(theirs->host().value_or("")) != http::asciiLowercase(mine->host().value_or("")))
            continue;
        if (theirs->port() != mine->port()) continue;
        if (http::asciiLowercase(theirs->scheme().value_or("")) != http::asciiLowercase(mine->scheme().value_or("")))
            continue;
        Value a = other->authenticationRealm(), b = request_->authenticationRealm();
        if (a.isString() != b.isString() || (a.isString() && a.str() != b.str())) continue;
        out.push_back(other);
    }
    out.push_back(request_);
    return out;
}

void KXAuthenticationDialog::loginWithCredentialsFromDialog() {
    if (answered_) return;
    answered_ = true;
    std::string user = text(usernameField()), pass = text(passwordField()), domain = text(domainField());
    bool ntlm = isNTLM();
    auto& pending = state().pending;
    for (const auto& r : requestsRequiringTheseCredentials()) {
        if (type_ == kProxyDialog) {
            r->setProxyUsername(Value(user));
            r->setProxyPassword(Value(pass));
            if (ntlm) r->setProxyDomain(Value(domain));
        } else {
            r->setUsername(Value(user));
            r->setPassword(Value(pass));
            if (ntlm) r->setDomain(Value(domain));
        }
        r->retryUsingSuppliedCredentials();
        std::erase(pending, r);
    }
}

void KXAuthenticationDialog::cancelAuthenticationFromDialog() {
    if (answered_) return;
    answered_ = true;
    auto& pending = state().pending;
    for (const auto& r : requestsRequiringTheseCredentials()) {
        r->cancelAuthentication();
        std::erase(pending, r);
    }
}

void KXAuthenticationDialog::alertViewClickedButtonAtIndex(plat::AlertView& alert, long index) {
    if (index == alert.cancelButtonIndex()) cancelAuthenticationFromDialog();
    else loginWithCredentialsFromDialog();
}

void KXAuthenticationDialog::alertViewDidDismissWithButtonIndex(plat::AlertView&, long) {
    auto keep = shared_from_this();
    // A dialog taken away without an answer gives up, so that its requests do not wait for ever.
    if (!answered_) cancelAuthenticationFromDialog();
    if (state().current.get() == this) state().current = nullptr;
    plat::RunLoop::main()->perform([] { presentNextDialog(); });
}

}  // namespace kx
