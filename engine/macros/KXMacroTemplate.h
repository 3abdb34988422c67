#pragma once
// A configured text cut into literal runs and macro occurrences, once, so that resolving it
// again costs no scanning. The cut is made on the configured text only: values substituted into
// it are never scanned for macros, so data can not smuggle macros or scripts into a text.
// Parsed templates are kept in a process-wide cache shared by every thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/macros/KXConfiguredText.h"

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
    // A value an earlier resolution put into the text (a value part of a KXConfiguredText):
    // data, never scanned.
    static constexpr int kTypeValue = -4;

    // Whether resolving the text can change it: it holds a "$" or a backslash.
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
    // A text of parts (KXConfiguredText): its configured runs cut as texts are, each on its own (a
    // macro never reaches across a value), each value a segment of its own that is never scanned.
    // Not cached: the values are data, other each time.
    static std::shared_ptr<const KXMacroTemplate> parse(const std::vector<KXConfiguredText::Part>& parts);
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
