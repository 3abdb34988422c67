// Fetching into the pre-defined sources and uploading, checked on the loopback server by what it
// received (request line, query, form fields, file parts and their bytes): successes, error
// statuses, time-outs and the invalid cases.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "ActionsFixture.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/data/KXDataStore.h"
#include "engine/foundation/JZJSON.h"
#include "engine/macros/KXMacroManager.h"
#include "platform/foundation/Clock.h"
#include "platform/graphics/Image.h"
#include "support/TestHTTPServer.h"

namespace actions_test {
namespace {

// Sends fetch and upload actions to the loopback server and compares both ends of each transfer. A
// test defines an action, invokes it, keeps the run loop and the test clock moving until the
// worker has reported, and then checks the result code: 0 for a success, 2 for a failure. Fetched
// bodies are read back from the data store, uploads from the server's own record of the request.
// The store, the log and the macro variables carry over from one run to the next within a test, so
// several checks depend on the order of the runs before them.
class ActionTransfers : public ServerActionsTest {
protected:
    // Can be called repeatedly in one test, because define() drops the earlier "xfer" before
    // adding the new one. `pace` is the clock time added per round of about 5 ms: 0.005 follows
    // real time, while 0.05 runs about ten times faster and suits the cases that wait for a
    // time-out.
    int run(const std::string& type, const Ref<kx::Dictionary>& properties, double pace = 0.005) {
        define("xfer", type, properties);
        invoke("xfer");
        waitTransfer(pace);
        return manager()->actionResult();
    }
    // Looks the key up with a nil share key, the same pair the tests use when they add a source by
    // hand. A removed source comes back as nil.
    static Value stored(const char* key) { return kx::KXDataStore::sharedInstance()->getSourceWithShareKey(Value(key), Value()); }
    // A value that is not data gives an empty string, the same as empty data, so checks for
    // removal use isNil() on the stored value instead.
    static std::string text(const Value& v) {
        const kx::Data* d = v.data();
        return d ? std::string(d->view().begin(), d->view().end()) : std::string();
    }
    // What the server kept for /form?record=KEY, parsed; absent when it received nothing.
    static Ref<kx::Dictionary> received(const std::string& key) {
        // rawGet hands back the whole response, status line and headers included, so success is
        // recognised by " 200 " in the text and the JSON body begins four characters after the
        // start of the blank line.
        std::string raw = server().rawGet("/_recorded?key=" + key);
        if (raw.find(" 200 ") == std::string::npos) return nullptr;
        kx::JZJSON json;
        return json.objectWithString(raw.substr(raw.find("\r\n\r\n") + 4)).dictionary();
    }
    static std::string field(const Ref<kx::Dictionary>& form, const char* list, const char* name) {
        Ref<kx::Array> pairs = form ? form->objectForKey(list).array() : nullptr;
        if (!pairs) return "<none>";
        for (const Value& p : *pairs) {
            if (p.array()->objectAtIndex(0) == Value(name)) return p.array()->objectAtIndex(1).str();
        }
        return "<none>";
    }
    // Builds the body that /bytes?n=N is expected to answer: byte i is i % 251, so pattern(3) is
    // 0, 1, 2 and byte 251 is 0 again. The period divides no power of two, so a block lost or
    // repeated at such a size shows up as a difference.
    static std::string pattern(std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(i % 251);
        return out;
    }
    // Encodes independently of the engine, for comparison with the "base64" entry of a recorded
    // file part.
    static std::string base64(const std::string& bytes) {
        static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        // Writing the bound as i + 2 < size() avoids the unsigned wrap that size() - 2 would give
        // for inputs shorter than two bytes.
        for (; i + 2 < bytes.size(); i += 3) {
            // Three bytes make one 24-bit number that is cut into four 6-bit indexes: 0, 1, 2
            // gives 258, indexes 0, 0, 4, 2 and so "AAEC". The casts matter because a plain char
            // may be signed, and a byte from 0x80 up would then spread its sign over the higher
            // bits.
            unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                         static_cast<unsigned char>(bytes[i + 2]);
            for (int s = 18; s >= 0; s -= 6) out += table[(n >> s) & 63];
        }
        // One or two bytes may be left over. One gives two characters and "==", two give three
        // characters and "=", so a single zero byte becomes "AA==".
        if (i < bytes.size()) {
            unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
            if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
            out += table[(n >> 18) & 63];
            out += table[(n >> 12) & 63];
            out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
            out += '=';
        }
        return out;
    }
};

TEST_F(ActionTransfers, FetchesKeepTheBodyUnderTheirKeyAndFailuresRemoveIt) {
    // What the server received comes back as the body.
    EXPECT_EQ(run("invokeUrl", dict({{Value("url"), Value(server().url("/echo?item=$ITEM(none)7"))}})), 0);
    // rfind with position 0 can match only at the start, which makes this a prefix test. The run
    // has no item, so $ITEM(none) gives nothing and the query reads item=7.
    EXPECT_EQ(text(stored("kx_urldata")).rfind("GET /echo?item=7 HTTP/1.1\r\n", 0), 0u) << text(stored("kx_urldata"));
    EXPECT_TRUE(app->visibleAlerts().empty()) << "no success message configured";
    EXPECT_EQ(run("fetchData", dict({{Value("url"), Value(server().url("/bytes?n=500"))}, {Value("succeedMessage"), Value("Got it")}})), 0);
    // 500 bytes run past the pattern's first repeat at 251, so the comparison covers a wrapped
    // body as well.
    EXPECT_EQ(text(stored("kx_fetcheddata")), pattern(500));
    // Asserted rather than expected, because the lines below dereference the alert.
    ASSERT_TRUE(topAlert());
    EXPECT_EQ(topAlert()->title(), "");
    EXPECT_EQ(topAlert()->message(), "Got it");
    // The alert is closed here so that the next topAlert() finds the failure's alert and not this
    // one. The failure's title is "Alert", where the success has an empty one.
    topAlert()->clickButtonAtIndex(0);

    // A 404 fails and removes the stale value.
    EXPECT_EQ(run("invokeUrl", dict({{Value("url"), Value(server().url("/status?code=404"))}, {Value("failMessage"), Value("No luck")}})), 2);
    EXPECT_EQ(manager()->errorReason(), Value("invokeUrl failed"));
    // This says something only because the first run of the test left a body under the same key.
    EXPECT_TRUE(stored("kx_urldata").isNil());
    ASSERT_TRUE(topAlert());
    EXPECT_EQ(topAlert()->title(), "Alert");
    EXPECT_EQ(topAlert()->message(), "No luck");
    topAlert()->clickButtonAtIndex(0);

    // A time-out fails the same way.
    auto slow = kx::KXURL::initWithString(server().url("/stall?delay=4"));
    // The limit travels on the KXURL object, which is why this case passes an object where the
    // others pass a string. One second is well short of the four the server stalls.
    slow->timeout = 1;
    // At 0.05 clock seconds a round the one-second limit is reached after about 20 rounds, a
    // fraction of a second in real time.
    EXPECT_EQ(run("fetchData", dict({{Value("url"), Value(slow)}}), 0.05), 2);
    EXPECT_EQ(manager()->errorReason(), Value("fetchData failed"));
    EXPECT_TRUE(stored("kx_fetcheddata").isNil());

    // A success without a body leaves the earlier value.
    EXPECT_EQ(run("fetchData", dict({{Value("url"), Value(server().url("/bytes?n=3"))}})), 0);
    // The run before stored three bytes, and an empty answer still counts as a success with result
    // 0. The value must therefore still be those three bytes and not empty data.
    EXPECT_EQ(run("fetchData", dict({{Value("url"), Value(server().url("/bytes?n=0"))}})), 0);
    EXPECT_EQ(text(stored("kx_fetcheddata")), pattern(3));
}

// Drives the same action once to a failure and once to a success, with the same completion key and
// value, so that the result alone decides whether the setting appears.
TEST_F(ActionTransfers, OnlyASuccessfulFetchWritesItsCompletionSetting) {
    struct Case {
        const char* path;
        int result;
        Value stored;  // absent: nothing written
    };
    const Case cases[] = {{"/status?code=404", 2, Value()}, {"/bytes?n=3", 0, Value("yes")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The preferences outlast a single case, so a leftover value would hide whether this run
        // wrote one.
        plat::UserDefaults::standardUserDefaults()->removeObjectForKey("kx_setting_cfg_searched");
        define("xfer", "fetchData", dict({{Value("url"), Value(server().url(c.path))}}));
        // The key "searched" is read back as "kx_setting_cfg_searched": the "cfg" in it is the uid
        // of the fixture's current configuration.
        invoke("xfer", {.completeKey = Value("searched"), .completeValue = Value("yes")});
        waitTransfer();
        EXPECT_EQ(manager()->actionResult(), c.result);
        EXPECT_EQ(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_searched"), c.stored);
    }
}

// Checks the state in the middle of a transfer, which needs the server and the test in step: wait
// until the request is held, look at the manager, release the answer, then wait for the end.
TEST_F(ActionTransfers, TheRunStaysBusyUntilTheWorkerFinishes) {
    // The server holds its answer until the test lets it go: the worker is at the server, so
    // nothing of its finish can have come yet, however long the turns below take.
    define("slow", "invokeUrl", dict({{Value("url"), Value(server().url("/held?key=busy&n=10"))}}));
    invoke("slow");
    // The bound is on real time, since the fixture's clock does not move in this loop. Leaving
    // that clock alone also keeps the request's own time-out from running while the test waits.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server().rawGet("/_held?key=busy").find(" 200 ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        turn();
    }
    ASSERT_NE(server().rawGet("/_held?key=busy").find(" 200 "), std::string::npos) << "the request never reached the server";
    // Ten turns give a completion that was queued too early the chance to run and be seen by the
    // checks below.
    for (int i = 0; i < 10; ++i) oneTurn();
    EXPECT_TRUE(manager()->actionRunning());
    EXPECT_FALSE(manager()->canRunAction());
    EXPECT_EQ(completions("slow"), 0) << "nothing reported while the worker waits for its answer";
    // From here the worker can get its answer, so every check of the busy state has to stand above
    // this line.
    server().rawGet("/_release?key=busy");
    waitTransfer();
    EXPECT_EQ(completions("slow"), 1) << "reported once, when the worker had finished";
    EXPECT_FALSE(manager()->actionRunning());
    EXPECT_EQ(text(stored("kx_urldata")), pattern(10));
    // Counts the thread's log line over the whole test, so a second start during the wait would
    // show too.
    EXPECT_EQ(log.count("Starting thread: Process URL Action thread"), 1);
}

TEST_F(ActionTransfers, InvalidFetchParametersStartNothing) {
    // Puts a value under the key first, so that the removal by the refused fetch can be observed.
    kx::KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(Value(kx::Data::fromString("old")), Value("kx_fetcheddata"), Value());
    EXPECT_EQ(run("fetchResource", dict({{Value("uid"), Value("noSuchResource")}})), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Invalid uid for fetchResource action"));
    EXPECT_TRUE(stored("kx_fetcheddata").isNil()) << "removed all the same";
    EXPECT_EQ(run("loadDataSource", dict({{Value("uid"), Value("noSuchSource")}})), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Invalid uid for loadDataSource action"));
    EXPECT_EQ(run("invokeUrl", dict({{Value("url"), Value("$ITEM(none)")}})), 2);
    // The log is not cleared between the three runs, so a single check covers them all. For
    // invokeUrl the whole URL is a macro that gives nothing, which leaves no address to ask.
    EXPECT_EQ(log.count("Starting thread"), 0);
}

// The id and share key a source is asked for under are the store's: a definition or a context
// that sets them (or the other keys the store sets), to a value or to a lookup that gives none,
// is refused with a line naming the key, and the load ends and is heard by whoever asked, where
// it was announced under the new id and the run waited for ever.
TEST_F(ActionTransfers, KeysTheStoreSetsTakeNoValueAndTheLoadEndsForWhoAsked) {
    struct Case {
        const char* label;
        const char* key;
        Value value;
        bool inContext;  // in the run's sourceContext, else in the definition
    };
    // Each row sets one key, in the definition or in the run's context. $VAR(nothing) names a
    // variable this test does not set, which covers a key that is present while its lookup gives
    // no value.
    const Case cases[] = {
        {"a definition's id", "sourceId", Value("other"), false},
        {"a definition's share key", "shareKey", Value("elsewhere"), false},
        {"a definition's id from a lookup that gives none", "sourceId", Value("$VAR(nothing)"), false},
        {"a definition's loading flag", "isLoading", Value(true), false},
        {"a context's id", "sourceId", Value("other"), true},
        {"a context's share key", "shareKey", Value("elsewhere"), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case gets a uid of its own, src1 to src6, so a source loaded by one case cannot
        // pass for the result of the next.
        const std::string uid = "src" + std::to_string(++n);
        auto def = std::make_shared<kx::KXDataSourceDefinition>();
        def->uid_ = uid;
        def->className_ = "KXJsonSource";
        def->properties_->setObjectForKey(Value(server().url("/text?hex=5b312c325d")), Value("dataUrl"));
        def->properties_->setObjectForKey(Value("array"), Value("rootType"));
        if (!c.inContext) def->properties_->setObjectForKey(c.value, Value(c.key));
        kx::KXDataStore::sharedInstance()->addDefinition(def);
        auto properties = dict({{Value("uid"), Value(uid)}});
        if (c.inContext) {
            // rootType travels beside the refused key, so the context holds an ordinary entry as
            // well as one the store sets itself.
            properties->setObjectForKey(Value(dict({{Value(c.key), c.value}, {Value("rootType"), Value("array")}})),
                                        Value("sourceContext"));
        }
        // The counts below are per case: completions() counts lines in the captured log, and
        // "xfer" would be found twice in the second case without this.
        log.clear();
        EXPECT_EQ(run("loadDataSource", properties), 0) << manager()->errorReason().description() << log.all();
        EXPECT_FALSE(manager()->actionRunning()) << "the run still waits for the load";
        EXPECT_EQ(completions("xfer"), 1);
        EXPECT_EQ(log.count(std::string("sets ") + c.key + ", which the data store sets itself: left out"), 1) << log.all();
        // The lookup uses the requested uid and a nil share key, so it finds the source only if
        // "other" and "elsewhere" did not move it to another place.
        Value live = stored(uid.c_str());
        ASSERT_TRUE(live.isObject());
        EXPECT_EQ(live.object()->valueForKey("sourceId"), Value(uid));
        // For the case that sets isLoading to true, this shows that the configured value did not
        // stay on the loaded source.
        EXPECT_EQ(live.object()->valueForKey("isLoading"), Value(false));
    }
}

// What the action resolved is sent as it stands: a whole URL a value holds, a form field's
// value and the file's URL are never read for macros again.
TEST_F(ActionTransfers, ResolvedParametersAreSentAsTheyStand) {
    // setValueForVar takes the value first and the name second. "field" holds the text
    // $VAR(secret), so one pass over $VAR(field) gives that text, and a second pass would turn it
    // into hunter-act, the word looked for in the requests.
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter-act"), "secret");
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("$VAR(secret)"), "field");
    struct Case {
        const char* marker;
        const char* type;
        const char* whole;  // the URL the variable "whole" holds
        std::vector<std::pair<const char*, Value>> parameters;
    };
    const Case cases[] = {
        {"act-invoke", "invokeUrl", "/echo?act-invoke=$VAR(secret)", {{"url", Value("$VAR(whole)")}}},
        {"act-fetch", "fetchData", "/echo?act-fetch=$VAR(secret)", {{"url", Value("$VAR(whole)")}}},
        {"act-upload", "uploadData", "/form?record=act-upload&u=$VAR(secret)",
         {{"url", Value("$VAR(whole)")}, {"form", Value(dict({{Value("f"), Value("$VAR(field)")}}))}}},
        {"act-file", "uploadData", "/echo?act-file=$VAR(secret)",
         {{"url", Value(server().url("/form?record=act-file"))}, {"data", Value("$VAR(whole)")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        // The counts are reset for each case, so the marker and hunter-act are searched for in
        // this case's requests only.
        server().resetCounts();
        // "whole" is set anew for each case and must be in place before run(), since the action's
        // $VAR(whole) is resolved during the run.
        kx::KXMacroManager::sharedInstance()->setValueForVar(Value(server().url(c.whole)), "whole");
        auto properties = kx::Dictionary::make();
        for (const auto& [name, value] : c.parameters) properties->setObjectForKey(value, Value(name));
        EXPECT_EQ(run(c.type, properties), 0);
        EXPECT_GT(server().requestsWith(c.marker), 0) << "nothing was asked for";
        EXPECT_EQ(server().requestsWith("hunter-act"), 0) << "a macro in a value was resolved";
    }
    auto form = received("act-upload");
    ASSERT_TRUE(form);
    // The field went in as $VAR(field) and the query inside the value of $VAR(whole). Both arrive
    // as the literal macro text, resolved once and no further.
    EXPECT_EQ(field(form, "fields", "f"), "$VAR(secret)");
    EXPECT_EQ(field(form, "query", "u"), "$VAR(secret)");
}

// Uploads three kinds of content, a plain form, an image from the store and the response of
// another URL, and compares the parts byte for byte with what the server recorded.
TEST_F(ActionTransfers, UploadsSendTheFormAndTheFileAsReceived) {
    // Form only: fields and no file part.
    EXPECT_EQ(run("uploadData", dict({{Value("url"), Value(server().url("/form?record=form1"))},
                                      {Value("form"), Value(dict({{Value("a"), Value("1")}, {Value("who"), Value("Ann B")}}))},
                                      {Value("headers"), Value(dict({{Value("X-Test"), Value("yes")}}))}})),
              0);
    auto form = received("form1");
    ASSERT_TRUE(form);
    // The URL is a plain string with no method of its own, and the upload goes out as a POST.
    EXPECT_EQ(form->objectForKey("method"), Value("POST"));
    EXPECT_EQ(field(form, "fields", "who"), "Ann B");
    EXPECT_EQ(field(form, "query", "record"), "form1");
    EXPECT_EQ(form->objectForKey("files").array()->count(), 0u);

    // A stored image goes as JPEG under "submitted", named "attachment".
    auto image = std::make_shared<plat::Image>(8, 8, 1, std::vector<std::uint32_t>(64, 0xff204080u), true);
    kx::KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(Value(image), Value("kx_fetcheddata"), Value());
    // "data" here is the key of a stored source, not a URL, so the image has to be in the store
    // before the run.
    EXPECT_EQ(run("uploadData", dict({{Value("url"), Value(server().url("/form?record=photo"))}, {Value("data"), Value("kx_fetcheddata")}})), 0);
    auto photo = received("photo");
    ASSERT_TRUE(photo);
    Ref<kx::Array> files = photo->objectForKey("files").array();
    // Asserted because the next line takes the part at index 0.
    ASSERT_EQ(files->count(), 1u);
    auto part = files->objectAtIndex(0).dictionary();
    EXPECT_EQ(part->objectForKey("name"), Value("submitted"));
    EXPECT_EQ(part->objectForKey("filename"), Value("attachment"));
    EXPECT_EQ(part->objectForKey("contentType"), Value("image/jpeg"));
    // The comparison is on exact bytes, so this quality must equal the one the upload encodes
    // with; another value would give a different JPEG.
    kx::Data jpeg = image->jpegData(0.8);
    EXPECT_EQ(part->objectForKey("base64"), Value(base64(std::string(jpeg.view().begin(), jpeg.view().end()))));
    // No type is passed, so the upload falls back to application/octet-stream, finds that no image
    // can be written as that, logs it and converts to JPEG.
    EXPECT_EQ(log.count("Unable to process image to specified mime type: application/octet-stream. Converting to jpg."), 1);

    // A URL's response is the file, under the given name and type; a PUT stays a PUT.
    auto put = kx::KXURL::initWithString(server().url("/form?record=put"));
    // The method is set on the KXURL object, as a string could not carry it.
    put->method = "PUT";
    EXPECT_EQ(run("uploadData", dict({{Value("url"), Value(put)},
                                      {Value("data"), Value(server().url("/bytes?n=1000"))},
                                      {Value("name"), Value("doc")},
                                      {Value("fileName"), Value("d")},
                                      {Value("timeout"), Value("30")}})),
              0);
    auto doc = received("put");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->objectForKey("method"), Value("PUT"));
    auto docPart = doc->objectForKey("files").array()->objectAtIndex(0).dictionary();
    EXPECT_EQ(docPart->objectForKey("name"), Value("doc"));
    EXPECT_EQ(docPart->objectForKey("filename"), Value("d"));
    // The parameters name the part and its file but give no type, and the part is expected as
    // application/octet-stream.
    EXPECT_EQ(docPart->objectForKey("contentType"), Value("application/octet-stream"));
    // 1000 bytes are 333 groups of three and one byte over, so this also takes the encoder's path
    // that ends in "==".
    EXPECT_EQ(docPart->objectForKey("base64"), Value(base64(pattern(1000))));
}

TEST_F(ActionTransfers, UploadsReadOnlyTheWebAndTheApplicationsFiles) {
    // Another scheme is not read at all: only the form goes.
    EXPECT_EQ(run("uploadData", dict({{Value("url"), Value(server().url("/form?record=ftp"))},
                                      {Value("form"), Value(dict({{Value("a"), Value("1")}}))},
                                      {Value("data"), Value("ftp://127.0.0.1/etc/passwd")}})),
              0);
    // The record exists although the file was left out: the form alone was enough for the upload
    // to go ahead with result 0.
    auto ftp = received("ftp");
    ASSERT_TRUE(ftp);
    EXPECT_EQ(ftp->objectForKey("files").array()->count(), 0u);
    // A file outside the application's folders is refused: the upload fails and sends nothing.
    EXPECT_EQ(run("uploadData", dict({{Value("url"), Value(server().url("/form?record=passwd"))},
                                      {Value("data"), Value("file:///etc/passwd")}})),
              2);
    EXPECT_EQ(manager()->errorReason(), Value("uploadData failed"));
    // No record under the key means that no request for it reached the server, which the result
    // code alone would not show.
    EXPECT_FALSE(received("passwd"));
}

TEST_F(ActionTransfers, UploadFailuresEndWithTheirMessages) {
    // Having neither form nor data is checked before anything is sent, as is a URL that resolves
    // to nothing in the run after it.
    EXPECT_EQ(run("uploadData", dict({{Value("url"), Value(server().url("/form"))}})), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Must have one of 'form' or 'data' for uploadData action"));
    EXPECT_EQ(run("uploadData", dict({{Value("url"), Value("$ITEM(none)")}, {Value("form"), Value(dict({{Value("a"), Value("1")}}))}})), 2);
    // Has to stand before the runs below, which do start a worker and would add to this count.
    EXPECT_EQ(log.count("Starting thread"), 0);

    EXPECT_EQ(run("uploadData", dict({{Value("url"), Value(server().url("/status?code=404"))},
                                      {Value("form"), Value(dict({{Value("a"), Value("1")}}))},
                                      {Value("failMessage"), Value("Upload failed")}})),
              2);
    EXPECT_EQ(manager()->errorReason(), Value("uploadData failed"));
    ASSERT_TRUE(topAlert());
    EXPECT_EQ(topAlert()->message(), "Upload failed");
    topAlert()->clickButtonAtIndex(0);

    // A stored value that is not data or an image cannot be a file.
    kx::KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(Value(dict({{Value("k"), Value("v")}})), Value("kx_fetcheddata"), Value());
    EXPECT_EQ(run("uploadData", dict({{Value("url"), Value(server().url("/form?record=dict"))}, {Value("data"), Value("kx_fetcheddata")}})), 2);
    EXPECT_EQ(log.count("Unable to process specified upload data"), 1) << log.all();
    EXPECT_FALSE(received("dict"));

    // A time-out below five seconds is raised to five.
    double started = plat::Clock::now();
    // The server stalls for 20 seconds and the parameters ask for 2. At 0.05 clock seconds a
    // round, the raised limit of 5 takes about 100 rounds.
    EXPECT_EQ(run("uploadData", dict({{Value("url"), Value(server().url("/stall?delay=20"))},
                                      {Value("form"), Value(dict({{Value("a"), Value("1")}}))},
                                      {Value("timeout"), Value("2")}}),
                  0.05),
              2);
    double took = plat::Clock::now() - started;
    // A limit left at 2 would end the run too early for this bound. The upper bound is wide
    // because the clock goes on moving until the worker's end has come back to the main run loop.
    EXPECT_GE(took, 5.0);
    EXPECT_LT(took, 30.0);
}

}  // namespace
}  // namespace actions_test
