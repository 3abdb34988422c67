// Loading resources from the bundle, files and the loopback server, synchronously and with
// reports on the main thread; and images through the configuration's memory cache.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/resources/KXLoadResource.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/resources/KXResourceManagerInternal.h"
#include "engine/resources/ResourceTestContext.h"
#include "support/CallOutProbe.h"
#include "support/ConsoleLogCapture.h"
#include "support/DeclaringPicture.h"
#include "support/OnWorker.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/Thread.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace {

using kx::Value;
using resource_test::ResourceWorld;

using resource_test::Recorder;

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

std::string text(const Value& data) { return data.isData() ? std::string(data.data()->view()) : std::string("<none>"); }

// One definition is shared by every thread that loads its id: eight threads loading the same
// ids at once each get the whole body (run in the ThreadSanitizer build, this is the check that
// the definition's cache state is not written by one thread while another reads it).
TEST(ResourceLoading, EightThreadsLoadingOneIdEachGetTheBody) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    resource_test::writeFile(world.documents() + "/shared.txt", "shared bytes");
    world.define("remote", ResourceWorld::server().url("/bytes?n=500"), 1);
    world.define("changing", ResourceWorld::server().url("/bytes?n=300"), 3, 0.0);
    world.define("local", "file://" + world.documents() + "/shared.txt", 4, 60);
    struct Case {
        const char* id;
        std::string body;
    };
    const Case cases[] = {{"remote", pattern(500)}, {"changing", pattern(300)}, {"local", "shared bytes"}};
    for (const Case& c : cases) {
        std::vector<std::string> bodies(8);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            threads.emplace_back([&, i] {
                for (int round = 0; round < 3; ++round) {
                    auto loaded = manager->loadResourceDataForceReload(Value(c.id), false);
                    bodies[i] = loaded ? text(loaded->data) : "<no result>";
                }
            });
        }
        for (auto& t : threads) t.join();
        for (const std::string& body : bodies) EXPECT_EQ(body, c.body) << c.id;
    }
}

// A post file named by text is read from disk, so it is held to the folders file loads may
// read. A request that cannot be built fails: synchronously with the error, asynchronously with
// a failure report on the main thread.
TEST(ResourceLoading, PostFilesAreConfinedAndARequestThatCannotBeBuiltReportsFailure) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    resource_test::writeFile(world.documents() + "/upload.txt", "upload bytes");
    resource_test::writeFile(world.root + "/private.txt", "private bytes");
    struct Case {
        std::string data;
        bool sent;
    };
    const Case cases[] = {
        {world.documents() + "/upload.txt", true},
        {"file://^/upload.txt", true},
        {"/etc/passwd", false},
        {world.root + "/private.txt", false},
        {world.documents() + "/../private.txt", false},
        {"file:///etc/passwd", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        auto url = kx::KXURL::initWithString(ResourceWorld::server().url("/echo"));
        url->addPostFileWithKeyAndContentTypeAndFileName(Value(c.data), Value("f"), Value("text/plain"), Value("a.txt"));
        auto definition = std::make_shared<kx::KXResourceDefinition>();
        std::string id = "post" + std::to_string(n++);
        definition->uid_ = id;
        definition->dataUrl_ = url;
        definition->cachePolicy_ = 0;
        manager->addResourceDefinition(definition);

        ResourceWorld::server().resetCounts();
        auto loaded = manager->loadResourceDataForceReload(Value(id), true);
        ASSERT_TRUE(loaded);
        if (c.sent) {
            EXPECT_FALSE(loaded->error);
            EXPECT_NE(text(loaded->data).find("upload bytes"), std::string::npos);
        } else {
            ASSERT_TRUE(loaded->error);
            EXPECT_EQ(loaded->error->code(), 5);
            EXPECT_EQ(ResourceWorld::server().requestCount(), 0);
        }

        auto recorder = std::make_shared<Recorder>();
        ASSERT_TRUE(manager->loadResourceDataAsynchronousForDelegateForceReload(Value(id), recorder, true));
        ASSERT_TRUE(resource_test::runMainLoopUntil([&] { return recorder->done(); }));
        EXPECT_TRUE(recorder->onMainThread);
        EXPECT_EQ(recorder->finished, c.sent ? 1 : 0);
        EXPECT_EQ(recorder->failed, c.sent ? 0 : 1);
        if (!c.sent) {
            ASSERT_TRUE(recorder->error);
            EXPECT_EQ(recorder->error->code(), 5);
        }
        EXPECT_EQ(text(recorder->data).find("private bytes"), std::string::npos);
    }
}

// A load whose caller acts on the result when it comes: the main thread is answered at once
// only with what is at hand, and is handed a download when it ends; a worker waits for it.
TEST(ResourceLoading, TheMainThreadIsHandedADownloadWhenItEndsAndWhatIsAtHandAtOnce) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    resource_test::writeFile(world.bundle() + "/Images/Logo.png", "bundle bytes");
    struct Case {
        std::string request;
        bool onWorker;
        bool atOnce;
        std::string data;  // "<error>" when the load failed
    };
    const Case cases[] = {
        {"Images/Logo.png", false, true, "bundle bytes"},
        {ResourceWorld::server().url("/text?hex=68656c6c6f&then=1"), false, false, "hello"},
        {ResourceWorld::server().url("/status?code=404&then=1"), false, false, "<error>"},
        {ResourceWorld::server().url("/text?hex=68656c6c6f&then=2"), true, true, "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::optional<kx::Ref<kx::KXLoadedResource>> handed;
        auto load = [&] {
            return manager->loadResourceDataThen(Value(c.request), false, kx::KXBodyPurpose::Resource,
                                                 [&](const kx::Ref<kx::KXLoadedResource>& loaded) { handed = loaded; });
        };
        std::optional<kx::Ref<kx::KXLoadedResource>> answered = c.onWorker ? kx_test::onWorker(load) : load();
        EXPECT_EQ(answered.has_value(), c.atOnce);
        if (!c.atOnce) {
            EXPECT_FALSE(handed);  // never before the call has returned
            ASSERT_TRUE(resource_test::runMainLoopUntil([&] { return handed.has_value(); }));
            answered = handed;
        } else {
            kx_test::drainMainLoop(0.05);
            EXPECT_FALSE(handed);  // what is answered is not handed over again
        }
        ASSERT_TRUE(*answered);
        const kx::KXLoadedResource& result = **answered;
        if (c.data == "<error>") {
            EXPECT_TRUE(result.error);
        } else {
            ASSERT_TRUE(result.data.isData());
            EXPECT_EQ(std::string(result.data.data()->view()), c.data);
        }
    }
}

// invokeUrl for a caller that does not wait: the same answer as invokeUrl's, handed to the
// main thread when the download ends (an error status is an error), given at once off it.
TEST(ResourceLoading, AnInvokedUrlIsHandedToTheMainThreadWhenItsDownloadEnds) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    struct Case {
        std::string url;
        bool onWorker;
        std::string data;  // "" when the answer is an error
        int httpStatus;    // the error's code, 0 when it is none of the server's
    };
    const Case cases[] = {
        {ResourceWorld::server().url("/text?hex=68656c6c6f&then=3"), false, "hello", 0},
        {ResourceWorld::server().url("/status?code=404&then=3"), false, "", 404},
        {ResourceWorld::server().url("/text?hex=68656c6c6f&then=4"), true, "hello", 0},
        {"http://bad host/x", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::optional<kx::Ref<kx::Dictionary>> handed;
        auto invoke = [&] {
            return manager->invokeUrlThen(Value(c.url), [&](const kx::Ref<kx::Dictionary>& answer) { handed = answer; });
        };
        std::optional<kx::Ref<kx::Dictionary>> answered = c.onWorker ? kx_test::onWorker(invoke) : invoke();
        EXPECT_EQ(answered.has_value(), c.onWorker);
        if (!answered) {
            ASSERT_TRUE(resource_test::runMainLoopUntil([&] { return handed.has_value(); }));
            answered = handed;
        } else {
            kx_test::drainMainLoop(0.05);
            EXPECT_FALSE(handed);
        }
        ASSERT_TRUE(*answered);
        const kx::Dictionary& answer = **answered;
        auto error = answer.objectForKey("error").as<kx::Error>();
        if (c.data.empty()) {
            ASSERT_TRUE(error);
            if (c.httpStatus) {
                EXPECT_EQ(error->code(), c.httpStatus);
            }
        } else {
            EXPECT_FALSE(error);
            ASSERT_TRUE(answer.objectForKey("responseData").data());
            EXPECT_EQ(std::string(answer.objectForKey("responseData").data()->view()), c.data);
        }
    }
}

TEST(ResourceLoading, SynchronousLoadsOfBundleFilesAndTheNetwork) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    resource_test::writeFile(world.bundle() + "/Images/Logo.png", "bundle bytes");
    resource_test::writeFile(world.documents() + "/notes.txt", "document bytes");
    resource_test::writeFile(world.root + "/outside.txt", "private");
    // Links inside the documents folder are followed before the folder check.
    std::filesystem::create_symlink(world.root + "/outside.txt", world.documents() + "/link.txt");
    std::filesystem::create_symlink(world.root, world.documents() + "/up");
    std::filesystem::create_symlink(world.documents() + "/notes.txt", world.documents() + "/alias.txt");
    struct Case {
        std::string request;
        std::string data;  // "<none>" when nothing is read
        bool error;
    };
    const Case cases[] = {
        {"Images/Logo.png", "bundle bytes", false},
        {"Images/Missing.png", "<none>", false},
        {"../outside.txt", "<none>", true},  // a bundle path may not leave the bundle
        {"file://" + world.documents() + "/notes.txt", "document bytes", false},
        {"file://^/notes.txt", "document bytes", false},
        {"file://" + world.root + "/outside.txt", "<none>", true},
        {"file:///etc/passwd", "<none>", true},
        {"file://" + world.documents() + "/link.txt", "<none>", true},
        {"file://^/up/outside.txt", "<none>", true},
        {"file://^/alias.txt", "document bytes", false},
        // A NUL would pass the folder check on the whole path and then open the part before it.
        {"../outside.txt" + std::string(1, '\0') + "/../" + std::filesystem::path(world.bundle()).filename().string() +
             "/Images/Logo.png",
         "<none>", true},
        {"file://" + world.root + "/outside.txt%00/../Documents/notes.txt", "<none>", true},
        {ResourceWorld::server().url("/bytes?n=70"), pattern(70), false},
    };
    for (const Case& c : cases) {
        auto loaded = manager->loadResourceDataWithCachePolicyAndExpiryForceReload(Value(c.request), 0, 0, false);
        ASSERT_TRUE(loaded) << c.request;
        EXPECT_EQ(text(loaded->data), c.data) << c.request;
        EXPECT_EQ(loaded->error != nullptr, c.error) << c.request;
        EXPECT_FALSE(loaded->retrievedFromCache) << c.request;
    }
    // A file outside is told apart from a missing one inside, whichever way it was reached.
    for (const std::string& request : {"file://" + world.documents() + "/link.txt", std::string("file:///etc/passwd"),
                                       "file://" + world.documents() + "/missing.txt"}) {
        auto loaded = manager->loadResourceDataWithCachePolicyAndExpiryForceReload(Value(request), 0, 0, false);
        ASSERT_TRUE(loaded && loaded->error) << request;
        const bool outside = request.find("missing") == std::string::npos;
        EXPECT_EQ(loaded->error->localizedDescription() == "The file lies outside the application's folders", outside)
            << request << ": " << loaded->error->localizedDescription();
    }
    EXPECT_FALSE(manager->loadResourceDataForceReload(Value(""), false));
    EXPECT_FALSE(manager->loadResourceDataForceReload(Value(42), false));
}

TEST(ResourceLoading, AsynchronousLoadsReportOnTheMainThread) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    resource_test::writeFile(world.documents() + "/notes.txt", "document bytes");
    resource_test::writeFile(world.bundle() + "/Images/Logo.png", "bundle bytes");
    struct Case {
        std::string request;
        bool started;
        std::string data;  // "" when a failure is expected
    };
    const Case cases[] = {
        {"file://" + world.documents() + "/notes.txt", true, "document bytes"},
        {"file://" + world.documents() + "/missing.txt", true, ""},
        {ResourceWorld::server().url("/bytes?n=64"), true, pattern(64)},
        {ResourceWorld::server().url("/drop"), true, ""},
        {"Images/Logo.png", false, ""},  // bundle files are read synchronously only
        {"file:///etc/passwd", false, ""},
    };
    for (const Case& c : cases) {
        auto recorder = std::make_shared<Recorder>();
        auto request = manager->loadResourceDataAsynchronousForDelegateForceReload(Value(c.request), recorder, false);
        ASSERT_EQ(request != nullptr, c.started) << c.request;
        if (!c.started) continue;
        ASSERT_TRUE(resource_test::runMainLoopUntil([&] { return recorder->done(); })) << c.request;
        EXPECT_TRUE(recorder->onMainThread) << c.request;
        if (c.data.empty()) {
            EXPECT_EQ(recorder->failed, 1) << c.request;
        } else {
            EXPECT_EQ(recorder->finished, 1) << c.request;
            EXPECT_EQ(text(recorder->data), c.data) << c.request;
        }
    }
    // Without a delegate nothing is sent.
    ResourceWorld::server().resetCounts();
    EXPECT_FALSE(manager->loadResourceDataAsynchronousForDelegateForceReload(
        Value(ResourceWorld::server().url("/bytes?n=1")), nullptr, false));
    EXPECT_EQ(ResourceWorld::server().requestCount(), 0);
}

TEST(ResourceLoading, OverlappingUncachedLoadsOfOneUrlEachGetTheWholeBody) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    std::string url = ResourceWorld::server().url("/slow?n=3000&delay=0.2");
    std::vector<std::shared_ptr<Recorder>> recorders;
    for (int i = 0; i < 3; ++i) {
        recorders.push_back(std::make_shared<Recorder>());
        ASSERT_TRUE(manager->loadResourceDataAsynchronousWithCachePolicyAndExpiryForDelegateForceReload(
            Value(url), 0, 0, recorders.back(), true));
    }
    ASSERT_TRUE(resource_test::runMainLoopUntil([&] {
        for (auto& r : recorders) {
            if (!r->done()) return false;
        }
        return true;
    }));
    for (auto& r : recorders) EXPECT_EQ(text(r->data), pattern(3000));
}

TEST(ResourceLoading, TemplatesSendTheirHeadersAndBody) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    auto url = kx::KXURL::initWithString(ResourceWorld::server().url("/echo"));
    url->addHeaderValue(Value("X-Test"), Value("yes"));
    url->postString = "hello=world";
    auto loaded = ResourceWorld::manager()->loadResourceDataWithCachePolicyAndExpiryForceReload(Value(url), 0, 0, true);
    ASSERT_TRUE(loaded && loaded->data.isData());
    std::string echo = text(loaded->data);
    EXPECT_TRUE(echo.starts_with("POST /echo")) << echo;
    EXPECT_NE(echo.find("X-Test: yes"), std::string::npos) << echo;
    EXPECT_TRUE(echo.ends_with("hello=world")) << echo;
}

TEST(ResourceLoading, FormTemplatesPostTheirValuesAndFiles) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    auto values = kx::KXURL::initWithString(ResourceWorld::server().url("/form"));
    values->addPostParameterValue(Value("name"), Value("a b"));
    auto sent = manager->loadResourceDataWithCachePolicyAndExpiryForceReload(Value(values), 0, 0, true);
    ASSERT_TRUE(sent && sent->data.isData());
    std::string answer = text(sent->data);
    EXPECT_NE(answer.find("\"method\": \"POST\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("application/x-www-form-urlencoded"), std::string::npos) << answer;
    EXPECT_NE(answer.find("[\"name\", \"a b\"]"), std::string::npos) << answer;

    // Only files and no method: a multipart POST.
    auto files = kx::KXURL::initWithString(ResourceWorld::server().url("/form"));
    files->addPostFileWithKeyAndContentTypeAndFileName(Value(kx::Data::fromString("12345")), Value("upload"),
                                                       Value("text/plain"), Value("f.txt"));
    sent = manager->loadResourceDataWithCachePolicyAndExpiryForceReload(Value(files), 0, 0, true);
    ASSERT_TRUE(sent && sent->data.isData());
    answer = text(sent->data);
    EXPECT_NE(answer.find("multipart/form-data"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"filename\": \"f.txt\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"size\": 5"), std::string::npos) << answer;
}

// A URL's macros are resolved once: text a macro puts into it is sent as it stands, even when it
// reads like another macro (a value from a feed or a user naming a variable that holds a secret).
TEST(ResourceLoading, TextInsertedByAMacroIsNeverResolvedAgain) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    auto& macros = *kx::KXMacroManager::sharedInstance();
    macros.setValueForVar(Value("hunter2"), "secret");
    macros.setValueForVar(Value("$VAR(secret)"), "q");
    auto echoed = [&](const Value& request) {
        // Kept in the cache (policy 1), so that the cache's file name is made as well.
        auto loaded = manager->loadResourceDataWithCachePolicyAndExpiryForceReload(request, 1, 0, true);
        return loaded ? text(loaded->data) : std::string("<no load>");
    };
    const std::string plain = ResourceWorld::server().url("/echo?q=$VAR(q)");
    auto templated = kx::KXURL::initWithString(ResourceWorld::server().url("/echo"));
    templated->addQueryParameterValue(Value("q"), Value("$VAR(q)"));
    templated->addHeaderValue(Value("X-Q"), Value("$VAR(q)"));
    for (const Value& request : {Value(plain), Value(templated)}) {
        std::string echo = echoed(request);
        EXPECT_EQ(echo.find("hunter2"), std::string::npos) << echo;
        EXPECT_TRUE(echo.starts_with("GET /echo?q=")) << echo;
        EXPECT_NE(echo.find("VAR"), std::string::npos) << echo;
    }
    // Nothing was written to the cache under a name made from the secret either.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(world.documents())) {
        EXPECT_EQ(entry.path().string().find("hunter2"), std::string::npos) << entry.path();
    }
}

// Images -------------------------------------------------------------------------------------

std::string png(int side) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(side * side), 0xff336699u);
    kx::Data data = plat::Image(side, side, 1, pixels, true).pngData();
    return std::string(data.view());
}

// Only the configuration's own text is read for macros by the loader: a KXConfiguredText (what
// a configured key is handed over as) has its macros resolved, its values placed as data; a
// plain string is data, asked for as it stands whatever it holds (a feed's "pic" naming a
// variable). Before, a plain string was read as configuration unless a caller said otherwise.
TEST(ResourceLoading, OnlyTheConfigurationsOwnTextIsReadForMacros) {
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    auto& macros = *kx::KXMacroManager::sharedInstance();
    macros.setValueForVar(Value("hunter2"), "secret");
    macros.setValueForVar(Value("tea&admin=1"), "q");
    const std::string url = ResourceWorld::server().url("/echo?q=$VAR(q)&t=$VAR(secret)");
    struct Case {
        const char* name;
        Value request;
        const char* line;  // how the request line starts
    };
    const Case cases[] = {
        {"a plain string", Value(url), "GET /echo?q=$VAR(q)&t=$VAR(secret) "},
        {"configured text", kx::KXConfiguredText::configured(url), "GET /echo?q=tea%26admin%3D1&t=hunter2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = manager->loadResourceDataWithCachePolicyAndExpiryForceReload(c.request, 0, 0, true);
        ASSERT_TRUE(loaded && loaded->data.isData());
        const std::string echo = text(loaded->data);
        EXPECT_TRUE(echo.starts_with(c.line)) << echo.substr(0, 200);
    }
    // A configured picture's macros are resolved, as the configuration wrote them.
    resource_test::writeFile(world.documents() + "/button.png", png(6));
    macros.setValueForVar(Value("button"), "pic");
    auto action = std::make_shared<kx::KXConfiguredAction>();
    action->imageUrl_ = "file://" + world.documents() + "/$VAR(pic).png";
    auto image = action->resolvedImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 6);
    // The same text as a plain string names no such file.
    EXPECT_FALSE(manager->loadImage(Value(*action->imageUrl_)));
}

// A configured action's image is the one its "imageUrl" names, through the resource manager.
TEST(ResourceImages, AConfiguredActionResolvesItsImage) {
    ResourceWorld world;
    resource_test::writeFile(world.documents() + "/button.png", png(6));
    auto action = std::make_shared<kx::KXConfiguredAction>();
    EXPECT_FALSE(action->resolvedImage());
    action->imageUrl_ = "file://" + world.documents() + "/button.png";
    auto image = action->resolvedImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 6);
    action->imageUrl_ = "file://" + world.documents() + "/missing.png";
    EXPECT_FALSE(action->resolvedImage());
}

TEST(ResourceImages, BundleConfiguredAndStretchableImages) {
    ResourceWorld world;
    for (const char* name : {"NoImage", "Logo"}) resource_test::writeFile(world.bundle() + "/Images/" + name + ".png", png(4));
    resource_test::writeFile(world.bundle() + "/Top.png", png(5));
    resource_test::writeFile(world.documents() + "/configured.png", png(8));
    plat::Image::clearNamedCache();
    // The standard table is read when a manager is made, so this one sees the bundle above.
    auto manager = std::make_shared<kx::KXResourceManager>();

    auto none = manager->loadImage(Value("NoImage"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->leftCapWidth(), 7);
    EXPECT_EQ(none->topCapHeight(), 7);
    EXPECT_EQ(manager->loadImage(Value("NoImage")), none);

    // A bundle image by its id.
    auto logo = manager->loadImage(Value("Logo"));
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->pixelWidth(), 4);

    // A configured resource shadowing the bundle image wins, and is kept in memory.
    auto definition = std::make_shared<kx::KXResourceDefinition>();
    definition->uid_ = "Logo";
    definition->dataUrl_ = kx::KXURL::initWithString("file://" + world.documents() + "/configured.png");
    manager->addResourceDefinition(definition);
    auto configured = manager->loadImage(Value("Logo"));
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->pixelWidth(), 8);
    std::filesystem::remove(world.documents() + "/configured.png");
    EXPECT_EQ(manager->loadImage(Value("Logo")), configured);

    // By URL; a URL that cannot be loaded gives nothing; a plain name falls back to the bundle.
    resource_test::writeFile(world.documents() + "/pic.png", png(6));
    auto byUrl = manager->loadImage(Value("file://" + world.documents() + "/pic.png"));
    ASSERT_TRUE(byUrl);
    EXPECT_EQ(byUrl->pixelWidth(), 6);
    plat::Reachability::setOverride(plat::Reachability::Override::None);
    EXPECT_FALSE(manager->loadImage(Value("http://example.invalid/pic.png")));
    auto top = manager->loadImage(Value("Top"));
    ASSERT_TRUE(top);
    EXPECT_EQ(top->pixelWidth(), 5);
    EXPECT_FALSE(manager->loadImage(Value("")));

    // Stretchable resources take their caps from their properties (0 when absent).
    struct Case {
        const char* id;
        Value left, top;
        double leftCap, topCap;
    };
    const Case cases[] = {{"plain", Value(), Value(), 0, 0}, {"capped", Value("3"), Value(5), 3, 5},
                          {"odd", Value("wide"), Value(2.7), 0, 2}};
    for (const Case& c : cases) {
        auto stretch = std::make_shared<kx::KXResourceDefinition>();
        stretch->uid_ = c.id;
        stretch->resourceType_ = 1;
        stretch->dataUrl_ = kx::KXURL::initWithString("file://" + world.documents() + "/pic.png");
        if (c.left.isPresent()) stretch->properties_->setObjectForKey(c.left, Value("leftCap"));
        if (c.top.isPresent()) stretch->properties_->setObjectForKey(c.top, Value("topCap"));
        manager->addResourceDefinition(stretch);
        auto image = manager->loadImage(Value(c.id));
        ASSERT_TRUE(image) << c.id;
        EXPECT_EQ(image->leftCapWidth(), c.leftCap) << c.id;
        EXPECT_EQ(image->topCapHeight(), c.topCap) << c.id;
    }
    plat::Image::clearNamedCache();
}

// The main thread waits for no peer: an image that is in no cache gives nothing at once, its
// download runs in the background, and the caller hears of it when it comes; from then on it is
// at hand. Off the main thread the download is waited for.
TEST(ResourceImages, TheMainThreadDoesNotWaitForADownloadedImage) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    auto& server = ResourceWorld::server();
    resource_test::writeFile(world.documents() + "/served.png", png(7));
    const std::string url = server.url("/file?type=image/png&path=" + world.documents() + "/served.png");

    // A host that holds its answer: the call comes back while the request waits there.
    const std::string silent = server.url("/held?key=silent-image&n=10");
    std::vector<kx::Ref<plat::Image>> silentArrivals;
    EXPECT_FALSE(manager->loadImage(Value(silent), [&](const kx::Ref<plat::Image>& image) { silentArrivals.push_back(image); }));
    EXPECT_FALSE(manager->loadImage(Value(silent)));
    EXPECT_TRUE(kx_test::runMainLoopUntil(
        [&] { return server.rawGet("/_held?key=silent-image").find(" 200 ") != std::string::npos; }, 30));

    server.resetCounts();
    std::vector<kx::Ref<plat::Image>> arrived;
    EXPECT_FALSE(manager->loadImage(Value(url), [&](const kx::Ref<plat::Image>& image) { arrived.push_back(image); }));
    // A second caller while the download runs waits for the same one.
    EXPECT_FALSE(manager->loadImage(Value(url), [&](const kx::Ref<plat::Image>& image) { arrived.push_back(image); }));
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return arrived.size() == 2; }));
    ASSERT_TRUE(arrived[0]);
    EXPECT_EQ(arrived[0]->pixelWidth(), 7);
    EXPECT_EQ(arrived[1], arrived[0]);
    EXPECT_EQ(manager->loadImage(Value(url)), arrived[0]);
    EXPECT_EQ(server.requestCount(), 1);

    // A picture a worker asks for is waited for.
    kx::Ref<plat::Image> onWorker;
    std::thread([&] { onWorker = manager->loadImage(Value(url + "&worker=1")); }).join();
    ASSERT_TRUE(onWorker);
    EXPECT_EQ(onWorker->pixelWidth(), 7);

    // Bytes that are no picture come as none.
    EXPECT_TRUE(silentArrivals.empty());
    server.rawGet("/_release?key=silent-image");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !silentArrivals.empty(); }));
    EXPECT_EQ(silentArrivals.size(), 1u);
    EXPECT_FALSE(silentArrivals[0]);
}

// A downloaded picture refused for the bitmap its header declares is said to be refused, once,
// with its URL and the bound, and comes as none; only bytes that are no picture are said to be
// none. Asked on the main thread (the download is handed back) and on a worker (waited for).
TEST(ResourceImages, APictureRefusedForItsSizeIsSaidToBeRefusedNotToBeNoPicture) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    auto& server = ResourceWorld::server();
    resource_test::writeFile(world.documents() + "/huge.png", picture_test::declaring(png(8), 100000, 100000));
    resource_test::writeFile(world.documents() + "/text.png", "plain text, not a picture");
    const struct {
        const char* file;
        bool onWorker;
        int refused, noPicture;
    } cases[] = {
        {"huge.png", false, 1, 0},
        {"huge.png", true, 1, 0},
        {"text.png", false, 0, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.onWorker ? " on a worker" : " on the main thread"));
        const std::string url = server.url("/file?type=image/png&path=" + world.documents() + "/" + c.file +
                                           "&n=" + std::to_string(n++));
        log_test::ConsoleLogCapture log;
        kx::Ref<plat::Image> image;
        if (c.onWorker) {
            std::thread([&] { image = manager->loadImage(Value(url)); }).join();
        } else {
            bool arrived = false;
            EXPECT_FALSE(manager->loadImage(Value(url), [&](const kx::Ref<plat::Image>& got) {
                image = got;
                arrived = true;
            }));
            ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return arrived; }));
        }
        EXPECT_FALSE(image);
        EXPECT_EQ(log.count("Image refused: " + url +
                            "\n    Reason: its bitmap (40000000000 bytes) is larger than 134217728 bytes, the most for a "
                            "decoded image"),
                  c.refused)
            << log.all();
        EXPECT_EQ(log.count("The image " + url + " is not a picture"), c.noPicture) << log.all();
    }
}

// An image's download that ends after the resources it was asked under were forgotten tells its
// waiters nothing and lets go of them once the images' lock is let go: what a waiter holds may
// call out as it goes and ask, from another thread, whether an image is on its way.
TEST(ResourceImages, WaitersNotToldGoWithTheImagesFreeForOtherThreads) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    auto& server = ResourceWorld::server();
    const std::string held = server.url("/held?key=forgotten-image&n=10");
    kx_test::AskFromAnotherThread ask;
    std::optional<bool> answered;
    bool told = false;
    auto waiter = std::make_shared<kx_test::CallsWhenGone>(
        [&] { answered = ask([&] { (void)manager->imageOnItsWay(Value(held)); }); });
    EXPECT_FALSE(manager->loadImage(Value(held), [&told, waiter](const kx::Ref<plat::Image>&) { told = true; }));
    waiter.reset();
    EXPECT_TRUE(kx_test::runMainLoopUntil(
        [&] { return server.rawGet("/_held?key=forgotten-image").find(" 200 ") != std::string::npos; }, 30));
    kx::resourcemanager::forgetArrivedImages();
    server.rawGet("/_release?key=forgotten-image");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return answered.has_value(); }));
    ask.finish();
    EXPECT_EQ(answered, std::optional<bool>(true));
    EXPECT_FALSE(told);
}

}  // namespace
