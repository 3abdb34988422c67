/*
 * Small helpers shared by the engine: lenient readers for configuration values, texts with
 * built-in fallbacks, and file and preference writes that log their failures. The readers take
 * values of unsure type and answer a default or nothing instead of failing. A text is looked for
 * in the bundle first, with the table of built-in words behind it. The writers report through
 * their result, and the log entry is made here, so callers need not add one.
 */
#include "engine/foundation/KXHelpers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXOneLineText.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Value.h"

namespace kx {

// Numbers, dates and absent values give an empty string too; nothing is converted to text.
std::string textOf(const Value& v) { return v.isString() ? v.str() : std::string(); }

namespace {

// The engine's own words for the texts it shows in its questions, alerts and buttons, used
// where the bundle has no translation or an empty one: a question never goes up blank, and
// never shows its key.
constexpr std::pair<std::string_view, std::string_view> kBuiltInTexts[] = {
    {"strOK", "OK"},
    {"strCancel", "Cancel"},
    {"strAlert", "Alert"},
    {"strError", "Error"},
    {"strDontAllow", "Don't Allow"},
    {"strApproveAction", "Please confirm"},
    {"fmtApproveCall", "Call %@?"},
    {"strApproveResetApp", "Remove this application's downloaded configurations, data and settings?"},
    {"strApproveModifyPrefs", "Change this application's settings?"},
    {"strApproveDisplaySettings", "Show this application's settings?"},
    {"strApproveOpenInspector", "Open the configuration inspector?"},
    {"strApproveDownloadAndInstall", "Show the installed configuration?"},
    {"strApproveDownload", "Download this configuration?"},
    {"strApproveDownloadAndViewMaster", "Download this configuration and make it the master configuration?"},
    {"strApproveDownloadAndViewInspector", "Download this configuration and open it in the inspector?"},
    {"strApproveDownloadAndActivateConfig", "Download this configuration and switch to it?"},
    {"strApproveDownloadAndDisplayConfig", "Download this configuration and show it?"},
    {"strApproveDownloadAndCallConfig", "Download this configuration and open it?"},
    {"strSyncMode", "Sync Mode"},
    {"strAcceptSyncUpload", "Store the file sent from %@?"},
    {"fmtOptIn", "%@ Would Like to Send Usage Statistics"},
    {"strOptIn", "Anonymous usage statistics help us improve the app. You can change this in Settings."},
    {"strUnableToReturnToMaster", "Unable to return to the main screen right now."},
    {"fmtTryLater", "%@ Please try again later."},
    {"errDownloadConfig", "The configuration could not be downloaded."},
    {"errCantDisplayConfig", "The configuration cannot be shown."},
    {"errCantActivateConfig", "The configuration cannot be activated."},
    {"errStartupConfigResources", "The configuration's resources could not be loaded."},
    {"errUnknown", "Something went wrong."},
    {"errUnableToProcessAction", "The action could not be carried out."},
    {"errUnableToSendEmail", "The message could not be sent."},
    {"errUnableToLoadImage", "The image could not be loaded."},
    {"errValuesRequired", "Please fill in every required field."},
    {"errCantLoadData", "The data could not be loaded."},
    {"strTakePhoto", "Take Photo"},
    {"strChoosePhoto", "Choose Photo"},
    {"strStockImages", "Stock Images"},
};

}  // namespace

// A linear search through the table, whose keys are matched exactly, case included. The view
// points at a string literal, so it stays valid for the life of the program.
std::optional<std::string_view> builtInText(std::string_view key) {
    for (const auto& [k, text] : kBuiltInTexts) {
        if (k == key) return text;
    }
    return std::nullopt;
}

std::string localized(std::string_view key) {
    std::optional<std::string_view> builtIn = builtInText(key);
    // A key without built-in words gets whatever the bundle answers, even if that is empty.
    if (!builtIn) return plat::Bundle::mainBundle()->localizedString(key);
    std::string text = plat::Bundle::mainBundle()->localizedString(key, *builtIn);
    // The fallback handed to the bundle covers a missing translation; this check covers one that
    // is present but empty.
    return text.empty() ? std::string(*builtIn) : text;
}

// Reads a flag written as a boolean, a number or a word. The caller's default answers only for a
// nil value or empty text; a value that is there but not understood reads as false even when the
// default is true. So with a default of true, "" gives true, "No" gives false, and "maybe" gives
// false with a warning.
bool readFlag(const Value& v, std::string_view key, bool absent) {
    if (v.isNil()) return absent;
    if (v.isBoolean()) return v.boolValue();
    if (v.isNumber()) {
        double d = v.doubleValue();
        // Numbers other than 0 and 1 fall through to the warning below, so 2 reads as false.
        if (d == 0 || d == 1) return d == 1;
    } else if (const std::string* text = v.string()) {
        if (text->empty()) return absent;
        // Lower-casing a copy makes "YES", "Yes" and "yes" equal. Spaces are not trimmed, so "
        // yes" is not recognised.
        std::string lower = *text;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "yes" || lower == "true" || lower == "1") return true;
        if (lower == "no" || lower == "false" || lower == "0") return false;
    }
    _KXLogVerbose(kKXLogWarning, "Flag %@ is not YES or NO (%@): read as NO", Value(key), v);
    return false;
}

std::optional<long long> wholeNumber(const Value& v) {
    // Booleans are refused before the number tests, so that true is not taken for 1.
    if (v.isBoolean()) return std::nullopt;
    if (v.isReal()) {
        double d = v.doubleValue();
        // 2^63 itself is past the last 64-bit integer.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            return std::nullopt;
        }
        // The cast is defined only because the check above has ruled out NaN, infinities and
        // values out of range; -2^63 itself passes, being exact as a double.
        return static_cast<long long>(d);
    }
    if (v.isNumber()) return static_cast<long long>(v.int64Value());
    const std::string* text = v.string();
    if (!text) return std::nullopt;
    std::string_view t = *text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    // std::from_chars accepts a leading minus but not a plus, so the plus is dropped first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    long long out = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    // Parsing must use up the whole text, which refuses trailing characters; a number too large
    // for 64 bits comes back as an error code and is refused as well.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return out;
}

bool holdsAnyKey(const Dictionary& dictionary, std::initializer_list<const char*> keys) {
    // Stops at the first key found; an empty list of keys answers false.
    return std::any_of(keys.begin(), keys.end(), [&](const char* key) { return dictionary.contains(key); });
}

std::string oneLineText(std::string text, std::string_view what) {
    // Every character takes at most four bytes: most texts are decided without a look inside.
    if (text.size() <= kMaxOneLineCharacters) return text;
    std::size_t characters = 0;
    std::size_t at = 0;
    // Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), and stops at the first
    // byte of the character past the limit, so the cut never splits one. With a limit of 3,
    // "héllo" stops at byte 4, because é takes two bytes, and leaves "hél".
    for (; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && characters++ == kMaxOneLineCharacters) break;
    }
    // The loop ran to the end: many bytes, but no more characters than allowed, so the text is
    // returned whole.
    if (at == text.size()) return text;
    // Logged before the cut, so that the size reported is that of the original text.
    _KXLogVerbose(kKXLogWarning, "The %@ is %@ bytes long, more than one line shows; cut to its first %@ characters.",
                  Value(std::string(what)), Value(text.size()), Value(kMaxOneLineCharacters));
    text.resize(at);
    return text;
}

// On failure the reason goes to the log and, when the caller passes a string, into that string
// too. It is left untouched on success, so the result is what to test, not the text.
bool writePreferences(std::string_view what, std::string* why) {
    Ref<Error> error;
    if (plat::UserDefaults::standardUserDefaults()->synchronize(&error)) return true;
    // A failed write may leave no error object, so the reason has words of its own for that case.
    const std::string reason = error ? error->localizedDescription() : std::string("they cannot be written");
    _KXLogVerbose(kKXLogCritical, "The preferences could not be written (%@): %@", Value(what), Value(reason));
    if (why) *why = reason;
    return false;
}

// For callers that have no way to act on a failure: the result is dropped on purpose, since the
// log already holds the reason.
void writePreferencesOrLog(std::string_view what) { (void)writePreferences(what); }

// False means the folder could not be made; the path and any reason given are already logged by
// then.
bool makeFolder(const std::string& path) {
    Ref<Error> error;
    if (plat::FileManager::createDirectoryAtPath(path, true, &error)) return true;
    _KXLogVerbose(kKXLogCritical, "Unable to make the folder %@: %@", Value(path),
                  Value(error ? error->localizedDescription() : std::string()));
    return false;
}

}  // namespace kx
