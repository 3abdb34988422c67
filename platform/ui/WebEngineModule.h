#pragma once
// The web engine's module as WebEngine loads it: the one entry point below answers the
// module's engine. The module uses nothing of the platform library but its headers' inline
// parts, so that it loads into a program that links the platform whole as well as into one
// that links it as a library.
//
// The module lives on a thread of its own, the engine's: the toolkit is started there, its
// loop runs there, and every page of it is made, worked and destroyed there. Only
// prepareEnvironment (on the main thread, before the start), post and quit are called elsewhere.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

class WebPage;
class WebPageClient;

class WebEngineModule {
public:
    virtual ~WebEngineModule() = default;
    // Sets what the toolkit reads from the environment, on the main thread before start.
    virtual void prepareEnvironment() = 0;
    // The files of the libraries the toolkit loads by itself as it starts (not those the module
    // needs): loaded beforehand in small steps, as the module's own are.
    virtual std::vector<std::string> librariesLoadedAtStart() const = 0;
    // Starts the toolkit on the display DISPLAY names, on the thread that is the engine's from
    // then on; false with the reason in `error`. Once.
    virtual bool start(std::string& error) = 0;
    // Runs the toolkit's loop on the engine's thread until quit; what is posted runs in it.
    virtual void run() = 0;
    // From any thread: `work` runs on the engine's thread inside run, after what was posted
    // before it. Work posted once run has ended is kept, never run.
    virtual void post(std::function<void()> work) = 0;
    // From any thread: run returns once what was posted before has run (at once when run starts,
    // if it has not yet).
    virtual void quit() = 0;
    // A page of `width` x `height` points, after start; its client is called on the engine's
    // thread. Every load of the page goes through the proxy at `gatePort` on loopback (see
    // WebPageGate), whatever it is for; null without one.
    virtual std::unique_ptr<WebPage> newPage(WebPageClient& client, int width, int height, int gatePort) = 0;
};

}  // namespace plat

// The module's entry point, looked up by this name.
extern "C" plat::WebEngineModule* kx_web_engine_module();
