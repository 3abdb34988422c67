/*
 * Keeps the process's recent console messages in one shared queue, guarded by a mutex and trimmed
 * from the oldest end. A line is stamped and turned into key and text pairs before the lock is
 * taken, then stored and trimmed under it. Readers get copies of the matching messages, so nothing
 * they hold changes when the queue does.
 */
#include "platform/device/SystemLog.h"

#include <errno.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

struct Ring {
    plat::Mutex lock;
    std::deque<SystemLog::Message> messages;
    std::size_t capacity = SystemLog::kDefaultCapacity;
};

Ring& ring() {
    // Never deleted, so a line logged while static objects are torn down still finds a live ring.
    static Ring* shared = new Ring();
    return *shared;
}

std::string processName() {
    const char* name = program_invocation_short_name;
    return name ? name : "";
}

}  // namespace

void SystemLog::append(const std::string& line) {
    // Strips the whole run of trailing newlines; a line of newlines alone is still recorded, with
    // empty text.
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    double seconds = std::floor(Clock::date().unixTime());
    appendMessage({{"Time", std::to_string(kx::checkedInteger<long long>(seconds))},
                   {"Message", std::move(text)},
                   {"Sender", processName()},
                   {"PID", std::to_string(::getpid())},
                   {"Level", "5"}});
}

void SystemLog::appendMessage(Message message) {
    Ring& r = ring();
    std::lock_guard guard(r.lock);
    r.messages.push_back(std::move(message));
    while (r.messages.size() > r.capacity) r.messages.pop_front();
}

std::vector<SystemLog::Message> SystemLog::messagesSince(double unixSeconds) {
    Ring& r = ring();
    std::lock_guard guard(r.lock);
    std::vector<Message> out;
    for (const Message& message : r.messages) {
        // The first "Time" pair decides. A message without one, or whose text does not start with
        // a number, is left out.
        for (const auto& [key, value] : message) {
            if (key != "Time") continue;
            char* end = nullptr;
            double time = std::strtod(value.c_str(), &end);
            if (end != value.c_str() && time >= unixSeconds) out.push_back(message);
            break;
        }
    }
    return out;
}

void SystemLog::setCapacity(std::size_t capacity) {
    Ring& r = ring();
    std::lock_guard guard(r.lock);
    r.capacity = capacity;
    while (r.messages.size() > r.capacity) r.messages.pop_front();
}

void SystemLog::clear() {
    Ring& r = ring();
    std::lock_guard guard(r.lock);
    r.messages.clear();
}

}  // namespace plat
