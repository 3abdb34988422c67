#pragma once
// The web view: a page of the process's web engine (see WebEngine), loaded from a URL or from a
// string with a base URL. Every navigation the page or the user starts (links, scripts, frames,
// back and forward, reloads) is put to the delegate before it goes ahead, and start, finish and
// failure are reported on the main run loop, after the engine's own turn. Scripts run in the
// page and answer their result as text. The view draws the page's picture as the engine last
// painted it, at its frame: the picture is asked for when the page has painted since, and the
// view is drawn again when it comes; before the first, the view's background stands in.
// The engine starts when a view first has something to load while it is in a window: a process
// that never shows a web view starts none of it. The engine runs on a thread of its own, from
// its start on (the load is under way, and the main run loop keeps turning, until the engine
// takes it). A page's alert, confirmation and prompt are put to the person as the platform's
// alert (titled with the page's host), the page's script waiting for the answer; a page whose
// process stops answering (a script that runs on and on) has it ended, and its next load starts
// a new one. Created by name as "UIWebView". Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
class WebPageDialog;
class WebView;
enum class WebPageDialogKind;
enum class WebPageLoadEvent;
enum class WebPageProcessEnd;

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
    // The height the page's document needs (sizeThatFits) is known or has changed since.
    virtual void webViewDidChangeFittingSize(WebView&) {}
    // The page at `pageURL` tried to load `url` in an address space more private than its own
    // (a page of the public internet one of this machine or the private network): the load
    // was not made.
    virtual void webViewDidRefuseLoad(WebView&, const std::string& /*pageURL*/, const std::string& /*url*/) {}
};

class WebView : public View {
    KX_DECLARE_CLASS(WebView)
public:
    // How long stringByEvaluatingJavaScriptFromString waits for a script's result: an answer
    // takes milliseconds; a page stuck in a script holds its caller up this long once.
    static constexpr double kScriptDeadline = 1.0;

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
    // the link-clicked type. A link of the page's: its load is judged as one of the page's own.
    void followLink(const std::string& url);
    // The loopback port of the proxy the page's loads go through (see WebPageGate), for a load
    // the application makes for the page (a pass it links to); 0 while the view has no page.
    int pageGatePort() const;
    // The URL of the page shown or being loaded ("about:blank" for a string without a base).
    const std::string& requestURL() const { return url_; }

    // Runs the script in the page, after what was asked of the page before, and hands its result
    // to `done` on the main run loop when the page gives it: strings as they are, numbers and
    // booleans as the page writes them, objects and arrays as JSON, "" for undefined, null or an
    // error. Returns at once: a page busy in a script answers when it is done. `done` is not
    // called without a page, nor once the view is gone; it should hold weak references only.
    void evaluateJavaScriptFromString(std::string_view script, std::function<void(const std::string&)> done);
    // The same, waiting for the result (at most kScriptDeadline, and not at all while an earlier
    // script of the page is still unanswered past it; "" then): a wait of the main thread on the
    // engine's, for callers that declare it (a test runner reading the page).
    std::string stringByEvaluatingJavaScriptFromString(std::string_view script);
    // Runs the script in the page without waiting for it, after what was asked of the page
    // before; nothing without a page.
    void runScript(std::string_view script);

    // The page's text as the engine lays it out ("" without a page, and before a new page's
    // document is in): when the page may have changed since it last told it, read with
    // stringByEvaluatingJavaScriptFromString, so a wait for its callers to declare.
    std::string pageText() const;
    // Whether the view holds a picture of the page and the page has not painted since it was
    // taken.
    bool hasCurrentPicture() const;
    // Asks the engine for a new picture of the page and answers the number that picture (or a
    // later one) will have: what the page holds now is on screen once picturesShown() reaches it.
    std::uint64_t askForPicture();
    // The number of the picture the view draws (0 before the first).
    std::uint64_t picturesShown() const;
    // A person's tap at the point (in the view's bounds), as the engine takes input from the
    // display: the page hears a pointer's press and release there. Nothing without a page.
    void tapAt(Point point);
    // Runs at the start of every document of the pages made from then on, a frame's included,
    // before the document's own scripts: for hosts that follow pages on a person's behalf.
    static void addStartScript(std::string source);

    void drawRect(const Rect& rect) override;
    void didMoveToWindow() override;
    // The current width, and the height the page's document needs at that width as the page
    // last told it (the current height until it has, and while a load runs). Asked of the page
    // here without waiting when the page has loaded or painted since it last told it;
    // webViewDidChangeFittingSize tells when the answer changes it (and the view's superview is
    // laid out again then).
    Size sizeThatFits(Size size) const override;
    // What the view shows, the page's lines joined: the text the page last told, without
    // waiting. When the page has painted, loaded or run a script since, it is asked again here
    // and the answer comes on a later turn; until then the text before it stands.
    std::string dumpText() const override;

protected:
    // The view's own handling of each load event; the defaults ask or tell the delegate. A
    // subclass that is its own delegate overrides these.
    virtual bool shouldStartLoadWithRequest(const std::string& url, WebViewNavigationType type);
    virtual void didStartLoad();
    virtual void didFinishLoad();
    virtual void didFailLoadWithError(const kx::Ref<kx::Error>& error);
    virtual void didChangeFittingSize();
    virtual void didRefuseLoad(const std::string& pageURL, const std::string& url);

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
    void loadEvent(WebPageLoadEvent event);
    void loadFailed(const kx::Ref<kx::Error>& error);
    void ask(std::shared_ptr<WebPageDialog> dialog, WebPageDialogKind kind, const std::string& message,
             const std::string& defaultText);
    void processEnded(WebPageProcessEnd why);
    // Takes the page's question off the screen, cancelled.
    void withdrawQuestion();
    // Asks the page for its document's height, one question at a time.
    void askContentHeight();
    // Asks the page for its text, one question at a time.
    void askText();
    // What the page shows may have changed: the text it last told is to be asked again.
    void textMayHaveChanged() { ++textChanges_; }
    // Whether the document the page holds is the one of the load asked for last, so that its
    // text is this page's (a new page's document comes in at its commit).
    bool documentIsCurrent() const { return !loading_ || committed_; }
    // Whether the text last told is still what the page shows.
    bool textIsCurrent() const { return shownText_ && textToldAt_ == textChanges_; }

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
        // Asked for by the page (a window it opened): judged as the page's own load.
        bool askedByPage = false;
    } pending_;
    // The pending load waits for the engine's start.
    bool waitingForEngine_ = false;
    // Counts the loads asked for: a failure to start the engine is reported for the load still
    // current.
    std::uint64_t generation_ = 0;
    // The page's text as it last told it; none since a new page began. Told at the count of
    // textChanges_ when it was asked.
    std::optional<std::string> shownText_;
    std::uint64_t textToldAt_ = 0;
    std::uint64_t textChanges_ = 0;
    // A question for the text is on its way, for the page counted by pagesShown_ then.
    bool textAsked_ = false;
    std::uint64_t textAskedForPage_ = 0;
    // The current load's document is in.
    bool committed_ = false;
    // The height of the page's document as it last told it; none since a load started.
    std::optional<double> contentHeight_;
    bool heightAsked_ = false;
    // Counts the loads begun, the page's own too: an answer for a page before is dropped.
    std::uint64_t pagesShown_ = 0;
    // The page painted or loaded since it last told its height: the next layout asks again.
    bool heightStale_ = false;
    kx::Ref<Image> lastSnapshot_;
    // The page's question on screen, and what answers it.
    struct Question;
    std::shared_ptr<Question> question_;
};

}  // namespace plat
