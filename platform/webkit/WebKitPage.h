#pragma once
// A page of the engine's module: a WebKit view in an off-screen window of the page's size, its
// signals passed on to the page's client as they come.
#include <optional>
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
    void loadHTML(const std::string& html, const std::string& baseURL) override;
    void loadURI(const std::string& url) override;
    void stopLoading() override;
    std::string uri() const override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    std::string backURI() const override;
    std::string forwardURI() const override;
    void goBack() override;
    void goForward() override;
    void reload() override;
    std::optional<std::string> evaluate(std::string_view script, double seconds) override;
    WebPagePicture snapshot(double seconds) override;

private:
    WebPageClient& client_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    int width_ = 0;
    int height_ = 0;

    struct Signals;
};

}  // namespace plat
