#pragma once
// The process's web engine, started on first use by the first web view shown: its module (see
// WebEngineModule) is loaded then, with the display, the toolkit and the engine's context, and
// the toolkit's main context is merged into the main run loop. A process that never shows a
// web view loads and starts none of it. Main thread only.
//
// Starting takes seconds (the module's libraries are large, a display server of our own has to
// come up), so it never holds up the main run loop: the module is loaded and the display server
// waited for on a thread of their own while the loop keeps turning, and only the toolkit and the
// engine's context are made on the main thread, once both are there.
#include <functional>
#include <memory>
#include <string>

namespace plat {

class WebPage;
class WebPageClient;

class WebEngine {
public:
    // How long a display server of our own has to answer, in real time, before the start fails.
    static constexpr double kDisplayDeadline = 10.0;

    // Starts everything once, in the background; `done` (may be empty) is called on the main run
    // loop once the engine has started or failed, never from inside this call. A start that
    // failed is not tried again: every later call hears the same.
    static void start(std::function<void()> done);
    // Keeps the engine from starting in this process: every later start fails with the reason,
    // and web views stay blank. For hosts that must not load it (a fuzzer living thousands of
    // configurations); nothing once a start has begun.
    static void refuse(const std::string& reason);
    static bool isStarted();
    static bool hasFailed();
    // Why the start failed ("" while it has not).
    static const std::string& lastError();
    // The pid of the display server this process started, 0 for none.
    static int displayServerPid();

    // Turns the toolkit's main context (only) until `done` holds or `seconds` of real time
    // have passed; answers `done()`. For the engine's answers that a caller waits for
    // synchronously.
    static bool spinUntil(const std::function<bool()>& done, double seconds);

    // A page of `width` x `height` points; null until the engine started.
    static std::unique_ptr<WebPage> newPage(WebPageClient& client, int width, int height);
};

}  // namespace plat
