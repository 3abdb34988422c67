#include "engine/app/KXConfigManager.h"

#include "engine/config/KXConfig.h"
#include "engine/foundation/KXKeyValue.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXConfigManager, kx::Object) {}

namespace {
constexpr std::string_view kMasterSlot = "master";
constexpr std::string_view kWorkingSlot = "working";
constexpr std::string_view kSubSlot = "sub";
}  // namespace

KXConfigManager::KXConfigManager() : configData_(Dictionary::make()) {}

const Ref<KXConfigManager>& KXConfigManager::sharedInstance() {
    static const Ref<KXConfigManager> instance = std::make_shared<KXConfigManager>();
    return instance;
}

void KXConfigManager::setMasterConfigUid(std::optional<Value> uid) {
    std::lock_guard guard(lock_);
    masterUid_ = std::move(uid);
}

void KXConfigManager::setWorkingConfigUid(std::optional<Value> uid) {
    std::lock_guard guard(lock_);
    workingUid_ = std::move(uid);
}

void KXConfigManager::setCurrentConfigUid(std::optional<Value> uid) {
    std::lock_guard guard(lock_);
    currentUid_ = std::move(uid);
}

std::optional<Value> KXConfigManager::masterConfigUid() const {
    std::lock_guard guard(lock_);
    return masterUid_;
}

std::optional<Value> KXConfigManager::workingConfigUid() const {
    std::lock_guard guard(lock_);
    return workingUid_;
}

std::optional<Value> KXConfigManager::currentConfigUid() const {
    std::lock_guard guard(lock_);
    return currentUid_;
}

std::optional<std::string> KXConfigManager::currentSlotName() const {
    std::lock_guard guard(lock_);
    return currentSlotNameLocked();
}

std::optional<std::string> KXConfigManager::currentSlotNameLocked() const {
    if (!currentUid_) return std::nullopt;
    if (masterUid_ && KXEqual(*currentUid_, *masterUid_)) return std::string(kMasterSlot);
    if (workingUid_ && KXEqual(*currentUid_, *workingUid_)) return std::string(kWorkingSlot);
    return std::string(kSubSlot);
}

Ref<Dictionary> KXConfigManager::slotLocked(std::string_view slot) {
    Ref<Dictionary> data = configData_->objectForKey(slot).dictionary();
    if (!data) {
        data = Dictionary::make();
        configData_->setObjectForKey(Value(data), Value(slot));
    }
    return data;
}

Ref<Dictionary> KXConfigManager::currentSlotLocked() {
    auto name = currentSlotNameLocked();
    return name ? slotLocked(*name) : nullptr;
}

Ref<Dictionary> KXConfigManager::getConfigData(std::string_view slot) {
    std::lock_guard guard(lock_);
    return slotLocked(slot);
}

Ref<Dictionary> KXConfigManager::getCurrentData() {
    std::lock_guard guard(lock_);
    return currentSlotLocked();
}

Ref<Dictionary> KXConfigManager::getCurrentDataDict(std::string_view key) {
    std::lock_guard guard(lock_);
    Ref<Dictionary> slot = currentSlotLocked();
    if (!slot) return nullptr;
    Ref<Dictionary> dict = slot->objectForKey(key).dictionary();
    if (!dict || !dict->isMutable()) {
        dict = Dictionary::make();
        slot->setObjectForKey(Value(dict), Value(key));
    }
    return dict;
}

Ref<Array> KXConfigManager::getCurrentDataArray(std::string_view key) {
    std::lock_guard guard(lock_);
    Ref<Dictionary> slot = currentSlotLocked();
    if (!slot) return nullptr;
    Ref<Array> array = slot->objectForKey(key).array();
    if (!array || !array->isMutable()) {
        array = Array::make();
        slot->setObjectForKey(Value(array), Value(key));
    }
    return array;
}

bool KXConfigManager::getCurrentDataBool(std::string_view key) {
    std::lock_guard guard(lock_);
    Ref<Dictionary> slot = currentSlotLocked();
    if (!slot) return false;
    Value v = slot->objectForKey(key);
    if (v.isAbsent()) {
        slot->setObjectForKey(Value(false), Value(key));
        return false;
    }
    return v.boolValue();
}

void KXConfigManager::setCurrentDataBoolValueForKey(bool value, std::string_view key) {
    std::lock_guard guard(lock_);
    if (Ref<Dictionary> slot = currentSlotLocked()) slot->setObjectForKey(Value(value), Value(key));
}

Value KXConfigManager::getCurrentDataString(std::string_view key) {
    std::lock_guard guard(lock_);
    Ref<Dictionary> slot = currentSlotLocked();
    if (!slot) return {};
    Value v = slot->objectForKey(key);
    if (v.isAbsent()) {
        v = Value("");
        slot->setObjectForKey(v, Value(key));
    }
    return v;
}

void KXConfigManager::setCurrentDataStringValueForKey(const Value& value, std::string_view key) {
    std::lock_guard guard(lock_);
    if (Ref<Dictionary> slot = currentSlotLocked()) {
        slot->setObjectForKey(value.isAbsent() ? Value("") : value, Value(key));
    }
}

void KXConfigManager::focusConfig(const Ref<KXConfig>& config) {
    setCurrentConfigUid(config ? std::optional<Value>(config->uid()) : std::nullopt);
    if (config) KXConfig::apply(config);
}

Ref<KXConfig> KXConfigManager::masterConfig() const {
    std::lock_guard guard(lock_);
    return masterConfig_;
}

void KXConfigManager::setMasterConfig(Ref<KXConfig> config) {
    std::lock_guard guard(lock_);
    masterConfig_ = std::move(config);
}

void KXConfigManager::removeAllObjects() {
    std::lock_guard guard(lock_);
    masterConfig_.reset();
    masterUid_.reset();
    workingUid_.reset();
    currentUid_.reset();
    configData_->removeAllObjects();
}

}  // namespace kx
