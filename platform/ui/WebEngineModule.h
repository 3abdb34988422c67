#pragma once
// The web engine's module as WebEngine loads it: the one entry point below answers the
// module's engine. The module uses nothing of the platform library but its headers' inline
// parts, so that it loads into a program that links the platform whole as well as into one
// that links it as a library.
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/RunLoop.h"

namespace plat {

class WebPage;
class WebPageClient;

class WebEngineModule {
public:
    virtual ~WebEngineModule() = default;
    // Starts the toolkit on the display DISPLAY names and the engine's context; false with the
    // reason in `error`. Once, on the main thread.
    virtual bool start(std::string& error) = 0;
    // The toolkit's main context, to be run inside the main run loop; after start.
    virtual std::shared_ptr<RunLoop::ForeignLoop> mainContext() = 0;
    // Turns the toolkit's main context (only) until `done` holds or `seconds` have passed.
    virtual bool spinUntil(const std::function<bool()>& done, double seconds) = 0;
    // A page of `width` x `height` points, after start.
    virtual std::unique_ptr<WebPage> newPage(WebPageClient& client, int width, int height) = 0;
};

}  // namespace plat

// The module's entry point, looked up by this name.
extern "C" plat::WebEngineModule* kx_web_engine_module();
