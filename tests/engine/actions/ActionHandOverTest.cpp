// The types that hand the user over to the system: what reaches the application's opened-URL
// journal (browser, custom, dialler, mail and maps URLs), the refusals, and the mail composer
// played to its four ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ActionsFixture.h"
#include "platform/device/Device.h"
#include "platform/graphics/Image.h"
#include "platform/ui/MailComposeViewController.h"
#include "support/KeptWaitReports.h"
#include "support/TestHTTPServer.h"

namespace actions_test {
namespace {

// The fixture compares what one run adds to the application's journal of opened URLs, so a test
// can make several runs without clearing that journal. A result of 0 is a success, 1 a cancelled
// run and 2 a failed one.
class ActionHandOver : public ActionsTest {
protected:
    // A failed ASSERT leaves the test body early, but TearDown still runs. The URL handler and the
    // can-send-mail switch are therefore put back here, before the base class takes its own things
    // down, so that a refusal set by one test can't reach the next.
    void TearDown() override {
        app->setURLHandler(nullptr);
        plat::MailComposeViewController::setCanSendMail(true);
        ActionsTest::TearDown();
    }
    // Defines the action afresh under the name "hand", invokes it and waits until the manager is
    // idle before reading the result. This suits only actions that end by themselves: one that
    // waits for the user's answer in the mail composer has to be driven by hand, as the composer
    // tests do.
    int run(const std::string& type, const Ref<kx::Dictionary>& properties, const Value& item = {}) {
        // The mark is taken before the action is invoked. With 3 URLs already in the journal, it
        // becomes 3 and opened() returns what follows from index 3 on.
        opened_ = app->openedURLs().size();
        define("hand", type, properties);
        invoke("hand", {.item = item});
        waitIdle();
        return manager()->actionResult();
    }
    // The URLs handed to the system by the last run.
    std::vector<std::string> opened() const {
        // The entries are copied out, so the returned list stays as it is when a later run adds to
        // the journal.
        const auto& all = app->openedURLs();
        return std::vector<std::string>(all.begin() + static_cast<long>(opened_), all.end());
    }
    static Ref<kx::Array> list(std::initializer_list<Value> values) { return kx::Array::of(values); }
    // Journal length at the start of the latest run(). Tests that call define() and invoke()
    // directly don't move it.
    std::size_t opened_ = 0;
};

// Each row is one run whose journal entries must equal a single URL exactly, so a second URL
// opened by the same action would fail the row as well.
TEST_F(ActionHandOver, EachTypeOpensItsUrl) {
    struct Case {
        const char* type;
        Ref<kx::Dictionary> properties;
        const char* url;  // null: nothing opens
    };
    // Keys and values pair up by position: with two keys and three values, "extra" has no key and
    // is dropped. The C++ text "\\n" is a backslash and an n, which the action turns into a
    // newline before encoding, hence %0A. Dialled letters become keypad digits, so CALL-ABC gives
    // 2255222, and a plus survives only in front of the first digit: "555+1" gives 5551. A custom
    // URL is passed on as written, spaces included, while map values are encoded except for the
    // comma in "52.1,4.3" or "1,2".
    const Case cases[] = {
        {"browserUrl",
         dict({{Value("baseUrl"), Value("http://h/find")},
               {Value("parameterKeys"), Value(list({Value("q"), Value("near")}))},
               {Value("parameterValues"), Value(list({Value("pizza"), Value("main st\\nrear"), Value("extra")}))}}),
         "http://h/find?q=pizza&near=main%20st%0Arear"},
        // A value is one query component: its own "&", "=", "+", "?" and "#" add nothing to the query.
        {"browserUrl",
         dict({{Value("baseUrl"), Value("http://h/find")},
               {Value("parameterKeys"), Value(list({Value("q&x=1")}))},
               {Value("parameterValues"), Value(list({Value("tea&admin=1+2?#top")}))}}),
         "http://h/find?q%26x%3D1=tea%26admin%3D1%2B2%3F%23top"},
        {"safariUrl", dict({{Value("baseUrl"), Value("http://h/plain")}}), "http://h/plain"},
        {"customUrl", dict({{Value("customUrl"), Value("myapp://open?x=a b")}}), "myapp://open?x=a b"},
        {"dialPhone", dict({{Value("number"), Value("1-800-CALL-ABC")}}), "tel:18002255222"},
        {"dialPhone", dict({{Value("number"), Value(" +1 (555) 010-99")}}), "tel:+155501099"},
        {"dialPhone", dict({{Value("number"), Value("555+1")}}), "tel:5551"},
        {"mapQuery", dict({{Value("query"), Value("pizza")}, {Value("near"), Value("main st")}}),
         "http://maps.example.com/maps?q=pizza&near=main%20st"},
        {"mapQuery", dict({{Value("query"), Value("pizza")}}), "http://maps.example.com/maps?q=pizza"},
        {"mapQuery", dict({{Value("query"), Value("fish&chips\\nnear=me")}}),
         "http://maps.example.com/maps?q=fish%26chips%0Anear%3Dme"},
        {"mapDirections", dict({{Value("start"), Value("A town")}, {Value("destination"), Value("B")}}),
         "http://maps.example.com/maps?saddr=A%20town&daddr=B"},
        {"mapLocation", dict({{Value("location"), Value("52.1,4.3")}, {Value("label"), Value("Home base")}}),
         "http://maps.example.com/maps?q=52.1,4.3(Home%20base)"},
        {"mapLocation", dict({{Value("location"), Value("Oslo")}}), "http://maps.example.com/maps?q=Oslo"},
        {"mapPin", dict({{Value("label"), Value("Here")}, {Value("position"), Value("1,2")}}),
         "http://maps.example.com/maps?q=Here@1,2"},
        {"mapLocation", dict({{Value("location"), Value("A&B")}, {Value("label"), Value("x=1#2")}}),
         "http://maps.example.com/maps?q=A%26B(x%3D1%232)"},
        {"mapPin", dict({{Value("label"), Value("Tom & Jo")}, {Value("position"), Value("1,2")}}),
         "http://maps.example.com/maps?q=Tom%20%26%20Jo@1,2"},
    };
    // A failure prints the manager's error reason, which tells a refused parameter from a URL that
    // was merely built differently.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.url);
        EXPECT_EQ(run(c.type, c.properties), 0) << manager()->errorReason().description();
        EXPECT_EQ(opened(), std::vector<std::string>{c.url});
    }
}

TEST_F(ActionHandOver, RefusalsAndMissingValuesFailWithTheirMessages) {
    // Returning false makes the system refuse every URL, so the rows with well-formed values get
    // as far as opening one and fail there. The three numbers without digits fail earlier, with a
    // message that quotes the number as it was given, blanks included.
    app->setURLHandler([](const std::string&) { return false; });
    struct Case {
        const char* type;
        Ref<kx::Dictionary> properties;
        const char* message;
    };
    const Case cases[] = {
        {"browserUrl", dict({{Value("baseUrl"), Value("http://h/x")}}), "Failed to open Browser URL: http://h/x"},
        {"customUrl", dict({{Value("customUrl"), Value("x:y")}}), "Failed to open Custom URL: x:y"},
        {"dialPhone", dict({{Value("number"), Value("12")}}), "Failed to dial phone number: tel:12"},
        // A number with no digit to dial opens no bare "tel:" as a success.
        {"dialPhone", dict({{Value("number"), Value("()")}}), "Can't dial \"()\": it holds no digit to dial"},
        {"dialPhone", dict({{Value("number"), Value("   ")}}), "Can't dial \"   \": it holds no digit to dial"},
        {"dialPhone", dict({{Value("number"), Value(" + ")}}), "Can't dial \" + \": it holds no digit to dial"},
        {"mapPin", dict({{Value("label"), Value("a")}, {Value("position"), Value("b")}}), "Failed to open map URL"},
        {"sendMail", dict({{Value("subject"), Value("s")}}), "Failed to invoke mailto URL"},
    };
    // Without a mail account sendMail falls back to a mailto URL, which the handler then refuses.
    // With an account it would present the composer and wait for an answer instead.
    plat::MailComposeViewController::setCanSendMail(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(run(c.type, c.properties), 2);
        EXPECT_EQ(manager()->errorReason(), Value(c.message));
    }
    // URLs are accepted again from here on, so the failures below can come only from the
    // parameters.
    app->setURLHandler(nullptr);
    // Required values: the frame refuses the missing ones; the types refuse what is empty after
    // resolution.
    EXPECT_EQ(run("mapQuery", dict({{Value("query"), Value("$ITEM(none)")}})), 2);
    // The start is given but the destination isn't, and one absent value is enough to refuse the
    // run before a URL is opened.
    EXPECT_EQ(run("mapDirections", dict({{Value("start"), Value("a")}})), 2);
    EXPECT_EQ(manager()->errorReason(), Value("One or more missing action parameters"));
    EXPECT_TRUE(opened().empty());
}

// A text parameter given (or resolved to) a number is that number's text; one given a value
// with no text form ends the run as an error naming it, with nothing opened.
TEST_F(ActionHandOver, TextParametersTakeNumbersAsTextAndRefuseWhatHasNoText) {
    struct Case {
        const char* label;
        const char* type;
        Ref<kx::Dictionary> properties;
        Value item;
        const char* url;      // null: nothing opens
        const char* failure;  // null: the run succeeds
    };
    // The phone number is stored as a number, not as text, so the row that reads it through
    // $ITEM(phone) shows that the conversion also applies after the item has been resolved.
    auto phone = dict({{Value("phone"), Value(5550199)}});
    // A list holding one string isn't unwrapped into that string: it is refused like a dictionary,
    // and the message names the parameter. Null is treated differently, as a missing value, and
    // gets the message for missing parameters. An optional parameter such as "near" may be left
    // out, but once given it has to have a text form.
    const Case cases[] = {
        {"number as a number", "dialPhone", dict({{Value("number"), Value(5550123)}}), {}, "tel:5550123", nullptr},
        {"number from the item", "dialPhone", dict({{Value("number"), Value("$ITEM(phone)")}}), Value(phone),
         "tel:5550199", nullptr},
        {"query as a number", "mapQuery", dict({{Value("query"), Value(10115)}}), {},
         "http://maps.example.com/maps?q=10115", nullptr},
        {"number as a list", "dialPhone", dict({{Value("number"), Value(list({Value("555")}))}}), {}, nullptr,
         "Action parameter must be text: number"},
        {"baseUrl as a list", "browserUrl", dict({{Value("baseUrl"), Value(list({Value("http://h/x")}))}}), {},
         nullptr, "Action parameter must be text: baseUrl"},
        {"baseUrl as a dictionary", "safariUrl", dict({{Value("baseUrl"), Value(dict({}))}}), {}, nullptr,
         "Action parameter must be text: baseUrl"},
        {"an optional one too", "mapQuery",
         dict({{Value("query"), Value("pizza")}, {Value("near"), Value(dict({{Value("x"), Value(1)}}))}}), {},
         nullptr, "Action parameter must be text: near"},
        {"number as null", "dialPhone", dict({{Value("number"), Value::null()}}), {}, nullptr,
         "One or more missing action parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        // The expected result follows from the row: 2 when a failure text is set, otherwise 0.
        EXPECT_EQ(run(c.type, c.properties, c.item), c.failure ? 2 : 0) << manager()->errorReason().description();
        if (c.failure) {
            EXPECT_EQ(manager()->errorReason(), Value(c.failure));
            EXPECT_TRUE(opened().empty());
            // The alert raised by a failed run is dismissed, and the main loop gets a turn to
            // handle that, so it isn't still on screen when the next row starts.
            if (auto alert = topAlert()) alert->clickButtonAtIndex(0);
            turn();
        } else {
            EXPECT_EQ(opened(), std::vector<std::string>{c.url});
        }
    }
}

TEST_F(ActionHandOver, WithoutAPhoneNothingIsDialled) {
    // The tablet profile describes a device without a phone. The number itself can be dialled, so
    // the refusal comes from the device alone.
    plat::Device::useProfileNamed("tablet");
    EXPECT_EQ(run("dialPhone", dict({{Value("number"), Value("123")}})), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Attempt to dial on device without phone."));
    EXPECT_TRUE(opened().empty());
    // The profile outlives the test unless it is reset. The checks above are all EXPECTs, which
    // don't leave the function on failure, so this line is reached even when one of them fails.
    plat::Device::resetProfile();
}

TEST_F(ActionHandOver, WithoutAMailAccountTheMailUrlCarriesTheMessage) {
    // This switch sends the message into a mailto link instead of the composer. It holds for all
    // the runs in this test, and TearDown turns it back.
    plat::MailComposeViewController::setCanSendMail(false);
    EXPECT_EQ(run("sendMail", dict({{Value("subject"), Value("Hi there")}})), 0);
    EXPECT_EQ(opened(), std::vector<std::string>{"mailto:?subject=Hi%20there"});
    // The addresses of the list come first and the single toAddress is appended, joined by a plain
    // comma. The attachment leaves no trace in the link and doesn't make the run fail.
    EXPECT_EQ(run("sendMail", dict({{Value("toAddresses"), Value(list({Value("a@x.org")}))},
                                    {Value("toAddress"), Value("b@x.org")},
                                    {Value("ccAddress"), Value("c@x.org")},
                                    {Value("body"), Value("line1\\nline2")},
                                    {Value("attach"), Value(kx::Data::fromString("ignored"))}})),
              0);
    EXPECT_EQ(opened(), std::vector<std::string>{"mailto:a@x.org,b@x.org?cc=c@x.org&body=line1%0Aline2"});
    // Subject and body are encoded as single components. A bare "&" in "Q&A" would end the subject
    // and begin another header field.
    EXPECT_EQ(run("sendMail", dict({{Value("subject"), Value("Q&A")}, {Value("body"), Value("1+1=2")}})), 0);
    EXPECT_EQ(opened(), std::vector<std::string>{"mailto:?subject=Q%26A&body=1%2B1%3D2"});
    // An address (item data, say) is one address: what it holds cannot add header fields,
    // recipients or a fragment to the link.
    struct Address {
        const char* given;
        const char* link;
    };
    // Inside one address "?", "=", "&", ",", "#" and "+" are all encoded, and only the "@" stays
    // readable. The comma shows the difference best: within a value it becomes %2C, whereas the
    // comma between two recipients is written plainly.
    const Address addresses[] = {
        {"a@x.org?bcc=spy@evil.org&subject=x", "mailto:a@x.org%3Fbcc%3Dspy@evil.org%26subject%3Dx"},
        {"a@x.org,spy@evil.org", "mailto:a@x.org%2Cspy@evil.org"},
        {"a@x.org#frag", "mailto:a@x.org%23frag"},
        {"first.last+tag@x.org", "mailto:first.last%2Btag@x.org"},
    };
    for (const Address& a : addresses) {
        SCOPED_TRACE(a.given);
        EXPECT_EQ(run("sendMail", dict({{Value("toAddress"), Value(a.given)}})), 0);
        EXPECT_EQ(opened(), std::vector<std::string>{a.link});
    }
}

// Unlike the tests built on run(), this one looks at the manager in the middle of a run, while the
// composer is up, and then gives the answer itself.
TEST_F(ActionHandOver, TheComposerIsFilledAndItsAnswerEndsTheRun) {
    struct Case {
        plat::MailComposeResult result;
        int actionResult;
    };
    // A saved draft counts as a success just like a sent mail. Cancelling has its own result, 1,
    // so it isn't reported as an error and raises no alert check below.
    const Case cases[] = {{plat::MailComposeResult::Sent, 0},
                          {plat::MailComposeResult::Saved, 0},
                          {plat::MailComposeResult::Cancelled, 1},
                          {plat::MailComposeResult::Failed, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.result));
        define("mail", "sendMail",
               dict({{Value("toAddresses"), Value(list({Value("a@x.org")}))},
                     {Value("toAddress"), Value("b@x.org")},
                     {Value("bccAddress"), Value("hidden@x.org")},
                     {Value("subject"), Value("Report")},
                     {Value("body"), Value("Dear $ITEM(name),\\nhello")},
                     {Value("attach"), Value(kx::Data::fromString("%PDF-1.4"))},
                     {Value("fileName"), Value("report.pdf")}}));
        invoke("mail", {.item = Value(dict({{Value("name"), Value("Ann")}}))});
        // The run ends only when the composer is answered, so the main loop is turned for a fixed
        // time here rather than until the manager is idle.
        runFor(1);
        EXPECT_TRUE(manager()->actionRunning()) << "the composer keeps the run open";
        EXPECT_EQ(completions("mail"), 0) << "the run is reported when the composer answers";
        auto composer = plat::MailComposeViewController::presentedComposer();
        // A missing composer has to end the test at once, because the checks that follow
        // dereference it.
        ASSERT_TRUE(composer);
        // The order matters: the toAddresses entries come before toAddress, as in the mailto link.
        EXPECT_EQ(composer->toRecipients(), (std::vector<std::string>{"a@x.org", "b@x.org"}));
        EXPECT_TRUE(composer->ccRecipients().empty());
        EXPECT_EQ(composer->bccRecipients(), std::vector<std::string>{"hidden@x.org"});
        EXPECT_EQ(composer->subject(), "Report");
        // The body shows two replacements: $ITEM(name) takes "Ann" from the item passed to
        // invoke(), and the written backslash and n become a real newline.
        EXPECT_EQ(composer->body(), "Dear Ann,\nhello");
        EXPECT_FALSE(composer->bodyIsHTML());
        ASSERT_EQ(composer->attachments().size(), 1u);
        EXPECT_EQ(composer->attachments()[0].fileName, "report.pdf");
        // No mimeType is given and the pdf extension has no type of its own here, so the general
        // binary type is used.
        EXPECT_EQ(composer->attachments()[0].mimeType, "application/octet-stream");
        EXPECT_EQ(composer->attachments()[0].data, kx::Data::fromString("%PDF-1.4"));

        // The first answer is accepted and ends the run. A second one returns false, and the
        // single completion counted below shows that it doesn't end the run twice.
        ASSERT_TRUE(composer->finishWithResult(c.result));
        EXPECT_FALSE(composer->finishWithResult(plat::MailComposeResult::Sent)) << "answered once";
        waitIdle();
        EXPECT_FALSE(manager()->actionRunning());
        EXPECT_EQ(completions("mail"), 1);
        EXPECT_EQ(manager()->actionResult(), c.actionResult);
        EXPECT_FALSE(plat::MailComposeViewController::presentedComposer());
        // A failed send leaves two texts: the error reason kept by the manager and a different
        // sentence shown to the user. The alert is dismissed so that the next pass starts without
        // one.
        if (c.actionResult == 2) {
            EXPECT_EQ(manager()->errorReason(), Value("Unable to send email"));
            ASSERT_TRUE(topAlert());
            EXPECT_EQ(topAlert()->title(), "Alert");
            EXPECT_EQ(topAlert()->message(), "The message could not be sent.");
            topAlert()->clickButtonAtIndex(0);
        }
        // Every pass uses the name "mail" and expects 0 completions and then 1, so what this pass
        // recorded has to be gone first.
        log.clear();
    }
}

// Every row answers the composer with Sent, so a result other than 0 can come only from the
// attachment.
TEST_F(ActionHandOver, AttachmentsComeFromImagesAndUrlsAndAFailedDownloadStillShowsTheComposer) {
    auto& server = kx_test::TestHTTPServer::shared();
    struct Case {
        const char* label;
        Value attach;
        const char* fileName;
        const char* mimeType;
        const char* wantName;
        const char* wantType;
        std::size_t wantSize;  // 0: no attachment
        int result;            // after a send
    };
    // A 4 by 4 image needs 16 pixels, and one colour fills them all. The expected sizes are taken
    // from the same image's own encoders, so they needn't be written down as numbers.
    auto image = std::make_shared<plat::Image>(4, 4, 1, std::vector<std::uint32_t>(16, 0xff336699u), true);
    // The file name picks the encoding of an image: "photo.JPG" gives JPEG at quality 0.8 in spite
    // of the capitals, and "pic.png" gives PNG. The URL row has no file name and no extension in
    // its path, so the name falls back to "attachment" while the given text/csv is kept.
    const Case cases[] = {
        {"url", Value(server.url("/bytes?n=300")), nullptr, "text/csv", "attachment", "text/csv", 300, 0},
        {"png image", Value(image), "pic.png", nullptr, "pic.png", "image/png", image->pngData().size(), 0},
        {"jpeg image", Value(image), "photo.JPG", nullptr, "photo.JPG", "image/jpeg", image->jpegData(0.8).size(), 0},
        {"404", Value(server.url("/status?code=404")), "x.txt", nullptr, "", "", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto props = dict({{Value("attach"), c.attach}});
        // A key is set only when the row has a value, so the action sees an absent parameter and
        // not a null one.
        if (c.fileName) props->setObjectForKey(Value(c.fileName), Value("fileName"));
        if (c.mimeType) props->setObjectForKey(Value(c.mimeType), Value("mimeType"));
        define("mail", "sendMail", props);
        // The 404 row expects exactly one line about the loading error, so lines from earlier rows
        // must not be counted.
        log.clear();
        invoke("mail");
        // A download is not waited for: the composer comes when it has ended.
        ASSERT_TRUE(turnUntil([] { return plat::MailComposeViewController::presentedComposer() != nullptr; }));
        auto composer = plat::MailComposeViewController::presentedComposer();
        // The error reason is already set while the composer is still open. After the send it is
        // extended to say that the mail went without its attachment, and the result becomes 2 even
        // though the composer reported Sent.
        if (c.wantSize == 0) {
            EXPECT_TRUE(composer->attachments().empty());
            EXPECT_EQ(manager()->errorReason(), Value("Unable to load attachment"));
            EXPECT_EQ(log.count("Error loading attachment data: "), 1) << log.all();
        } else {
            ASSERT_EQ(composer->attachments().size(), 1u);
            EXPECT_EQ(composer->attachments()[0].fileName, c.wantName);
            EXPECT_EQ(composer->attachments()[0].mimeType, c.wantType);
            EXPECT_EQ(composer->attachments()[0].data.size(), c.wantSize);
        }
        composer->finishWithResult(plat::MailComposeResult::Sent);
        waitIdle();
        // A mail sent without the attachment it was meant to carry did not do what was asked.
        EXPECT_EQ(manager()->actionResult(), c.result);
        if (c.result == 2) {
            EXPECT_EQ(manager()->errorReason(), Value("Mail sent without its attachment: Unable to load attachment"));
        }
    }
}

// An attachment given by URL is downloaded while the application goes on: the action's perform
// step returns and the main loop turns before the server answers (the server holds its answer
// until the test lets it go). The run stays busy meanwhile; what happens then loses nothing and
// crashes nothing: a second action is refused and the composer still comes with the attachment,
// and a run abandoned (another configuration shown) or a manager gone (the application quitting)
// shows nothing when the answer comes.
TEST_F(ActionHandOver, AnAttachmentByUrlIsDownloadedWithoutTheApplicationWaitingForIt) {
    auto& server = kx_test::TestHTTPServer::shared();
    // The function in "meanwhile" runs while the server is still holding the download, and the
    // other two fields say what must be left of the run afterwards.
    struct Case {
        const char* label;
        std::function<void()> meanwhile;
        bool composer;    // the composer comes with the attachment, and a send succeeds
        int completions;  // the run's end reported (not by a manager that is gone)
    };
    // Abandoning a run still reports its end once, though no composer appears. When the manager is
    // gone no one is left to report it, so that row expects 0 completions.
    const Case cases[] = {
        {"nothing meanwhile", [] {}, true, 1},
        {"a second action meanwhile",
         [this] {
             define("other", "customUrl", dict({{Value("customUrl"), Value("myapp://other")}}));
             invoke("other");
             // A failed ASSERT inside this lambda leaves only the lambda, and the loop goes on to
             // release the answer.
             ASSERT_TRUE(turnUntil([this] { return refusals("other") == 1; }));
         },
         true, 1},
        {"another configuration shown meanwhile", [] { manager()->cancelActionsForConfigurationChange(); }, false, 1},
        {"the manager gone meanwhile (the application quitting)",
         [] { kx::KXActionManager::setSharedInstance(nullptr); }, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row has its own key, so holding or releasing one row's answer can't affect the
        // download of another.
        const std::string key = "mail-attachment-" + std::to_string(++n);
        // A wait of the main thread lets the answer go at once: the test fails on the report
        // rather than hanging on the held answer.
        kx_test::KeptWaitReports waits([&] { server.rawGet("/_release?key=" + key); });
        log.clear();
        define("mail", "sendMail",
               dict({{Value("attach"), Value(server.url("/held?key=" + key + "&n=300"))},
                     {Value("fileName"), Value("report.csv")}}));
        invoke("mail");
        auto composer = [] { return plat::MailComposeViewController::presentedComposer(); };
        // Asks the server whether the request for this key has arrived and is being held. The
        // blank line before "held" ties the match to the body, so a header holding that word
        // wouldn't count.
        auto held = [&] { return server.rawGet("/_held?key=" + key).find("\r\n\r\nheld") != std::string::npos; };
        // Three things can end this wait: the request is being held, a composer came too early, or
        // a wait of the main thread was reported. The two assertions after it rule out the last
        // two, which leaves the download as pending.
        ASSERT_TRUE(turnUntil([&] { return held() || composer() || !waits.reports().empty(); }));
        ASSERT_TRUE(waits.reports().empty()) << waits.all();
        ASSERT_FALSE(composer()) << "shown before its attachment came";
        EXPECT_TRUE(manager()->actionRunning());
        EXPECT_EQ(completions("mail"), 0);

        // This has to come before the release: afterwards the answer could arrive first, and the
        // row would no longer test an event during the download.
        c.meanwhile();
        server.rawGet("/_release?key=" + key);
        if (c.composer) {
            ASSERT_TRUE(turnUntil([&] { return composer() != nullptr; }));
            ASSERT_EQ(composer()->attachments().size(), 1u);
            EXPECT_EQ(composer()->attachments()[0].fileName, "report.csv");
            EXPECT_EQ(composer()->attachments()[0].mimeType, "text/csv");
            EXPECT_EQ(composer()->attachments()[0].data.size(), 300u);
            composer()->finishWithResult(plat::MailComposeResult::Sent);
            waitIdle();
            EXPECT_EQ(manager()->actionResult(), 0) << manager()->errorReason().description();
        } else {
            // The answer has come and been handed on when the download's line is logged.
            ASSERT_TRUE(turnUntil([&] { return log.count("Successfully downloaded resource") == 1; })) << log.all();
            // A composer shown by mistake could appear a little after the download is logged, so
            // the loop gets another half second before its absence is checked.
            runFor(0.5);
            EXPECT_FALSE(composer()) << "a composer for a run that is over";
            EXPECT_FALSE(manager()->actionRunning());
        }
        // Checked after both branches, because it also shows that an abandoned run isn't reported
        // a second time when its late answer arrives.
        EXPECT_EQ(completions("mail"), c.completions) << log.all();
        EXPECT_TRUE(waits.reports().empty()) << waits.all();
    }
}

// This calls the naming rule directly, without an action or a download. The first three fields are
// what is given, the last three what is expected.
TEST_F(ActionHandOver, AttachmentNamesAndTypes) {
    struct Case {
        const char* url;
        const char* fileName;
        const char* mimeType;
        const char* name;
        const char* ext;
        const char* type;
    };
    // The file name gives the name and the extension, and the URL fills in what is missing: "scan"
    // with ".../scan.tif" becomes "scan.tif". Folders are cut off, so "dir/page.htm" gives
    // "page.htm". The name keeps its capitals while "ext" is lowered, as with "attachment.PDF" and
    // "pdf". A given type wins over the one from the extension, and with no input at all the
    // result is "attachment", an empty extension and the general binary type.
    const Case cases[] = {
        {"http://h/files/report.PDF", nullptr, nullptr, "attachment.PDF", "pdf", "application/octet-stream"},
        {nullptr, "photo.JPG", nullptr, "photo.JPG", "jpg", "image/jpeg"},
        {nullptr, "dir/page.htm", nullptr, "page.htm", "htm", "text/html"},
        {nullptr, "notes.txt", nullptr, "notes.txt", "txt", "text/plain"},
        {"http://h/a/scan.tif", "scan", nullptr, "scan.tif", "tif", "image/tiff"},
        {nullptr, "photo.png", "image/x-mine", "photo.png", "png", "image/x-mine"},
        {nullptr, nullptr, nullptr, "attachment", "", "application/octet-stream"},
        {"http://h/clip.mp4", nullptr, nullptr, "attachment.mp4", "mp4", "video/mp4"},
    };
    for (const Case& c : cases) {
        auto info = kx::KXActionManager::getAttachmentInfoForUrlStringWithFileNameAndMimeType(Value(c.url), Value(c.fileName),
                                                                                            Value(c.mimeType));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(info->objectForKey("fileName"), Value(c.name));
        EXPECT_EQ(info->objectForKey("ext"), Value(c.ext));
        EXPECT_EQ(info->objectForKey("mimeType"), Value(c.type));
    }
}

TEST_F(ActionHandOver, WithNowhereToShowTheComposerTheRunEnds) {
    // The root controller is cleared in both places, the delegate and the window, leaving no
    // navigation stack to present the composer on.
    delegate->rootController = nullptr;
    window->setRootViewController(nullptr);
    // run() can be used here although mail can be sent: no composer opens, so the action has to
    // end by itself. If it stayed open for an answer that can't come, later actions would be
    // refused as a second action is.
    EXPECT_EQ(run("sendMail", dict({{Value("subject"), Value("s")}})), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Unable to present mail composer: there is no navigation stack"));
    EXPECT_FALSE(manager()->actionRunning());
    // The delegate gets its controller back before the fixture's teardown begins.
    delegate->rootController = nav;
}

}  // namespace
}  // namespace actions_test
