#pragma once
// The device's system log as this process sees it: every console line the process writes is
// kept as a message, newest last, in a ring of bounded size (the oldest messages give way), so
// that a screen can show the process's own console. A message is a list of key and text pairs
// in a fixed order: "Time" (whole seconds since 1970), "Message" (the line without its final
// newline), "Sender" (the process name), "PID", "Level" (the console's level, "5").
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plat {

class SystemLog {
public:
    using Message = std::vector<std::pair<std::string, std::string>>;

    static constexpr std::size_t kDefaultCapacity = 2000;

    // Records one console line, stamped with the clock's date now.
    static void append(const std::string& line);
    // Records a message as given (tests: messages of other times and shapes).
    static void appendMessage(Message message);
    // The messages whose "Time" is at least `since` (compared as numbers), oldest first.
    static std::vector<Message> messagesSince(double unixSeconds);
    static void setCapacity(std::size_t capacity);
    static void clear();
};

}  // namespace plat
