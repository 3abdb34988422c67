#pragma once
// A configured text cut into literal runs and macro occurrences, once, so that resolving it
// again costs no scanning. The cut is made on the configured text only: values substituted into
// it are never scanned for macros, so data can not smuggle macros or scripts into a text.
// Parsed templates are kept in a process-wide cache shared by every thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class KXMacroTemplate {
public:
    // Macro type numbers of the command tokens; the key forms and prompts have none of their
    // own and get negative numbers here.
    static constexpr int kTypeItem = 1;
    static constexpr int kTypeDevice = 2;
    static constexpr int kTypeApp = 3;
    static constexpr int kTypeOstr = 4;
    static constexpr int kTypeSettings = 5;
    static constexpr int kTypeConfig = 6;
    static constexpr int kTypeView = 7;
    static constexpr int kTypeStatus = 8;
    static constexpr int kTypeLocation = 9;
    static constexpr int kTypeUser = 11;
    static constexpr int kTypeVar = 12;
    static constexpr int kTypeOscr = 13;
    static constexpr int kTypeResponse = 14;
    static constexpr int kTypeResults = 15;
    static constexpr int kTypeLookup = 30;
    static constexpr int kTypePrompt = -1;
    static constexpr int kTypeKeyName = -2;
    static constexpr int kTypeKeyValue = -3;
    // A value an earlier resolution put into the text (a marked run): data, never scanned.
    static constexpr int kTypeValue = -4;

    // Text that is read for macros again where it goes (a screen's template given in a context,
    // a data source's context, a parameter whose prompts are filled later) carries each value
    // resolved into it as a marked run: an opening mark, the value's length in bytes in decimal,
    // a closing mark, then the value's bytes. The marks are noncharacters, never interchanged
    // text. A later resolution takes a run as a value (placed as that text's kind places values)
    // and never reads macros in it, however the values around it join.
    static constexpr std::string_view kMarkOpen = "\xEF\xB7\x90";   // U+FDD0
    static constexpr std::string_view kMarkClose = "\xEF\xB7\x91";  // U+FDD1
    static void appendMarked(std::string& out, std::string_view value);
    // The run that starts at `at`: where its value starts and where the run ends; nothing when
    // no well-formed run starts there.
    struct MarkedRun {
        std::size_t valueStart;
        std::size_t end;
    };
    static std::optional<MarkedRun> markedRunAt(std::string_view text, std::size_t at);
    static bool holdsMarks(std::string_view text) { return text.find(kMarkOpen) != std::string_view::npos; }
    // The text with each run replaced by its value.
    static std::string unmarked(std::string_view text);
    // The text with each run replaced by what `place` appends for its value (the text before it
    // so far in `out`); the rest is kept as it is.
    static std::string placeMarked(std::string_view text,
                                   const std::function<void(std::string& out, std::string_view value)>& place);
    // Whether resolving the text can change it: it holds a "$", a backslash or a marked run.
    static bool mayChangeOnResolving(std::string_view text);

    // The argument of a collected-value macro ($PROMPT, $LOOKUP, $OSCR): the id, and the format
    // after a comma when the part after it is one. A part written as a format that does not
    // exist ("dt[iso]") is left out of the id, and kept in `unknownFormat` to be named.
    struct RecordArgument {
        std::string uid;
        std::string format;
        std::string unknownFormat;
    };
    static RecordArgument splitRecordArgument(std::string_view argument);

    struct Segment {
        int type = 0;          // 0: a literal run
        std::string raw;       // the text as written (the whole macro for a macro)
        std::string unescaped; // raw with backslash-r and backslash-n turned into CR and LF
        std::string keyPath;   // value resolution: the argument, or its part before the comma
        std::string format;    // value resolution: the part after the comma, when there is one
        bool argumentError = false;  // the argument has more than one comma
        // Script macros: the argument split only when its second part is a known format.
        std::string recordUid;
        std::string recordFormat;
    };

    std::vector<Segment> segments;
    // Indexes of the macro segments in the order their kinds are resolved (key forms, then
    // item, device, app, stored string, settings, config, view, status, location, user,
    // variable, response, results, lookup, and scripts last), text order within a kind.
    std::vector<std::uint32_t> order;
    // The text holds a context token ("$ITEM(", ... "$RESULTS(", whether closed or not), a
    // lookup token, an item token, a prompt token.
    bool hasContextToken = false;
    bool hasLookupToken = false;
    bool hasItemToken = false;
    bool hasPromptToken = false;
    // What reads like a macro but names none ("$RESPONS(note)", "$Item(name)"): kept as written,
    // and worth a line to the author.
    std::vector<std::string> unknownMacros;
    // Macros whose ")" never comes ("$SETTINGS(name" at the end): kept as written, as they start.
    std::vector<std::string> unclosedMacros;

    // The parsed form of the text, from the cache when it was parsed before.
    static std::shared_ptr<const KXMacroTemplate> templateForText(std::string_view text);
    static std::shared_ptr<const KXMacroTemplate> parse(std::string_view text);
    // Forgets every cached template.
    static void clearCache();

    // The command token of a type ("$ITEM(" for a number without one of its own).
    static std::string_view tokenForType(int type);
    // Every token the parser knows, in the order it tries them.
    static std::vector<std::string_view> tokens();
    // The text with each backslash + "r" replaced by a carriage return, then each backslash +
    // "n" by a line feed.
    static std::string replaceReturnsAndNewlines(std::string_view text);
};

}  // namespace kx
