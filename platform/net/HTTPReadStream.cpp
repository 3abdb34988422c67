#include "platform/net/HTTPReadStream.h"

#include "platform/foundation/InputStream.h"
#include "platform/net/HTTPMessage.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Error.h"

namespace plat {

KX_CLASS(HTTPReadStream, kx::Object) {}

struct HTTPReadStream::Impl {};

HTTPReadStream::HTTPReadStream() = default;
HTTPReadStream::~HTTPReadStream() = default;
kx::Ref<HTTPReadStream> HTTPReadStream::create(const HTTPMessage&) { return nullptr; }
kx::Ref<HTTPReadStream> HTTPReadStream::create(const HTTPMessage&, std::shared_ptr<InputStream>) { return nullptr; }
void HTTPReadStream::setSSLSettings(const SSLSettings&) {}
void HTTPReadStream::setHTTPProxy(std::string, int) {}
void HTTPReadStream::setHTTPSProxy(std::string, int) {}
void HTTPReadStream::setSOCKSProxy(std::string, int) {}
void HTTPReadStream::setAttemptPersistentConnection(bool) {}
void HTTPReadStream::setStreamID(std::int64_t) {}
std::int64_t HTTPReadStream::streamID() const { return 0; }
bool HTTPReadStream::setClient(unsigned, ClientCallback) { return false; }
void HTTPReadStream::scheduleInRunLoop(const kx::Ref<RunLoop>&, std::string_view) {}
void HTTPReadStream::unscheduleFromRunLoop(const kx::Ref<RunLoop>&, std::string_view) {}
bool HTTPReadStream::isScheduled() const { return false; }
bool HTTPReadStream::open() { return false; }
std::int64_t HTTPReadStream::read(std::uint8_t*, std::size_t) { return -1; }
bool HTTPReadStream::hasBytesAvailable() const { return false; }
void HTTPReadStream::close() {}
kx::Ref<HTTPMessage> HTTPReadStream::responseHeader() const { return nullptr; }
std::uint64_t HTTPReadStream::requestBytesWritten() const { return 0; }
StreamStatus HTTPReadStream::status() const { return StreamStatus::NotOpen; }
kx::Ref<kx::Error> HTTPReadStream::error() const { return nullptr; }
bool HTTPReadStream::isConnectionLostError(const kx::Error& e) {
    return e.domain() == kNetworkErrorDomain && e.code() == static_cast<int>(NetworkError::NetworkConnectionLost);
}
bool HTTPReadStream::isTLSError(const kx::Error& e) {
    return e.domain() == kOSStatusErrorDomain && e.code() >= -9818 && e.code() <= -9800;
}

}  // namespace plat
