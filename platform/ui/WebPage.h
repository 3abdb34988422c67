#pragma once
// A page of the web engine's module (see WebEngine), as the engine's own thread works it: plain
// types only, so that the engine's libraries are loaded by the first view that shows a page and
// by no other process. Everything of a page, its client's calls and the answers of its
// asynchronous calls included, happens on the engine's thread; WebEnginePage carries it to and
// from the main thread.
#include <cstdint>
#include <functional>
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

// How long the process showing a page may go without answering (a script that runs on and on, a
// document too big to lay out) before it is ended, in seconds of the engine's own turns: the page's
// script is stopped with it, and the next load starts a new process.
constexpr double kWebPageAnswerDeadline = 5.0;

// What a page's script asks a person: its script waits until the answer comes.
enum class WebPageDialogKind { Alert, Confirm, Prompt };

// A question of a page's script, waiting for its answer; one dropped unanswered is cancelled (a
// confirmation refused, a prompt without text). Answered once.
class WebPageDialog {
public:
    virtual ~WebPageDialog() = default;
    // `accepted`: OK rather than Cancel; `text` is a prompt's answer.
    virtual void answer(bool accepted, const std::string& text) = 0;
};

// Why the page's process ended under it.
enum class WebPageProcessEnd { Crashed, ExceededMemory, StoppedAnswering };

// A picture of the page: device pixels, premultiplied ARGB, row after row; empty when none.
struct WebPagePicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Where the page is and what its history holds.
struct WebPageHistory {
    // The engine's URL of the page ("" before any).
    std::string uri;
    bool canGoBack = false;
    bool canGoForward = false;
    // The URLs going back or forward would load ("" for none).
    std::string backURI;
    std::string forwardURI;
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
    // The page painted something new.
    virtual void pageDamaged() = 0;
    // The page's URL or history changed (a load's events tell it too).
    virtual void pageHistoryChanged() = 0;
    // The page's script asks a person (`defaultText`: a prompt's text to start from).
    virtual void pageAsks(std::shared_ptr<WebPageDialog> dialog, WebPageDialogKind kind, const std::string& message,
                          const std::string& defaultText) = 0;
    // The process showing the page ended: what it showed is gone, and the page's next load
    // starts a new one. A load asked for that the process never took is started again in a new
    // one (`loadGoesOn`); otherwise the load under way, if any, ends with it.
    virtual void pageProcessEnded(WebPageProcessEnd why, bool loadGoesOn) = 0;
    // The page at `pageURL` tried to load `url` in an address space more private than its own
    // (a public page this machine's or the private network's): the load was not made.
    virtual void pageRefusedLoad(const std::string& /*pageURL*/, const std::string& /*url*/) {}
};

class WebPage {
public:
    virtual ~WebPage() = default;

    // In device-independent pixels.
    virtual void resize(int width, int height) = 0;
    // Runs at the start of every document of the top frame loaded from then on, before the
    // document's own scripts.
    virtual void addStartScript(const std::string& source) = 0;
    // "" for no base URL.
    virtual void loadHTML(const std::string& html, const std::string& baseURL) = 0;
    virtual void loadURI(const std::string& url) = 0;
    virtual void stopLoading() = 0;
    virtual WebPageHistory history() const = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reload() = 0;

    // Runs the script and answers its completion value as text (strings as they are, numbers
    // and booleans as the page writes them, objects and arrays as JSON, "" for undefined,
    // null and errors), once.
    virtual void evaluate(std::string_view script, std::function<void(std::string)> done) = 0;
    // The visible page as the engine paints it next, once; empty when the engine has none.
    virtual void snapshot(std::function<void(WebPagePicture)> done) = 0;
    // A person's click at the point (in device-independent pixels of the page's view): the
    // press and release of the pointer's first button, as input from the display comes.
    virtual void click(double x, double y) = 0;
};

}  // namespace plat
