// Form bodies read back by the loopback server's /form path, which parses them strictly and
// answers what it found; and the body layouts and failures that no server would show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/NSDataAdditions.h"
#include "engine/foundation/NSStringJSON.h"
#include "engine/http/KXFormDataRequest.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URL.h"
#include "platform/net/MimeTypes.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "support/TestHTTPServer.h"

namespace kx {
namespace {

using kx_test::TestHTTPServer;

// Repeatable bytes that run through every value: the step of 7 shares no factor with 256, so each
// run of 256 bytes holds each value once. It starts 3, 10, 17, so a line feed is already the
// second byte, and zeros and carriage returns follow. A body handled as text would not survive it.
std::string binaryPattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
    return s;
}

// A request without any headers yet gives an empty string, so a comparison fails plainly instead
// of dereferencing null.
std::string header(const KXHTTPRequest& r, const char* name) {
    auto h = r.requestHeaders();
    return h ? h->objectForKey(name).str() : std::string();
}

// The body as it would be sent, wherever it is kept: a body file wins over the one in memory, and
// a request with neither gives an empty string. The file is opened as binary so that its line ends
// stay as written.
std::string bodyText(const KXHTTPRequest& r) {
    if (auto path = r.postBodyFilePath()) {
        std::ifstream in(*path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    auto body = r.postBody();
    return body ? std::string(body->view()) : std::string();
}

// Gives each test a directory of its own for attachments, removed with its contents afterwards,
// and the helpers to build a form, send it and read the server's answer. The server is shared
// between tests, so its counts carry over unless a test resets them.
class FormData : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server().isRunning());
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kx-form-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw for a failed removal, so a leftover file
        // can't turn teardown into a failure.
        std::filesystem::remove_all(dir_, ec);
    }
    static TestHTTPServer& server() { return TestHTTPServer::shared(); }
    static Ref<KXFormDataRequest> make(const std::string& path = "/form") {
        auto r = KXFormDataRequest::requestWithURL(plat::URL::withString(server().url(path)));
        r->setTimeOutSeconds(5);
        return r;
    }
    // Sends synchronously and answers what the server read from the body.
    static Ref<Dictionary> send(const Ref<KXFormDataRequest>& r) {
        r->startSynchronous();
        // A fatal assertion can't be used in a function that returns a value. The failure is
        // recorded here and null returned, and callers assert on the answer before they use it.
        if (r->error()) {
            ADD_FAILURE() << r->error()->localizedDescription();
            return nullptr;
        }
        EXPECT_EQ(r->responseStatusCode(), 200) << r->responseString().str();
        return NSStringJSON::JSONValue(r->responseString().str()).dictionary();
    }
    // Turns the answer's list of name and value arrays into pairs. A list, unlike a map, keeps the
    // order and any repeated names, so both can be compared. No answer gives an empty list.
    static std::vector<std::pair<std::string, std::string>> fields(const Ref<Dictionary>& answer) {
        std::vector<std::pair<std::string, std::string>> out;
        if (!answer) return out;
        auto list = answer->objectForKey("fields").array();
        for (const auto& f : *list) out.emplace_back(f.array()->objectAtIndex(0).str(), f.array()->objectAtIndex(1).str());
        return out;
    }
    std::string writeFile(const std::string& name, const std::string& contents) {
        std::string path = dir_ + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before anyone gets the path.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    std::string dir_;
    // These tests drive the synchronous request itself: the test's main thread stands in for
    // the worker the engine makes it on.
    plat::DeclaredWait ownWaits_{"a test of the synchronous request, standing in for a worker"};
};

TEST_F(FormData, UrlEncodedValuesArriveIntactThroughEscaping) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        unsigned encoding;
        Pairs values;
    } cases[] = {
        {"plain", kKXUTF8StringEncoding, {{"a", "1"}, {"b", "2"}}},
        {"separators in keys and values", kKXUTF8StringEncoding,
         {{"a b&c=d", "x=1&y=2 z"}, {"plus+sign", "1+1=2"}, {"percent%", "100%25"}}},
        {"every reserved mark", kKXUTF8StringEncoding,
         {{"marks", ":/?#[]@!$ &'()*+,;=\"<>%{}|\\^~`"}, {"unreserved", "-_.AZaz09"}}},
        {"non-ASCII in UTF-8", kKXUTF8StringEncoding, {{"name", "Zoë Ångström €"}, {"ключ", "значение"}}},
        {"non-ASCII in Latin-1", kKXISOLatin1StringEncoding, {{"café", "crème brûlée"}}},
        {"empty values", kKXUTF8StringEncoding, {{"empty", ""}, {"", "no key text"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = make();
        r->setStringEncoding(c.encoding);
        // The form's calls take the value first and the key second, the reverse of the pairs in
        // the table.
        for (const auto& [k, v] : c.values) r->addPostValueForKey(Value(v), Value(k));
        auto answer = send(r);
        ASSERT_TRUE(answer);
        // The expected text is UTF-8 in every case. The Latin-1 case therefore passes only if its
        // bytes are decoded as Latin-1 on the way back.
        EXPECT_EQ(fields(answer), c.values);
        EXPECT_EQ(answer->objectForKey("method").str(), "POST");
        EXPECT_EQ(answer->objectForKey("contentType").str(),
                  "application/x-www-form-urlencoded; charset=" + KXFormDataRequest::charsetNameForEncoding(c.encoding));
        // Only letters, digits and "-_." travel unescaped.
        for (char ch : bodyText(*r)) {
            // Besides the unescaped characters, "%" may appear as the start of an escape and "&"
            // and "=" as the separators. The cast matters because isalnum is undefined for a
            // negative char.
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || std::string("-_.%&=").find(ch) != std::string::npos)
                << "unescaped '" << ch << "'";
        }
    }
}

TEST_F(FormData, UrlEncodedBodyLayoutAndReplacedValues) {
    auto r = make();
    // Adding never replaces: before the set call the form holds a=old, b=2 and a=older. Setting
    // "a" drops both of its entries and appends the new one.
    r->addPostValueForKey(Value("old"), Value("a"));
    r->addPostValueForKey(Value(std::int64_t{2}), Value("b"));
    r->addPostValueForKey(Value("older"), Value("a"));
    r->addPostValueForKey(Value("ignored"), Value());  // no key: not recorded
    r->setPostValueForKey(Value(std::int64_t{1}), Value("a"));
    r->buildPostBody();
    ASSERT_FALSE(r->error());
    // The replaced key keeps one entry, moved to the end; numbers go as their text.
    EXPECT_EQ(bodyText(*r), "b=2&a=1");
    // The length is counted in bytes of the finished body: "b=2&a=1" is 7.
    EXPECT_EQ(header(*r, "Content-Length"), "7");
    EXPECT_EQ(header(*r, "Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
}

TEST_F(FormData, MultipartUploadOfValuesFileAndDataIsReadBackPartByPart) {
    const std::string photo = binaryPattern(200000);  // several reads of the file
    const std::string photoPath = writeFile("photo.png", photo);
    // The second line looks like a part delimiter but lacks the real boundary, so it must stay
    // inside the part.
    const std::string notePath = writeFile("note.txt", "plain note\r\n--not a boundary\r\n");
    const std::string blob = binaryPattern(777);

    auto r = make();
    r->addPostValueForKey(Value("Zoë & \"friends\""), Value("title"));
    r->addPostValueForKey(Value("line one\r\nline two"), Value("text"));
    r->addFileForKey(photoPath, Value("photo"));
    r->addFileWithFileNameAndContentTypeForKey(notePath, Value("renamed.txt"), Value("text/x-note"), Value("note"));
    r->addDataForKey(Value(Data::fromString(blob)), Value("blob"));
    r->addDataWithFileNameAndContentTypeForKey(Value(Data::fromString("{\"a\":1}")), Value("a.json"),
                                               Value("application/json"), Value("json"));
    // Building ahead of the send lets the test learn the body file's path while the file still
    // exists.
    r->buildPostBody();
    // The body goes from a temporary file, which is gone once the request has ended.
    EXPECT_TRUE(r->shouldStreamPostDataFromDisk());
    auto bodyFile = r->postBodyFilePath();
    ASSERT_TRUE(bodyFile);
    EXPECT_TRUE(plat::FileManager::fileExistsAtPath(*bodyFile));
    auto answer = send(r);
    ASSERT_TRUE(answer);

    EXPECT_EQ(fields(answer), (std::vector<std::pair<std::string, std::string>>{
                                  {"title", "Zoë & \"friends\""}, {"text", "line one\r\nline two"}}));
    // Finding the prefix at position 0 is a starts-with test. What follows the last dash is left
    // out of the comparison.
    EXPECT_EQ(answer->objectForKey("contentType").str().rfind("multipart/form-data; charset=utf-8; boundary=0xKhTmLbOuNdArY-", 0),
              0u);
    // What each part should arrive as, in the order attached. A file added by path alone takes its
    // name and type from the path, and data added without either goes as "file" and
    // application/octet-stream.
    struct Expected {
        std::string name, filename, type, contents;
    } expected[] = {
        {"photo", "photo.png", plat::MimeTypes::typeForPath(photoPath), photo},
        {"note", "renamed.txt", "text/x-note", "plain note\r\n--not a boundary\r\n"},
        {"blob", "file", "application/octet-stream", blob},
        {"json", "a.json", "application/json", "{\"a\":1}"},
    };
    auto files = answer->objectForKey("files").array();
    // Fatal, because the loop below uses the answer's count to index the expected table.
    ASSERT_EQ(files->count(), std::size(expected));
    for (std::size_t i = 0; i < files->count(); ++i) {
        SCOPED_TRACE(expected[i].name);
        auto f = files->objectAtIndex(i).dictionary();
        EXPECT_EQ(f->objectForKey("name").str(), expected[i].name);
        EXPECT_EQ(f->objectForKey("filename").str(), expected[i].filename);
        EXPECT_EQ(f->objectForKey("contentType").str(), expected[i].type);
        EXPECT_EQ(f->objectForKey("size").int64Value(), static_cast<std::int64_t>(expected[i].contents.size()));
        // The server sends the contents as base64, since arbitrary bytes can't stand in a JSON
        // string.
        auto decoded = NSDataAdditions::dataWithBase64EncodedString(f->objectForKey("base64").str());
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print 200000 bytes of binary.
        EXPECT_TRUE(decoded.view() == expected[i].contents);
    }
    EXPECT_FALSE(plat::FileManager::fileExistsAtPath(*bodyFile));
}

TEST_F(FormData, MultipartLayoutWithValuesOnlyAndTheSwitchFromUrlEncoding) {
    auto r = make();
    // Values alone would go URL-encoded, so the multipart format has to be asked for.
    r->setPostFormat(KXFormDataRequest::kKXMultipartFormDataPostFormat);
    r->addPostValueForKey(Value("1"), Value("a"));
    r->addPostValueForKey(Value("2"), Value("b"));
    r->buildPostBody();
    std::string type = header(*r, "Content-Type");
    auto at = type.find("boundary=");
    ASSERT_NE(at, std::string::npos);
    // "boundary=" is nine characters long, so this takes the rest of the header, which is the
    // boundary itself.
    std::string b = type.substr(at + 9);
    // Each part opens with two dashes and the boundary, then its header, an empty line, and the
    // value with a line end. The closing delimiter has two more dashes after the boundary. A
    // missing line end anywhere here would make a strict parser reject the body or run parts
    // together.
    EXPECT_EQ(bodyText(*r), "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b +
                                "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--" + b + "--\r\n");
    // With no attachment the body stays in memory and needs no temporary file.
    EXPECT_FALSE(r->shouldStreamPostDataFromDisk());

    // Data attached to a URL-encoded form makes it multipart.
    auto s = make();
    s->addPostValueForKey(Value("1"), Value("a"));
    s->addDataForKey(Value(Data::fromString("xyz")), Value("d"));
    auto answer = send(s);
    ASSERT_TRUE(answer);
    // The format is read after the send; the caller never set it, so attaching data is what
    // changed it.
    EXPECT_EQ(s->postFormat(), KXFormDataRequest::kKXMultipartFormDataPostFormat);
    EXPECT_EQ(fields(answer), (std::vector<std::pair<std::string, std::string>>{{"a", "1"}}));
    EXPECT_EQ(answer->objectForKey("files").array()->count(), 1u);
}

// A quote or line break in a name could end the header early and start another. In field and file
// names they are escaped, a quote as %22 and CR LF as %0D%0A. In a content type the line breaks
// are dropped, which leaves "text/plainX-Injected: 1" as one harmless line. The server hands the
// names back still escaped, so the expected text shows the escapes.
TEST_F(FormData, NamesCannotForgePartHeaders) {
    auto r = make();
    r->addPostValueForKey(Value("v"), Value("a\"\r\nContent-Type: text/evil"));
    r->addDataWithFileNameAndContentTypeForKey(Value(Data::fromString("x")), Value("f\".txt\r\nX: y"),
                                               Value("text/plain\r\nX-Injected: 1"), Value("file"));
    auto answer = send(r);
    ASSERT_TRUE(answer);
    EXPECT_EQ(fields(answer), (std::vector<std::pair<std::string, std::string>>{
                                  {"a%22%0D%0AContent-Type: text/evil", "v"}}));
    auto f = answer->objectForKey("files").array()->objectAtIndex(0).dictionary();
    EXPECT_EQ(f->objectForKey("filename").str(), "f%22.txt%0D%0AX: y");
    EXPECT_EQ(f->objectForKey("contentType").str(), "text/plainX-Injected: 1");
}

TEST_F(FormData, SetReplacesAttachmentsAndCopiesKeepTheForm) {
    auto r = make();
    r->addDataForKey(Value(Data::fromString("one")), Value("d"));
    r->addDataForKey(Value(Data::fromString("two")), Value("d"));
    r->addDataForKey(Value(Data::fromString("other")), Value("e"));
    // Removes both earlier "d" entries and appends one, leaving "e" and then "d". That is why the
    // count is 2 and "d" is looked for at index 1.
    r->setDataForKey(Value(Data::fromString("three")), Value("d"));
    auto files = r->fileData();
    ASSERT_EQ(files->count(), 2u);
    EXPECT_EQ(files->objectAtIndex(1).dictionary()->objectForKey("key").str(), "d");
    EXPECT_EQ(files->objectAtIndex(1).dictionary()->objectForKey("fileName").str(), "file");

    r->addPostValueForKey(Value("v"), Value("k"));
    r->setStringEncoding(kKXISOLatin1StringEncoding);
    r->setPostFormat(KXFormDataRequest::kKXMultipartFormDataPostFormat);
    r->setRequestMethod("PUT");
    // The copy comes back as the base type; the cast checks that it is still a form and not a
    // plain request that lost its fields.
    auto c = std::dynamic_pointer_cast<KXFormDataRequest>(r->copy());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->fileData()->count(), 2u);
    EXPECT_EQ(c->postData()->count(), 1u);
    EXPECT_EQ(c->stringEncoding(), kKXISOLatin1StringEncoding);
    EXPECT_EQ(c->postFormat(), KXFormDataRequest::kKXMultipartFormDataPostFormat);
    EXPECT_EQ(c->requestMethod(), "PUT");
    // The copy's lists are its own.
    c->addPostValueForKey(Value("w"), Value("k2"));
    // Adding to the copy leaves the original with its one value, so the two don't share a list.
    EXPECT_EQ(r->postData()->count(), 1u);
}

// Each case makes a body that can't be built. The error must carry the build failure code and name
// the path or key at fault, and nothing may reach the server. A directory counts as no file,
// although its path exists.
TEST_F(FormData, BodiesThatCannotBeBuiltFailWithoutSendingAnything) {
    const std::string gone = writeFile("gone.bin", "soon removed");
    struct Case {
        const char* what;
        // Takes the request before it starts, so a case can change its encoding, its format or the
        // files on disk.
        std::function<void(KXFormDataRequest&)> setUp;
        std::string description;
    } cases[] = {
        {"missing file", [&](KXFormDataRequest& r) { r.addFileForKey(dir_ + "/missing.bin", Value("f")); },
         "No file exists at " + dir_ + "/missing.bin"},
        {"directory", [&](KXFormDataRequest& r) { r.addFileForKey(dir_, Value("f")); }, "No file exists at " + dir_},
        {"file removed after attaching",
         [&](KXFormDataRequest& r) {
             r.addPostValueForKey(Value("v"), Value("k"));
             r.addFileForKey(gone, Value("f"));
             // The file is there when it is attached and gone when the body is built, so a check
             // made only at attaching would miss it.
             std::filesystem::remove(gone);
         },
         "No file exists at " + gone},
        {"URL-encoded value outside the encoding",
         [](KXFormDataRequest& r) {
             r.setStringEncoding(kKXASCIIStringEncoding);
             r.addPostValueForKey(Value("café"), Value("k"));
         },
         "Unable to encode the form value for key 'k' in us-ascii"},
        {"multipart value outside the encoding",
         [](KXFormDataRequest& r) {
             r.setStringEncoding(kKXISOLatin1StringEncoding);
             r.setPostFormat(KXFormDataRequest::kKXMultipartFormDataPostFormat);
             // This part encodes well, so the failure comes when the body is already partly made.
             r.addPostValueForKey(Value("ok"), Value("first"));
             r.addPostValueForKey(Value("€ is not Latin-1"), Value("k"));
         },
         "Unable to encode the form part 'k' in iso-8859-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the shared server's tally, so that the zero expected below speaks for this case
        // alone.
        server().resetCounts();
        auto r = make();
        c.setUp(*r);
        r->startSynchronous();
        ASSERT_TRUE(r->error());
        EXPECT_EQ(r->error()->code(), KXInternalErrorWhileBuildingRequestType);
        EXPECT_EQ(r->error()->localizedDescription(), c.description);
        EXPECT_EQ(server().requestCount(), 0);
        // The path may still be recorded after the failure; what matters is that a temporary file
        // the request made is not left on disk.
        if (auto path = r->postBodyFilePath(); path && r->didCreateTemporaryPostDataFile()) {
            EXPECT_FALSE(plat::FileManager::fileExistsAtPath(*path));
        }
    }
}

// A request let go before it ends takes the body files it made with it (a form's copy of its
// attachment, a body appended to disk); a caller's own body file is left alone.
TEST_F(FormData, ARequestLetGoRemovesTheBodyFilesItMade) {
    const std::string attachment = writeFile("photo.jpg", std::string(5000, 'p'));
    const std::string callers = writeFile("callers.bin", "the caller's body");
    struct Case {
        const char* what;
        std::function<void(KXFormDataRequest&)> setUp;
        // Whether the request made the body file itself, and so whether the file should go along
        // with the request.
        bool made;
    } cases[] = {
        {"form with an attachment",
         [&](KXFormDataRequest& r) {
             r.addPostValueForKey(Value("v"), Value("k"));
             r.addFileForKey(attachment, Value("f"));
             // The body file comes from building, not from attaching, so the case builds here
             // without sending.
             r.buildPostBody();
         },
         true},
        {"body appended to disk",
         [](KXFormDataRequest& r) {
             // Streaming is turned on before the append, so the bytes go to a file the request
             // makes rather than to memory.
             r.setShouldStreamPostDataFromDisk(true);
             r.appendPostData(Data::fromString("streamed"));
         },
         true},
        {"caller's body file",
         [&](KXFormDataRequest& r) {
             r.setShouldStreamPostDataFromDisk(true);
             r.setPostBodyFilePath(callers);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = make();
        c.setUp(*r);
        // A copy of the path, since the request that holds it is gone by the time the file is
        // looked for again.
        auto path = r->postBodyFilePath();
        ASSERT_TRUE(path);
        EXPECT_EQ(r->didCreateTemporaryPostDataFile(), c.made);
        ASSERT_TRUE(plat::FileManager::fileExistsAtPath(*path));
        // Drops the test's only reference, which destroys the request without it ever having
        // started.
        r.reset();
        EXPECT_EQ(plat::FileManager::fileExistsAtPath(*path), !c.made);
    }
    // The form removes its own body file, not the attachment that was read into it.
    EXPECT_TRUE(plat::FileManager::fileExistsAtPath(attachment));
}

TEST(FormDataEncoding, TextInEachEncoding) {
    struct Case {
        std::string text;
        unsigned encoding;
        // The encoded bytes, or nothing when any character has no place in the encoding. "a€" in
        // Latin-1 gives no result at all, not a shortened "a". The UTF-16 case states its length
        // of 4 because the text ends in a zero byte, where a plain literal would stop.
        std::optional<std::string> bytes;
    } cases[] = {
        {"aé€", kKXUTF8StringEncoding, std::string("a\xC3\xA9\xE2\x82\xAC")},
        {"aé", kKXISOLatin1StringEncoding, std::string("a\xE9")},
        {"a€", kKXISOLatin1StringEncoding, std::nullopt},
        {"a€é", kKXWindowsCP1252StringEncoding, std::string("a\x80\xE9")},
        {"aé", kKXASCIIStringEncoding, std::nullopt},
        {"a", kKXUTF16StringEncoding, std::string("\xFF\xFE\x61\x00", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " in " + KXFormDataRequest::charsetNameForEncoding(c.encoding));
        EXPECT_EQ(KXFormDataRequest::encodeText(c.text, c.encoding), c.bytes);
    }
    auto r = KXFormDataRequest::requestWithURL(plat::URL::withString("http://127.0.0.1/"));
    r->setStringEncoding(kKXISOLatin1StringEncoding);
    // Text is encoded first and its bytes escaped afterwards, so under Latin-1 "é" is the single
    // escape %E9, where UTF-8 would give two.
    EXPECT_EQ(r->encodeURL("é &"), "%E9%20%26");
    // Text the encoding can't hold gives an empty string, which looks the same as the result for
    // empty input.
    EXPECT_EQ(r->encodeURL("€"), "");
}

}  // namespace
}  // namespace kx
