#pragma once
// A page of the engine's module: a WebKit view in an off-screen window of the page's size, its
// signals passed on to the page's client as they come. The engine's thread only.
#include <string>
#include <string_view>

#include "platform/ui/WebPage.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace plat {

class WebKitPage : public WebPage {
public:
    WebKitPage(WebKitWebContext* context, WebPageClient& client, int width, int height);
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
    WebPageClient& client_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    int width_ = 0;
    int height_ = 0;

    struct Signals;
};

}  // namespace plat
