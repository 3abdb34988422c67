#include "platform/ui/WebView.h"

#include <cairo.h>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Image.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/WebEngine.h"
#include "platform/ui/WebEngineContext.h"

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

enum LoadEvent { Started, Committed, Finished };

kx::Ref<kx::Error> loadError(NetworkError code, const std::string& url, const std::string& why) {
    auto info = kx::Dictionary::make();
    info->setObjectForKey(kx::Value(why), kx::Value(kx::kNSLocalizedDescriptionKey));
    info->setObjectForKey(kx::Value(url), kx::Value("NSErrorFailingURLStringKey"));
    return kx::Error::make(kNetworkErrorDomain, static_cast<int>(code), info);
}

NetworkError networkErrorOf(const GError* error) {
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
        return NetworkError::UnsupportedURL;
    }
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        if (error->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) return NetworkError::UnsupportedURL;
        return NetworkError::Unknown;
    }
    if (error->domain == G_RESOLVER_ERROR) return NetworkError::CannotFindHost;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
                return NetworkError::CannotConnectToHost;
            case G_IO_ERROR_TIMED_OUT:
                return NetworkError::TimedOut;
            case G_IO_ERROR_CONNECTION_CLOSED:
                return NetworkError::NetworkConnectionLost;
            default:
                break;
        }
    }
    return NetworkError::Unknown;
}

// A script's completion value as text.
std::string resultText(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return {};
    char* text = nullptr;
    if (jsc_value_is_string(value) || jsc_value_is_number(value) || jsc_value_is_boolean(value)) {
        text = jsc_value_to_string(value);
    } else {
        text = jsc_value_to_json(value, 0);
    }
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// A picture of the engine's as an image of ours (premultiplied ARGB both), `pointWidth` points
// wide.
kx::Ref<Image> imageOf(cairo_surface_t* surface, int pointWidth) {
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(surface, &sx, &sy);
    cairo_surface_t* image = surface;
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_t* probe = cairo_create(surface);
        cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
        cairo_destroy(probe);
        image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil((x2 - x1) * sx)),
                                           static_cast<int>(std::ceil((y2 - y1) * sy)));
        cairo_surface_set_device_scale(image, sx, sy);
        cairo_t* cr = cairo_create(image);
        cairo_set_source_surface(cr, surface, -x1, -y1);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    cairo_surface_flush(image);
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    kx::Ref<Image> out;
    if (data && width > 0 && height > 0) {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                        data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(width) * 4);
        }
        // The picture holds the device's pixels whatever scale the surface reports.
        out = std::make_shared<Image>(width, height, static_cast<double>(width) / std::max(1, pointWidth),
                                      std::move(pixels));
    }
    if (image != surface) cairo_surface_destroy(image);
    return out;
}

// What an asynchronous call of the engine answers; shared with its callback, which may come
// after the caller stopped waiting.
template <class T>
struct Answer {
    bool done = false;
    T value{};
    int width = 0;
};

}  // namespace

// The engine's view in an off-screen window of the frame's size. Its signals are handled on
// the main run loop's next turn, never inside a call that waits for the engine.
struct WebView::Page {
    WebView* owner = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    int width = 0;
    int height = 0;
    // The URLs of the loads the view itself started, already decided.
    std::deque<std::string> approved;
    // The current load failed: its finish is no finish.
    bool failed = false;
    bool damageQueued = false;

    explicit Page(WebView* view);
    ~Page();
    void resize(Size size);
    bool consumeApproved(const std::string& uri);

    static gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer data);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
    static gboolean onDamage(GtkWidget*, GdkEvent*, gpointer data);
};

WebView::Page::Page(WebView* view) : owner(view) {
    window = gtk_offscreen_window_new();
    g_object_ref_sink(window);
    this->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webEngineContext(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(this->view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(this->view));
    resize(view->bounds().size);
    gtk_widget_show_all(window);
    g_signal_connect(this->view, "decide-policy", G_CALLBACK(onDecide), this);
    g_signal_connect(this->view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(this->view, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(window, "damage-event", G_CALLBACK(onDamage), this);
}

WebView::Page::~Page() {
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(window, this);
    webkit_web_view_stop_loading(view);
    gtk_widget_destroy(window);
    g_object_unref(window);
}

void WebView::Page::resize(Size size) {
    const int w = std::max(1, static_cast<int>(std::lround(size.width)));
    const int h = std::max(1, static_cast<int>(std::lround(size.height)));
    if (w == width && h == height) return;
    width = w;
    height = h;
    gtk_widget_set_size_request(GTK_WIDGET(view), w, h);
    gtk_window_resize(GTK_WINDOW(window), w, h);
}

bool WebView::Page::consumeApproved(const std::string& uri) {
    for (auto it = approved.begin(); it != approved.end(); ++it) {
        // The engine writes a URL in its normal form ("http://host" gets its "/").
        if (*it == uri || *it + "/" == uri) {
            approved.erase(approved.begin(), it + 1);
            return true;
        }
    }
    return false;
}

gboolean WebView::Page::onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* page = static_cast<Page*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri ? uri : "";
    const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!newWindow && page->consumeApproved(url)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    const int navigation = static_cast<int>(webkit_navigation_action_get_navigation_type(action));
    g_object_ref(decision);
    std::weak_ptr<WebView> weak = page->owner->weakSelf();
    RunLoop::main()->perform([weak, url, navigation, newWindow, decision] {
        auto self = weak.lock();
        if (!self || !self->page_) {
            webkit_policy_decision_ignore(decision);
            g_object_unref(decision);
            return;
        }
        self->decide(url, navigation, !newWindow, decision);
    });
    return TRUE;
}

void WebView::Page::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* page = static_cast<Page*>(data);
    int kind = -1;
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            page->failed = false;
            kind = Started;
            break;
        case WEBKIT_LOAD_COMMITTED:
            kind = Committed;
            break;
        case WEBKIT_LOAD_FINISHED:
            // The engine finishes a failed load too; that load has been reported already.
            if (page->failed) return;
            kind = Finished;
            break;
        default:
            return;
    }
    std::weak_ptr<WebView> weak = page->owner->weakSelf();
    const std::uint64_t generation = page->owner->generation_;
    RunLoop::main()->perform([weak, kind, generation] {
        if (auto self = weak.lock()) self->loadEvent(kind, generation);
    });
}

gboolean WebView::Page::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* page = static_cast<Page*>(data);
    page->failed = true;
    // A load stopped or replaced is no failure of the page.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
    std::string url = uri ? uri : "";
    kx::Ref<kx::Error> failure = loadError(networkErrorOf(error), url, error->message ? error->message : "");
    std::weak_ptr<WebView> weak = page->owner->weakSelf();
    const std::uint64_t generation = page->owner->generation_;
    RunLoop::main()->perform([weak, generation, failure] {
        if (auto self = weak.lock()) self->loadFailed(generation, failure);
    });
    // No error page: the delegate shows what it wants.
    return TRUE;
}

gboolean WebView::Page::onDamage(GtkWidget*, GdkEvent*, gpointer data) {
    auto* page = static_cast<Page*>(data);
    if (page->damageQueued) return FALSE;
    page->damageQueued = true;
    std::weak_ptr<WebView> weak = page->owner->weakSelf();
    RunLoop::main()->perform([weak] {
        auto self = weak.lock();
        if (!self || !self->page_) return;
        self->page_->damageQueued = false;
        self->setNeedsDisplay();
    });
    return FALSE;
}

WebView::WebView() : WebView(Rect{}) {}

WebView::WebView(const Rect& frame) : View(frame) { setBackgroundColor(Color::whiteColor()); }

WebView::~WebView() = default;

std::weak_ptr<WebView> WebView::weakSelf() { return std::static_pointer_cast<WebView>(shared_from_this()); }

WebView::Page* WebView::page() {
    if (page_) return page_.get();
    if (!window() || !WebEngine::start()) return nullptr;
    page_ = std::make_unique<Page>(this);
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
    loading_ = true;
    url_ = pending_.url;
    textCache_.clear();
    if (window()) startPending();
}

void WebView::startPending() {
    if (!pending_.active) return;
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
            self->loadFailed(generation, error);
        });
        return;
    }
    p->resize(bounds().size);
    p->approved.push_back(load.url);
    if (load.html) {
        webkit_web_view_load_html(p->view, load.text.c_str(), load.url == "about:blank" ? nullptr : load.url.c_str());
    } else {
        webkit_web_view_load_uri(p->view, load.url.c_str());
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
        page_->approved.clear();
        if (loading_) webkit_web_view_stop_loading(page_->view);
    }
    loading_ = false;
}

bool WebView::canGoBack() const { return page_ && webkit_web_view_can_go_back(page_->view); }

bool WebView::canGoForward() const { return page_ && webkit_web_view_can_go_forward(page_->view); }

// History steps are asked here, before the engine moves: a step the delegate refuses leaves
// the engine's history where it was.
void WebView::goBack() {
    if (!canGoBack()) return;
    WebKitBackForwardListItem* item = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(page_->view));
    const std::string target = item ? webkit_back_forward_list_item_get_uri(item) : "";
    if (!shouldStartLoadWithRequest(target, WebViewNavigationType::BackForward) || !page_) return;
    page_->approved.push_back(target);
    webkit_web_view_go_back(page_->view);
}

void WebView::goForward() {
    if (!canGoForward()) return;
    WebKitBackForwardListItem* item =
        webkit_back_forward_list_get_forward_item(webkit_web_view_get_back_forward_list(page_->view));
    const std::string target = item ? webkit_back_forward_list_item_get_uri(item) : "";
    if (!shouldStartLoadWithRequest(target, WebViewNavigationType::BackForward) || !page_) return;
    page_->approved.push_back(target);
    webkit_web_view_go_forward(page_->view);
}

void WebView::reload() {
    if (!page_) return;
    const gchar* uri = webkit_web_view_get_uri(page_->view);
    const std::string target = uri ? uri : url_;
    if (!shouldStartLoadWithRequest(target, WebViewNavigationType::Reload) || !page_) return;
    page_->approved.push_back(target);
    webkit_web_view_reload(page_->view);
}

void WebView::followLink(const std::string& url) {
    kx::Ref<URL> base = URL::withString(url_);
    kx::Ref<URL> resolved = base ? URL::withString(url, base) : URL::withString(url);
    const std::string target = resolved ? resolved->absoluteString() : url;
    if (!shouldStartLoadWithRequest(target, WebViewNavigationType::LinkClicked)) return;
    stopLoading();
    pending_ = Pending{true, false, {}, target};
    beginLoad();
}

// ---- the engine's events

void WebView::decide(const std::string& url, int type, bool sameView, void* handle) {
    auto* decision = static_cast<WebKitPolicyDecision*>(handle);
    const bool allow = shouldStartLoadWithRequest(url, static_cast<WebViewNavigationType>(type));
    if (allow && sameView) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
        // A page that asks for a window of its own gets the page in this view.
        if (allow) {
            stopLoading();
            pending_ = Pending{true, false, {}, url};
            beginLoad();
        }
    }
    g_object_unref(decision);
}

void WebView::loadEvent(int event, std::uint64_t generation) {
    // A load the page started itself (a link, a script, going back) counts from its start.
    if (!page_) return;
    if (event == Started) {
        if (generation != generation_) {
            if (loading_) return;
            generation = ++generation_;
        }
        loading_ = true;
        const gchar* uri = webkit_web_view_get_uri(page_->view);
        if (uri && *uri) url_ = uri;
        textCache_.clear();
        didStartLoad();
        return;
    }
    if (generation != generation_) return;
    const gchar* uri = webkit_web_view_get_uri(page_->view);
    if (uri && *uri) url_ = uri;
    if (event == Committed) return;
    loading_ = false;
    setNeedsDisplay();
    didFinishLoad();
}

void WebView::loadFailed(std::uint64_t generation, const kx::Ref<kx::Error>& error) {
    if (generation != generation_) return;
    loading_ = false;
    didFailLoadWithError(error);
}

// ---- scripts and pictures

std::string WebView::stringByEvaluatingJavaScriptFromString(std::string_view script) {
    if (!page_) return {};
    auto answer = std::make_shared<Answer<std::string>>();
    webkit_web_view_evaluate_javascript(
        page_->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* holder = static_cast<std::shared_ptr<Answer<std::string>>*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                (*holder)->value = resultText(value);
                g_object_unref(value);
            }
            if (error) g_error_free(error);
            (*holder)->done = true;
            delete holder;
        },
        new std::shared_ptr<Answer<std::string>>(answer));
    WebEngine::spinUntil([&] { return answer->done; }, kScriptDeadline);
    setNeedsDisplay();
    textCache_.clear();
    return answer->done ? answer->value : std::string();
}

std::string WebView::pageText() const {
    if (!page_) return {};
    if (textCache_.empty()) {
        textCache_ = const_cast<WebView*>(this)->stringByEvaluatingJavaScriptFromString(
            "document.body ? document.body.innerText : ''");
    }
    return textCache_;
}

kx::Ref<Image> WebView::snapshot(bool fresh) {
    if (!page_ || !fresh) return lastSnapshot_;
    page_->resize(bounds().size);
    auto answer = std::make_shared<Answer<kx::Ref<Image>>>();
    answer->width = page_->width;
    webkit_web_view_get_snapshot(
        page_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* holder = static_cast<std::shared_ptr<Answer<kx::Ref<Image>>>*>(data);
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (surface) {
                (*holder)->value = imageOf(surface, (*holder)->width);
                cairo_surface_destroy(surface);
            }
            if (error) g_error_free(error);
            (*holder)->done = true;
            delete holder;
        },
        new std::shared_ptr<Answer<kx::Ref<Image>>>(answer));
    WebEngine::spinUntil([&] { return answer->done; }, kSnapshotDeadline);
    if (answer->done && answer->value) lastSnapshot_ = answer->value;
    return lastSnapshot_;
}

void WebView::drawRect(const Rect&) {
    kx::Ref<Image> picture = snapshot(true);
    if (picture) picture->drawInRect(Rect{0, 0, picture->size().width, picture->size().height});
}

Size WebView::sizeThatFits(Size) const {
    const Size now = bounds().size;
    if (!page_ || loading_) return now;
    const std::string height = const_cast<WebView*>(this)->stringByEvaluatingJavaScriptFromString(
        "Math.ceil(document.documentElement.getBoundingClientRect().height)");
    char* end = nullptr;
    double h = std::strtod(height.c_str(), &end);
    if (height.empty() || !end || *end) return now;
    return Size{now.width, h};
}

std::string WebView::dumpText() const {
    std::string text = pageText();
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

}  // namespace plat
