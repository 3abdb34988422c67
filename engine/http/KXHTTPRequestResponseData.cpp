// The response as its caller reads it: the header fields, the text encoding, the bytes and the text.
#include "engine/http/KXHTTPRequest.h"

#include <mutex>

#include "engine/http/KXDataDecompressor.h"
#include "platform/foundation/Text.h"
#include "platform/net/HTTPMessage.h"
#include "platform/net/TextEncoding.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

// Gives callers the received headers and body, converting lazily and keeping the results. Header
// reads use either the message head or a dictionary, which is built from the head on first request
// and then takes precedence. Body bytes sit in a growing vector until someone reads them, then
// move into a shared Data; responseData() may inflate that, and responseString() decodes the
// outcome with responseEncoding(). The fields are guarded by fieldsLock_, and methods ending in
// Locked expect the caller to hold it.
Ref<Dictionary> KXHTTPRequest::responseHeaders() const {
    std::lock_guard f(fieldsLock_);
    if (!responseHeaders_ && responseHead_) responseHeaders_ = responseHead_->allHeaderFields();
    return responseHeaders_;
}

void KXHTTPRequest::setResponseHeaders(Ref<Dictionary> headers) {
    std::lock_guard f(fieldsLock_);
    responseHeaders_ = std::move(headers);
    // Without dropping the head, setting null headers would have no effect: responseHeaders()
    // would rebuild the dictionary from it.
    responseHead_ = nullptr;
}

bool KXHTTPRequest::hasResponseHeaders() const {
    std::lock_guard f(fieldsLock_);
    return responseHeaders_ || responseHead_;
}

std::string KXHTTPRequest::responseHeader(std::string_view name) const {
    Ref<Dictionary> headers;
    {
        std::lock_guard f(fieldsLock_);
        // The head answers as its dictionary would: repeated fields joined, any letter case.
        if (!responseHeaders_) return responseHead_ ? responseHead_->headerField(name).value_or(std::string()) : std::string();
        headers = responseHeaders_;
    }
    // The exact spelling is tried first, and the linear scan runs only on a miss or a non-string
    // value. A missing field yields an empty string, so callers can't tell it from an empty one.
    Value v = headers->objectForKey(name);
    if (v.isString()) return v.str();
    // Header names are case-insensitive on the wire.
    for (const auto& [k, val] : *headers) {
        if (k.isString() && val.isString() && plat::equalsIgnoringASCIICase(k.str(), name)) return val.str();
    }
    return {};
}

unsigned KXHTTPRequest::responseEncoding() const {
    // Zero means that no encoding was set, so storing 0 goes back to the default.
    unsigned e = responseEncoding_.load();
    return e ? e : defaultResponseEncoding();
}

void KXHTTPRequest::setResponseEncoding(unsigned encoding) { responseEncoding_.store(encoding); }

bool KXHTTPRequest::isResponseCompressed() const {
    {
        // The head as received was read for this once, when it came.
        std::lock_guard f(fieldsLock_);
        if (!responseHeaders_) return responseHead_ && responseHeadCompressed_;
    }
    // Called with the lock released, because responseHeader() takes fieldsLock_ itself.
    return responseHeader("Content-Encoding").find("gzip") != std::string::npos;
}

// Moves the vector into a shared Data on the first read; later reads get that same Data. From then
// on the vector is empty, so the body lives in one place at a time.
Data KXHTTPRequest::rawBodyLocked() const {
    if (!sharedResponseData_) {
        sharedResponseData_.emplace(std::move(rawResponseData_));
        rawResponseData_ = {};
    }
    return *sharedResponseData_;
}

std::size_t KXHTTPRequest::rawBodySizeLocked() const {
    return sharedResponseData_ ? sharedResponseData_->size() : rawResponseData_.size();
}

void KXHTTPRequest::clearRawBodyLocked() {
    rawResponseData_.clear();
    sharedResponseData_.reset();
    // The inflated copy is recognised by raw size alone, so it must go too: a new body of equal
    // length would otherwise return the old text.
    inflatedResponseData_.reset();
}

// The reference points at the field itself, so use it only while the lock is held. The inflated
// copy may stay: if it was made from 4096 raw bytes and 1024 more arrive, the size is 5120 and it
// no longer matches.
std::vector<std::uint8_t>& KXHTTPRequest::rawBodyForAppendLocked() {
    if (sharedResponseData_) {
        // Read whole before its end (by a receiver of each chunk, say): those readers keep what
        // they were given, and the rest goes on a copy.
        rawResponseData_.assign(sharedResponseData_->bytes(), sharedResponseData_->bytes() + sharedResponseData_->size());
        sharedResponseData_.reset();
    }
    return rawResponseData_;
}

Data KXHTTPRequest::responseData() const {
    Data raw;
    {
        std::lock_guard f(fieldsLock_);
        if (!haveRawResponseData_) return Data();
        if (inflatedResponseData_ && inflatedResponseData_->first == rawBodySizeLocked())
            return inflatedResponseData_->second;
        raw = rawBodyLocked();
    }
    if (isResponseCompressed() && shouldWaitToInflateCompressedResponses()) {
        // Inflating runs without the lock, on this call's own Data. A failure becomes an empty
        // body and is remembered like a success, so it isn't retried until the raw size changes.
        auto inflated = KXDataDecompressor::uncompressDataError(raw, nullptr, bodyLimit());
        Data body = inflated ? *inflated : Data();
        std::lock_guard f(fieldsLock_);
        inflatedResponseData_.emplace(raw.size(), body);
        return body;
    }
    return raw;
}

// Bytes in `encoding` as UTF-8 text; absent when they do not decode.
static Value decodeText(const Data& data, unsigned encoding) {
    static const char16_t kCP1252[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
                                         0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
    auto append = [](std::string& out, char32_t cp) { plat::appendUTF8(out, cp); };
    std::string out;
    switch (encoding) {
    case kKXUTF8StringEncoding: {
        auto text = plat::stringFromUTF8Bytes(data.view());
        if (!text) return {};
        return Value(*text);
    }
    case kKXASCIIStringEncoding:
        for (auto b : data.view()) {
            if (static_cast<unsigned char>(b) >= 0x80) return {};
            out += b;
        }
        return Value(out);
    case kKXWindowsCP1252StringEncoding:
        for (auto b : data.view()) {
            unsigned char c = static_cast<unsigned char>(b);
            if (c >= 0x80 && c < 0xA0) {
                // A zero entry marks a byte with no character, and the whole decode fails: 0x81
                // gives index 1, which is zero, so the result is absent.
                if (!kCP1252[c - 0x80]) return {};
                append(out, kCP1252[c - 0x80]);
            } else {
                append(out, c);
            }
        }
        return Value(out);
    case kKXISOLatin1StringEncoding:
        // Cannot fail, since every Latin-1 byte equals its code point: 0xE9 becomes U+00E9, two
        // bytes in UTF-8.
        for (auto b : data.view()) append(out, static_cast<unsigned char>(b));
        return Value(out);
    default: {
        auto text = plat::TextEncoding::decode(data.view(), encoding);
        if (!text) return {};
        return Value(std::move(*text));
    }
    }
}

// Absent means no raw data is held or the bytes don't decode; an empty body, including one that
// failed to inflate, gives an empty string.
Value KXHTTPRequest::responseString() const {
    {
        std::lock_guard f(fieldsLock_);
        if (!haveRawResponseData_) return {};
    }
    Data data = responseData();
    if (data.empty()) return Value(std::string());
    return decodeText(data, responseEncoding());
}

}  // namespace kx
