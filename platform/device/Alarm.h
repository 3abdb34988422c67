#pragma once
// When a calendar item reminds its owner: at an absolute date, or on reaching or leaving a
// structured location. Created by name as "EKAlarm".
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

class StructuredLocation;

// Numbered as the platform numbers them.
enum class AlarmProximity { None = 0, Enter = 1, Leave = 2 };

class Alarm : public kx::Object {
    KX_DECLARE_CLASS(Alarm)
public:
    Alarm() = default;
    ~Alarm() override;
    static kx::Ref<Alarm> withAbsoluteDate(const kx::Date& date);

    // A date, or absent for a location alarm.
    kx::Value absoluteDate;
    kx::Ref<StructuredLocation> structuredLocation;
    AlarmProximity proximity = AlarmProximity::None;
};

}  // namespace plat
