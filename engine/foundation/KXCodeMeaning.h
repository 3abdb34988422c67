#pragma once
// One value of a configuration key that takes a code, and what it does: the tables the
// reference an author reads is written from.

namespace kx {

struct KXCodeMeaning {
    int code;
    const char* meaning;
};

}  // namespace kx
