#pragma once
// A page of the engine's module: a WebKit view of a context of its own in an off-screen window of
// the page's size, its signals passed on to the page's client as they come. The engine's thread
// only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/WebPage.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitScriptDialog WebKitScriptDialog;

namespace plat {

class WebKitPage : public WebPage {
public:
    // `gatePort`: the loopback port of the proxy every load of the page goes through.
    WebKitPage(int gatePort, WebPageClient& client, int width, int height);
    ~WebKitPage() override;

    void resize(int width, int height) override;
    void addStartScript(const std::string& source) override;
    void loadHTML(const std::string& html, const std::string& baseURL) override;
    void loadURI(const std::string& url) override;
    void stopLoading() override;
    WebPageHistory history() const override;
    void goBack() override;
    void goForward() override;
    void reload() override;
    void evaluate(std::string_view script, std::function<void(std::string)> done) override;
    void snapshot(std::function<void(WebPagePicture)> done) override;
    void click(double x, double y) override;

private:
    // One look whether the page's process answers: a question is sent when none is on its way,
    // and a process that leaves one unanswered for kWebPageAnswerDeadline is ended.
    void watch();
    void endProcess(WebPageProcessEnd why);

    WebPageClient& client_;
    WebKitWebContext* context_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    // Told the page's answers to the watch; reset when the page goes.
    struct Watch;
    std::shared_ptr<Watch> watch_;
    unsigned watchSource_ = 0;
    // The page's question waiting for its answer (a page's script asks one at a time).
    struct OpenDialog;
    std::shared_ptr<OpenDialog> dialog_;
    // The last load asked for, kept until a load commits: a process that ends before taking it
    // (held up by the page before it) hands it to the next one.
    struct AskedLoad {
        bool html = false;
        std::string text;
        std::string base;
        // Handed on once: a load that ends the next process too is not asked again.
        bool again = false;
    };
    std::optional<AskedLoad> asked_;

    struct Signals;
};

}  // namespace plat
