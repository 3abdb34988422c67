/*
 * Keeps track of which configuration is the master, the working and the current one, and turns
 * that into the slot dictionary in which other managers keep their registries. A request for
 * current data takes lock_, works out the slot's name from the calling thread's focus or from the
 * current uid, then fetches the slot and makes what is missing. A new current, master or working
 * configuration, or a focus taken or ended, moves the shared change count so that readers with
 * kept answers ask again. Methods whose names end in Locked expect the caller to hold lock_
 * already.
 */
#include "engine/app/KXConfigManager.h"

#include <memory>
#include <utility>
#include <vector>

#include "engine/app/KXConfigChangeCount.h"
#include "engine/config/KXConfig.h"
#include "engine/foundation/KXKeyValue.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ViewController.h"

namespace kx {

KX_CLASS(KXConfigManager, kx::Object) {
    // KXConfig reports its startup resources by this selector.
    c.method("configResourcesDidLoad:", &KXConfigManager::configResourcesDidLoad);
}

namespace {
// These are the keys of configData_ that currentSlotNameLocked chooses between; getConfigData and
// SlotFocus take other names as well, and a slot is made for them in the same way.
constexpr std::string_view kMasterSlot = "master";
constexpr std::string_view kWorkingSlot = "working";
constexpr std::string_view kSubSlot = "sub";

// The mark lies in the slot beside the registries, so it goes when removeAllObjects drops the
// slots.
constexpr std::string_view kInstalledAheadKey = "kx_installedAhead";

// The configuration this thread alone has in focus (see ThreadFocus), or none.
thread_local Ref<KXConfig> tThreadFocus;
// The slot this thread's registries use (see SlotFocus), or none.
thread_local std::optional<std::string> tSlotFocus;
}  // namespace

// Constant-initialized, so it can be read before dynamic initializers have run. Only a difference
// between two reads means anything, not the number itself.
std::atomic<std::uint64_t> gKXConfigChanges{0};

// A null configuration leaves active_ false, and the destructor then restores nothing. Scopes nest
// through previous_: with A in focus, a scope for B keeps A there and gives it back at its end.
// The count is shared by all threads, so the others look again too, although their own focus has
// not changed.
KXConfigManager::ThreadFocus::ThreadFocus(Ref<KXConfig> config) {
    if (!config) return;
    previous_ = std::move(tThreadFocus);
    tThreadFocus = std::move(config);
    active_ = true;
    KXNoteConfigChange();
}

// The focus is thread-local, so a scope has to end on the thread that began it, and inner scopes
// before outer ones; otherwise previous_ would be put back in the wrong place.
KXConfigManager::ThreadFocus::~ThreadFocus() {
    if (active_) {
        tThreadFocus = std::move(previous_);
        KXNoteConfigChange();
    }
}

// Only an empty optional is ignored. The name is not checked against the known slots; one not yet
// used gets its dictionary at the first access.
KXConfigManager::SlotFocus::SlotFocus(std::optional<std::string> slot) {
    if (!slot) return;
    previous_ = std::exchange(tSlotFocus, std::move(slot));
    active_ = true;
    KXNoteConfigChange();
}

KXConfigManager::SlotFocus::~SlotFocus() {
    if (active_) {
        tSlotFocus = std::move(previous_);
        KXNoteConfigChange();
    }
}

// A SlotFocus alone does not count here: it changes the slot, not the configuration in focus.
bool KXConfigManager::threadFocused() { return tThreadFocus != nullptr; }

// The mark goes into the slot current for the calling thread, so this has to run while the focus
// of the install is still on. The slot then holds a reference to the configuration until the mark
// is taken or the slot dropped.
void KXConfigManager::noteInstalledAhead(const Ref<KXConfig>& config) {
    std::lock_guard guard(lock_);
    if (Ref<Dictionary> slot = currentSlotLocked()) slot->setObjectForKey(Value(config), Value(kInstalledAheadKey));
}

// The mark is removed whether or not it matches, so it serves one install at most. With A marked,
// taking for B answers false and clears it, and a later take for A answers false too. The
// comparison is by object, not by uid: a second copy loaded from the same file does not match.
bool KXConfigManager::takeInstalledAhead(const Ref<KXConfig>& config) {
    Value mark;  // let go of after the lock
    std::lock_guard guard(lock_);
    Ref<Dictionary> slot = currentSlotLocked();
    if (!slot) return false;
    mark = slot->objectForKey(kInstalledAheadKey);
    slot->removeObjectForKey(Value(kInstalledAheadKey));
    return config && mark.as<KXConfig>() == config;
}

std::vector<std::string> KXConfigManager::slotNames() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    for (const auto& [name, slot] : *configData_) {
        if (name.isString() && slot.dictionary()) names.push_back(name.str());
    }
    return names;
}

// Both dictionaries are used elsewhere without a null check, so they have to exist from the start
// and are emptied, not replaced, by removeAllObjects.
KXConfigManager::KXConfigManager()
    : configData_(Dictionary::make()), folderName_("Definitions"), configInfos_(Dictionary::make()) {}

// Never destroyed: detached workers (downloads, registrations) may still ask for it while the
// process exits.
const Ref<KXConfigManager>& KXConfigManager::sharedInstance() {
    static const auto* instance = new Ref<KXConfigManager>(std::make_shared<KXConfigManager>());
    return *instance;
}

// Setting a configuration object makes its uid the one that counts; setting a uid alone
// drops the object.
void KXConfigManager::setMasterConfigUid(std::optional<Value> uid) {
    // Locals are destroyed in reverse order, so declaring this before the guard makes the old
    // object go after the unlock. Swapping the two lines would run its destructor under the lock.
    Ref<KXConfig> gone;  // let go of after the lock
    std::lock_guard guard(lock_);
    gone = std::exchange(masterConfig_, nullptr);
    masterUid_ = std::move(uid);
    // Moved while the lock is still held: a reader that sees the new count and asks the manager
    // waits until the change is complete.
    KXNoteConfigChange();
}

void KXConfigManager::setWorkingConfigUid(std::optional<Value> uid) {
    Ref<KXConfig> gone;  // let go of after the lock
    std::lock_guard guard(lock_);
    gone = std::exchange(workingConfig_, nullptr);
    workingUid_ = std::move(uid);
    KXNoteConfigChange();
}

void KXConfigManager::setCurrentConfigUid(std::optional<Value> uid) {
    Ref<KXConfig> gone;  // let go of after the lock
    std::lock_guard guard(lock_);
    gone = std::exchange(currentConfig_, nullptr);
    currentUid_ = std::move(uid);
    KXNoteConfigChange();
}

std::optional<Value> KXConfigManager::masterUidLocked() const {
    if (masterConfig_) return masterConfig_->uid();
    return masterUid_;
}

std::optional<Value> KXConfigManager::workingUidLocked() const {
    if (workingConfig_) return workingConfig_->uid();
    return workingUid_;
}

// The thread's own focus comes first, then the shared object, then the bare uid. Two threads can
// therefore get different answers at the same moment.
std::optional<Value> KXConfigManager::currentUidLocked() const {
    if (tThreadFocus) return tThreadFocus->uid();
    if (currentConfig_) return currentConfig_->uid();
    return currentUid_;
}

std::optional<Value> KXConfigManager::masterConfigUid() const {
    std::lock_guard guard(lock_);
    return masterUidLocked();
}

std::optional<Value> KXConfigManager::workingConfigUid() const {
    std::lock_guard guard(lock_);
    return workingUidLocked();
}

std::optional<Value> KXConfigManager::currentConfigUid() const {
    std::lock_guard guard(lock_);
    return currentUidLocked();
}

std::optional<std::string> KXConfigManager::currentSlotName() const {
    std::lock_guard guard(lock_);
    return currentSlotNameLocked();
}

// A SlotFocus decides at once, even when no configuration is current. Otherwise the master is
// compared before the working one: with current "a", master "a" and working "a" the answer is
// "master". With current "c", master "a" and working "b" it is "sub", the slot shared by all
// configurations that are neither.
std::optional<std::string> KXConfigManager::currentSlotNameLocked() const {
    if (tSlotFocus) return tSlotFocus;
    std::optional<Value> current = currentUidLocked();
    if (!current) return std::nullopt;
    std::optional<Value> master = masterUidLocked();
    if (master && KXEqual(*current, *master)) return std::string(kMasterSlot);
    std::optional<Value> working = workingUidLocked();
    if (working && KXEqual(*current, *working)) return std::string(kWorkingSlot);
    return std::string(kSubSlot);
}

// An entry that is not a dictionary counts as missing and is replaced by an empty one.
Ref<Dictionary> KXConfigManager::slotLocked(std::string_view slot) {
    Ref<Dictionary> data = configData_->objectForKey(slot).dictionary();
    if (!data) {
        data = Dictionary::make();
        configData_->setObjectForKey(Value(data), Value(slot));
        KXNoteConfigChange();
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

// An immutable dictionary under the key is replaced by a new empty one, since callers register
// into what they get; its contents are not carried over. The count moves only when a container was
// made, so plain lookups do not make readers refresh.
Ref<Dictionary> KXConfigManager::getCurrentDataDict(std::string_view key) {
    Value replaced;  // let go of after the lock
    std::lock_guard guard(lock_);
    Ref<Dictionary> slot = currentSlotLocked();
    if (!slot) return nullptr;
    Ref<Dictionary> dict = slot->objectForKey(key).dictionary();
    if (!dict || !dict->isMutable()) {
        replaced = slot->objectForKey(key);
        dict = Dictionary::make();
        slot->setObjectForKey(Value(dict), Value(key));
        KXNoteConfigChange();
    }
    return dict;
}

// Follows the same rule as getCurrentDataDict: a missing, immutable or differently typed entry
// gives way to an empty array.
Ref<Array> KXConfigManager::getCurrentDataArray(std::string_view key) {
    Value replaced;  // let go of after the lock
    std::lock_guard guard(lock_);
    Ref<Dictionary> slot = currentSlotLocked();
    if (!slot) return nullptr;
    Ref<Array> array = slot->objectForKey(key).array();
    if (!array || !array->isMutable()) {
        replaced = slot->objectForKey(key);
        array = Array::make();
        slot->setObjectForKey(Value(array), Value(key));
        KXNoteConfigChange();
    }
    return array;
}

// Storing the default does not move the count, because the answer is false before and after it.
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
    KXNoteConfigChange();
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
    KXNoteConfigChange();
}

// The configuration is made current before it is applied, because registries reached through the
// current slot would otherwise be those of the configuration before it.
void KXConfigManager::focusConfig(const Ref<KXConfig>& config) {
    setCurrentConfig(config);
    if (config) KXConfig::apply(config);
}

// The setters made here do not move the change count: none of these fields takes part in choosing
// the current slot. A field that does needs a setter written out, like setMasterConfig.
#define KX_CONFIG_MANAGER_FIELD(Type, getter, setter, field) \
    Type KXConfigManager::getter() const {                   \
        std::lock_guard guard(lock_);                        \
        return field;                                        \
    }                                                        \
    void KXConfigManager::setter(Type value) {               \
        Type gone; /* let go of after the lock */            \
        std::lock_guard guard(lock_);                        \
        gone = std::exchange(field, std::move(value));       \
    }

KX_CONFIG_MANAGER_FIELD(Ref<Dictionary>, masterConfigInfo, setMasterConfigInfo, masterConfigInfo_)
KX_CONFIG_MANAGER_FIELD(Ref<Dictionary>, inspectorConfigInfo, setInspectorConfigInfo, inspectorConfigInfo_)
KX_CONFIG_MANAGER_FIELD(Ref<KXConfig>, savedConfig, setSavedConfig, savedConfig_)
KX_CONFIG_MANAGER_FIELD(Ref<plat::ViewController>, masterRoot, setMasterRoot, masterRoot_)
KX_CONFIG_MANAGER_FIELD(Ref<plat::ViewController>, workingRoot, setWorkingRoot, workingRoot_)
KX_CONFIG_MANAGER_FIELD(Ref<plat::ViewController>, savedRoot, setSavedRoot, savedRoot_)
KX_CONFIG_MANAGER_FIELD(Ref<Dictionary>, configOperationHold, setConfigOperationHold, configOperationHold_)
#undef KX_CONFIG_MANAGER_FIELD

Value KXConfigManager::folderName() const {
    std::lock_guard guard(lock_);
    return folderName_;
}

void KXConfigManager::setFolderName(const Value& name) {
    std::lock_guard guard(lock_);
    folderName_ = name;
}

Ref<Dictionary> KXConfigManager::configInfos() const {
    std::lock_guard guard(lock_);
    return configInfos_;
}

Ref<KXConfig> KXConfigManager::masterConfig() const {
    std::lock_guard guard(lock_);
    return masterConfig_;
}

// Dropping the bare uid keeps it from coming back: after uid "a", then an object, then null, there
// is no master, rather than "a" again.
void KXConfigManager::setMasterConfig(Ref<KXConfig> config) {
    Ref<KXConfig> gone;  // let go of after the lock
    std::lock_guard guard(lock_);
    gone = std::exchange(masterConfig_, std::move(config));
    masterUid_.reset();
    KXNoteConfigChange();
}

Ref<KXConfig> KXConfigManager::workingConfig() const {
    std::lock_guard guard(lock_);
    return workingConfig_;
}

void KXConfigManager::setWorkingConfig(Ref<KXConfig> config) {
    Ref<KXConfig> gone;  // let go of after the lock
    std::lock_guard guard(lock_);
    gone = std::exchange(workingConfig_, std::move(config));
    workingUid_.reset();
    KXNoteConfigChange();
}

// The thread's focus is read without the lock, as no other thread can touch it. Null also comes
// back when only a uid was set.
Ref<KXConfig> KXConfigManager::currentConfig() const {
    if (tThreadFocus) return tThreadFocus;
    std::lock_guard guard(lock_);
    return currentConfig_;
}

// Sets the shared configuration only. On a thread with a ThreadFocus, currentConfig() goes on
// answering the focused one until that scope ends.
void KXConfigManager::setCurrentConfig(Ref<KXConfig> config) {
    Ref<KXConfig> gone;  // let go of after the lock
    std::lock_guard guard(lock_);
    gone = std::exchange(currentConfig_, std::move(config));
    currentUid_.reset();
    KXNoteConfigChange();
}

void KXConfigManager::removeAllObjects() {
    // Let go of after the lock: the slots' registries hold live sources and screens.
    std::vector<std::shared_ptr<const void>> gone;
    std::lock_guard guard(lock_);
    // The registry is emptied in place, so a dictionary handed out by configInfos() is emptied
    // with it. The copy keeps the records alive until the lock is released.
    gone.push_back(configInfos_->copy());
    configInfos_->removeAllObjects();
    gone.push_back(std::exchange(masterConfigInfo_, nullptr));
    gone.push_back(std::exchange(inspectorConfigInfo_, nullptr));
    gone.push_back(std::exchange(masterConfig_, nullptr));
    gone.push_back(std::exchange(workingConfig_, nullptr));
    gone.push_back(std::exchange(currentConfig_, nullptr));
    gone.push_back(std::exchange(masterRoot_, nullptr));
    gone.push_back(std::exchange(workingRoot_, nullptr));
    // The return point of a call goes too: kept, a restore went back to a configuration and its
    // screens from before, and a later call kept that point instead of its own.
    gone.push_back(std::exchange(savedConfig_, nullptr));
    gone.push_back(std::exchange(savedRoot_, nullptr));
    masterUid_.reset();
    workingUid_.reset();
    currentUid_.reset();
    gone.push_back(configData_->copy());
    // Only the table of slots is emptied. A slot dictionary that a caller still holds keeps its
    // entries but is no longer reached from here; the next access makes a new one.
    configData_->removeAllObjects();
    // An operation still running comes back to a fence that is no longer its own.
    gone.push_back(std::exchange(configOperationInFlight_, nullptr));
    gone.push_back(std::exchange(configOperationQueue_, nullptr));
    // The counter beside it is left alone: starting it over could give a new operation the number
    // a forgotten one still carries.
    configOperationFence_ = 0;
    gone.push_back(std::exchange(didShowChain_, nullptr));
    gone.push_back(std::exchange(startupLoad_, nullptr));
    KXNoteConfigChange();
}

}  // namespace kx
