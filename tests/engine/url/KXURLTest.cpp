/*
 * Exercises KXURL as a request template: how its strings become platform URLs, how parameters,
 * headers and post files are collected, how it is serialized and copied, how macros are found and
 * filled, and how its host is tested for reachability. Tests that touch files share a fixture
 * which points the process-wide application home and main bundle at a scratch folder and resets
 * both afterwards. Several tests are tables of cases run through one loop, with the input or
 * expected text streamed into the failure message. Where log lines are expected, a console capture
 * is opened before the call that logs.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/app/KXConfigManager.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXSerialize.h"
#include "engine/config/KXURL.h"
#include "engine/macros/KXMacro.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/URL.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "support/ConsoleLogCapture.h"

using kx::Array;
using kx::Dictionary;
using kx::KXURL;
using kx::Ref;
using kx::Value;
namespace fs = std::filesystem;

namespace {

// A fresh application home and bundle folder for the file location forms.
class FileForms : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before setRoot below replaces it, since TearDown has no other way to get it back.
        savedHome = plat::ApplicationHome::root();
        // The process id and the test name together keep test processes that run at the same time
        // out of each other's folders.
        dir = fs::temp_directory_path() / ("kxurl-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before TearDown can leave a folder under a process id that is later
        // reused. Its files would change which folder the "^" form picks.
        fs::remove_all(dir);
        home = (dir / "home").string();
        bundle = (dir / "App.bundle").string();
        // Tests write into Documents with a plain ofstream, which creates no folders, so it has to
        // exist beforehand.
        fs::create_directories(dir / "home" / "Documents");
        fs::create_directories(dir / "App.bundle");
        plat::ApplicationHome::setRoot(home);
        plat::Bundle::setMainBundlePath(bundle);
    }
    void TearDown() override {
        // Both roots are moved off the scratch folder before it is deleted. The bundle goes back
        // to "." and not to a saved value.
        plat::ApplicationHome::setRoot(savedHome);
        plat::Bundle::setMainBundlePath(".");
        fs::remove_all(dir);
    }
    // Makes the missing parent folders first, because opening an ofstream in a folder that does
    // not exist fails without a sound. The content is a placeholder; only the file's existence
    // matters to the callers.
    static void touch(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "x";
    }

    // The application home root in force before the test.
    std::string savedHome;
    fs::path dir;
    std::string home;
    std::string bundle;
};

TEST_F(FileForms, EveryLocationFormNamesItsFolder) {
    touch(bundle + "/Images/x.png");
    touch(bundle + "/both.txt");
    touch(home + "/Documents/both.txt");
    struct Case {
        std::string url;
        std::string path;
    };
    // The "^" form prefers Documents and falls back to the bundle: both.txt exists in both places
    // and resolves to Documents, while bundled-only.txt is created nowhere and still gives the
    // bundle path, so the fallback does not check that the file exists. "#" stands for the bundle
    // and "~" for the home. The localhost form is percent-decoded, so "a%20b" becomes "a b".
    const Case cases[] = {
        {"file://^/both.txt", home + "/Documents/both.txt"},
        {"file://^/bundled-only.txt", bundle + "/bundled-only.txt"},
        {"file://#/Images/x.png", bundle + "/Images/x.png"},
        {"file://~/Library/a.plist", home + "/Library/a.plist"},
        {"file://~", home},
        {"file://localhost/var/a%20b", "/var/a b"},
        {"file:///var/a", "/var/a"},
        // Every occurrence of a form is replaced, not only the leading one.
        {"file://#/a/file://#/b", bundle + "/a/" + bundle + "/b"},
        // A localhost form that is no URL names no file at all.
        {"file://localhost/a b", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(KXURL::pathForFileUrlString(c.url), c.path) << c.url;
}

TEST_F(FileForms, FileStringsBecomeFileURLsAndOtherStringsAreEscaped) {
    // A raw space is accepted in a bundle form, and path() gives it back unescaped.
    auto url = KXURL::NSURLWithString("file://#/Images/x y.png");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->isFileURL());
    EXPECT_EQ(url->path(), bundle + "/Images/x y.png");

    // Both results are null: a localhost form has to be a valid URL already, so its raw space is
    // not escaped for it, and an absent value names nothing.
    EXPECT_FALSE(KXURL::NSURLWithString("file://localhost/a b"));
    EXPECT_FALSE(KXURL::NSURLWithString(Value()));

    // Spaces are escaped in the path and in the query, while "?", "=" and "&" keep their role as
    // separators.
    auto web = KXURL::NSURLWithString("http://h/a b?q=x y&r=1");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->absoluteString(), "http://h/a%20b?q=x%20y&r=1");

    // The template made from a file form keeps the plain path text.
    auto tpl = KXURL::URLWithString("file://#/Images/x y.png");
    EXPECT_EQ(tpl->urlString, "file://" + bundle + "/Images/x y.png");
}

TEST_F(FileForms, AConfiguredFragmentStaysAFragmentAndAnIPv6HostAsWritten) {
    touch(bundle + "/page.html");
    // This file is created so that the whole text "odd#name.txt" names something real; its "#" is
    // then escaped to %23. No file is called "page.html#section2", so that text is split at the
    // "#".
    touch(bundle + "/odd#name.txt");
    struct Case {
        std::string text;
        std::string absolute;
    };
    // The brackets and colons of an IPv6 host must come through unescaped, or the host and port
    // could no longer be read. A fragment is escaped by itself: "part two" becomes "part%20two"
    // behind an unescaped "#".
    const Case cases[] = {
        {"http://h/dir#frag", "http://h/dir#frag"},
        {"http://h/a b#part two", "http://h/a%20b#part%20two"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"file://#/page.html#section2", "file://" + bundle + "/page.html#section2"},
        // a file named with a "#" is that file
        {"file://#/odd#name.txt", "file://" + bundle + "/odd%23name.txt"},
    };
    for (const Case& c : cases) {
        auto url = KXURL::NSURLWithString(Value(c.text));
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->absoluteString(), c.absolute) << c.text;
    }
    // The fragment must not leak into the path, or the file would be looked up under the wrong
    // name.
    auto page = KXURL::NSURLWithString(Value("file://#/page.html#section2"));
    EXPECT_EQ(page->path(), bundle + "/page.html");
    EXPECT_EQ(page->fragment(), "section2");
}

TEST_F(FileForms, AResourceIdNamesItsDefinitionsURL) {
    // The manager is one shared instance, so definitions left by an earlier test are dropped
    // before this one is added.
    auto& configs = *kx::KXConfigManager::sharedInstance();
    configs.removeAllObjects();
    configs.setCurrentConfigUid(Value("c"));
    auto definition = std::make_shared<kx::KXResourceDefinition>();
    definition->uid_ = "logo";
    definition->dataUrl_ = std::make_shared<KXURL>("http://h/logo.png");
    definition->cachePolicy_ = 0;
    kx::KXResourceManager::sharedInstance()->addResourceDefinition(definition);

    // The string equals the definition's uid, so its data URL is returned. The whole uid has to
    // match: "logo2" merely begins with it and stays an ordinary string.
    auto url = KXURL::NSURLWithString("logo");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "http://h/logo.png");
    // Other strings are taken as they are.
    EXPECT_EQ(KXURL::NSURLWithString("logo2")->absoluteString(), "logo2");
    // Without this, the string "logo" could still turn into the definition's URL in a later test.
    configs.removeAllObjects();
}

TEST_F(FileForms, InvokeLoadsTheTemplatesData) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before invoke() reads it.
    std::ofstream(home + "/Documents/data.txt") << "payload";
    KXURL url;
    url.urlString = "file://^/data.txt";
    auto result = url.invoke();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->objectForKey("responseData"), Value(kx::Data::fromString("payload")));
    EXPECT_TRUE(result->objectForKey("error").isAbsent()) << result->objectForKey("error");

    // A failed load still returns a dictionary, and the "error" key tells the failure. Callers
    // have to look at that key and not at whether a result came back.
    KXURL missing;
    missing.urlString = "file://^/none.txt";
    EXPECT_TRUE(missing.invoke()->objectForKey("error").isPresent());
}

TEST(KXURLInit, KeepsTheParsedStringAndUnescapesFileURLs) {
    struct Case {
        const char* input;
        const char* urlString;
    };
    const Case cases[] = {
        {"http://h/p?a=%20", "http://h/p?a=%20"},
        {"file:///tmp/a%20b", "file:///tmp/a b"},
        // "file://localhost" becomes "file:///" wherever it occurs, as stored files expect.
        {"file://localhost/tmp/a%20b", "file:////tmp/a b"},
        // Escapes that spell no UTF-8 text are kept rather than losing the whole string.
        {"file:///tmp/a%FFb", "file:///tmp/a%FFb"},
        {"http://h/a b", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        KXURL url(c.input);
        // Comparing against an optional keeps an empty urlString apart from an absent one; the
        // default constructor below gives the absent one.
        EXPECT_EQ(url.urlString, std::optional<std::string>(c.urlString)) << c.input;
    }
    KXURL blank;
    EXPECT_EQ(blank.urlString, std::nullopt);
    EXPECT_EQ(blank.timeout, 60.0);
    EXPECT_TRUE(blank.fullUrlString().isAbsent());
}

TEST(KXURLQuery, FullUrlStringAppendsEscapedNamesAndValuesInOrder) {
    struct Case {
        const char* url;
        std::vector<std::pair<Value, Value>> params;
        const char* full;
    };
    // The first parameter is joined with "?" when the URL has no query yet and with "&" when it
    // has one. Insertion order is kept, so b stays before a. A complete escape such as %20 or %41
    // passes through, while the "%" of "100%" has no hex digits after it and becomes %25. The
    // number 5 is written as text.
    const Case cases[] = {
        {"http://h/p", {}, "http://h/p"},
        {"http://h/p?x=1", {}, "http://h/p?x=1"},
        {"http://h/p", {{"b", "2"}, {"a", "1"}}, "http://h/p?b=2&a=1"},
        {"http://h/p?x=1", {{"q", "a b"}}, "http://h/p?x=1&q=a%20b"},
        {"http://h/p", {{"a b&c", "v=1"}}, "http://h/p?a%20b%26c=v%3D1"},
        {"http://h/p", {{"done", "a%20b"}, {"n", 5}}, "http://h/p?done=a%20b&n=5"},
        // Escapes in a value do not let the rest of it through unescaped.
        {"http://h/p", {{"q", "x%41&admin=1#"}, {"a%26b", "100%"}}, "http://h/p?q=x%41%26admin%3D1%23&a%26b=100%25"},
    };
    for (const Case& c : cases) {
        KXURL url(c.url);
        for (const auto& [name, value] : c.params) url.addQueryParameterValue(name, value);
        EXPECT_EQ(url.fullUrlString(), Value(c.full)) << c.full;
    }
}

TEST(KXURLQuery, AllQueryParametersOverlayTheURLsOwnQuery) {
    // The URL's own query wins over the template: a has no "=" and reads as empty text, not as
    // "template". "c=1=2" is split at the first "=" only, and the value of d stays escaped. The
    // count of five is a, b, c and d from the URL plus z from the template.
    KXURL url("http://h/p?a&b=&c=1=2&d=%20");
    url.addQueryParameterValue("a", "template");
    url.addQueryParameterValue("z", "1");
    auto all = url.allQueryParameters();
    EXPECT_EQ(all->objectForKey("a"), Value(""));
    EXPECT_EQ(all->objectForKey("b"), Value(""));
    EXPECT_EQ(all->objectForKey("c"), Value("1=2"));
    EXPECT_EQ(all->objectForKey("d"), Value("%20"));
    EXPECT_EQ(all->objectForKey("z"), Value("1"));
    EXPECT_EQ(all->count(), 5u);
    // The template's own parameters are untouched.
    EXPECT_EQ(url.queryParameters->objectForKey("a"), Value("template"));
}

TEST(KXURLQuery, URLFollowsTheUrlStringAndLogsWhenItCannotBeMade) {
    KXURL url("http://h/one");
    // The URL has to be built from the current urlString; one kept from the constructor would
    // still say "one" here.
    url.urlString = "http://h/two";
    ASSERT_TRUE(url.URL());
    EXPECT_EQ(url.URL()->absoluteString(), "http://h/two");
    log_test::ConsoleLogCapture log;
    // Port 99999 is above the highest port, 65535, so no URL can be made from an otherwise
    // ordinary string.
    url.urlString = "http://h:99999/";
    EXPECT_FALSE(url.URL());
    EXPECT_EQ(log.count("[C] Can't create URL object from invalid urlString: http://h:99999/"), 1);
}

// Fills each of the ten serialized fields with something other than its default, so that none is
// left out of the property list. A newly serialized field should get a value here and its key in
// the list expected by the record test.
Ref<KXURL> fullTemplate() {
    auto url = std::make_shared<KXURL>("http://h/p?x=1");
    url->addQueryParameterValue("q", "1");
    url->addHeaderValue("Accept", "text/xml");
    url->addPostParameterValue("f", "v");
    url->postString = "body";
    url->method = "PUT";
    url->requestStylesheet = "req.xsl";
    url->responseStylesheet = "resp.xsl";
    url->timeout = 12.5;
    url->addPostFileWithKeyAndContentTypeAndFileName(Value(kx::Data::fromString("abc")), "upload", "text/plain",
                                                     "a.txt");
    return url;
}

TEST(KXURLRecord, SerializesEveryFieldAndReadsBackEqual) {
    auto url = fullTemplate();
    Value plist = kx::KXSerialize::propertyListFromObject(Value(url));
    auto dict = plist.dictionary();
    ASSERT_TRUE(dict);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *dict) keys.push_back(k.str());
    // The vectors are compared element by element, so this fixes the order of the keys as well as
    // their names: the class name first, then the ten fields.
    EXPECT_EQ(keys, (std::vector<std::string>{"KXClass", "urlString", "queryParameters", "headers", "postParameters",
                                              "postString", "postFiles", "method", "requestStylesheet",
                                              "responseStylesheet", "timeout"}));
    EXPECT_EQ(dict->objectForKey("KXClass"), Value("KXURL"));

    // This goes all the way to bytes and back, where the check above stops at the property list.
    auto data = kx::KXSerialize::dataFromObject(Value(url));
    ASSERT_TRUE(data);
    auto back = kx::KXSerialize::objectFromData(*data).as<KXURL>();
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*url));
    EXPECT_EQ(back->timeout, 12.5);
    EXPECT_EQ(back->postFiles->count(), 1u);
    EXPECT_EQ(back->fullUrlString(), Value("http://h/p?x=1&q=1"));

    // One changed header value must be enough to break equality, which shows that isEqual compares
    // the contents of the containers.
    back->headers->setObjectForKey("text/html", "Accept");
    EXPECT_FALSE(back->isEqual(*url));

    // Absent fields are left out; the defaults come back.
    auto bare = kx::KXSerialize::propertyListFromObject(Value(std::make_shared<KXURL>())).dictionary();
    EXPECT_FALSE(bare->contains("urlString"));
    auto bareBack = kx::KXSerialize::objectFromPropertyList(Value(bare)).as<KXURL>();
    ASSERT_TRUE(bareBack);
    // An absent urlString has to come back absent, not as empty text.
    EXPECT_EQ(bareBack->urlString, std::nullopt);
    EXPECT_EQ(bareBack->timeout, 60.0);
}

TEST(KXURLRecord, CopyHasItsOwnContainersWithTheSameValues) {
    auto url = fullTemplate();
    auto copy = url->copy();
    EXPECT_TRUE(copy->isEqual(*url));
    EXPECT_NE(copy->queryParameters.get(), url->queryParameters.get());
    EXPECT_NE(copy->headers.get(), url->headers.get());
    EXPECT_NE(copy->postParameters.get(), url->postParameters.get());
    EXPECT_NE(copy->postFiles.get(), url->postFiles.get());
    // The copy is one level deep: the list of files is new, but its entries are the same objects.
    // Changing an entry in place would therefore show in both templates.
    EXPECT_EQ((*copy->postFiles)[0].object().get(), (*url->postFiles)[0].object().get());
    ASSERT_TRUE(copy->URL());

    // From here each container and the URL string of the copy is changed, and the original is
    // checked for its old values. Emptying the copied file list must leave the original's list at
    // one entry, although the entry was shared.
    copy->addQueryParameterValue("q", "2");
    copy->addHeaderValue("X", "y");
    copy->addPostParameterValue("g", "w");
    copy->postFiles->removeAllObjects();
    copy->urlString = "http://other/";
    EXPECT_EQ(url->queryParameters->objectForKey("q"), Value("1"));
    EXPECT_EQ(url->headers->count(), 1u);
    EXPECT_EQ(url->postParameters->count(), 1u);
    EXPECT_EQ(url->postFiles->count(), 1u);
    EXPECT_EQ(url->urlString, "http://h/p?x=1");
}

TEST(KXURLRecord, PostFilesNeedDataAndKeyAndDefaultTheirNameAndType) {
    struct Case {
        Value data, key, type, name;
        bool added;
        std::vector<const char*> logs;
    };
    const Value bytes(kx::Data::fromString("abc"));
    // An empty name or type is replaced by a default and noted at information level, whereas
    // missing data or an empty key is a warning and nothing is added. In the third case the file
    // name default is still logged although the file is refused; in the fourth the data warning is
    // the only line.
    const Case cases[] = {
        {bytes, "k", "image/png", "a.png", true, {}},
        {bytes, "k", "", "", true,
         {"[I] No fileName specified for postFile, using 'file'",
          "[I] No contentType specified for postFile, using 'application/octet-stream'"}},
        {bytes, "", "text/plain", "", false,
         {"[W] Attempt to add postFile with no name key", "[I] No fileName specified for postFile, using 'file'"}},
        {Value(), "k", "text/plain", "a", false, {"[W] Attempt to add postFile with no data"}},
    };
    for (const Case& c : cases) {
        // A new capture and a new template for each case keep lines and files from adding up
        // across the table.
        log_test::ConsoleLogCapture log;
        KXURL url;
        url.addPostFileWithKeyAndContentTypeAndFileName(c.data, c.key, c.type, c.name);
        EXPECT_EQ(url.postFiles->count(), c.added ? 1u : 0u);
        // This must stop the test on a mismatch, because the loop below indexes the captured lines
        // by the expected ones.
        ASSERT_EQ(log.lines.size(), c.logs.size()) << c.key;
        for (std::size_t i = 0; i < c.logs.size(); ++i) EXPECT_NE(log.lines[i].find(c.logs[i]), std::string::npos) << log.lines[i];
        if (c.added) {
            auto file = (*url.postFiles)[0].dictionary();
            EXPECT_EQ(file->objectForKey("key"), c.key);
            EXPECT_EQ(file->objectForKey("data"), c.data);
            EXPECT_FALSE(file->objectForKey("fileName").str().empty());
            EXPECT_FALSE(file->objectForKey("contentType").str().empty());
        }
    }
}

TEST(KXURLMacros, EveryTextCountsForTheMacroTests) {
    enum Where { UrlString, Query, Header, PostParam, PostString };
    // Five places times five macros, 25 combinations in all, each on a new template so that
    // exactly one text holds a macro.
    for (Where where : {UrlString, Query, Header, PostParam, PostString}) {
        for (const char* macro : {"$ITEM(a)", "$LOCATION(lat)", "$PROMPT(p)", "$LOOKUP(l)", "$OSCR(s)"}) {
            KXURL url("http://h/p");
            std::string text = std::string("x") + macro;
            switch (where) {
                case UrlString: url.urlString = text; break;
                case Query: url.addQueryParameterValue("n", Value::configured(text)); break;
                case Header: url.addHeaderValue("n", Value::configured(text)); break;
                case PostParam: url.addPostParameterValue("n", Value::configured(text)); break;
                case PostString: url.postString = text; break;
            }
            std::string m(macro);
            bool item = m.starts_with("$ITEM("), location = m.starts_with("$LOCATION("),
                 prompt = m.starts_with("$PROMPT("), lookup = m.starts_with("$LOOKUP("), oscr = m.starts_with("$OSCR(");
            // hasMacro() answers for item, location and OSCR macros only. Prompts and lookups have
            // their own questions, so a caller that asks just hasMacro() does not learn about
            // them.
            EXPECT_EQ(url.hasMacro(), item || location || oscr) << where << macro;
            EXPECT_EQ(url.hasItemMacro(), item) << where << macro;
            EXPECT_EQ(url.hasLocationMacro(), location) << where << macro;
            EXPECT_EQ(url.hasPromptMacro(), prompt) << where << macro;
            EXPECT_EQ(url.hasLookupMacro(), lookup) << where << macro;
            EXPECT_EQ(url.hasOscrMacro(), oscr) << where << macro;
        }
    }
    KXURL plain("http://h/p");
    // A value that is a number is passed over by the macro tests.
    plain.addHeaderValue("n", 5);
    EXPECT_FALSE(plain.hasMacro() || plain.hasPromptMacro() || plain.hasLookupMacro());
}

TEST(KXURLMacros, PromptAndLookupValuesReachEveryText) {
    KXURL url("http://h/$LOOKUP(host)/p");
    url.addQueryParameterValue("q", "$LOOKUP(host)-$PROMPT(name)");
    url.addHeaderValue("H", "$LOOKUP( host )");
    url.addPostParameterValue("f", "$LOOKUP(missing)!");
    url.addPostParameterValue("n", 7);
    url.postString = "body $LOOKUP(host)";
    url.method = "$LOOKUP(host)";

    auto lookups = url.getLookupMacros();
    std::vector<std::string> uids;
    for (const Value& v : *lookups) uids.push_back(*v.as<kx::KXMacro>()->uid);
    // Macros are collected in the order URL string, query, headers, post parameters, post string.
    // Repeats are kept, so host appears four times, and the blanks in "$LOOKUP( host )" are not
    // part of the uid. The one in the method is not listed.
    EXPECT_EQ(uids, (std::vector<std::string>{"host", "host", "host", "missing", "host"}));
    ASSERT_EQ(url.getPromptMacros()->count(), 1u);
    EXPECT_EQ((*url.getPromptMacros())[0].as<kx::KXMacro>()->descriptionText(), "$PROMPT(name)");

    // A lookup with no value in the dictionary becomes empty text, so "$LOOKUP(missing)!" ends up
    // as "!". The number 7 must stay a number and not turn into text.
    url.resolveLookupMacrosWithValues(Dictionary::of({{"host", "example.org"}}), false);
    EXPECT_EQ(url.urlString, "http://h/example.org/p");
    // The prompt is still to fill there: the value stays marked, told from the macro, until then.
    const auto* held = kx::KXConfiguredText::of(url.queryParameters->objectForKey("q"));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->text(), "example.org-$PROMPT(name)");
    EXPECT_EQ(url.headers->objectForKey("H"), Value("example.org"));
    EXPECT_EQ(url.postParameters->objectForKey("f"), Value("!"));
    EXPECT_EQ(url.postParameters->objectForKey("n"), Value(7));
    EXPECT_EQ(url.postString, "body example.org");
    EXPECT_EQ(url.method, "$LOOKUP(host)");  // the method is not a macro text

    // With the last macro filled, the value equals plain text again.
    url.resolvePromptMacrosWithValues(Dictionary::of({{"name", "Ann"}}), false);
    EXPECT_EQ(url.queryParameters->objectForKey("q"), Value("example.org-Ann"));
    EXPECT_FALSE(url.hasLookupMacro() || url.hasPromptMacro());
}

TEST(KXURLMacros, ResolvingKeepsTheTemplatesContainers) {
    KXURL url("http://h/p");
    url.addQueryParameterValue("q", "v");
    // The raw pointer is kept only to compare identity: resolving has to write into the same
    // dictionary, so that whoever already holds it sees the resolved values.
    Dictionary* query = url.queryParameters.get();
    url.resolveMacrosWithItemAndKeyIncludeLookupsExcludeClasses(Value(), Value(), true, {});
    EXPECT_EQ(url.queryParameters.get(), query);
    EXPECT_EQ(url.queryParameters->objectForKey("q"), Value("v"));
    EXPECT_EQ(url.urlString, "http://h/p");
}

TEST(KXURLAddress, DottedIPv4TextFillsTheAddress) {
    sockaddr_in addr{};
    EXPECT_TRUE(KXURL::addressFromStringAddress("192.168.1.20", &addr));
    EXPECT_EQ(addr.sin_family, AF_INET);
    // The address is stored in network byte order, hence ntohl before comparing. The bytes are 192
    // = C0, 168 = A8, 1 = 01 and 20 = 14.
    EXPECT_EQ(ntohl(addr.sin_addr.s_addr), 0xC0A80114u);
    // Absent and empty values, a host name, and a part above 255 are all refused.
    for (Value bad : {Value(), Value(""), Value("host.example"), Value("1.2.3.400")}) {
        sockaddr_in other{};
        EXPECT_FALSE(KXURL::addressFromStringAddress(bad, &other)) << bad;
    }
}

// Restores real reachability answers after a test forces them.
struct ReachabilityOverride {
    // Needs a named local variable, since a temporary would drop the forced answer at the end of
    // its own statement.
    explicit ReachabilityOverride(plat::Reachability::Override value) { plat::Reachability::setOverride(value); }
    ~ReachabilityOverride() { plat::Reachability::setOverride(std::nullopt); }
};

TEST(KXURLReachability, HostsAreTestedByAddressOrByName) {
    using O = plat::Reachability::Override;
    struct Case {
        const char* url;
        O link;
        bool reachable;
        const char* log;
    };
    // Wireless WAN counts as reachable just as WiFi does. "9host" is refused although WiFi is
    // forced, because the leading digit sends it to the address conversion, which fails. The file
    // URL has no host to test, and the string with a raw space makes no URL at all, so its log
    // line shows (null).
    const Case cases[] = {
        {"http://example.org:8080/p", O::WiFi, true, "[I] example.org reachable via WiFi"},
        {"http://127.0.0.1:8080/p", O::WWAN, true, "[I] 127.0.0.1 reachable via Wireless WAN"},
        {"http://10.1.2.3/p", O::None, false, "[I] 10.1.2.3 not reachable"},
        {"http://example.org/p", O::None, false, "[I] example.org not reachable"},
        // A host that starts with a digit is taken for an address.
        {"http://1.2.3.400/p", O::WiFi, false, "[C] Error converting host IP Address into sockaddr_in: 1.2.3.400"},
        {"http://9host/p", O::WiFi, false, "[C] Error converting host IP Address into sockaddr_in: 9host"},
        {"file:///tmp/x", O::WiFi, false, "[W] Attempt to check reachability of invalid URL: file:///tmp/x"},
        {"http://h/a b", O::WiFi, false, "[W] Attempt to check reachability of invalid URL: (null)"},
    };
    for (const Case& c : cases) {
        ReachabilityOverride link(c.link);
        log_test::ConsoleLogCapture log;
        KXURL url(c.url);
        EXPECT_EQ(url.isReachable(), c.reachable) << c.url;
        // Each check logs exactly one line, whichever way it ends.
        ASSERT_EQ(log.lines.size(), 1u) << c.url;
        EXPECT_NE(log.lines[0].find(c.log), std::string::npos) << log.lines[0];
    }
}

TEST(KXURLRecord, RegisteredForConfigurations) {
    // The same name is stored under "KXClass" in a serialized template, so renaming the class
    // would also change what is written.
    const kx::Class* cls = kx::Class::named("KXURL");
    ASSERT_TRUE(cls);
    EXPECT_TRUE(cls->conformsTo("KXSerializeInfo"));
    EXPECT_TRUE(cls->conformsTo("KXMacroResolve"));
}

}  // namespace
