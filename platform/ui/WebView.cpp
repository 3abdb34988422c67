#include "platform/ui/WebView.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/HTMLDocument.h"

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

WebView::Loader& defaultLoader() {
    // Never destroyed: loads run on threads the application detached, which may still ask for it
    // while static objects are torn down at exit.
    static auto& loader = *new WebView::Loader();
    return loader;
}

kx::Ref<kx::Error> loadError(NetworkError code, const std::string& url, const std::string& why) {
    auto info = kx::Dictionary::make();
    info->setObjectForKey(kx::Value(why), kx::Value(kx::kNSLocalizedDescriptionKey));
    info->setObjectForKey(kx::Value(url), kx::Value("NSErrorFailingURLStringKey"));
    return kx::Error::make(kNetworkErrorDomain, static_cast<int>(code), info);
}

// Files only: the engine gives views that load from the network a loader of its own.
std::function<void()> loadFile(const std::string& url, WebView::LoadCompletion completion) {
    kx::Ref<URL> parsed = URL::withString(url);
    std::optional<kx::Data> body;
    kx::Ref<kx::Error> error;
    if (!parsed || !parsed->scheme() || *parsed->scheme() != "file") {
        error = loadError(NetworkError::UnsupportedURL, url, "unsupported URL");
    } else if (!(body = FileManager::contentsAtPath(parsed->path()))) {
        error = loadError(NetworkError::Unknown, url, "the file cannot be read");
    }
    RunLoop::main()->perform([completion = std::move(completion), body = std::move(body), error] {
        completion(body, error);
    });
    return nullptr;
}

}  // namespace

WebView::WebView() : WebView(Rect{}) {}

WebView::WebView(const Rect& frame) : View(frame), engine_(std::make_unique<ScriptEngine>()) {
    setBackgroundColor(Color::whiteColor());
    engine_->setHost(this);
}

WebView::~WebView() {
    engine_->setHost(nullptr);
    if (cancelFetch_) cancelFetch_();
    for (auto& [id, timer] : timers_) timer->invalidate();
}

void WebView::setDefaultLoader(Loader loader) { defaultLoader() = std::move(loader); }

std::weak_ptr<WebView> WebView::weakSelf() {
    return std::static_pointer_cast<WebView>(shared_from_this());
}

// ---- loading

void WebView::stopLoading() {
    ++loadId_;
    if (cancelFetch_) {
        auto cancel = std::move(cancelFetch_);
        cancelFetch_ = nullptr;
        cancel();
    }
    loading_ = false;
}

void WebView::resetPage() {
    for (auto& [id, timer] : timers_) timer->invalidate();
    timers_.clear();
    navigations_.clear();
    engine_->setHost(nullptr);
    engine_ = std::make_unique<ScriptEngine>();
    engine_->setHost(this);
}

void WebView::loadHTMLStringBaseURL(std::string_view html, const std::string& baseURL) {
    stopLoading();
    HistoryEntry entry{baseURL.empty() ? std::string("about:blank") : baseURL, false, std::string(html)};
    record(entry);
    beginLoad(entry.url, false, std::move(entry.html));
}

void WebView::loadRequest(const std::string& url) {
    stopLoading();
    if (!shouldStartLoadWithRequest(url, WebViewNavigationType::Other)) return;
    record({url, true, {}});
    beginLoad(url, true, {});
}

void WebView::record(HistoryEntry entry) {
    if (!history_.empty()) history_.erase(history_.begin() + static_cast<std::ptrdiff_t>(historyIndex_) + 1, history_.end());
    history_.push_back(std::move(entry));
    historyIndex_ = history_.size() - 1;
}

void WebView::goTo(std::size_t index, WebViewNavigationType type) {
    if (index >= history_.size()) return;
    const HistoryEntry entry = history_[index];
    if (entry.fetch && !shouldStartLoadWithRequest(entry.url, type)) return;
    stopLoading();
    historyIndex_ = index;
    beginLoad(entry.url, entry.fetch, entry.html);
}

void WebView::goBack() {
    if (canGoBack()) goTo(historyIndex_ - 1, WebViewNavigationType::BackForward);
}

void WebView::goForward() {
    if (canGoForward()) goTo(historyIndex_ + 1, WebViewNavigationType::BackForward);
}

void WebView::reload() {
    if (!history_.empty()) goTo(historyIndex_, WebViewNavigationType::Reload);
}

void WebView::followLink(const std::string& url) { navigate(url, WebViewNavigationType::LinkClicked); }

void WebView::navigate(std::string url, WebViewNavigationType type) {
    kx::Ref<URL> base = URL::withString(url_);
    kx::Ref<URL> resolved = base ? URL::withString(url, base) : URL::withString(url);
    if (resolved) url = resolved->absoluteString();
    if (!shouldStartLoadWithRequest(url, type)) return;
    stopLoading();
    navigations_.clear();
    record({url, true, {}});
    beginLoad(url, true, {});
}

void WebView::beginLoad(const std::string& url, bool fetch, std::string html) {
    const std::uint64_t id = ++loadId_;
    loading_ = true;
    url_ = url;
    std::weak_ptr<WebView> weak = weakSelf();
    // Start comes on the next turn, the page on a later one, as the platform reports them.
    RunLoop::main()->perform([weak, id, fetch, url, html = std::move(html)]() mutable {
        auto self = weak.lock();
        if (!self || self->loadId_ != id) return;
        self->didStartLoad();
        if (self->loadId_ != id) return;
        auto finish = [weak, id](std::optional<kx::Data> body, kx::Ref<kx::Error> error) {
            auto view = weak.lock();
            if (!view || view->loadId_ != id) return;
            view->cancelFetch_ = nullptr;
            if (error || !body) {
                view->loading_ = false;
                view->didFailLoadWithError(error ? error : loadError(NetworkError::Unknown, view->url_, "no data"));
                return;
            }
            view->showDocument(body->view());
            if (view->loadId_ != id) return;
            view->loading_ = false;
            view->didFinishLoad();
        };
        if (!fetch) {
            RunLoop::main()->perform([finish, html = std::move(html)] {
                finish(kx::Data(html.data(), html.size()), nullptr);
            });
            return;
        }
        const Loader& loader = self->loader_ ? self->loader_ : defaultLoader();
        auto cancel = loader ? loader(url, finish) : loadFile(url, finish);
        if (self->loadId_ == id) self->cancelFetch_ = std::move(cancel);
        else if (cancel) cancel();
    });
}

void WebView::showDocument(std::string_view html) {
    resetPage();
    HTMLDocument::Parsed parsed = HTMLDocument::parse(html);
    margin_ = parsed.body.margin;
    fontSize_ = parsed.body.fontSize;
    const double* c = parsed.body.color;
    textColor_ = c[0] >= 0 ? std::optional<Color>(Color::rgba(c[0], c[1], c[2], c[3])) : std::nullopt;
    textAlign_ = parsed.body.textAlign;
    const double* b = parsed.body.background;
    if (b[0] >= 0) setBackgroundColor(Color::rgba(b[0], b[1], b[2], b[3]));
    engine_->evaluate("__kxSetLocation(\"" + ScriptEngine::quotedStringBody(url_) + "\")");
    auto count = engine_->evaluate("__kxLoadDocument(" + parsed.tree + ")");
    const int scripts = count.ok() ? std::atoi(count.value->c_str()) : 0;
    const std::uint64_t id = loadId_;
    for (int i = 0; i < scripts && loadId_ == id; ++i) {
        // A script that fails stops itself only, as in a page.
        engine_->evaluate("__kxRunPageScript(" + std::to_string(i) + ")");
    }
    pageChanged();
}

void WebView::pageChanged() {
    blocksStale_ = true;
    setNeedsDisplay();
}

std::string WebView::stringByEvaluatingJavaScriptFromString(std::string_view script) {
    auto result = engine_->evaluate(script);
    pageChanged();
    return result.ok() ? *result.value : std::string();
}

ScriptEngine& WebView::scriptEngine() {
    pageChanged();
    return *engine_;
}

// ---- what the page asks for

void WebView::scriptNavigate(const std::string& url) {
    navigations_.push_back(url);
    if (navigations_.size() > 1) return;
    std::weak_ptr<WebView> weak = weakSelf();
    RunLoop::main()->perform([weak] {
        if (auto self = weak.lock()) self->runNavigations();
    });
}

void WebView::runNavigations() {
    // Each navigation is decided in the order the page asked; one that loads a new page drops
    // the rest, which belonged to the page it replaces.
    while (!navigations_.empty()) {
        std::string url = navigations_.front();
        navigations_.erase(navigations_.begin());
        kx::Ref<URL> base = URL::withString(url_);
        kx::Ref<URL> resolved = base ? URL::withString(url, base) : URL::withString(url);
        if (resolved) url = resolved->absoluteString();
        if (!shouldStartLoadWithRequest(url, WebViewNavigationType::Other)) continue;
        stopLoading();
        navigations_.clear();
        record({url, true, {}});
        beginLoad(url, true, {});
        return;
    }
}

void WebView::scriptScheduleTimer(int id, double seconds, bool repeats) {
    std::weak_ptr<WebView> weak = weakSelf();
    ScriptEngine* engine = engine_.get();
    auto timer = Timer::scheduled(seconds, repeats, [weak, engine, id, repeats](Timer& t) {
        auto self = weak.lock();
        if (!self || self->engine_.get() != engine) {
            t.invalidate();
            return;
        }
        if (!repeats) std::erase_if(self->timers_, [id](const auto& entry) { return entry.first == id; });
        self->engine_->evaluate("__kxFireTimer(" + std::to_string(id) + (repeats ? ",true)" : ",false)"));
        self->pageChanged();
    });
    timers_.emplace_back(id, timer);
}

void WebView::scriptCancelTimer(int id) {
    std::erase_if(timers_, [id](const auto& entry) {
        if (entry.first != id) return false;
        entry.second->invalidate();
        return true;
    });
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

// ---- rendering

const std::vector<WebView::Block>& WebView::blocks() {
    if (!blocksStale_) return blocks_;
    blocksStale_ = false;
    blocks_.clear();
    auto text = engine_->evaluate("__kxRenderText()");
    if (!text.ok()) return blocks_;
    std::string_view all(*text.value);
    while (!all.empty()) {
        std::size_t end = all.find('\x1e');
        std::string_view block = all.substr(0, end);
        std::size_t split = block.find('\x1f');
        if (split != std::string_view::npos) {
            blocks_.push_back({std::string(block.substr(0, split)), std::string(block.substr(split + 1))});
        }
        if (end == std::string_view::npos) break;
        all.remove_prefix(end + 1);
    }
    return blocks_;
}

std::vector<std::string> WebView::renderedBlocks() {
    std::vector<std::string> out;
    for (const Block& b : blocks()) out.push_back(b.kind == "LI" ? "\xE2\x80\xA2 " + b.text : b.text);
    return out;
}

double WebView::layoutBlocks(double width,
                             const std::function<bool(const std::string&, const Font&, const Color&, const Rect&,
                                                      bool)>& draw) {
    double y = margin_;
    const Color color = textColor_.value_or(Color::blackColor());
    for (const Block& b : blocks()) {
        double size = fontSize_;
        bool bold = false;
        Color ink = color;
        std::string text = b.text;
        if (b.kind.size() == 2 && b.kind[0] == 'H') {
            static constexpr double kScale[] = {2.0, 1.5, 1.17, 1.0, 0.83, 0.67};
            size = fontSize_ * kScale[std::clamp(b.kind[1] - '1', 0, 5)];
            bold = true;
        } else if (b.kind == "A") {
            ink = Color::rgba(0, 0, 0.93);
        } else if (b.kind == "LI") {
            text = "\xE2\x80\xA2 " + text;
        }
        kx::Ref<Font> font = bold ? Font::boldSystemFontOfSize(size) : Font::systemFontOfSize(size);
        Size used = StringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(
            text, *font, Size{width, TextLayoutOptions::kNoTextLimit}, LineBreakMode::WordWrap);
        if (draw && !draw(text, *font, ink, Rect{margin_, y, width, used.height}, b.kind == "A")) break;
        y += used.height + size * 0.5;
    }
    return y;
}

void WebView::drawRect(const Rect&) {
    GraphicsContext* context = currentContext();
    if (!context) return;
    const double width = bounds().size.width - 2 * margin_;
    if (width <= 0) return;
    const double limit = bounds().size.height;
    layoutBlocks(width, [&](const std::string& text, const Font& font, const Color& ink, const Rect& rect, bool link) {
        TextLayoutOptions options;
        options.bounds = Size{width, TextLayoutOptions::kNoTextLimit};
        options.alignment = textAlign_ == 1 ? TextAlignment::Center : textAlign_ == 2 ? TextAlignment::Right
                                                                                        : TextAlignment::Left;
        context->setFillColor(ink);
        Size drawn = drawText(*context, text, font, Rect{rect.origin.x, rect.origin.y, width, limit}, options);
        if (link) context->fillRect(Rect{margin_, rect.origin.y + drawn.height - 1, std::min(drawn.width, width), 1});
        return rect.origin.y + drawn.height <= limit;
    });
}

Size WebView::sizeThatFits(Size) const {
    const double viewWidth = bounds().size.width;
    const double width = viewWidth - 2 * margin_;
    if (width <= 0) return Size{viewWidth, 2 * margin_};
    return Size{viewWidth, const_cast<WebView*>(this)->layoutBlocks(width, nullptr) + margin_};
}

std::string WebView::dumpText() const {
    std::string out;
    for (const Block& b : const_cast<WebView*>(this)->blocks()) {
        if (!out.empty()) out += " / ";
        out += b.text;
    }
    return out;
}

}  // namespace plat
