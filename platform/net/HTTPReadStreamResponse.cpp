// The response as it arrives: its head parsed line by line into a message, and the end of the
// transfer with curl's result read as the stream's error.
#include "platform/net/HTTPReadStreamInternal.h"

namespace plat {

std::size_t HTTPReadStream::Impl::onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t n = size * count;
    self->takeHeaderLine(std::string_view(data, n));
    return n;
}

void HTTPReadStream::Impl::takeHeaderLine(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        head = HTTPMessage::responseWithStatusLine(line);
        return;
    }
    if (!head) return;
    head->appendHeadLine(line);
    if (!head->isHeaderComplete()) return;
    kx::Ref<HTTPMessage> message = std::move(head);
    // An interim answer (100 Continue and the like) is not the response.
    if (message->statusCode() >= 200 || message->statusCode() == 101) {
        // A length that is no length leaves where the body ends unknown: what the server sent past
        // the body as read must never meet the next request, so the connection is closed when
        // this exchange is done, here, where the transfer is, however soon it ends.
        bool malformed = false;
        HTTPMessage::declaredContentLength(message->headerField("Content-Length"), malformed);
        if (malformed) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        std::lock_guard lock(mutex);
        response = std::move(message);
        touch();
    }
}

void HTTPReadStream::Impl::finish(CURLcode result) {
    std::lock_guard lock(mutex);
    transferDone = true;
    transferSucceeded = result == CURLE_OK;
    long tunnelStatus = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
    if (result != CURLE_OK && tunnelling && tunnelStatus >= 300 && response &&
        response->statusCode() == tunnelStatus) {
        // The proxy refused the tunnel (a 407 challenge, say): its answer is the
        // response, as a proxy's answer to a plain request would be.
        error = nullptr;
    } else if (result != CURLE_OK) {
        error = mapError(result);
    } else if (!response) {
        error = makeError(kNetworkErrorDomain, static_cast<int>(NetworkError::BadServerResponse),
                          "The server's answer has no status line");
    }
    touch();
}

kx::Ref<kx::Error> HTTPReadStream::Impl::mapError(CURLcode result) {
    if (!refusedAddress.empty() && (result == CURLE_COULDNT_CONNECT || result == CURLE_ABORTED_BY_CALLBACK)) {
        return makeError(kNetworkErrorDomain, static_cast<int>(NetworkError::CannotConnectToHost),
                         "The connection to " + refusedAddress + " was not made: it lies in " +
                             addressSpaceName(addressSpaceOfLiteral(refusedAddress).value_or(AddressSpace::Local)));
    }
    std::string text = errorText && errorText[0] ? std::string(errorText.get()) : std::string(curl_easy_strerror(result));
    auto net = [&](NetworkError code) { return makeError(kNetworkErrorDomain, static_cast<int>(code), text); };
    auto tls = [&](TLSError code) { return makeError(kOSStatusErrorDomain, static_cast<int>(code), text); };
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return net(NetworkError::CannotFindHost);
        case CURLE_COULDNT_CONNECT: return net(NetworkError::CannotConnectToHost);
        case CURLE_OPERATION_TIMEDOUT: return net(NetworkError::TimedOut);
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return net(NetworkError::UnsupportedURL);
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: return net(NetworkError::NetworkConnectionLost);
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING: return net(NetworkError::BadServerResponse);
        case CURLE_PEER_FAILED_VERIFICATION: {
            long verify = 0;
            curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
            switch (verify) {
                case 18:  // depth zero self-signed
                case 19:  // self-signed in chain
                    return tls(TLSError::NoRootCertificate);
                case 20:  // issuer unknown locally
                case 21:  // leaf not verifiable
                    return tls(TLSError::UnknownRootCertificate);
                case 10: return tls(TLSError::CertificateExpired);
                case 9: return tls(TLSError::CertificateNotYetValid);
                default: return tls(TLSError::CertificateChainInvalid);
            }
        }
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER: return tls(TLSError::BadCertificate);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR: return tls(TLSError::Protocol);
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_READ_ERROR:
            if (retryRefused) {
                return makeError(kNetworkErrorDomain, static_cast<int>(NetworkError::NetworkConnectionLost),
                                 "The kept-alive connection was closed by the server");
            }
            if (bodyError) return bodyError;
            return net(NetworkError::Unknown);
        default: return net(NetworkError::Unknown);
    }
}

}  // namespace plat
