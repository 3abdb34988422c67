/*
 * A request is built, opened as a stream and driven until it ends, fails or runs out of time, and
 * what the client callback gathered comes back as one Exchange. The callback fills that Exchange
 * by reference while the waiting loop polls its finished flag, so both work on the same object.
 * The stream has to be scheduled in the mode the loop then runs. Separate helpers make predictable
 * bodies and temporary files for such exchanges.
 */
#pragma once
// Runs read streams to their end on the calling thread's run loop, with a bounded real wait.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/net/HTTPMessage.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/runtime/Error.h"
#include "support/TestHTTPServer.h"

namespace plat::nettest {

inline constexpr const char* kMode = "NetTestMode";

// After a timeout finished is still false, and response and error were never filled in, though
// events and body keep what arrived before it.
struct Exchange {
    kx::Ref<HTTPMessage> response;
    std::string body;
    kx::Ref<kx::Error> error;
    std::vector<unsigned> events;
    bool finished = false;  // end or error seen within the wait
};

// Reads `chunk` bytes per has-bytes event, as a client of the stream would.
inline void attach(const kx::Ref<HTTPReadStream>& stream, Exchange& ex, std::size_t chunk = 16384) {
    // The callback keeps a reference to ex, so ex must outlive the stream's events.
    stream->setClient(StreamEvent::OpenCompleted | StreamEvent::HasBytesAvailable | StreamEvent::ErrorOccurred |
                          StreamEvent::EndEncountered,
                      [&ex, chunk](HTTPReadStream& s, unsigned event) {
                          ex.events.push_back(event);
                          if (event == StreamEvent::HasBytesAvailable) {
                              std::vector<std::uint8_t> buf(chunk);
                              const auto n = s.read(buf.data(), buf.size());
                              // The check keeps a zero or negative count from being cast to a huge
                              // size.
                              if (n > 0) ex.body.append(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(n));
                          } else if (event == StreamEvent::EndEncountered || event == StreamEvent::ErrorOccurred) {
                              ex.finished = true;
                              ex.error = s.error();
                              ex.response = s.responseHeader();
                          }
                      });
}

// Runs the current loop in `mode` until `done` or `seconds` of real time.
template <class Done>
inline bool runUntil(Done done, double seconds = 10.0, const char* mode = kMode) {
    // The limit is measured on steady_clock, apart from the Clock that times each slice.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto loop = RunLoop::current();
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Short slices bring control back to test done and the deadline, so a quiet stream cannot
        // hold the loop for the whole wait.
        loop->runMode(mode, Clock::now() + 0.05);
    }
    return true;
}

inline Exchange run(const kx::Ref<HTTPReadStream>& stream, std::size_t chunk = 16384, double seconds = 10.0) {
    Exchange ex;
    attach(stream, ex, chunk);
    stream->scheduleInRunLoop(RunLoop::current(), kMode);
    stream->open();
    runUntil([&] { return ex.finished; }, seconds);
    // The stream is closed even after a timeout, before the local ex that its client refers to
    // leaves this function.
    stream->close();
    return ex;
}

inline kx::Ref<HTTPMessage> request(const std::string& method, const std::string& url) {
    return HTTPMessage::request(method, URL::withString(url));
}

inline Exchange get(const std::string& url, std::int64_t streamID = 0, bool persistent = true) {
    auto message = request("GET", url);
    auto stream = HTTPReadStream::create(*message);
    stream->setAttemptPersistentConnection(persistent);
    stream->setStreamID(streamID);
    return run(stream);
}

// The pattern the test server sends: byte i is i % 251.
inline std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // The values wrap after 250: byte 250 is 250, byte 251 is 0 and byte 252 is 1.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

class TempFolder {
public:
    TempFolder() {
        std::string p = (std::filesystem::temp_directory_path() / "kx-net-XXXXXX").string();
        // mkdtemp replaces the X's inside p itself, so p holds the real folder name once the call
        // succeeds.
        path_ = ::mkdtemp(p.data()) ? p : std::string();
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec, so the destructor does not
        // throw for it.
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name, const std::string& bytes) const {
        const std::string path = path_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace plat::nettest
