#pragma once
// The configuration manager. Every process-wide manager keeps its registry in the current-data
// dictionary of the configuration being shown: one slot per kind of configuration ("master",
// "working", "sub"), so switching between master and working configuration switches every
// registry at once and each survives the switch back.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class Array;
class Dictionary;
class KXConfig;

class KXConfigManager : public Object {
    KX_DECLARE_CLASS(KXConfigManager)

public:
    KXConfigManager();

    static const Ref<KXConfigManager>& sharedInstance();

    // Which configurations are the master, the working and the shown one, by uid. An empty
    // optional means there is no such configuration; a present but absent uid is a
    // configuration without one.
    void setMasterConfigUid(std::optional<Value> uid);
    void setWorkingConfigUid(std::optional<Value> uid);
    void setCurrentConfigUid(std::optional<Value> uid);
    std::optional<Value> masterConfigUid() const;
    std::optional<Value> workingConfigUid() const;
    std::optional<Value> currentConfigUid() const;
    // The master configuration itself, once it has been read.
    Ref<KXConfig> masterConfig() const;
    void setMasterConfig(Ref<KXConfig> config);

    // The slot dictionary for the name, created empty when absent. Never null.
    Ref<Dictionary> getConfigData(std::string_view slot);
    // The current configuration's slot, or null when none is shown.
    Ref<Dictionary> getCurrentData();
    // The container under the key in the current slot, created and kept when absent; null
    // when no configuration is shown.
    Ref<Dictionary> getCurrentDataDict(std::string_view key);
    Ref<Array> getCurrentDataArray(std::string_view key);
    // NO (stored) when absent; NO without a current configuration.
    bool getCurrentDataBool(std::string_view key);
    void setCurrentDataBoolValueForKey(bool value, std::string_view key);
    // The empty string (stored) when absent; absent without a current configuration.
    Value getCurrentDataString(std::string_view key);
    // Absent text is kept as the empty string, so that readers never meet a missing entry.
    void setCurrentDataStringValueForKey(const Value& value, std::string_view key);

    // Makes the configuration current and installs it into its slot's registries at once,
    // without the step machine or a root screen; null drops the focus.
    void focusConfig(const Ref<KXConfig>& config);

    // Forgets which configurations are master, working and current, and every slot.
    void removeAllObjects();

    // The name of the slot the current configuration uses, or none.
    std::optional<std::string> currentSlotName() const;

private:
    Ref<Dictionary> slotLocked(std::string_view slot);
    Ref<Dictionary> currentSlotLocked();
    std::optional<std::string> currentSlotNameLocked() const;

    mutable std::recursive_mutex lock_;
    Ref<Dictionary> configData_;
    std::optional<Value> masterUid_;
    std::optional<Value> workingUid_;
    std::optional<Value> currentUid_;
    Ref<KXConfig> masterConfig_;
};

}  // namespace kx
