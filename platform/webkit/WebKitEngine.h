#pragma once
// The web engine's module over WebKitGTK: the toolkit on the display the platform found or
// started and the toolkit's loop, all on the engine's thread; each page has a context of its own
// (its sandbox on, nothing kept on disk, its loads through the page's gate). Built as a library of its own and loaded on first use, so that a
// process that never shows a page loads none of it.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/WebEngineModule.h"

typedef struct _GMainLoop GMainLoop;

namespace plat {

class WebKitEngine : public WebEngineModule {
public:
    static WebKitEngine& shared();

    void prepareEnvironment() override;
    std::vector<std::string> librariesLoadedAtStart() const override;
    bool start(std::string& error) override;
    void run() override;
    void post(std::function<void()> work) override;
    void quit() override;
    std::unique_ptr<WebPage> newPage(WebPageClient& client, int width, int height, int gatePort) override;


private:
    WebKitEngine();
    // Runs what was posted, in order.
    void drain();

    // The toolkit has started: pages can be made (each with a context of its own).
    bool started_ = false;
    GMainLoop* loop_ = nullptr;
    bool quitting_ = false;  // touched only on the engine's thread
    // Posting only writes here: the posting thread calls nothing of the toolkit's libraries.
    int wake_ = -1;
    // A plain std::mutex: the module links none of the platform's code, and the lock is held
    // only to add to the list or to take it (what was posted runs after it is let go).
    std::mutex lock_;
    std::vector<std::function<void()>> posted_;
    // The wake-up is written and not yet read.
    bool woken_ = false;
    // Run has ended: what comes later is kept.
    bool ended_ = false;
};

}  // namespace plat
