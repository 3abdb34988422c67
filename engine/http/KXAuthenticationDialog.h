#pragma once
// The login form a request shows when a server or proxy asks for credentials that neither the
// request nor its delegate can supply: a modal screen with a navigation bar (the host as title,
// the prompt above it, Cancel on the left and Login on the right) over a grouped table whose
// cells hold the text fields: the user name and the password, and for NTLM the domain.
// One form is on screen at a time; further requests wait in a class-wide queue, and one answer
// serves every waiting request that needs the same credentials. Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "engine/http/KXAutorotatingViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Value.h"
#include "platform/ui/TableView.h"

namespace plat {
class NavigationBar;
class TextField;
}  // namespace plat

namespace kx {

class KXHTTPRequest;

class KXAuthenticationDialog : public KXAutorotatingViewController,
                               public plat::TableViewDataSource,
                               public plat::TableViewDelegate {
    KX_DECLARE_CLASS(KXAuthenticationDialog)
public:
    static constexpr int kServerDialog = 0;
    static constexpr int kProxyDialog = 1;

    // Shows a form for the request, or queues the request while another form is up. A request
    // that cannot be shown a form (no window to show it in) has its authentication cancelled
    // rather than waiting for an answer that cannot come.
    static void presentAuthenticationDialogForRequest(const Ref<KXHTTPRequest>& request);
    // Dismisses the form on screen.
    static void dismissCurrentDialog();
    static Ref<KXAuthenticationDialog> currentDialog();
    static std::vector<Ref<KXHTTPRequest>> pendingDialogQueue();
    // Shows the form of the next queued request that still waits.
    static void presentNextDialog();

    KXAuthenticationDialog();
    ~KXAuthenticationDialog() override;

    const Ref<KXHTTPRequest>& request() const { return request_; }
    void setRequest(const Ref<KXHTTPRequest>& request) { request_ = request; }
    int type() const { return type_; }
    void setType(int type) { type_ = type; }
    const Ref<plat::TableView>& tableView() const { return tableView_; }
    const Ref<plat::NavigationBar>& navigationBar() const { return navigationBar_; }
    // The invisible controller the form is presented from, made on first use in the first
    // window; null when the application has no window.
    Ref<KXAutorotatingViewController> presentingController();

    // Builds the form and presents it; false when there is no window to present it in.
    bool show();
    // The prompt (only while the device stands upright) and the table laid out below the bar.
    void showTitle();
    void dismiss();
    void loginWithCredentialsFromDialog();
    void cancelAuthenticationFromDialog();
    // The queued requests that share this request's credentials, in queue order, then this
    // request.
    std::vector<Ref<KXHTTPRequest>> requestsRequiringTheseCredentials() const;

    // The form: section 0 holds the user name (row 0) and the password (row 1); section 1, for
    // NTLM only, the domain. The fields live as long as the form, so that what was typed
    // survives the table making its cells again.
    Ref<plat::TextField> textFieldInRowSection(long row, long section) const;
    Ref<plat::TextField> usernameField() const { return textFieldInRowSection(0, 0); }
    Ref<plat::TextField> passwordField() const { return textFieldInRowSection(1, 0); }
    Ref<plat::TextField> domainField() const { return textFieldInRowSection(0, 1); }
    // "Login to this secure server." or "Login to this secure proxy server."
    std::string prompt() const;
    // The request's proxy host for a proxy form, else its URL's host.
    std::string title() const;

    void keyboardWillShow(const plat::Notification& notification);
    void orientationChanged();
    void viewDidDisappear(bool animated) override;

    long numberOfSectionsInTableView(plat::TableView& table) override;
    long tableViewNumberOfRowsInSection(plat::TableView& table, long section) override;
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    // Section 0's header is the realm; the last section's footer says how the password travels.
    std::optional<std::string> tableViewTitleForHeaderInSection(plat::TableView& table, long section) override;
    std::optional<std::string> tableViewTitleForFooterInSection(plat::TableView& table, long section) override;
    double tableViewHeightForHeaderInSection(plat::TableView& table, long section) override;
    double tableViewHeightForFooterInSection(plat::TableView& table, long section) override;

private:
    bool isNTLM() const;
    // The realm of the challenge this form answers: the proxy's for a proxy form.
    Value realm() const;
    long sections() const;
    // Answers every request that shares the credentials, then takes the form away.
    void answer(bool login);

    Ref<KXHTTPRequest> request_;
    int type_ = kServerDialog;
    Ref<plat::TableView> tableView_;
    Ref<plat::NavigationBar> navigationBar_;
    Ref<KXAutorotatingViewController> presentingController_;
    std::vector<Ref<plat::TextField>> fields_;  // user name, password, domain
    plat::NotificationCenter::Token keyboardObserver_;
    plat::NotificationCenter::Token orientationObserver_;
    bool answered_ = false;
};

}  // namespace kx
