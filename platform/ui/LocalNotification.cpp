/*
 * Exposes the notification's fields to lookup by key and gives it value equality. Most keys bind
 * straight to the typed accessors, while the fire date passes through a pair of converters, since
 * it is optional and a key's value may be absent, null or of the wrong type. Equality and hash
 * read the same field struct that copy() duplicates, so a fresh copy equals its source.
 */
#include "platform/ui/LocalNotification.h"

#include <functional>

#include "platform/runtime/Exception.h"

namespace plat {

KX_CLASS_NAMED(LocalNotification, "UILocalNotification", kx::Object) {
    c.accessor("fireDate", &LocalNotification::fireDateValue, &LocalNotification::setFireDateValue);
    c.accessor("timeZone", &LocalNotification::timeZone, &LocalNotification::setTimeZone);
    c.accessor("repeatInterval", &LocalNotification::repeatInterval, &LocalNotification::setRepeatInterval);
    c.accessor("alertBody", &LocalNotification::alertBody, &LocalNotification::setAlertBody);
    c.accessor("alertAction", &LocalNotification::alertAction, &LocalNotification::setAlertAction);
    c.accessor("hasAction", &LocalNotification::hasAction, &LocalNotification::setHasAction);
    c.accessor("soundName", &LocalNotification::soundName, &LocalNotification::setSoundName);
    c.accessor("applicationIconBadgeNumber", &LocalNotification::applicationIconBadgeNumber,
               &LocalNotification::setApplicationIconBadgeNumber);
    c.accessor("userInfo", &LocalNotification::userInfo, &LocalNotification::setUserInfo);
}

LocalNotification::~LocalNotification() = default;

bool LocalNotification::isEqual(const kx::Object& other) const {
    auto* o = dynamic_cast<const LocalNotification*>(&other);
    if (!o) return false;
    const Fields& a = f_;
    const Fields& b = o->f_;
    return a.fireDate == b.fireDate && a.timeZone == b.timeZone && a.repeatInterval == b.repeatInterval &&
           a.alertBody == b.alertBody && a.alertAction == b.alertAction && a.hasAction == b.hasAction &&
           a.soundName == b.soundName && a.badge == b.badge && a.userInfo == b.userInfo;
}

// Mixes three of the nine compared fields. Equal notifications therefore hash alike, while two
// that differ only in, say, soundName share a hash and are told apart by isEqual.
std::size_t LocalNotification::hash() const {
    return std::hash<std::string>{}(f_.alertBody) ^
           (f_.fireDate ? std::hash<double>{}(f_.fireDate->sinceReferenceDate) : 0) ^ f_.userInfo.hash();
}

kx::Value LocalNotification::fireDateValue() const { return f_.fireDate ? kx::Value(*f_.fireDate) : kx::Value(); }

// Absent and null both clear the date. A value of another kind throws before anything is assigned,
// so the earlier date stays.
void LocalNotification::setFireDateValue(kx::Value v) {
    if (v.isAbsent() || v.isNull()) {
        f_.fireDate.reset();
    } else if (const kx::Date* d = v.date()) {
        f_.fireDate = *d;
    } else {
        kx::throwException("NSInvalidArgumentException", "fireDate must be a date");
    }
}

}  // namespace plat
