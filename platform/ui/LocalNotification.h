#pragma once
// A notification the application asks the system to show at a date (or at once). The
// application keeps copies of what it schedules, so a notification changed after scheduling
// does not change the scheduled one. Created by name as "UILocalNotification".
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Value.h"

namespace plat {

class LocalNotification : public kx::Object {
    KX_DECLARE_CLASS(LocalNotification)
public:
    // The sound name that plays the system's default sound.
    static constexpr const char* kDefaultSoundName = "UILocalNotificationDefaultSoundName";

    LocalNotification() = default;
    ~LocalNotification() override;

    const std::optional<kx::Date>& fireDate() const { return f_.fireDate; }
    void setFireDate(std::optional<kx::Date> date) { f_.fireDate = date; }
    // Empty: the fire date is absolute.
    const std::string& timeZone() const { return f_.timeZone; }
    void setTimeZone(std::string zone) { f_.timeZone = std::move(zone); }
    // A calendar-unit value as the platform's; 0 for no repeat.
    long repeatInterval() const { return f_.repeatInterval; }
    void setRepeatInterval(long interval) { f_.repeatInterval = interval; }
    const std::string& alertBody() const { return f_.alertBody; }
    void setAlertBody(std::string body) { f_.alertBody = std::move(body); }
    const std::string& alertAction() const { return f_.alertAction; }
    void setAlertAction(std::string action) { f_.alertAction = std::move(action); }
    bool hasAction() const { return f_.hasAction; }
    void setHasAction(bool on) { f_.hasAction = on; }
    const std::string& soundName() const { return f_.soundName; }
    void setSoundName(std::string name) { f_.soundName = std::move(name); }
    long applicationIconBadgeNumber() const { return f_.badge; }
    void setApplicationIconBadgeNumber(long n) { f_.badge = n; }
    const kx::Value& userInfo() const { return f_.userInfo; }
    void setUserInfo(kx::Value info) { f_.userInfo = std::move(info); }

    kx::Ref<LocalNotification> copy() const {
        auto n = std::make_shared<LocalNotification>();
        n->f_ = f_;
        return n;
    }
    // Equal in every field.
    bool isEqual(const kx::Object& other) const override;
    std::size_t hash() const override;

    kx::Value fireDateValue() const;
    void setFireDateValue(kx::Value v);

private:
    struct Fields {
        std::optional<kx::Date> fireDate;
        std::string timeZone;
        long repeatInterval = 0;
        std::string alertBody;
        std::string alertAction;
        bool hasAction = true;
        std::string soundName;
        long badge = 0;
        kx::Value userInfo;
    } f_;
};

}  // namespace plat
