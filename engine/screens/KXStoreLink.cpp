#include "engine/screens/KXStoreLink.h"

#include <memory>
#include <vector>

#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/net/ProxySettings.h"
#include "platform/ui/Application.h"

namespace kx {

namespace {

bool endsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The fetches under way (main thread only): each one keeps itself here until it ends.
std::vector<Ref<KXHTTPRequest>>& running() {
    // Never destroyed: the lookups run on threads the application detached, which may finish while
    // static objects are torn down at exit.
    static auto& requests = *new std::vector<Ref<KXHTTPRequest>>();
    return requests;
}

// Let go of a fetch on the next turn: it is still running the block that reports its end.
void finished(const KXHTTPRequest* request) {
    plat::RunLoop::main()->perform([request] {
        std::erase_if(running(), [request](const Ref<KXHTTPRequest>& r) { return r.get() == request; });
    });
}

}  // namespace

bool KXStoreLink::isStoreHost(std::string_view host) {
    const std::string store = plat::Application::storeLinkHost();
    if (host.empty() || store.empty()) return false;
    // A host that merely contains the store's name ("apps.store.example.elsewhere.test") is
    // somebody else's.
    return host == store || endsWith(host, "." + store);
}

bool KXStoreLink::isStoreLink(const std::string& url) {
    Ref<plat::URL> parsed = plat::URL::withString(url);
    return parsed && parsed->host() && isStoreHost(*parsed->host());
}

void KXStoreLink::follow(const std::string& url, std::function<void(const std::string&)> redirected, int gatePort) {
    Ref<plat::URL> parsed = plat::URL::withString(url);
    if (!parsed || !parsed->host()) return;
    // The link keeps its own scheme: a secure link is not turned into a plain one.
    std::string rebuilt = (parsed->scheme() ? *parsed->scheme() : std::string("https")) + "://" + *parsed->host();
    if (parsed->port()) rebuilt += ":" + std::to_string(*parsed->port());
    rebuilt += parsed->path() + "?" + (parsed->query() ? *parsed->query() : std::string());
    Ref<KXHTTPRequest> request = KXHTTPRequest::requestWithURL(plat::URL::withString(rebuilt));
    if (!request) return;
    if (gatePort > 0) {
        request->setProxyHost(Value("127.0.0.1"));
        request->setProxyPort(gatePort);
        request->setProxyType(Value(plat::kProxyTypeHTTP));
    }
    const KXHTTPRequest* key = request.get();
    Weak<KXHTTPRequest> weak = request;
    // Read when the fetch has ended: the request's URL is then where its last redirect led
    // (the redirect reports themselves race with the fetch that goes on).
    request->setCompletionBlock([weak, key, redirected] {
        auto r = weak.lock();
        Ref<plat::URL> last = r && r->redirectCount() > 0 ? r->url() : nullptr;
        if (last) {
            if (redirected) redirected(last->absoluteString());
            plat::Application::sharedApplication()->openURL(last->absoluteString());
        }
        finished(key);
    });
    request->setFailedBlock([key] { finished(key); });
    running().push_back(request);
    request->startAsynchronous();
}

}  // namespace kx
