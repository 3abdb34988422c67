// The resolvers of the macro kinds: each takes the macro's key path and format and gives the
// value's display text, or absent when there is none.
#include <cstdio>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXLookup.h"
#include "engine/data/KXDataSource.h"
#include "engine/macros/KXMacroSources.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXKeychainUtils.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSDataAdditions.h"
#include "engine/foundation/NSDateAdditions.h"
#include "engine/foundation/UIDeviceAdditions.h"
#include "engine/http/KXReachability.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/KeyValueCoding.h"
#include "platform/ui/Application.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/Location.h"
#include "platform/ui/ViewController.h"

namespace kx {

namespace {

// The display rule: the value in the format, or in the default format of its own type when
// the macro names none. Text given no format is the value as it is: what the default format of
// text does (markup taken out, written backslash pairs read as line breaks) is done to the
// configured text around it, never to a value, whose characters come out as it held them.
Value display(const Value& value, std::string_view format) {
    if (value.isNil()) return {};
    if (value.isString() && format.empty()) return value;
    std::string f = format.empty()
                        ? KXDataTypeHelper::getDefaultFormatForType(KXDataTypeHelper::getDataTypeForObject(value))
                        : std::string(format);
    return Value(KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(value, f));
}

// The value at a key path without the failure log (a missing key is an ordinary "no value"
// here); the object itself for an empty path.
Value quietValueAtKeyPath(const Value& object, std::string_view keyPath) {
    if (object.isNil()) return {};
    if (keyPath.empty()) return object;
    try {
        Value v = valueForKeyPath(object, keyPath);
        return v.isNull() ? Value() : v;
    } catch (const Exception&) {
        return {};
    }
}

Value yesNo(bool yes) { return Value(yes ? "YES" : "NO"); }

// Whether a platform class is present and, when it answers the query, what it says.
bool classAnswers(const char* className, const char* selector) {
    const Class* cls = Class::named(className);
    if (!cls) return false;
    Ref<Object> instance = cls->create();
    if (!instance || !instance->respondsTo(selector)) return false;
    try {
        return instance->perform(selector).boolValue();
    } catch (const Exception&) {
        return false;
    }
}

std::string coordinateText(double degrees) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(static_cast<float>(degrees)));
    return buffer;
}

}  // namespace

Value KXMacroManager::resolveItemValueForKeyPathFromItemWithFormat(std::string_view keyPath, const Value& item,
                                                                   std::string_view format) {
    // The value as the type system reads it (booleans held as numbers become booleans).
    Value value = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(0, "", item, keyPath);
    if (value.isNil()) return {};
    return display(value, format);
}

Value KXMacroManager::resolveDeviceValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format) {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    auto shown = [&](const Value& v) { return Value(KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(v, format)); };
    if (keyPath == "isPassLibraryAvailable") return shown(yesNo(classAnswers("PKPassLibrary", "isPassLibraryAvailable")));
    if (keyPath == "isEventStoreAvailable") return shown(yesNo(Class::named("EKEventStore")));
    if (keyPath == "isReminderStoreAvailable") return shown(yesNo(Class::named("EKReminder")));
    if (keyPath == "isCameraAvailable" || keyPath == "isScanCodeAvailable") {
        return shown(yesNo(classAnswers("UIImagePickerController", "isCameraAvailable")));
    }
    if (keyPath == "deviceToken") {
        const Value token = delegate->deviceToken();
        if (const Data* data = token.data()) return Value(NSDataAdditions::hexStringValue(*data));
        if (const std::string* text = token.string()) {
            std::string s = text->size() >= 2 ? text->substr(1, text->size() - 2) : std::string();
            std::erase(s, ' ');
            return Value(s);
        }
        // Handed over by the platform after the launch asked for it: drawn again when it comes.
        delegate->deviceTokenArrivesLater();
        return Value("(null)");
    }
    if (keyPath == "type") {
        if (delegate->currentPlatform == "t") return Value("tablet");
        if (delegate->currentPlatform == "m") return Value("mobile");
        return {};
    }
    if (keyPath == "uniqueIdentifier" || keyPath == "uniqueKXIdentifier") return Value(delegate->uniqueKXIdentifier);
    if (keyPath == "uniqueKXMAIdentifier") return Value(delegate->uniqueKXMAIdentifier);
    if (keyPath == "datetime") return Value(NSDateAdditions::gmtDatetimeString(plat::Clock::date()));
    if (keyPath == "localDatetime") {
        return display(Value(plat::Clock::date()), format);
    }
    if (keyPath == "localeIdentifier") return Value(plat::Locale::current().identifier());
    if (keyPath == "platform") return Value(UIDeviceAdditions::platform());
    if (keyPath == "platformRaw") return Value(UIDeviceAdditions::platformRaw());
    if (keyPath == "manufacturer" || keyPath == "brand") return Value("Apple");
    plat::Device device = plat::Device::current();
    Value fact;
    if (keyPath == "model" || keyPath == "localizedModel") fact = Value(device.model());
    else if (keyPath == "name") fact = Value(device.name());
    else if (keyPath == "systemName") fact = Value(device.systemName());
    else if (keyPath == "systemVersion") fact = Value(device.systemVersion());
    else if (keyPath == "identifierForVendor") fact = Value(device.identifierForVendor());
    return display(fact, format);
}

Value KXMacroManager::resolveAppValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format) {
    if (keyPath == "appStarts") return resolveSettingsValueForKeyPathWithFormat("kx_appstarts", format);
    if (keyPath == "firstRunDatetime") return resolveSettingsValueForKeyPathWithFormat("kx_first_run_datetime", format);
    if (keyPath == "lastResetDatetime") {
        return resolveSettingsValueForKeyPathWithFormat("kx_last_reset_datetime", format);
    }
    auto bundle = plat::Bundle::mainBundle();
    return display(bundle ? bundle->objectForInfoDictionaryKey(keyPath) : Value(), format);
}

Value KXMacroManager::resolveOstrValueForKeyPathWithFormat(std::string_view keyPath, std::string_view) {
    Value text = KXAppDelegate::appDelegate()->obfuscatedString(keyPath);
    return text.isString() ? text : Value();
}

Value KXMacroManager::resolveSettingsValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format) {
    std::string preferenceKey;
    if (keyPath.starts_with("kx_")) {
        preferenceKey = std::string(keyPath);
    } else {
        std::optional<Value> uid = KXConfigManager::sharedInstance()->currentConfigUid();
        if (!uid || !uid->isString()) return {};
        preferenceKey = "kx_setting_" + uid->str() + "_" + std::string(keyPath);
    }
    Value value = plat::UserDefaults::standardUserDefaults()->objectForKey(preferenceKey);
    if (value.isNil()) return {};
    if (value.isString() && value.str() == "[SECURED]") {
        lastResolveSecure() = true;
        Ref<Error> error;
        value = KXKeychainUtils::getPasswordForUsernameAndServiceName(Value(KXAppDelegate::appDelegate()->appId),
                                                                     Value(preferenceKey), &error);
        if (error) {
            // The marker is no credential: nothing is sent in its place.
            _KXLogVerbose(2, "Error retrieving item from keychain.\nError: %@\nReason: %@",
                          Value(error->localizedDescription()), error->localizedFailureReason());
            return Value("");
        }
    }
    return display(value, format);
}

Value KXMacroManager::resolveConfigValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format) {
    Ref<KXConfigManager> manager = KXConfigManager::sharedInstance();
    Ref<KXConfig> config = manager->currentConfig();
    if (!config) return {};
    Value value = quietValueAtKeyPath(Value(config), keyPath);
    if (value.isNil()) {
        if (Ref<Dictionary> info = manager->getConfigInfo(config->uid())) value = quietValueAtKeyPath(Value(info), keyPath);
    }
    return display(value, format);
}

Value KXMacroManager::resolveViewValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format) {
    Ref<plat::ViewController> active = KXAppDelegate::appDelegate()->activeViewController.lock();
    if (!active) return {};
    return display(quietValueAtKeyPath(Value(active), keyPath), format);
}

Value KXMacroManager::resolveStatusValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format) {
    if (keyPath.empty()) return Value("");
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    Value value;
    if (keyPath == "map_display_type") {
        value = delegate->statusValueForKey("map_display_type");
        if (!value.isString() || value.str().empty()) value = Value("standard");
    } else if (keyPath == "reachability") {
        Ref<KXReachability> reach = KXReachability::reachabilityForInternetConnection();
        NetworkStatus status = reach ? reach->currentReachabilityStatus() : NotReachable;
        value = Value(status == ReachableViaWiFi ? "via_wifi" : status == ReachableViaWWAN ? "via_wan" : "not_reachable");
    } else if (keyPath == "is_reachable") {
        Ref<KXReachability> reach = KXReachability::reachabilityForInternetConnection();
        value = yesNo(reach && reach->isReachable());
    } else if (keyPath == "action_result") {
        int result = KXActionManager::sharedInstance()->actionResult();
        value = Value(result == 0 ? "success" : result == 1 ? "cancel" : "error");
    } else if (keyPath == "action_success" || keyPath == "action_error" || keyPath == "action_cancel") {
        int result = KXActionManager::sharedInstance()->actionResult();
        int wanted = keyPath == "action_success" ? 0 : keyPath == "action_error" ? 2 : 1;
        value = yesNo(result == wanted);
    } else if (keyPath == "action_error_reason") {
        value = KXActionManager::sharedInstance()->errorReason();
    } else if (keyPath == "opted_in") {
        value = yesNo(delegate->optedIn);
    } else if (keyPath == "event_access" || keyPath == "reminder_access") {
        const Class* store = Class::named("EKEventStore");
        Ref<Object> instance = store ? store->create() : nullptr;
        if (!instance) {
            value = Value("denied");
        } else if (!instance->respondsTo("authorizationStatusForEntityType:")) {
            value = Value(keyPath == "event_access" ? "authorized" : "denied");
        } else {
            long status = instance->perform("authorizationStatusForEntityType:", Value(keyPath == "event_access" ? 0 : 1))
                              .int64Value();
            value = Value(status == 0 ? "not_determined" : status == 3 ? "authorized" : "denied");
        }
    } else if (keyPath == "last_pass_added") {
        value = getValueForVar("kx_last_pass_added");
    } else if (keyPath == "background_refresh_status") {
        Ref<plat::Application> app = plat::Application::sharedApplication();
        int status = app ? app->backgroundRefreshStatus() : 1;
        value = Value(status == 2 ? "available" : status == 0 ? "restricted" : "denied");
    } else if (keyPath == "bluetooth_status") {
        static const char* const kStates[] = {"unknown", "resetting", "unsupported", "unauthorized", "off", "on"};
        long state = delegate->peripheralState;
        value = Value(state >= 1 && state <= 5 ? kStates[state] : "unknown");
    } else {
        value = delegate->statusValueForKey(keyPath);
    }
    // The status words are shown in the macro's format as it is.
    if (value.isNil()) return {};
    return Value(KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(value, format));
}

Value KXMacroManager::resolveLocationValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format) {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    Ref<plat::Location> location =
        delegate->locationAvailable && delegate->locationManager ? delegate->locationManager->location() : nullptr;
    if (!location) {
        // The first fix may be on its way: drawn again when it comes.
        delegate->whereaboutsArriveLater();
        return {};
    }
    if (keyPath == "location" || keyPath == "coordinate") {
        return Value(coordinateText(location->latitude) + "," + coordinateText(location->longitude));
    }
    if (keyPath == "latitude") return Value(coordinateText(location->latitude));
    if (keyPath == "longitude") return Value(coordinateText(location->longitude));
    if (!keyPath.empty() && location->respondsTo(keyPath)) {
        return display(quietValueAtKeyPath(Value(location), keyPath), format);
    }
    Ref<Dictionary> placemark = delegate->placemark;
    // The place is looked up after the fix, on a thread of its own: drawn again when it comes.
    if (!placemark) delegate->whereaboutsArriveLater();
    return display(placemark ? placemark->objectForKey(keyPath) : Value(), format);
}

Value KXMacroManager::resolveUserValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format) {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    // A record on its way: absent now, drawn again when it is applied.
    if (delegate->userRecordArrivesLater()) return {};
    // A record in place is drawn again when a refresh replaces it, on whatever thread that ran.
    delegate->userDrawnBeforeItCame.keep();
    if (!delegate->userAvailable || !delegate->userData) return {};
    return display(quietValueAtKeyPath(Value(delegate->userData), keyPath), format);
}

Value KXMacroManager::resolveVarValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format) {
    Value value;
    {
        KXLogAfterLock logAfter;
        std::lock_guard guard(variablesLock_);
        Ref<Dictionary> variables = activeVariables();
        if (!variables) return {};
        value = quietValueAtKeyPath(Value(variables), keyPath);
    }
    return display(value, format);
}

Value KXMacroManager::resolveResponseValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format) {
    KXMacroSources* store = KXMacroSources::installed();
    if (!store) return {};
    Value response = store->sourceWithShareKey(Value("kx_lastresponse"), {});
    // A response source loading again shows its last items meanwhile, and its new ones when they come.
    valueArrivesLaterFromSource(response);
    Value responseKeyPath = store->sourceWithShareKey(Value("kx_lastresponsekeypath"), {});
    std::string path = responseKeyPath.isString() ? responseKeyPath.str() : std::string();
    if (path.empty() && response.isObject() && response.object()->conformsTo("KXDataSource")) {
        Value root = quietValueAtKeyPath(response, "rootKeyPath");
        if (root.isString()) path = root.str();
    }
    if (!path.empty()) response = KXValueForKeyPath(response, path, "Getting response subobject value");
    return display(quietValueAtKeyPath(response, keyPath), format);
}

Value KXMacroManager::resolveResultsValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format) {
    Ref<KXConfig> config = KXConfigManager::sharedInstance()->currentConfig();
    if (!config) return {};
    Ref<Dictionary> results = config->getLastResults();
    return display(quietValueAtKeyPath(Value(results), keyPath), format);
}

Value KXMacroManager::resolveLookupValueForIdForItemWithFormat(std::string_view lookupId, const Value& item,
                                                               std::string_view format) {
    Ref<KXLookup> lookup = KXActionManager::sharedInstance()->getGlobalLookup(Value(lookupId));
    if (!lookup) return {};
    Ref<KXLookup> copy = lookup->copy();
    if (copy->matchValue_.isString()) {
        copy->matchValue_ = resolveMacroWithItemAndKeyIncludeLookups(copy->matchValue_, item, {}, false);
    }
    // The source as the lookup reads it (loaded now when it must be, on a thread that may wait).
    // On the main thread a source asking its server goes on loading on its own thread: until its
    // first result comes the value is absent, and whoever draws the text is told when it does.
    const std::string shareKey = copy->dataSourceShareKey_.value_or("");
    KXMacroSources* sources = KXMacroSources::installed();
    Value source = sources ? sources->synchronousSourceWithShareKey(copy->dataSourceId_ ? Value(*copy->dataSourceId_) : Value(),
                                                                   shareKey.empty() ? Value() : Value(shareKey))
                           : Value();
    if (source.isAbsent()) {
        // The store said why; asking it again would say it twice.
        _KXLogVerbose(1, "Unable to resolve lookup: %@", Value(lookupId));
        return {};
    }
    if (valueArrivesLaterFromSource(source)) {
        auto* live = dynamic_cast<KXDataSource*>(source.object().get());
        if (live->lastUpdate().isAbsent()) {
            _KXLogVerbose(3, "Lookup %@ waits for its source %@ to load", Value(lookupId),
                          Value(copy->dataSourceId_.value_or("")));
            return {};
        }
    }
    // A looked-up text given no format is taken as it is, as an action's looked-up answer is
    // (KXMacroManager::resolveMacroCommandsInObjectWithValues): the same lookup brings the same
    // characters by either road, and markup or a backslash pair in it is never cut or read.
    return display(copy->resolvedValue(), format);
}

}  // namespace kx
