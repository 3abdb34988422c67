/*
 * Sorts a page's URLs by scheme into those the web view loads itself and those handed to the
 * system. A phone link is first checked against the device and then put to the user in an alert; a
 * mail link tries the built-in composer and falls back to openURL when that does not come up. Both
 * go through one process-wide LinkHandOver, which keeps the URL of a pending call beside its alert
 * and acts on it once the answer arrives.
 */
#include "engine/ui/KXWebViewLinks.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/app/KXAppDelegate.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/runtime/Format.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/NavigationController.h"

namespace kx {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The URL's scheme in lower case; empty when it has none.
std::string schemeOf(const std::string& url) {
    // "Tel:555" gives "tel". A colon further on does not count as a scheme: in "page.html?t=1:2"
    // the "?" before it fails the character check, so the result is empty.
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    const std::string_view scheme(url.data(), colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    }
    return lowered(scheme);
}

// Text whose escapes cannot be replaced is kept as it stands rather than dropped.
std::string decoded(std::string_view text) { return plat::replacePercentEscapes(text).value_or(std::string(text)); }

// Splits at commas before decoding, so an escaped comma (%2C) stays inside its address. Entries
// left blank are dropped: "a,,%20b" gives "a" and "b". The loop ends because the last piece takes
// text.size() as its comma, which moves the start past the end.
std::vector<std::string> addressList(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string_view::npos) comma = text.size();
        std::string address = decoded(text.substr(at, comma - at));
        const auto first = address.find_first_not_of(" \t");
        if (first != std::string::npos) out.push_back(address.substr(first, address.find_last_not_of(" \t") - first + 1));
        at = comma + 1;
    }
    return out;
}

// The alerts that ask before a page's call, and the composers of its mail links: their answers
// come after the page may be gone, so one handler that lives as long as the process takes them.
class LinkHandOver : public plat::AlertViewDelegate, public plat::MailComposeViewControllerDelegate {
public:
    // The pointer is allocated once and never freed, so the handler is not torn down with the
    // other statics at process exit.
    static const std::shared_ptr<LinkHandOver>& shared() {
        static auto& handler = *new std::shared_ptr<LinkHandOver>(std::make_shared<LinkHandOver>());
        return handler;
    }

    void askToCall(const std::string& url) {
        std::string number = decoded(std::string_view(url).substr(url.find(':') + 1));
        // Only the part before any parameters is shown: "555%20123;x=4" is asked about as "555
        // 123". With neither character present, find_first_of gives npos and the whole text stays.
        number = number.substr(0, number.find_first_of(";?"));
        auto alert = plat::AlertView::withTitle(localized("strApproveAction"), format(localized("fmtApproveCall"), Value(number)),
                                                shared(), localized("strCancel"), {localized("strOK")});
        // Entries whose alert has gone without an answer are cleared here, so the list does not
        // grow with them.
        std::erase_if(calls_, [](const auto& call) { return call.first.expired(); });
        // Stored before the alert is shown, so that the answer finds its URL.
        calls_.emplace_back(alert, url);
        alert->show();
    }

    void alertViewClickedButtonAtIndex(plat::AlertView& alert, long index) override {
        // Several alerts may be pending, so the answer is matched by the alert's identity. An
        // expired entry locks to null and cannot match.
        auto it = std::find_if(calls_.begin(), calls_.end(), [&](const auto& call) { return call.first.lock().get() == &alert; });
        if (it == calls_.end()) return;
        // Copied first, because the erase destroys the stored string. The entry goes for either
        // answer, so one alert dials once at most.
        const std::string url = it->second;
        calls_.erase(it);
        if (index == alert.cancelButtonIndex()) return;
        if (!plat::Application::sharedApplication()->openURL(url)) {
            _KXLogVerbose(kKXLogWarning, "Failed to dial phone number: %@", Value(url));
        }
    }

    // The composer filled from the link ("mailto:to,to?subject=...&body=...&cc=...&bcc=...").
    bool compose(const std::string& url) {
        // Shown over whatever is in front: a page in a modal screen is covered by it otherwise.
        Ref<plat::ViewController> container = KXAppDelegate::appDelegate()->frontNavigationController();
        // False sends the caller on to openURL.
        if (!container) return false;
        std::string_view rest = std::string_view(url).substr(url.find(':') + 1);
        const std::size_t query = rest.find('?');
        std::vector<std::string> to = addressList(rest.substr(0, query));
        std::vector<std::string> cc, bcc;
        std::string subject, body;
        if (query != std::string_view::npos) {
            std::string_view fields = rest.substr(query + 1);
            std::size_t at = 0;
            // Fields are cut at "&" before their values are decoded, so "body=a%26b" arrives as
            // "a&b" and is not split in two.
            while (at <= fields.size()) {
                std::size_t amp = fields.find('&', at);
                if (amp == std::string_view::npos) amp = fields.size();
                std::string_view field = fields.substr(at, amp - at);
                at = amp + 1;
                const std::size_t equals = field.find('=');
                const std::string name = lowered(field.substr(0, equals));
                const std::string_view value = equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
                // Further "to" fields add to the recipients before the "?", while a repeated cc,
                // bcc, subject or body replaces the earlier one. Unknown names are ignored.
                if (name == "to") std::ranges::move(addressList(value), std::back_inserter(to));
                else if (name == "cc") cc = addressList(value);
                else if (name == "bcc") bcc = addressList(value);
                else if (name == "subject") subject = decoded(value);
                else if (name == "body") body = decoded(value);
            }
        }
        auto composer = std::make_shared<plat::MailComposeViewController>();
        composer->setMailComposeDelegate(shared());
        if (!to.empty()) composer->setToRecipients(std::move(to));
        if (!cc.empty()) composer->setCcRecipients(std::move(cc));
        if (!bcc.empty()) composer->setBccRecipients(std::move(bcc));
        if (!subject.empty()) composer->setSubject(std::move(subject));
        if (!body.empty()) composer->setMessageBodyIsHTML(std::move(body), false);
        container->presentViewControllerAnimatedCompletion(composer, true, {});
        // The composer has a presenter only if it was really put on screen; otherwise the caller
        // tries the mail application.
        return composer->presentingViewController() != nullptr;
    }

    void mailComposeControllerDidFinishWithResultError(plat::MailComposeViewController& composer, plat::MailComposeResult,
                                                       const Ref<Error>&) override {
        // Sent, saved, cancelled or failed, the composer is closed the same way.
        if (auto presenter = composer.presentingViewController()) presenter->dismissViewControllerAnimatedCompletion(true, {});
    }

private:
    // The alerts are held weakly: an entry here does not keep its alert alive.
    std::vector<std::pair<Weak<plat::AlertView>, std::string>> calls_;
};

}  // namespace

bool KXWebViewLoadsScheme(const std::string& url) {
    const std::string scheme = schemeOf(url);
    // A URL without a scheme, such as a relative one, counts as loadable.
    return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "file" || scheme == "about" ||
           scheme == "data" || scheme == "blob";
}

void KXWebViewHandOverLink(const std::string& url, const std::string& page) {
    auto app = plat::Application::sharedApplication();
    const std::string scheme = schemeOf(url);
    if (scheme == "tel") {
        // Checked before the alert, so the user is not asked to approve a call the device cannot
        // make.
        if (!app->canOpenURL(url)) {
            _KXLogVerbose(kKXLogWarning, "Unable to dial %@ from the page %@: the device cannot dial", Value(url), Value(page));
            return;
        }
        LinkHandOver::shared()->askToCall(url);
        return;
    }
    if (scheme == "mailto") {
        // The order matters: the composer is built only if mail can be sent, and openURL is
        // reached only if no composer appeared.
        if (plat::MailComposeViewController::canSendMail() && LinkHandOver::shared()->compose(url)) return;
        if (!app->openURL(url)) {
            _KXLogVerbose(kKXLogWarning, "Unable to open the mail link %@ from the page %@: no mail application takes it",
                          Value(url), Value(page));
        }
        return;
    }
    // A text-message link that does not open falls through to the refusal below.
    if (scheme == "sms" && app->openURL(url)) return;
    _KXLogVerbose(kKXLogWarning, "Refused the link %@ from the page %@: no application on the device takes it",
                  Value(url), Value(page));
}

}  // namespace kx
