#pragma once
// A call a configuration makes by name (an invoke-method action naming a selector or a
// setter). While one runs on this thread, a method handed an index or an id that names nothing
// refuses it with a reason, and the action that named it fails with that reason instead of
// passing for a success. Called from anywhere else (a badge loaded for a tab that has gone
// since), the same method goes on doing nothing, as its own callers expect.
#include <string>

#include "platform/runtime/Exception.h"

namespace kx {

class KXNamedCall {
public:
    // Marks the thread as running a call by name for the scope's life.
    class Scope {
    public:
        Scope() { ++depth(); }
        ~Scope() { --depth(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    static bool active() { return depth() > 0; }
    // Throws the refusal (NSInvalidArgumentException) inside a call by name; does nothing
    // outside one.
    static void refuse(const std::string& reason) {
        if (active()) throw Exception(kNSInvalidArgumentException, reason);
    }

private:
    static int& depth() {
        thread_local int d = 0;
        return d;
    }
};

}  // namespace kx
