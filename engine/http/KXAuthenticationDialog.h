#pragma once
// The login form a request shows when a server or proxy asks for credentials that neither
// the request nor its delegate can supply: a modal alert titled with the host, with rows for
// the user name, the password and (NTLM only) the domain, and the buttons Cancel and Login.
// One dialog is on screen at a time; further requests wait in a class-wide queue, and one
// answer serves every waiting request that needs the same credentials. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Value.h"
#include "platform/ui/AlertView.h"

namespace plat {
class TextField;
}

namespace kx {

class KXHTTPRequest;

class KXAuthenticationDialog : public plat::AlertViewDelegate,
                               public std::enable_shared_from_this<KXAuthenticationDialog> {
public:
    static constexpr int kServerDialog = 0;
    static constexpr int kProxyDialog = 1;

    // Shows a dialog for the request, or queues the request while another dialog is up.
    static void presentAuthenticationDialogForRequest(const Ref<KXHTTPRequest>& request);
    // Dismisses the dialog on screen.
    static void dismiss();
    static std::shared_ptr<KXAuthenticationDialog> currentDialog();
    static std::vector<Ref<KXHTTPRequest>> pendingDialogQueue();
    // Shows the dialog of the next queued request that still waits.
    static void presentNextDialog();

    KXAuthenticationDialog(const Ref<KXHTTPRequest>& request, int type);
    ~KXAuthenticationDialog() override;

    const Ref<KXHTTPRequest>& request() const { return request_; }
    int type() const { return type_; }
    const Ref<plat::AlertView>& alertView() const { return alert_; }

    void show();
    void loginWithCredentialsFromDialog();
    void cancelAuthenticationFromDialog();
    // The queued requests that share this request's credentials, in queue order, then this
    // request.
    std::vector<Ref<KXHTTPRequest>> requestsRequiringTheseCredentials() const;

    // The form: section 0 holds the user name (row 0) and the password (row 1); section 1,
    // for NTLM only, the domain.
    int numberOfSections() const;
    int numberOfRowsInSection(int section) const;
    Ref<plat::TextField> textFieldInRowSection(int row, int section) const;
    Ref<plat::TextField> usernameField() const { return textFieldInRowSection(0, 0); }
    Ref<plat::TextField> passwordField() const { return textFieldInRowSection(1, 0); }
    Ref<plat::TextField> domainField() const { return textFieldInRowSection(0, 1); }
    // Section 0's header is the realm; the last section's footer says how the password travels.
    Value titleForHeaderInSection(int section) const;
    Value titleForFooterInSection(int section) const;
    // "Login to this secure server." or "Login to this secure proxy server."
    std::string prompt() const;
    // The request's proxy host for a proxy dialog, else its URL's host.
    std::string title() const;

    void alertViewClickedButtonAtIndex(plat::AlertView& alert, long index) override;
    void alertViewDidDismissWithButtonIndex(plat::AlertView& alert, long index) override;

private:
    bool isNTLM() const;

    Ref<KXHTTPRequest> request_;
    int type_ = kServerDialog;
    Ref<plat::AlertView> alert_;
    bool answered_ = false;
};

}  // namespace kx
