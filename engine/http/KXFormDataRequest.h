#pragma once
// A request whose body is a form: named text values and attached files or data, sent either
// URL-encoded ("a=1&b=2") or as multipart form data. Values and attachments keep the order
// they were added in; the body is built once, when the request starts (or when a queue asks
// for its length first). Any attachment makes the body multipart and streams it from a
// temporary file, so large files are never held in memory.
//
// Values are kept as {"key", "value"} dictionaries, attachments as {"key", "fileName",
// "contentType", "data"} dictionaries whose "data" is either the bytes or the path of a file
// read when the body is built.
#include <mutex>
#include <optional>
#include <string>

#include "engine/http/KXHTTPRequest.h"
#include "platform/runtime/Lock.h"

namespace kx {

class Array;

class KXFormDataRequest : public KXHTTPRequest {
    KX_DECLARE_CLASS(KXFormDataRequest)
public:
    static constexpr int kKXMultipartFormDataPostFormat = 0;
    static constexpr int kKXURLEncodedPostFormat = 1;

    static Ref<KXFormDataRequest> requestWithURL(const Ref<plat::URL>& url);

    void initWithURL(const Ref<plat::URL>& url) override;
    Ref<KXHTTPRequest> copy() const override;

    // ---- values ----
    // Appends the value's description text; a nil key is ignored.
    void addPostValueForKey(const Value& value, const Value& key);
    // Removes every value under the key, then appends.
    void setPostValueForKey(const Value& value, const Value& key);

    // ---- files (by path) ----
    void addFileForKey(const std::string& filePath, const Value& key);
    // A missing path or a directory fails the request at once (code 6, "No file exists at
    // <path>"); the attachment is recorded all the same. The file name defaults to the path's
    // last component, the type to the one its extension names.
    void addFileWithFileNameAndContentTypeForKey(const std::string& filePath, const Value& fileName,
                                                 const Value& contentType, const Value& key);
    void setFileForKey(const std::string& filePath, const Value& key);
    void setFileWithFileNameAndContentTypeForKey(const std::string& filePath, const Value& fileName,
                                                 const Value& contentType, const Value& key);

    // ---- data (bytes, or a path string read at build time) ----
    // File name "file", type "application/octet-stream".
    void addDataForKey(const Value& data, const Value& key);
    void addDataWithFileNameAndContentTypeForKey(const Value& data, const Value& fileName,
                                                 const Value& contentType, const Value& key);
    void setDataForKey(const Value& data, const Value& key);
    void setDataWithFileNameAndContentTypeForKey(const Value& data, const Value& fileName,
                                                 const Value& contentType, const Value& key);

    // ---- body ----
    void buildPostBody() override;
    void buildURLEncodedPostBody();
    void buildMultipartFormDataPostBody();
    // Appends the text in the request's string encoding; false (and nothing appended) when
    // the text has a character that encoding cannot hold.
    bool appendPostString(const std::string& text);
    // Percent-escapes the text's bytes in the string encoding, leaving only letters, digits,
    // "-", "_" and "."; "" when the text cannot be encoded.
    std::string encodeURL(const std::string& text) const;

    // The text in one of the engine's string encodings; absent when a character does not fit.
    static std::optional<std::string> encodeText(const std::string& utf8, unsigned encoding);
    // The IANA character-set name of an encoding ("utf-8", "iso-8859-1", ...).
    static std::string charsetNameForEncoding(unsigned encoding);

    // ---- fields ----
    // Copies of the lists (changing them does not change the request).
    Ref<Array> postData() const;
    void setPostData(const Ref<Array>& values);
    Ref<Array> fileData() const;
    void setFileData(const Ref<Array>& files);
    int postFormat() const;
    void setPostFormat(int format);
    unsigned stringEncoding() const;
    void setStringEncoding(unsigned encoding);

private:
    void removeEntriesForKey(const Ref<Array>& list, const Value& key);
    // Fails the request for a body that could not be built, removing the part written so far.
    void failBuildingBody(const std::string& description);

    mutable plat::Mutex formLock_;
    Ref<Array> postData_;
    Ref<Array> fileData_;
    int postFormat_ = kKXURLEncodedPostFormat;
    unsigned stringEncoding_ = kKXUTF8StringEncoding;
};

}  // namespace kx
