#pragma once
// A web view's page as the web engine's module serves it (see WebEngine): plain types only, so
// that the engine's libraries are loaded by the first view that shows a page and by no other
// process. Main thread only; the client hears of the page inside the engine's turn.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// A navigation waiting for its answer; one that is dropped unanswered is refused.
class WebPageDecision {
public:
    virtual ~WebPageDecision() = default;
    virtual void use() = 0;
    virtual void ignore() = 0;
};

// How a load failed.
enum class WebPageFailure { Cancelled, UnsupportedURL, CannotFindHost, CannotConnectToHost, TimedOut, ConnectionLost, Other };

enum class WebPageLoadEvent { Started, Committed, Finished };

// A picture of the page: device pixels, premultiplied ARGB, row after row; empty when none.
struct WebPagePicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// What a page tells its view.
class WebPageClient {
public:
    virtual ~WebPageClient() = default;
    // A navigation (navigationType as WebViewNavigationType numbers it) in the page, or one
    // the page asks a window of its own for.
    virtual void pageDecides(std::shared_ptr<WebPageDecision> decision, const std::string& url, int navigationType,
                             bool newWindow) = 0;
    virtual void pageLoadChanged(WebPageLoadEvent event) = 0;
    // The engine finishes a failed load too, after this.
    virtual void pageLoadFailed(const std::string& url, WebPageFailure failure, const std::string& message) = 0;
    virtual void pageDamaged() = 0;
};

class WebPage {
public:
    virtual ~WebPage() = default;

    // In device-independent pixels.
    virtual void resize(int width, int height) = 0;
    // "" for no base URL.
    virtual void loadHTML(const std::string& html, const std::string& baseURL) = 0;
    virtual void loadURI(const std::string& url) = 0;
    virtual void stopLoading() = 0;
    // The engine's URL of the page ("" before any).
    virtual std::string uri() const = 0;

    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    // The URLs going back or forward would load ("" for none).
    virtual std::string backURI() const = 0;
    virtual std::string forwardURI() const = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reload() = 0;

    // Runs the script and answers its completion value as text (strings as they are, numbers
    // and booleans as the page writes them, objects and arrays as JSON, "" for undefined,
    // null and errors); absent when no answer came within `seconds`.
    virtual std::optional<std::string> evaluate(std::string_view script, double seconds) = 0;
    // The visible page; empty when no picture came within `seconds`.
    virtual WebPagePicture snapshot(double seconds) = 0;
};

}  // namespace plat
