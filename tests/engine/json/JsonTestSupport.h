#pragma once
// Helpers shared by the JSON codec tests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/JZJsonBase.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Error.h"

namespace kx::jsontest {

using Trace = std::vector<std::pair<int, std::string>>;

// The trace as (code, text), after checking that every error is in the codec's domain and
// wraps the one before it.
inline Trace traceOf(const JZJsonBase& codec) {
    Trace out;
    Ref<Error> previous;
    const Ref<Array> trace = codec.errorTrace();
    for (const Value& v : *trace) {
        Ref<Error> e = v.as<Error>();
        EXPECT_TRUE(e);
        if (!e) continue;
        EXPECT_EQ(e->domain(), kJZJsonErrorDomain);
        EXPECT_EQ(e->underlyingError(), previous) << "chain broken at " << e->localizedDescription();
        previous = e;
        out.emplace_back(static_cast<int>(e->code()), e->localizedDescription());
    }
    return out;
}

// Input copied into a heap block of exactly its size, so the sanitizer catches any read past it.
class ExactBuffer {
public:
    explicit ExactBuffer(const std::string& text) : size_(text.size()), bytes_(new char[text.size()]) {
        if (size_) std::memcpy(bytes_.get(), text.data(), size_);
    }
    std::string_view view() const { return {bytes_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

inline std::string nested(std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
}

inline std::string nestedObjects(std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"k\":";
    s += "1";
    s.append(depth, '}');
    return s;
}

}  // namespace kx::jsontest
