// Requests against the loopback test server: bodies, downloads, encodings, connection reuse
// and its retry, time-outs, redirects, cookies, progress and cancellation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/ApplicationHome.h"
#include "support/MainLoopWait.h"
#include "engine/http/KXDataDecompressor.h"
#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/net/Cookie.h"
#include "platform/net/CookieStorage.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "support/TestHTTPServer.h"

namespace kx {

// Records what a request reports to its delegate and progress receivers (main thread only).
class ExchangeRecorder : public Object {
    KX_DECLARE_CLASS(ExchangeRecorder)
public:
    std::vector<std::string> events;
    bool done = false;
    std::int64_t sent = 0, received = 0, uploadSize = 0, downloadSize = 0;
    std::vector<double> progress;
    Ref<Dictionary> headers;

    void requestStarted(Ref<KXHTTPRequest>) { events.push_back("started"); }
    void requestReceivedHeaders(Ref<KXHTTPRequest>, Ref<Dictionary> h) {
        events.push_back("headers");
        headers = h;
    }
    void requestFinished(Ref<KXHTTPRequest>) {
        events.push_back("finished");
        done = true;
    }
    void requestFailed(Ref<KXHTTPRequest>) {
        events.push_back("failed");
        done = true;
    }
    void requestRedirected(Ref<KXHTTPRequest>) { events.push_back("redirected"); }
    void setProgress(double p) { progress.push_back(p); }
    void didSendBytes(Ref<KXHTTPRequest>, std::int64_t n) { sent += n; }
    void didReceiveBytes(Ref<KXHTTPRequest>, std::int64_t n) { received += n; }
    void incrementUploadSize(Ref<KXHTTPRequest>, std::int64_t n) { uploadSize += n; }
    void incrementDownloadSize(Ref<KXHTTPRequest>, std::int64_t n) { downloadSize += n; }
};

KX_CLASS(ExchangeRecorder, Object) {
    c.method("requestStarted:", &ExchangeRecorder::requestStarted);
    c.method("request:didReceiveResponseHeaders:", &ExchangeRecorder::requestReceivedHeaders);
    c.method("requestFinished:", &ExchangeRecorder::requestFinished);
    c.method("requestFailed:", &ExchangeRecorder::requestFailed);
    c.method("requestRedirected:", &ExchangeRecorder::requestRedirected);
    c.method("setProgress:", &ExchangeRecorder::setProgress);
    c.method("request:didSendBytes:", &ExchangeRecorder::didSendBytes);
    c.method("request:didReceiveBytes:", &ExchangeRecorder::didReceiveBytes);
    c.method("request:incrementUploadSizeBy:", &ExchangeRecorder::incrementUploadSize);
    c.method("request:incrementDownloadSizeBy:", &ExchangeRecorder::incrementDownloadSize);
}

// Confirms every redirect itself, after noting where it leads.
class RedirectConfirmer : public ExchangeRecorder {
    KX_DECLARE_CLASS(RedirectConfirmer)
public:
    std::vector<std::string> targets;
    void willRedirect(Ref<KXHTTPRequest> r, Ref<plat::URL> to) {
        targets.push_back(to->absoluteString());
        r->redirectToURL(to);
    }
};

KX_CLASS(RedirectConfirmer, ExchangeRecorder) {
    c.method("request:willRedirectToURL:", &RedirectConfirmer::willRedirect);
}

namespace {

using kx_test::TestHTTPServer;

// A safety net for a request's report on a busy machine: far above any sound exchange (each
// request times out after 5 s of silence).
constexpr double kRealWait = 60.0;

using kx_test::runMainLoopUntil;

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string pctEncode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server().isRunning());
        server().resetCounts();
        plat::CookieStorage::shared().deleteAllCookies();
        char pattern[] = "/tmp/kx-http-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    static TestHTTPServer& server() { return TestHTTPServer::shared(); }
    static Ref<KXHTTPRequest> make(const std::string& pathAndQuery) {
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(server().url(pathAndQuery)));
        r->setTimeOutSeconds(5);
        return r;
    }
    // Starts on the shared queue and waits for the delegate's last report.
    static Ref<ExchangeRecorder> runAsync(const Ref<KXHTTPRequest>& r, double limit = kRealWait) {
        auto rec = std::make_shared<ExchangeRecorder>();
        r->setDelegate(rec);
        r->startAsynchronous();
        EXPECT_TRUE(runMainLoopUntil([&] { return rec->done; }, limit));
        return rec;
    }
    std::string dir_;
    // These tests drive the synchronous request itself, and ask the network thread between its
    // turns: the test's main thread stands in for the worker the engine makes those calls on.
    plat::DeclaredWait ownWaits_{"a test of the synchronous request, standing in for a worker"};
};

TEST_F(Exchange, BodiesReachMemoryWhateverTheirFraming) {
    struct Case {
        const char* path;
        std::size_t size;
        bool async;
    } cases[] = {
        {"/bytes?n=0", 0, false},       {"/bytes?n=65537", 65537, false},
        {"/bytes?n=300000", 300000, true}, {"/chunked?n=70000&chunk=999", 70000, true},
        {"/gzip?n=70000", 70000, false}, {"/gzip?n=5000", 5000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = make(c.path);
        if (c.async) {
            auto rec = runAsync(r);
            EXPECT_EQ(rec->events, (std::vector<std::string>{"started", "headers", "finished"}));
        } else {
            r->startSynchronous();
        }
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        EXPECT_EQ(r->responseStatusCode(), 200);
        EXPECT_EQ(r->responseStatusMessage().str(), "HTTP/1.1 200 OK");
        EXPECT_TRUE(r->responseData().view() == pattern(c.size));
        // Every reader is given the one body kept, not a copy of its own.
        if (c.size > 0) {
            EXPECT_EQ(r->responseData().bytes(), r->responseData().bytes());
        }
        // The network thread marks the operation finished just after it reports.
        EXPECT_TRUE(runMainLoopUntil([&] { return r->isFinished() && !r->isExecuting(); }));
    }
}

// A body read while it still arrives (from a progress block, on the main thread) gives its reader
// what had come; the bytes that come after go on to the body, which ends whole, and what an
// earlier reader holds does not change under it.
TEST_F(Exchange, ABodyReadWhileItArrivesEndsWholeAndLeavesEarlierReadsAlone) {
    constexpr std::size_t n = 40000;
    auto r = make("/slow?n=40000&delay=0.4&pieces=4");
    auto* raw = r.get();
    std::vector<std::pair<Data, std::string>> reads;  // each read and its bytes as read then
    r->setBytesReceivedBlock([&reads, raw](std::uint64_t, std::uint64_t) {
        Data d = raw->responseData();
        reads.emplace_back(d, std::string(d.view()));
    });
    runAsync(r);
    ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
    const Data whole = r->responseData();
    EXPECT_TRUE(whole.view() == pattern(n));
    EXPECT_EQ(whole.bytes(), r->responseData().bytes());
    ASSERT_FALSE(reads.empty());
    for (const auto& [d, then] : reads) {
        EXPECT_TRUE(d.view() == then);
        EXPECT_TRUE(pattern(n).compare(0, then.size(), then) == 0) << then.size();
    }
}

TEST_F(Exchange, MethodsAndBodiesFromMemoryAndFromFiles) {
    const std::string body = pattern(5000);
    const std::string file = dir_ + "/body.bin";
    std::ofstream(file, std::ios::binary) << body;
    struct Case {
        const char* method;
        bool fromFile;
        bool streamFromDisk;
        const char* sentMethod;
    } cases[] = {
        {"POST", false, false, "POST"}, {"PUT", false, false, "PUT"},  {"PUT", true, true, "PUT"},
        {"POST", true, false, "POST"},  {"GET", false, false, "POST"},  // a GET with a body goes as POST
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.fromFile ? " file" : " memory"));
        auto r = make("/echo");
        r->setShouldStreamPostDataFromDisk(c.streamFromDisk);
        if (c.fromFile) r->appendPostDataFromFile(file);
        else r->appendPostData(Data::fromString(body));
        r->setRequestMethod(c.method);
        r->startSynchronous();
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        std::string echo(r->responseData().view());
        EXPECT_EQ(echo.rfind(std::string(c.sentMethod) + " /echo HTTP/1.1\r\n", 0), 0u) << echo.substr(0, 40);
        EXPECT_NE(echo.find("Content-Length: 5000\r\n"), std::string::npos);
        auto split = echo.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos);
        EXPECT_TRUE(echo.substr(split + 4) == body);
        EXPECT_EQ(r->postLength(), 5000u);
    }
    // A body file the request made itself is removed when it is done.
    auto r = make("/echo");
    r->setShouldStreamPostDataFromDisk(true);
    r->setRequestMethod("POST");
    r->appendPostData(Data::fromString("abc"));
    auto made = r->postBodyFilePath();
    ASSERT_TRUE(made);
    r->startSynchronous();
    EXPECT_FALSE(r->error());
    EXPECT_FALSE(std::filesystem::exists(*made));

    auto head = make("/bytes?n=100");
    head->setRequestMethod("HEAD");
    head->startSynchronous();
    EXPECT_FALSE(head->error());
    EXPECT_EQ(head->responseStatusCode(), 200);
    EXPECT_TRUE(head->responseData().empty());
}

// The files a request makes for itself in the shared temporary folder (a body streamed from
// disk, its compressed form, a download on its way) are readable by this user alone.
TEST_F(Exchange, TheTemporaryFilesARequestMakesAreItsOwn) {
    auto modeOf = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int>(st.st_mode & 0777) : -1;
    };
    // Made in the application's own temporary folder, which the launch sweeps after a kill.
    const std::string tmp = plat::ApplicationHome::temporaryDirectory() + "/kxhttp-";
    auto body = make("/echo");
    body->setShouldStreamPostDataFromDisk(true);
    body->setRequestMethod("POST");
    body->appendPostData(Data::fromString("private"));
    ASSERT_TRUE(body->postBodyFilePath());
    EXPECT_EQ(modeOf(*body->postBodyFilePath()), 0600);
    EXPECT_TRUE(body->postBodyFilePath()->starts_with(tmp)) << *body->postBodyFilePath();

    // Compressed on the way out.
    auto compressed = make("/echo");
    compressed->setShouldCompressRequestBody(true);
    compressed->setShouldStreamPostDataFromDisk(true);
    compressed->appendPostData(Data::fromString(pattern(5000)));
    compressed->startSynchronous();
    ASSERT_FALSE(compressed->error());
    if (auto path = compressed->compressedPostBodyFilePath(); path && std::filesystem::exists(*path)) {
        EXPECT_EQ(modeOf(*path), 0600);
        EXPECT_TRUE(path->starts_with(tmp)) << *path;
    }

    auto download = make("/bytes?n=300");
    const std::string dest = dir_ + "/fetched.bin";
    download->setDownloadDestinationPath(dest);
    download->startSynchronous();
    ASSERT_FALSE(download->error());
    EXPECT_EQ(std::filesystem::file_size(dest), 300u);
    EXPECT_EQ(modeOf(dest), 0600) << "the temporary download is moved into place with its mode";
    body->startSynchronous();
    EXPECT_FALSE(body->error());
}

TEST_F(Exchange, AutomaticHeadersAndTheCallersOwn) {
    auto r = make("/echo");
    r->addRequestHeader("User-Agent", "Mine/1.0");
    r->startSynchronous();
    std::string echo(r->responseData().view());
    EXPECT_NE(echo.find("User-Agent: Mine/1.0\r\n"), std::string::npos);
    EXPECT_NE(echo.find("Accept-Encoding: gzip\r\n"), std::string::npos);

    auto none = make("/echo");
    KXHTTPRequest::setDefaultUserAgentString(Value());
    none->setAllowCompressedResponse(false);
    none->startSynchronous();
    echo = std::string(none->responseData().view());
    // The tests' main bundle has no information dictionary, so there is no default agent.
    ASSERT_TRUE(KXHTTPRequest::defaultUserAgentString().isAbsent());
    EXPECT_EQ(echo.find("User-Agent"), std::string::npos);
    EXPECT_EQ(echo.find("Accept-Encoding"), std::string::npos);
}

TEST_F(Exchange, DownloadsMoveTheTemporaryFileIntoPlaceAcrossFileSystems) {
    std::vector<std::pair<std::string, std::string>> placements = {{dir_, dir_}};
    struct stat shm{};
    if (::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)) {
        std::string shmDir = "/dev/shm/kx-http-test-" + std::to_string(::getpid());
        std::filesystem::create_directories(shmDir);
        placements.push_back({shmDir, dir_});
        placements.push_back({dir_, shmDir});
    }
    // An empty body still replaces what the destination held.
    for (bool givenTemp : {false, true}) {
        std::string dest = dir_ + "/empty.bin";
        std::ofstream(dest) << "old contents";
        auto r = make("/bytes?n=0");
        r->setDownloadDestinationPath(dest);
        if (givenTemp) r->setTemporaryFileDownloadPath(dir_ + "/empty.part");
        r->startSynchronous();
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        EXPECT_TRUE(std::filesystem::exists(dest));
        EXPECT_EQ(readFile(dest), "");
    }
    const char* paths[] = {"/bytes?n=300000", "/gzip?n=300000", "/chunked?n=300000&chunk=4000"};
    int i = 0;
    for (const auto& [tempDir, destDir] : placements) {
        for (const char* path : paths) {
            SCOPED_TRACE(tempDir + " -> " + destDir + " " + path);
            std::string dest = destDir + "/out" + std::to_string(i) + ".bin";
            std::string temp = tempDir + "/part" + std::to_string(i++) + ".bin";
            std::ofstream(dest) << "old contents";
            auto r = make(path);
            r->setDownloadDestinationPath(dest);
            r->setTemporaryFileDownloadPath(temp);
            r->startSynchronous();
            ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
            EXPECT_TRUE(readFile(dest) == pattern(300000));
            EXPECT_FALSE(std::filesystem::exists(temp));
            EXPECT_TRUE(r->responseData().empty());
        }
    }
    if (placements.size() > 1) std::filesystem::remove_all(placements[1].first);
}

TEST_F(Exchange, AResumedDownloadThatTheServerAnswersWholeStartsTheFileAfresh) {
    std::string temp = dir_ + "/resume.part", dest = dir_ + "/resume.bin";
    std::ofstream(temp, std::ios::binary) << std::string(1000, 'x');
    auto r = make("/bytes?n=5000");
    r->setAllowResumeForFileDownloads(true);
    r->setTemporaryFileDownloadPath(temp);
    r->setDownloadDestinationPath(dest);
    auto rec = std::make_shared<ExchangeRecorder>();
    r->setDownloadProgressDelegate(rec);
    runAsync(r);
    ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
    EXPECT_EQ(r->requestHeaders()->objectForKey("Range").str(), "bytes=1000-");
    EXPECT_TRUE(readFile(dest) == pattern(5000));
    EXPECT_EQ(r->partialDownloadSize(), 0u);
    ASSERT_TRUE(runMainLoopUntil([&] { return rec->received == 5000; }, 5.0));
    EXPECT_EQ(rec->downloadSize, 5000);  // 6000 announced, then the 1000 already held withdrawn
}

TEST_F(Exchange, GzipBodiesInflatedOnTheFlyOrAfterwardsAndFailuresLeaveNoFile) {
    for (bool wait : {true, false}) {
        SCOPED_TRACE(wait);
        std::string dest = dir_ + (wait ? "/after.bin" : "/onthefly.bin");
        auto r = make("/gzip?n=200000");
        r->setShouldWaitToInflateCompressedResponses(wait);
        r->setDownloadDestinationPath(dest);
        r->startSynchronous();
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        EXPECT_TRUE(readFile(dest) == pattern(200000));
    }
    // A body that claims gzip but is not: the request fails and no destination file appears.
    auto bad = make("/status?code=200&header=Content-Encoding:gzip");
    bad->setDownloadDestinationPath(dir_ + "/bad.bin");
    bad->startSynchronous();
    ASSERT_TRUE(bad->error());
    EXPECT_EQ(bad->error()->code(), 11);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/bad.bin"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 2);
}

// A gzip body kept in memory is bounded (a small body may inflate a thousandfold), every member of
// it is read, and it is inflated once however often it is asked for.
TEST_F(Exchange, GzipBodiesInMemoryAreBoundedWholeAndInflatedOnce) {
#if defined(__SANITIZE_THREAD__)
    // Inflating 256 MiB one byte store at a time under the race detector takes minutes and
    // outlasts the request's time-out; the ordinary build runs it.
    GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
    for (bool wait : {true, false}) {
        SCOPED_TRACE(wait);
        const auto limit = KXHTTPRequest::kMaximumInflatedBodySize;
        auto bomb = make("/gzip?zeros=" + std::to_string(limit + 1));
        bomb->setTimeOutSeconds(30);
        bomb->setShouldWaitToInflateCompressedResponses(wait);
        bomb->startSynchronous();
        ASSERT_TRUE(bomb->error());
        EXPECT_EQ(bomb->error()->code(), 11);
        EXPECT_NE(bomb->error()->localizedDescription().find("larger than"), std::string::npos)
            << bomb->error()->localizedDescription();

        auto two = make("/gzip?n=5000&members=2");
        two->setShouldWaitToInflateCompressedResponses(wait);
        two->startSynchronous();
        ASSERT_FALSE(two->error()) << two->error()->localizedDescription();
        EXPECT_TRUE(two->responseData().view() == pattern(5000) + pattern(5000));
        // Inflated at the end: the same bytes each time, not a new inflation per call.
        if (wait) {
            EXPECT_EQ(two->responseData().bytes(), two->responseData().bytes());
        }
    }
    // A body that claims gzip but is not fails the request kept in memory too.
    auto bad = make("/status?code=200&header=Content-Encoding:gzip");
    bad->setShouldWaitToInflateCompressedResponses(true);
    bad->startSynchronous();
    ASSERT_TRUE(bad->error());
    EXPECT_EQ(bad->error()->code(), 11);
}

// A gzip body inflated into a file is bounded too, by its compressed size (never below the bound
// of a body in memory, never above a ceiling): a small bomb fails the request and leaves nothing
// on disk, neither a destination nor a temporary file, and an earlier destination is kept.
TEST_F(Exchange, GzipBodiesInflatedIntoFilesAreBoundedAndLeaveNothingBehind) {
    using R = KXHTTPRequest;
    const std::pair<std::uint64_t, std::uint64_t> allowances[] = {
        {0, R::kMaximumInflatedBodySize},
        {R::kMaximumInflatedBodySize / R::kMaximumInflationRatio, R::kMaximumInflatedBodySize},
        {std::uint64_t{10} << 20, (std::uint64_t{10} << 20) * R::kMaximumInflationRatio},
        {R::kMaximumInflatedFileSize / R::kMaximumInflationRatio + 1, R::kMaximumInflatedFileSize},
        {~std::uint64_t{0}, R::kMaximumInflatedFileSize},  // no overflow of the product
    };
    for (const auto& [compressed, allowed] : allowances)
        EXPECT_EQ(R::inflatedFileSizeAllowance(compressed), allowed) << compressed;

    const std::string dest = dir_ + "/dest.bin";
    for (bool wait : {true, false}) {
        SCOPED_TRACE(wait);
        std::ofstream(dest, std::ios::binary) << "earlier";
        auto bomb = make("/gzip?zeros=" + std::to_string(R::kMaximumInflatedBodySize + 1));
        bomb->setTimeOutSeconds(30);
        bomb->setShouldWaitToInflateCompressedResponses(wait);
        bomb->setDownloadDestinationPath(dest);
        bomb->setTemporaryFileDownloadPath(dir_ + "/raw.part");
        bomb->setTemporaryUncompressedDataDownloadPath(dir_ + "/inflated.part");
        bomb->startSynchronous();
        ASSERT_TRUE(bomb->error());
        EXPECT_EQ(bomb->error()->code(), 11);
        EXPECT_NE(bomb->error()->localizedDescription().find("larger than"), std::string::npos)
            << bomb->error()->localizedDescription();
        EXPECT_EQ(readFile(dest), "earlier");
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"dest.bin"});
    }
}

TEST_F(Exchange, CompressedRequestBodies) {
    const std::string body = pattern(20000);
    const std::string file = dir_ + "/body.bin";
    std::ofstream(file, std::ios::binary) << body;
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile);
        auto r = make("/echo");
        r->setShouldCompressRequestBody(true);
        r->setShouldStreamPostDataFromDisk(fromFile);
        if (fromFile) r->setPostBodyFilePath(file);
        else r->appendPostData(Data::fromString(body));
        r->startSynchronous();
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        std::string echo(r->responseData().view());
        EXPECT_EQ(echo.rfind("POST /echo", 0), 0u);
        EXPECT_NE(echo.find("Content-Encoding: gzip\r\n"), std::string::npos);
        auto sent = echo.substr(echo.find("\r\n\r\n") + 4);
        EXPECT_EQ(sent.size(), r->postLength());
        auto inflated = KXDataDecompressor::uncompressDataError(Data::fromString(sent), nullptr);
        ASSERT_TRUE(inflated);
        EXPECT_TRUE(inflated->view() == body);
    }
}

TEST_F(Exchange, SecureConnectionsAndCertificateChecks) {
    auto strict = KXHTTPRequest::requestWithURL(plat::URL::withString(server().tlsURL("/bytes?n=10")));
    strict->startSynchronous();
    ASSERT_TRUE(strict->error());
    EXPECT_EQ(strict->error()->code(), 1);
    EXPECT_NE(strict->error()->localizedDescription().find("SSL problem"), std::string::npos)
        << strict->error()->localizedDescription();

    auto lenient = KXHTTPRequest::requestWithURL(plat::URL::withString(server().tlsURL("/bytes?n=10")));
    lenient->setValidatesSecureCertificate(false);
    lenient->startSynchronous();
    ASSERT_FALSE(lenient->error()) << lenient->error()->localizedDescription();
    EXPECT_TRUE(lenient->responseData().view() == pattern(10));
}

TEST_F(Exchange, ASecondRequestReusesTheConnectionAndADroppedOneIsRetriedOnce) {
    // The server answers the first request of a connection and drops the connection at any
    // later one. `first` leaves a connection that has served once (it may itself have met a
    // drop on a connection left by an earlier test); `second` is sent on it, meets the drop
    // and is sent again, once, on a fresh connection.
    auto first = make("/drop-reused");
    runAsync(first);
    ASSERT_FALSE(first->error()) << first->error()->localizedDescription();
    EXPECT_TRUE(first->connectionCanBeReused());
    server().resetCounts();
    auto second = make("/drop-reused");
    runAsync(second);
    ASSERT_FALSE(second->error()) << second->error()->localizedDescription();
    EXPECT_EQ(second->retryCount(), 1);
    EXPECT_EQ(second->responseStatusCode(), 200);
    EXPECT_EQ(server().connectionCount(), 1);  // only the retry's connection is new
    EXPECT_EQ(server().requestCount(), 2);     // the dropped attempt counts too
    EXPECT_NE(first->connectionID(), second->connectionID());

    // Requests one after the other to the same host share the connection.
    server().resetCounts();
    auto same1 = make("/echo");
    auto same2 = make("/echo");
    runAsync(same1);
    runAsync(same2);
    EXPECT_EQ(server().connectionCount(), 0);
    EXPECT_EQ(server().requestCount(), 2);
    ASSERT_TRUE(same1->connectionID());
    EXPECT_EQ(same1->connectionID(), second->connectionID());
    EXPECT_EQ(same1->connectionID(), same2->connectionID());
}

TEST_F(Exchange, TheResponseDecidesWhetherAndHowLongTheConnectionIsKept) {
    struct Case {
        const char* path;
        bool reusable;
        double timeout;
    } cases[] = {
        {"/keep-alive?timeout=15&max=100", true, 15},
        {"/keep-alive?timeout=15&max=5", false, 60},
        {"/close", false, 60},
        {"/http10", false, 60},
        {"/http10?keep=1", true, 60},
        {"/bytes?n=1", true, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = make(c.path);
        r->startSynchronous();
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        EXPECT_EQ(r->connectionCanBeReused(), c.reusable);
        EXPECT_EQ(r->persistentConnectionTimeoutSeconds(), c.timeout);
        // What the response said is what the next request to the host finds: a connection it
        // may not reuse is not sent on again.
        server().resetCounts();
        auto next = make("/echo");
        next->startSynchronous();
        ASSERT_FALSE(next->error()) << next->error()->localizedDescription();
        EXPECT_EQ(next->connectionID() == r->connectionID(), c.reusable);
        if (!c.reusable) {
            EXPECT_EQ(server().connectionCount(), 1) << "sent on a connection of its own";
        }
    }
}

TEST_F(Exchange, AConnectionThatDropsTwiceFailsWithCodeOne) {
    auto r = make("/drop");
    r->startSynchronous();
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->code(), 1);
    EXPECT_EQ(r->error()->localizedDescription(), "A connection failure occurred");
}

// The pool is the process's: connections earlier exchanges left idle expire and leave it while
// this one runs (the first here already has, and goes at the next request's start). The check
// looks at the connections opened meanwhile, told by their ids, which are never given twice.
TEST_F(Exchange, IdleTimeOutWithAndWithoutRetries) {
    auto idle = make("/keep-alive?timeout=0&max=100");
    idle->startSynchronous();
    ASSERT_FALSE(idle->error());
    for (int retries : {0, 1}) {
        SCOPED_TRACE(retries);
        server().resetCounts();
        const auto pooled = KXHTTPRequest::persistentConnectionIDs();
        auto r = make("/stall?delay=4");
        r->setTimeOutSeconds(0.4);
        r->setNumberOfTimesToRetryOnTimeout(retries);
        auto start = std::chrono::steady_clock::now();
        auto rec = runAsync(r);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(r->error());
        EXPECT_EQ(r->error()->code(), 2);
        EXPECT_EQ(r->error()->localizedDescription(), "The request timed out");
        EXPECT_EQ(r->retryCount(), retries);
        EXPECT_LT(took, 0.4 * (retries + 1) + 3.0);
        EXPECT_TRUE(runMainLoopUntil([&] { return server().requestCount() == retries + 1; }, 5.0));
        // Neither the silent connection nor the retry's stays in the pool.
        std::vector<std::int64_t> opened;
        std::ranges::set_difference(KXHTTPRequest::persistentConnectionIDs(), pooled, std::back_inserter(opened));
        EXPECT_TRUE(opened.empty()) << opened.size() << " stayed, the first connection " << opened.front();
    }
}

// The quarter-second check that times requests out keeps a running request alive, as its
// starter need not, and a synchronous request's check leaves its private mode with it: a
// check left behind there would keep the next synchronous wait from ever finding the mode empty.
// On the network thread it stays only a short while after the last request.
TEST_F(Exchange, TheStatusCheckKeepsARunningRequestAndLeavesTheSynchronousModeEmpty) {
    std::atomic<bool> finished{false};
    {
        auto r = make("/bytes?n=100");
        r->setCompletionBlock([&] { finished = true; });
        r->start();  // handed to the network thread; no reference is kept here
    }
    EXPECT_TRUE(runMainLoopUntil([&] { return finished.load(); }));
    // Once nothing runs there, the network thread is left without a timer to wake it: neither
    // the check nor the stream driver's stays for good.
    // Asked on that thread between its turns: a timer firing is out of the list for the while.
    auto network = KXHTTPRequest::threadForRequest(nullptr);
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            bool none = false;
            network->perform([&] { none = std::isinf(network->nextTimerDate(plat::RunLoop::kDefaultMode)); }, true);
            return none;
        },
        30.0));

    // On a thread of its own, so that no earlier exchange has left anything in its loop.
    Ref<Error> error;
    plat::RunLoop::RunResult after = plat::RunLoop::RunResult::Stopped;
    std::thread([&] {
        auto sync = make("/stall?delay=4");
        sync->setTimeOutSeconds(0.4);
        sync->startSynchronous();
        error = sync->error();
        // Nothing of the request stays in its mode (the stream's driver lets go of it soon after).
        after = plat::RunLoop::current()->runMode(kKXHTTPRequestRunLoopMode, plat::Clock::now() + 30);
    }).join();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);
    EXPECT_EQ(after, plat::RunLoop::RunResult::Finished);
}

// A host that accepts connections and never answers holds only its share of the shared queue:
// a request to another host goes on at once. Requests that waited for their turn past the
// bound give up with a time-out when it comes, without a time-out each at the silent host.
TEST_F(Exchange, AHostThatNeverAnswersHoldsOnlyItsShareOfTheQueue) {
    // Listens and never accepts: the system completes each connection, nobody answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 64), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string silentHost = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    struct Sent {
        Ref<KXHTTPRequest> request;
        Ref<ExchangeRecorder> recorder;
    };
    auto send = [&](int n, double timeOut) {
        std::vector<Sent> sent;
        for (int i = 0; i < n; ++i) {
            Sent s{KXHTTPRequest::requestWithURL(plat::URL::withString(silentHost + "/s" + std::to_string(i))),
                   std::make_shared<ExchangeRecorder>()};
            s.request->setTimeOutSeconds(timeOut);
            s.request->setDelegate(s.recorder);
            s.request->startAsynchronous();
            sent.push_back(std::move(s));
        }
        return sent;
    };
    auto allDone = [](const std::vector<Sent>& sent) {
        return std::all_of(sent.begin(), sent.end(), [](const Sent& s) { return s.recorder->done; });
    };

    std::vector<Sent> holding = send(KXHTTPRequest::kMaxConcurrentRequests * 2, 120);
    auto healthy = make("/bytes?n=10");
    runAsync(healthy);
    EXPECT_FALSE(healthy->error());
    EXPECT_EQ(healthy->responseData().size(), 10u);
    // Only an answer lifts a host's limit: the silent host's requests, cancelled or timed out
    // in the queue, never do.
    EXPECT_TRUE(healthy->wasAnswered());
    for (const Sent& s : holding) EXPECT_FALSE(s.recorder->done) << "reported before the healthy host's answer";
    for (const Sent& s : holding) s.request->cancel();
    ASSERT_TRUE(runMainLoopUntil([&] { return allDone(holding); }, kRealWait));
    for (const Sent& s : holding) EXPECT_FALSE(s.request->wasAnswered());

    const double bound = KXHTTPRequest::maximumQueueWaitSeconds();
    KXHTTPRequest::setMaximumQueueWaitSeconds(0.3);
    std::vector<Sent> waiting = send(KXHTTPRequest::kMaxConcurrentRequestsPerHost + 3, 1);
    const bool ended = runMainLoopUntil([&] { return allDone(waiting); }, kRealWait);
    KXHTTPRequest::setMaximumQueueWaitSeconds(bound);
    ::close(listener);
    ASSERT_TRUE(ended);
    int waitedTooLong = 0;
    for (const Sent& s : waiting) {
        ASSERT_TRUE(s.request->error());
        EXPECT_EQ(s.request->error()->code(), 2) << s.request->error()->localizedDescription();
        if (s.request->error()->localizedDescription().find("seconds for its turn") != std::string::npos) ++waitedTooLong;
        EXPECT_FALSE(s.request->wasAnswered());
    }
    EXPECT_GE(waitedTooLong, 3);
}

// A server that keeps sending a byte now and then never lets the idle time-out fire; the
// request still ends, with a time-out, once a span of the time-out moves too little. A body
// that moves steadily is not cut, however long it takes in all.
TEST_F(Exchange, ATricklingServerTimesOutAndASteadyOneDoesNot) {
    auto trickle = make("/trickle?n=100000&every=0.05");
    trickle->setTimeOutSeconds(0.5);
    auto rec = runAsync(trickle, 30);
    ASSERT_TRUE(rec->done);
    ASSERT_TRUE(trickle->error());
    EXPECT_EQ(trickle->error()->code(), 2);
    EXPECT_NE(trickle->error()->localizedDescription().find("timed out"), std::string::npos);

    // A server sending about 300 bytes a second passes the idle time-out and, at a time-out of
    // a few seconds, a fixed count of bytes per span too: the rate asked grows with the span.
    auto slowRate = make("/trickle?n=100000&every=0.0033");
    slowRate->setTimeOutSeconds(4);
    runAsync(slowRate, 60);
    ASSERT_TRUE(slowRate->error());
    EXPECT_EQ(slowRate->error()->code(), 2);
    EXPECT_NE(slowRate->error()->localizedDescription().find("fewer than 4096 bytes"), std::string::npos)
        << slowRate->error()->localizedDescription();

    // A slow head followed by the body is judged from the head on.
    auto steady = make("/slow?n=200000&delay=2&pieces=8");
    steady->setTimeOutSeconds(0.9);
    runAsync(steady);
    ASSERT_FALSE(steady->error()) << steady->error()->localizedDescription();
    EXPECT_EQ(steady->responseData().size(), 200000u);
}

// A body kept in memory is bounded like an inflated one: an endless body fails once it passes
// the bound, a declared length past it fails at once; the connection is not kept.
TEST_F(Exchange, BodiesKeptInMemoryAreBounded) {
    EXPECT_EQ(KXHTTPRequest::kMaximumBodySizeInMemory, std::uint64_t{256} << 20);
    const std::string paths[] = {
        "/endless?chunk=262144",
        "/status?code=200&header=Content-Length:" + std::to_string((std::uint64_t{300} << 20)),
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        auto r = make(path);
        r->setTimeOutSeconds(30);
        // A quarter of a gigabyte crosses the loopback first: minutes on a loaded machine.
        auto rec = runAsync(r, 240);
        ASSERT_TRUE(rec->done);
        ASSERT_TRUE(r->error());
        EXPECT_NE(r->error()->localizedDescription().find("larger than 268435456 bytes"), std::string::npos)
            << r->error()->localizedDescription();
        EXPECT_EQ(r->responseData().size(), 0u);
    }
}

std::string redirectChain(int depth) {
    std::string target = "/echo";
    for (int i = 0; i < depth; ++i) target = "/redirect?code=302&to=" + pctEncode(target);
    return target;
}

TEST_F(Exchange, RedirectsByStatus) {
    struct Case {
        int code;
        bool rfc2616;
        const char* method;  // method that reaches /echo
        bool body;
    } cases[] = {
        {301, false, "GET", false}, {302, false, "GET", false}, {303, false, "GET", false},
        {307, false, "POST", true}, {302, true, "POST", true},  {301, true, "POST", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.rfc2616 ? " rfc2616" : ""));
        auto r = make("/redirect?code=" + std::to_string(c.code) + "&to=%2Fecho");
        r->setShouldUseRFC2616RedirectBehaviour(c.rfc2616);
        r->addRequestHeader("Accept", "text/plain");
        r->addRequestHeader("X-Custom", "1");
        r->appendPostData(Data::fromString("payload"));
        r->setRequestMethod("POST");
        auto rec = runAsync(r);
        ASSERT_TRUE(rec->done) << "the request never reported its end";
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        ASSERT_TRUE(r->originalURL()) << "a request that ran has the URL it started from";
        std::string echo(r->responseData().view());
        EXPECT_EQ(echo.rfind(std::string(c.method) + " /echo", 0), 0u) << echo;
        EXPECT_EQ(echo.find("payload") != std::string::npos, c.body);
        EXPECT_EQ(echo.find("X-Custom") != std::string::npos, c.body);
        EXPECT_NE(echo.find("Accept: text/plain"), std::string::npos);
        EXPECT_EQ(r->redirectCount(), 1);
        EXPECT_EQ(r->originalURL()->absoluteString(), server().url("/redirect?code=" + std::to_string(c.code) + "&to=%2Fecho"));
        EXPECT_EQ(std::count(rec->events.begin(), rec->events.end(), "redirected"), 1);
    }
}

// Every way a body can be given: kept in memory, streamed from a temporary file the request
// makes, streamed from the caller's own file, and compressed. A 307 sends the same body again
// (the temporary file lives until the request ends); a switch to GET sends none of them.
TEST_F(Exchange, RedirectsResendOrDropEveryKindOfBody) {
    enum class Body { Memory, TemporaryFile, CallersFile, Compressed, CompressedFile };
    const std::string callers = dir_ + "/body.txt";
    std::ofstream(callers, std::ios::binary) << "payload";
    for (Body kind : {Body::Memory, Body::TemporaryFile, Body::CallersFile, Body::Compressed, Body::CompressedFile}) {
        for (int code : {307, 301, 302, 303}) {
            SCOPED_TRACE("body kind " + std::to_string(static_cast<int>(kind)) + ", status " + std::to_string(code));
            auto r = make("/redirect?code=" + std::to_string(code) + "&to=%2Fecho");
            bool compressed = kind == Body::Compressed || kind == Body::CompressedFile;
            r->setShouldCompressRequestBody(compressed);
            if (kind == Body::CallersFile || kind == Body::CompressedFile) {
                r->setShouldStreamPostDataFromDisk(true);
                r->setPostBodyFilePath(callers);
            } else {
                r->setShouldStreamPostDataFromDisk(kind == Body::TemporaryFile);
                r->appendPostData(Data::fromString("payload"));
            }
            std::optional<std::string> temporary = kind == Body::TemporaryFile ? r->postBodyFilePath() : std::nullopt;
            r->setRequestMethod("POST");
            ASSERT_TRUE(runAsync(r)->done) << "the request never reported its end";
            if (r->error()) {
                ADD_FAILURE() << r->error()->localizedDescription();
                continue;
            }
            std::string echo(r->responseData().view());
            std::string head = echo.substr(0, echo.find("\r\n\r\n"));
            if (code == 307) {
                EXPECT_EQ(echo.rfind("POST /echo", 0), 0u) << echo;
                if (compressed) {
                    EXPECT_NE(head.find("Content-Encoding: gzip"), std::string::npos) << head;
                    auto body = KXDataDecompressor::uncompressDataError(
                        Data::fromString(echo.substr(head.size() + 4)), nullptr);
                    EXPECT_EQ(body ? std::string(body->view()) : std::string(), "payload");
                } else {
                    EXPECT_NE(echo.find("\r\n\r\npayload"), std::string::npos) << echo;
                }
            } else {
                EXPECT_EQ(echo.rfind("GET /echo", 0), 0u) << echo;
                EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
                EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << head;
                EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
                EXPECT_EQ(echo.size(), head.size() + 4) << echo;
            }
            // The request's own file is gone when it ends; the caller's file is the caller's.
            if (temporary) {
                EXPECT_FALSE(std::filesystem::exists(*temporary));
            }
            EXPECT_TRUE(std::filesystem::exists(callers));
        }
    }
}

TEST_F(Exchange, RedirectTargetsAndLimits) {
    // Relative and absolute locations; five in a row are followed, the sixth fails.
    auto relative = make("/redirect?code=302&to=" + pctEncode("/echo?x=1"));
    relative->startSynchronous();
    EXPECT_EQ(relative->url()->absoluteString(), server().url("/echo?x=1"));

    auto five = make(redirectChain(5));
    five->startSynchronous();
    EXPECT_FALSE(five->error());
    EXPECT_EQ(five->redirectCount(), 5);

    auto six = make(redirectChain(6));
    six->startSynchronous();
    ASSERT_TRUE(six->error());
    EXPECT_EQ(six->error()->code(), 9);

    // Without a Location, or to anything but http and https, the 3xx answer is the result.
    for (const char* path : {"/status?code=301", "/redirect?code=302&to=ftp%3A%2F%2F127.0.0.1%2Fx",
                             "/redirect?code=302&to=file%3A%2F%2F%2Fetc%2Fpasswd"}) {
        SCOPED_TRACE(path);
        auto r = make(path);
        r->startSynchronous();
        EXPECT_FALSE(r->error());
        EXPECT_EQ(r->redirectCount(), 0);
        EXPECT_GE(r->responseStatusCode(), 301);
    }
}

TEST_F(Exchange, ADelegateThatConfirmsRedirectsDecidesWhenTheyAreFollowed) {
    auto r = make("/redirect?code=302&to=%2Fbytes%3Fn%3D10");
    auto confirmer = std::make_shared<RedirectConfirmer>();
    r->setDelegate(confirmer);
    r->startAsynchronous();
    ASSERT_TRUE(runMainLoopUntil([&] { return confirmer->done; }));
    EXPECT_EQ(confirmer->targets, std::vector<std::string>{server().url("/bytes?n=10")});
    EXPECT_FALSE(r->error());
    EXPECT_TRUE(r->responseData().view() == pattern(10));
}

TEST_F(Exchange, BasicCredentialsBeforeTheChallengeAndNoneAfterIt) {
    auto ok = make("/basic-auth?user=u&pass=p");
    ok->setUsername(Value("u"));
    ok->setPassword(Value("p"));
    ok->setAuthenticationScheme(Value("Basic"));
    ok->startSynchronous();
    ASSERT_FALSE(ok->error()) << ok->error()->localizedDescription();
    EXPECT_EQ(ok->responseString().str(), "welcome u");

    // Without credentials to send (the session's that worked above are forgotten), a
    // challenge ends the request with the authentication error; a body file the request made
    // is removed all the same.
    KXHTTPRequest::clearSession();
    auto challenged = make("/basic-auth?user=u&pass=p");
    challenged->setShouldStreamPostDataFromDisk(true);
    challenged->appendPostData(Data::fromString("body"));
    auto made = challenged->postBodyFilePath();
    challenged->startSynchronous();
    ASSERT_TRUE(challenged->error());
    EXPECT_EQ(challenged->error()->code(), 3);
    EXPECT_EQ(challenged->responseStatusCode(), 401);
    ASSERT_TRUE(made);
    EXPECT_FALSE(std::filesystem::exists(*made));
}

TEST_F(Exchange, CredentialsAndCookiesStayWithTheirOrigin) {
    auto setter = make("/cookie?set=sid%3Dsecret");
    setter->startSynchronous();
    ASSERT_EQ(setter->responseCookies().size(), 1u);

    const std::string same = server().url("/echo");
    std::string other = same;
    other.replace(other.find("127.0.0.1"), 9, "localhost");
    struct Case {
        int code;
        std::string target;
        bool keeps;
    } cases[] = {{302, same, true}, {307, same, true}, {302, other, false}, {307, other, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.target);
        auto r = make("/redirect?code=" + std::to_string(c.code) + "&to=" + pctEncode(c.target));
        r->setUsername(Value("user"));
        r->setPassword(Value("pw"));
        r->setAuthenticationScheme(Value("Basic"));
        if (c.code == 307) r->addRequestHeader("Authorization", "Bearer token");
        r->startSynchronous();
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        std::string echo(r->responseData().view());
        EXPECT_EQ(echo.find("Authorization:") != std::string::npos, c.keeps) << echo;
        EXPECT_EQ(echo.find("sid=secret") != std::string::npos, c.keeps) << echo;
    }
}

// The header dictionary is made from the received head only when asked for: it must read as
// the head does, whichever is asked first, and a dictionary set in its place wins.
TEST_F(Exchange, ResponseHeadersReadAsTheHeadWhenAskedFor) {
    auto path = "/status?code=200&header=X-Kind:one&header=Content-Type:text/plain&header=x-KIND:two";
    Ref<Dictionary> heard;
    auto r = make(path);
    r->setHeadersReceivedBlock([&](const Ref<Dictionary>& headers) { heard = headers; });
    r->startSynchronous();
    ASSERT_FALSE(r->error());
    auto headers = r->responseHeaders();
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers, r->responseHeaders());  // made once
    EXPECT_EQ(headers->objectForKey("X-Kind").str(), "one, two");
    EXPECT_TRUE(headers->objectForKey("x-KIND").isNil());  // one entry, under the first spelling
    EXPECT_EQ(headers->objectForKey("Content-Type").str(), "text/plain");
    ASSERT_TRUE(heard);
    EXPECT_NE(heard, headers);  // the listener's copy is its own
    EXPECT_TRUE(heard->isEqual(*headers));

    // Not asked for until the request has ended: the same entries. The server dates each
    // response, and the two may fall in different seconds.
    auto quiet = make(path);
    quiet->startSynchronous();
    ASSERT_TRUE(quiet->responseHeaders());
    auto undated = [](const Ref<Dictionary>& d) {
        auto copy = d->mutableCopy();
        copy->removeObjectForKey(Value("Date"));
        return copy;
    };
    EXPECT_TRUE(undated(quiet->responseHeaders())->isEqual(*undated(headers)));

    quiet->setResponseHeaders(Dictionary::of({{"X-Kind", "set"}}));
    EXPECT_EQ(quiet->responseHeaders()->objectForKey("X-Kind").str(), "set");
    quiet->setResponseHeaders(nullptr);
    EXPECT_FALSE(quiet->responseHeaders());
}

// Field names are matched in any letter case: a head spelt in capitals or in small letters
// gives what the usual spelling gives.
TEST_F(Exchange, TheHeadIsReadWhateverTheLetterCaseOfItsNames) {
    struct Case {
        const char* header;
        std::function<void(KXHTTPRequest&)> check;
    } cases[] = {
        {"SET-COOKIE:shout=1",
         [](KXHTTPRequest& r) {
             ASSERT_EQ(r.responseCookies().size(), 1u);
             EXPECT_EQ(r.responseCookies()[0]->name(), "shout");
         }},
        {"set-cookie:quiet=2",
         [](KXHTTPRequest& r) {
             ASSERT_EQ(r.responseCookies().size(), 1u);
             EXPECT_EQ(r.responseCookies()[0]->name(), "quiet");
         }},
        {"X-Other:1", [](KXHTTPRequest& r) { EXPECT_TRUE(r.responseCookies().empty()); }},
        {"CONTENT-LENGTH:10", [](KXHTTPRequest& r) { EXPECT_EQ(r.contentLength(), 10u); }},
        {"content-type:text/plain%3B%20charset%3Dutf-8",
         [](KXHTTPRequest& r) { EXPECT_EQ(r.responseEncoding(), kKXUTF8StringEncoding); }},
        {"CONNECTION:Close", [](KXHTTPRequest& r) { EXPECT_FALSE(r.connectionCanBeReused()); }},
        {"keep-ALIVE:timeout=7%2C%20max=50",
         [](KXHTTPRequest& r) {
             EXPECT_TRUE(r.connectionCanBeReused());
             EXPECT_EQ(r.persistentConnectionTimeoutSeconds(), 7);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        auto r = make(std::string("/status?code=200&header=") + c.header);
        r->setUseCookiePersistence(false);  // the cookies stay with this request
        r->startSynchronous();
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        EXPECT_EQ(std::string(r->responseData().view()), "status 200");
        c.check(*r);
    }
}

TEST_F(Exchange, CookiesAreStoredAndSent) {
    auto r = make("/cookie?set=a%3D1&set=b%3D2");
    r->startSynchronous();
    EXPECT_EQ(r->responseCookies().size(), 2u);
    auto back = make("/cookie");
    back->startSynchronous();
    EXPECT_EQ(std::string(back->responseData().view()), "a=1; b=2");

    auto without = make("/cookie");
    without->setUseCookiePersistence(false);
    without->startSynchronous();
    EXPECT_EQ(std::string(without->responseData().view()), "");
}

TEST_F(Exchange, ProgressFiguresForAKnownUploadAndDownload) {
    auto up = make("/echo");
    up->setRequestMethod("PUT");
    up->appendPostData(Data::fromString(pattern(1000)));
    auto upRec = std::make_shared<ExchangeRecorder>();
    up->setUploadProgressDelegate(upRec);
    runAsync(up);
    ASSERT_TRUE(runMainLoopUntil([&] { return !upRec->progress.empty() && upRec->progress.back() == 1.0; }, 5.0));
    EXPECT_EQ(upRec->uploadSize, 1000);
    EXPECT_EQ(upRec->sent, 1000);

    auto down = make("/bytes?n=100000");
    auto downRec = std::make_shared<ExchangeRecorder>();
    down->setDownloadProgressDelegate(downRec);
    runAsync(down);
    ASSERT_TRUE(runMainLoopUntil([&] { return !downRec->progress.empty() && downRec->progress.back() == 1.0; }, 5.0));
    EXPECT_EQ(downRec->downloadSize, 100000);
    EXPECT_EQ(downRec->received, 100000);
    EXPECT_EQ(downRec->progress.front(), 0.0);

    // No length announced: one step of whole-request progress.
    auto chunked = make("/chunked?n=5000");
    auto chunkedRec = std::make_shared<ExchangeRecorder>();
    chunked->setDownloadProgressDelegate(chunkedRec);
    runAsync(chunked);
    ASSERT_TRUE(runMainLoopUntil([&] { return chunkedRec->received == 1; }, 5.0));
    EXPECT_EQ(chunkedRec->downloadSize, 1);
    EXPECT_FALSE(chunked->showAccurateProgress());
}

TEST_F(Exchange, CancelReportsCodeFourAndLeavesNoPartialFile) {
    auto r = make("/slow?n=200000&delay=3&pieces=30");
    std::string temp = dir_ + "/partial.bin";
    r->setDownloadDestinationPath(dir_ + "/never.bin");
    r->setTemporaryFileDownloadPath(temp);
    auto rec = std::make_shared<ExchangeRecorder>();
    r->setDelegate(rec);
    r->startAsynchronous();
    ASSERT_TRUE(runMainLoopUntil([&] { return r->totalBytesRead() > 0; }));
    r->cancel();
    ASSERT_TRUE(runMainLoopUntil([&] { return rec->done; }, 5.0));
    EXPECT_EQ(rec->events.back(), "failed");
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->code(), 4);
    // The failure is reported before the operation's cancelled state is set.
    EXPECT_TRUE(runMainLoopUntil([&] { return r->isCancelled() && r->isFinished(); }, 5.0));
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/never.bin"));

    // Cancelling a finished request reports nothing more; cleared receivers hear nothing.
    r->cancel();
    auto quiet = make("/slow?n=1000&delay=1");
    auto quietRec = std::make_shared<ExchangeRecorder>();
    quiet->setDelegate(quietRec);
    quiet->startAsynchronous();
    quiet->clearDelegatesAndCancel();
    EXPECT_TRUE(runMainLoopUntil([&] { return quiet->isFinished(); }, 5.0));
    runMainLoopUntil([] { return false; }, 0.1);
    EXPECT_EQ(std::count(rec->events.begin(), rec->events.end(), "failed"), 1);
    EXPECT_TRUE(quietRec->events.empty() || quietRec->events == std::vector<std::string>{"started"});
}

TEST_F(Exchange, ADataReceiverTakesEveryChunkAndNothingIsKept) {
    for (const char* path : {"/bytes?n=100000", "/gzip?n=100000"}) {
        SCOPED_TRACE(path);
        auto r = make(path);
        r->setShouldWaitToInflateCompressedResponses(false);  // chunks arrive inflated
        std::string got;
        r->setDataReceivedBlock([&got](const Data& d) { got.append(d.view()); });
        auto rec = runAsync(r);
        EXPECT_FALSE(r->error());
        EXPECT_TRUE(got == pattern(100000));
        EXPECT_TRUE(r->responseData().empty());
    }
}

TEST_F(Exchange, SynchronousRequestsLeaveQueuedMainThreadCallsAlone) {
    bool ran = false;
    plat::performOnMainThread([&] { ran = true; }, false);
    auto r = make("/bytes?n=10");
    r->startSynchronous();
    EXPECT_FALSE(r->error());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(runMainLoopUntil([&] { return ran; }, 5.0));
}

// The activity indicator is on while a request runs and goes out, on the main thread, once
// the last one has ended.
TEST_F(Exchange, TheActivityIndicatorGoesOutAfterTheLastRequest) {
    auto r = make("/slow?n=1000&delay=1&pieces=2");
    auto rec = std::make_shared<ExchangeRecorder>();
    r->setDelegate(rec);
    r->startAsynchronous();
    ASSERT_TRUE(runMainLoopUntil([&] { return r->totalBytesRead() > 0; }));
    EXPECT_TRUE(KXHTTPRequest::networkActivityIndicatorVisible());
    ASSERT_TRUE(runMainLoopUntil([&] { return rec->done; }));
    EXPECT_TRUE(runMainLoopUntil([] { return !KXHTTPRequest::networkActivityIndicatorVisible(); }));
}

TEST_F(Exchange, TextIsDecodedInTheResponseCharset) {
    struct Case {
        const char* path;
        const char* text;
    } cases[] = {
        {"/status?code=200&header=Content-Type:text/plain%3B%20charset%3Dutf-8", "status 200"},
        {"/status?code=200", "status 200"},
    };
    for (const auto& c : cases) {
        auto r = make(c.path);
        r->startSynchronous();
        EXPECT_EQ(r->responseString().str(), c.text);
    }
    // Any set the platform knows decodes; bytes that are not valid in it give no text; an
    // unknown name leaves the default, Latin-1.
    struct Coded {
        const char* charset;
        const char* hex;
        const char* text;  // null: no text
    } coded[] = {
        {"utf-16", "fffe6800e9006c006c006f00", "h\u00e9llo"},
        {"UTF-16", "00680065", "he"},
        {"utf-16le", "6800e900", "h\u00e9"},
        {"iso-8859-15", "3520a4", "5 \u20ac"},
        {"shift_jis", "82a082a2", "\u3042\u3044"},
        {"koi8-r", "edc9d2", "\u041c\u0438\u0440"},
        {"\"windows-1251\"", "cce8f0", "\u041c\u0438\u0440"},
        {"utf-16", "d8000041", nullptr},  // a high surrogate without its pair
        {"x-no-such-set", "e9", "\u00e9"},
    };
    for (const auto& c : coded) {
        SCOPED_TRACE(c.charset);
        auto r = make(std::string("/text?hex=") + c.hex + "&charset=" + pctEncode(c.charset));
        r->startSynchronous();
        ASSERT_FALSE(r->error());
        if (c.text) EXPECT_EQ(r->responseString(), Value(c.text));
        else EXPECT_TRUE(r->responseString().isAbsent()) << r->responseString().description();
    }
    auto empty = make("/bytes?n=0");
    empty->startSynchronous();
    EXPECT_TRUE(empty->responseString().isString());
    EXPECT_EQ(empty->responseString().str(), "");
    EXPECT_EQ(empty->responseEncoding(), kKXISOLatin1StringEncoding);
}

}  // namespace
}  // namespace kx
