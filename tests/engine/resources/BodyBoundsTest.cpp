// What a peer sends is held to the bound of what it is for, wherever the bytes go: a server that
// never ends its body, one that declares gigabytes and a small compressed body that inflates
// without end all stop at the bound, with a line that names the URL and the bound; a file read
// back (a cached copy, a file without end) is read within the same bound. The disk the home
// takes and the memory the process holds are measured while each body arrives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ResourceTestContext.h"
#include "engine/http/KXBodyBounds.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/resources/KXLoadedResource.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Error.h"
#include "support/ConsoleLogCapture.h"

namespace {

using kx::KXBodyPurpose;
using kx::KXHTTPRequest;
using kx::Value;
using resource_test::ResourceWorld;
namespace fs = std::filesystem;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

std::string joined(const log_test::ConsoleLogCapture& log) {
    std::string all;
    for (const std::string& line : log.lines) all += line + "\n";
    return all;
}

std::uint64_t residentBytes() {
    std::ifstream in("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// What the files under the folder take on disk.
std::uint64_t diskUse(const std::string& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    return total;
}

// The most disk and memory a load took beyond what it started with, sampled while it runs; a
// load that passes `ceiling` on either is stopped there.
struct Peak {
    std::uint64_t disk = 0, memory = 0;
    bool stopped = false;
};

Peak watch(const std::string& home, const std::function<bool()>& done, const std::function<void()>& stop,
           std::uint64_t ceiling) {
    const std::uint64_t disk0 = diskUse(home), memory0 = residentBytes();
    Peak peak;
    resource_test::runMainLoopUntil(
        [&] {
            const std::uint64_t disk = diskUse(home), memory = residentBytes();
            peak.disk = std::max(peak.disk, disk > disk0 ? disk - disk0 : 0);
            peak.memory = std::max(peak.memory, memory > memory0 ? memory - memory0 : 0);
            if (peak.disk > ceiling || peak.memory > ceiling) {
                peak.stopped = true;
                stop();
                return true;
            }
            return done();
        },
        240);
    return peak;
}

struct Shape {
    const char* name;
    std::string path;
    bool declared;  // refused at the head, before the body is read
};

std::vector<Shape> shapes() {
    return {
        {"endless", "/endless?chunk=262144", false},
        {"declared 2 GiB", "/status?code=200&header=Content-Length:2147483648", true},
        {"endless gzip of zeros", "/endless?chunk=1048576&gzip=1", false},
    };
}

// The start and the end of the line that tells of a body refused or cut.
std::string lineOf(const Shape& shape, const std::string& url, KXBodyPurpose purpose) {
    return std::string(shape.declared ? "Response refused: " : "Response cut: ") + url + "\n    Reason: its " +
           (shape.declared ? "declared length (2147483648 bytes) is" : "body is") + " larger than " +
           std::to_string(kx::KXBodyBounds::limitFor(purpose)) + " bytes, the most for " +
           std::string(kx::KXBodyBounds::nameOf(purpose));
}

// The memory a body may add beyond its bound: the sanitizer's quarantine keeps freed blocks a
// while, and the buffers of a read and an inflation come and go.
constexpr std::uint64_t kSlack = 320 * MiB;

// Every kind of body the engine fetches itself, kept in memory and written to a file.
TEST(BodyBounds, EachKindStopsAtItsBoundInMemoryAndInAFile) {
    ResourceWorld world;
    const KXBodyPurpose purposes[] = {KXBodyPurpose::DataSource,  KXBodyPurpose::Configuration,
                                      KXBodyPurpose::Image,       KXBodyPurpose::Script,
                                      KXBodyPurpose::ProxyScript, KXBodyPurpose::PushPayload};
    for (KXBodyPurpose purpose : purposes) {
        const std::uint64_t limit = kx::KXBodyBounds::limitFor(purpose);
        for (bool toFile : {false, true}) {
            for (const Shape& shape : shapes()) {
                SCOPED_TRACE(std::string(kx::KXBodyBounds::nameOf(purpose)) + (toFile ? ", to a file, " : ", in memory, ") +
                             shape.name);
                log_test::ConsoleLogCapture log;
                const std::string url = ResourceWorld::server().url(shape.path);
                auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(url));
                r->setBodyPurpose(purpose);
                r->setTimeOutSeconds(30);
                const std::string destination = world.documents() + "/body.out";
                if (toFile) r->setDownloadDestinationPath(destination);
                r->startAsynchronous();
                Peak peak = watch(world.root, [&] { return r->isFinished(); }, [&] { r->cancel(); }, limit + kSlack);
                EXPECT_FALSE(peak.stopped) << "disk " << peak.disk << ", memory " << peak.memory;
                ASSERT_TRUE(r->isFinished());
                ASSERT_TRUE(r->error());
                const std::string bound = "larger than " + std::to_string(limit) + " bytes";
                EXPECT_NE(r->error()->localizedDescription().find(bound), std::string::npos)
                    << r->error()->localizedDescription();
                EXPECT_LE(peak.disk, limit + 4 * MiB);
                EXPECT_LE(peak.memory, limit + kSlack);
                EXPECT_EQ(r->responseData().size(), 0u);
                EXPECT_FALSE(fs::exists(destination));
                // The line names the URL and the bound.
                EXPECT_EQ(log.count(lineOf(shape, url, purpose)), 1) << joined(log);
                if (shape.declared) {
                    EXPECT_EQ(r->totalBytesRead(), 0u);
                }
            }
        }
    }
}

// The road a data source, an image and a script take through the resource manager: the
// download goes to a file of the manager's, and the copy is read back within the bound.
TEST(BodyBounds, ResourceLoadsStopAtTheirUsesBoundAndReadCopiesBackWithinIt) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    for (KXBodyPurpose purpose : {KXBodyPurpose::DataSource, KXBodyPurpose::Image, KXBodyPurpose::Script}) {
        const std::uint64_t limit = kx::KXBodyBounds::limitFor(purpose);
        for (const Shape& shape : shapes()) {
            SCOPED_TRACE(std::string(kx::KXBodyBounds::nameOf(purpose)) + ", " + shape.name);
            log_test::ConsoleLogCapture log;
            const std::string url = ResourceWorld::server().url(shape.path);
            auto recorder = std::make_shared<resource_test::Recorder>();
            auto started = manager->loadResourceDataAsynchronousWithCachePolicyAndExpiryForDelegateForceReload(
                Value(url), 1, 0, recorder, true, purpose);
            auto request = std::dynamic_pointer_cast<KXHTTPRequest>(started);
            ASSERT_TRUE(request);
            Peak peak = watch(world.root, [&] { return recorder->done(); }, [&] { request->cancel(); }, limit + kSlack);
            EXPECT_FALSE(peak.stopped) << "disk " << peak.disk << ", memory " << peak.memory;
            resource_test::runMainLoopUntil([&] { return recorder->done(); });
            EXPECT_EQ(recorder->failed, 1);
            EXPECT_LE(peak.disk, limit + 4 * MiB);
            EXPECT_LE(peak.memory, limit + kSlack);
            EXPECT_EQ(log.count(lineOf(shape, url, purpose)), 1) << joined(log);
            // Nothing of the body is left on disk, and no copy was kept.
            EXPECT_LE(diskUse(world.root), 1 * MiB);
            EXPECT_FALSE(fs::exists(ResourceWorld::cachePath(url, 1)));
        }
    }

    // A cached copy, or a file, larger than the use's bound is not read; a smaller one is.
    // The file is sparse: it takes no disk.
    const std::string big = world.documents() + "/big.json";
    { std::ofstream(big, std::ios::binary) << "[]"; }
    fs::resize_file(big, kx::KXBodyBounds::limitFor(KXBodyPurpose::DataSource) + 1);
    const std::string small = world.documents() + "/small.json";
    { std::ofstream(small, std::ios::binary) << "[1]"; }
    for (bool asynchronous : {false, true}) {
        SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
        for (const auto& [path, read] : {std::pair{big, false}, std::pair{small, true}}) {
            log_test::ConsoleLogCapture log;
            const std::uint64_t memory0 = residentBytes();
            Value data;
            kx::Ref<kx::Error> error;
            if (asynchronous) {
                auto recorder = std::make_shared<resource_test::Recorder>();
                manager->loadResourceDataAsynchronousWithCachePolicyAndExpiryForDelegateForceReload(
                    Value("file://" + path), 0, 0, recorder, false, KXBodyPurpose::DataSource);
                ASSERT_TRUE(resource_test::runMainLoopUntil([&] { return recorder->done(); }));
                data = recorder->data;
                error = recorder->error;
            } else {
                auto loaded = manager->loadResourceDataWithCachePolicyAndExpiryForceReload(Value("file://" + path), 0, 0,
                                                                                          false, KXBodyPurpose::DataSource);
                ASSERT_TRUE(loaded);
                data = loaded->data;
                error = loaded->error;
            }
            EXPECT_EQ(data.isData(), read) << path;
            EXPECT_EQ(error != nullptr, !read) << path;
            EXPECT_EQ(log.count("File not read: " + path), read ? 0 : 1) << joined(log);
            EXPECT_LT(residentBytes(), memory0 + 32 * MiB);
        }
    }
}

// A download the configuration keeps on disk is bounded by the disk's free space: a length
// past it is refused before a byte is written.
TEST(BodyBounds, AKeptDownloadIsBoundedByTheFreeSpace) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    log_test::ConsoleLogCapture log;
    const std::string url = ResourceWorld::server().url("/status?code=200&header=Content-Length:" +
                                                        std::to_string(std::uint64_t{1} << 60));
    auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(url));
    r->setDownloadDestinationPath(world.documents() + "/kept.bin");
    EXPECT_EQ(r->bodyPurpose(), KXBodyPurpose::KeptDownload);
    r->startSynchronous();
    ASSERT_TRUE(r->error());
    EXPECT_EQ(log.count("Response refused: " + url), 1) << joined(log);
    // The disk's free space changes while others write: the line says it, whatever it is.
    EXPECT_EQ(log.count(" bytes are free on the disk, of which a body may take "), 1) << joined(log);
    EXPECT_FALSE(fs::exists(world.documents() + "/kept.bin"));
    EXPECT_LE(kx::KXBodyBounds::limitFor(KXBodyPurpose::KeptDownload, world.documents()),
              kx::KXBodyBounds::usableFreeSpace(world.documents()));
}

// A body bound for the disk that fits it loads, however little the disk has free (a phone with
// 40 MB free is common); one that does not is refused before a byte is written, with a line that
// says the disk's free space and the size asked for.
TEST(BodyBounds, ABodyThatFitsTheDiskLoadsOnADiskWithLittleFree) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    struct Restore {
        ~Restore() { kx::KXBodyBounds::setFreeSpaceForTesting(std::nullopt); }
    } restore;
    kx::KXBodyBounds::setFreeSpaceForTesting(40 * MiB);
    struct Case {
        KXBodyPurpose purpose;
        std::uint64_t bytes;
        bool loads;
    };
    const Case cases[] = {
        {KXBodyPurpose::DataSource, 21, true},
        {KXBodyPurpose::Resource, 21, true},
        {KXBodyPurpose::DataSource, 1 * MiB, true},
        {KXBodyPurpose::KeptDownload, 2 * MiB, true},
        // Half of what is free is what a body may take where less than twice the reserve is free.
        {KXBodyPurpose::DataSource, 20 * MiB + 1, false},
        {KXBodyPurpose::KeptDownload, 30 * MiB, false},
    };
    for (const Case& c : cases) {
        // A body that does not fit is only declared: it is refused before a byte of it is asked for.
        const std::string url = ResourceWorld::server().url(
            c.loads ? "/bytes?n=" + std::to_string(c.bytes)
                    : "/status?code=200&header=Content-Length:" + std::to_string(c.bytes));
        SCOPED_TRACE(std::string(kx::KXBodyBounds::nameOf(c.purpose)) + " " + url);
        log_test::ConsoleLogCapture log;
        const std::string path = world.documents() + "/fits.bin";
        fs::remove(path);
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(url));
        r->setBodyPurpose(c.purpose);
        r->setDownloadDestinationPath(path);
        r->setTimeOutSeconds(120);  // a busy machine's server may be slow; the bound is not a time
        r->startSynchronous();
        if (c.loads) {
            ASSERT_FALSE(r->error()) << r->error()->localizedDescription() << "\n" << joined(log);
            EXPECT_EQ(fs::file_size(path), c.bytes);
            continue;
        }
        ASSERT_TRUE(r->error());
        EXPECT_EQ(log.count("Response refused: " + url), 1) << joined(log);
        EXPECT_EQ(log.count("its declared length (" + std::to_string(c.bytes) + " bytes) does not fit: " +
                            std::to_string(40 * MiB) + " bytes are free on the disk, of which a body may take " +
                            std::to_string(20 * MiB)),
                  1)
            << joined(log);
        EXPECT_FALSE(fs::exists(path));
    }
}

// A proxy script without end, as a file (a device) or served compressed, is read no further
// than its bound: the request goes direct, and the script's thread ends.
TEST(BodyBounds, AProxyScriptWithoutEndIsCutAtItsBound) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    auto& server = ResourceWorld::server();
    for (const std::string& pac : {std::string("file:///dev/zero"), server.url("/endless?chunk=1048576&gzip=1"),
                                   server.url("/endless?chunk=262144")}) {
        SCOPED_TRACE(pac);
        KXHTTPRequest::clearPACScriptCache();
        log_test::ConsoleLogCapture log;
        const std::uint64_t memory0 = residentBytes();
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(server.url("/bytes?n=10")));
        r->setTimeOutSeconds(10);
        r->setPACurl(plat::URL::withString(pac));
        r->startSynchronous();
        EXPECT_FALSE(r->error());
        EXPECT_EQ(r->responseData().size(), 10u);
        const std::string bound =
            "larger than " + std::to_string(kx::KXBodyBounds::limitFor(KXBodyPurpose::ProxyScript)) + " bytes";
        EXPECT_TRUE(resource_test::runMainLoopUntil([&] { return log.count(bound) == 1; })) << joined(log);
        EXPECT_EQ(log.count(pac == "file:///dev/zero" ? "/dev/zero" : pac), 1) << joined(log);
        EXPECT_LT(residentBytes(), memory0 + kSlack);
    }
}

}  // namespace
