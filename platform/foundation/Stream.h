#pragma once
// What the byte streams (InputStream, OutputStream, net/HTTPReadStream) share: their status
// and the events a stream reports to its client.
#include <cstdint>

namespace plat {

// A stream's state, numbered as the platform numbers it.
enum class StreamStatus : int {
    NotOpen = 0,
    Opening = 1,
    Open = 2,
    Reading = 3,
    Writing = 4,
    AtEnd = 5,
    Closed = 6,
    Error = 7,
};

// Events a stream reports to its client, as bits so that a client names the ones it wants.
namespace StreamEvent {
inline constexpr unsigned OpenCompleted = 1;
inline constexpr unsigned HasBytesAvailable = 2;
inline constexpr unsigned HasSpaceAvailable = 4;
inline constexpr unsigned ErrorOccurred = 8;
inline constexpr unsigned EndEncountered = 16;
}  // namespace StreamEvent

}  // namespace plat
