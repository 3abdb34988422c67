#pragma once
// An HTTP message: a request (method, URL, version, header fields, body) or a response
// (status code, status line, version, header fields).
//
// Header fields keep the order in which they were set and the spelling of their names; names
// are looked up without regard to letter case. Setting a field replaces an earlier field of
// the same name in place. A response message made by a read stream is complete once its
// whole head has arrived.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/Value.h"

namespace kx {
class Dictionary;
}

namespace plat {

class URL;

class HTTPMessage {
public:
    static constexpr const char* kVersion1_0 = "HTTP/1.0";
    static constexpr const char* kVersion1_1 = "HTTP/1.1";

    using HeaderFields = std::vector<std::pair<std::string, std::string>>;

    // A request; null when the method is empty or holds a blank or a control character, when
    // the URL is null or not absolute, or when the version is neither of the two above.
    static kx::Ref<HTTPMessage> request(std::string method, kx::Ref<URL> url,
                                        std::string version = kVersion1_1);
    // A response; the status line becomes "<version> <code> <description>". Null for a code
    // outside 100...999 or an unknown version.
    static kx::Ref<HTTPMessage> response(int statusCode, std::string statusDescription,
                                         std::string version = kVersion1_1);
    // A response read from its head as received ("HTTP/1.1 200 OK\r\nName: value\r\n...\r\n");
    // null when the status line does not parse. Complete only when the blank line closing the
    // head is there. Folded continuation lines are joined to the field before them; a bare CR
    // inside a line reads as a blank.
    static kx::Ref<HTTPMessage> responseWithHead(std::string_view head);
    // The same head taken a line at a time, as it arrives (each line without its line end):
    // the status line makes the message (null when it does not parse), each later line adds
    // its field, and the blank line completes it.
    static kx::Ref<HTTPMessage> responseWithStatusLine(std::string_view line);
    void appendHeadLine(std::string_view line);

    HTTPMessage(const HTTPMessage&) = delete;
    HTTPMessage& operator=(const HTTPMessage&) = delete;

    bool isRequest() const { return isRequest_; }
    // "HTTP/1.0" or "HTTP/1.1".
    const std::string& version() const { return version_; }

    // Request side ("" and null for a response).
    const std::string& method() const { return method_; }
    const kx::Ref<URL>& url() const { return url_; }
    const kx::Data& body() const { return body_; }
    void setBody(kx::Data body) { body_ = std::move(body); }

    // Response side (0 and "" for a request).
    int statusCode() const { return statusCode_; }
    // The whole status line as received, without its line end: "HTTP/1.1 404 Not Found".
    const std::string& statusLine() const { return statusLine_; }
    // True for a request, and for a response once its head has fully arrived.
    bool isHeaderComplete() const { return headerComplete_; }

    // The value of the field, any letter case of the name; several fields of one name are
    // joined with ", " in order.
    std::optional<std::string> headerField(std::string_view name) const;
    // Sets, replaces (at the first field of that name, dropping the others) or, with no value,
    // removes the field.
    void setHeaderField(std::string_view name, std::optional<std::string> value);
    // Appends a field even when one of that name exists (as a response head carries several
    // "Set-Cookie" fields).
    void addHeaderField(std::string name, std::string value);
    // Every field in order, names spelt as set or received, repeated names kept apart.
    const HeaderFields& headerFields() const { return fields_; }
    // A new immutable dictionary of the fields: one entry per name (spelt as first seen), in
    // first-seen order, repeated names' values joined with ", ".
    kx::Ref<kx::Dictionary> allHeaderFields() const;

    // The length a head's "Content-Length" field declares for the body: digits alone, blanks
    // around them allowed; one too large to read is all ones. Anything else ("0x10", "+5",
    // "5, 5", "16 bytes") declares no length, and `malformed` tells that a field was there: the
    // connection that carried it is not to be used again, since where its body ends is not known.
    static std::optional<std::uint64_t> declaredContentLength(const std::optional<std::string>& field, bool& malformed);

    // Used by the factories and by read streams building a response head.
    HTTPMessage() = default;
    void markHeaderComplete() { headerComplete_ = true; }

private:
    bool isRequest_ = false;
    bool headerComplete_ = false;
    std::string version_;
    std::string method_;
    kx::Ref<URL> url_;
    kx::Data body_;
    int statusCode_ = 0;
    std::string statusLine_;
    HeaderFields fields_;
};

}  // namespace plat
