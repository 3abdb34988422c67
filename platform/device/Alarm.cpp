/*
 * Registers the alarm's fields under their names and builds alarms that go by date.
 */
#include "platform/device/Alarm.h"

#include "platform/device/StructuredLocation.h"

namespace plat {

KX_CLASS_NAMED(Alarm, "EKAlarm", kx::Object) {
    c.field("absoluteDate", &Alarm::absoluteDate);
    c.field("structuredLocation", &Alarm::structuredLocation);
    c.field("proximity", &Alarm::proximity);
}

Alarm::~Alarm() = default;

// Leaves structuredLocation null and proximity at None.
kx::Ref<Alarm> Alarm::withAbsoluteDate(const kx::Date& date) {
    auto alarm = std::make_shared<Alarm>();
    alarm->absoluteDate = kx::Value(date);
    return alarm;
}

}  // namespace plat
