#include "platform/ui/WebView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Image.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/WebEngine.h"
#include "platform/ui/WebPage.h"

namespace plat {

KX_CLASS_NAMED(WebView, "UIWebView", View) {
    c.getter("loading", &WebView::isLoading);
    c.getter("canGoBack", &WebView::canGoBack);
    c.getter("canGoForward", &WebView::canGoForward);
    c.accessor("scalesPageToFit", &WebView::scalesPageToFit, &WebView::setScalesPageToFit);
    c.method("goBack", &WebView::goBack);
    c.method("goForward", &WebView::goForward);
    c.method("reload", &WebView::reload);
    c.method("stopLoading", &WebView::stopLoading);
}

namespace {

kx::Ref<kx::Error> loadError(NetworkError code, const std::string& url, const std::string& why) {
    auto info = kx::Dictionary::make();
    info->setObjectForKey(kx::Value(why), kx::Value(kx::kNSLocalizedDescriptionKey));
    info->setObjectForKey(kx::Value(url), kx::Value("NSErrorFailingURLStringKey"));
    return kx::Error::make(kNetworkErrorDomain, static_cast<int>(code), info);
}

NetworkError networkErrorOf(WebPageFailure failure) {
    switch (failure) {
        case WebPageFailure::UnsupportedURL:
            return NetworkError::UnsupportedURL;
        case WebPageFailure::CannotFindHost:
            return NetworkError::CannotFindHost;
        case WebPageFailure::CannotConnectToHost:
            return NetworkError::CannotConnectToHost;
        case WebPageFailure::TimedOut:
            return NetworkError::TimedOut;
        case WebPageFailure::ConnectionLost:
            return NetworkError::NetworkConnectionLost;
        default:
            return NetworkError::Unknown;
    }
}

// A length of the view in whole points, at least one.
int points(double length) { return std::max(1, static_cast<int>(std::lround(length))); }

// The text of the page's document as it is laid out.
constexpr const char* kPageTextScript = "document.body ? document.body.innerText : ''";

std::vector<std::string>& startScripts() {
    static auto* scripts = new std::vector<std::string>;
    return *scripts;
}

}  // namespace

// The view's page in the engine and what the view keeps of it. The engine's news comes on the
// main run loop, each in a turn of its own.
struct WebView::Page : WebPageClient {
    WebView* owner = nullptr;
    std::unique_ptr<WebEnginePage> engine;
    int width = 0;
    // The current load failed: its finish is no finish.
    bool failed = false;
    // The page painted since the last picture was asked for.
    bool stale = true;
    bool pictureAsked = false;
    // Pictures are numbered in the order they are asked for; the engine answers in that order.
    std::uint64_t picturesAsked = 0;
    std::uint64_t pictureShown = 0;

    explicit Page(WebView* view) : owner(view) {}
    bool resize(Size size);

    void pageDecides(std::shared_ptr<WebPageDecision> decision, const std::string& url, int navigationType,
                     bool newWindow) override;
    void pageLoadChanged(WebPageLoadEvent event) override;
    void pageLoadFailed(const std::string& url, WebPageFailure failure, const std::string& message) override;
    void pageDamaged() override;
    void pageHistoryChanged() override {}
    void pageAsks(std::shared_ptr<WebPageDialog> dialog, WebPageDialogKind kind, const std::string& message,
                  const std::string& defaultText) override {
        owner->ask(std::move(dialog), kind, message, defaultText);
    }
    void pageProcessEnded(WebPageProcessEnd why, bool loadGoesOn) override {
        if (!loadGoesOn) owner->processEnded(why);
    }
    void pageRefusedLoad(const std::string& pageURL, const std::string& url) override {
        owner->didRefuseLoad(pageURL, url);
    }
};

// The page's question as an alert: a button answers it, and an alert taken away without one
// answers it cancelled.
struct WebView::Question : AlertViewDelegate {
    std::shared_ptr<WebPageDialog> dialog;
    kx::Ref<AlertView> alert;
    bool answered = false;

    void answer(long index) {
        if (answered) return;
        answered = true;
        kx::Ref<TextField> field = alert ? alert->textFieldAtIndex(0) : nullptr;
        const bool accepted = alert && index != alert->cancelButtonIndex();
        dialog->answer(accepted, field ? field->text() : std::string());
        dialog.reset();
    }
    void alertViewClickedButtonAtIndex(AlertView&, long index) override { answer(index); }
    void alertViewDidDismissWithButtonIndex(AlertView&, long index) override { answer(index); }
};

bool WebView::Page::resize(Size size) {
    width = points(size.width);
    return engine->resize(width, points(size.height));
}

void WebView::Page::pageDecides(std::shared_ptr<WebPageDecision> decision, const std::string& url,
                                int navigationType, bool newWindow) {
    // Those the view started itself went ahead on the engine's thread. Dropped unanswered, the
    // navigation is refused.
    owner->decide(url, navigationType, !newWindow, *decision);
}

void WebView::Page::pageLoadChanged(WebPageLoadEvent event) {
    if (event == WebPageLoadEvent::Started) failed = false;
    // The engine finishes a failed load too; that load has been reported already.
    if (event == WebPageLoadEvent::Finished && failed) return;
    owner->loadEvent(event);
}

void WebView::Page::pageLoadFailed(const std::string& url, WebPageFailure failure, const std::string& message) {
    failed = true;
    // A load stopped or replaced is no failure of the page.
    if (failure == WebPageFailure::Cancelled) return;
    owner->loadFailed(loadError(networkErrorOf(failure), url, message));
}

void WebView::Page::pageDamaged() {
    stale = true;
    // What the page shows may have changed with it, its height too: asked again when a layout
    // or a look at the view next wants it.
    owner->textMayHaveChanged();
    owner->setNeedsDisplay();
    owner->heightStale_ = true;
}

WebView::WebView() : WebView(Rect{}) {}

WebView::WebView(const Rect& frame) : View(frame) { setBackgroundColor(Color::whiteColor()); }

WebView::~WebView() { withdrawQuestion(); }

void WebView::addStartScript(std::string source) { startScripts().push_back(std::move(source)); }

std::weak_ptr<WebView> WebView::weakSelf() { return std::static_pointer_cast<WebView>(shared_from_this()); }

WebView::Page* WebView::page() {
    if (page_) return page_.get();
    if (!window() || !WebEngine::isStarted()) return nullptr;
    auto page = std::make_unique<Page>(this);
    page->width = points(bounds().size.width);
    page->engine = WebEngine::newPage(*page, page->width, points(bounds().size.height));
    if (!page->engine) return nullptr;
    for (const std::string& script : startScripts()) page->engine->addStartScript(script);
    page_ = std::move(page);
    return page_.get();
}

// ---- loading

void WebView::loadHTMLStringBaseURL(std::string_view html, const std::string& baseURL) {
    stopLoading();
    pending_ = Pending{true, true, std::string(html), baseURL.empty() ? std::string("about:blank") : baseURL};
    beginLoad();
}

void WebView::loadRequest(const std::string& url) {
    stopLoading();
    if (!shouldStartLoadWithRequest(url, WebViewNavigationType::Other)) return;
    pending_ = Pending{true, false, {}, url};
    beginLoad();
}

void WebView::beginLoad() {
    // A new page: the question of the page before it is no longer put (its script, waiting for
    // the answer, would hold the new page back).
    withdrawQuestion();
    loading_ = true;
    committed_ = false;
    url_ = pending_.url;
    shownText_.reset();
    textMayHaveChanged();
    contentHeight_.reset();
    ++pagesShown_;
    if (window()) startPending();
}

void WebView::startPending() {
    if (!pending_.active) return;
    if (!page_ && !WebEngine::isStarted() && !WebEngine::hasFailed()) {
        // The engine starts off this turn; the load waits for it while the screen goes on.
        if (waitingForEngine_) return;
        waitingForEngine_ = true;
        std::weak_ptr<WebView> weak = weakSelf();
        WebEngine::start([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->waitingForEngine_ = false;
            if (self->window()) self->startPending();
        });
        return;
    }
    Pending load = std::move(pending_);
    pending_ = Pending{};
    ++generation_;
    Page* p = page();
    if (!p) {
        const std::uint64_t generation = generation_;
        kx::Ref<kx::Error> error =
            loadError(NetworkError::Unknown, load.url, "the web engine cannot start: " + WebEngine::lastError());
        std::weak_ptr<WebView> weak = weakSelf();
        RunLoop::main()->perform([weak, generation, error] {
            auto self = weak.lock();
            if (!self || self->generation_ != generation) return;
            self->didStartLoad();
            self->loadFailed(error);
        });
        return;
    }
    p->resize(bounds().size);
    p->engine->approve(load.url);
    if (load.html) {
        p->engine->loadHTML(load.text, load.url == "about:blank" ? std::string() : load.url);
    } else {
        p->engine->loadURI(load.url, load.askedByPage);
    }
}

void WebView::didMoveToWindow() {
    View::didMoveToWindow();
    if (window()) startPending();
}

void WebView::stopLoading() {
    pending_ = Pending{};
    ++generation_;
    if (page_) {
        // Also when the view heard of no load: one the page started may be on its way.
        page_->engine->stopLoading();
    }
    loading_ = false;
}

int WebView::pageGatePort() const { return page_ ? page_->engine->gatePort() : 0; }

bool WebView::canGoBack() const { return page_ && page_->engine->history().canGoBack; }

bool WebView::canGoForward() const { return page_ && page_->engine->history().canGoForward; }

// History steps are asked here, before the engine moves: a step the delegate refuses leaves
// the engine's history where it was.
void WebView::goBack() {
    if (!canGoBack()) return;
    const std::string target = page_->engine->history().backURI;
    if (!shouldStartLoadWithRequest(target, WebViewNavigationType::BackForward) || !page_) return;
    page_->engine->approve(target);
    page_->engine->goBack();
}

void WebView::goForward() {
    if (!canGoForward()) return;
    const std::string target = page_->engine->history().forwardURI;
    if (!shouldStartLoadWithRequest(target, WebViewNavigationType::BackForward) || !page_) return;
    page_->engine->approve(target);
    page_->engine->goForward();
}

void WebView::reload() {
    if (!page_) return;
    const std::string uri = page_->engine->history().uri;
    const std::string target = uri.empty() ? url_ : uri;
    if (!shouldStartLoadWithRequest(target, WebViewNavigationType::Reload) || !page_) return;
    page_->engine->approve(target);
    page_->engine->reload();
}

void WebView::followLink(const std::string& url) {
    kx::Ref<URL> base = URL::withString(url_);
    kx::Ref<URL> resolved = base ? URL::withString(url, base) : URL::withString(url);
    const std::string target = resolved ? resolved->absoluteString() : url;
    if (!shouldStartLoadWithRequest(target, WebViewNavigationType::LinkClicked)) return;
    stopLoading();
    pending_ = Pending{true, false, {}, target, true};
    beginLoad();
}

// ---- the engine's events

void WebView::decide(const std::string& url, int type, bool sameView, WebPageDecision& decision) {
    const bool allow = shouldStartLoadWithRequest(url, static_cast<WebViewNavigationType>(type));
    if (allow && sameView) {
        decision.use();
        return;
    }
    decision.ignore();
    // A page that asks for a window of its own gets the page in this view.
    if (allow) {
        stopLoading();
        pending_ = Pending{true, false, {}, url, true};
        beginLoad();
    }
}

void WebView::loadEvent(WebPageLoadEvent kind) {
    // A load the page started itself (a link, a script, going back) counts from its start.
    if (!page_) return;
    const std::string uri = page_->engine->history().uri;
    if (!uri.empty()) url_ = uri;
    if (kind == WebPageLoadEvent::Started) {
        loading_ = true;
        committed_ = false;
        shownText_.reset();
        textMayHaveChanged();
        contentHeight_.reset();
        ++pagesShown_;
        didStartLoad();
        return;
    }
    // From here on the page holds the new document: its text is the new page's.
    textMayHaveChanged();
    if (kind == WebPageLoadEvent::Committed) {
        committed_ = true;
        return;
    }
    loading_ = false;
    page_->stale = true;
    setNeedsDisplay();
    heightStale_ = true;
    didFinishLoad();
}

void WebView::loadFailed(const kx::Ref<kx::Error>& error) {
    loading_ = false;
    didFailLoadWithError(error);
}

// ---- the page's questions

void WebView::ask(std::shared_ptr<WebPageDialog> dialog, WebPageDialogKind kind, const std::string& message,
                  const std::string& defaultText) {
    withdrawQuestion();
    auto question = std::make_shared<Question>();
    question->dialog = std::move(dialog);
    kx::Ref<URL> url = URL::withString(url_);
    const std::string title = url && url->host() ? *url->host() : std::string();
    if (kind == WebPageDialogKind::Alert) {
        question->alert = AlertView::withTitle(title, message, question, "OK", {});
    } else {
        question->alert = AlertView::withTitle(title, message, question, "Cancel", {"OK"});
    }
    if (kind == WebPageDialogKind::Prompt) {
        question->alert->addTextFieldWithPlaceholder("", false);
        question->alert->textFieldAtIndex(0)->setText(defaultText);
    }
    question_ = question;
    question->alert->show();
}

void WebView::withdrawQuestion() {
    std::shared_ptr<Question> question = std::move(question_);
    if (!question || question->answered) return;
    question->answer(question->alert->cancelButtonIndex());
    question->alert->dismissWithClickedButtonIndexAnimated(question->alert->cancelButtonIndex(), false);
}

void WebView::processEnded(WebPageProcessEnd why) {
    // The script that asked is gone with its process, and what the page showed with it.
    withdrawQuestion();
    shownText_.reset();
    textMayHaveChanged();
    if (!loading_) return;
    const char* reason = why == WebPageProcessEnd::Crashed ? "the page's process crashed"
                         : why == WebPageProcessEnd::ExceededMemory
                             ? "the page's process used more memory than it may"
                             : "the page stopped answering: its script ran too long";
    loadFailed(loadError(NetworkError::Unknown, url_, reason));
}

// ---- scripts and pictures

void WebView::evaluateJavaScriptFromString(std::string_view script, std::function<void(const std::string&)> done) {
    if (!page_) return;
    page_->engine->evaluate(script, [done = std::move(done)](const std::string& result) {
        if (done) done(result);
    });
    // What the script changes is painted by the engine, whose damage asks for a new picture.
    textMayHaveChanged();
}

std::string WebView::stringByEvaluatingJavaScriptFromString(std::string_view script) {
    if (!page_) return {};
    std::optional<std::string> result = page_->engine->evaluateAndWait(script, kScriptDeadline);
    // What the script changed is painted by the engine, whose damage asks for a new picture.
    textMayHaveChanged();
    return result.value_or(std::string());
}

void WebView::runScript(std::string_view script) {
    if (!page_) return;
    page_->engine->run(script);
    textMayHaveChanged();
}

std::string WebView::pageText() const {
    if (!page_ || !documentIsCurrent()) return {};
    if (textIsCurrent()) return *shownText_;
    auto* self = const_cast<WebView*>(this);
    const std::uint64_t at = textChanges_;
    std::optional<std::string> text = page_->engine->evaluateAndWait(kPageTextScript, kScriptDeadline);
    if (!text) return {};
    self->shownText_ = *text;
    self->textToldAt_ = at;
    return *text;
}

void WebView::askText() {
    if (!page_ || (textAsked_ && textAskedForPage_ == pagesShown_)) return;
    textAsked_ = true;
    textAskedForPage_ = pagesShown_;
    std::weak_ptr<WebView> weak = weakSelf();
    const std::uint64_t at = textChanges_;
    const std::uint64_t shown = pagesShown_;
    page_->engine->evaluate(kPageTextScript, [weak, at, shown](const std::string& text) {
        auto self = weak.lock();
        if (!self) return;
        if (self->textAskedForPage_ == shown) self->textAsked_ = false;
        // The answer of a page on its way out, or gone, is not what the view shows now.
        if (self->pagesShown_ != shown) return;
        // A read that waited for the page meanwhile told a later text.
        if (self->shownText_ && self->textToldAt_ > at) return;
        self->shownText_ = text;
        self->textToldAt_ = at;
    });
}

void WebView::tapAt(Point point) {
    if (!page_) return;
    textMayHaveChanged();
    page_->engine->click(point.x, point.y);
}

bool WebView::hasCurrentPicture() const { return page_ && lastSnapshot_ && !page_->stale && !page_->pictureAsked; }

std::uint64_t WebView::askForPicture() {
    if (!page_) return 0;
    page_->stale = true;
    setNeedsDisplay();
    return page_->picturesAsked + 1;
}

std::uint64_t WebView::picturesShown() const { return page_ ? page_->pictureShown : 0; }

// The picture is asked for when the view draws and the page has painted since the last one; it
// comes on a later turn, which draws the view again.
void WebView::drawRect(const Rect&) {
    if (page_) {
        if (page_->resize(bounds().size)) page_->stale = true;
        if (page_->stale && !page_->pictureAsked) {
            page_->stale = false;
            page_->pictureAsked = true;
            const std::uint64_t number = ++page_->picturesAsked;
            std::weak_ptr<WebView> weak = weakSelf();
            page_->engine->snapshot([weak, number](kx::Ref<Image> picture) {
                auto self = weak.lock();
                if (!self || !self->page_) return;
                self->page_->pictureAsked = false;
                const bool got = picture != nullptr;
                if (got) {
                    self->lastSnapshot_ = std::move(picture);
                    self->page_->pictureShown = number;
                }
                // Drawn again with it, or asked again when the page painted meanwhile.
                if (got || self->page_->stale) self->setNeedsDisplay();
            });
        }
    }
    // Until the first picture comes, the view's background stands in for the page.
    if (lastSnapshot_) lastSnapshot_->drawInRect(Rect{0, 0, lastSnapshot_->size().width, lastSnapshot_->size().height});
}

Size WebView::sizeThatFits(Size) const {
    const Size now = bounds().size;
    if (!page_ || loading_) return now;
    // Asked without waiting; a change is told when the answer comes, and lays the view out again.
    if (!contentHeight_ || heightStale_) const_cast<WebView*>(this)->askContentHeight();
    if (!contentHeight_) return now;
    return Size{now.width, *contentHeight_};
}

void WebView::askContentHeight() {
    if (!page_) return;
    if (heightAsked_) return;
    heightAsked_ = true;
    heightStale_ = false;
    std::weak_ptr<WebView> weak = weakSelf();
    const std::uint64_t shown = pagesShown_;
    page_->engine->evaluate(
        "document.documentElement ? Math.ceil(document.documentElement.getBoundingClientRect().height) : ''",
        [weak, shown](const std::string& answer) {
            auto self = weak.lock();
            if (!self) return;
            self->heightAsked_ = false;
            // The answer of a page on its way out, or gone: the next page is asked once it has
            // loaded (its layout's question may have come while this one was on its way).
            if (self->loading_) return;
            if (self->pagesShown_ != shown) {
                self->askContentHeight();
                return;
            }
            char* end = nullptr;
            const double height = std::strtod(answer.c_str(), &end);
            const bool read = !answer.empty() && end && !*end && std::isfinite(height) && height >= 0;
            if (read && self->contentHeight_ != height) {
                self->contentHeight_ = height;
                self->didChangeFittingSize();
            }
            // Painted again meanwhile: the next layout asks again.
        });
}

std::string WebView::dumpText() const {
    // Asked without waiting: a look at the screen holds nothing up, and comes again.
    if (page_ && documentIsCurrent() && !textIsCurrent()) const_cast<WebView*>(this)->askText();
    const std::string text = shownText_.value_or(std::string());
    // One line in the tree: the page's lines joined.
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos) {
            if (!out.empty()) out += " / ";
            out += line.substr(first);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// ---- delegate

bool WebView::shouldStartLoadWithRequest(const std::string& url, WebViewNavigationType type) {
    auto d = delegate();
    return d ? d->webViewShouldStartLoadWithRequest(*this, url, type) : true;
}

void WebView::didStartLoad() {
    if (auto d = delegate()) d->webViewDidStartLoad(*this);
}

void WebView::didFinishLoad() {
    if (auto d = delegate()) d->webViewDidFinishLoad(*this);
}

void WebView::didFailLoadWithError(const kx::Ref<kx::Error>& error) {
    if (auto d = delegate()) d->webViewDidFailLoadWithError(*this, error);
}

void WebView::didRefuseLoad(const std::string& pageURL, const std::string& url) {
    if (auto d = delegate()) d->webViewDidRefuseLoad(*this, pageURL, url);
}

void WebView::didChangeFittingSize() {
    if (auto s = superview()) s->setNeedsLayout();
    if (auto d = delegate()) d->webViewDidChangeFittingSize(*this);
}

}  // namespace plat
