#pragma once
// The web engine's module over WebKitGTK: the toolkit on the display the platform found or
// started, the engine's context (its sandbox on, nothing kept on disk) and the toolkit's main
// context for the main run loop. Built as a library of its own and loaded on first use, so that
// a process that never shows a page loads none of it.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/WebEngineModule.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace plat {

class WebKitEngine : public WebEngineModule {
public:
    static WebKitEngine& shared();

    bool start(std::string& error) override;
    std::shared_ptr<RunLoop::ForeignLoop> mainContext() override { return mainContext_; }
    bool spinUntil(const std::function<bool()>& done, double seconds) override;
    std::unique_ptr<WebPage> newPage(WebPageClient& client, int width, int height) override;

private:
    WebKitWebContext* context_ = nullptr;
    std::shared_ptr<RunLoop::ForeignLoop> mainContext_;
};

}  // namespace plat
