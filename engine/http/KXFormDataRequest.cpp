/*
 * Collects form fields and attachments as lists of small dictionaries and turns them into the
 * request's body, URL-encoded or multipart. The add and set methods funnel into one appending
 * method per list. When the body is due, buildPostBody picks a builder, which reads copies of the
 * lists, converts text to the chosen string encoding and appends the bytes through the base class.
 * The lists, the format and the encoding share formLock_, held only for short reads and writes, so
 * no building happens under it. Text that cannot be encoded, or an attached file that has gone,
 * fails the request instead of sending a partial form.
 */
#include "engine/http/KXFormDataRequest.h"

#include <cstdio>
#include <random>
#include <string_view>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathString.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"

namespace kx {

KX_CLASS(KXFormDataRequest, KXHTTPRequest) {}

namespace {

constexpr const char* kOctetStream = "application/octet-stream";

// Makes the part of a multipart boundary that differs from body to body. The engine is seeded once
// and shared by all threads; std::mt19937_64 has no locking of its own, so both draws happen under
// the lock, while masking and formatting work on locals outside it.
std::string randomUUIDString() {
    static plat::Mutex lock;
    static std::mt19937_64 engine{std::random_device{}()};
    std::uint64_t hi, lo;
    {
        std::lock_guard l(lock);
        hi = engine();
        lo = engine();
    }
    hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
    lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 1
    char buf[40];
    // The high word gives the first three groups and the low word the last two. A high word of
    // 0123456789ABCDEF is masked to 0123456789AB4DEF and prints as 01234567-89AB-4DEF. The result
    // is 36 characters, which fits the buffer with its terminator.
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return buf;
}

// Names and file names sit inside a quoted header parameter: a quote or a line break there
// would end the parameter or the header and let the text forge part headers of its own, so
// they are escaped as browsers escape them.
std::string quotedParameter(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

// Used for a content type, which stands bare in its header line, not inside quotes, so line breaks
// are dropped instead of escaped: "text/plain\r\nX: 1" becomes "text/plainX: 1" and stays one
// header.
std::string headerValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

// Gives a nil Value when the entry is not a dictionary, so a list handed to setPostData or
// setFileData with other things in it does not break the builders.
Value dictValue(const Value& entry, const char* key) {
    auto d = entry.dictionary();
    return d ? d->objectForKey(key) : Value();
}

}  // namespace

// ---- construction ----

Ref<KXFormDataRequest> KXFormDataRequest::requestWithURL(const Ref<plat::URL>& url) {
    auto r = std::make_shared<KXFormDataRequest>();
    r->initWithURL(url);
    return r;
}

// The base set-up comes first because it sets the method to GET and turns persistent connections
// on. Setting POST afterwards replaces the method and, in the base setter, turns persistent
// connections off again.
void KXFormDataRequest::initWithURL(const Ref<plat::URL>& url) {
    KXHTTPRequest::initWithURL(url);
    setPostFormat(kKXURLEncodedPostFormat);
    setStringEncoding(kKXUTF8StringEncoding);
    setRequestMethod("POST");
}

// The base class creates an object of this same class, so the cast finds a form request and the
// form's own fields can be added. The base also copies the flag that the body is built: a copy
// taken after building keeps that body, and values added to the copy no longer reach it.
Ref<KXHTTPRequest> KXFormDataRequest::copy() const {
    auto base = KXHTTPRequest::copy();
    if (auto r = std::dynamic_pointer_cast<KXFormDataRequest>(base)) {
        r->setPostData(postData());
        r->setFileData(fileData());
        r->setPostFormat(postFormat());
        r->setStringEncoding(stringEncoding());
        r->setRequestMethod(requestMethod());
    }
    return base;
}

// ---- fields ----

namespace {
// Copies the list and each dictionary in it, so neither side sees entries the other adds or edits.
// Other items are added as they stand. A null list gives an empty one here; the callers test for
// null first to keep "no list" distinct.
Ref<Array> deepCopy(const Ref<Array>& list) {
    auto out = Array::make();
    if (!list) return out;
    for (const auto& v : *list) {
        if (auto d = v.dictionary()) out->addObject(Value(d->mutableCopy()));
        else out->addObject(v);
    }
    return out;
}
}  // namespace

Ref<Array> KXFormDataRequest::postData() const {
    // The lock covers the whole copy, so an entry added on another thread cannot change the list
    // while it is being walked.
    std::lock_guard l(formLock_);
    return postData_ ? deepCopy(postData_) : nullptr;
}

void KXFormDataRequest::setPostData(const Ref<Array>& values) {
    // Copied before the lock is taken: the caller's list is not guarded by formLock_, and the lock
    // is then held only for the assignment.
    auto copy = values ? deepCopy(values) : nullptr;
    std::lock_guard l(formLock_);
    postData_ = copy;
}

Ref<Array> KXFormDataRequest::fileData() const {
    std::lock_guard l(formLock_);
    return fileData_ ? deepCopy(fileData_) : nullptr;
}

void KXFormDataRequest::setFileData(const Ref<Array>& files) {
    auto copy = files ? deepCopy(files) : nullptr;
    std::lock_guard l(formLock_);
    fileData_ = copy;
}

int KXFormDataRequest::postFormat() const {
    std::lock_guard l(formLock_);
    return postFormat_;
}

void KXFormDataRequest::setPostFormat(int format) {
    std::lock_guard l(formLock_);
    postFormat_ = format;
}

unsigned KXFormDataRequest::stringEncoding() const {
    std::lock_guard l(formLock_);
    return stringEncoding_;
}

void KXFormDataRequest::setStringEncoding(unsigned encoding) {
    std::lock_guard l(formLock_);
    stringEncoding_ = encoding;
}

// The caller must hold formLock_; this method does not take it.
void KXFormDataRequest::removeEntriesForKey(const Ref<Array>& list, const Value& key) {
    if (!list) return;
    // Walks from the end so that a removal shifts only entries already visited. With keys a, b, a
    // and key a, index 2 goes, 1 stays, 0 goes, leaving b.
    for (std::size_t i = list->count(); i-- > 0;) {
        if (dictValue(list->objectAtIndex(i), "key") == key) list->removeObjectAtIndex(i);
    }
}

// ---- values ----

void KXFormDataRequest::addPostValueForKey(const Value& value, const Value& key) {
    if (key.isNil()) return;
    auto entry = Dictionary::make();
    entry->setObjectForKey(key, Value("key"));
    // The value is turned into text now, so later changes to the object passed in do not reach the
    // form.
    entry->setObjectForKey(Value(value.description()), Value("value"));
    std::lock_guard l(formLock_);
    if (!postData_) postData_ = Array::make();
    postData_->addObject(Value(entry));
}

// The replacement goes to the end of the list, not to the old entry's place: with a=1 and b=2,
// setting a to 3 sends b=2 and then a=3.
void KXFormDataRequest::setPostValueForKey(const Value& value, const Value& key) {
    {
        // This scope ends before the append because addPostValueForKey takes formLock_ itself, and
        // the lock is not a recursive one.
        std::lock_guard l(formLock_);
        removeEntriesForKey(postData_, key);
    }
    addPostValueForKey(value, key);
}

// ---- files ----

void KXFormDataRequest::addFileForKey(const std::string& filePath, const Value& key) {
    addFileWithFileNameAndContentTypeForKey(filePath, Value(), Value(), key);
}

void KXFormDataRequest::addFileWithFileNameAndContentTypeForKey(const std::string& filePath, const Value& fileName,
                                                                const Value& contentType, const Value& key) {
    // Checked here so that a wrong path is reported when it is attached. The contents are read
    // only when the body is built, so the builder checks again.
    bool isDirectory = false;
    if (!plat::FileManager::fileExistsAtPath(filePath, &isDirectory) || isDirectory) {
        failWithError(Error::make(NetworkRequestErrorDomain, KXInternalErrorWhileBuildingRequestType,
                                  "No file exists at " + filePath));
    }
    Value name = fileName.isNil() ? Value(plat::lastPathComponent(filePath)) : fileName;
    Value type = contentType.isNil() ? mimeTypeForFileAtPath(filePath) : contentType;
    // The path travels as a string in the "data" field, and being a string is what tells the
    // multipart builder to read a file. A string given to the data methods is therefore taken as a
    // path too; literal text has to be passed as bytes or as a post value.
    addDataWithFileNameAndContentTypeForKey(Value(filePath), name, type, key);
}

void KXFormDataRequest::setFileForKey(const std::string& filePath, const Value& key) {
    setFileWithFileNameAndContentTypeForKey(filePath, Value(), Value(), key);
}

void KXFormDataRequest::setFileWithFileNameAndContentTypeForKey(const std::string& filePath, const Value& fileName,
                                                                const Value& contentType, const Value& key) {
    {
        // Clears every attachment under the key, whether it was added as a file or as data, since
        // both live in fileData_. The old ones are gone even if the new path then turns out to be
        // missing.
        std::lock_guard l(formLock_);
        removeEntriesForKey(fileData_, key);
    }
    addFileWithFileNameAndContentTypeForKey(filePath, fileName, contentType, key);
}

// ---- data ----

void KXFormDataRequest::addDataForKey(const Value& data, const Value& key) {
    addDataWithFileNameAndContentTypeForKey(data, Value("file"), Value(), key);
}

// Every attachment added one at a time ends up here. The entry is filled in before the lock is
// taken, and the list is made on first use.
void KXFormDataRequest::addDataWithFileNameAndContentTypeForKey(const Value& data, const Value& fileName,
                                                                const Value& contentType, const Value& key) {
    auto entry = Dictionary::make();
    entry->setObjectForKey(key, Value("key"));
    entry->setObjectForKey(fileName, Value("fileName"));
    entry->setObjectForKey(contentType.isNil() ? Value(kOctetStream) : contentType, Value("contentType"));
    entry->setObjectForKey(data, Value("data"));
    std::lock_guard l(formLock_);
    if (!fileData_) fileData_ = Array::make();
    fileData_->addObject(Value(entry));
}

void KXFormDataRequest::setDataForKey(const Value& data, const Value& key) {
    setDataWithFileNameAndContentTypeForKey(data, Value("file"), Value(), key);
}

void KXFormDataRequest::setDataWithFileNameAndContentTypeForKey(const Value& data, const Value& fileName,
                                                                const Value& contentType, const Value& key) {
    {
        std::lock_guard l(formLock_);
        removeEntriesForKey(fileData_, key);
    }
    addDataWithFileNameAndContentTypeForKey(data, fileName.isNil() ? Value("file") : fileName, contentType, key);
}

// ---- text encodings ----

std::optional<std::string> KXFormDataRequest::encodeText(const std::string& utf8, unsigned encoding) {
    if (encoding == kKXUTF8StringEncoding) {
        if (!plat::isValidUTF8(utf8)) return std::nullopt;
        return utf8;
    }
    std::u16string units = plat::toUTF16(utf8);
    std::string out;
    if (encoding == kKXUTF16StringEncoding) {
        // Byte-order mark, then little-endian units, as the platform writes it.
        out += '\xFF';
        out += '\xFE';
        // Low byte first, to agree with the mark above: "A" becomes FF FE 41 00.
        for (char16_t u : units) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        }
        return out;
    }
    // The characters that Windows-1252 puts at bytes 0x80 to 0x9F, indexed by byte minus 0x80;
    // zero marks a byte with no character. The euro sign, U+20AC, is at index 0 and so is written
    // as 0x80.
    static const char16_t kCP1252[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
                                         0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
    for (char16_t u : units) {
        // ASCII is the same byte in all the single-byte encodings. An encoding this method does
        // not know also gets this far, so it accepts pure ASCII and refuses the rest, which agrees
        // with the "utf-8" name charsetNameForEncoding gives it.
        if (u < 0x80) {
            out += static_cast<char>(u);
            continue;
        }
        if (encoding == kKXASCIIStringEncoding) return std::nullopt;
        if (encoding == kKXWindowsCP1252StringEncoding) {
            bool found = false;
            for (int i = 0; i < 32; ++i) {
                if (kCP1252[i] && kCP1252[i] == u) {
                    out += static_cast<char>(0x80 + i);
                    found = true;
                    break;
                }
            }
            if (found) continue;
            // From 0xA0 up the byte equals the code point, as in Latin-1. U+0080 to U+009F match
            // neither the table nor this range and are refused, whereas Latin-1 below accepts
            // them.
            if (u >= 0xA0 && u <= 0xFF) {
                out += static_cast<char>(u);
                continue;
            }
            return std::nullopt;
        }
        if (encoding == kKXISOLatin1StringEncoding && u <= 0xFF) {
            out += static_cast<char>(u);
            continue;
        }
        return std::nullopt;
    }
    return out;
}

std::string KXFormDataRequest::charsetNameForEncoding(unsigned encoding) {
    switch (encoding) {
    case kKXASCIIStringEncoding: return "us-ascii";
    case kKXISOLatin1StringEncoding: return "iso-8859-1";
    case kKXWindowsCP1252StringEncoding: return "windows-1252";
    case kKXUTF16StringEncoding: return "utf-16";
    case kKXUTF8StringEncoding:
    default: return "utf-8";
    }
}

bool KXFormDataRequest::appendPostString(const std::string& text) {
    auto bytes = encodeText(text, stringEncoding());
    if (!bytes) return false;
    appendPostData(Data::fromString(*bytes));
    return true;
}

// Escapes bytes, not characters, so the result depends on the encoding: "a b&é" gives
// a%20b%26%C3%A9 in UTF-8 and a%20b%26%E9 in Latin-1. A space becomes %20, not a plus sign. Empty
// text also gives "", so a caller that must tell failure apart has to try encodeText first.
std::string KXFormDataRequest::encodeURL(const std::string& text) const {
    static constexpr std::string_view kAlsoEscaped = ":/?#[]@!$ &'()*+,;=\"<>%{}|\\^~`";
    auto bytes = encodeText(text, stringEncoding());
    if (!bytes) return "";
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes->size());
    for (char c : *bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80 && plat::isLegalURLCharacter(c) && kAlsoEscaped.find(c) == std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
    return out;
}

// ---- body ----

void KXFormDataRequest::failBuildingBody(const std::string& description) {
    // Only a file the request made itself is removed; a body file named by the caller is left
    // alone.
    if (didCreateTemporaryPostDataFile()) {
        // Clean-up after the failure reported below.
        if (auto path = postBodyFilePath()) (void)plat::FileManager::removeItemAtPath(*path);
    }
    failWithError(Error::make(NetworkRequestErrorDomain, KXInternalErrorWhileBuildingRequestType, description));
}

void KXFormDataRequest::buildPostBody() {
    // The body may already have been built for its length before the request starts; building
    // again would append the form a second time.
    if (haveBuiltPostBody()) return;
    Ref<Array> values = postData(), files = fileData();
    bool hasValues = values && values->count() > 0;
    bool hasFiles = files && files->count() > 0;
    // With no form entries the request acts like a plain one, and a body set directly on it is
    // left to the base class.
    if (!hasValues && !hasFiles) {
        KXHTTPRequest::buildPostBody();
        return;
    }
    // Has to be set before a builder appends its first bytes, so that the whole body goes to the
    // file.
    if (hasFiles) setShouldStreamPostDataFromDisk(true);
    if (postFormat() == kKXURLEncodedPostFormat) buildURLEncodedPostBody();
    else buildMultipartFormDataPostBody();
    // A body that could not be built has failed the request; nothing is sent.
    if (error()) return;
    // Comes last, once every byte of the form has been appended, so the base class finishes a
    // complete body.
    KXHTTPRequest::buildPostBody();
}

void KXFormDataRequest::buildURLEncodedPostBody() {
    auto files = fileData();
    // URL encoding has no place for attachments, so the request moves to multipart. The format is
    // stored as well, so postFormat() then reports what was really built.
    if (files && files->count() > 0) {
        setPostFormat(kKXMultipartFormDataPostFormat);
        buildMultipartFormDataPostBody();
        return;
    }
    addRequestHeader("Content-Type",
                     "application/x-www-form-urlencoded; charset=" + charsetNameForEncoding(stringEncoding()));
    auto values = postData();
    std::size_t n = values ? values->count() : 0;
    std::string body;
    for (std::size_t i = 0; i < n; ++i) {
        const Value& entry = values->objectAtIndex(i);
        std::string key = dictValue(entry, "key").description();
        std::string value = dictValue(entry, "value").description();
        // Tested separately because encodeURL returns "" both for empty text and for text that
        // does not fit the encoding. An empty value is valid and must still be sent as "key=".
        auto escapedKey = encodeText(key, stringEncoding()) ? std::optional(encodeURL(key)) : std::nullopt;
        auto escapedValue = encodeText(value, stringEncoding()) ? std::optional(encodeURL(value)) : std::nullopt;
        if (!escapedKey || !escapedValue) {
            // Sending the pair without the text would report success for data never sent.
            failBuildingBody("Unable to encode the form value for key '" + key + "' in " +
                             charsetNameForEncoding(stringEncoding()));
            return;
        }
        // The pairs gather in a local string and are appended once after the loop, so a pair that
        // fails leaves nothing of the form in the body. The "&" follows every pair but the last.
        body += *escapedKey + "=" + *escapedValue + (i + 1 < n ? "&" : "");
    }
    appendPostString(body);
}

void KXFormDataRequest::buildMultipartFormDataPostBody() {
    const std::string charset = charsetNameForEncoding(stringEncoding());
    // The boundary must not occur inside any part, or the receiver would split the part there. The
    // contents are not searched for it; the random tail makes a clash improbable.
    const std::string boundary = "0xKhTmLbOuNdArY-" + randomUUIDString();
    addRequestHeader("Content-Type", "multipart/form-data; charset=" + charset + "; boundary=" + boundary);
    // The leading line break ends the content before it and belongs to the delimiter, so part
    // contents are sent without an extra line break.
    const std::string separator = "\r\n--" + boundary + "\r\n";

    auto values = postData();
    auto files = fileData();
    std::size_t nValues = values ? values->count() : 0;
    std::size_t nFiles = files ? files->count() : 0;

    // Doubles as the failure flag: the first failure stays and turns later appends into no-ops. An
    // empty key is recorded as "(unnamed)" because an empty string here would read as success.
    std::string failedKey;
    auto append = [&](const std::string& text, const std::string& key) {
        if (!failedKey.empty()) return;
        if (!appendPostString(text)) failedKey = key.empty() ? std::string("(unnamed)") : key;
    };

    append("--" + boundary + "\r\n", {});
    for (std::size_t i = 0; i < nValues && failedKey.empty(); ++i) {
        const Value& entry = values->objectAtIndex(i);
        std::string key = dictValue(entry, "key").description();
        append("Content-Disposition: form-data; name=\"" + quotedParameter(key) + "\"\r\n\r\n", key);
        append(dictValue(entry, "value").description(), key);
        // A separator follows a value only if another part comes after it. With two values and one
        // file it is written after both values but not after the file, where the closing boundary
        // brings its own line break.
        if (i + 1 < nValues || nFiles > 0) append(separator, key);
    }
    for (std::size_t i = 0; i < nFiles && failedKey.empty(); ++i) {
        const Value& entry = files->objectAtIndex(i);
        std::string key = dictValue(entry, "key").description();
        Value name = dictValue(entry, "fileName");
        Value type = dictValue(entry, "contentType");
        Value data = dictValue(entry, "data");
        append("Content-Disposition: form-data; name=\"" + quotedParameter(key) + "\"; filename=\"" +
                   quotedParameter(name.isNil() ? std::string("file") : name.description()) + "\"\r\n",
               key);
        append("Content-Type: " + headerValue(type.isNil() ? std::string(kOctetStream) : type.description()) +
                   "\r\n\r\n",
               key);
        // The bytes and file contents below are appended directly, not through the lambda, so a
        // failure in the part's headers has to stop the loop here.
        if (!failedKey.empty()) break;
        // Bytes go in untouched; the string encoding applies only to text. Data that is neither
        // bytes nor a path is sent as its description, and nil data leaves the part empty.
        if (data.isData()) {
            appendPostData(*data.data());
        } else if (data.isString()) {
            // The file may have gone since it was attached: an empty part would pass for it.
            bool isDirectory = false;
            if (!plat::FileManager::fileExistsAtPath(data.str(), &isDirectory) || isDirectory) {
                failBuildingBody("No file exists at " + data.str());
                return;
            }
            appendPostDataFromFile(data.str());
        } else if (data.isPresent()) {
            append(data.description(), key);
        }
        if (i + 1 < nFiles) append(separator, key);
    }
    append("\r\n--" + boundary + "--\r\n", {});
    // Reported once, after the loops, naming the first part that failed. This removes the
    // temporary file with the parts already written and sets the error that buildPostBody checks
    // before going on.
    if (!failedKey.empty()) {
        failBuildingBody("Unable to encode the form part '" + failedKey + "' in " + charset);
    }
}

}  // namespace kx
