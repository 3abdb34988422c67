/*
 * Runs one web page in an offscreen GTK window and reports what happens in it to a WebPageClient.
 * Commands go to the WebKitGTK view; its signals come back through static handlers that receive
 * the page as their data pointer and turn toolkit values into the platform's types. Navigation
 * decisions and script questions reach the client as objects it may answer later; one dropped
 * unanswered counts as refused. A timer keeps asking the page's process a small question and ends
 * the process when the answer takes too long. The last load asked for is remembered until it
 * commits, so a process lost before then gets that load once more.
 */
#include "platform/webkit/WebKitPage.h"

#include <cairo.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/runtime/CheckedInteger.h"

namespace plat {

namespace {

// Maps a toolkit error to the platform's failure kinds, first by exact code, then by domain; what
// matches nothing is Other. For instance G_IO_ERROR_CONNECTION_REFUSED gives CannotConnectToHost,
// while any resolver error gives CannotFindHost. The error must not be null, since its domain is
// read directly.
WebPageFailure failureOf(const GError* error) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return WebPageFailure::Cancelled;
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
        return WebPageFailure::UnsupportedURL;
    }
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        if (error->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) return WebPageFailure::UnsupportedURL;
        return WebPageFailure::Other;
    }
    // The whole resolver domain maps to one failure, whatever the code: each means the name could
    // not be turned into an address.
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
    // Undefined and null give an empty string, so a caller cannot tell them from a script that
    // returned "".
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return {};
    char* text = nullptr;
    // Plain values are taken as they are and the rest as JSON: the string abc comes out without
    // quotes, 42 as "42", an array of 1 and 2 as "[1,2]". JSON would put quotes around the string.
    if (jsc_value_is_string(value) || jsc_value_is_number(value) || jsc_value_is_boolean(value)) {
        text = jsc_value_to_string(value);
    } else {
        text = jsc_value_to_json(value, 0);
    }
    // A value that has no JSON form yields a null text, which becomes an empty string; g_free
    // accepts the null.
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// The engine's picture as ARGB32 pixels at the surface's device scale.
WebPagePicture pictureOf(cairo_surface_t* surface) {
    // The scale is pixels per user-space unit. It is needed below because the clip extents are in
    // units while an image surface is created in pixels.
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(surface, &sx, &sy);
    cairo_surface_t* image = surface;
    // Only an ARGB32 image surface can be read in place; anything else is first painted onto one,
    // so the copying below deals with a single layout of four bytes per pixel.
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // A general cairo surface has no call for its size, so the clip of a fresh context stands
        // in for it: with nothing clipped yet it covers the surface.
        cairo_t* probe = cairo_create(surface);
        cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
        cairo_destroy(probe);
        // Units times scale, rounded up so that a partial pixel at the edge is kept: extents of
        // 320 by 480 at scale 2 make an image of 640 by 960 pixels.
        image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kx::checkedInteger<int>(std::ceil((x2 - x1) * sx)),
                                           kx::checkedInteger<int>(std::ceil((y2 - y1) * sy)));
        // With the same device scale on the copy, the paint below maps pixel to pixel instead of
        // drawing the picture at unit scale into a corner.
        cairo_surface_set_device_scale(image, sx, sy);
        cairo_t* cr = cairo_create(image);
        // The offset moves the top left corner of the extents to the image's origin.
        cairo_set_source_surface(cr, surface, -x1, -y1);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    // Cairo requires a flush before the pixels are read directly, or drawing still pending could
    // be missed.
    cairo_surface_flush(image);
    WebPagePicture out;
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    // A surface with no data or no area leaves the picture as constructed, which is how a caller
    // sees that there is nothing to show.
    if (data && width > 0 && height > 0) {
        out.width = width;
        out.height = height;
        out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        // Rows are copied one at a time because cairo's stride may be larger than width times
        // four; the result is packed with no padding between rows.
        for (int y = 0; y < height; ++y) {
            std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                        data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(width) * 4);
        }
    }
    // Only the copy made here is destroyed; the surface passed in stays the caller's.
    if (image != surface) cairo_surface_destroy(image);
    return out;
}

// A navigation decision held until the view answers it.
class Decision : public WebPageDecision {
public:
    // The reference keeps the decision alive after the signal handler returns, which is what lets
    // the client answer later.
    explicit Decision(WebKitPolicyDecision* decision) : decision_(decision) { g_object_ref(decision_); }
    ~Decision() override {
        // Dropped without an answer, the navigation is refused rather than left pending.
        if (!answered_) webkit_policy_decision_ignore(decision_);
        g_object_unref(decision_);
    }
    void use() override {
        // The first answer stands: a second use or ignore does nothing, and the destructor then
        // only lets go of the reference.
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

// How often the watch looks at the page's process.
constexpr unsigned kWatchIntervalMs = 250;

}  // namespace

// A question of the page's script, held open (the script waits) until it is answered.
struct WebKitPage::OpenDialog {
    WebKitScriptDialog* dialog;
    WebPageDialogKind kind;
    bool closed = false;

    // Takes a reference of its own, released in close, so the dialog outlives the signal that
    // brought it and the script stays waiting.
    OpenDialog(WebKitScriptDialog* d, WebPageDialogKind k) : dialog(webkit_script_dialog_ref(d)), kind(k) {}
    ~OpenDialog() { close(false, {}); }
    // Settles the question once. The answer has to be set before the toolkit's close, which lets
    // the script go on, and the reference is dropped last. After that the dialog pointer must not
    // be used, which the closed flag ensures for repeated calls. An alert has no answer to set and
    // is simply closed.
    void close(bool accepted, const std::string& text) {
        if (closed) return;
        closed = true;
        if (kind == WebPageDialogKind::Confirm) webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
        // A prompt cancelled answers no text at all.
        if (kind == WebPageDialogKind::Prompt) {
            webkit_script_dialog_prompt_set_text(dialog, accepted ? text.c_str() : nullptr);
        }
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
    }
};

// What the watch knows of the page's process.
struct WebKitPage::Watch {
    // The way back to the page for work that runs later. Such work holds the Watch weakly and
    // follows this pointer only after locking it, which fails once the page has let its Watch go.
    WebKitPage* page;
    // A process shows the page: a load committed since it last ended.
    bool live = false;
    // Questions sent and answered, in the order sent.
    std::uint64_t asked = 0;
    // Equal to asked when no question is on its way. It is only ever raised, so a late answer
    // cannot reopen an older question.
    std::uint64_t answered = 0;
    // The watch's looks since the question on its way was sent: counted in the engine's turns,
    // so that an engine held up by something else blames no page for it.
    unsigned looks = 0;
    // Why the process is being ended by the watch.
    WebPageProcessEnd ending = WebPageProcessEnd::StoppedAnswering;
};

namespace {

// Gives an empty string for a missing item as well as for an item without an address, so callers
// can pass on the list's null results.
std::string uriOf(WebKitBackForwardListItem* item) {
    const gchar* uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
    return uri ? uri : "";
}

}  // namespace

// The engine's signals, handed to the client.
struct WebKitPage::Signals {
    // The page's question as its client holds it: dropped unanswered, it is cancelled.
    struct Dialog : WebPageDialog {
        // Shares the OpenDialog with the page's dialog_. Whichever side closes it first decides,
        // and an answer that comes after the page is gone finds it closed and does nothing.
        explicit Dialog(std::shared_ptr<OpenDialog> o) : open(std::move(o)) {}
        ~Dialog() override { open->close(false, {}); }
        void answer(bool accepted, const std::string& text) override { open->close(accepted, text); }
        std::shared_ptr<OpenDialog> open;
    };

    // Turns the toolkit's dialog into a question for the client. Returning TRUE while keeping a
    // reference tells the toolkit that the dialog is handled though not yet answered.
    static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        auto* page = static_cast<WebKitPage*>(data);
        WebPageDialogKind kind = WebPageDialogKind::Alert;
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
            case WEBKIT_SCRIPT_DIALOG_ALERT:
                break;
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                kind = WebPageDialogKind::Confirm;
                break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT:
                kind = WebPageDialogKind::Prompt;
                break;
            default:
                // Leaving a page is never put to the person: the page is left, as the platform does.
                webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
                webkit_script_dialog_close(dialog);
                return TRUE;
        }
        const gchar* message = webkit_script_dialog_get_message(dialog);
        const gchar* text =
            kind == WebPageDialogKind::Prompt ? webkit_script_dialog_prompt_get_default_text(dialog) : nullptr;
        // Stored before the client is asked, so that the watch already sees an open question and
        // leaves the waiting process alone.
        page->dialog_ = std::make_shared<OpenDialog>(dialog, kind);
        page->client_.pageAsks(std::make_shared<Dialog>(page->dialog_), kind, message ? message : "", text ? text : "");
        // Answered later, the script waiting meanwhile: the engine shows nothing of its own.
        return TRUE;
    }

    // Handles the end of the page's process, whether it crashed, outgrew its memory or was ended
    // by endProcess. It clears the state tied to that process, tells the client, and repeats a
    // load that had not committed.
    static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* page = static_cast<WebKitPage*>(data);
        // The reason left by endProcess counts unless the toolkit reports a crash or the memory
        // limit, which say more exactly what happened.
        WebPageProcessEnd why = page->watch_->ending;
        if (reason == WEBKIT_WEB_PROCESS_CRASHED) why = WebPageProcessEnd::Crashed;
        if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = WebPageProcessEnd::ExceededMemory;
        page->watch_->live = false;
        // The question on its way went to the process that ended. Marking it answered lets the
        // watch start afresh with the next process instead of counting against the old question.
        page->watch_->answered = page->watch_->asked;
        page->watch_->looks = 0;
        // The question the script waited on went with it.
        if (page->dialog_) page->dialog_->close(false, {});
        page->dialog_.reset();
        // True only for a load that never committed and is not itself the repeat. A load whose
        // process ends at the first try is repeated; if the second process ends too, again is
        // false and the page stays down, so a page that kills its process cannot loop.
        const bool again = page->asked_ && !page->asked_->again;
        page->client_.pageProcessEnded(why, again);
        if (again) {
            // Asked again once the engine is done with the ending, in a process of its own.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                +[](gpointer data) -> gboolean {
                    auto* weak = static_cast<std::weak_ptr<Watch>*>(data);
                    // Nothing is done if the page was destroyed in the meantime, or if the load
                    // was withdrawn, as stopLoading does by clearing asked_.
                    if (auto watch = weak->lock(); watch && watch->page->asked_) {
                        // A copy, because loadHTML and loadURI replace asked_ while they still use
                        // the strings passed to them.
                        const AskedLoad load = *watch->page->asked_;
                        if (load.html) {
                            watch->page->loadHTML(load.text, load.base);
                        } else {
                            watch->page->loadURI(load.text);
                        }
                        // Set after the load call, which stores a fresh AskedLoad and would wipe
                        // out a mark made earlier.
                        watch->page->asked_->again = true;
                    }
                    return G_SOURCE_REMOVE;
                },
                new std::weak_ptr<Watch>(page->watch_),
                +[](gpointer data) { delete static_cast<std::weak_ptr<Watch>*>(data); });
        }
    }
    // Puts navigations and new windows before the client. TRUE tells the toolkit that the decision
    // is taken care of; the Decision object holds it until the answer comes.
    static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data) {
        // Response decisions are left to the toolkit's default. They must also leave here because
        // they are not navigation decisions, and the cast below would not fit them.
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
        // The commit shows that a process is now serving the page, so the watch may begin to
        // question it. The load no longer needs repeating either: a process that ends from here on
        // is reported without a second try.
        if (event == WEBKIT_LOAD_COMMITTED) {
            page->watch_->live = true;
            page->asked_.reset();
        }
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
            // Redirects are not passed on; the client hears only of start, commit and finish.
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

    // Says only that something changed, not which area. FALSE lets the event go on to the
    // toolkit's other handlers.
    static gboolean damage(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<WebKitPage*>(data)->client_.pageDamaged();
        return FALSE;
    }

    // Address changes come here as well as list changes, because a page can change its address
    // without a load event, for example by moving to a fragment. The client gets no values and can
    // read them from history().
    static void historyChanged(GObject*, gpointer, gpointer data) {
        static_cast<WebKitPage*>(data)->client_.pageHistoryChanged();
    }

    static void backForwardChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) {
        static_cast<WebKitPage*>(data)->client_.pageHistoryChanged();
    }
};

// Builds the page in an order that matters: the context gets its sandbox and proxy before the view
// is created on it, since a view's context is fixed at construction, and the size is set before
// the window is shown.
WebKitPage::WebKitPage(int gatePort, WebPageClient& client, int width, int height)
    : client_(client), watch_(std::make_shared<Watch>(Watch{this})) {
    window_ = gtk_offscreen_window_new();
    // GTK holds its own reference to a toplevel window; this second one keeps the pointer valid
    // through gtk_widget_destroy until the destructor releases it.
    g_object_ref_sink(window_);
    // A context of the page's own, its store in memory, nothing kept on disk: its network settings
    // are the page's. Remote pages are shown: their process runs sandboxed.
    context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Every load goes through the page's gate, this machine's names and addresses included.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(gatePort);
    // The list of hosts that bypass the proxy holds nothing but its terminator.
    const gchar* const nothingExcluded[] = {nullptr};
    WebKitNetworkProxySettings* proxySettings = webkit_network_proxy_settings_new(proxy.c_str(), nothingExcluded);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context_),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxySettings);
    webkit_network_proxy_settings_free(proxySettings);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // No GPU here: drawn in software, which also holds less memory.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The container takes over the view's floating reference, so the window owns the view and the
    // destructor does not release it separately.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    resize(width, height);
    // Showing also realizes the widgets, which gives the view the GdkWindow that click needs.
    gtk_widget_show_all(window_);
    // The handlers all take this as their data, which lets the destructor disconnect them by that
    // pointer without keeping their ids.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decide), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
    g_signal_connect(window_, "damage-event", G_CALLBACK(Signals::damage), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(Signals::historyChanged), this);
    g_signal_connect(webkit_web_view_get_back_forward_list(view_), "changed", G_CALLBACK(Signals::backForwardChanged),
                     this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(Signals::scriptDialog), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::processTerminated), this);
    // The id is kept because the timer holds a bare pointer to the page and has to be removed
    // before the page goes.
    watchSource_ = g_timeout_add(
        kWatchIntervalMs,
        +[](gpointer data) -> gboolean {
            static_cast<WebKitPage*>(data)->watch();
            return G_SOURCE_CONTINUE;
        },
        this);
}

// One look of the watch, run by the timer. With no question on its way it sends one; otherwise it
// counts how long the current one has gone unanswered and ends the process at the deadline.
void WebKitPage::watch() {
    Watch& w = *watch_;
    // A page waiting for a person's answer is still: its process is not asked meanwhile.
    if (!w.live || (dialog_ && !dialog_->closed)) {
        // Counting starts again from zero afterwards, so time spent on a person's answer is not
        // held against the page.
        w.looks = 0;
        return;
    }
    if (w.answered == w.asked) {
        w.looks = 0;
        // The number travels with the question so that its answer can be matched. If question 3 is
        // lost with its process and question 4 goes to the next one, a late reply to 3 leaves
        // answered at 3 and 4 still open.
        const std::uint64_t number = ++w.asked;
        // A question the page's script never sees (what the page's own scripts would read
        // is left as it is), answered by the process's main thread as any input would be.
        webkit_web_view_can_execute_editing_command(
            view_, WEBKIT_EDITING_COMMAND_COPY, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes back ownership of the pair allocated for the call, which frees it on
                // return.
                std::unique_ptr<std::pair<std::weak_ptr<Watch>, std::uint64_t>> asked(
                    static_cast<std::pair<std::weak_ptr<Watch>, std::uint64_t>*>(data));
                GError* error = nullptr;
                // The result itself does not matter: a finished call, even one with an error,
                // counts as an answer.
                webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (error) g_error_free(error);
                // The page may be gone by now, so its Watch is reached through the weak pointer.
                if (auto watch = asked->first.lock()) watch->answered = std::max(watch->answered, asked->second);
            },
            new std::pair<std::weak_ptr<Watch>, std::uint64_t>(watch_, number));
        return;
    }
    // The look that sent the question is not counted. At 250 ms a look, a deadline of 10 would be
    // reached at the 40th look after it, as 40 times 250 is 10 times 1000.
    if (++w.looks * kWatchIntervalMs >= kWebPageAnswerDeadline * 1000) endProcess(WebPageProcessEnd::StoppedAnswering);
}

// The reason is stored before the process is terminated, so that processTerminated finds it.
// Clearing live stops the watch from questioning or ending the same process again.
void WebKitPage::endProcess(WebPageProcessEnd why) {
    watch_->ending = why;
    watch_->live = false;
    // Told to the client by the engine's signal, which also comes for an end of its own.
    webkit_web_view_terminate_web_process(view_);
}

// Cuts off whatever could call back into the page before anything is torn down: first the timer,
// then the open question, then the signal handlers.
WebKitPage::~WebKitPage() {
    if (watchSource_) g_source_remove(watchSource_);
    // The client may still hold this question. Closing it here releases the waiting script and
    // turns a later answer into a no-op.
    if (dialog_) dialog_->close(false, {});
    // The list is a separate object from the view, with its own handler, and has to be reached
    // while the view still exists.
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    // Comes after the disconnecting, so a load broken off here is not reported to the client as
    // failed.
    webkit_web_view_stop_loading(view_);
    // Destroying the window takes the view with it; the references taken in the constructor are
    // released afterwards.
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    g_object_unref(context_);
}

void WebKitPage::resize(int width, int height) {
    // Sizes below one are raised to one, so 0 by -5 becomes 1 by 1: GTK does not accept an empty
    // window, and it reads -1 in a size request as unset.
    width = std::max(1, width);
    height = std::max(1, height);
    // An unchanged size returns early and causes no new layout.
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void WebKitPage::loadHTML(const std::string& html, const std::string& baseURL) {
    // Remembered before the load starts, so that processTerminated can repeat it if the process
    // ends before the commit. A new AskedLoad also replaces an earlier one with its again mark.
    asked_ = AskedLoad{true, html, baseURL};
    // With no base given, WebKitGTK uses about:blank, against which relative addresses in the text
    // do not resolve.
    webkit_web_view_load_html(view_, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
}

void WebKitPage::loadURI(const std::string& url) {
    asked_ = AskedLoad{false, url, {}};
    webkit_web_view_load_uri(view_, url.c_str());
}

void WebKitPage::stopLoading() {
    // Also calls off a repeat already scheduled by processTerminated, which would otherwise bring
    // the stopped load back.
    asked_.reset();
    webkit_web_view_stop_loading(view_);
}

// Reads everything from the view at the time of the call; nothing is cached here. Missing
// addresses come back as empty strings.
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

void WebKitPage::goBack() {
    // An earlier loadHTML or loadURI is forgotten, as in goForward and reload: if the process
    // ended now, repeating that load would take the page somewhere other than where it was last
    // sent.
    asked_.reset();
    webkit_web_view_go_back(view_);
}

void WebKitPage::goForward() {
    asked_.reset();
    webkit_web_view_go_forward(view_);
}

void WebKitPage::reload() {
    asked_.reset();
    webkit_web_view_reload(view_);
}

// Adds to the scripts already there and replaces none. The script runs in every frame before the
// document's own scripts, with no limit by address since both lists are null, and takes effect for
// documents loaded after the call.
void WebKitPage::addStartScript(const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
    // The content manager keeps its own reference to the script.
    webkit_user_script_unref(script);
}

// Runs the script and hands its value as text to done, later, on the toolkit's loop. A script that
// fails gives an empty string, the same as one that returns nothing. The length is passed along,
// so the view need not end in a null byte.
void WebKitPage::evaluate(std::string_view script, std::function<void(std::string)> done) {
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The function was moved to the heap to pass through the C callback's data pointer; it
            // is freed after the one call. The callback does not touch the page object.
            std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(data));
            GError* error = nullptr;
            // A script that threw gives a null value and sets the error; done is called in either
            // case, so a caller waiting for it is not left hanging.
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

// Pictures the visible part of the page and delivers it later through done. If the toolkit gives
// no surface, done still runs, with a picture as constructed.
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
                // The pixels are copied out, so the surface can be destroyed at once.
                picture = pictureOf(surface);
                cairo_surface_destroy(surface);
            }
            if (error) g_error_free(error);
            (*done)(std::move(picture));
        },
        new std::function<void(WebPagePicture)>(std::move(done)));
}

// Sends a press and a release of the primary button straight to the view's widget, at a point in
// the widget's own coordinates. It does nothing while the widget has no GdkWindow.
void WebKitPage::click(double x, double y) {
    GtkWidget* widget = GTK_WIDGET(view_);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free releases the event's window, so the event needs a reference of its own;
        // without it each click would take one from the view's window.
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = event->button.x_root = x;
        event->button.y = event->button.y_root = y;
        event->button.button = GDK_BUTTON_PRIMARY;
        // GDK's state describes the buttons just before the event: none at the press, the first
        // button held at the release.
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        // Events made by hand carry no device, and the toolkit may ask for one while handling
        // them.
        if (pointer) gdk_event_set_device(event, pointer);
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
}

}  // namespace plat
