// The receiving half: stream events, body chunks into memory, a delegate or a file, gzip
// inflation, completion, the single retry on a dropped persistent connection, the response
// head (status, headers, cookies, charset, length, connection reuse) and redirects.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/http/KXCacheDelegate.h"
#include "engine/foundation/KXLog.h"
#include "engine/http/KXDataDecompressor.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXHTTPRequestShared.h"
#include "engine/http/KXInputStream.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/OutputStream.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/URL.h"
#include "platform/net/Cookie.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/HTTPMessage.h"
#include "platform/net/HostAddress.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

using http::asciiLowercase;
using http::Shared;

namespace {

// Puts a finished download in the place of its destination in one step: a download that cannot
// be put there leaves what the destination held whole, and says why.
Ref<Error> moveIntoPlace(const std::string& from, const std::string& to) {
    Ref<Error> error;
    if (plat::FileManager::replaceItemAtPath(from, to, &error)) return nullptr;
    return http::makeError(KXFileManagementError,
                           "Failed to move file from '" + from + "' to '" + to + "'" +
                               (error ? ": " + error->localizedDescription() : std::string()),
                           error);
}

int effectivePort(const plat::URL& u) {
    if (u.port()) return *u.port();
    std::string scheme = u.scheme() ? asciiLowercase(*u.scheme()) : std::string();
    return scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
}

// The fields of a response head that the receiving side reads, found in one pass; a name that
// repeats is joined as the head's own lookup joins it.
struct HeadFields {
    enum Name { ContentType, ContentLength, ContentEncoding, Location, Connection, KeepAlive, Count };
    std::optional<std::string> values[Count];
    bool setsCookies = false;  // whether a Set-Cookie field came

    explicit HeadFields(const plat::HTTPMessage& head) {
        static constexpr std::string_view kNames[Count] = {"content-type", "content-length", "content-encoding",
                                                           "location",     "connection",     "keep-alive"};
        for (const auto& [name, value] : head.headerFields()) {
            if (!setsCookies && plat::equalsIgnoringASCIICase(name, "set-cookie")) {
                setsCookies = true;
                continue;
            }
            for (int i = 0; i < Count; ++i) {
                if (!plat::equalsIgnoringASCIICase(name, kNames[i])) continue;
                auto& v = values[i];
                if (v) {
                    *v += ", ";
                    *v += value;
                } else {
                    v = value;
                }
                break;
            }
        }
    }
    const std::optional<std::string>& operator[](Name n) const { return values[n]; }
};

// Where an answer may send a request: never into an address space more private than the one of
// the address that answered (a public host's answer into the private network or this machine, a
// private host's into this machine). A configured URL of any space keeps working; only where an
// answer sends the request is judged, and by the address the connection is made to, not by the
// URL as written: the connection judges it (HTTPReadStream::setLowestAddressSpace). What can be
// told before any connection is refused at once: a target written as an address, and, through a
// proxy (which connects in our stead), a target name by what it resolves to here.
struct RedirectJudgement {
    std::optional<plat::AddressSpace> floor;  // absent: the target may be anywhere
    std::string refusal;                      // why the target is refused now; "" when not
};

RedirectJudgement judgeRedirect(const plat::URL& from, const plat::URL& to, const std::string& answeredFrom,
                                bool proxied) {
    RedirectJudgement judged;
    // The hosts as the connection reads them: percent-decoded, short IPv4 forms written out.
    const std::optional<std::string> fromHost = plat::hostAsConnected(from.absoluteString());
    const std::optional<std::string> toHost = plat::hostAsConnected(to.absoluteString());
    std::optional<plat::AddressSpace> source;
    if (!answeredFrom.empty()) source = plat::addressSpaceOfLiteral(answeredFrom);
    else if (fromHost) source = plat::addressSpaceOfHost(*fromHost);
    if (source == plat::AddressSpace::Local) return judged;
    // An answer from an address that cannot be told (a host that does not resolve here) is taken
    // as public: it may not lead further in.
    const plat::AddressSpace sourceSpace = source.value_or(plat::AddressSpace::Public);
    judged.floor = sourceSpace;
    const std::string sourceText = fromHost.value_or(std::string()) +
                                   (answeredFrom.empty() || answeredFrom == fromHost ? "" : " at " + answeredFrom);
    if (!toHost) {
        judged.refusal = "its host cannot be read";
        return judged;
    }
    std::optional<plat::AddressSpace> target = plat::addressSpaceOfLiteral(*toHost);
    if (!target && plat::isLocalhostName(*toHost)) target = plat::AddressSpace::Local;
    if (!target && proxied) target = plat::addressSpaceOfHost(*toHost);
    if (!target || *target >= sourceSpace) return judged;
    judged.refusal = std::string("it leads from ") + plat::addressSpaceName(sourceSpace) + " (" + sourceText +
                     ") into " + plat::addressSpaceName(*target) + " (" + *toHost + ")";
    return judged;
}

// The length a response head declares for its body, read as the read stream reads it to decide
// whether its connection may be kept.
std::optional<std::uint64_t> declaredLength(const std::optional<std::string>& text, bool& malformed) {
    return plat::HTTPMessage::declaredContentLength(text, malformed);
}

bool sameOrigin(const plat::URL& a, const plat::URL& b) {
    return asciiLowercase(a.scheme().value_or("")) == asciiLowercase(b.scheme().value_or("")) &&
           asciiLowercase(a.host().value_or("")) == asciiLowercase(b.host().value_or("")) &&
           effectivePort(a) == effectivePort(b);
}

// The exchange is over: its connection waits in the pool for the next request to its host for as
// long as the server keeps it, or, when the server said it is not to be used again (its
// "Connection: close", a "Keep-Alive" with a maximum of 5 or less), leaves the pool: left there,
// the next request to the host was sent on it all the same. A spent one is expired too, so that
// the request's own next exchange (a redirect) does not take it either.
void releaseConnectionLocked(Shared& s, const Ref<KXConnectionInfo>& info, bool reusable, double timeout) {
    if (!info) return;
    info->request.reset();
    if (reusable) {
        info->expires = plat::Clock::now() + timeout;
        return;
    }
    std::erase(s.persistentConnectionsPool, info);
    info->expires = plat::Clock::now() - 1;
}

}  // namespace

bool KXHTTPRequest::hasReadStream() const {
    std::lock_guard f(fieldsLock_);
    return readStream_ != nullptr;
}

std::optional<std::int64_t> KXHTTPRequest::connectionID() const {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    if (!connectionInfo_) return std::nullopt;
    return connectionInfo_->id;
}

std::vector<std::int64_t> KXHTTPRequest::persistentConnectionIDs() {
    std::vector<std::int64_t> ids;
    {
        auto& s = Shared::get();
        std::lock_guard l(s.connectionsLock);
        for (const auto& c : s.persistentConnectionsPool) ids.push_back(c->id);
    }
    std::ranges::sort(ids);
    return ids;
}

// ---- events ----

void KXHTTPRequest::handleNetworkEvent(int type) {
    auto keep = strongSelf();
    {
        std::lock_guard lock(cancelledLock_);
        if (complete() || isCancelled()) return;
        if (type == plat::StreamEvent::HasBytesAvailable) handleBytesAvailable();
        else if (type == plat::StreamEvent::ErrorOccurred) handleStreamError();
        else if (type == plat::StreamEvent::EndEncountered) handleStreamComplete();
        performThrottling();
    }
    if (downloadComplete() && needsRedirect()) {
        if (!willAskDelegateToConfirmRedirect()) performRedirect();
    } else if (downloadComplete() && authenticationNeeded()) {
        attemptToApplyCredentialsAndResume();
    }
}

void KXHTTPRequest::handleBytesAvailable() {
    if (!hasResponseHeaders()) readResponseHeaders();
    // Where the bytes go, read once per chunk: the receivers may change from another thread,
    // and a chunk goes where they were when it came.
    Ref<plat::HTTPReadStream> stream;
    Ref<Object> d;
    std::string dataSelector;
    bool block, toFile;
    std::optional<bool> headCompressed;
    {
        std::lock_guard f(fieldsLock_);
        stream = readStream_;
        d = delegate_.lock();
        if (d) dataSelector = didReceiveDataSelector_;
        block = static_cast<bool>(dataReceivedBlock_);
        toFile = downloadDestinationPath_.has_value();
        if (!responseHeaders_) headCompressed = responseHead_ && responseHeadCompressed_;
    }
    if (complete() || !stream || !stream->hasBytesAvailable()) return;
    if (failForRefusedRedirect()) return;

    // The body's bound, and a declared length past it refused before a byte of the body is read.
    std::uint64_t limit;
    std::optional<std::uint64_t> declared;
    {
        std::lock_guard f(fieldsLock_);
        limit = responseBodyLimit_;
        declared = std::exchange(declaredBodyLength_, std::nullopt);
    }
    if (limit == 0) limit = bodyLimit();
    if (declared && *declared > limit) {
        refuseBody(limit, true, *declared);
        return;
    }

    std::uint64_t length = contentLength();
    std::size_t chunk = length > 262144 ? 262144 : length > 65536 ? 65536 : 16384;
    if (isBandwidthThrottled()) {
        auto& s = Shared::get();
        std::lock_guard l(s.bandwidthThrottlingLock);
        auto& b = s.bandwidth;
        if (b.maxBandwidthPerSecond > 0) {
            long long allowance = static_cast<long long>(b.maxBandwidthPerSecond) -
                                  static_cast<long long>(b.bandwidthUsedInLastSecond);
            if (allowance < 0) chunk = 1;
            else chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(allowance / 4));
        }
        chunk = std::max<std::size_t>(chunk, 1);
    }
    // One buffer per thread, kept: a fresh block of this size for every read went past the
    // allocator's per-thread cache each time. Nothing below reads it after a call that could
    // run another request's read on this thread (the bytes handed on are copied first).
    thread_local std::vector<std::uint8_t> storage;
    if (storage.size() < chunk) storage.resize(chunk);
    std::int64_t n = stream->read(storage.data(), chunk);
    if (n < 0) {
        handleStreamError();
        return;
    }
    if (n == 0) return;
    std::span<const std::uint8_t> buffer(storage.data(), static_cast<std::size_t>(n));
    std::uint64_t received;
    {
        std::lock_guard f(fieldsLock_);
        received = responseBodyBytes_ += static_cast<std::uint64_t>(n);
    }
    if (received > limit) {
        refuseBody(limit, false, received);
        return;
    }

    const bool delegateTakesData = d && d->respondsTo(dataSelector);
    const bool passedOn = delegateTakesData || block;
    const bool compressed = headCompressed ? *headCompressed : isResponseCompressed();
    const bool inflating = compressed && !shouldWaitToInflateCompressedResponses();
    if (compressed && !inflating &&
        !meterBody(buffer, toFile ? std::min(limit, inflatedFileSizeAllowance(totalBytesRead() + static_cast<std::uint64_t>(n)))
                                  : limit))
        return;
    std::optional<Data> inflated;
    if (inflating) {
        // The inflated body is held to the body's bound; one written to a file also to its
        // compressed size so far (the allowance grows as compressed bytes arrive).
        const bool keptInMemory = !passedOn && !toFile;
        Ref<KXDataDecompressor> decompressor;
        {
            std::lock_guard f(fieldsLock_);
            if (!dataDecompressor_) {
                dataDecompressor_ = KXDataDecompressor::decompressor();
                dataDecompressor_->setOutputLimit(limit);
            }
            decompressor = dataDecompressor_;
        }
        std::uint64_t applied = limit;
        if (!passedOn && !keptInMemory) {
            applied = std::min(limit, inflatedFileSizeAllowance(totalBytesRead() + static_cast<std::uint64_t>(n)));
            decompressor->setOutputLimit(applied);
        }
        Ref<Error> err;
        auto out = decompressor->uncompressBytesLengthError(buffer.data(), buffer.size(), &err);
        if (err && decompressor->passedOutputLimit()) {
            refuseBody(applied, false, applied + 1, KXCompressionError);
            return;
        }
        if (err) {
            // Nothing of a body that failed stays on disk.
            cancelLoad();
            failWithError(err);
            return;
        }
        inflated = out ? *out : Data();
    }
    setTotalBytesRead(totalBytesRead() + static_cast<std::uint64_t>(n));
    const double now = plat::Clock::now();
    incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(n));

    // The body of a redirect is never written to a resumable file.
    const bool redirectBody = needsRedirect() && shouldRedirect() && allowResumeForFileDownloads();
    if (!redirectBody && !passedOn && !toFile) {
        // Kept in memory, within the bound checked above.
        std::lock_guard f(fieldsLock_);
        lastActivityTime_ = now;
        auto& body = rawBodyForAppendLocked();
        if (inflating) body.insert(body.end(), inflated->bytes(), inflated->bytes() + inflated->size());
        else body.insert(body.end(), buffer.begin(), buffer.end());
        return;
    }
    {
        std::lock_guard f(fieldsLock_);
        lastActivityTime_ = now;
    }
    if (redirectBody) return;

    if (passedOn) {
        passOnReceivedData(inflating ? *inflated : Data(buffer.data(), buffer.size()));
        return;
    }

    // Appending continues a resumed download only when the server honoured the range.
    auto openAppending = [&](bool givenPath) {
        bool append = false;
        if (givenPath && allowResumeForFileDownloads() && requestHeaders() &&
            requestHeaders()->objectForKey("Range").isString()) {
            if (!responseHeader("Content-Range").empty()) {
                append = true;
            } else {
                incrementDownloadSizeBy(-static_cast<std::int64_t>(partialDownloadSize()));
                setPartialDownloadSize(0);
            }
        }
        return append;
    };
    Ref<plat::OutputStream> out;
    {
        std::lock_guard f(fieldsLock_);
        out = fileDownloadOutputStream_;
    }
    if (!out) {
        bool given = temporaryFileDownloadPath().has_value();
        if (!given) setTemporaryFileDownloadPath(http::uniqueTemporaryPath());
        out = plat::OutputStream::toFileAtPath(*temporaryFileDownloadPath(), openAppending(given));
        out->open();
        std::lock_guard f(fieldsLock_);
        fileDownloadOutputStream_ = out;
    }
    // A body that does not reach its file fails the download: the file would be cut short, and
    // taken for the whole.
    auto failWrite = [this](const Ref<plat::OutputStream>& stream) {
        Ref<Error> cause = stream->error();
        cancelLoad();
        failWithError(Error::make(NetworkRequestErrorDomain, KXFileManagementError,
                                  "The downloaded body could not be written to its file" +
                                      (cause ? ": " + cause->localizedDescription() : std::string()),
                                  cause));
    };
    if (out->write(buffer.data(), buffer.size()) < 0) {
        failWrite(out);
        return;
    }
    if (inflating) {
        Ref<plat::OutputStream> inflatedOut;
        {
            std::lock_guard f(fieldsLock_);
            inflatedOut = inflatedFileDownloadOutputStream_;
        }
        if (!inflatedOut) {
            bool given = temporaryUncompressedDataDownloadPath().has_value();
            if (!given) setTemporaryUncompressedDataDownloadPath(http::uniqueTemporaryPath());
            inflatedOut = plat::OutputStream::toFileAtPath(*temporaryUncompressedDataDownloadPath(),
                                                           given && allowResumeForFileDownloads() &&
                                                               !responseHeader("Content-Range").empty());
            inflatedOut->open();
            std::lock_guard f(fieldsLock_);
            inflatedFileDownloadOutputStream_ = inflatedOut;
        }
        if (inflatedOut->write(inflated->bytes(), inflated->size()) < 0) failWrite(inflatedOut);
    }
}

std::uint64_t KXHTTPRequest::inflatedFileSizeAllowance(std::uint64_t compressedBytes) {
    const std::uint64_t byRatio = compressedBytes > kMaximumInflatedFileSize / kMaximumInflationRatio
                                      ? kMaximumInflatedFileSize
                                      : compressedBytes * kMaximumInflationRatio;
    return std::min(kMaximumInflatedFileSize, std::max(kMaximumInflatedBodySize, byRatio));
}

KXBodyPurpose KXHTTPRequest::bodyPurpose() const {
    const int given = bodyPurpose_.load();
    if (given >= 0) return static_cast<KXBodyPurpose>(given);
    return downloadDestinationPath() ? KXBodyPurpose::KeptDownload : KXBodyPurpose::Resource;
}

// A compressed body kept as it came, to be inflated at its end, is inflated as it comes too, the
// bytes dropped, only to measure it against `limit`: a small body that inflates without end is
// cut now, not once its end (which may never come) is reached.
bool KXHTTPRequest::meterBody(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    Ref<KXDataDecompressor> meter;
    {
        std::lock_guard f(fieldsLock_);
        if (!bodyMeter_) bodyMeter_ = KXDataDecompressor::decompressor();
        meter = bodyMeter_;
    }
    meter->setOutputLimit(limit);
    if (!meter->streamReady()) return true;  // a body that does not inflate fails at its end
    Ref<Error> error;
    meter->uncompressBytesLengthError(bytes.data(), bytes.size(), &error);
    if (error && meter->passedOutputLimit()) {
        refuseBody(limit, false, limit + 1, KXCompressionError);
        return false;
    }
    if (error) meter->closeStream();
    return true;
}

bool KXHTTPRequest::failForRefusedRedirect() {
    Ref<Error> refusal;
    {
        std::lock_guard f(fieldsLock_);
        refusal = std::move(redirectRefusal_);
        redirectRefusal_ = nullptr;
    }
    if (!refusal) return false;
    setConnectionCanBeReused(false);
    cancelLoad();
    failWithError(refusal);
    return true;
}

namespace {
// The folder a body bound for `destination` is written in; nothing for a body kept in memory.
std::string destinationFolder(const std::optional<std::string>& destination) {
    if (!destination) return {};
    const auto slash = destination->find_last_of('/');
    return slash == std::string::npos ? std::string(".") : destination->substr(0, slash + 1);
}
}  // namespace

std::uint64_t KXHTTPRequest::bodyLimit() const {
    const std::uint64_t cap = bodyLimitCap_.load();
    const auto capped = [cap](std::uint64_t limit) { return cap ? std::min(cap, limit) : limit; };
    const std::string folder = destinationFolder(downloadDestinationPath());
    if (folder.empty()) return capped(std::min(kMaximumBodySizeInMemory, KXBodyBounds::limitFor(bodyPurpose())));
    return capped(KXBodyBounds::limitFor(bodyPurpose(), folder));
}

Ref<Error> KXHTTPRequest::bodyRefusal(std::uint64_t limit, bool declared, std::uint64_t length, int code) const {
    auto theURL = url();
    // A bound a test or a caller capped below the disk's is theirs, not the disk's.
    const std::uint64_t cap = bodyLimitCap_.load();
    const std::string folder = cap && limit == cap ? std::string() : destinationFolder(downloadDestinationPath());
    return KXBodyBounds::refuse(bodyPurpose(), limit, theURL ? theURL->absoluteString() : std::string(), declared,
                                length, code, folder);
}

void KXHTTPRequest::refuseBody(std::uint64_t limit, bool declared, std::uint64_t length, int code) {
    auto error = bodyRefusal(limit, declared, length, code);
    // Nothing of the body stays on disk, and the connection, its body unread, is not kept.
    setConnectionCanBeReused(false);
    cancelLoad();
    failWithError(error);
}

// A compressed body kept in memory to be inflated at the end is inflated now, once: one that does
// not inflate (broken, or larger than the bound) fails the request rather than reading as empty.
Ref<Error> KXHTTPRequest::inflateBodyInMemory(bool toFile) {
    if (toFile || !isResponseCompressed() || !shouldWaitToInflateCompressedResponses() ||
        needsRedirect() || authenticationNeeded())
        return nullptr;
    Data raw;
    {
        std::lock_guard f(fieldsLock_);
        if (!haveRawResponseData_ || rawBodySizeLocked() == 0) return nullptr;
        raw = rawBodyLocked();
    }
    const std::uint64_t limit = bodyLimit();
    auto decompressor = KXDataDecompressor::decompressor();
    decompressor->setOutputLimit(limit);
    Ref<Error> error;
    auto inflated = decompressor->uncompressBytesLengthError(raw.bytes(), raw.size(), &error);
    if (!error) error = decompressor->closeStream();
    if (error && decompressor->passedOutputLimit()) return bodyRefusal(limit, false, limit + 1, KXCompressionError);
    if (error) return error;
    if (!inflated) inflated = Data();
    std::lock_guard f(fieldsLock_);
    inflatedResponseData_.emplace(raw.size(), std::move(*inflated));
    return nullptr;
}

void KXHTTPRequest::handleStreamComplete() {
    watchStatus(false);
    setDownloadComplete(true);
    if (!hasResponseHeaders()) readResponseHeaders();
    // Cancelled while the head was read (the cache is asked about a 304 with the lock let go):
    // the cancellation ended it, and nothing of its completion is done (nor stored).
    if (isCancelled()) return;
    if (failForRefusedRedirect()) return;

    Ref<Error> fileError;
    bool cached = false;
    auto& s = Shared::get();
    {
        std::lock_guard p(s.progressLock);
        setLastBytesSent(totalBytesSent());
        // What the completion reads of the request's own fields, in one go.
        Ref<plat::HTTPReadStream> stream;
        Ref<KXDataDecompressor> decompressor;
        std::optional<std::string> destination, temporary;
        {
            std::lock_guard f(fieldsLock_);
            stream = readStream_;
            if (postBodyReadStream_) postBodyReadStream_->close();
            postBodyReadStream_ = nullptr;
            decompressor = std::move(dataDecompressor_);
            destination = downloadDestinationPath_;
            temporary = temporaryFileDownloadPath_;
            cached = downloadCache_ != nullptr;
        }
        if (stream) setTotalBytesSent(stream->requestBytesWritten());
        setComplete(true);
        if (contentLength() == 0) setContentLength(totalBytesRead());
        updateProgressIndicators();
        // A compressed body that stops before its end is not whole.
        if (decompressor) fileError = decompressor->closeStream();
        if (!fileError) fileError = inflateBodyInMemory(destination.has_value());
        // A redirect that keeps the method sends the same body again from the same file: the
        // file lives until the request ends.
        if (didCreateTemporaryPostDataFile() && !authenticationNeeded() && !needsRedirect()) {
            removeTemporaryUploadFile();
            removeTemporaryCompressedUploadFile();
        }
        // A body without a single byte never opened a temporary file: the destination still
        // becomes that empty body, rather than keeping whatever an earlier download left there.
        if (const auto& dest = destination; dest && !needsRedirect() && !authenticationNeeded()) {
            const auto& temp = temporary;
            if (!temp || !plat::FileManager::fileExistsAtPath(*temp)) {
                Ref<Error> writeError;
                if (removeFileAtPath(*dest, &fileError) &&
                    !plat::FileManager::writeData(Data(), *dest, true, &writeError)) {
                    fileError = http::makeError(KXFileManagementError,
                                                "Failed to create file at path '" + *dest + "'" +
                                                    (writeError ? ": " + writeError->localizedDescription() : std::string()),
                                                writeError);
                }
                setTemporaryFileDownloadPath(std::nullopt);
            }
        }
        // Only a download to a file changed the temporary path since it was read above.
        if (auto temp = destination ? temporaryFileDownloadPath() : temporary) {
            {
                std::lock_guard f(fieldsLock_);
                if (fileDownloadOutputStream_) fileDownloadOutputStream_->close();
                if (inflatedFileDownloadOutputStream_) inflatedFileDownloadOutputStream_->close();
                fileDownloadOutputStream_ = nullptr;
                inflatedFileDownloadOutputStream_ = nullptr;
            }
            auto dest = downloadDestinationPath();
            if (!(shouldRedirect() && needsRedirect() && allowResumeForFileDownloads()) && dest) {
                if (isResponseCompressed() && shouldWaitToInflateCompressedResponses()) {
                    Ref<Error> err;
                    // Inflate next to the destination, then move it into place, so a failed
                    // inflation never leaves a half-written destination file.
                    std::string staging = *dest + ".kxpart";
                    const auto compressed = plat::FileManager::attributesOfItemAtPath(*temp);
                    const std::uint64_t limit = bodyLimit();
                    bool passedLimit = false;
                    if (!KXDataDecompressor::uncompressDataFromFileToFileError(
                            *temp, staging, &err,
                            std::min(limit, inflatedFileSizeAllowance(compressed ? compressed->size : 0)),
                            &passedLimit)) {
                        fileError = passedLimit ? bodyRefusal(limit, false, limit + 1, KXCompressionError) : err;
                        removeFileAtPath(staging, nullptr);
                    } else {
                        fileError = moveIntoPlace(staging, *dest);
                    }
                    removeTemporaryDownloadFile();
                } else if (isResponseCompressed()) {
                    auto inflatedPath = temporaryUncompressedDataDownloadPath();
                    if (inflatedPath) fileError = moveIntoPlace(*inflatedPath, *dest);
                    setTemporaryUncompressedDataDownloadPath(std::nullopt);
                    removeTemporaryDownloadFile();
                } else {
                    fileError = moveIntoPlace(*temp, *dest);
                    if (!fileError) setTemporaryFileDownloadPath(std::nullopt);
                    else removeTemporaryDownloadFile();
                }
            }
        }
    }
    // Stored with no lock of the requests held: not the progress lock of every request, nor this
    // request's own (the cache lets it go).
    if (cached && !didUseCachedResponse()) storeResponseInCache();
    bool dropConnection = false;
    {
        std::lock_guard l(s.connectionsLock);
        if (!connectionCanBeReused()) unscheduleReadStream();
        releaseConnectionLocked(s, connectionInfo_, connectionCanBeReused(), persistentConnectionTimeoutSeconds());
        // Nor is it this request's to take up again (a redirect's next exchange opens its own).
        dropConnection = connectionInfo_ && !connectionCanBeReused();
    }
    if (dropConnection) http::discardConnection(connectionInfo_);
    if (!authenticationNeeded()) destroyReadStream();
    if (!needsRedirect() && !authenticationNeeded() && !didUseCachedResponse()) {
        if (fileError) failWithError(fileError);
        else requestFinished();
        // A subclass's completion may have started the request again (a storage service's
        // time-out retried over a new connection): it is not finished then.
        if (complete()) markAsFinished();
    } else if (authenticationNeeded()) {
        plat::RunLoop::current()->stop();
    }
}

void KXHTTPRequest::handleStreamError() {
    Ref<plat::HTTPReadStream> stream;
    {
        std::lock_guard f(fieldsLock_);
        stream = readStream_;
    }
    Ref<Error> underlying = stream ? stream->error() : nullptr;
    if (error()) {
        cancelLoad();
    } else if (stream && failForRefusedAddress(*stream)) {
        return;
    } else if (underlying && plat::HTTPReadStream::isConnectionLostError(*underlying) && retryUsingNewConnection()) {
        return;
    } else {
        std::string description = "A connection failure occurred";
        if (underlying && underlying->domain() == plat::kOSStatusErrorDomain && underlying->code() >= -9818 &&
            underlying->code() <= -9800) {
            description += ": SSL problem (Possible causes may include a bad/expired/self-signed certificate, "
                           "clock set to wrong date)";
        }
        cancelLoad();
        failWithError(http::makeError(KXConnectionFailureErrorType, description, underlying));
    }
    checkRequestStatus();
}

bool KXHTTPRequest::failForRefusedAddress(const plat::HTTPReadStream& stream) {
    const std::string address = stream.refusedAddress();
    if (address.empty()) return false;
    Ref<plat::URL> from, theURL;
    std::optional<plat::AddressSpace> floor;
    {
        std::lock_guard f(fieldsLock_);
        from = redirectedFrom_;
        floor = addressFloor_;
        theURL = url_;
    }
    const std::string fromText = from ? from->absoluteString() : std::string();
    const std::string toText = theURL ? theURL->absoluteString() : std::string();
    const std::string host = theURL ? plat::hostAsConnected(toText).value_or(std::string()) : std::string();
    const auto space = plat::addressSpaceOfLiteral(address);
    const std::string why = std::string("it leads from ") +
                            plat::addressSpaceName(floor.value_or(plat::AddressSpace::Public)) + " (" +
                            (from ? plat::hostAsConnected(fromText).value_or(std::string()) : std::string()) +
                            ") into " + (space ? plat::addressSpaceName(*space) : "an address of unknown kind") +
                            " (" + (host.empty() || host == address ? address : host + " at " + address) + ")";
    _KXLogVerbose(kKXLogWarning, "Redirect refused: %@ to %@\nReason: %@", Value(fromText), Value(toText), Value(why));
    setConnectionCanBeReused(false);
    cancelLoad();
    failWithError(http::makeError(KXConnectionFailureErrorType,
                                  "The redirect to " + toText + " was refused: " + why, stream.error()));
    return true;
}

bool KXHTTPRequest::retryUsingNewConnection() {
    if (retryCount() != 0) return false;
    setWillRetryRequest(true);
    cancelLoad();
    setWillRetryRequest(false);
    http::discardConnection(connectionInfo_);
    setRetryCount(retryCount() + 1);
    startRequest();
    return true;
}

void KXHTTPRequest::markAsFinished() {
    auto keep = strongSelf();
    {
        std::lock_guard f(fieldsLock_);
        request_ = nullptr;
        requestAuthentication_ = nullptr;
        proxyAuthentication_ = nullptr;
    }
    // The request is seen finished, and its observers (its queue, an operation's completion) hear
    // of it, once its lock is let go: after the lines and reports of the step that finished it,
    // with that step (a cancellation, a failure's clean-up) done.
    KXRequestLock::afterLetGo([keep] {
        bool wasFinished = keep->finished_.load();
        bool wasInProgress = keep->inProgress();
        if (!wasFinished) keep->willChangeValueForKey("isFinished");
        if (wasInProgress) keep->willChangeValueForKey("isExecuting");
        keep->setInProgress(false);
        keep->finished_ = true;
        if (wasInProgress) keep->didChangeValueForKey("isExecuting");
        if (!wasFinished) keep->didChangeValueForKey("isFinished");
        // Ends a synchronous wait. The network thread's loop runs on: stopping it there ended the
        // turn at every finished request, dropping the socket events the turn had yet to look at
        // and waking the main thread once per request instead of once per turn.
        if (keep->isSynchronous()) plat::RunLoop::current()->stop();
    });
}

bool KXHTTPRequest::willAskDelegateToConfirmRedirect() {
    std::lock_guard lock(cancelledLock_);
    auto d = delegate();
    auto q = queue();
    bool asks = (d && d->respondsTo(willRedirectSelector())) || (q && q->respondsTo("request:willRedirectToURL:"));
    if (!asks) return false;
    auto target = redirectURL();
    setRedirectURL(nullptr);
    requestWillRedirectToURL(target);
    return true;
}

void KXHTTPRequest::redirectToURL(const Ref<plat::URL>& newURL) {
    setRedirectURL(newURL);
    auto self = strongSelf();
    Ref<plat::RunLoop> loop;
    std::string mode;
    {
        std::lock_guard f(fieldsLock_);
        loop = runLoop_;
        mode = runLoopMode_;
    }
    if (!loop) loop = threadForRequest(this);
    loop->perform([self] { self->performRedirect(); }, {mode.empty() ? plat::RunLoop::kDefaultMode : mode}, false);
}

// ---- read stream scheduling ----

void KXHTTPRequest::scheduleReadStream() {
    Ref<plat::HTTPReadStream> stream;
    std::string_view mode;
    {
        std::lock_guard f(fieldsLock_);
        stream = readStream_;
        mode = http::stableModeName(runLoopMode_);
    }
    if (!stream || readStreamIsScheduled()) return;
    auto& s = Shared::get();
    {
        std::lock_guard l(s.connectionsLock);
        ++s.runningRequestCount;
        if (s.shouldUpdateNetworkActivityIndicator) s.indicatorVisible = true;
    }
    markActivityAndStartRateWindow();
    Weak<KXHTTPRequest> weak = strongSelf();
    stream->setClient(plat::StreamEvent::HasBytesAvailable | plat::StreamEvent::ErrorOccurred |
                          plat::StreamEvent::EndEncountered,
                      [weak](plat::HTTPReadStream&, unsigned event) {
                          if (auto r = weak.lock()) r->handleNetworkEvent(static_cast<int>(event));
                      });
    stream->scheduleInRunLoop(plat::RunLoop::current(), mode);
    setReadStreamIsScheduled(true);
}

void KXHTTPRequest::unscheduleReadStream() {
    Ref<plat::HTTPReadStream> stream;
    std::string_view mode;
    {
        std::lock_guard f(fieldsLock_);
        stream = readStream_;
        mode = http::stableModeName(runLoopMode_);
    }
    unscheduleStream(stream, mode);
}

void KXHTTPRequest::unscheduleStream(const Ref<plat::HTTPReadStream>& stream, std::string_view mode) {
    if (!stream || !readStreamIsScheduled()) return;
    auto& s = Shared::get();
    {
        std::lock_guard l(s.connectionsLock);
        if (s.runningRequestCount) --s.runningRequestCount;
        if (s.shouldUpdateNetworkActivityIndicator && s.runningRequestCount == 0) {
            // Queued like the finished request's own reports, and woken with them: the last
            // request of a burst cost the main thread a wake-up of its own.
            plat::RunLoop::main()->performAfterTurn([] { hideNetworkActivityIndicatorAfterDelay(); });
        }
    }
    stream->setClient(0, nullptr);
    stream->unscheduleFromRunLoop(plat::RunLoop::current(), mode);
    setReadStreamIsScheduled(false);
}

void KXHTTPRequest::destroyReadStream() {
    Ref<plat::HTTPReadStream> stream;
    std::string_view mode;
    {
        std::lock_guard f(fieldsLock_);
        stream = std::move(readStream_);
        mode = http::stableModeName(runLoopMode_);
    }
    unscheduleStream(stream, mode);
    if (stream && !connectionCanBeReused()) stream->close();
}

void KXHTTPRequest::expirePersistentConnections() {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    http::expirePersistentConnectionsLocked(s, plat::Clock::now());
}

void http::expirePersistentConnectionsLocked(Shared& s, double now) {
    auto& pool = s.persistentConnectionsPool;
    for (auto it = pool.begin(); it != pool.end();) {
        auto& c = **it;
        if (!c.request && c.expires && *c.expires <= now) {
            if (c.stream) c.stream->close();
            it = pool.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- temporary files ----

bool KXHTTPRequest::removeFileAtPath(const std::string& path, Ref<Error>* error) {
    if (!plat::FileManager::fileExistsAtPath(path)) return true;
    Ref<Error> err;
    if (plat::FileManager::removeItemAtPath(path, &err)) return true;
    if (error) *error = http::makeError(KXFileManagementError, "Failed to delete file at path '" + path + "'", err);
    return false;
}

bool KXHTTPRequest::removeTemporaryFile(std::optional<std::string> (KXHTTPRequest::*getter)() const,
                                        void (KXHTTPRequest::*setter)(std::optional<std::string>)) {
    auto path = (this->*getter)();
    if (!path) return true;
    Ref<Error> err;
    bool ok = removeFileAtPath(*path, &err);
    if (!ok) failWithError(err);
    (this->*setter)(std::nullopt);
    return ok;
}

bool KXHTTPRequest::removeTemporaryDownloadFile() {
    return removeTemporaryFile(&KXHTTPRequest::temporaryFileDownloadPath, &KXHTTPRequest::setTemporaryFileDownloadPath);
}
bool KXHTTPRequest::removeTemporaryUncompressedDownloadFile() {
    return removeTemporaryFile(&KXHTTPRequest::temporaryUncompressedDataDownloadPath,
                               &KXHTTPRequest::setTemporaryUncompressedDataDownloadPath);
}
bool KXHTTPRequest::removeTemporaryUploadFile() {
    return removeTemporaryFile(&KXHTTPRequest::postBodyFilePath, &KXHTTPRequest::setPostBodyFilePath);
}
bool KXHTTPRequest::removeTemporaryCompressedUploadFile() {
    return removeTemporaryFile(&KXHTTPRequest::compressedPostBodyFilePath,
                               &KXHTTPRequest::setCompressedPostBodyFilePath);
}

// ---- response head ----

void KXHTTPRequest::readResponseHeaders() {
    setAuthenticationNeeded(0);
    Ref<plat::HTTPReadStream> stream;
    {
        std::lock_guard f(fieldsLock_);
        stream = readStream_;
    }
    if (!stream) return;
    auto message = stream->responseHeader();
    if (!message || !message->isHeaderComplete()) return;
    const HeadFields head(*message);
    const int status = message->statusCode();
    // What the head's handling reads of the request's own fields, in one go: none of it
    // changes while the request's thread is here.
    const std::uint64_t moved = totalBytesRead() + totalBytesSent();
    const double now = plat::Clock::now();
    Ref<plat::URL> theURL;
    Ref<Object> cache;
    // Basic credentials sent before any challenge, when they were (read only then).
    bool sentBasic;
    Value user, pass;
    const std::uint64_t limit = bodyLimit();
    bool lengthMalformed = false;
    const std::optional<std::uint64_t> length = declaredLength(head[HeadFields::ContentLength], lengthMalformed);
    std::optional<std::uint64_t> declared;
    if (length && requestMethod() != "HEAD") declared = length;
    {
        std::lock_guard f(fieldsLock_);
        responseBodyLimit_ = limit;
        responseBodyBytes_ = 0;
        bodyMeter_ = nullptr;
        declaredBodyLength_ = declared;
        rateWindowStart_ = now;
        rateWindowBytes_ = moved;
        responseHeaders_ = nullptr;
        responseHead_ = message;
        responseHeadCompressed_ =
            head[HeadFields::ContentEncoding] && head[HeadFields::ContentEncoding]->find("gzip") != std::string::npos;
        responseStatusMessage_ = Value(message->statusLine());
        theURL = url_;
        cache = downloadCache_;
        sentBasic = !requestAuthentication_ && authenticationScheme_.isString() &&
                    authenticationScheme_.str() == "Basic" && username_.isString() && password_.isString();
        if (sentBasic) {
            user = username_;
            pass = password_;
        }
    }
    setResponseStatusCode(status);
    if (lengthMalformed) {
        // Where the body ends is not known for sure: it is read as the connection reads it, and
        // what may be left of it does not meet the next request on a kept connection.
        _KXLogVerbose(kKXLogWarning, "The answer from %@ declares a Content-Length of \"%@\", which is no length: "
                      "no length is checked against the body, which ends where the connection's reader ends it, "
                      "and the connection is closed after it",
                      Value(theURL ? theURL->absoluteString() : std::string()), Value(*head[HeadFields::ContentLength]));
        setConnectionCanBeReused(false);
    }

    // Only a not-modified answer makes the stored copy the response: a new 200 is never
    // swapped for an older copy that merely has not expired.
    bool notModified = false;
    if (auto cacheDelegate = std::dynamic_pointer_cast<KXCacheDelegate>(cache); cacheDelegate && status == 304) {
        const double maxAge = secondsToCache();
        {
            // Asked with the request's lock let go, as every question to the cache.
            KXRequestLock::LetGo asking(cancelledLock_);
            notModified = cacheDelegate->canUseCachedDataForRequest(*this);
            if (notModified) cacheDelegate->updateExpiryForRequestMaxAge(*this, maxAge);
        }
        // Cancelled meanwhile: the cancellation ended the request and let its stream go.
        if (isCancelled() || complete()) return;
    }
    if (notModified) {
        // The server says the stored copy is still good: it is served instead, and the
        // exchange, whose answer has no body, leaves its connection for the next request.
        useDataFromCache();
        {
            auto& s = Shared::get();
            std::lock_guard l(s.connectionsLock);
            releaseConnectionLocked(s, connectionInfo_, connectionCanBeReused(), persistentConnectionTimeoutSeconds());
        }
        destroyReadStream();
        return;
    }

    if (status == 401) setAuthenticationNeeded(1);
    else if (status == 407) setAuthenticationNeeded(2);
    // Basic credentials sent before any challenge that the server took are kept for the
    // session, as an answered challenge's are.
    if (!authenticationNeeded() && sentBasic && useSessionPersistence()) {
        auto credentials = Dictionary::make();
        credentials->setObjectForKey(user, Value("kCFHTTPAuthenticationUsername"));
        credentials->setObjectForKey(pass, Value("kCFHTTPAuthenticationPassword"));
        auto entry = Dictionary::make();
        entry->setObjectForKey(Value(credentials), Value("Credentials"));
        entry->setObjectForKey(Value(theURL), Value("URL"));
        entry->setObjectForKey(Value("Basic"), Value("AuthenticationScheme"));
        storeAuthenticationCredentialsInSessionStore(entry);
    }

    {
        unsigned encoding = 0;
        // Only parameters name a charset: a bare type is not handed over.
        const auto& contentType = head[HeadFields::ContentType];
        if (contentType && contentType->find(';') != std::string::npos)
            parseMimeTypeAndResponseEncodingFromContentType(nullptr, &encoding, Value(*contentType));
        setResponseEncoding(encoding ? encoding : defaultResponseEncoding());
    }

    std::vector<Ref<plat::Cookie>> cookies;
    if (theURL && head.setsCookies)
        cookies = plat::CookieStorage::cookiesWithResponseHeaderFields(message->headerFields(), *theURL);
    if (!cookies.empty() && useCookiePersistence()) {
        if (const std::size_t dropped = plat::CookieStorage::shared().setCookies(cookies)) {
            _KXLogVerbose(kKXLogWarning,
                          "Cookies dropped: %@ of those set by %@ or kept before\nReason: the store keeps at most %@ "
                          "cookies a domain, %@ in all, and %@ bytes a cookie",
                          Value(static_cast<std::int64_t>(dropped)), Value(theURL->host().value_or("")),
                          Value(static_cast<std::int64_t>(plat::CookieStorage::kMostCookiesPerDomain)),
                          Value(static_cast<std::int64_t>(plat::CookieStorage::kMostCookies)),
                          Value(static_cast<std::int64_t>(plat::CookieStorage::kMostCookieBytes)));
        }
        for (auto& c : cookies) addSessionCookie(c);
    }
    setResponseCookies(std::move(cookies));

    // Only these answers with a Location can redirect; the rest need not look.
    const bool redirectStatus = status == 301 || status == 302 || status == 303 || status == 307;
    if (!(redirectStatus && head[HeadFields::Location] && willRedirect())) {
        auto main = mainRequest();
        KXHTTPRequest* target = main ? main.get() : this;
        if (length) {
            if (main && allowCompressedResponse() && *length == 20 && showAccurateProgress() &&
                shouldResetDownloadProgress()) {
                // Twenty bytes is an empty gzip body: whole-request progress serves better.
                main->setShowAccurateProgress(false);
                main->incrementDownloadSizeBy(1);
            } else {
                target->setContentLength(*length);
                if (showAccurateProgress() && shouldResetDownloadProgress()) {
                    target->incrementDownloadSizeBy(static_cast<std::int64_t>(*length + partialDownloadSize()));
                }
            }
        } else if (showAccurateProgress() && shouldResetDownloadProgress()) {
            target->setShowAccurateProgress(false);
            target->incrementDownloadSizeBy(1);
        }
    }

    if (shouldAttemptPersistentConnection() && !lengthMalformed) {
        const std::string_view connection =
            head[HeadFields::Connection] ? std::string_view(*head[HeadFields::Connection]) : std::string_view();
        const auto& keepAlive = head[HeadFields::KeepAlive];
        if (message->version() == plat::HTTPMessage::kVersion1_0 &&
            !plat::equalsIgnoringASCIICase(connection, "keep-alive")) {
            setConnectionCanBeReused(false);
        } else if (plat::equalsIgnoringASCIICase(connection, "close")) {
            setConnectionCanBeReused(false);
        } else if (keepAlive) {
            auto number = [&](const std::string& key) -> long {
                auto pos = keepAlive->find(key);
                if (pos == std::string::npos) return 0;
                return std::strtol(keepAlive->c_str() + pos + key.size(), nullptr, 10);
            };
            long timeout = number("timeout=");
            long max = number("max=");
            if (max > 5) {
                setConnectionCanBeReused(true);
                setPersistentConnectionTimeoutSeconds(static_cast<double>(timeout));
            } else {
                setConnectionCanBeReused(false);
            }
        } else {
            setConnectionCanBeReused(true);
        }
    }

    requestReceivedResponseHeaders();
}

void KXHTTPRequest::parseStringEncodingFromHeaders() {
    unsigned encoding = 0;
    std::string mime;
    auto contentType = responseHeader("Content-Type");
    parseMimeTypeAndResponseEncodingFromContentType(&mime, &encoding,
                                                    contentType.empty() ? Value() : Value(contentType));
    setResponseEncoding(encoding ? encoding : defaultResponseEncoding());
}

bool KXHTTPRequest::willRedirect() {
    if (!shouldRedirect()) return false;
    auto location = responseHeader("Location");
    if (location.empty()) return false;
    int status = responseStatusCode();
    if (status != 301 && status != 302 && status != 303 && status != 307) return false;
    auto current = url();
    auto target = current ? plat::URL::withString(location, current) : plat::URL::withString(location);
    // Only web addresses are followed; anything else ends the request with the 3xx answer.
    std::string targetScheme = target && target->scheme() ? asciiLowercase(*target->scheme()) : std::string();
    if (!target || (targetScheme != "http" && targetScheme != "https")) return false;
    target = target->absoluteURL();
    if (current) {
        std::string answeredFrom;
        {
            std::lock_guard f(fieldsLock_);
            if (readStream_) answeredFrom = readStream_->connectedAddress();
        }
        const Value pHost = proxyHost();
        const bool proxied = pHost.isString() && !pHost.str().empty() && proxyPort() != 0;
        RedirectJudgement judged = judgeRedirect(*current, *target, answeredFrom, proxied);
        if (std::string why = std::move(judged.refusal); !why.empty()) {
            _KXLogVerbose(kKXLogWarning, "Redirect refused: %@ to %@\nReason: %@", Value(current->absoluteString()),
                          Value(target->absoluteString()), Value(why));
            std::lock_guard f(fieldsLock_);
            redirectRefusal_ = http::makeError(KXConnectionFailureErrorType, "The redirect to " +
                                                                                 target->absoluteString() +
                                                                                 " was refused: " + why);
            return false;
        }
        std::lock_guard f(fieldsLock_);
        addressFloor_ = judged.floor;
        redirectedFrom_ = current;
    }

    requestRedirected();
    bool crossOrigin = !current || !sameOrigin(*current, *target);
    if (status == 303 || ((status == 301 || status == 302) && !shouldUseRFC2616RedirectBehaviour())) {
        setRequestMethod("GET");
        discardPostBody();
        auto kept = Dictionary::make();
        if (auto headers = requestHeaders()) {
            for (const auto& [name, value] : *headers) {
                std::string n = asciiLowercase(name.str());
                if (n == "user-agent" || n == "accept") kept->setObjectForKey(value, name);
            }
        }
        setRequestHeaders(kept);
        setHaveBuiltRequestHeaders(false);
    } else if (crossOrigin) {
        // Method and body stay; headers are rebuilt for the new origin below.
    } else {
        applyCookieHeader();
    }
    if (crossOrigin) {
        // Nothing that proves who the caller is goes to another origin: credentials,
        // cookies and authorization headers stay behind; the new origin's own stored cookies
        // are added when the headers are built again.
        if (auto headers = requestHeaders()) {
            auto kept = Dictionary::make();
            for (const auto& [name, value] : *headers) {
                std::string n = asciiLowercase(name.str());
                if (n != "authorization" && n != "cookie" && n != "proxy-authorization") kept->setObjectForKey(value, name);
            }
            setRequestHeaders(kept);
        }
        setUsername(Value());
        setPassword(Value());
        setDomain(Value());
        setAuthenticationScheme(Value());
        setRequestCredentials(nullptr);
        {
            std::lock_guard f(fieldsLock_);
            requestAuthentication_ = nullptr;
        }
        setHaveBuiltRequestHeaders(false);
    }
    setRedirectURL(target);
    setNeedsRedirect(true);
    setRequestCookies({});
    return true;
}

// The switch to GET sends no body at all: not the one in memory, not its compressed copy, and
// not a file (the request's own temporary files are removed; a caller's file is only let go).
void KXHTTPRequest::discardPostBody() {
    {
        std::lock_guard f(fieldsLock_);
        if (postBodyWriteStream_) postBodyWriteStream_->close();
        postBodyWriteStream_ = nullptr;
        compressedPostBody_ = std::nullopt;
    }
    if (didCreateTemporaryPostDataFile()) {
        removeTemporaryUploadFile();
        setDidCreateTemporaryPostDataFile(false);
    }
    // The compressed copy of a file body is always one the request made itself.
    removeTemporaryCompressedUploadFile();
    setPostBodyFilePath(std::nullopt);
    setPostBody(std::nullopt);
    setPostLength(0);
}

void KXHTTPRequest::performRedirect() {
    setURL(redirectURL());
    setComplete(true);
    setNeedsRedirect(false);
    setRedirectCount(redirectCount() + 1);
    if (redirectCount() > 5) {
        failWithError(Shared::get().tooMuchRedirectionError);
        setComplete(true);
    } else {
        main();
    }
}

}  // namespace kx
