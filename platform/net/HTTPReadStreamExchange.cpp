// An exchange set up and ended: the curl handle given the request's method, URL, header lines,
// proxy and certificates, a retry on a dead kept-alive connection refused, and the handle and
// blocks handed back to the driver at the end.
#include "platform/net/HTTPReadStreamInternal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/foundation/Text.h"

namespace plat {

namespace {

// A private file holding the identity's PEM followed by the further certificates; "" when it
// cannot be made.
std::string writeCertificateChain(const std::string& identity, const std::vector<std::string>& more) {
    char path[] = "/tmp/kx-client-chain-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return {};
    bool ok = true;
    auto append = [&](const std::string& file) {
        const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            ok = false;
            return;
        }
        char buf[8192];
        ssize_t n;
        while (ok && (n = ::read(in, buf, sizeof buf)) > 0) ok = ::write(fd, buf, static_cast<std::size_t>(n)) == n;
        ::close(in);
        ok = ok && ::write(fd, "\n", 1) == 1;
    };
    append(identity);
    for (const auto& f : more) append(f);
    ::close(fd);
    if (!ok) {
        ::unlink(path);
        return {};
    }
    return path;
}

// Lists are never let go: a handle set up with one may still be in use when it is replaced.
std::atomic<curl_slist*> currentConnectAddresses{nullptr};

}  // namespace

curl_slist* readstream::connectAddresses() { return currentConnectAddresses.load(std::memory_order_acquire); }

void HTTPReadStream::setConnectAddresses(const std::vector<std::string>& entries) {
    static auto& kept = *new std::vector<curl_slist*>();
    static auto& lock = *new plat::Mutex();
    curl_slist* list = nullptr;
    for (const auto& entry : entries) list = curl_slist_append(list, entry.c_str());
    std::lock_guard l(lock);
    if (list) kept.push_back(list);
    currentConnectAddresses.store(list, std::memory_order_release);
}

int HTTPReadStream::Impl::onPrerequest(void* user, char* peer, char*, int, int) {
    auto* self = static_cast<Impl*>(user);
    std::lock_guard lock(self->mutex);
    if (!self->proxied) {
        self->connectedAddress = peer ? peer : "";
        if (self->lowestSpace &&
            !self->mayConnectTo(addressSpaceOfLiteral(self->connectedAddress), self->connectedAddress))
            return CURL_PREREQFUNC_ABORT;
    }
    if (++self->prerequests > 1) {
        self->retryRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

bool HTTPReadStream::Impl::mayConnectTo(std::optional<AddressSpace> space, const std::string& text) {
    if (!lowestSpace || proxied) return true;
    // An address whose space cannot be told is taken as the most private.
    if (space && *space >= *lowestSpace) return true;
    refusedAddress = text.empty() ? std::string("an address of unknown kind") : text;
    return false;
}

bool HTTPReadStream::Impl::start(const std::shared_ptr<Driver>& d) {
    if (started || closed || !opened || modes.empty()) return true;
    started = true;
    if (!d) return fail("The connection could not be set up");
    driver = d;
    modesCounted = true;
    for (const auto& m : modes) driver->useMode(m, +1);
    easy = driver->takeEasy(easyPrimed, easyProfile, easyReadSize);
    takeBuffers();
    if (!easy) return fail("The connection could not be set up");
    if (!configure()) return false;
    if (curl_multi_add_handle(driver->multi, easy) != CURLM_OK) {
        driver->giveBackEasy(easy, false);
        easy = nullptr;
        return fail("The connection could not be set up");
    }
    return true;
}

bool HTTPReadStream::Impl::fail(std::string text) {
    error = makeError(kNetworkErrorDomain, static_cast<int>(NetworkError::Unknown), std::move(text));
    transferDone = true;
    if (eventSource) eventSource->signal();
    return false;
}

curl_slist* HTTPReadStream::Impl::linkHeaderLines(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        headerNodes[i].data = headerText.data() + reinterpret_cast<std::size_t>(headerNodes[i].data);
        headerNodes[i].next = i + 1 < to ? &headerNodes[i + 1] : nullptr;
    }
    return from < to ? &headerNodes[from] : nullptr;
}

bool HTTPReadStream::Impl::configure() {
    CURL* e = easy;
    if (!easyPrimed) {
        // The options every stream of the driver sets alike; a kept handle still has them.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Driver::onOpenSocket);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Driver::onCloseSocket);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, driver.get());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // The stream's proxies alone decide: an empty exception list keeps curl from
        // reading "no_proxy" out of the environment (for every request, and it would send
        // the hosts it names past the stream's proxy).
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        // One exchange as it stands: no redirects, no authentication, no cookies, no decoding.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
        curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        curl_easy_setopt(e, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::onPrerequest);
    }
    if (!errorText) errorText = std::make_unique<char[]>(CURL_ERROR_SIZE);
    errorText[0] = '\0';
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText.get());
    curl_easy_setopt(e, CURLOPT_PRIVATE, static_cast<void*>(this));
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
    curl_easy_setopt(e, CURLOPT_RESOLVE, connectAddresses());
    // The URL without user and password, which curl would otherwise send as credentials,
    // and without its fragment. A URL with neither ("@" and "#" absent) goes as it is.
    if (url.find_first_of("@#") == std::string::npos) {
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    } else {
        CURLU* u = curl_url();
        if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
            curl_url_cleanup(u);
            error = makeError(kNetworkErrorDomain, static_cast<int>(NetworkError::UnsupportedURL), "Bad URL: " + url);
            transferDone = true;
            if (eventSource) eventSource->signal();
            return false;
        }
        curl_url_set(u, CURLUPART_USER, nullptr, 0);
        curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
        curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
        char* plain = nullptr;
        curl_url_get(u, CURLUPART_URL, &plain, 0);
        curl_easy_setopt(e, CURLOPT_URL, plain ? plain : url.c_str());
        curl_free(plain);
        curl_url_cleanup(u);
    }
    // Proxies: only those set on the stream, never the environment's.
    std::string proxy;
    if (!socksProxy.empty()) {
        proxy = "socks5://" + socksProxy;
    } else if (scheme == "https" && !httpsProxy.empty()) {
        proxy = "http://" + httpsProxy;
        tunnelling = true;
    } else if (scheme == "http" && !httpProxy.empty()) {
        proxy = "http://" + httpProxy;
    }
    proxied = !proxy.empty();
    const bool verifyChain = ssl.validatesCertificateChain && !ssl.allowsAnyRoot;
    const bool verifyName = verifyChain && ssl.validatesPeerName;

    // A kept handle still holds its last stream's options (see Driver::giveBackEasy): the
    // ones that only some streams set are set here, unless the handle's last stream was a
    // plain GET (no body, HTTP/1.1, no proxy, no client identity) with the same
    // certificate checks, as this one is: those are set already.
    const bool plainGet = method == "GET" && !hasBody && version != HTTPMessage::kVersion1_0 && proxy.empty() &&
                          ssl.clientIdentityPath.empty();
    const std::uint8_t profile = plainGet ? static_cast<std::uint8_t>(1 + (verifyChain ? 1 : 0) + (verifyName ? 2 : 0)) : 0;
    const bool alreadySet = profile != 0 && profile == easyProfile;
    easyProfile = profile;
    if (!alreadySet) {
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                         version == HTTPMessage::kVersion1_0 ? static_cast<long>(CURL_HTTP_VERSION_1_0)
                                                             : static_cast<long>(CURL_HTTP_VERSION_1_1));
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
        } else if (hasBody) {
            curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::onRead);
            curl_easy_setopt(e, CURLOPT_READDATA, this);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else {
            curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method != "GET" ? method.c_str() : nullptr);
        }
        if (!hasBody) {
            curl_easy_setopt(e, CURLOPT_READFUNCTION, nullptr);
            curl_easy_setopt(e, CURLOPT_READDATA, nullptr);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
        }
        curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verifyChain ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verifyName ? 2L : 0L);
    }

    // Exactly the message's fields; the ones curl would add on its own are switched off.
    // Through a tunnel the proxy's own fields go to the proxy alone, never to the host.
    static constexpr std::string_view kSwitchedOff[] = {"Accept", "Expect", "Content-Type", "Proxy-Connection"};
    unsigned given = 0;  // bit i: the message has a field named kSwitchedOff[i]
    for (const auto& f : fields) {
        for (unsigned i = 0; i < std::size(kSwitchedOff); ++i) {
            if (f.first.size() == kSwitchedOff[i].size() && equalsIgnoringASCIICase(f.first, kSwitchedOff[i])) given |= 1u << i;
        }
    }
    auto forProxy = [this](std::string_view name) {
        return tunnelling &&
               (equalsIgnoringASCIICase(name, "Proxy-Authorization") || equalsIgnoringASCIICase(name, "Proxy-Connection"));
    };
    // Every line in one block, each ended by a NUL; the nodes first hold their line's offset
    // and point into the block once it has stopped growing.
    headerText.clear();
    headerNodes.clear();
    auto addLine = [this](std::string_view name, std::string_view separator, std::string_view value) {
        headerNodes.push_back(curl_slist{reinterpret_cast<char*>(headerText.size()), nullptr});
        headerText.append(name).append(separator).append(value).push_back('\0');
    };
    std::size_t size = 0;
    for (const auto& [name, value] : fields) size += name.size() + value.size() + 3;
    headerText.reserve(size + 64);
    headerNodes.reserve(fields.size() + 5);
    for (const auto& [name, value] : fields) {
        if (!forProxy(name)) addLine(name, value.empty() ? ";" : ": ", value);
    }
    // "Expect" and "Content-Type" come from curl only with a body, "Proxy-Connection" only
    // through a proxy: a line that switches off what would not be sent is one more that curl
    // looks through for every field it considers adding.
    const unsigned wanted = 1u | (hasBody ? 6u : 0u) | (proxy.empty() ? 0u : 8u);
    for (unsigned i = 0; i < std::size(kSwitchedOff); ++i) {
        if ((wanted & (1u << i)) && !(given & (1u << i))) addLine(kSwitchedOff[i], ":", {});
    }
    const std::size_t hostLines = headerNodes.size();
    if (tunnelling) {
        for (const auto& [name, value] : fields) {
            if (forProxy(name)) addLine(name, value.empty() ? ";" : ": ", value);
        }
        if (!(given & 8u)) addLine("Proxy-Connection", ":", {});
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, linkHeaderLines(0, hostLines));
    curl_easy_setopt(e, CURLOPT_PROXYHEADER, tunnelling ? linkHeaderLines(hostLines, headerNodes.size()) : nullptr);

    if (const long size = largeReads ? kLargeReadSize : kDefaultReadSize; size != easyReadSize) {
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, size);
        easyReadSize = size;
    }

    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);

    // Connections: reuse only within a stream id already used on this loop.
    const bool seen = driver->markSeen(streamID);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, !attemptPersistent || !seen ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, !attemptPersistent ? 1L : 0L);

    if (!ssl.clientIdentityPath.empty()) {
        // Further certificates travel in the chain after the identity's own.
        std::string chain = ssl.clientIdentityPath;
        if (!ssl.clientCertificatePaths.empty()) {
            certificateChainPath = writeCertificateChain(ssl.clientIdentityPath, ssl.clientCertificatePaths);
            if (!certificateChainPath.empty()) chain = certificateChainPath;
        }
        curl_easy_setopt(e, CURLOPT_SSLCERT, chain.c_str());
        curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
        curl_easy_setopt(e, CURLOPT_SSLKEY, ssl.clientIdentityPath.c_str());
    } else if (!alreadySet) {
        curl_easy_setopt(e, CURLOPT_SSLCERT, nullptr);
        curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, nullptr);
        curl_easy_setopt(e, CURLOPT_SSLKEY, nullptr);
    }
    return true;
}

void HTTPReadStream::Impl::takeBuffers() {
    if (driver->spareBuffers.empty()) return;
    Driver::SpareBuffers& spare = driver->spareBuffers.back();
    headerText.swap(spare.headerText);
    headerNodes.swap(spare.headerNodes);
    if (!errorText) errorText = std::move(spare.errorText);
    if (received.empty()) received.swap(spare.received);
    driver->spareBuffers.pop_back();
}

void HTTPReadStream::Impl::leaveBuffers() {
    if (driver->spareBuffers.size() >= Driver::kSpareSources) return;
    Driver::SpareBuffers spare;
    headerText.clear();
    headerNodes.clear();
    spare.headerText.swap(headerText);
    spare.headerNodes.swap(headerNodes);
    spare.errorText = std::move(errorText);
    if (unread() == 0 && received.capacity() <= Driver::kSpareReceived) {
        received.clear();
        receivedOffset = 0;
        spare.received.swap(received);
    }
    driver->spareBuffers.push_back(std::move(spare));
}

void HTTPReadStream::Impl::teardown() {
    if (driver) {
        if (easy) {
            // An unfinished exchange's connection is closed by curl on the way out.
            bool multiEmpty = transferDone || curl_multi_remove_handle(driver->multi, easy) == CURLM_OK;
            if (multiEmpty) driver->giveBackEasy(easy, transferSucceeded, easyProfile, easyReadSize);
            else curl_easy_cleanup(easy);
            easy = nullptr;
            leaveBuffers();
        }
        for (auto& [fd, s] : driver->sockets) {
            if (s.owner == this) s.owner = nullptr;
        }
        if (touched) std::erase(driver->touched, this);
        touched = false;
        if (modesCounted) {
            for (const auto& m : modes) driver->useMode(m, -1);
            modesCounted = false;
        }
    }
    if (!certificateChainPath.empty()) {
        ::unlink(certificateChainPath.c_str());
        certificateChainPath.clear();
    }
    releaseSources();
    // A body stream in the middle of a read on the run loop's thread is closed by that
    // read when it returns, never under it.
    if (bodyStream && !pumping) bodyStream->close();
    driver.reset();
}

}  // namespace plat
