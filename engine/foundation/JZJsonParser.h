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
#include "platform/runtime/BlockArena.h"
#include "platform/runtime/MadeBound.h"

namespace kx {

class JZJsonParser : public JZJsonBase {
public:
    JZJsonParser();
    ~JZJsonParser() override;

    // An object or array only; std::nullopt stands for no input at all.
    Value objectWithString(std::optional<std::string_view> text);
    // Any JSON value.
    Value fragmentWithString(std::optional<std::string_view> text);
    // What the next parses may make, counted as values are made; a document that passes it is
    // refused (an error of kJZJsonErrorMadeBound) before more is made. Not owned; null for none.
    void setMadeBound(plat::MadeBound* bound) { bound_ = bound; }

private:
    // A string shared within the document, with a view of its own text, so that a probe
    // compares text without asking the value for it.
    struct SharedString {
        LentString string;
        std::string_view text;
    };
    // One open container. Nesting lives in this stack rather than in the call stack, so
    // hostile nesting costs heap, never the thread's stack.
    // An object's keys and values alternate in `items`; the object is made when it closes,
    // at its final size.
    struct Frame {
        bool isObject = false;
        bool hasKey = false;  // an object's last key waits for its value
        const unsigned char* start = nullptr;  // the text just after its opening bracket
        // Every key of the object so far is a shared string (see keyFor()).
        bool keysShared = true;
        std::vector<Value> items;
        // The keys of the objects met at this depth, by member position, as places in
        // `strings_`: records of one shape repeat them, so a key is first looked for there,
        // without hashing its text.
        std::vector<std::uint32_t> keys;
    };

    Value scanValue();
    // Puts a finished value in the innermost open container, or in `top` when none is open.
    template <class T>
    void place(Value& top, T&& value);
    // Room for the rest of a long list in `f`, which has none to spare.
    void growLongList(Frame& f);
    bool openContainer(bool isObject);
    Value closeContainer();
    // Adds, innermost first, the error of each of the `count` outer frames whose member failed.
    Value unwind(std::size_t count);
    bool scanString(std::string_view& result);
    // The document's one string with this text.
    Value shared(std::string_view text);
    // The place in `strings_` of the string with this text, added when missing; kNoEntry when
    // the table takes no more.
    std::uint32_t sharedEntry(std::string_view text);
    static constexpr std::uint32_t kNoEntry = UINT32_MAX;
    // The key of the member that `f`'s object is given next.
    Value keyFor(Frame& f, std::string_view text);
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
    // The keys and short strings seen in this document: open addressing over their text, a
    // power of two slots.
    static constexpr std::size_t kLongestSharedKey = 64;
    static constexpr std::size_t kLongestSharedValue = 24;
    // Room for 2,048 strings: far more than a document's keys and repeated values, while a
    // table grown further for values seen once costs a first parse more fresh memory than its
    // sharing saves.
    static constexpr std::size_t kMostSharedKeys = 1 << 12;
    // The strings in the order met; each lends its copies (see LentString), so that handing
    // out a key for every member of every record costs no atomic step each.
    std::vector<SharedString> strings_;
    // Open addressing over the strings: a place in `strings_` plus one, 0 for an empty slot.
    std::vector<std::uint32_t> slots_;
    BlockArena* arena_ = nullptr;  // during a parse
    plat::MadeBound* bound_ = nullptr;
    // Counts the value just delivered; false once the bound (its values, or the memory the
    // parse has taken) is passed.
    bool countMade();
    // The chunks of this parser's earlier documents, once those are dropped: a parser reused
    // for document after document writes into pages already mapped.
    BlockArena::Spares spares_;
};

}  // namespace kx
