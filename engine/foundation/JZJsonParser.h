#pragma once
// A strict JSON parser: a byte cursor over UTF-8 text that builds ordered dictionaries,
// mutable arrays, strings, exact decimals, booleans and the null placeholder. It never throws;
// a failure answers absent and leaves the error trace.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/JZJsonBase.h"

namespace kx {

class BlockArena;

class JZJsonParser : public JZJsonBase {
public:
    JZJsonParser();
    ~JZJsonParser() override;

    // An object or array only; std::nullopt stands for no input at all.
    Value objectWithString(std::optional<std::string_view> text);
    // Any JSON value.
    Value fragmentWithString(std::optional<std::string_view> text);

private:
    // One open container. Nesting lives in this stack rather than in the call stack, so
    // hostile nesting costs heap, never the thread's stack.
    // An object's keys and values alternate in `items`; the object is made when it closes,
    // at its final size.
    struct Frame {
        bool isObject = false;
        bool hasKey = false;  // an object's last key waits for its value
        std::vector<Value> items;
    };

    Value scanValue();
    bool openContainer(bool isObject);
    Value closeContainer();
    // Adds, innermost first, the error of each of the `count` outer frames whose member failed.
    Value unwind(std::size_t count);
    bool scanString(std::string_view& result);
    bool scanEscape();
    bool scanUnicodeChar(std::uint32_t& codePoint);
    bool scanHexQuad(std::uint32_t& unit);
    bool scanNumber(Value& result);
    bool scanLiteral(std::string_view word, const char* error);
    void skipWhitespace();
    bool atEnd() const { return p_ == end_; }

    // Below this many bytes of text a document's containers are allocated one by one.
    static constexpr std::size_t kArenaThreshold = 1024;

    const unsigned char* p_ = nullptr;
    const unsigned char* end_ = nullptr;
    std::vector<Frame> stack_;
    std::size_t open_ = 0;  // frames in use; the ones above keep their buffers for reuse
    std::string scratch_;
    BlockArena* arena_ = nullptr;  // during a parse
};

}  // namespace kx
