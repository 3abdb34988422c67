#pragma once
// The process's web engine, started on first use by the first web view shown: its module (see
// WebEngineModule) is loaded then, with the display, the toolkit and the engine's context, and
// the toolkit's main context is merged into the main run loop. A process that never shows a
// web view loads and starts none of it. Main thread only.
#include <functional>
#include <memory>
#include <string>

namespace plat {

class WebPage;
class WebPageClient;

class WebEngine {
public:
    // Starts everything once; false (with the reason in lastError) when it cannot, and every
    // later call answers the same.
    static bool start();
    // Keeps the engine from starting in this process: every later start answers false with
    // the reason, and web views stay blank. For hosts that must not load it (a fuzzer living
    // thousands of configurations); nothing once the engine has started.
    static void refuse(const std::string& reason);
    static bool isStarted();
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
