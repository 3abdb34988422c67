/*
 * Turns the system log into a list of dictionaries that a base-class load can publish.
 * makeItemMaker fixes the level and the start time and returns a closure; running the closure
 * queries the log, copies each message into an item, picks an icon from the text's prefix and
 * filters by level. The kKinds table drives both the icon and the filter, so changing a row
 * affects what is listed as well as how it looks.
 */
#include "engine/data/KXSystemLogSource.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/foundation/KXLog.h"
#include "platform/device/SystemLog.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXSystemLogSource, kx::KXLocalDataSource) {
    c.field("level", &KXSystemLogSource::level_);
    c.field("afterDatetime", &KXSystemLogSource::afterDatetime_);
}

namespace {

struct Kind {
    const char* prefix;
    const char* icon;
    const char* level;
};

// Tested in this order; the first prefix that matches decides.
constexpr Kind kKinds[] = {
    {"[I]", "icnInfo", "info"},     {"[A]", "icnInfo", "info"},   {"[W]", "icnWarning", "warning"},
    {"[C]", "icnError", "critical"}, {"[D]", "icnDebug", nullptr},
};

}  // namespace

KXSystemLogSource::KXSystemLogSource() : afterDatetime_(Date::fromUnix(0)) { setProcessAsynchronous(false); }

KXLocalDataSource::ItemMaker KXSystemLogSource::makeItemMaker() {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    // A start at Unix time 1000 gives 999. Without a delegate the query starts at 0, the Unix
    // epoch.
    double since = delegate ? Date{delegate->appStart}.unixTime() - 1.0 : 0.0;
    // Both values are captured by copy, so a later change to level_ does not affect a closure
    // already made.
    return [level = level_, since] {
        auto items = Array::make();
        for (const plat::SystemLog::Message& message : plat::SystemLog::messagesSince(since)) {
            auto item = Dictionary::make();
            const char* icon = "imgDefault";
            const char* itemLevel = nullptr;
            for (const auto& [key, value] : message) {
                item->setObjectForKey(Value(value), Value(key));
                // Only the "Message" key carries the prefix; the other keys are just copied.
                if (key != "Message") continue;
                for (const Kind& kind : kKinds) {
                    if (value.starts_with(kind.prefix)) {
                        icon = kind.icon;
                        itemLevel = kind.level;
                        break;
                    }
                }
            }
            // Set after the message's keys are copied, so a key named "icon" in the message is
            // replaced.
            item->setObjectForKey(Value(icon), Value("icon"));
            // Level "info" lists both "[I]" and "[A]" messages. A "[D]" message, or one without a
            // known prefix, has a null itemLevel and is listed only when the level is empty or
            // "any".
            bool listed = level.empty() || level == "any" || (itemLevel && level == itemLevel);
            if (listed) items->addObject(Value(item));
        }
        return listOutcome(items);
    };
}

bool KXSystemLogSource::contextRequiresReload(const Ref<Dictionary>& properties) {
    return contextChangesAnyOf(properties, {"level"});
}

void KXSystemLogSource::logPublish(const Value& result) {
    Ref<Array> list = result.array();
    _KXLogVerbose(3, "KXSystemLogSource assigning retrieved items, %@ items found", Value(list ? list->count() : 0));
}

}  // namespace kx
