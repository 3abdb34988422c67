/*
 * Keeps the process-wide current locale and preferred languages, and answers questions about one
 * locale through ICU. The current locale is worked out from LANG at its first use and then kept
 * until it is set or reset. The questions about a locale use only its identifier and build their
 * ICU objects anew for each call, so they take no lock.
 */
#include "platform/foundation/Locale.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/ucurr.h>

#include "platform/foundation/IcuBridge.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

// Never destroyed: threads the application detached may ask for the current locale while
// static objects are torn down at exit.
struct State {
    // Guards both fields below; an empty optional means not set.
    plat::Mutex mutex;
    std::optional<Locale> current;
    std::optional<std::vector<std::string>> preferred;
};

State& state() {
    static auto& s = *new State();
    return s;
}

// The environment's locale: "de_DE.UTF-8@euro" names de_DE; "C", "POSIX" or nothing means the
// platform's own default.
std::string identifierFromEnvironment() {
    const char* lang = std::getenv("LANG");
    std::string id = lang ? lang : "";
    // Without a "." or "@" the search gives npos and substr keeps the whole text.
    id = id.substr(0, id.find_first_of(".@"));
    if (id.empty() || id == "C" || id == "POSIX") return "en_US";
    return id;
}

// Null when ICU reports a failure, which symbol() turns into an empty string.
std::unique_ptr<icu::DecimalFormatSymbols> symbolsFor(const Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto symbols = std::make_unique<icu::DecimalFormatSymbols>(icu_bridge::toIcu(locale), status);
    if (U_FAILURE(status)) return nullptr;
    return symbols;
}

std::string symbol(const Locale& locale, icu::DecimalFormatSymbols::ENumberFormatSymbol which) {
    auto symbols = symbolsFor(locale);
    return symbols ? icu_bridge::toUtf8(symbols->getSymbol(which)) : std::string();
}

}  // namespace

namespace icu_bridge {
icu::Locale toIcu(const Locale& locale) { return icu::Locale(locale.identifier().c_str()); }
}  // namespace icu_bridge

Locale::Locale() : identifier_(kPOSIXIdentifier) {}

// "en-US" and "en_US" end up as the same identifier.
Locale::Locale(std::string_view identifier) : identifier_(identifier) {
    for (char& c : identifier_)
        if (c == '-') c = '_';
}

Locale Locale::current() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.current) s.current = Locale(identifierFromEnvironment());
    // A copy made under the lock, so a later setCurrent does not change what the caller holds.
    return *s.current;
}

void Locale::setCurrent(const Locale& locale) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.current = locale;
}

void Locale::resetCurrent() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The next current() reads LANG again.
    s.current.reset();
}

std::vector<std::string> Locale::preferredLanguages() {
    {
        // The block gives up the lock before current() below takes the same mutex.
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // An empty list counts as not set, so the answer has at least one language. With a current
        // locale of de_DE the fallback is "de".
        if (s.preferred && !s.preferred->empty()) return *s.preferred;
    }
    std::string language = current().languageCode();
    return {language.empty() ? std::string("en") : language};
}

void Locale::setPreferredLanguages(std::vector<std::string> languages) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.preferred = std::move(languages);
}

void Locale::resetPreferredLanguages() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.preferred.reset();
}

std::string Locale::languageCode() const { return icu_bridge::toIcu(*this).getLanguage(); }

std::string Locale::countryCode() const { return icu_bridge::toIcu(*this).getCountry(); }

std::string Locale::decimalSeparator() const {
    return symbol(*this, icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
}

std::string Locale::groupingSeparator() const {
    return symbol(*this, icu::DecimalFormatSymbols::kGroupingSeparatorSymbol);
}

std::string Locale::currencyCode() const {
    UErrorCode status = U_ZERO_ERROR;
    // Room for a three-letter code and its terminator: de_DE gives "EUR" with length 3.
    UChar code[4] = {};
    int32_t length = ucurr_forLocale(identifier_.c_str(), code, 4, &status);
    if (U_FAILURE(status) || length != 3) return {};  // no country, no currency
    return icu_bridge::toUtf8(icu::UnicodeString(code, length));
}

std::string Locale::currencySymbol() const {
    return symbol(*this, icu::DecimalFormatSymbols::kCurrencySymbol);
}

}  // namespace plat
