#include "engine/types/KXTypeDateTimeHelper.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeSizing.h"
#include "engine/types/KXTypeViews.h"
#include "platform/ui/Button.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "engine/types/KXTypeFormatterCache.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Clock.h"

namespace kx {

namespace {

using Style = plat::DateFormatter::Style;

// Tried in this order; the first that reads the whole text wins.
constexpr std::string_view kParsePatterns[] = {
    "EEE, d MMM yyyy HH:mm:ss Z",
    "yyyy-MM-dd HH:mm:ss",
    "yyyy-MM-dd'T'HH:mm:ss'Z'",
    "yyyy-MM-dd'T'HH:mm:ss",
    "yyyyMMdd HH:mm:ss",
    "yyyyMMdd'T'HH:mm:ss'Z'",
    "EEE, d MMM yyyy HH:mm:ss zzz",
    "yyyy-MM-dd'T'HH:mm:ss.SSS",
};
// Tried on the text with its last colon dropped ("+01:00" becomes "+0100").
constexpr std::string_view kColonFixedPatterns[] = {
    "yyyyMMdd'T'HH:mm:ssZ",
    "yyyy-MM-dd'T'HH:mm:ssZ",
};

const plat::Locale& posix() {
    static const plat::Locale locale = plat::Locale::posix();
    return locale;
}

const plat::TimeZone& gmt() {
    static const plat::TimeZone zone = plat::TimeZone::gmt();
    return zone;
}

std::string machineText(Date date, std::string_view pattern) {
    return KXTypeFormatterCache::dateFormatter(posix(), gmt(), pattern).stringFromDate(date);
}

std::string styledText(Date date, Style dateStyle, Style timeStyle) {
    return KXTypeFormatterCache::dateFormatterWithStyles(plat::Locale::current(), plat::TimeZone::system(), dateStyle,
                                                         timeStyle)
        .stringFromDate(date);
}

std::string localPatternText(Date date, std::string_view pattern) {
    return KXTypeFormatterCache::dateFormatter(plat::Locale::current(), plat::TimeZone::system(), pattern)
        .stringFromDate(date);
}

std::optional<Date> parseWith(std::string_view text, std::string_view pattern) {
    return KXTypeFormatterCache::dateFormatter(posix(), gmt(), pattern).dateFromString(text);
}

bool isDateOnly(std::string_view f) {
    return f == kKXTypeDateTime_Date || f == kKXTypeDateTime_LongDate || f == kKXTypeDateTime_ShortDate;
}

bool isTimeOnly(std::string_view f) { return f == kKXTypeDateTime_Time || f == kKXTypeDateTime_MilitaryTime; }

}  // namespace

Date KXTypeDateTimeHelper::adjustValueForFormat(Date date, std::string_view format) {
    Date rounded{std::floor(date.sinceReferenceDate + 0.5)};
    if (!isDateOnly(format) && !isTimeOnly(format)) return rounded;
    plat::Calendar calendar(plat::TimeZone::system());
    plat::DateComponents c = calendar.components(rounded);
    c.weekday.reset();
    if (isDateOnly(format)) {
        c.hour = c.minute = c.second = 0;
    } else {
        c.year = 2001;
        c.month = 1;
        c.day = 1;
    }
    return calendar.dateFromComponents(c).value_or(rounded);
}

Value KXTypeDateTimeHelper::getDefaultValueForFormat(std::string_view format) {
    return Value(adjustValueForFormat(plat::Clock::date(), format));
}

Value KXTypeDateTimeHelper::getSampleValueForFormat(std::string_view format) { return getDefaultValueForFormat(format); }

std::string KXTypeDateTimeHelper::getDisplayStringForObjectWithFormat(const Value& value, std::string_view format) {
    if (value.isAbsent()) return {};
    const Date* dp = value.date();
    if (!dp) return value.description();
    const Date date = *dp;
    if (format == kKXTypeDateTime_ShortDate) return styledText(date, Style::Short, Style::None);
    if (format == kKXTypeDateTime_Date) return styledText(date, Style::Medium, Style::None);
    if (format == kKXTypeDateTime_LongDate) return styledText(date, Style::Long, Style::None);
    if (format == kKXTypeDateTime_ShortDateTime) return styledText(date, Style::Short, Style::Short);
    if (format == kKXTypeDateTime_DateTime) return styledText(date, Style::Medium, Style::Medium);
    if (format == kKXTypeDateTime_LongDateTime) return styledText(date, Style::Long, Style::Long);
    if (format == kKXTypeDateTime_Time) return localPatternText(date, "h:mm a");
    if (format == kKXTypeDateTime_MilitaryTime) return localPatternText(date, "HH:mm");
    if (format == kKXTypeDateTime_StandardGMT) return machineText(date, "yyyy-MM-dd HH:mm:ss");
    if (format == kKXTypeDateTime_UnixTime) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0f", date.unixTime());
        return buf;
    }
    if (format == kKXTypeDateTime_RFC822) return machineText(date, "EEE, dd MMM y HH:mm:ss 'GMT'");
    if (format == kKXTypeDateTime_W3CISO) return machineText(date, "yyyy-MM-dd'T'HH:mm:ss'Z'");
    if (format == kKXTypeDateTime_CompactISO) return machineText(date, "yyyyMMdd'T'HH:mm:ss'Z'");
    return localPatternText(date, format);
}

Value KXTypeDateTimeHelper::objectFromString(std::string_view text) {
    for (std::string_view pattern : kParsePatterns) {
        if (auto d = parseWith(text, pattern)) return Value(*d);
    }
    // A zone offset written "+01:00": exactly three colons, the last one dropped.
    std::size_t colons = 0, last = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ':') {
            ++colons;
            last = i;
        }
    }
    if (colons == 3) {
        std::string joined(text.substr(0, last));
        joined.append(text.substr(last + 1));
        for (std::string_view pattern : kColonFixedPatterns) {
            if (auto d = parseWith(joined, pattern)) return Value(*d);
        }
    }
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
        double seconds = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(seconds)) {
            return Value(Date::fromUnix(seconds));
        }
    }
    _KXLogVerbose(kKXLogWarning, "Unable to interpret string as a datetime: %@", text);
    return {};
}

}  // namespace kx

// ---- Sizes

namespace kx {

plat::Size KXTypeDateTimeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
    const Value& object, std::string_view keyPath, std::string_view format, const Ref<KXStyle>& style, double width) {
    Value value = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeDateTime, format, object, keyPath);
    return KXTypeSizing::oneLineSize(getDisplayStringForObjectWithFormat(value, format), style, width);
}

plat::Size KXTypeDateTimeHelper::getDefaultCGSizeForFormatAndStyleDontExceedWidth(std::string_view,
                                                                              const Ref<KXStyle>& style, double width) {
    return {width, KXTypeSizing::lineHeight(style)};
}

plat::Size KXTypeDateTimeHelper::getPreferredCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style) {
    return KXTypeSizing::preferredSize(style, false, [&](const Ref<KXStyle>& s, double w) {
        return getDefaultCGSizeForFormatAndStyleDontExceedWidth(format, s, w);
    });
}

plat::Size KXTypeDateTimeHelper::getMinimumCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style) {
    return KXTypeSizing::preferredSize(style, true, [&](const Ref<KXStyle>& s, double w) {
        return getDefaultCGSizeForFormatAndStyleDontExceedWidth(format, s, w);
    });
}

}  // namespace kx

namespace kx {

plat::Size KXTypeDateTimeHelper::getEditCGSizeForFormatAndStyleDontExceedWidth(std::string_view,
                                                                               const Ref<KXStyle>& style,
                                                                               double width) {
    return {width, KXTypeSizing::lineHeight(style) + 7};
}

}  // namespace kx

// ---- Views and editors

namespace kx {

namespace {

Value fetchDate(const Value& object, std::string_view keyPath, std::string_view format) {
    return KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeDateTime, format, object,
                                                                            keyPath);
}

}  // namespace

Ref<plat::View> KXTypeDateTimeHelper::createDisplayViewWithFormatAndStyle(std::string_view,
                                                                          const Ref<KXStyle>& style) {
    return KXTypeViews::makeLabel(style);
}

Ref<plat::View> KXTypeDateTimeHelper::createDisplayViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                           std::string_view keyPath,
                                                                                           std::string_view format,
                                                                                           const Ref<KXStyle>& style) {
    Ref<plat::View> view = createDisplayViewWithFormatAndStyle(format, style);
    updateDisplayViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
    return view;
}

void KXTypeDateTimeHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view,
                                                                          const Value& object,
                                                                          std::string_view keyPath,
                                                                          std::string_view format) {
    KXTypeViews::setText(view, getDisplayStringForObjectWithFormat(fetchDate(object, keyPath, format), format));
}

Ref<plat::View> KXTypeDateTimeHelper::createEditViewWithFormatAndStyle(std::string_view, const Ref<KXStyle>& style) {
    return KXTypeViews::makeButton(style);
}

Ref<plat::View> KXTypeDateTimeHelper::createEditViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                        std::string_view keyPath,
                                                                                        std::string_view format,
                                                                                        const Ref<KXStyle>& style) {
    Ref<plat::View> view = createEditViewWithFormatAndStyle(format, style);
    updateEditViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
    return view;
}

void KXTypeDateTimeHelper::updateEditViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view,
                                                                       const Value& object, std::string_view keyPath,
                                                                       std::string_view format) {
    Value value = fetchDate(object, keyPath, format);
    if (!value.isDate()) return;
    if (auto* button = dynamic_cast<plat::Button*>(view.get())) {
        button->setTitleForState(getDisplayStringForObjectWithFormat(value, format), 0);
        KXTypeViews::setUserValue(view, value);
    }
}

Value KXTypeDateTimeHelper::getValueFromEditViewAndFormat(const Ref<plat::View>& view, std::string_view) {
    return KXTypeViews::userValue(view);
}

Ref<Object> KXTypeDateTimeHelper::createEditViewControllerWithFormat(std::string_view format) {
    return KXTypeViews::makeEditor("KXTypeDateTimeEditViewController", format, {}, {}, false);
}

Ref<Object> KXTypeDateTimeHelper::createEditViewControllerForObjectAtKeyPathWithFormat(const Value& object,
                                                                                      std::string_view keyPath,
                                                                                      std::string_view format) {
    return KXTypeViews::makeEditor("KXTypeDateTimeEditViewController", format, object, keyPath, true);
}

}  // namespace kx
