#pragma once
// A locale by the platform's identifier ("en_US", "de_DE", "en_US_POSIX"), plus the process-wide
// current locale and preferred languages that the runner and tests choose.
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class Locale {
public:
    // The locale that machine-readable formats use: fixed English names, Gregorian calendar.
    static constexpr const char* kPOSIXIdentifier = "en_US_POSIX";

    // "en_US_POSIX".
    Locale();
    // Takes the platform's form ("de_DE") or the BCP 47 form ("de-DE"); kept in the platform's form.
    explicit Locale(std::string_view identifier);

    static Locale posix() { return Locale(kPOSIXIdentifier); }

    // The current locale: the one set with setCurrent, else taken from LANG ("de_DE.UTF-8"
    // gives "de_DE"), else "en_US".
    static Locale current();
    static void setCurrent(const Locale& locale);
    // Back to the environment's choice.
    static void resetCurrent();

    // The user's languages in order of preference ("en", "fr"): those set, else the current
    // locale's language alone.
    static std::vector<std::string> preferredLanguages();
    static void setPreferredLanguages(std::vector<std::string> languages);
    static void resetPreferredLanguages();

    const std::string& identifier() const { return identifier_; }
    // "en", "de"; empty when the identifier has none.
    std::string languageCode() const;
    // "US", "DE"; empty when the identifier has none.
    std::string countryCode() const;

    // Number symbols of the locale's default numbering system.
    std::string decimalSeparator() const;
    std::string groupingSeparator() const;
    // The currency the locale's country uses ("USD", "EUR"), empty when it has none.
    std::string currencyCode() const;
    std::string currencySymbol() const;

    friend bool operator==(const Locale& a, const Locale& b) { return a.identifier_ == b.identifier_; }

private:
    std::string identifier_;
};

}  // namespace plat
