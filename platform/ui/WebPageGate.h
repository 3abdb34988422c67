#pragma once
// The one road of a web page's loads to the network. The web engine sends every request of a page
// (its documents and frames, their redirects, form posts, sub-resources, WebSockets, workers)
// through a proxy of our own on a loopback port of the page's own, and loads the engine makes for
// a page go through the same port. The proxy reads the target, resolves its name and judges each
// address it is about to connect to as the engine's own requests are judged at the socket
// (addressSpaceOfSocketAddress): a page may reach the address space it lies in and more public
// ones, never a more private one. A tunnel (https, wss) is judged by the host it is asked for, and
// again when the pages it is judged by change.
//
// Which page asked: the port is the view's, and the view is judged as the most public of the
// pages it was shown since the engine last loaded one of its own: the engine's own load (a
// configured page, the application's HTML, a step in the history the person took) starts the
// list afresh, and every navigation the page makes itself (a link, a form, a script, a meta
// refresh, a frame, a redirect, a window it opens) joins it. Documents without an origin of their
// own (blob:, data:, about:, srcdoc) are judged as the pages that made them. Until the engine's
// own load replaces the document before it, that document still counts, except for the load's
// own host.
//
// A refused load is closed without an answer (the page sees the engine's ordinary load error) and
// told to `refused` once, naming the page and the URL. The gates' thread and the connections'
// threads are owned: WebEngine::stop ends them with the engine.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/ui/WebPage.h"

namespace plat {

class WebPageGate {
public:
    // `pageURL`: the page the load was judged for; `url`: the load as asked.
    using Refused = std::function<void(const std::string& pageURL, const std::string& url)>;

    // A gate listening on a loopback port of its own; null when none could be opened (or the gates
    // have been stopped). `refused` is called on a thread of the gates'.
    static std::shared_ptr<WebPageGate> open(Refused refused);
    // Closes the port; the connections through it end.
    ~WebPageGate();
    WebPageGate(const WebPageGate&) = delete;
    WebPageGate& operator=(const WebPageGate&) = delete;

    int port() const;
    // The engine's own load of `url` begins: the page is judged as that URL's origin alone once
    // the load commits (the document it replaces counting until then).
    void startPage(const std::string& url);
    // A navigation of the page's own, to `url`: its origin is judged with the pages before it.
    void addPage(const std::string& url);
    // The page's document is now `url`: once it is the engine's own load (or where that load was
    // redirected), the document it replaced no longer counts.
    void committed(const std::string& url);

    // Why the last connection to the host and port of `url` was not made (refused by the gate,
    // a name without address, a connection refused or timed out), with the reason: the failure
    // the page's load has, which the engine sees only as a connection closed. Absent when none.
    std::optional<std::pair<WebPageFailure, std::string>> failureOf(const std::string& url) const;

    // Ends the gates' thread and every connection, waiting at most `seconds` for their threads;
    // no gate opens from then on. From any thread but a gate's.
    static void stopAll(double seconds);

    struct State;

private:
    explicit WebPageGate(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace plat
