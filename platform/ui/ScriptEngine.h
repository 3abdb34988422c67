#pragma once
// The configuration's script engine: one persistent global scope with a small window and
// document host, as the configuration's scripts and the bundle's bridge script expect of a page.
// Inserting a script element into the document runs its text; document.getElementById finds
// inserted elements. Evaluation gives the string value of the completion value (objects and
// arrays as JSON text, undefined and null as an empty string) or the error the script raised. A
// script that runs longer than the time limit is stopped with an error and the engine stays
// usable: the limit holds whatever the script runs (the engine's built-ins count the work they do
// inside one call), and past it the error passes every catch and finally clause, so no script can
// answer the stop by carrying on. (Pages in a web view run on the web engine, never here.)
//
// An engine is used by one thread at a time (calls are serialised).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// What the scripts ask of their host. The calls come while a script runs,
// under the engine's lock: a host must not evaluate in the engine from them, only note the
// request and act on a later turn of its run loop.
class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    // The page set its location (or called location.assign / replace).
    virtual void scriptNavigate(const std::string& url) = 0;
    // setTimeout / setInterval: the host later evaluates "__kxFireTimer(id, repeats)".
    virtual void scriptScheduleTimer(int id, double seconds, bool repeats) = 0;
    virtual void scriptCancelTimer(int id) = 0;
};

class ScriptEngine {
public:
    struct Result {
        std::optional<std::string> value;  // absent when evaluation failed
        std::string error;                 // the error's text when it failed ("Name: message")
        bool timedOut = false;             // it failed because it ran past the time limit
        bool outOfMemory = false;          // it failed because its heap would pass the memory limit
        // An allocation was refused for the memory limit while it ran, whether or not the script
        // caught the error (a wrapper that reports errors as its value does).
        bool memoryRefused = false;

        bool ok() const { return value.has_value(); }
    };

    static constexpr double kDefaultTimeLimit = 5.0;
    // Far more than the pages and configuration scripts hold, and a string or array a script
    // builds, however it builds it, stays well inside a phone's memory.
    static constexpr std::size_t kDefaultMemoryLimit = std::size_t{64} << 20;

    ScriptEngine();
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    Result evaluate(std::string_view source);

    // The host of navigations and timers; not owned, null for none (then navigations are
    // dropped and timers never fire).
    void setHost(ScriptHost* host);

    // Real seconds one evaluation may run; a non-positive limit means none.
    double timeLimit() const;
    void setTimeLimit(double seconds);

    // Bytes the engine's heap may hold, the host's own objects included; an allocation past it
    // fails the script with an error (after the heap's garbage is collected). Once past the limit
    // on time, the script is refused memory too.
    std::size_t memoryLimit() const;
    void setMemoryLimit(std::size_t bytes);

    // The text as the body of a double-quoted script string: quotes, backslashes, line breaks,
    // control characters and "</" are escaped so that the string holds the text unchanged.
    static std::string quotedStringBody(std::string_view text);

    // The engine's heap; opaque outside the engine.
    struct Heap;

private:
    std::unique_ptr<Heap> heap_;
};

}  // namespace plat
