/*
 * Cuts a configured text into an ordered list of literal runs and macros, and works out the order
 * in which the macros are to be resolved. A request by text goes through a locked, process-wide
 * cache; on a miss the text is parsed outside the lock and stored as a const template that threads
 * may share. Parsing looks for "$", matches the token table and reads an argument up to the next
 * ")"; what is unknown or unclosed stays literal and is listed separately. Sorting runs last,
 * since it stores indexes into the finished segment list. Texts made of parts are cut the same
 * way, run by run, without the cache.
 */
#include "engine/macros/KXMacroTemplate.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {

struct Token {
    // Includes the "(" where the macro needs one, so its size is also the distance from the "$" to
    // the argument.
    std::string_view text;
    int type;
};

// Every token starts with "$"; the key forms take no parenthesis of their own.
constexpr Token kTokens[] = {
    {"$ITEM(", KXMacroTemplate::kTypeItem},         {"$DEVICE(", KXMacroTemplate::kTypeDevice},
    {"$APP(", KXMacroTemplate::kTypeApp},           {"$OSTR(", KXMacroTemplate::kTypeOstr},
    {"$SETTINGS(", KXMacroTemplate::kTypeSettings}, {"$CONFIG(", KXMacroTemplate::kTypeConfig},
    {"$VIEW(", KXMacroTemplate::kTypeView},         {"$STATUS(", KXMacroTemplate::kTypeStatus},
    {"$LOCATION(", KXMacroTemplate::kTypeLocation}, {"$USER(", KXMacroTemplate::kTypeUser},
    {"$VAR(", KXMacroTemplate::kTypeVar},           {"$OSCR(", KXMacroTemplate::kTypeOscr},
    {"$RESPONSE(", KXMacroTemplate::kTypeResponse}, {"$RESULTS(", KXMacroTemplate::kTypeResults},
    {"$LOOKUP(", KXMacroTemplate::kTypeLookup},     {"$PROMPT(", KXMacroTemplate::kTypePrompt},
    {"$KEY_NAME", KXMacroTemplate::kTypeKeyName},   {"$KEY_VALUE", KXMacroTemplate::kTypeKeyValue},
};

// The order in which the kinds are resolved; scripts come last, after lookups.
int phaseOf(int type) {
    // The position in this list is the sort key; the type numbers play no part. A new token needs
    // an entry here too, or it sorts behind everything listed.
    static constexpr int kOrder[] = {KXMacroTemplate::kTypeKeyName,  KXMacroTemplate::kTypeKeyValue,
                                     KXMacroTemplate::kTypeItem,     KXMacroTemplate::kTypeDevice,
                                     KXMacroTemplate::kTypeApp,      KXMacroTemplate::kTypeOstr,
                                     KXMacroTemplate::kTypeSettings, KXMacroTemplate::kTypeConfig,
                                     KXMacroTemplate::kTypeView,     KXMacroTemplate::kTypeStatus,
                                     KXMacroTemplate::kTypeLocation, KXMacroTemplate::kTypeUser,
                                     KXMacroTemplate::kTypeVar,      KXMacroTemplate::kTypeResponse,
                                     KXMacroTemplate::kTypeResults,  KXMacroTemplate::kTypeLookup,
                                     KXMacroTemplate::kTypeOscr,     KXMacroTemplate::kTypePrompt};
    for (std::size_t i = 0; i < std::size(kOrder); ++i) {
        // Both key forms share phase 0, so they keep their text order among themselves; an item
        // gets 2, a lookup 15.
        if (kOrder[i] == type) return static_cast<int>(i == 1 ? 0 : i);
    }
    return static_cast<int>(std::size(kOrder));
}

// No token in the table is the beginning of another, so the first match is the only one and the
// table's order does not matter. What follows a key form is not looked at: "$KEY_NAMES" matches
// "$KEY_NAME" and leaves the "S" as text.
const Token* tokenAt(std::string_view text, std::size_t at) {
    std::string_view rest = text.substr(at);
    for (const Token& token : kTokens) {
        if (rest.starts_with(token.text)) return &token;
    }
    return nullptr;
}

// Scripts count as context here, their number being positive; prompts, key forms and values are
// negative and do not.
bool isContextType(int type) { return type > 0 && type != KXMacroTemplate::kTypeLookup; }

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isWordChar(char c) { return isUpper(c) || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// A "$" that no token starts, followed by a word and "(": the word in capitals (the way every
// macro is written), or a known token in other letters. Other "$name(" texts (a script's own
// functions) are left alone.
std::optional<std::string> unknownMacroAt(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    // The word has to begin with a letter, so "$5(" is not reported.
    if (end >= text.size() || !(isUpper(text[end]) || (text[end] >= 'a' && text[end] <= 'z'))) return std::nullopt;
    while (end < text.size() && isWordChar(text[end])) ++end;
    if (end >= text.size() || text[end] != '(') return std::nullopt;
    std::string_view word = text.substr(at + 1, end - at - 1);
    // Digits and underscores pass as capitals; only a lower-case letter sends the word to the
    // check against the table.
    bool capitals = std::none_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (!capitals) {
        std::string upper(word);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        upper = "$" + upper + "(";
        // The "(" takes part in the comparison: "$Item(" finds "$ITEM(", while "$Key_Name(" finds
        // nothing, as the key forms are listed without one.
        bool known = std::any_of(std::begin(kTokens), std::end(kTokens), [&](const Token& t) { return t.text == upper; });
        if (!known) return std::nullopt;
    }
    // Named with its argument when it closes soon after, else by its opening alone.
    std::size_t close = text.find(')', end);
    if (close != std::string_view::npos && close - end <= 80) return std::string(text.substr(at, close + 1 - at));
    return std::string(text.substr(at, end + 1 - at));
}

std::string trimmed(std::string_view s) { return NSStringAdditions::trimWhitespace(s); }

// Keeps two literals from standing side by side. Within one run a macro lies between them, so
// joining happens where two configured parts meet.
void appendLiteral(KXMacroTemplate& t, std::string_view text) {
    if (text.empty()) return;
    if (!t.segments.empty() && t.segments.back().type == 0) {
        KXMacroTemplate::Segment& last = t.segments.back();
        last.raw.append(text);
        // Computed again from the joined text, because an escape can straddle the seam: a run
        // ending in a backslash and one starting with "n" give a line feed only together.
        last.unescaped = KXMacroTemplate::replaceReturnsAndNewlines(last.raw);
        return;
    }
    KXMacroTemplate::Segment s;
    s.raw = std::string(text);
    s.unescaped = KXMacroTemplate::replaceReturnsAndNewlines(text);
    t.segments.push_back(std::move(s));
}

// The argument of a value macro: no comma, the key path; one comma, key path and format; more,
// the whole argument is the key path (and a warning is due when it is resolved).
void splitForValue(KXMacroTemplate::Segment& s, const std::string& argument) {
    // "when, dt[iso]" gives the key path "when" and the format "dt[iso]"; "a,b,c" stays whole and
    // sets argumentError. The caller has already trimmed the argument, so only the pieces beside
    // the comma are trimmed here.
    std::size_t comma = argument.find(',');
    if (comma == std::string::npos) {
        s.keyPath = argument;
    } else if (argument.find(',', comma + 1) == std::string::npos) {
        s.keyPath = trimmed(std::string_view(argument).substr(0, comma));
        s.format = trimmed(std::string_view(argument).substr(comma + 1));
    } else {
        s.keyPath = argument;
        s.argumentError = true;
    }
}

// Written as a format is: a few letters and a bracketed part ("dt[iso]").
bool shapedAsFormat(std::string_view text) {
    std::size_t letters = 0;
    while (letters < text.size() && text[letters] >= 'a' && text[letters] <= 'z') ++letters;
    // The second test keeps the index in range and asks for something after the "[": "dt[iso]" has
    // 2 letters and passes, "dt" and "dt[" fail.
    return letters > 0 && letters + 1 < text.size() && text[letters] == '[' && text.back() == ']';
}

// Fills the record fields beside the key path and format that splitForValue has set; the two
// splits can differ, as this one needs a format after the comma. The warning is given while
// parsing, so a text served from the cache does not repeat it.
void splitForRecord(KXMacroTemplate::Segment& s, const std::string& argument, std::string_view macro) {
    KXMacroTemplate::RecordArgument split = KXMacroTemplate::splitRecordArgument(argument);
    if (!split.unknownFormat.empty()) {
        _KXLogVerbose(kKXLogWarning, "The macro %@: \"%@\" is no format; it is read without one, as the id \"%@\"",
                      Value(std::string(macro)), Value(split.unknownFormat), Value(split.uid));
    }
    s.recordUid = std::move(split.uid);
    s.recordFormat = std::move(split.format);
}

class TemplateCache {
public:
    // The returned pointer keeps its template alive even if another thread empties the map right
    // after.
    std::shared_ptr<const KXMacroTemplate> find(std::string_view text) {
        std::lock_guard guard(lock_);
        auto it = map_.find(text);
        return it == map_.end() ? nullptr : it->second;
    }
    void insert(std::string_view text, std::shared_ptr<const KXMacroTemplate> parsed) {
        std::lock_guard guard(lock_);
        // Configured texts are few; a text built from data each time must not grow the cache
        // without bound, so a full cache starts over.
        if (map_.size() >= kCapacity) map_.clear();
        // An entry that is already there stays, so of two threads storing the same text the first
        // one wins.
        map_.emplace(std::string(text), std::move(parsed));
    }
    void clear() {
        std::lock_guard guard(lock_);
        map_.clear();
    }

private:
    static constexpr std::size_t kCapacity = 4096;
    struct Hash {
        using is_transparent = void;
        // Lets find() take a view without building a string; stored keys are hashed through the
        // same view, so both forms agree.
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    // Guards map_, and is held for work on the map only, not while a text is parsed.
    plat::Mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<const KXMacroTemplate>, Hash, std::equal_to<>> map_;
};

TemplateCache& cache() {
    static TemplateCache* instance = new TemplateCache;  // lives for the process
    return *instance;
}

}  // namespace

// Kept whole as the id, a part written as a format that does not exist would name nothing
// ("when,dt[iso]"); it is left out instead, and named where the text is parsed.
KXMacroTemplate::RecordArgument KXMacroTemplate::splitRecordArgument(std::string_view argument) {
    RecordArgument out;
    const std::size_t comma = argument.find(',');
    // Exactly one comma can set off a format; with none or several the whole argument is the id,
    // commas included.
    if (comma != std::string_view::npos && argument.find(',', comma + 1) == std::string_view::npos) {
        std::string format = trimmed(argument.substr(comma + 1));
        const bool known = KXDataTypeHelper::getDataTypeForFormat(format) != 0;
        // A format the helper knows goes to format, one that only looks like a format to
        // unknownFormat. A part that is neither belongs to the id, which then falls through whole
        // and untrimmed.
        if (known || shapedAsFormat(format)) {
            out.uid = trimmed(argument.substr(0, comma));
            (known ? out.format : out.unknownFormat) = std::move(format);
            return out;
        }
    }
    out.uid = std::string(argument);
    return out;
}

std::string_view KXMacroTemplate::tokenForType(int type) {
    for (const Token& token : kTokens) {
        // The negative kinds are in the table too; the test on type makes them fall through to
        // "$ITEM(" as well.
        if (token.type == type && type > 0) return token.text;
    }
    return "$ITEM(";
}

std::vector<std::string_view> KXMacroTemplate::tokens() {
    std::vector<std::string_view> out;
    for (const Token& token : kTokens) out.push_back(token.text);
    return out;
}

std::string KXMacroTemplate::replaceReturnsAndNewlines(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    auto replace = [](std::string_view in, char letter, char with) {
        std::string out;
        out.reserve(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            // A backslash at the very end is kept. One before another backslash is copied and the
            // second is looked at afresh, so two backslashes and "r" become one backslash and a
            // carriage return.
            if (in[i] == '\\' && i + 1 < in.size() && in[i + 1] == letter) {
                out.push_back(with);
                ++i;
            } else {
                out.push_back(in[i]);
            }
        }
        return out;
    };
    return replace(replace(text, 'r', '\r'), 'n', '\n');
}

// A cheap filter that leans towards true: "costs $5" passes although it parses to one unchanged
// literal. False is definite, as macros start with "$" and escapes with a backslash.
bool KXMacroTemplate::mayChangeOnResolving(std::string_view text) {
    return text.find_first_of("$\\") != std::string_view::npos;
}

std::shared_ptr<const KXMacroTemplate> KXMacroTemplate::templateForText(std::string_view text) {
    // Finding and inserting take the lock separately, so two threads may both miss and parse the
    // same text. That only costs time: equal texts give equal templates.
    if (auto cached = cache().find(text)) return cached;
    auto parsed = parse(text);
    cache().insert(text, parsed);
    return parsed;
}

// Templates already handed out live on through their shared pointers.
void KXMacroTemplate::clearCache() { cache().clear(); }

namespace {

// Cuts one configured run into literal runs and macros, appended to `t`.
void parseInto(KXMacroTemplate& target, std::string_view text) {
    KXMacroTemplate* t = &target;
    using Segment = KXMacroTemplate::Segment;
    // Everything from literalStart up to the next macro is pending literal text. In "Hi
    // $ITEM(name)!" the token is at 3, its argument starts at 9 and ")" is at 13: "Hi " and the
    // macro are stored, both positions move to 14, and "!" is stored after the loop.
    std::size_t literalStart = 0;
    std::size_t at = 0;
    // Once a token finds no ")" after it, no later token can: remember where that began.
    std::size_t noCloseFrom = std::string_view::npos;
    auto findClose = [&](std::size_t from) { return text.find(')', from); };
    while ((at = text.find('$', at)) != std::string_view::npos) {
        const Token* token = tokenAt(text, at);
        if (!token) {
            if (auto unknown = unknownMacroAt(text, at)) t->unknownMacros.push_back(std::move(*unknown));
            // Moving by one character lets "$$ITEM(x)" still find its macro at the second "$";
            // literalStart stays, so the first one remains text.
            ++at;
            continue;
        }
        if (isContextType(token->type)) t->hasContextToken = true;
        if (token->type == KXMacroTemplate::kTypeLookup) t->hasLookupToken = true;
        if (token->type == KXMacroTemplate::kTypeItem) t->hasItemToken = true;
        if (token->type == KXMacroTemplate::kTypePrompt) t->hasPromptToken = true;
        std::size_t afterToken = at + token->text.size();
        Segment s;
        s.type = token->type;
        std::size_t end = afterToken;
        if (token->type == KXMacroTemplate::kTypeKeyName) {
            // nothing more to read
        } else if (token->type == KXMacroTemplate::kTypeKeyValue) {
            // "$KEY_VALUE(" + format + ")" when it closes, else the plain form.
            if (afterToken < text.size() && text[afterToken] == '(' && afterToken < noCloseFrom) {
                // In an unclosed "$KEY_VALUE(abc" the end stays right behind the token, and "(abc"
                // becomes literal text.
                std::size_t close = findClose(afterToken + 1);
                if (close != std::string_view::npos) {
                    s.format = trimmed(text.substr(afterToken + 1, close - afterToken - 1));
                    end = close + 1;
                } else {
                    noCloseFrom = std::min(noCloseFrom, afterToken);
                }
            }
        } else {
            // The first ")" closes the macro: parentheses are not balanced and the argument is not
            // searched for tokens, so "$ITEM(a(b))" has the argument "a(b" and leaves a literal
            // ")". The comparison with noCloseFrom spares a text full of unclosed tokens a search
            // to its end for each.
            std::size_t close = afterToken < noCloseFrom ? findClose(afterToken) : std::string_view::npos;
            if (close == std::string_view::npos) {
                // Left as written, and so is the rest of its kind.
                constexpr std::size_t kShown = 40;
                t->unclosedMacros.emplace_back(text.substr(at, std::min(kShown, text.size() - at)));
                noCloseFrom = std::min(noCloseFrom, afterToken);
                at = afterToken;
                continue;
            }
            std::string argument = trimmed(text.substr(afterToken, close - afterToken));
            splitForValue(s, argument);
            if (s.type == KXMacroTemplate::kTypeOscr || s.type == KXMacroTemplate::kTypePrompt ||
                s.type == KXMacroTemplate::kTypeLookup) {
                splitForRecord(s, argument, text.substr(at, close + 1 - at));
            }
            end = close + 1;
        }
        appendLiteral(*t, text.substr(literalStart, at - literalStart));
        s.raw = std::string(text.substr(at, end - at));
        s.unescaped = KXMacroTemplate::replaceReturnsAndNewlines(s.raw);
        t->segments.push_back(std::move(s));
        at = literalStart = end;
    }
    appendLiteral(*t, text.substr(literalStart));
}

// Needs an empty order and the complete segment list, since inserting a segment later would shift
// the indexes. For "$VAR(a)$ITEM(b)$VAR(c)" the phases are 12, 2 and 12, so order becomes 1, 0, 2;
// the stable sort keeps the two variables as written.
void orderSegments(KXMacroTemplate& t) {
    for (std::uint32_t i = 0; i < t.segments.size(); ++i) {
        if (t.segments[i].type != 0 && t.segments[i].type != KXMacroTemplate::kTypeValue) t.order.push_back(i);
    }
    std::stable_sort(t.order.begin(), t.order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return phaseOf(t.segments[a].type) < phaseOf(t.segments[b].type);
    });
}

}  // namespace

std::shared_ptr<const KXMacroTemplate> KXMacroTemplate::parse(std::string_view text) {
    auto t = std::make_shared<KXMacroTemplate>();
    parseInto(*t, text);
    orderSegments(*t);
    return t;
}

std::shared_ptr<const KXMacroTemplate> KXMacroTemplate::parse(const std::vector<KXConfiguredText::Part>& parts) {
    auto t = std::make_shared<KXMacroTemplate>();
    // A macro split over two configured runs is not put together: "$ITEM(" followed by "x)" is
    // listed as unclosed, and the pieces join into one literal.
    for (const KXConfiguredText::Part& part : parts) {
        if (!part.value) {
            // A run after a value starts a literal of its own: the value's segment lies between.
            parseInto(*t, part.text);
            continue;
        }
        Segment s;
        s.type = kTypeValue;
        s.raw = part.text;
        // Copied without unescaping, so a backslash and "n" in data stay two characters.
        s.unescaped = part.text;
        t->segments.push_back(std::move(s));
    }
    // Sorted once over all runs, so an item in the last run still comes before a variable in the
    // first.
    orderSegments(*t);
    return t;
}

}  // namespace kx
