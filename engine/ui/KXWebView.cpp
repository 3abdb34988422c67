#include "engine/ui/KXWebView.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXActionManager.h"
#include "engine/config/KXURL.h"
#include "engine/foundation/KXLog.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroTemplate.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXWebViewBridge.h"
#include "engine/ui/KXWebViewLinks.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXWebView, plat::WebView) {
    c.accessor("hideWhileLoading", &KXWebView::hideWhileLoading, &KXWebView::setHideWhileLoading);
    c.accessor("installBridge", &KXWebView::installBridge, &KXWebView::setInstallBridge);
    c.accessor("blockInvokeAction", &KXWebView::blockInvokeAction, &KXWebView::setBlockInvokeAction);
    c.getter("checkCount", &KXWebView::checkCount);
    c.accessor("style", &KXWebView::style, &KXWebView::setStyle);
    c.method("stopLoading", &KXWebView::stopLoadingSelector);
    c.method("loadHTMLString:baseURL:", &KXWebView::loadHTMLStringBaseURLSelector);
    c.method("loadURLString:", &KXWebView::loadURLStringSelector);
}

namespace {

constexpr std::string_view kBridgePrefix = "kxbridge://notificationwithid=";

// The engine's file location forms ("file://^", "file://#", "file://~") as the file URLs
// they name; other URLs as they are.
std::string pageURL(const std::string& url) {
    if (!url.starts_with("file://^") && !url.starts_with("file://#") && !url.starts_with("file://~")) return url;
    Ref<plat::URL> file = KXURL::fileURLForString(url);
    return file ? file->absoluteString() : url;
}

// The page's scripts, for the bridge's requests that need no answer: each runs after what was
// asked of the page before, and the main thread does not wait for it.
KXWebViewBridge::Evaluate pageScripts(KXWebView& view) {
    return [&view](std::string_view script) {
        view.runScript(script);
        return std::optional<std::string>(std::string());
    };
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "scheme://host:port" of a web URL, the default port filled in; empty for anything else.
std::string originOf(const std::string& url) {
    Ref<plat::URL> parsed = plat::URL::withString(url);
    if (!parsed || !parsed->scheme() || !parsed->host() || parsed->host()->empty()) return {};
    std::string scheme = lowered(*parsed->scheme());
    if (scheme != "http" && scheme != "https") return {};
    std::optional<int> port = parsed->port();
    int effective = port ? *port : scheme == "https" ? 443 : 80;
    return scheme + "://" + lowered(*parsed->host()) + ":" + std::to_string(effective);
}

bool isInside(const std::filesystem::path& path, const std::string& folder) {
    if (folder.empty()) return false;
    std::filesystem::path base = std::filesystem::path(folder).lexically_normal();
    auto [b, p] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return b == base.end() || (std::next(b) == base.end() && b->empty());
}

// A page of the application's own: a string without a base, or a file inside the bundle or the
// documents (named by path or by the engine's file forms). The rest of the home is not: the
// caches hold what servers sent.
bool isLocalPage(const std::string& url) {
    if (url.empty() || url == "about:blank") return true;
    std::string lower = lowered(url.substr(0, std::min<std::size_t>(url.size(), 16)));
    if (!lower.starts_with("file:")) return false;
    std::optional<std::string> path;
    if (url.starts_with("file://^") || url.starts_with("file://#") || url.starts_with("file://~")) {
        path = KXURL::pathForFileUrlString(url);
    } else if (Ref<plat::URL> parsed = plat::URL::withString(url)) {
        path = plat::replacePercentEscapes(parsed->path());
    }
    if (!path || !path->starts_with("/")) return false;
    std::filesystem::path normal = std::filesystem::path(*path).lexically_normal();
    return isInside(normal, plat::Bundle::mainBundle()->bundlePath()) ||
           isInside(normal, plat::ApplicationHome::documentsDirectory());
}

}  // namespace

KXWebView::KXWebView() : KXWebView(plat::Rect{}) {}

KXWebView::KXWebView(const plat::Rect& frame) : plat::WebView(frame) {}

KXWebView::~KXWebView() {
    if (loadStatusTimer_) loadStatusTimer_->invalidate();
}

void KXWebView::setDelegate(const std::shared_ptr<plat::WebViewDelegate>& delegate) {
    if (auto adopted = std::dynamic_pointer_cast<KXWebViewDelegate>(delegate)) externalDelegate_ = adopted;
}

void KXWebView::stopLoadStatusCheck() {
    if (loadStatusTimer_) loadStatusTimer_->invalidate();
    loadStatusTimer_ = nullptr;
    checkCount_ = 0;
}

void KXWebView::loadHTMLStringBaseURL(std::string_view html, const std::string& baseURL) {
    stopLoading();
    std::string page(html);
    if (!page.empty() && page.find("<html") == std::string::npos && page.find("<HTML") == std::string::npos) {
        setBackgroundColor(plat::Color::clearColor());
        setOpaque(false);
        page = "<html><head><style type=text/css media=screen><!-- body { margin: 0 0 0 0; } body " +
               KXStyleManager::cssStyleStringFromStyle(style_.get()) + " --></style></head><body>" + page +
               "</body></html>";
    }
    // A check still running belongs to the page this load replaces: it must never report
    // the new one, whoever listens.
    stopLoadStatusCheck();
    ++pageGeneration_;
    trustedOrigin_ = originOf(baseURL);
    plat::WebView::loadHTMLStringBaseURL(page, baseURL);
}

void KXWebView::loadRequest(const std::string& url) {
    stopLoading();
    stopLoadStatusCheck();
    ++pageGeneration_;
    trustedOrigin_ = originOf(url);
    plat::WebView::loadRequest(pageURL(url));
}

void KXWebView::stopLoadingSelector() { stopLoading(); }

void KXWebView::loadHTMLStringBaseURLSelector(const Value& html, const Value& baseURL) {
    loadHTMLStringBaseURL(html.isString() ? html.str() : std::string(), baseURL.isString() ? baseURL.str() : "");
}

void KXWebView::loadURLStringSelector(const Value& url) {
    if (url.isString()) loadRequest(url.str());
}

// ---- load events

void KXWebView::didStartLoad() {
    // A load the page started itself (a link, a script) shows another page too.
    ++pageGeneration_;
    if (hideWhileLoading_ && !isHidden()) {
        setHidden(true);
        hiddenForLoad_ = true;
    }
    if (auto d = externalDelegate()) d->webViewDidStartLoad(*this);
}

void KXWebView::didFinishLoad() {
    if (hiddenForLoad_) {
        setHidden(false);
        hiddenForLoad_ = false;
    }
    if (auto d = externalDelegate()) d->webViewDidFinishLoad(*this);
    if (!loadStatusTimer_) {
        checkCount_ = 0;
        std::weak_ptr<KXWebView> weak = std::static_pointer_cast<KXWebView>(shared_from_this());
        loadStatusTimer_ = plat::Timer::scheduled(kCheckInterval, true, [weak](plat::Timer& timer) {
            auto self = weak.lock();
            if (!self) {
                timer.invalidate();
                return;
            }
            self->checkLoadStatus();
        });
    }
}

void KXWebView::didFailLoadWithError(const Ref<Error>& error) {
    if (hiddenForLoad_) {
        setHidden(false);
        hiddenForLoad_ = false;
    }
    if (auto d = externalDelegate()) d->webViewDidFailLoadWithError(*this, error);
}

void KXWebView::didChangeFittingSize() {
    if (auto s = superview()) s->setNeedsLayout();
    if (auto d = externalDelegate()) d->webViewDidChangeFittingSize(*this);
}

void KXWebView::didRefuseLoad(const std::string& pageURL, const std::string& url) {
    _KXLogVerbose(kKXLogWarning, "Refused a load of the page %@: %@\nReason: it leads from the page's address space into "
                  "a more private one (this machine or the private network)",
                  Value(pageURL), Value(url));
    if (auto d = externalDelegate()) d->webViewDidRefuseLoad(*this, pageURL, url);
}

void KXWebView::checkLoadStatus() {
    ++checkCount_;
    if (!isLoading()) {
        stopLoadStatusCheck();
        if (installBridge_) {
            // The bundle's bridge is at hand; one a configuration serves from elsewhere is not
            // waited for: it goes into the page when it comes, if the view still shows that page.
            Weak<KXWebView> weak = std::dynamic_pointer_cast<KXWebView>(self());
            const std::string page = requestURL();
            auto install = [weak, page](const Ref<KXLoadedResource>& bridge) {
                auto view = weak.lock();
                if (!view || view->requestURL() != page) return;
                const Data* bytes = bridge && !bridge->error ? bridge->data.data() : nullptr;
                if (bytes) {
                    view->runScript(bytes->view());
                    return;
                }
                // The page's calls into the application would fail in silence.
                _KXLogVerbose(2, "Unable to load the bridge script (resource kxBridge, the bundle's KXBridge.js): %@; "
                                 "the page %@ has no kx_invokeAction",
                              Value(bridge && bridge->error ? bridge->error->localizedDescription()
                                                            : std::string("no such resource")),
                              Value(page));
            };
            std::optional<Ref<KXLoadedResource>> atHand = KXResourceManager::sharedInstance()->loadResourceDataThen(
                Value("kxBridge"), false, KXBodyPurpose::Script, install);
            if (atHand) install(*atHand);
        } else {
            // Without the bridge the page's calls fail inside the page, where nobody sees them.
            // Asked without waiting: a page busy in a script answers when it is done, and an
            // answer for a page replaced meanwhile is dropped.
            std::weak_ptr<KXWebView> weak = std::static_pointer_cast<KXWebView>(shared_from_this());
            const std::uint64_t page = pageGeneration_;
            evaluateJavaScriptFromString(
                "(typeof kx_invokeAction === 'undefined' && document.documentElement && "
                "document.documentElement.outerHTML.indexOf('kx_invokeAction') >= 0) ? 'calls' : ''",
                [weak, page](const std::string& answer) {
                    auto self = weak.lock();
                    if (!self || self->pageGeneration_ != page || answer != "calls") return;
                    _KXLogVerbose(kKXLogWarning,
                                  "The page %@ calls kx_invokeAction, which it has only when its screen's "
                                  "installBridge is YES",
                                  Value(self->requestURL()));
                });
        }
        if (auto d = externalDelegate()) d->webViewDidCompletelyLoad(*this);
    } else if (checkCount_ >= kMaxChecks) {
        _KXLogVerbose(2, "KXWebView timed out before loading completely");
        stopLoadStatusCheck();
    }
}

// ---- the bridge

std::optional<std::string> KXWebView::getJSNotificationId(std::string_view url) {
    if (url.size() < kBridgePrefix.size()) return std::nullopt;
    for (std::size_t i = 0; i < kBridgePrefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != kBridgePrefix[i]) return std::nullopt;
    }
    return std::string(url.substr(url.find('=') + 1));
}

bool KXWebView::shouldStartLoadWithRequest(const std::string& url, plat::WebViewNavigationType type) {
    std::optional<std::string> notificationId = getJSNotificationId(url);
    if (!notificationId) {
        auto d = externalDelegate();
        const bool allowed = d ? d->webViewShouldStartLoadWithRequest(*this, url, type) : true;
        // A call, a mail or another application's link is not a page: it goes to the system.
        if (allowed && !KXWebViewLoadsScheme(url)) {
            KXWebViewHandOverLink(url, requestURL());
            return false;
        }
        return allowed;
    }
    // A page reached by a link from the configuration's own is not the configuration's: it
    // gets no say over its actions or its screen.
    if (!pageMayUseBridge()) {
        _KXLogVerbose(2, "Refused a bridge notification with id '%@' from page: %@", Value(*notificationId),
                      Value(requestURL()));
        return false;
    }
    if (!KXWebViewBridge::isValidObjectId(*notificationId)) {
        _KXLogVerbose(2, "Refused a bridge notification with id '%@'", Value(*notificationId));
        return false;
    }
    // The engine does not say which frame navigated: a frame of another origin inside the page
    // comes here as the page itself would. Only the page's own scripts (and frames of its
    // origin) can post a notification's payload, so a notification the page holds none for is
    // not the page's. The payload is taken without waiting (a page busy in a script answers
    // when it is done) and handled when it comes, unless the page was replaced meanwhile.
    std::weak_ptr<KXWebView> weak = std::static_pointer_cast<KXWebView>(shared_from_this());
    const std::uint64_t page = pageGeneration_;
    const std::string id = *notificationId;
    evaluateJavaScriptFromString(KXWebViewBridge::takePostedNotificationScript(id),
                                 [weak, page, id](const std::string& answer) {
                                     auto self = weak.lock();
                                     if (!self) return;
                                     std::optional<Ref<Dictionary>> payload =
                                         KXWebViewBridge::postedNotificationFromAnswer(answer);
                                     if (!payload || self->pageGeneration_ != page) {
                                         _KXLogVerbose(2,
                                                       "Refused a bridge notification with id '%@' that the page "
                                                       "did not post: %@",
                                                       Value(id), Value(self->requestURL()));
                                         return;
                                     }
                                     self->handleNotification(id, *payload);
                                 });
    return false;
}

bool KXWebView::pageMayUseBridge() const {
    const std::string& page = requestURL();
    if (isLocalPage(page)) return true;
    std::string origin = originOf(page);
    return !origin.empty() && origin == trustedOrigin_;
}

Value KXWebView::bridgeParameters(const Dictionary& payload) {
    // What the page wrote as the action's parameters is read as the configuration's own text,
    // its macros resolved by the run as any action's parameters are; what it passes as values
    // (kx_invokeAction's third argument: text it shows from a feed, a person's words) is data,
    // and takes the place of a parameter of the same name.
    Value parameters = KXConfiguredText::treeAsConfigured(payload.objectForKey("parameters"));
    Ref<Dictionary> values = payload.objectForKey("values").dictionary();
    if (!values || values->empty()) return parameters;
    Ref<Dictionary> merged = parameters.dictionary() ? parameters.dictionary()->mutableCopy() : Dictionary::make();
    // The page's values are plain strings as its message brought them: data.
    for (const auto& [name, value] : *values) merged->setObjectForKey(value, name);
    return Value(merged);
}

void KXWebView::handleNotification(const std::string& notificationId, const Ref<Dictionary>& payload) {
    if (notificationId == "invokeAction") {
        Value actionId = payload->objectForKey("actionId");
        if (blockInvokeAction_) {
            _KXLogVerbose(1,
                          "Attempt to call kx_invokeAction (actionId = '%@') during the evaluation of $OSCR or "
                          "invokeScript action is not allowed",
                          actionId);
            return;
        }
        // A page's script runs by itself as well as on a person's touch (which ends any chain of
        // what the application showed by itself): what it shows joins the chain.
        KXActionManager::sharedInstance()->invokeActionId(
            actionId, {.properties = bridgeParameters(*payload), .origin = Value(self())});
        return;
    }
    if (auto d = externalDelegate()) d->webViewDidReceiveJSNotificationWithDictionary(*this, payload);
}

bool KXWebView::injectDictionaryObjectWithId(const Ref<Dictionary>& dictionary, std::string_view objectId) {
    return KXWebViewBridge::injectDictionaryObject(pageScripts(*this), dictionary, objectId);
}

void KXWebView::retrieveInjectedObjectWithId(std::string_view objectId, std::function<void(const Value&)> done) {
    if (!KXWebViewBridge::isValidObjectId(objectId)) {
        _KXLogVerbose(2, "Unable to retrieve an object with id '%@'", Value(objectId));
        return;
    }
    evaluateJavaScriptFromString(KXWebViewBridge::retrieveInjectedObjectScript(objectId),
                                 [id = std::string(objectId), done = std::move(done)](const std::string& answer) {
                                     if (done) done(KXWebViewBridge::injectedObjectFromAnswer(answer, id));
                                 });
}

void KXWebView::resetObjectReferences() { KXWebViewBridge::resetObjectReferences(pageScripts(*this)); }

Ref<Dictionary> KXWebView::translateDictionary(const Ref<Dictionary>& typed) {
    return KXWebViewBridge::translateDictionary(typed);
}

Value KXWebView::createObjectWithTypeAndValue(const Value& type, const Value& value) {
    return KXWebViewBridge::createObjectWithType(type, value);
}

}  // namespace kx
