#include "engine/screens/KXWebViewController.h"

#include <array>

#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXURL.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroHtml.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXNamedCall.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXStoreLink.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/device/AddPassesViewController.h"
#include "platform/device/Pass.h"
#include "platform/device/PassLibrary.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UTF8Text.h"
#include "platform/net/ProxySettings.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/Application.h"
#include "platform/runtime/MethodArguments.h"

namespace kx {

using NSStringAdditions::isEmpty;

KX_CLASS(KXWebViewController, KXLayeredImageViewController) {
    using C = KXWebViewController;
    c.field("contentTemplate", &C::contentTemplate_);
    c.field("contentIsUrl", &C::contentIsUrl_);
    c.field("docViewer", &C::docViewer_);
    c.field("sourceViewer", &C::sourceViewer_);
    c.field("autoNavigation", &C::autoNavigation_);
    c.field("styleId", &C::styleId_);
    c.field("installBridge", &C::installBridge_);
    c.field("installJavaScriptFromResource", &C::installJavaScriptFromResource_);
    c.field("lastEval", &C::lastEval_);
    c.getter("hasPrev", &C::hasPrev);
    c.getter("hasNext", &C::hasNext);
    c.getter("canGoBack", &C::canGoBack);
    c.getter("canGoForward", &C::canGoForward);
    c.method("loadContent", &C::loadContent);
    c.method("prev", &C::prev);
    c.method("next", &C::next);
    c.method("reload", &C::reload);
    c.method("refreshDataSource", &C::refreshDataSource);
    methodTaking(c, "evaluateJavaScriptCode:", &C::evaluateJavaScriptCode, {{"code", ArgumentKind::Text}});
    methodTaking(c, "evaluateJavaScript:", &C::evaluateJavaScript, {{"code or id", ArgumentKind::Text}});
    methodTaking(c, "evaluateJavaScriptFromResource:", &C::evaluateJavaScriptFromResource, {{"resource id or URL", ArgumentKind::Text}});
    methodTaking(c, "applyProperties:", &C::applyProperties, {{"properties", ArgumentKind::Dictionary}});
    c.conforms("KXWebViewDelegate");
}

namespace {

constexpr const char* kViewport =
    "<meta content='width=device-width; initial-scale=1.0; maximum-scale=2.0; user-scalable=1;' name='viewport' />";

std::string imagePage(const std::string& url) {
    // The URL goes into a link attribute: placed as a page's values are, so that a quote in it
    // cannot end the attribute and it makes no link that runs script; a picture of the bundle
    // or the home is a file.
    return KXMacroHtml::placeInPage(
        std::string("<html><head>") + kViewport +
            "<style type='text/css'>body{ height:100% }div.wrapper{ display:table; position:absolute; top:0; "
            "left:0; width:100%; height:100% }div.cell{ display:table-cell; text-align:center; "
            "vertical-align:middle; }</style></head><body MARGINHEIGHT=0 MARGINWIDTH=0><div class='wrapper'><div "
            "class='cell'><div class='content'><img src='%@' /></div></div></div></body></html>",
        url, nullptr, {"file"});
}

std::string sourcePage(const std::string& escaped) {
    return std::string("<html><head>") + kViewport + "</head><body MARGINHEIGHT=0 MARGINWIDTH=0><code><b>" + escaped +
           "</b></code></body></html>";
}

std::string messagePage(const std::string& message) {
    return std::string("<html><head>") + kViewport +
           "</head><body MARGINHEIGHT=0 MARGINWIDTH=0><p /><p /><p /><p /><p /><center><b>" + message +
           "</b></center></body></html>";
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
}

std::string escapedSource(std::string text) {
    replaceAll(text, "&", "&amp;");
    replaceAll(text, "<", "&lt;");
    replaceAll(text, ">", "&gt;");
    replaceAll(text, "\r\n", "<br />");
    replaceAll(text, "\r", "<br />");
    replaceAll(text, "\n", "<br />");
    return text;
}

// The extension after the last dot of the path part (query and fragment left out), as written.
std::string extensionOf(std::string_view url) {
    std::size_t end = url.find_first_of("?#");
    if (end != std::string_view::npos) url = url.substr(0, end);
    std::size_t slash = url.rfind('/');
    std::size_t dot = url.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return std::string(url.substr(dot + 1));
}

bool endsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

template <std::size_t N>
bool inTable(const std::array<const char*, N>& table, const std::string& ext) {
    if (ext.empty()) return false;
    for (const char* e : table) {
        if (ext == e) return true;
    }
    return false;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

Ref<KXConfiguredAction> navigationAction(const char* actionId, const char* image, const char* hasKey,
                                         const char* method) {
    auto action = std::make_shared<KXConfiguredAction>();
    action->actionId_ = actionId;
    action->imageUrl_ = image;
    if (method) action->propertyOverrides_->setObjectForKey(Value(method), Value("method"));
    if (hasKey) {
        // The history state as a digit: a word ("Yes") would depend on the strings table.
        action->enableTest_ = 3;  // equal, ignoring case
        action->enableTestValue1_ = std::string("$VIEW(") + hasKey + ",b[1/0])";
        action->enableTestValue2_ = "1";
    }
    return action;
}

}  // namespace

KXWebViewController::KXWebViewController() = default;

KXWebViewController::~KXWebViewController() = default;

bool KXWebViewController::canGoBack() const { return webView_ && webView_->canGoBack(); }
bool KXWebViewController::canGoForward() const { return webView_ && webView_->canGoForward(); }

// ---- content classification

bool KXWebViewController::urlIsSupportedDocument(std::string_view url) {
    static const std::array<const char*, 8> kDocuments = {"xls", "key", "numbers", "pages", "pdf", "ppt", "doc", "rtf"};
    for (const char* packaged : {".key.zip", ".numbers.zip", ".pages.zip", ".rtfd.zip"}) {
        if (endsWith(url, packaged)) return true;
    }
    return inTable(kDocuments, extensionOf(url));
}

bool KXWebViewController::urlIsSupportedImage(std::string_view url) {
    static const std::array<const char*, 11> kImages = {"png", "tif", "tiff", "jpg", "jpeg", "gif",
                                                        "bmp", "BMPf", "ico", "cur", "xbm"};
    return inTable(kImages, extensionOf(url));
}

bool KXWebViewController::urlIsSupportedText(std::string_view url) {
    static const std::array<const char*, 5> kTexts = {"txt", "text", "xml", "xsl", "plist"};
    return inTable(kTexts, extensionOf(url));
}

bool KXWebViewController::isStoreHost(std::string_view host) { return KXStoreLink::isStoreHost(host); }

// ---- view

void KXWebViewController::loadView() {
    willLoadView();
    auto content = std::static_pointer_cast<KXContentView>(standardContentView());
    webView_ = std::make_shared<KXWebView>(content->frame());
    webView_->setAutoresizesSubviews(true);
    webView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    webView_->setDelegate(std::dynamic_pointer_cast<KXWebViewDelegate>(self()));
    webView_->setInstallBridge(installBridge_);
    content->setMainView(webView_);
    loadContent();
    content->setNeedsLayout();
}

void KXWebViewController::viewWillAppear(bool animated) {
    KXLayeredImageViewController::viewWillAppear(animated);
    if (!contentInterrupted_) return;
    contentInterrupted_ = false;
    loadContent();
}

void KXWebViewController::viewWillDisappear(bool animated) {
    KXLayeredImageViewController::viewWillDisappear(animated);
    if (webView_ && webView_->isLoading() && !contentShown_) contentInterrupted_ = true;
    stopIfLoading();
}

void KXWebViewController::onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) {
    KXViewController::onDataSourceUpdatedWithShareKey(sourceId, shareKey);
    if (isViewLoaded()) loadContent();
}

void KXWebViewController::stopIfLoading() {
    if (webView_ && webView_->isLoading()) webView_->stopLoading();
}

// ---- loading

void KXWebViewController::loadContent() {
    if (!webView_) return;
    auto styles = KXStyleManager::sharedInstance();
    Ref<KXStyle> style = styleId_ ? styles->getStyle(Value(*styleId_)) : nullptr;
    webView_->setStyle(style ? style : styles->getStyle(Value(kKXStyleGlobal)));
    webView_->setScalesPageToFit(true);

    Value content = focusDataSource();
    if (contentTemplate_ && !contentTemplate_->empty()) {
        // Values the page reads from sources still loading bring this screen a notice when they come.
        KXMacroManager::DrawnBy drawn(self());
        // A macro that does not resolve is named with the key and the screen it is in.
        const std::string screenName = uid().isString() ? uid().str() : std::string("(no uid)");
        KXMacroManager::Holder inScreen("screen", screenName);  // it keeps a view of the name
        KXMacroManager::Holder inKey("key", "contentTemplate");
        auto macros = KXMacroManager::sharedInstance();
        if (contentIsUrl_) {
            KXMacroManager::StillArriving arriving;
            content = macros->resolveUrlWithItem(Value(*contentTemplate_), itemContext());
            // A URL read with values still on their way names the wrong page: the screen draws
            // again when they come, and loads the right one then.
            if (arriving.any()) return;
        } else {
            // A page: the item's values are data in it, placed by where they land (text, links,
            // scripts), never markup or code.
            content = macros->resolveHtmlWithItem(Value(*contentTemplate_), itemContext());
        }
    }
    if (!content.isString() || content.str().empty()) return;
    const std::string text = content.str();
    // A page given where a URL is expected loads as a URL no engine can show, a blank screen:
    // no URL begins with "<", and the author is told which key to set. The template is judged
    // as configured: resolved as a URL, its "<" is already percent-encoded.
    auto beginsWithTag = [](std::string_view written) {
        const std::size_t first = written.find_first_not_of(" \t\r\n");
        return first != std::string_view::npos && written[first] == '<';
    };
    const bool fromTemplate = contentTemplate_ && !contentTemplate_->empty();
    if (contentIsUrl_ && (beginsWithTag(text) || (fromTemplate && beginsWithTag(contentTemplate_->shown())))) {
        _KXLogVerbose(kKXLogWarning,
                      "Screen %@: its %@ is a page (it begins with \"<\"), not a URL; set \"contentIsUrl\" to NO to "
                      "show it as a page. Nothing is loaded",
                      uid(), Value(fromTemplate ? "contentTemplate" : "content"));
        return;
    }
    stopIfLoading();
    if (!contentIsUrl_) {
        webView_->loadHTMLStringBaseURL(text, "");
        return;
    }
    // Resolved above, or a source's value: what a value put in is not read for macros again.
    Ref<plat::URL> url = KXURL::NSURLWithResolvedString(content);
    const std::string absolute = url ? url->absoluteString() : text;
    // An empty page file loads without an error and shows a blank screen: the author must hear
    // which file it was.
    if (url && url->isFileURL()) {
        auto attributes = plat::FileManager::attributesOfItemAtPath(url->path());
        if (attributes && !attributes->isDirectory && attributes->size == 0) {
            _KXLogVerbose(kKXLogWarning, "Screen %@: the page %@ is an empty file; the screen shows nothing", uid(),
                          Value(absolute));
        }
    }
    if (docViewer_) {
        if (urlIsSupportedDocument(text)) {
            webView_->loadRequest(absolute);
        } else if (urlIsSupportedImage(text)) {
            webView_->loadHTMLStringBaseURL(imagePage(absolute), "");
        } else {
            fetchContent(text);
        }
    } else if (!sourceViewer_) {
        webView_->loadRequest(absolute);
    } else {
        fetchContent(text);
    }
}

void KXWebViewController::fetchContent(const std::string& content) {
    Weak<Object> weak = self();
    const bool source = sourceViewer_;
    const std::string unknown = plat::Bundle::mainBundle()->localizedString("errUnknownDocumentFormat", "");
    plat::Thread::detach("KXWebViewController fetchContent thread", [weak, content, source, unknown] {
        if (plat::Thread::currentName().empty()) plat::Thread::setCurrentName("KXWebViewController fetchContent thread");
        _KXLogVerbose(3, "Starting thread: %@", Value(plat::Thread::currentName()));
        Ref<KXLoadedResource> loaded;
        {
            KXResourceManager::ResolvedText resolved;
            loaded = KXResourceManager::sharedInstance()->loadResourceDataForceReload(Value(content), false);
        }
        std::string html;
        const Data* bytes = loaded && loaded->data.isData() ? loaded->data.data() : nullptr;
        std::optional<std::string> body = bytes ? plat::mostlyUTF8Text(bytes->view()) : std::nullopt;
        if (body) {
            std::string ext = loaded->urlString.isString() ? lower(extensionOf(loaded->urlString.str())) : std::string();
            std::string text = std::move(*body);
            html = (ext == "htm" || ext == "html") && !source ? text : sourcePage(escapedSource(std::move(text)));
        } else {
            html = messagePage(unknown);
        }
        plat::performOnMainThread(
            [weak, html] {
                if (auto me = std::dynamic_pointer_cast<KXWebViewController>(weak.lock())) me->loadFetchedContent(html);
            },
            false);
        _KXLogVerbose(3, "Exiting thread: %@", Value(plat::Thread::currentName()));
    });
}

void KXWebViewController::loadFetchedContent(const std::string& html) {
    if (webView_) webView_->loadHTMLStringBaseURL(html, "");
}

// ---- history

// A call by name that has no page to go to fails, so that nothing chained on it runs as if
// another page showed.
void KXWebViewController::prev() {
    if (!webView_) return KXNamedCall::refuse("the screen shows no page");
    stopIfLoading();
    if (!webView_->canGoBack()) return KXNamedCall::refuse("the page has no earlier page to go back to");
    webView_->goBack();
}

void KXWebViewController::next() {
    if (!webView_) return KXNamedCall::refuse("the screen shows no page");
    stopIfLoading();
    if (!webView_->canGoForward()) return KXNamedCall::refuse("the page has no later page to go forward to");
    webView_->goForward();
}

void KXWebViewController::reload() {
    if (!webView_) return;
    stopIfLoading();
    webView_->reload();
}

void KXWebViewController::refreshDataSource() { reload(); }

// ---- scripts

void KXWebViewController::evaluateJavaScriptCode(const Value& code) {
    if (!webView_ || !code.isString()) return;
    // The result is kept when the page gives it, without the main thread waiting for it (a page
    // busy in a script answers when it is done); results come in the order asked, so lastEval
    // ends as the last script's.
    Weak<KXWebViewController> weak = std::static_pointer_cast<KXWebViewController>(self());
    webView_->evaluateJavaScriptFromString(code.str(), [weak](const std::string& result) {
        if (auto me = weak.lock()) me->lastEval_ = result;
    });
}

void KXWebViewController::evaluateJavaScript(const Value& codeOrId) {
    if (!codeOrId.isString()) return;
    Value stored = KXAppDelegate::appDelegate()->obfuscatedString(codeOrId.str());
    evaluateJavaScriptCode(stored.isString() && !stored.str().empty() ? stored : codeOrId);
}

void KXWebViewController::evaluateJavaScriptFromResource(const Value& idOrUrl) {
    // A download is not waited for: the script runs when it comes, if the screen is still there
    // and its view still shows the page it was asked for (another page did not ask for it).
    Weak<Object> weak = self();
    const std::string page = webView_ ? webView_->requestURL() : std::string();
    auto run = [weak, page](const Ref<KXLoadedResource>& loaded) {
        if (!loaded || loaded->error || !loaded->data.isData()) return;
        auto me = std::dynamic_pointer_cast<KXWebViewController>(weak.lock());
        if (!me || !me->webView_ || me->webView_->requestURL() != page) return;
        me->evaluateJavaScriptCode(Value(std::string(loaded->data.data()->view())));
    };
    // The action resolved its parameter: what a value put in is not read for macros again.
    KXResourceManager::ResolvedText resolved;
    std::optional<Ref<KXLoadedResource>> atHand =
        KXResourceManager::sharedInstance()->loadResourceDataThen(idOrUrl, false, KXBodyPurpose::Script, run);
    if (atHand) run(*atHand);
}

// ---- bars and run-time properties

void KXWebViewController::resolveToolBar(bool animated) {
    if (autoNavigation_ && (!actions_ || actions_->count() == 0)) {
        auto actions = Array::make();
        actions->addObject(Value(navigationAction("prevItem", "imgDefaultPrev", "hasPrev", nullptr)));
        actions->addObject(Value(navigationAction("callMethod", "imgDefaultReload", nullptr, "reload")));
        actions->addObject(Value(navigationAction("nextItem", "imgDefaultNext", "hasNext", nullptr)));
        actions_ = actions;
    }
    KXLayeredImageViewController::resolveToolBar(animated);
}

void KXWebViewController::applyProperties(const Ref<Dictionary>& properties) {
    KXLayeredImageViewController::applyProperties(properties);
    if (!properties) return;
    for (const char* key : {"dataSource", "dataSourceId", "dataSourceKeyPath", "contentTemplate", "contentIsUrl",
                            "styleId"}) {
        if (!properties->objectForKey(Value(key)).isAbsent()) {
            stopIfLoading();
            loadContent();
            return;
        }
    }
}

// ---- the web view's reports

bool KXWebViewController::webViewShouldStartLoadWithRequest(plat::WebView&, const std::string& url,
                                                            plat::WebViewNavigationType) {
    if (KXStoreLink::isStoreLink(url)) {
        followStoreLink(url);
        return false;
    }
    if (url.ends_with(".pkpass") && KXAppDelegate::appDelegate()->passLibrary() &&
        plat::PassLibrary::isPassLibraryAvailable()) {
        openPass(url);
        return false;
    }
    return true;
}

void KXWebViewController::openPass(const std::string& url) {
    // The pass is shown when its bytes come; the screen goes on answering meanwhile.
    Weak<Object> weak = self();
    Ref<plat::URL> parsed = plat::URL::withString(url);
    const std::string scheme = parsed && parsed->scheme() ? plat::lowercaseString(*parsed->scheme()) : std::string();
    if (scheme == "http" || scheme == "https") {
        // A link of the page, fetched through the page's own gate: judged as the page's load
        // would be, it reaches nothing the page may not.
        const int gate = webView_ ? webView_->pageGatePort() : 0;
        Ref<KXHTTPRequest> request = gate ? KXHTTPRequest::requestWithURL(parsed) : nullptr;
        if (!request) {
            showPass(url, nullptr);
            return;
        }
        request->setBodyPurpose(KXBodyPurpose::Resource);
        request->setProxyHost(Value("127.0.0.1"));
        request->setProxyPort(gate);
        request->setProxyType(Value(plat::kProxyTypeHTTP));
        Weak<KXHTTPRequest> weakRequest = request;
        auto ended = [weak, weakRequest, url] {
            auto me = std::dynamic_pointer_cast<KXWebViewController>(weak.lock());
            auto r = weakRequest.lock();
            if (!me || !r || me->passRequest_ != r) return;
            auto loaded = std::make_shared<KXLoadedResource>();
            const int status = r->responseStatusCode();
            if (!r->error() && status >= 200 && status < 300) loaded->data = Value(r->responseData());
            loaded->status = status;
            me->passRequest_.reset();
            me->showPass(url, loaded);
        };
        request->setCompletionBlock(ended);
        request->setFailedBlock(ended);
        if (passRequest_) passRequest_->clearDelegatesAndCancel();
        passRequest_ = request;
        request->startAsynchronous();
        return;
    }
    // A link of the page: its text is the page's, never read for macros.
    KXResourceManager::ResolvedText resolved;
    std::optional<Ref<KXLoadedResource>> atHand = KXResourceManager::sharedInstance()->loadResourceDataThen(
        Value(url), false, KXBodyPurpose::Resource, [weak, url](const Ref<KXLoadedResource>& loaded) {
            if (auto me = std::dynamic_pointer_cast<KXWebViewController>(weak.lock())) me->showPass(url, loaded);
        });
    if (atHand) showPass(url, *atHand);
}

void KXWebViewController::showPass(const std::string& url, const Ref<KXLoadedResource>& loaded) {
    const Data* bytes = loaded && loaded->data.isData() ? loaded->data.data() : nullptr;
    if (!bytes || bytes->empty()) {
        _KXLogVerbose(kKXLogWarning, "Unable to load PKPass data from URL: %@", Value(url));
        return;
    }
    Ref<Error> error;
    Ref<plat::Pass> pass = plat::Pass::withData(*bytes, &error);
    if (!pass) {
        _KXLogVerbose(kKXLogWarning, "Unable to load PKPass data.\nURL: %@\nError: %@\nReason: %@", Value(url),
                      error ? Value(error->localizedDescription()) : Value(),
                      error ? error->localizedFailureReason() : Value());
        return;
    }
    _KXLogVerbose(kKXLogInfo, "Loaded PKPass: typeId = %@, sn = %@", Value(pass->passTypeIdentifier),
                  Value(pass->serialNumber));
    auto sheet = std::make_shared<plat::AddPassesViewController>(pass);
    sheet->setDelegate(self());
    presentViewControllerAnimatedCompletion(sheet, true, {});
}

void KXWebViewController::followStoreLink(const std::string& url) {
    storeRedirectUrl_.reset();
    Weak<Object> weak = self();
    // The page's link: through the page's gate, and nowhere when the page has none.
    const int gate = webView_ ? webView_->pageGatePort() : 0;
    if (!gate) return;
    KXStoreLink::follow(
        url,
        [weak](const std::string& to) {
            if (auto me = std::dynamic_pointer_cast<KXWebViewController>(weak.lock())) me->storeRedirectUrl_ = to;
        },
        gate);
}

void KXWebViewController::webViewDidFinishLoad(plat::WebView&) {
    contentShown_ = true;
    resolveControls(false);
}

void KXWebViewController::webViewDidFailLoadWithError(plat::WebView&, const Ref<Error>& error) {
    // The page is named: the screen's request, or the one the error names (a link followed).
    Value page = error && error->userInfo() ? error->userInfo()->objectForKey("NSErrorFailingURLStringKey") : Value();
    if (!page.isString() || page.str().empty()) page = Value(webView_ ? webView_->requestURL() : std::string());
    _KXLogVerbose(2, "KXWebViewController: Screen %@: Unable to load %@. Error: %@\nReason: %@", uid(),
                  page.isString() && !page.str().empty() ? page : Value("its page"),
                  error ? Value(error->localizedDescription()) : Value(),
                  error ? error->localizedFailureReason() : Value());
}

void KXWebViewController::webViewDidCompletelyLoad(KXWebView& view) {
    if (!installJavaScriptFromResource_ || installJavaScriptFromResource_->empty()) return;
    // Run in the page when it comes, if the view still shows that page then: a load of another
    // page meanwhile is a page the script was not asked for.
    Weak<Object> weakView = view.self();
    const std::string page = view.requestURL();
    auto install = [weakView, page](const Ref<KXLoadedResource>& loaded) {
        if (!loaded || loaded->error || !loaded->data.isData()) return;
        auto shown = std::dynamic_pointer_cast<KXWebView>(weakView.lock());
        if (!shown || shown->requestURL() != page) return;
        shown->runScript(loaded->data.data()->view());
    };
    std::optional<Ref<KXLoadedResource>> atHand = KXResourceManager::sharedInstance()->loadResourceDataThen(
        installJavaScriptFromResource_->configured(), false, KXBodyPurpose::Script, install);
    if (atHand) install(*atHand);
}

}  // namespace kx
