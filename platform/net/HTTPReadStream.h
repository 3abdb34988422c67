#pragma once
// The platform's HTTP read stream: sends one request message (and its body) and reads back
// the response head and body. One exchange per stream: no redirects are followed, no
// authentication is answered, no cookies are read or stored, and the body comes back as the
// server sent it, de-chunked but not decoded (a gzip body stays gzip). A 401 or 407 answer
// is an ordinary response. Exactly the message's header fields are sent; the only fields
// added are "Host" (when the message has none), "Content-Length" or
// "Transfer-Encoding: chunked" for a body whose length the message does not give, and
// nothing else.
//
// Use (the caller's thread owns the stream):
//   auto s = HTTPReadStream::create(message);          // or create(message, bodyStream)
//   s->setSSLSettings(...); s->setAttemptPersistentConnection(true); s->setStreamID(7);
//   s->setClient(StreamEvent::HasBytesAvailable | ErrorOccurred | EndEncountered, callback);
//   s->scheduleInRunLoop(RunLoop::current(), mode);
//   s->open();
//   ... the run loop runs in `mode`; the callback reads with read() until it returns 0 ...
//   s->close();
//
// Events come only through the run loops and modes the stream is scheduled in, on those
// loops' threads, and only while it is scheduled there: an unscheduled stream does no network
// work at all (the peer sees back-pressure) and reports nothing until it is scheduled again,
// when it takes up where it stood. HasBytesAvailable is repeated on later turns while body
// bytes remain unread; EndEncountered comes once, after every body byte has been read;
// ErrorOccurred comes once, and ends the exchange. OpenCompleted comes once, first. The
// client callback is never called from inside read(), close() or the scheduling calls.
//
// The request body is taken from the message's body() or, for a streamed upload, from the
// body stream, which the read stream opens, reads on its run loop's thread and closes; its
// length comes from the message's "Content-Length" field, and without one the body is sent
// chunked. A body stream that fails fails the exchange with the body stream's error.
//
// Connections: streams given the same stream id may share one underlying connection, one
// after the other (the connection is kept when the server allows it and the stream asks to
// attempt a persistent connection); a stream whose id was never used before, or that does not
// attempt a persistent connection, opens a connection of its own. The sharing happens among
// streams driven on the same thread.
//
// Errors (error(), status Error):
//   - kNetworkErrorDomain with a NetworkError code: the host is unknown, the connection was
//     refused, the exchange timed out, the server's answer is malformed, or the connection was
//     lost (closed or reset by the peer before the response ended: a body shorter than its
//     "Content-Length" or its chunking says, no answer on a kept-alive connection that the
//     server had meanwhile dropped, a reset while sending).
//   - kOSStatusErrorDomain with a TLSError code, every code from -9818 to -9800 inclusive:
//     the secure connection could not be set up, the server's certificate was refused, or
//     the client identity could not be loaded.
//   A proxy that refuses a tunnel (CONNECT answered 407, say) is no error: its answer is
//   the response, as for a plain request through a proxy. A proxy's own fields in the
//   message ("Proxy-Authorization") go to the proxy alone when tunnelling.
//   The stream's own cause is under kx::kNSLocalizedDescriptionKey.
//
// Thread safety: read(), hasBytesAvailable(), open() and the scheduling calls belong to the
// thread of the run loop the stream is scheduled on; close(), status(), error(),
// responseHeader() and requestBytesWritten() may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Stream.h"
#include "platform/net/HostAddress.h"
#include "platform/runtime/Object.h"

namespace kx {
class Error;
}

namespace plat {

class HTTPMessage;
class InputStream;
class RunLoop;

inline constexpr const char* kNetworkErrorDomain = "kCFErrorDomainCFNetwork";
inline constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";

// Codes of kNetworkErrorDomain.
enum class NetworkError : int {
    Unknown = -998,
    TimedOut = -1001,
    UnsupportedURL = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    BadServerResponse = -1011,
};

// Codes of kOSStatusErrorDomain for secure connections.
enum class TLSError : int {
    Protocol = -9800,               // handshake or record failure without a more precise cause
    CertificateChainInvalid = -9807,  // the chain or the name did not verify
    BadCertificate = -9808,         // our own client certificate could not be used
    UnknownRootCertificate = -9812,  // a valid chain to a root nobody trusts
    NoRootCertificate = -9813,      // self-signed, or no root found at all
    CertificateExpired = -9814,
    CertificateNotYetValid = -9815,
};

class HTTPReadStream : public kx::Object {
public:
    static const kx::Class& staticClass();
    const kx::Class& classInfo() const override { return staticClass(); }

    using ClientCallback = std::function<void(HTTPReadStream& stream, unsigned event)>;

    struct SSLSettings {
        // Off: any certificate is taken (any root, any chain, expired ones too).
        bool validatesCertificateChain = true;
        // On: any root is taken, which switches chain checks off as above.
        bool allowsAnyRoot = false;
        // Not honoured on its own: while the chain is validated an expired certificate is
        // refused. (The engine only ever turns all checks off together.)
        bool allowsExpiredCertificates = false;
        // Off: the certificate's name is not compared with the host (the platform's "peer name
        // null").
        bool validatesPeerName = true;
        // Client identity: a PEM file with the certificate and its private key, optionally
        // followed by further certificates of its chain; "" for none.
        std::string clientIdentityPath;
        // Further PEM certificate files sent after the identity (only with an identity).
        std::vector<std::string> clientCertificatePaths;
    };

    // A stream for the request message (copied as it stands now). The message's body is
    // sent as the request body. Null for a response message or one without a URL.
    static kx::Ref<HTTPReadStream> create(const HTTPMessage& request);
    // The same, with the body read from `body` (a streamed upload) instead of the message.
    static kx::Ref<HTTPReadStream> create(const HTTPMessage& request, std::shared_ptr<InputStream> body);

    ~HTTPReadStream() override;

    // Properties; they take effect at open() and are ignored afterwards.
    void setSSLSettings(const SSLSettings& settings);
    // Proxies by kind: an HTTP proxy serves "http" URLs, an HTTPS proxy "https" URLs (through a
    // tunnel), a SOCKS proxy both. A port of 0 or an empty host removes the proxy. Without
    // one, the connection goes straight to the host (the process environment is not read).
    void setHTTPProxy(std::string host, int port);
    void setHTTPSProxy(std::string host, int port);
    void setSOCKSProxy(std::string host, int port);
    void setAttemptPersistentConnection(bool attempt);
    // A body expected to be large (a download to a file) is read from the connection in large
    // blocks: a wake-up and a read for every 256 KiB rather than every 16 KiB. The block is
    // made for each exchange, a cost a small answer does not repay: off by default.
    void setReadsInLargeBlocks(bool large);
    // The most private address space the connection may reach (by default any). The address
    // a socket is about to connect to is judged, as is the peer of a kept-alive connection taken
    // up: one more private, or one whose space cannot be told, is not connected to (a name with
    // other addresses goes on to them), and a stream left with none fails with
    // CannotConnectToHost and names the address in refusedAddress(). Through a proxy the proxy
    // connects, not the stream: the caller judges the host itself there.
    void setLowestAddressSpace(AddressSpace space);
    // The address a connection was refused for by the rule above; "" when none was.
    std::string refusedAddress() const;
    // The peer address of the connection the exchange went over, as text ("127.0.0.1", "::1");
    // "" before the request was sent, and through a proxy (whose address it would be).
    std::string connectedAddress() const;
    // The "KXStreamID" property: see Connections above. Streams that set none share id 0.
    void setStreamID(std::int64_t id);
    std::int64_t streamID() const;

    // Registers the client for the events in `events` (StreamEvent bits); a null callback
    // removes it. False after close().
    bool setClient(unsigned events, ClientCallback callback);
    // Adds the stream to `loop` in `mode` (kCommonModes allowed). A stream works on one run
    // loop: scheduling it on a second loop while it is on the first raises
    // NSInvalidArgumentException.
    void scheduleInRunLoop(const kx::Ref<RunLoop>& loop, std::string_view mode);
    void unscheduleFromRunLoop(const kx::Ref<RunLoop>& loop, std::string_view mode);
    bool isScheduled() const;

    // Starts the exchange (once): true when it could be started. The work itself happens on
    // the run loop the stream is scheduled on.
    bool open();
    // Body bytes copied into `buffer` (at most `maxLength`); 0 when none are waiting or the
    // body has ended; -1 after an error or when the stream is not open.
    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength);
    // True while unread body bytes are waiting.
    bool hasBytesAvailable() const;
    // Ends the stream; an unfinished exchange is abandoned and its connection closed; a
    // finished one leaves a kept-alive connection for the next stream of its id. No event
    // comes after close(). Idempotent.
    void close();

    // The response head once it has fully arrived (interim 1xx answers are skipped); null
    // before. The same object each time.
    kx::Ref<HTTPMessage> responseHeader() const;
    // Request body bytes handed to the connection so far.
    std::uint64_t requestBytesWritten() const;
    StreamStatus status() const;
    kx::Ref<kx::Error> error() const;

    // Tests make a name reach an address of this machine whatever a resolver says of it: entries
    // "name:port:address", as the HTTP library's own list of them takes them, for every exchange
    // set up after; empty takes them away from exchanges set up after.
    static void setConnectAddresses(const std::vector<std::string>& entries);

    // True for a stream error meaning "the connection was lost" (see Errors above).
    static bool isConnectionLostError(const kx::Error& error);
    // True for a secure-connection error in the range the stream uses (see Errors above).
    static bool isTLSError(const kx::Error& error);

    struct Impl;
    HTTPReadStream();  // for the class registry; use create()

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace plat
