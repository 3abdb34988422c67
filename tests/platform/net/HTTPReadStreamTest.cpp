#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "StreamHelpers.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/ManualClock.h"
#include <condition_variable>
#include "platform/foundation/Thread.h"
#include "platform/runtime/Dictionary.h"

namespace plat::nettest {
namespace {

using kx_test::TestHTTPServer;

TestHTTPServer& server() {
    auto& s = TestHTTPServer::shared();
    EXPECT_TRUE(s.isRunning());
    return s;
}

std::string hostField() { return "Host: 127.0.0.1:" + std::to_string(server().port()) + "\r\n"; }

// The request as the server saw it goes on the wire exactly as the message says: no fields of
// the transport's own, the body from memory or from a stream, chunked when its length is not
// given.
TEST(HTTPReadStream, SendsExactlyTheMessage) {
    TempFolder folder;
    const std::string fileBody = pattern(300000);
    const std::string filePath = folder.file("body.bin", fileBody);
    enum class Body { None, Memory, File, FileUnsized };
    struct Case {
        const char* method;
        Body body;
        std::string expectedHead;  // after the request line and Host
        std::string expectedBody;
    };
    const Case cases[] = {
        {"GET", Body::None, "X-Test: one\r\n\r\n", ""},
        {"DELETE", Body::None, "X-Test: one\r\n\r\n", ""},
        {"POST", Body::Memory, "X-Test: one\r\nContent-Length: 5\r\n\r\n", "hello"},
        {"PUT", Body::File, "X-Test: one\r\nContent-Length: 300000\r\n\r\n", fileBody},
        {"POST", Body::FileUnsized, "Transfer-Encoding: chunked\r\nX-Test: one\r\n\r\n", fileBody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " body kind " + std::to_string(static_cast<int>(c.body)));
        auto message = request(c.method, server().url("/echo"));
        message->setHeaderField("X-Test", "one");
        kx::Ref<HTTPReadStream> stream;
        switch (c.body) {
            case Body::None: stream = HTTPReadStream::create(*message); break;
            case Body::Memory:
                message->setHeaderField("Content-Length", "5");
                message->setBody(kx::Data::fromString("hello"));
                stream = HTTPReadStream::create(*message);
                break;
            case Body::File:
                message->setHeaderField("Content-Length", std::to_string(fileBody.size()));
                stream = HTTPReadStream::create(*message, InputStream::withFileAtPath(filePath));
                break;
            case Body::FileUnsized:
                stream = HTTPReadStream::create(*message, InputStream::withFileAtPath(filePath));
                break;
        }
        Exchange ex = run(stream);
        ASSERT_TRUE(ex.finished);
        ASSERT_FALSE(ex.error) << ex.error->localizedDescription();
        ASSERT_TRUE(ex.response);
        EXPECT_EQ(ex.response->statusCode(), 200);
        const std::string expected =
            std::string(c.method) + " /echo HTTP/1.1\r\n" + hostField() + c.expectedHead + c.expectedBody;
        EXPECT_EQ(ex.body.size(), expected.size());
        EXPECT_TRUE(ex.body == expected) << ex.body.substr(0, 300);
        EXPECT_EQ(stream->requestBytesWritten(), c.expectedBody.size());
    }
}

TEST(HTTPReadStream, FailingBodyStreamFailsTheExchange) {
    auto message = request("PUT", server().url("/echo"));
    message->setHeaderField("Content-Length", "100");
    Exchange ex = run(HTTPReadStream::create(*message, InputStream::withFileAtPath("/no/such/body")));
    ASSERT_TRUE(ex.finished);
    ASSERT_TRUE(ex.error);
    EXPECT_EQ(ex.error->domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(ex.error->code(), ENOENT);
}

TEST(HTTPReadStream, HeadGetsTheHeadOnly) {
    auto message = request("HEAD", server().url("/bytes?n=500"));
    Exchange ex = run(HTTPReadStream::create(*message));
    ASSERT_TRUE(ex.finished);
    ASSERT_FALSE(ex.error);
    EXPECT_EQ(ex.response->headerField("content-length"), "500");
    EXPECT_EQ(ex.body, "");
}

// Streams of one loop take up the handles earlier streams used: nothing of an earlier
// request (its method, body, fields or missing body) reaches a later one.
TEST(HTTPReadStream, EachStreamSendsItsOwnRequestAfterOthers) {
    struct Case {
        const char* method;
        const char* body;
        const char* field;  // X-Test value, or none
        std::string expected;  // the echo: request line, Host, then what follows
    };
    const std::string host = hostField();
    const Case cases[] = {
        {"POST", "hello", "one", "POST /echo HTTP/1.1\r\n" + host + "X-Test: one\r\nContent-Length: 5\r\n\r\nhello"},
        {"GET", "", nullptr, "GET /echo HTTP/1.1\r\n" + host + "\r\n"},
        {"HEAD", "", "two", ""},
        {"GET", "", nullptr, "GET /echo HTTP/1.1\r\n" + host + "\r\n"},
        {"DELETE", "", nullptr, "DELETE /echo HTTP/1.1\r\n" + host + "\r\n"},
        {"PUT", "abc", nullptr, "PUT /echo HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc"},
        {"GET", "", nullptr, "GET /echo HTTP/1.1\r\n" + host + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        auto message = request(c.method, server().url("/echo"));
        if (c.field) message->setHeaderField("X-Test", c.field);
        if (*c.body) {
            message->setHeaderField("Content-Length", std::to_string(std::string_view(c.body).size()));
            message->setBody(kx::Data::fromString(c.body));
        }
        auto stream = HTTPReadStream::create(*message);
        stream->setAttemptPersistentConnection(true);
        Exchange ex = run(stream);
        ASSERT_TRUE(ex.finished);
        ASSERT_FALSE(ex.error) << ex.error->localizedDescription();
        EXPECT_EQ(ex.response->statusCode(), 200);
        EXPECT_EQ(ex.body, c.expected);
    }
}

TEST(HTTPReadStream, HTTP10RequestLine) {
    auto message = HTTPMessage::request("GET", URL::withString(server().url("/echo")), HTTPMessage::kVersion1_0);
    Exchange ex = run(HTTPReadStream::create(*message));
    ASSERT_FALSE(ex.error);
    EXPECT_EQ(ex.body.rfind("GET /echo HTTP/1.0\r\n", 0), 0u) << ex.body;
}

// Bodies come back whole and as sent: de-chunked, gzip left encoded, and through the
// back-pressure limit when the client reads in small pieces.
TEST(HTTPReadStream, ReceivesBodiesAsSent) {
    struct Case {
        std::string path;
        std::size_t readChunk;
        std::string expected;
        std::string contentEncoding;
    };
    std::string gz;
    const Case cases[] = {
        {"/bytes?n=0", 16384, "", ""},
        {"/bytes?n=1", 16384, pattern(1), ""},
        {"/chunked?n=100000&chunk=777", 16384, pattern(100000), ""},
        {"/bytes?n=3000000", 65536, pattern(3000000), ""},
        {"/bytes?n=300000", 1000, pattern(300000), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto message = request("GET", server().url(c.path));
        Exchange ex = run(HTTPReadStream::create(*message), c.readChunk, 20.0);
        ASSERT_TRUE(ex.finished);
        ASSERT_FALSE(ex.error) << ex.error->localizedDescription();
        EXPECT_EQ(ex.body.size(), c.expected.size());
        EXPECT_TRUE(ex.body == c.expected);
        EXPECT_EQ(ex.events.front(), StreamEvent::OpenCompleted);
        EXPECT_EQ(ex.events.back(), StreamEvent::EndEncountered);
    }
}

TEST(HTTPReadStream, GzipBodyStaysEncoded) {
    auto message = request("GET", server().url("/gzip?n=5000"));
    message->setHeaderField("Accept-Encoding", "gzip");
    Exchange ex = run(HTTPReadStream::create(*message));
    ASSERT_FALSE(ex.error);
    EXPECT_EQ(ex.response->headerField("Content-Encoding"), "gzip");
    ASSERT_GE(ex.body.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(ex.body[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(ex.body[1]), 0x8b);
    EXPECT_EQ(std::to_string(ex.body.size()), ex.response->headerField("Content-Length"));
}

TEST(HTTPReadStream, ChallengeIsAnOrdinaryResponse) {
    for (const char* path : {"/basic-auth?user=u&pass=p", "/status?code=407&header=Proxy-Authenticate:Basic"}) {
        SCOPED_TRACE(path);
        auto message = request("GET", server().url(path));
        Exchange ex = run(HTTPReadStream::create(*message));
        ASSERT_TRUE(ex.finished);
        ASSERT_FALSE(ex.error);
        EXPECT_TRUE(ex.response->statusCode() == 401 || ex.response->statusCode() == 407);
        EXPECT_TRUE(ex.response->headerField("WWW-Authenticate") || ex.response->headerField("Proxy-Authenticate"));
        EXPECT_FALSE(ex.body.empty());
    }
}

TEST(HTTPReadStream, RedirectIsNotFollowed) {
    auto message = request("GET", server().url("/redirect?code=302&to=/echo"));
    Exchange ex = run(HTTPReadStream::create(*message));
    ASSERT_FALSE(ex.error);
    EXPECT_EQ(ex.response->statusCode(), 302);
    EXPECT_EQ(ex.response->headerField("Location"), "/echo");
    EXPECT_EQ(ex.response->statusLine(), "HTTP/1.1 302 Found");
}

// A body that stops before its announced end is an error, not a short success.
TEST(HTTPReadStream, TruncatedBodyIsConnectionLost) {
    for (const char* path : {"/truncate?n=20000", "/truncate-chunked?n=20000", "/drop"}) {
        SCOPED_TRACE(path);
        auto message = request("GET", server().url(path));
        Exchange ex = run(HTTPReadStream::create(*message));
        ASSERT_TRUE(ex.finished);
        ASSERT_TRUE(ex.error);
        EXPECT_TRUE(HTTPReadStream::isConnectionLostError(*ex.error)) << ex.error->descriptionText();
        EXPECT_EQ(ex.events.back(), StreamEvent::ErrorOccurred);
    }
}

TEST(HTTPReadStream, UnreachablePortIsCannotConnect) {
    auto message = request("GET", "http://127.0.0.1:1/");
    Exchange ex = run(HTTPReadStream::create(*message));
    ASSERT_TRUE(ex.error);
    EXPECT_EQ(ex.error->domain(), kNetworkErrorDomain);
    EXPECT_EQ(ex.error->code(), static_cast<int>(NetworkError::CannotConnectToHost));
}

// Streams of one id share a connection; a new id or a stream that does not ask for a
// persistent connection gets its own. The server's count of connections is the proof.
TEST(HTTPReadStream, ConnectionReuseFollowsStreamIDs) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> ids;
        bool persistent;
        int connections;
    };
    const Case cases[] = {
        {"same id three times", {101, 101, 101}, true, 1},
        {"two ids", {102, 103, 102}, true, 2},
        {"not persistent", {104, 104}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().resetCounts();
        for (auto id : c.ids) {
            Exchange ex = get(server().url("/echo"), id, c.persistent);
            ASSERT_FALSE(ex.error) << ex.error->localizedDescription();
        }
        EXPECT_EQ(server().connectionCount(), c.connections);
        EXPECT_EQ(server().requestCount(), static_cast<int>(c.ids.size()));
    }
}

// Streams in flight together on one loop each keep their connection alive for the next
// round of the same ids: two rounds of four open four connections, and every body is whole.
TEST(HTTPReadStream, ConcurrentStreamsHandTheirConnectionsOn) {
    server().resetCounts();
    constexpr int kStreams = 4;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<kx::Ref<HTTPReadStream>> streams;
        std::vector<Exchange> exchanges(kStreams);
        for (int i = 0; i < kStreams; ++i) {
            auto s = HTTPReadStream::create(*request("GET", server().url("/bytes?n=" + std::to_string(20000 + i))));
            s->setAttemptPersistentConnection(true);
            s->setStreamID(301 + i);
            attach(s, exchanges[i], 1000);
            s->scheduleInRunLoop(RunLoop::current(), kMode);
            s->open();
            streams.push_back(s);
        }
        ASSERT_TRUE(runUntil([&] {
            return std::all_of(exchanges.begin(), exchanges.end(), [](const Exchange& e) { return e.finished; });
        }));
        for (int i = 0; i < kStreams; ++i) {
            ASSERT_FALSE(exchanges[i].error) << exchanges[i].error->descriptionText();
            EXPECT_TRUE(exchanges[i].body == pattern(20000 + i)) << "stream " << i;
            streams[i]->close();
        }
    }
    EXPECT_EQ(server().connectionCount(), kStreams);
    EXPECT_EQ(server().requestCount(), 2 * kStreams);
}

// Streams of one loop scheduled in different modes go on only while the loop runs their own
// mode, also when a kept-alive connection passes from a stream of one mode to the next
// stream of another.
TEST(HTTPReadStream, StreamsOfOneLoopKeepToTheirModes) {
    constexpr const char* kOtherMode = "NetTestOtherMode";
    auto loop = RunLoop::current();
    server().resetCounts();
    // The connection is made for a stream of the first mode...
    Exchange first = get(server().url("/echo"), 401);
    ASSERT_FALSE(first.error);

    // ... and taken up by one of the other mode while a stream of the first mode is under way.
    auto waiting = HTTPReadStream::create(*request("GET", server().url("/slow?n=3000&delay=0.2&pieces=2")));
    Exchange waitingEx;
    attach(waiting, waitingEx);
    waiting->scheduleInRunLoop(loop, kMode);
    waiting->open();
    auto other = HTTPReadStream::create(*request("GET", server().url("/slow?n=5000&delay=0.2&pieces=2")));
    other->setAttemptPersistentConnection(true);
    other->setStreamID(401);
    Exchange otherEx;
    attach(other, otherEx);
    other->scheduleInRunLoop(loop, kOtherMode);
    other->open();
    ASSERT_TRUE(runUntil([&] { return otherEx.finished; }, 30.0, kOtherMode));
    ASSERT_FALSE(otherEx.error) << otherEx.error->descriptionText();
    EXPECT_TRUE(otherEx.body == pattern(5000));
    EXPECT_TRUE(waitingEx.events.empty());

    ASSERT_TRUE(runUntil([&] { return waitingEx.finished; }));
    ASSERT_FALSE(waitingEx.error) << waitingEx.error->descriptionText();
    EXPECT_TRUE(waitingEx.body == pattern(3000));
    EXPECT_EQ(server().connectionCount(), 2);
    other->close();
    waiting->close();
}

// A kept-alive connection the server has dropped is reported as lost, not silently sent
// again; the caller's retry with a new id gets a fresh connection.
TEST(HTTPReadStream, DroppedKeptAliveConnectionIsReportedLost) {
    server().resetCounts();
    Exchange first = get(server().url("/echo"), 201);
    ASSERT_FALSE(first.error);
    Exchange second = get(server().url("/drop-reused"), 201);
    ASSERT_TRUE(second.error);
    EXPECT_TRUE(HTTPReadStream::isConnectionLostError(*second.error)) << second.error->descriptionText();
    EXPECT_EQ(server().connectionCount(), 1);
    Exchange retry = get(server().url("/drop-reused"), 202);
    ASSERT_FALSE(retry.error);
    EXPECT_EQ(retry.response->statusCode(), 200);
    EXPECT_EQ(server().connectionCount(), 2);
}

TEST(HTTPReadStream, SelfSignedCertificateNeedsValidationOff) {
    struct Case {
        bool validate;
        bool fails;
    };
    // Validating again after a stream that did not: the handle that stream left behind checks
    // what this one asks for.
    for (const Case c : {Case{true, true}, Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.validate ? "validating" : "not validating");
        auto message = request("GET", server().tlsURL("/bytes?n=10"));
        auto stream = HTTPReadStream::create(*message);
        HTTPReadStream::SSLSettings ssl;
        ssl.validatesCertificateChain = c.validate;
        ssl.validatesPeerName = c.validate;
        stream->setSSLSettings(ssl);
        Exchange ex = run(stream);
        ASSERT_TRUE(ex.finished);
        if (c.fails) {
            ASSERT_TRUE(ex.error);
            EXPECT_TRUE(HTTPReadStream::isTLSError(*ex.error)) << ex.error->descriptionText();
            EXPECT_EQ(ex.error->code(), static_cast<int>(TLSError::NoRootCertificate));
        } else {
            ASSERT_FALSE(ex.error) << ex.error->descriptionText();
            EXPECT_EQ(ex.body, pattern(10));
        }
    }
}

// A client identity is loaded for the handshake (with further certificates after it); one
// that cannot be loaded is a secure-connection error.
TEST(HTTPReadStream, ClientIdentity) {
    TempFolder folder;
    const std::string cert = server().certificatePath();
    const std::string key = cert.substr(0, cert.rfind('/')) + "/key.pem";
    std::ifstream c(cert), k(key);
    const std::string pem = std::string(std::istreambuf_iterator<char>(c), {}) + std::string(std::istreambuf_iterator<char>(k), {});
    const std::string identity = folder.file("identity.pem", pem);
    struct Case {
        std::string identity;
        bool fails;
    };
    for (const Case& tc : {Case{identity, false}, Case{folder / "missing.pem", true}}) {
        SCOPED_TRACE(tc.identity);
        auto m = request("GET", server().tlsURL("/bytes?n=3"));
        auto s = HTTPReadStream::create(*m);
        HTTPReadStream::SSLSettings ssl;
        ssl.validatesCertificateChain = false;
        ssl.clientIdentityPath = tc.identity;
        ssl.clientCertificatePaths = {cert};
        s->setSSLSettings(ssl);
        Exchange ex = run(s);
        ASSERT_TRUE(ex.finished);
        if (tc.fails) {
            ASSERT_TRUE(ex.error);
            EXPECT_EQ(ex.error->code(), static_cast<int>(TLSError::BadCertificate)) << ex.error->descriptionText();
        } else {
            ASSERT_FALSE(ex.error) << ex.error->descriptionText();
            EXPECT_EQ(ex.body, pattern(3));
        }
    }
}

// Off the run loop a stream does nothing and reports nothing; back on, it carries on.
TEST(HTTPReadStream, UnscheduledStreamWaitsForItsRunLoop) {
    auto loop = RunLoop::current();
    auto message = request("GET", server().url("/bytes?n=200000"));
    auto stream = HTTPReadStream::create(*message);
    Exchange ex;
    attach(stream, ex);
    stream->scheduleInRunLoop(loop, kMode);
    stream->open();
    // Let the first bytes arrive, then take the stream off.
    ASSERT_TRUE(runUntil([&] { return !ex.body.empty(); }));
    stream->unscheduleFromRunLoop(loop, kMode);
    EXPECT_FALSE(stream->isScheduled());
    const auto eventsBefore = ex.events.size();
    const auto bodyBefore = ex.body.size();
    runUntil([] { return false; }, 0.3);
    EXPECT_EQ(ex.events.size(), eventsBefore);
    EXPECT_EQ(ex.body.size(), bodyBefore);
    stream->scheduleInRunLoop(loop, kMode);
    ASSERT_TRUE(runUntil([&] { return ex.finished; }));
    EXPECT_FALSE(ex.error);
    EXPECT_TRUE(ex.body == pattern(200000));
    stream->close();
}

// A synchronous caller runs its loop in a private mode: the stream's events come, queued
// main-thread calls wait for the default mode.
TEST(HTTPReadStream, PrivateModeRunsOnlyTheStream) {
    ASSERT_TRUE(Thread::isMainThread());
    bool queuedCallRan = false;
    performOnMainThread([&] { queuedCallRan = true; }, false);
    Exchange ex = get(server().url("/bytes?n=1000"));
    EXPECT_TRUE(ex.finished);
    EXPECT_FALSE(ex.error);
    EXPECT_FALSE(queuedCallRan);
    RunLoop::main()->runUntilIdle();
    EXPECT_TRUE(queuedCallRan);
}

// Once its streams have ended and their connection is closed, a mode holds nothing of theirs
// for long: a run in it ends by itself rather than waiting out its time limit.
TEST(HTTPReadStream, ModeOfEndedStreamsEmptiesAgain) {
    const char* mode = "NetTestEndedMode";  // no other test's connection is watched in it
    auto loop = RunLoop::current();
    // Streams one after another keep the mode's sources between them (a stream starting while
    // they linger puts their release off); after the last they go, and a later round in the
    // mode brings them back and lets them go again.
    for (int streams : {2, 1}) {
        SCOPED_TRACE(std::to_string(streams) + " streams in a row");
        for (int i = 0; i < streams; ++i) {
            auto stream = HTTPReadStream::create(*request("GET", server().url("/bytes?n=1000")));
            stream->setAttemptPersistentConnection(false);
            Exchange ex;
            attach(stream, ex);
            stream->scheduleInRunLoop(loop, mode);
            stream->open();
            ASSERT_TRUE(runUntil([&] { return ex.finished; }, 30.0, mode));
            stream->close();
        }
        EXPECT_EQ(loop->runMode(mode, Clock::now() + 30.0, false), RunLoop::RunResult::Finished);
    }
}

// A stream closed in the middle of its exchange, with unread bytes still to be reported, hears
// nothing more; the next stream of the loop, which takes up what the closed one leaves behind,
// hears its own exchange exactly: opened once, its bytes, its end.
TEST(HTTPReadStream, StreamAfterAClosedOneHearsOnlyItsOwnExchange) {
    auto loop = RunLoop::current();
    Exchange first;
    auto closedEarly = HTTPReadStream::create(*request("GET", server().url("/slow?n=4000&delay=0.2&pieces=4")));
    attach(closedEarly, first, 10);  // reads little at a time: bytes stay waiting
    closedEarly->scheduleInRunLoop(loop, kMode);
    closedEarly->open();
    ASSERT_TRUE(runUntil([&] { return !first.body.empty(); }));
    closedEarly->close();
    const std::size_t heard = first.events.size();

    Exchange next = get(server().url("/bytes?n=3000"));
    ASSERT_TRUE(next.finished);
    ASSERT_FALSE(next.error) << next.error->descriptionText();
    EXPECT_EQ(next.body, pattern(3000));
    ASSERT_FALSE(next.events.empty());
    EXPECT_EQ(next.events.front(), StreamEvent::OpenCompleted);
    EXPECT_EQ(next.events.back(), StreamEvent::EndEncountered);
    EXPECT_EQ(std::count(next.events.begin(), next.events.end(), StreamEvent::OpenCompleted), 1);
    EXPECT_EQ(std::count(next.events.begin(), next.events.end(), StreamEvent::EndEncountered), 1);
    EXPECT_EQ(first.events.size(), heard);
    EXPECT_FALSE(first.finished);
}

// Network timing inside the stream runs on real time, so exchanges go on while a test holds
// the application's clock still.
TEST(HTTPReadStream, WorksWhileTheClockStandsStill) {
    const std::string address = server().url("/slow?n=30000&delay=0.3&pieces=3");
    auto clock = ManualClock::install();
    auto loop = RunLoop::current();
    std::mutex m;
    std::condition_variable cv;
    bool over = false;
    // Under a still clock a run loop waits for sources only; the watchdog bounds a failure.
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return over; })) loop->stop();
    });
    Exchange ex = get(address);
    {
        std::lock_guard lock(m);
        over = true;
    }
    cv.notify_all();
    watchdog.join();
    Clock::install(nullptr);
    ASSERT_TRUE(ex.finished);
    ASSERT_FALSE(ex.error) << ex.error->descriptionText();
    EXPECT_TRUE(ex.body == pattern(30000));
}

// A stream closed from another thread while its response still arrives hears nothing more. A
// second stream fetching the same response on the same loop is the witness: once it has ended,
// the closed stream's pieces have arrived too.
TEST(HTTPReadStream, CloseFromAnotherThread) {
    std::mutex m;
    std::condition_variable changed;
    bool sawBytes = false, witnessEnded = false;
    std::atomic<bool> closed{false};
    std::atomic<int> eventsAfterClose{0};
    std::atomic<bool> done{false};
    kx::Ref<HTTPReadStream> stream;
    kx::Ref<RunLoop> workerLoop;
    const std::string address = server().url("/slow?n=4000&delay=1&pieces=8");
    std::thread worker([&] {
        auto s = HTTPReadStream::create(*request("GET", address));
        auto witness = HTTPReadStream::create(*request("GET", address));
        {
            std::lock_guard lock(m);
            stream = s;
            workerLoop = RunLoop::current();
        }
        const unsigned events = StreamEvent::HasBytesAvailable | StreamEvent::EndEncountered | StreamEvent::ErrorOccurred;
        s->setClient(events, [&](HTTPReadStream& st, unsigned) {
            if (closed) ++eventsAfterClose;
            std::uint8_t buf[512];
            if (st.read(buf, sizeof buf) > 0) {
                std::lock_guard lock(m);
                sawBytes = true;
                changed.notify_all();
            }
        });
        witness->setClient(events, [&](HTTPReadStream& st, unsigned event) {
            std::uint8_t buf[512];
            while (st.hasBytesAvailable() && st.read(buf, sizeof buf) > 0) {
            }
            if (event & (StreamEvent::EndEncountered | StreamEvent::ErrorOccurred)) {
                std::lock_guard lock(m);
                witnessEnded = true;
                changed.notify_all();
            }
        });
        for (auto& each : {s, witness}) {
            each->scheduleInRunLoop(RunLoop::current(), RunLoop::kDefaultMode);
            each->open();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            RunLoop::current()->runMode(RunLoop::kDefaultMode, Clock::now() + 0.02);
        }
        witness->close();
    });
    {
        std::unique_lock lock(m);
        changed.wait_for(lock, std::chrono::seconds(15), [&] { return sawBytes; });
        if (sawBytes) {
            closed = true;
            stream->close();
            changed.wait_for(lock, std::chrono::seconds(15), [&] { return witnessEnded; });
        }
    }
    // Two more turns of the worker's loop: whatever its last wait found is dispatched by then.
    if (closed) {
        plat::DeclaredWait declared("the test's own worker loop, which it steps to see what its last wait found");
        for (int turn = 0; turn < 2; ++turn) workerLoop->perform([] {}, /*wait=*/true);
    }
    done = true;
    worker.join();
    ASSERT_TRUE(sawBytes);
    EXPECT_TRUE(witnessEnded);
    EXPECT_EQ(eventsAfterClose.load(), 0);
    EXPECT_EQ(stream->status(), StreamStatus::Closed);
}

// Through an HTTP proxy the request goes to the proxy in absolute form; through a tunnel the
// proxy's refusal is an ordinary response, and its credentials never reach the host.
TEST(HTTPReadStream, ProxiesAndTunnels) {
    // The environment's exceptions do not apply: the stream's proxy is used for every host.
    for (const char* noProxy : {static_cast<const char*>(nullptr), "*"}) {
        SCOPED_TRACE(noProxy ? "no_proxy=*" : "no no_proxy");
        if (noProxy) {
            ::setenv("no_proxy", noProxy, 1);
            ::setenv("NO_PROXY", noProxy, 1);
        }
        auto message = request("GET", "http://proxied.invalid/echo");
        auto stream = HTTPReadStream::create(*message);
        stream->setHTTPProxy("127.0.0.1", server().port());
        Exchange viaProxy = run(stream);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
        ASSERT_FALSE(viaProxy.error) << viaProxy.error->descriptionText();
        EXPECT_EQ(viaProxy.body.rfind("GET http://proxied.invalid/echo HTTP/1.1\r\n", 0), 0u) << viaProxy.body;
    }

    struct Case {
        bool credentials;
        int status;
    };
    for (const Case c : {Case{false, 407}, Case{true, 200}}) {
        SCOPED_TRACE(c.credentials ? "with credentials" : "without credentials");
        auto m = request("GET", server().tlsURL("/echo"));
        if (c.credentials) m->setHeaderField("Proxy-Authorization", "Basic dXNlcjpwYXNz");
        auto s = HTTPReadStream::create(*m);
        s->setHTTPSProxy("127.0.0.1", server().port());
        HTTPReadStream::SSLSettings ssl;
        ssl.validatesCertificateChain = false;
        s->setSSLSettings(ssl);
        Exchange ex = run(s);
        ASSERT_TRUE(ex.finished);
        ASSERT_FALSE(ex.error) << ex.error->descriptionText();
        EXPECT_EQ(ex.response->statusCode(), c.status);
        if (c.credentials) {
            EXPECT_EQ(ex.body.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << ex.body;
            EXPECT_EQ(ex.body.find("Proxy-Authorization"), std::string::npos) << ex.body;
        } else {
            EXPECT_EQ(ex.response->headerField("Proxy-Authenticate"), "Basic realm=\"proxy\"");
        }
    }
}

TEST(HTTPMessage, HeaderFieldsKeepOrderAndIgnoreCase) {
    auto m = request("GET", "http://example.com/");
    ASSERT_TRUE(m);
    m->setHeaderField("Accept", "a");
    m->setHeaderField("X-One", "1");
    m->setHeaderField("accept", "b");
    m->addHeaderField("Set-Cookie", "x=1");
    m->addHeaderField("set-cookie", "y=2");
    EXPECT_EQ(m->headerField("ACCEPT"), "b");
    EXPECT_EQ(m->headerFields().front().first, "Accept");
    EXPECT_EQ(m->headerField("Set-Cookie"), "x=1, y=2");
    auto all = m->allHeaderFields();
    EXPECT_EQ(all->count(), 3u);
    EXPECT_EQ(*all->objectForKey("Set-Cookie").string(), "x=1, y=2");
    // A third repeat joins too, under the first one's name; keys keep the order they first came in.
    m->addHeaderField("SET-COOKIE", "z=3");
    m->addHeaderField("X-Two", "2");
    auto again = m->allHeaderFields();
    EXPECT_EQ(*again->objectForKey("Set-Cookie").string(), "x=1, y=2, z=3");
    std::vector<std::string> keys;
    for (const auto& k : again->allKeys()) keys.push_back(*k.string());
    EXPECT_EQ(keys, (std::vector<std::string>{"Accept", "X-One", "Set-Cookie", "X-Two"}));
    EXPECT_EQ(*again->objectForKey("X-Two").string(), "2");
    m->setHeaderField("X-One", std::nullopt);
    EXPECT_FALSE(m->headerField("x-one"));

    EXPECT_FALSE(request("GET", "relative/path"));
    EXPECT_FALSE(request("G T", "http://example.com/"));
    auto head = HTTPMessage::responseWithHead("HTTP/1.1 404 Not Found\r\nA: 1\r\n  continued\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->isHeaderComplete());
    EXPECT_EQ(head->statusCode(), 404);
    EXPECT_EQ(head->statusLine(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(head->headerField("a"), "1 continued");
    EXPECT_FALSE(HTTPMessage::responseWithHead("HTTP/1.1 20 OK\r\n\r\n"));
    EXPECT_FALSE(HTTPMessage::responseWithHead("HTTP/1.1 200 OK\r\n")->isHeaderComplete());

    // A head taken a line at a time, as a read stream gets it: a bare CR reads as a blank, and
    // what follows the blank line (a chunked body's trailer) is not part of it.
    auto lines = HTTPMessage::responseWithStatusLine("HTTP/1.1 200 OK");
    ASSERT_TRUE(lines);
    lines->appendHeadLine("Nonce: a\rb");
    EXPECT_FALSE(lines->isHeaderComplete());
    lines->appendHeadLine("");
    lines->appendHeadLine("X-Trailer: late");
    EXPECT_TRUE(lines->isHeaderComplete());
    EXPECT_EQ(lines->headerField("nonce"), "a b");
    EXPECT_FALSE(lines->headerField("X-Trailer"));
    EXPECT_FALSE(HTTPMessage::responseWithStatusLine("HTTP/1.1 2000 OK"));
}

}  // namespace
}  // namespace plat::nettest
