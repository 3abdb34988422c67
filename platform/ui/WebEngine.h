#pragma once
// The process's web engine, started on first use by the first web view shown: a display (an
// Xvfb server of our own when DISPLAY is unset, ended with the process), the toolkit, the
// engine's context (hardware acceleration never, its sandbox on, nothing kept on disk) and the
// toolkit's main context merged into the main run loop. A process that never shows a web view
// starts none of it. Main thread only.
#include <functional>
#include <string>

namespace plat {

class WebEngine {
public:
    // Starts everything once; false (with the reason in lastError) when it cannot, and every
    // later call answers the same.
    static bool start();
    static bool isStarted();
    static const std::string& lastError();
    // The pid of the display server this process started, 0 for none.
    static int displayServerPid();

    // Turns the toolkit's main context (only) until `done` holds or `seconds` of real time
    // have passed; answers `done()`. For the engine's answers that a caller waits for
    // synchronously.
    static bool spinUntil(const std::function<bool()>& done, double seconds);
};

}  // namespace plat
