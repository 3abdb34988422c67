#pragma once
// The web view: loads a page from a URL or from a string, builds its document with the HTML
// parser, runs its scripts on the page script engine (with timers on the main run loop and
// navigations decided by the delegate), reports start, finish and failure on the main run
// loop, and draws a plain rendering of the page's text: blocks, headings, list items, links
// and images by their alternative text, in the body's colour, size and alignment from the
// page's style sheet. Created by name as "UIWebView". Main thread only.
//
// URLs are fetched by the view's loader: a function given by the code that owns the view (the
// engine hands its own HTTP and file loading in), or, without one, the default loader, which
// reads "file:" URLs and refuses every other scheme.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Value.h"
#include "platform/ui/ScriptEngine.h"
#include "platform/ui/View.h"

namespace kx {
class Error;
}

namespace plat {

class Font;

class Timer;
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

class WebView : public View, private ScriptHost {
    KX_DECLARE_CLASS(WebView)
public:
    // The body or the error, delivered on the main run loop.
    using LoadCompletion = std::function<void(std::optional<kx::Data> body, kx::Ref<kx::Error> error)>;
    // Starts fetching the URL and answers a function that cancels the fetch (after which the
    // completion must not be called); may answer null when there is nothing to cancel.
    using Loader = std::function<std::function<void()>(const std::string& url, LoadCompletion completion)>;

    WebView();
    explicit WebView(const Rect& frame);
    ~WebView() override;

    // Not retained.
    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
    virtual void setDelegate(const std::shared_ptr<WebViewDelegate>& delegate) { delegate_ = delegate; }

    void setLoader(Loader loader) { loader_ = std::move(loader); }
    // The loader of views without one of their own (null: the file-only default).
    static void setDefaultLoader(Loader loader);

    // Each starts a new page: the current load stops, the page's timers and pending
    // navigations are dropped, and scripts run in a fresh scope.
    void loadHTMLStringBaseURL(std::string_view html, const std::string& baseURL);
    void loadRequest(const std::string& url);
    void stopLoading();
    bool isLoading() const { return loading_; }

    // ---- history: every page loaded (from a URL or a string) is an entry; a new page drops
    // the entries after the current one. Going back or forward asks the delegate with the
    // back-forward type, reloading with the reload type (pages from strings are not asked).
    bool canGoBack() const { return historyIndex_ > 0; }
    bool canGoForward() const { return historyIndex_ + 1 < history_.size(); }
    void goBack();
    void goForward();
    void reload();
    // Recorded only: pages are drawn at the view's width.
    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool on) { scalesPageToFit_ = on; }
    // The user taps a link to the URL (resolved against the page): the delegate is asked with
    // the link-clicked type.
    void followLink(const std::string& url);
    // The URL of the page shown or being loaded ("about:blank" for a string without a base).
    const std::string& requestURL() const { return url_; }

    // Runs the script in the page and answers its result as text ("" when it fails).
    std::string stringByEvaluatingJavaScriptFromString(std::string_view script);

    // The page's script engine, for callers that evaluate through it directly (the page may
    // change, so the view redraws).
    ScriptEngine& scriptEngine();

    // The rendered text, one entry per block (headings, paragraphs, list items ("• text"),
    // images as "[alt]").
    std::vector<std::string> renderedBlocks();

    void drawRect(const Rect& rect) override;
    // The current width, and the height the rendered page needs at that width.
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
    struct Block {
        std::string kind;
        std::string text;
    };

    void scriptNavigate(const std::string& url) override;
    void scriptScheduleTimer(int id, double seconds, bool repeats) override;
    void scriptCancelTimer(int id) override;

    void resetPage();
    void beginLoad(const std::string& url, bool fetch, std::string html);
    void showDocument(std::string_view html);
    void runNavigations();
    void navigate(std::string url, WebViewNavigationType type);
    struct HistoryEntry {
        std::string url;
        bool fetch = true;
        std::string html;
    };
    void record(HistoryEntry entry);
    void goTo(std::size_t index, WebViewNavigationType type);
    void pageChanged();
    const std::vector<Block>& blocks();
    // Lays the blocks out from the top at the width; `draw` (may be null) receives each block's
    // text, font, colour, rectangle and whether it is a link. Answers the height used.
    double layoutBlocks(double width, const std::function<bool(const std::string&, const Font&, const Color&,
                                                               const Rect&, bool)>& draw);
    std::weak_ptr<WebView> weakSelf();

    std::weak_ptr<WebViewDelegate> delegate_;
    Loader loader_;
    std::unique_ptr<ScriptEngine> engine_;
    std::string url_ = "about:blank";
    bool loading_ = false;
    std::uint64_t loadId_ = 0;
    std::function<void()> cancelFetch_;
    std::vector<std::string> navigations_;
    std::vector<HistoryEntry> history_;
    std::size_t historyIndex_ = 0;
    bool scalesPageToFit_ = false;
    std::vector<std::pair<int, kx::Ref<Timer>>> timers_;
    std::vector<Block> blocks_;
    bool blocksStale_ = true;
    double margin_ = 8;
    double fontSize_ = 16;
    std::optional<Color> textColor_;
    int textAlign_ = 0;
};

}  // namespace plat
