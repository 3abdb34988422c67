#pragma once
// The process's web engine, started on first use by the first web view shown: its module (see
// WebEngineModule) is loaded then, with the display and the toolkit (each page makes a context
// of its own). A process that never shows a web view loads and starts none of it. Main thread
// only.
//
// The engine lives on a thread of its own, started in the background, so that nothing of it
// holds up the main run loop: the module is loaded and the display server waited for there,
// then the toolkit is started there and its loop runs there, pages and their pictures with it.
// The main thread posts requests to it (WebEnginePage) and takes what it has finished on the main
// run loop. The application's end stops the thread and joins it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"
#include "platform/ui/WebPage.h"

namespace plat {

class Image;
class WebEnginePage;

class WebEngine {
public:
    // How long a display server of our own has to answer, in real time, before the start fails.
    static constexpr double kDisplayDeadline = 10.0;
    // How long the end of the application waits for the engine's thread to end.
    static constexpr double kStopDeadline = 5.0;

    // Starts everything once, in the background; `done` (may be empty) is called on the main run
    // loop once the engine has started or failed, never from inside this call. A start that
    // failed is not tried again: every later call hears the same.
    static void start(std::function<void()> done);
    // Keeps the engine from starting in this process: every later start fails with the reason,
    // and web views stay blank. For hosts that must not load it (a fuzzer living thousands of
    // configurations); nothing once a start has begun.
    static void refuse(const std::string& reason);
    // Ends the engine's thread (and a start under way) and joins it, waiting at most
    // kStopDeadline; from then on the engine counts as failed and its pages do nothing. Called
    // when the application terminates and when the process exits.
    static void stop();
    static bool isStarted();
    static bool hasFailed();
    // Why the start failed ("" while it has not).
    static const std::string& lastError();
    // The pid of the display server this process started, 0 for none.
    static int displayServerPid();

    // A page of `width` x `height` points whose news `client` hears on the main run loop (each
    // in a turn of its own); null until the engine started.
    static std::unique_ptr<WebEnginePage> newPage(WebPageClient& client, int width, int height);
};

// A page of the engine as the main thread holds it. Requests go to the engine's thread in the
// order made and return at once; what the page tells comes to the client on the main run
// loop. Once a request that replaces or stops the page's load has been made, the events of loads
// from before it are not delivered. Main thread only.
class WebEnginePage {
public:
    struct Shared;
    explicit WebEnginePage(std::shared_ptr<Shared> shared);
    ~WebEnginePage();
    WebEnginePage(const WebEnginePage&) = delete;
    WebEnginePage& operator=(const WebEnginePage&) = delete;

    // In points; false when the size is the one asked for before.
    bool resize(int width, int height);
    void addStartScript(const std::string& source);
    // The next navigation of the page to the URL (as the engine writes it, or with its "/") goes
    // ahead without asking the client: the view has decided it already. Stopping forgets it.
    void approve(const std::string& url);
    // The engine's own loads: the page is judged as the page loaded from then on (WebPageGate).
    void loadHTML(const std::string& html, const std::string& baseURL);
    // `askedByPage`: a load the page asked for (a window it opened), judged with the pages before.
    void loadURI(const std::string& url, bool askedByPage = false);
    void stopLoading();
    void goBack();
    void goForward();
    void reload();
    // As the page last told it.
    const WebPageHistory& history() const;
    // The loopback port of the proxy the page's loads go through: a load the application makes
    // for the page through it is judged as one of the page's own.
    int gatePort() const;

    // Runs the script and hands its answer to `done` on the main run loop, after what was asked
    // of the page before (never once the page is gone). Returns at once: a page busy in a script
    // answers when it is done, and the main thread goes on meanwhile. `done` should hold weak
    // references only: when the page is gone before the answer, it is let go of on the engine's
    // thread.
    void evaluate(std::string_view script, std::function<void(std::string)> done);
    // Runs the script and waits for its answer, at most `seconds` (absent without one): a wait
    // of the main thread on the engine's, for callers that declare it (a test runner reading the
    // page). Once a script went unanswered by its deadline, later ones are not waited for
    // (absent at once) until it answers: a page stuck in a script holds the caller up once.
    std::optional<std::string> evaluateAndWait(std::string_view script, double seconds);
    // Runs the script without waiting for it.
    void run(std::string_view script);
    // The picture the engine paints next, made into an image at the page's scale on the
    // engine's thread; `done` is called on the main run loop (never once the page is gone), with
    // null when there is none.
    void snapshot(std::function<void(kx::Ref<Image>)> done);
    // A person's click at the point of the page, in points.
    void click(double x, double y);

private:
    void send(std::function<void(WebPage&)> request, bool replacesLoad);
    std::shared_ptr<Shared> shared_;
};

namespace web_internal {
// The display's number as the display server writes it to `fd`; "" with the reason when it
// ended without one, was silent at the deadline or the wait was cancelled (`cancel` readable).
// Closes the descriptor.
std::string awaitDisplayNumber(int fd, int cancel, std::chrono::steady_clock::time_point deadline, std::string& error);
}  // namespace web_internal

}  // namespace plat
