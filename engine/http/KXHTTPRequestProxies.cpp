// Which proxy a request uses: its own, the one the system settings give for its URL, or the
// one an auto-configuration (PAC) script chooses. A script is fetched and run on a worker
// thread, never on the request's thread (a slow download, a blocking read or an endless
// script must not hold up other requests), within the request's time-out: whatever has not
// answered by then is given up and the request goes direct. Scripts are kept per URL, so a
// script is fetched once per process.
#include <map>
#include <mutex>

#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXHTTPRequestShared.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UTF8Text.h"
#include "platform/net/ProxySettings.h"
#include "platform/net/TextEncoding.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"

namespace kx {

using http::Shared;

namespace {

struct PACCache {
    plat::Mutex lock;
    std::map<std::string, std::string> scripts;  // script URL -> text
};

// Never destroyed: proxy lookups run on threads the application detached, which may use it while
// static objects are torn down at exit.
PACCache& pacCache() {
    static auto& c = *new PACCache();
    return c;
}

// UTF-8 (a stray bad byte read as U+FFFD); anything else read as ISO Latin-1.
std::string decodeScript(const std::string& bytes) { return plat::textFromUTF8OrLatin1(bytes); }

// The script at the URL, from the cache, the file or the network; absent when it cannot be had.
std::optional<std::string> loadPACScript(const Ref<plat::URL>& pac, double timeOut) {
    std::string key = pac->absoluteString();
    {
        std::lock_guard l(pacCache().lock);
        auto it = pacCache().scripts.find(key);
        if (it != pacCache().scripts.end()) return it->second;
    }
    std::optional<std::string> script;
    if (pac->isFileURL()) {
        // Read within the script's bound: a file without end (a device) must not hold the thread.
        const std::uint64_t limit = KXBodyBounds::readLimitFor(KXBodyPurpose::ProxyScript);
        Ref<Error> error;
        auto bytes = plat::FileManager::contentsAtPathWithin(pac->path(), limit, &error);
        if (!bytes) {
            if (KXBodyBounds::isTooLarge(error)) KXBodyBounds::refuseFile(KXBodyPurpose::ProxyScript, limit, pac->path());
            return std::nullopt;
        }
        script = decodeScript(std::string(bytes->view()));
    } else {
        auto download = KXHTTPRequest::requestWithURL(pac);
        download->setBodyPurpose(KXBodyPurpose::ProxyScript);
        download->setIsPACFileRequest(true);
        download->setTimeOutSeconds(timeOut);
        download->startSynchronous();
        if (download->error() || download->responseStatusCode() >= 300) return std::nullopt;
        script = decodeScript(std::string(download->responseData().view()));
    }
    std::lock_guard l(pacCache().lock);
    pacCache().scripts[key] = *script;
    return script;
}

// Whether the settings send any URL anywhere but direct (a proxy counts only with its port).
bool namesAProxy(const plat::SystemProxySettings& s) {
    return !s.autoConfigURL.empty() || (!s.httpProxy.empty() && s.httpPort) || (!s.httpsProxy.empty() && s.httpsPort) ||
           (!s.socksProxy.empty() && s.socksPort);
}

}  // namespace

void KXHTTPRequest::clearPACScriptCache() {
    std::lock_guard l(pacCache().lock);
    pacCache().scripts.clear();
}

bool KXHTTPRequest::configureProxies() {
    bool hasHost;
    Ref<plat::URL> pac, theURL;
    {
        std::lock_guard f(fieldsLock_);
        hasHost = proxyHost_.isString() && !proxyHost_.str().empty();
        pac = PACurl_;
        theURL = url_;
    }
    if (isPACFileRequest() || hasHost || proxyPort() != 0) return true;
    if (!pac) {
        std::optional<std::vector<plat::ProxyEntry>> proxies;
        if (theURL) {
            const auto settings = plat::ProxySettings::systemProxySettings();
            // Without any proxy or script in the settings every URL goes direct: the common case
            // is answered without building the list.
            if (!namesAProxy(settings)) {
                if (theURL->scheme() && theURL->host()) return true;
            } else {
                proxies = plat::ProxySettings::proxiesForURL(*theURL, settings);
            }
        }
        if (!proxies) {
            destroyReadStream();
            failWithError(http::makeError(KXInternalErrorWhileBuildingRequestType,
                                          "Unable to obtain information on proxy servers needed for request"));
            return false;
        }
        if (proxies->empty()) return true;
        const auto& first = proxies->front();
        if (first.type == plat::kProxyTypeAutoConfigurationURL) {
            setPACurl(first.autoConfigurationURL);
            fetchPACFile();
            return false;
        }
        if (first.type != plat::kProxyTypeNone) {
            setProxyHost(Value(first.host));
            setProxyPort(first.port);
            setProxyType(Value(first.type == plat::kProxyTypeSOCKS ? plat::kProxyTypeSOCKS : plat::kProxyTypeHTTP));
        }
        return true;
    }
    fetchPACFile();
    return false;
}

void KXHTTPRequest::fetchPACFile() {
    auto pac = PACurl();
    std::string scheme = pac && pac->scheme() ? http::asciiLowercase(*pac->scheme()) : std::string();
    if (scheme != "file" && scheme != "http" && scheme != "https") {
        startRequest();
        return;
    }
    auto self = strongSelf();
    auto loop = plat::RunLoop::current();
    std::string mode = runLoopMode();
    double timeOut = timeOutSeconds() > 0 ? timeOutSeconds() : kPACScriptTimeLimit;
    auto answered = std::make_shared<std::atomic<bool>>(false);

    // The deadline: without an answer by then the request goes direct.
    auto deadline = plat::Timer::make(timeOut, false, [self, answered](plat::Timer&) {
        if (answered->exchange(true)) return;
        self->startRequestAfterPAC();
    });
    loop->addTimer(deadline, mode);

    auto theURL = url();
    bool started = plat::Thread::detach("KXHTTPRequest PAC thread", [self, pac, theURL, timeOut, loop, mode, answered,
                                                                     deadline] {
        auto script = loadPACScript(pac, timeOut);
        std::optional<plat::ProxyEntry> chosen;
        if (script && theURL) {
            auto result = plat::ProxySettings::proxiesForAutoConfigurationScript(
                *script, *theURL, std::min(timeOut, kPACScriptTimeLimit));
            if (result.proxies && !result.proxies->empty()) chosen = result.proxies->front();
        }
        loop->perform(
            [self, answered, chosen, deadline] {
                if (answered->exchange(true)) return;
                deadline->invalidate();
                if (chosen && chosen->type != plat::kProxyTypeNone) {
                    self->setProxyHost(Value(chosen->host));
                    self->setProxyPort(chosen->port);
                    self->setProxyType(
                        Value(chosen->type == plat::kProxyTypeSOCKS ? plat::kProxyTypeSOCKS : plat::kProxyTypeHTTP));
                }
                self->startRequestAfterPAC();
            },
            {mode}, false);
    });
    if (!started && !answered->exchange(true)) {
        deadline->invalidate();
        startRequest();
    }
}

void KXHTTPRequest::runPACScript(const std::string& script) {
    auto theURL = url();
    if (!theURL) return;
    auto result = plat::ProxySettings::proxiesForAutoConfigurationScript(script, *theURL, kPACScriptTimeLimit);
    if (!result.proxies || result.proxies->empty()) return;
    const auto& first = result.proxies->front();
    if (first.type == plat::kProxyTypeNone) return;
    setProxyHost(Value(first.host));
    setProxyPort(first.port);
    setProxyType(Value(first.type == plat::kProxyTypeSOCKS ? plat::kProxyTypeSOCKS : plat::kProxyTypeHTTP));
}

void KXHTTPRequest::startRequestAfterPAC() {
    std::lock_guard lock(cancelledLock_);
    if (isCancelled() || error() || complete()) return;
    startRequest();
}

}  // namespace kx
