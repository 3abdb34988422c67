#pragma once
// The web view: a page of the process's web engine (see WebEngine), loaded from a URL or from a
// string with a base URL. Every navigation the page or the user starts (links, scripts, frames,
// back and forward, reloads) is put to the delegate before it goes ahead, and start, finish and
// failure are reported on the main run loop, after the engine's own turn. Scripts run in the
// page and answer their result as text. The view draws a snapshot of the page at its frame.
// The engine starts when a view first has something to load while it is in a window: a process
// that never shows a web view starts none of it. The start runs in the background (the load is
// under way, and the main run loop keeps turning, until the engine takes it). Created by name
// as "UIWebView". Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"
#include "platform/ui/View.h"

namespace kx {
class Error;
}

namespace plat {

class Image;
class WebPageDecision;
class WebView;

// Values as the platform's.
enum class WebViewNavigationType {
    LinkClicked = 0, FormSubmitted = 1, BackForward = 2, Reload = 3, FormResubmitted = 4, Other = 5
};

// Every operation is optional; a navigation is allowed unless the delegate says otherwise.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual bool webViewShouldStartLoadWithRequest(WebView&, const std::string& /*url*/, WebViewNavigationType) {
        return true;
    }
    virtual void webViewDidStartLoad(WebView&) {}
    virtual void webViewDidFinishLoad(WebView&) {}
    virtual void webViewDidFailLoadWithError(WebView&, const kx::Ref<kx::Error>&) {}
};

class WebView : public View {
    KX_DECLARE_CLASS(WebView)
public:
    // How long a caller waits for a script's result or a fresh picture of the page.
    static constexpr double kScriptDeadline = 10.0;
    static constexpr double kSnapshotDeadline = 2.0;

    WebView();
    explicit WebView(const Rect& frame);
    ~WebView() override;

    // Not retained.
    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
    virtual void setDelegate(const std::shared_ptr<WebViewDelegate>& delegate) { delegate_ = delegate; }

    // Each starts a new page and stops the load running. A load asked for while the view is
    // in no window starts when it is put in one.
    void loadHTMLStringBaseURL(std::string_view html, const std::string& baseURL);
    void loadRequest(const std::string& url);
    void stopLoading();
    bool isLoading() const { return loading_; }

    // ---- history: the engine's. Going back or forward asks the delegate with the
    // back-forward type, reloading with the reload type.
    bool canGoBack() const;
    bool canGoForward() const;
    void goBack();
    void goForward();
    void reload();
    // Recorded only: pages are laid out at the view's width.
    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool on) { scalesPageToFit_ = on; }
    // The user taps a link to the URL (resolved against the page): the delegate is asked with
    // the link-clicked type.
    void followLink(const std::string& url);
    // The URL of the page shown or being loaded ("about:blank" for a string without a base).
    const std::string& requestURL() const { return url_; }

    // Runs the script in the page and answers its result as text: strings as they are,
    // numbers and booleans as the page writes them, objects and arrays as JSON, "" for
    // undefined, null, an error or no page. Waits for the answer (at most kScriptDeadline).
    std::string stringByEvaluatingJavaScriptFromString(std::string_view script);

    // The page's text as the engine lays it out ("" without a page).
    std::string pageText() const;
    // The last picture of the page (null before the first); `fresh` takes a new one first
    // (waiting at most kSnapshotDeadline, else keeping the last).
    kx::Ref<Image> snapshot(bool fresh);

    void drawRect(const Rect& rect) override;
    void didMoveToWindow() override;
    // The current width, and the height the page's document needs at that width.
    Size sizeThatFits(Size size) const override;
    std::string dumpText() const override;

protected:
    // The view's own handling of each load event; the defaults ask or tell the delegate. A
    // subclass that is its own delegate overrides these.
    virtual bool shouldStartLoadWithRequest(const std::string& url, WebViewNavigationType type);
    virtual void didStartLoad();
    virtual void didFinishLoad();
    virtual void didFailLoadWithError(const kx::Ref<kx::Error>& error);

private:
    struct Page;
    friend struct Page;

    // The page, made on first need while in a window once the engine has started; null before
    // that and when the engine cannot start (the pending load is then reported failed).
    Page* page();
    void startPending();
    void beginLoad();
    std::weak_ptr<WebView> weakSelf();
    // The engine's events, on the main run loop.
    void decide(const std::string& url, int type, bool sameView, WebPageDecision& decision);
    void loadEvent(int event, std::uint64_t generation);
    void loadFailed(std::uint64_t generation, const kx::Ref<kx::Error>& error);

    std::weak_ptr<WebViewDelegate> delegate_;
    std::unique_ptr<Page> page_;
    std::string url_ = "about:blank";
    bool loading_ = false;
    bool scalesPageToFit_ = false;
    // A load asked for and not yet handed to the engine.
    struct Pending {
        bool active = false;
        bool html = false;
        std::string text;
        std::string url;
    } pending_;
    // The pending load waits for the engine's start.
    bool waitingForEngine_ = false;
    // Counts the loads handed to the engine: events of a load that was replaced are dropped.
    std::uint64_t generation_ = 0;
    mutable std::string textCache_;
    kx::Ref<Image> lastSnapshot_;
};

}  // namespace plat
