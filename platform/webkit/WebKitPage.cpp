#include "platform/webkit/WebKitPage.h"

#include <cairo.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/runtime/CheckedInteger.h"


namespace plat {

namespace {

WebPageFailure failureOf(const GError* error) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return WebPageFailure::Cancelled;
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
        return WebPageFailure::UnsupportedURL;
    }
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        if (error->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) return WebPageFailure::UnsupportedURL;
        return WebPageFailure::Other;
    }
    if (error->domain == G_RESOLVER_ERROR) return WebPageFailure::CannotFindHost;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
                return WebPageFailure::CannotConnectToHost;
            case G_IO_ERROR_TIMED_OUT:
                return WebPageFailure::TimedOut;
            case G_IO_ERROR_CONNECTION_CLOSED:
                return WebPageFailure::ConnectionLost;
            default:
                break;
        }
    }
    return WebPageFailure::Other;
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

// The engine's picture as ARGB32 pixels at the surface's device scale.
WebPagePicture pictureOf(cairo_surface_t* surface) {
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(surface, &sx, &sy);
    cairo_surface_t* image = surface;
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_t* probe = cairo_create(surface);
        cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
        cairo_destroy(probe);
        image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kx::checkedInteger<int>(std::ceil((x2 - x1) * sx)),
                                           kx::checkedInteger<int>(std::ceil((y2 - y1) * sy)));
        cairo_surface_set_device_scale(image, sx, sy);
        cairo_t* cr = cairo_create(image);
        cairo_set_source_surface(cr, surface, -x1, -y1);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    cairo_surface_flush(image);
    WebPagePicture out;
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    if (data && width > 0 && height > 0) {
        out.width = width;
        out.height = height;
        out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                        data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(width) * 4);
        }
    }
    if (image != surface) cairo_surface_destroy(image);
    return out;
}

// A navigation decision held until the view answers it.
class Decision : public WebPageDecision {
public:
    explicit Decision(WebKitPolicyDecision* decision) : decision_(decision) { g_object_ref(decision_); }
    ~Decision() override {
        if (!answered_) webkit_policy_decision_ignore(decision_);
        g_object_unref(decision_);
    }
    void use() override {
        if (answered_) return;
        answered_ = true;
        webkit_policy_decision_use(decision_);
    }
    void ignore() override {
        if (answered_) return;
        answered_ = true;
        webkit_policy_decision_ignore(decision_);
    }

private:
    WebKitPolicyDecision* decision_;
    bool answered_ = false;
};

std::string uriOf(WebKitBackForwardListItem* item) {
    const gchar* uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
    return uri ? uri : "";
}

}  // namespace

// The engine's signals, handed to the client.
struct WebKitPage::Signals {
    static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* page = static_cast<WebKitPage*>(data);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        page->client_.pageDecides(std::make_shared<Decision>(decision), uri ? uri : "",
                                  static_cast<int>(webkit_navigation_action_get_navigation_type(action)),
                                  type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
        return TRUE;
    }

    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* page = static_cast<WebKitPage*>(data);
        switch (event) {
            case WEBKIT_LOAD_STARTED:
                page->client_.pageLoadChanged(WebPageLoadEvent::Started);
                break;
            case WEBKIT_LOAD_COMMITTED:
                page->client_.pageLoadChanged(WebPageLoadEvent::Committed);
                break;
            case WEBKIT_LOAD_FINISHED:
                page->client_.pageLoadChanged(WebPageLoadEvent::Finished);
                break;
            default:
                break;
        }
    }

    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        auto* page = static_cast<WebKitPage*>(data);
        page->client_.pageLoadFailed(uri ? uri : "", failureOf(error), error->message ? error->message : "");
        // No error page: the view's delegate shows what it wants.
        return TRUE;
    }

    static gboolean damage(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<WebKitPage*>(data)->client_.pageDamaged();
        return FALSE;
    }

    static void historyChanged(GObject*, gpointer, gpointer data) {
        static_cast<WebKitPage*>(data)->client_.pageHistoryChanged();
    }

    static void backForwardChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) {
        static_cast<WebKitPage*>(data)->client_.pageHistoryChanged();
    }
};

WebKitPage::WebKitPage(WebKitWebContext* context, WebPageClient& client, int width, int height) : client_(client) {
    window_ = gtk_offscreen_window_new();
    g_object_ref_sink(window_);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // No GPU here: drawn in software, which also holds less memory.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    resize(width, height);
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decide), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
    g_signal_connect(window_, "damage-event", G_CALLBACK(Signals::damage), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(Signals::historyChanged), this);
    g_signal_connect(webkit_web_view_get_back_forward_list(view_), "changed", G_CALLBACK(Signals::backForwardChanged),
                     this);
}

WebKitPage::~WebKitPage() {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    webkit_web_view_stop_loading(view_);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
}

void WebKitPage::resize(int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void WebKitPage::loadHTML(const std::string& html, const std::string& baseURL) {
    webkit_web_view_load_html(view_, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
}

void WebKitPage::loadURI(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void WebKitPage::stopLoading() { webkit_web_view_stop_loading(view_); }

WebPageHistory WebKitPage::history() const {
    WebPageHistory out;
    const gchar* uri = webkit_web_view_get_uri(view_);
    out.uri = uri ? uri : "";
    out.canGoBack = webkit_web_view_can_go_back(view_);
    out.canGoForward = webkit_web_view_can_go_forward(view_);
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view_);
    out.backURI = uriOf(webkit_back_forward_list_get_back_item(list));
    out.forwardURI = uriOf(webkit_back_forward_list_get_forward_item(list));
    return out;
}

void WebKitPage::goBack() { webkit_web_view_go_back(view_); }

void WebKitPage::goForward() { webkit_web_view_go_forward(view_); }

void WebKitPage::reload() { webkit_web_view_reload(view_); }

void WebKitPage::addStartScript(const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
    webkit_user_script_unref(script);
}

void WebKitPage::evaluate(std::string_view script, std::function<void(std::string)> done) {
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::string text;
            if (value) {
                text = resultText(value);
                g_object_unref(value);
            }
            if (error) g_error_free(error);
            (*done)(std::move(text));
        },
        new std::function<void(std::string)>(std::move(done)));
}

void WebKitPage::snapshot(std::function<void(WebPagePicture)> done) {
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(WebPagePicture)>> done(
                static_cast<std::function<void(WebPagePicture)>*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            WebPagePicture picture;
            if (surface) {
                picture = pictureOf(surface);
                cairo_surface_destroy(surface);
            }
            if (error) g_error_free(error);
            (*done)(std::move(picture));
        },
        new std::function<void(WebPagePicture)>(std::move(done)));
}

void WebKitPage::click(double x, double y) {
    GtkWidget* widget = GTK_WIDGET(view_);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = event->button.x_root = x;
        event->button.y = event->button.y_root = y;
        event->button.button = GDK_BUTTON_PRIMARY;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        if (pointer) gdk_event_set_device(event, pointer);
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
}

}  // namespace plat
