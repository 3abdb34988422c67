/*
 * Turns the text of an event script into a list of commands, one per line, for a runner to carry
 * out. Parsing is all or nothing: each line is read by itself, mistakes are gathered with their
 * line numbers, and a single one makes the whole result empty. A line is first tested for a
 * comment, then for a payload command whose JSON must stay unsplit, and only then cut into words
 * and matched against the command table. The helpers for dates, numbers, paths and beacons return
 * nothing on bad input, and the caller words the message. Reading from a file adds the file name
 * to each mistake and refuses a script without commands, while the default script is built
 * directly without parsing.
 */
#include "AppClasses/EventScript.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/foundation/NSStringJSON.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/runtime/CheckedInteger.h"

namespace kx {

namespace {

using Kind = EventScriptCommand::Kind;

// Ties the word written in a script to its kind.
struct CommandWord {
    const char* word;
    Kind kind;
};

// Read in both directions: parse looks up the word, commandName the kind. Words are compared
// whole, so "wait" does not catch "wait-for" and the order of entries does not matter. A new
// command needs an entry here and a case in parse's switch.
constexpr CommandWord kCommands[] = {
    {"wait", Kind::Wait},
    {"wait-for-screen", Kind::WaitForScreen},
    {"wait-for", Kind::WaitFor},
    {"wait-for-alert", Kind::WaitForAlert},
    {"wait-for-action", Kind::WaitForAction},
    {"tap", Kind::Tap},
    {"tap-path", Kind::TapPath},
    {"tap-callout", Kind::TapCallout},
    {"clear", Kind::Clear},
    {"alert", Kind::Alert},
    {"open-url", Kind::OpenURL},
    {"background", Kind::Background},
    {"foreground", Kind::Foreground},
    {"memory-warning", Kind::MemoryWarning},
    {"shot", Kind::Shot},
    {"tree", Kind::Tree},
    {"location", Kind::Location},
    {"enter", Kind::Enter},
    {"exit", Kind::Exit},
    {"beacons", Kind::Beacons},
    {"motion", Kind::Motion},
    {"quit", Kind::Quit},
    {"shake", Kind::Shake},
    {"rotate", Kind::Rotate},
    {"status-bar-tap", Kind::StatusBarTap},
    {"push", Kind::Push},
    {"local-notification", Kind::LocalNotification},
    {"type", Kind::Type},
    {"pick", Kind::Pick},
    {"pick-image", Kind::PickImage},
    {"mail", Kind::Mail},
    {"scan", Kind::Scan},
    {"sync", Kind::Sync},
    {"pull-to-refresh", Kind::PullToRefresh},
    {"back", Kind::Back},
    {"pick-date", Kind::PickDate},
    {"scroll-to", Kind::ScrollTo},
};

// A date as an author writes it: a day, or a day and a time to the minute or second, in the
// device's time zone.
std::optional<Date> parseDate(const std::string& text) {
    // The three patterns are tried in turn, and a text must fit one of them completely.
    for (const char* pattern : {"yyyy-MM-dd'T'HH:mm:ss", "yyyy-MM-dd'T'HH:mm", "yyyy-MM-dd"}) {
        plat::DateFormatter formatter;
        // A fixed locale keeps the device's regional settings from changing how the digits of the
        // pattern are read.
        formatter.setLocale(plat::Locale::posix());
        formatter.setLenient(false);
        formatter.setDateFormat(pattern);
        // The date is formatted again and must give back the same text. This turns away spellings
        // the formatter might tolerate: "2024-2-3" would come back as "2024-02-03" and so does not
        // count.
        if (std::optional<Date> date = formatter.dateFromString(text);
            date && formatter.stringFromDate(*date) == text)
            return date;
    }
    return std::nullopt;
}

// Splits a line into words; a double-quoted word may hold blanks, \" and \\. False with the
// reason for an unterminated quote or text glued to a closing quote.
bool splitWords(std::string_view line, std::vector<std::string>& words, std::string& reason) {
    // Each round of the outer loop skips blanks and then reads one word, so running out of text
    // between words is the normal end, also for an empty line.
    std::size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (true) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i >= line.size()) return true;
        std::string word;
        // A quote has this meaning only at the start of a word; further in, as in ab"c, it is an
        // ordinary character.
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash escapes only a quote or another backslash. Before anything else it
                // stays in the word, so "a\"b" gives a"b while "a\nb" keeps both the backslash and
                // the n.
                if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) c = line[i++];
                word += c;
            }
            if (!closed) {
                reason = "unterminated quote";
                return false;
            }
            // Without this test "a"b would quietly become two words.
            if (i < line.size() && !blank(line[i])) {
                reason = "text right after a closing quote";
                return false;
            }
        } else {
            while (i < line.size() && !blank(line[i])) word += line[i++];
        }
        // A pair of quotes with nothing between them yields an empty word, which is why many
        // commands test for an empty argument after counting.
        words.push_back(std::move(word));
    }
}

// Reads any finite decimal number, negative ones included. Coordinates, motion values and metres
// use it as well, so range checks belong to the callers.
std::optional<double> parseSeconds(const std::string& word) {
    double value = 0;
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, value);
    // The whole word must be used up, which rejects "5s"; the finiteness test is needed because
    // from_chars accepts "inf" and "nan".
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Splits at slashes and wants a whole number of zero or more in each part: "0/1/2" gives {0, 1,
// 2}.
std::optional<std::vector<int>> parsePath(const std::string& word) {
    std::vector<int> path;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = word.find('/', start);
        std::string_view part = std::string_view(word).substr(start, slash == std::string::npos ? std::string::npos
                                                                                                : slash - start);
        int index = 0;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
        // An empty part fails, so "", "/1" and "1/" are all refused, as are trailing letters,
        // negative numbers and values too large for an int.
        if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || index < 0) return std::nullopt;
        path.push_back(index);
        // No further slash means the part just stored was the last.
        if (slash == std::string::npos) return path;
        start = slash + 1;
    }
}

// MAJOR/MINOR/PROXIMITY[/METRES]
std::optional<EventScriptBeacon> parseBeacon(const std::string& word) {
    // Empty parts are kept while splitting, so "1//near" has three parts and fails on its minor
    // number instead of being taken for a shorter form.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = word.find('/', start);
        parts.push_back(word.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // Three parts are required; the fourth, the distance, may be left out.
    if (parts.size() < 3 || parts.size() > 4) return std::nullopt;
    EventScriptBeacon beacon;
    // The first round fills major and the second minor. Both must fit an unsigned 16-bit number,
    // hence the limit of 65535.
    for (int i = 0; i < 2; ++i) {
        int n = 0;
        const std::string& part = parts[i];
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || n < 0 || n > 65535)
            return std::nullopt;
        (i == 0 ? beacon.major : beacon.minor) = n;
    }
    const std::string& proximity = parts[2];
    // The words must match exactly, in lower case; they map to 0 to 3 in the order tested here.
    if (proximity == "unknown") beacon.proximity = 0;
    else if (proximity == "immediate") beacon.proximity = 1;
    else if (proximity == "near") beacon.proximity = 2;
    else if (proximity == "far") beacon.proximity = 3;
    else return std::nullopt;
    // Without a fourth part, accuracy keeps the value the structure starts with.
    if (parts.size() == 4) {
        std::optional<double> metres = parseSeconds(parts[3]);
        if (!metres || *metres < 0) return std::nullopt;
        beacon.accuracy = *metres;
    }
    return beacon;
}

}  // namespace

// The inverse of the lookup in parse. The result points to a constant string, so the caller need
// not copy or free it; a kind missing from the table gives "?".
const char* EventScript::commandName(Kind kind) {
    for (const auto& c : kCommands) {
        if (c.kind == kind) return c.word;
    }
    return "?";
}

// Returns the commands only if no line had a mistake. The error pointer may be null, and its text
// is left untouched on success. A text of blanks and comments gives an empty list here, which is
// not a mistake at this level.
std::optional<std::vector<EventScriptCommand>> EventScript::parse(std::string_view text, std::string* error) {
    std::vector<EventScriptCommand> commands;
    std::vector<std::string> mistakes;
    // Counts blank and comment lines too, so that messages and command.line match what an editor
    // shows.
    int lineNumber = 0;
    // Lives outside readLine because it must carry over from the quit line to the lines after it.
    bool quitSeen = false;
    // One line: its mistake, or "" when it is a command, a comment or blank.
    auto readLine = [&](std::string_view line) -> std::string {
        auto fail = [](const std::string& reason) { return reason; };
        std::vector<std::string> words;
        std::string reason;
        // A comment is a comment whatever it holds: it is never split into words.
        std::string_view trimmed = line;
        while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
        // Only a hash at the start of a line opens a comment. After a command it is one more word,
        // so "quit # done" fails for having arguments.
        if (trimmed.starts_with("#")) return "";
        // A payload is the rest of the line as it stands: JSON has quotes and blanks of its own.
        for (const char* word : {"push", "local-notification"}) {
            std::string_view rest = line;
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
            std::string_view head(word);
            // The word must end at a blank or at the end of the line. Something like "pushy" is
            // therefore not taken as a payload command and goes on to the ordinary lookup, which
            // reports it as unknown.
            if (!rest.starts_with(head) || (rest.size() > head.size() && rest[head.size()] != ' ' &&
                                            rest[head.size()] != '\t')) {
                continue;
            }
            if (quitSeen) return fail("\"" + std::string(word) + "\" comes after quit and would never run");
            rest.remove_prefix(head.size());
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
            // The payload must be an object at its top level; a JSON array or a bare string is
            // refused even though it is valid JSON.
            if (!NSStringJSON::JSONValue(rest).isDictionary()) return fail(std::string(word) + " takes a JSON object");
            EventScriptCommand command;
            command.kind = head == "push" ? Kind::Push : Kind::LocalNotification;
            command.line = lineNumber;
            // The text is stored as written, not in parsed form, so whoever runs the command has
            // to read the JSON again.
            command.text = std::string(rest);
            commands.push_back(std::move(command));
            return "";
        }
        if (!splitWords(line, words, reason)) return fail(reason);
        if (words.empty()) return "";

        const CommandWord* found = nullptr;
        for (const auto& c : kCommands) {
            if (words[0] == c.word) found = &c;
        }
        // Tested before the quit rule, so a misspelt word after quit is reported as unknown and
        // not as out of place.
        if (!found) return fail("unknown command \"" + words[0] + "\"");
        if (quitSeen) return fail("\"" + words[0] + "\" comes after quit and would never run");

        EventScriptCommand command;
        command.kind = found->kind;
        command.line = lineNumber;
        const std::string name = found->word;
        // words[0] is the command itself, so argument number n is words[n].
        const std::size_t args = words.size() - 1;
        // Checks the number of arguments and, on failure, leaves the message in reason for the
        // caller to return. It has to come before words[1] is read, since the line may hold only
        // the command. For sync with no file the text becomes "sync takes one file".
        auto arity = [&](std::size_t least, std::size_t most, const char* what) -> bool {
            if (args >= least && args <= most) return true;
            reason = name + (most == 0 ? " takes no argument" : std::string(" takes ") + what);
            return false;
        };
        switch (command.kind) {
        case Kind::Wait:
        case Kind::WaitForScreen:
        case Kind::WaitForAlert:
        case Kind::WaitFor:
        case Kind::WaitForAction: {
            // wait takes its seconds; the wait-for commands take what they wait for (a text,
            // an action id) when they need one, and at most a number of seconds after it.
            const bool plain = command.kind == Kind::Wait;
            // Tells how many words stand before the seconds. In "wait-for Done 5" it is 1 and the
            // seconds are words[2]; in "wait-for-screen 5" it is 0 and they are words[1].
            const std::size_t subject =
                command.kind == Kind::WaitFor || command.kind == Kind::WaitForAction ? 1 : 0;
            const char* what = plain                                   ? "a number of seconds"
                               : command.kind == Kind::WaitFor         ? "one text and at most a number of seconds"
                               : command.kind == Kind::WaitForAction   ? "one action id and at most a number of seconds"
                                                                       : "at most a number of seconds";
            // Plain wait needs exactly one argument, as its number is not optional; the others
            // accept their subject alone or with seconds after it.
            if (!arity(plain ? 1 : subject, subject + 1, what)) return fail(reason);
            if (subject) {
                if (words[1].empty()) return fail(name + " needs a text that is not empty");
                command.text = words[1];
            }
            // Stands for the commands whose seconds were left out. For plain wait it is always
            // replaced, because the count above guarantees a number.
            command.seconds = kDefaultScreenWait;
            if (args == subject + 1) {
                const std::string& word = words[subject + 1];
                std::optional<double> seconds = parseSeconds(word);
                if (!seconds) return fail("\"" + word + "\" is not a number of seconds");
                // Both ends are allowed, so a wait of 0 is valid.
                if (*seconds < 0 || *seconds > kLongestWait)
                    return fail("seconds must lie between 0 and " + std::to_string(kx::checkedInteger<int>(kLongestWait)));
                command.seconds = *seconds;
            }
            break;
        }
        case Kind::Tap:
        case Kind::Alert:
        case Kind::OpenURL:
            if (!arity(1, 1, command.kind == Kind::OpenURL ? "one URL" : "one text (quote it when it has blanks)"))
                return fail(reason);
            if (words[1].empty()) return fail(name + " needs a text that is not empty");
            command.text = words[1];
            break;
        case Kind::TapCallout:
            if (!arity(1, 2, "the pin's title and at most right or left")) return fail(reason);
            if (words[1].empty()) return fail(name + " needs a title that is not empty");
            command.text = words[1];
            // 1 stands for the right side, which is also the choice when no side is given, and 2
            // for the left.
            command.value = 1;
            if (args == 2) {
                if (words[2] != "right" && words[2] != "left") return fail("\"" + words[2] + "\" is not right or left");
                command.value = words[2] == "left" ? 2 : 1;
            }
            break;
        case Kind::PickDate: {
            if (!arity(1, 1, "one date (YYYY-MM-DD or YYYY-MM-DDTHH:MM)")) return fail(reason);
            std::optional<Date> date = parseDate(words[1]);
            if (!date) return fail("\"" + words[1] + "\" is not a date (YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS])");
            command.text = words[1];
            // The parsed moment is kept as seconds since the reference date, next to the text as
            // written, so the runner need not parse it again.
            command.numbers = {date->sinceReferenceDate};
            break;
        }
        case Kind::ScrollTo:
        case Kind::Type:
            if (!arity(1, 1, "one text (quote it when it has blanks)")) return fail(reason);
            if (words[1].empty()) return fail(name + " needs a text that is not empty");
            command.text = words[1];
            break;
        case Kind::PickImage:
            if (!arity(1, 1, "one image file")) return fail(reason);
            if (words[1].empty()) return fail(name + " needs a file name");
            command.text = words[1];
            break;
        case Kind::Sync:
            if (!arity(1, 1, "one file")) return fail(reason);
            if (words[1].empty()) return fail(name + " needs a file name");
            command.text = words[1];
            break;
        case Kind::Pick: {
            if (!arity(2, 2, "a column and a row")) return fail(reason);
            // The column comes first, so "pick 0 3" stores cells {0, 3}. Both numbers start at 0.
            for (std::size_t i = 1; i < 3; ++i) {
                int n = 0;
                const std::string& w = words[i];
                auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), n);
                if (w.empty() || ec != std::errc() || ptr != w.data() + w.size() || n < 0)
                    return fail("\"" + w + "\" is not a column or row number (0 or more)");
                command.cells.push_back(n);
            }
            break;
        }
        case Kind::TapPath: {
            if (!arity(1, 1, "one path of subview indexes like 0/1/2")) return fail(reason);
            std::optional<std::vector<int>> path = parsePath(words[1]);
            if (!path) return fail("\"" + words[1] + "\" is not a path of subview indexes like 0/1/2");
            command.path = std::move(*path);
            break;
        }
        case Kind::Shot: {
            if (!arity(1, 1, "one file name")) return fail(reason);
            const std::string& file = words[1];
            // Only a bare name is accepted: a slash or the names "." and ".." would point to some
            // other directory, and a null character would cut the name short in system calls.
            if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos ||
                file.find('\0') != std::string::npos)
                return fail("\"" + file + "\" is not a plain file name");
            // The ending is added unless already there: "home" and "home.png" both give
            // "home.png", while "home.jpg" becomes "home.jpg.png".
            command.text = file.ends_with(".png") ? file : file + ".png";
            break;
        }
        case Kind::Rotate: {
            if (!arity(1, 1, "one orientation")) return fail(reason);
            static constexpr const char* names[] = {"portrait", "upside-down", "landscape-left", "landscape-right",
                                                    "face-up", "face-down"};
            // The stored value is the position in the list plus one, from 1 for portrait to 6 for
            // face-down, which leaves 0 to mean that no name matched. Reordering the names would
            // change the values.
            for (int i = 0; i < 6; ++i) {
                if (words[1] == names[i]) command.value = i + 1;
            }
            if (command.value == 0) {
                return fail("\"" + words[1] +
                            "\" is not an orientation (portrait, upside-down, landscape-left, landscape-right, "
                            "face-up, face-down)");
            }
            command.text = words[1];
            break;
        }
        case Kind::Mail: {
            if (!arity(1, 1, "one outcome: sent, saved, cancelled or failed")) return fail(reason);
            static constexpr const char* outcomes[] = {"cancelled", "saved", "sent", "failed"};
            // The marker for no match has to be negative here because 0 is a real outcome,
            // cancelled. The others follow the array: saved is 1, sent 2 and failed 3.
            command.value = -1;
            for (int i = 0; i < 4; ++i) {
                if (words[1] == outcomes[i]) command.value = i;
            }
            if (command.value < 0) return fail("\"" + words[1] + "\" is not an outcome (sent, saved, cancelled, failed)");
            command.text = words[1];
            break;
        }
        case Kind::StatusBarTap:
            if (!arity(0, 1, "at most the word double")) return fail(reason);
            if (args == 1 && words[1] != "double") return fail("\"" + words[1] + "\" is not the word double");
            // The value is the number of taps: 1 for the bare command, 2 with "double".
            command.value = args == 1 ? 2 : 1;
            break;
        case Kind::Location:
        case Kind::Motion: {
            bool location = command.kind == Kind::Location;
            // One branch serves both commands: location wants exactly two numbers and motion
            // exactly three.
            if (!arity(location ? 2 : 3, location ? 2 : 3, location ? "a latitude and a longitude" : "three numbers"))
                return fail(reason);
            for (std::size_t i = 1; i < words.size(); ++i) {
                std::optional<double> n = parseSeconds(words[i]);
                if (!n) return fail("\"" + words[i] + "\" is not a number");
                command.numbers.push_back(*n);
            }
            // The latitude is the first number and the longitude the second. The limits themselves
            // are allowed; motion values have no range beyond being finite.
            if (location && (command.numbers[0] < -90 || command.numbers[0] > 90 || command.numbers[1] < -180 ||
                             command.numbers[1] > 180))
                return fail("a latitude lies between -90 and 90, a longitude between -180 and 180");
            break;
        }
        case Kind::Scan:
            if (!arity(2, 2, "a code type and the code's text")) return fail(reason);
            if (words[1].empty() || words[2].empty()) return fail("scan needs a type and a text that are not empty");
            // The code's type goes into text and its content into code, which is the order of the
            // words in the script.
            command.text = words[1];
            command.code = words[2];
            break;
        case Kind::Enter:
        case Kind::Exit:
            if (!arity(1, 1, "one region")) return fail(reason);
            if (words[1].empty()) return fail(name + " needs a region that is not empty");
            command.text = words[1];
            break;
        case Kind::Beacons:
            // There is no count check: each argument is one beacon, and the bare command gives an
            // empty list.
            for (std::size_t i = 1; i < words.size(); ++i) {
                std::optional<EventScriptBeacon> beacon = parseBeacon(words[i]);
                if (!beacon)
                    return fail("\"" + words[i] + "\" is no beacon like 1/2/near or 1/2/near/0.8");
                command.beacons.push_back(*beacon);
            }
            break;
        case Kind::PullToRefresh:
            if (!arity(0, 0, "")) return fail(reason);
            break;
        case Kind::Back:
            if (!arity(0, 1, "at most the back button's title (quote it when it has blanks)")) return fail(reason);
            if (args == 1 && words[1].empty()) return fail(name + " needs a title that is not empty");
            // Without a title the text stays empty, and since an empty title is refused above, the
            // two cases cannot be confused.
            if (args == 1) command.text = words[1];
            break;
        case Kind::Push:
        case Kind::LocalNotification:
            break;  // read above, with the rest of the line
        case Kind::Quit:
            // Set before the argument check, so a faulty line such as "quit now" still makes the
            // commands after it count as out of place.
            quitSeen = true;
            [[fallthrough]];
        case Kind::Background:
        case Kind::Foreground:
        case Kind::MemoryWarning:
        case Kind::Shake:
        case Kind::Tree:
        case Kind::Clear:
            // The description can be empty because a limit of zero makes arity say "takes no
            // argument" instead.
            if (!arity(0, 0, "")) return fail(reason);
            break;
        }
        commands.push_back(std::move(command));
        return "";
    };
    std::size_t pos = 0;
    // The comparison includes the end of the text, so what follows a final newline is read as one
    // more, blank line. When no newline is left, pos is set past the end, which stops the loop:
    // "a\nb" has size 3 and pos goes 0, 2, 4.
    while (pos <= text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? text.size() + 1 : eol + 1;
        ++lineNumber;
        // Accepts files with Windows line ends; otherwise the carriage return would stick to the
        // last word.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Every mistake is named, not only the first: a script is mended in one go.
        if (std::string reason = readLine(line); !reason.empty()) {
            mistakes.push_back("line " + std::to_string(lineNumber) + ": " + reason);
        }
    }
    // Commands from the good lines are dropped as well, so a script never runs in part.
    if (!mistakes.empty()) {
        if (error) {
            // Whatever the caller had in the string is replaced. Mistakes are joined by newlines
            // with none at the end, a form parseFile relies on when it splits them again.
            error->clear();
            for (const std::string& m : mistakes) *error += (error->empty() ? "" : "\n") + m;
        }
        return std::nullopt;
    }
    return commands;
}

// Returns nothing for a folder, an unreadable file, a script with mistakes or one without
// commands. Each of these fills error when the pointer is given.
std::optional<std::vector<EventScriptCommand>> EventScript::parseFile(const std::string& path, std::string* error) {
    std::error_code ec;
    // On some systems a folder can be opened like a file and fails only on reading, so it is
    // caught first. With the error code passed in, a missing path does not throw; it yields false
    // and is reported below as unreadable.
    if (std::filesystem::is_directory(path, ec)) {
        if (error) *error = path + " is a folder, not an event script";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file does not set this flag on the input, so it passes on to the message about
    // holding no command.
    if (in.bad()) {
        if (error) *error = "cannot read " + path;
        return std::nullopt;
    }
    // Collected separately because the lines still need the file name in front, and because the
    // caller may have passed no error string.
    std::string inner;
    auto commands = parse(text.str(), &inner);
    if (!commands) {
        if (error) {
            // Each mistake on a line of its own, each naming the file.
            error->clear();
            std::size_t at = 0;
            while (at <= inner.size()) {
                std::size_t end = inner.find('\n', at);
                if (end == std::string::npos) end = inner.size();
                *error += (error->empty() ? "" : "\n") + path + ", " + inner.substr(at, end - at);
                at = end + 1;
            }
        }
        return std::nullopt;
    }
    // A script that asks for nothing is a mistake too: the run would do nothing and say so
    // with success.
    if (commands->empty()) {
        if (error) *error = path + " holds no command";
        return std::nullopt;
    }
    return commands;
}

// Waits for a screen, takes a picture, writes the tree and quits. The wait comes first so that the
// picture is not taken before there is something to show.
std::vector<EventScriptCommand> EventScript::defaultScript(const std::string& shotName) {
    // The size must match the indexes set below. The commands do not come from a text, so line is
    // left as the structure sets it.
    std::vector<EventScriptCommand> script(4);
    script[0].kind = Kind::WaitForScreen;
    script[0].seconds = kDefaultScreenWait;
    script[1].kind = Kind::Shot;
    // Follows the same naming rule as the shot command, so "start" and "start.png" both give
    // "start.png".
    script[1].text = shotName.ends_with(".png") ? shotName : shotName + ".png";
    script[2].kind = Kind::Tree;
    script[3].kind = Kind::Quit;
    return script;
}

}  // namespace kx
