/*
 * Decides whether a configured action shows, is enabled or is selected for an item, and hands it
 * to the action manager when it runs. The three tests share one evaluator, which resolves the
 * macros in both operands and then compares them as lower-cased text. Loosely typed configuration
 * values go through a conversion that yields a configured action, or logs the mistake and gives
 * null. Running evaluates the enable test before passing on the id and the overrides. A separate
 * recursive walk through definitions and nested action lists answers whether running would open a
 * screen.
 */
#include "engine/config/KXConfiguredAction.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXActionManager.h"
#include "engine/config/KXAction.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Lock.h"

namespace kx {

// copy() reads and writes the record through these key names, so a new field needs an entry both
// here and in serializableProperties() to be carried into a copy.
KX_CLASS(KXConfiguredAction, kx::Object) {
    c.field("actionId", &KXConfiguredAction::actionId_);
    c.field("propertyOverrides", &KXConfiguredAction::propertyOverrides_);
    c.field("promptOverrides", &KXConfiguredAction::promptOverrides_);
    c.field("lookupOverrides", &KXConfiguredAction::lookupOverrides_);
    c.field("imageUrl", &KXConfiguredAction::imageUrl_);
    c.field("name", &KXConfiguredAction::name_);
    c.field("approveActionTitleOverride", &KXConfiguredAction::approveActionTitleOverride_);
    c.field("approveActionOverride", &KXConfiguredAction::approveActionOverride_);
    c.field("visibleTest", &KXConfiguredAction::visibleTest_);
    c.field("visibleTestValue1", &KXConfiguredAction::visibleTestValue1_);
    c.field("visibleTestValue2", &KXConfiguredAction::visibleTestValue2_);
    c.field("enableTest", &KXConfiguredAction::enableTest_);
    c.field("enableTestValue1", &KXConfiguredAction::enableTestValue1_);
    c.field("enableTestValue2", &KXConfiguredAction::enableTestValue2_);
    c.field("selectTest", &KXConfiguredAction::selectTest_);
    c.field("selectTestValue1", &KXConfiguredAction::selectTestValue1_);
    c.field("selectTestValue2", &KXConfiguredAction::selectTestValue2_);
    c.field("completeKey", &KXConfiguredAction::completeKey_);
    c.field("completeValue", &KXConfiguredAction::completeValue_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXConfiguredAction::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{
        "actionId",          "propertyOverrides", "promptOverrides",   "lookupOverrides",
        "imageUrl",          "name",              "approveActionTitleOverride", "approveActionOverride",
        "visibleTest",       "visibleTestValue1", "visibleTestValue2", "enableTest",
        "enableTestValue1",  "enableTestValue2",  "selectTest",        "selectTestValue1",
        "selectTestValue2",  "completeKey",       "completeValue"};
    return keys;
}

namespace {

// A text key of the record, as the configuration gave it (its C++ string carries no kind; the
// record is the configuration's): configured text.
Value optText(const std::optional<std::string>& s) { return s ? Value::configured(*s) : Value(); }

// Gives arrays and dictionaries a new mutable container, so that copy() does not hand the
// original's own container to the new record. Other values pass through unchanged.
Value copyContainer(const Value& v) {
    if (auto a = v.array()) return Value(a->mutableCopy());
    if (auto d = v.dictionary()) return Value(d->mutableCopy());
    return v;
}

// An unset text resolves as the empty string.
Value resolveForItemAndKey(const Value& text, const Value& item, const Value& key) {
    return KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(text.isAbsent() ? Value("") : text, item, key);
}

}  // namespace

Ref<KXConfiguredAction> KXConfiguredAction::copy() const {
    auto out = std::make_shared<KXConfiguredAction>();
    for (const std::string& key : serializableProperties()) {
        // The cast lets a const method call valueForKey; the loop only reads through it.
        Value v = const_cast<KXConfiguredAction&>(*this).valueForKey(key);
        out->setValueForKey(copyContainer(v), key);
    }
    return out;
}

// The definition is looked up on each call and not kept here. Callers must allow for null, as
// navigatesVisiting() does.
Ref<KXAction> KXConfiguredAction::action() const {
    return KXActionManager::sharedInstance()->getAction(actionId());
}

Ref<plat::Image> KXConfiguredAction::resolvedImage() const {
    // An empty URL counts as no image, and the resource manager is not asked.
    if (!imageUrl_ || imageUrl_->empty()) return nullptr;
    return KXResourceManager::sharedInstance()->loadImage(KXConfiguredText::configured(*imageUrl_));
}

Value KXConfiguredAction::resolvedNameWithItemAndKeyPath(const Value& item, const Value& keyPath) const {
    if (name_ && !name_->empty()) return resolveForItemAndKey(Value::configured(*name_), item, keyPath);
    // The id is returned as it stands, without macro resolution, and is absent when the record has
    // none.
    return actionId();
}

// Codes 0 to 2 are settled before any macro is resolved, so they ignore both operands. For the
// rest both operands are resolved, even for codes 11 and 12, which look at the first alone. The
// answer for an unknown code is therefore reached only once both have resolved.
bool KXConfiguredAction::evaluateTest(std::uint32_t code, const Value& value1, const Value& value2, const Value& item,
                                      const Value& key, bool unknownCodePasses) {
    if (code == 0) return true;
    if (code == 1) return item.isPresent();
    if (code == 2) return item.isPresent() && key.isPresent();
    Value r1 = resolveForItemAndKey(value1, item, key);
    Value r2 = resolveForItemAndKey(value2, item, key);
    // Standing before the switch, this makes the negative tests 4, 10 and 12 fail as well when an
    // operand resolves to nothing, where a plain negation would pass.
    if (r1.isAbsent() || r2.isAbsent()) return false;
    // Comparisons are of text, never of numbers: "10" sorts before "9".
    std::string a = plat::lowercaseString(r1.str());
    std::string b = plat::lowercaseString(r2.str());
    switch (code) {
        case 3: return KXEqual(Value(a), Value(b));
        case 4: return !KXEqual(Value(a), Value(b));
        // Codes 5 to 8 mean less, greater, at most and at least, the last two written as the
        // negation of the opposite result. For "10" and "9" the order is ascending, so 5 and 7
        // pass while 6 and 8 fail.
        case 5: return plat::caseInsensitiveCompare(a, b) == plat::ComparisonResult::Ascending;
        case 6: return plat::caseInsensitiveCompare(a, b) == plat::ComparisonResult::Descending;
        case 7: return plat::caseInsensitiveCompare(a, b) != plat::ComparisonResult::Descending;
        case 8: return plat::caseInsensitiveCompare(a, b) != plat::ComparisonResult::Ascending;
        // The first operand is searched for the second: "north shore" with "shore" passes code 9
        // and fails code 10.
        case 9: return plat::rangeOfString(a, b).found();
        case 10: return !plat::rangeOfString(a, b).found();
        // The second operand plays no part in the result, but it must still have resolved to get
        // this far.
        case 11: return KXDataTypeHelper::objectIsEmptyAtKeyPath(Value(a), {});
        case 12: return !KXDataTypeHelper::objectIsEmptyAtKeyPath(Value(a), {});
        default: return unknownCodePasses;
    }
}

// The strict form behind the three tests of this class: an unknown code hides, disables or
// deselects the action.
bool KXConfiguredAction::passesTestWithValue1AndValue2ForItemAndKey(std::uint32_t code, const Value& value1,
                                                                    const Value& value2, const Value& item,
                                                                    const Value& key) {
    return evaluateTest(code, value1, value2, item, key, false);
}

bool KXConfiguredAction::actionVisibleForItemAndKey(const Value& item, const Value& key) const {
    return passesTestWithValue1AndValue2ForItemAndKey(visibleTest_, optText(visibleTestValue1_),
                                                      optText(visibleTestValue2_), item, key);
}

bool KXConfiguredAction::actionEnabledForItemAndKey(const Value& item, const Value& key) const {
    return passesTestWithValue1AndValue2ForItemAndKey(enableTest_, optText(enableTestValue1_),
                                                      optText(enableTestValue2_), item, key);
}

// The checks run from the valid case to the most general mistake, so each kind of wrong value gets
// the message that tells how to name the action properly.
Ref<KXConfiguredAction> KXConfiguredAction::fromValue(const Value& value, std::string_view key) {
    if (auto action = value.as<KXConfiguredAction>()) return action;
    // Nothing configured is not a mistake, so this returns before any message is built.
    if (value.isNil()) return nullptr;
    std::string line;
    if (const std::string* id = value.string()) {
        line = format("%@ holds the text \"%@\", which does nothing: an action is named there by a dictionary whose "
                      "KXClass is KXConfiguredAction and whose actionId is \"%@\"",
                      Value(std::string(key)), Value(*id), Value(*id));
    } else if (auto definition = value.as<KXAction>()) {
        line = format("%@ holds an action definition (type %@), which does nothing: define the action among the "
                      "configuration's actions and name it there by a dictionary whose KXClass is KXConfiguredAction "
                      "and whose actionId is its uid",
                      Value(std::string(key)), definition->type());
    } else {
        line = format("%@ holds a %@, which does nothing: an action is named there by a dictionary whose KXClass is "
                      "KXConfiguredAction",
                      Value(std::string(key)), Value(value.className()));
    }
    // Screens ask again at every layout and tap: the mistake is said once.
    static auto& lock = *new plat::Mutex;
    // The whole message is the set's key: the same wrong text under two different keys is logged
    // twice, once for each. Entries are never removed, so a message is not repeated while the
    // process lives.
    static auto& said = *new std::set<std::string>;
    bool first;
    {
        std::lock_guard guard(lock);
        first = said.insert(line).second;
    }
    // The lock covers the insert alone; logging happens after its release, so other threads do not
    // wait on the logger.
    if (first) _KXLogVerbose(kKXLogWarning, "%@", Value(line));
    return nullptr;
}

// List order is priority: the first enabled entry wins and later ones are not examined. Entries
// that are no configured action are logged by fromValue() and passed over.
Ref<KXConfiguredAction> KXConfiguredAction::firstEnabledForItem(const Value& actions, const Value& item,
                                                                std::string_view key) {
    if (Ref<Array> list = actions.array()) {
        for (std::size_t i = 0; i < list->count(); ++i) {
            auto action = fromValue(list->objectAtIndex(i), key);
            // The key is absent here, so an action whose enable test is code 2, which needs an
            // item and a key, is not chosen by this search.
            if (action && action->actionEnabledForItemAndKey(item, {})) return action;
        }
        return nullptr;
    }
    // A value that is not a list is treated as a single action, and a nil one ends as null without
    // a log line.
    auto single = fromValue(actions, key);
    return single && single->actionEnabledForItemAndKey(item, {}) ? single : nullptr;
}

// An action whose select test was left at its default has code 0 and so counts as selected.
bool KXConfiguredAction::actionSelectedForItemAndKey(const Value& item, const Value& key) const {
    return passesTestWithValue1AndValue2ForItemAndKey(selectTest_, optText(selectTestValue1_),
                                                      optText(selectTestValue2_), item, key);
}

void KXConfiguredAction::invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(const Value& item,
                                                                              const Value& keyPath,
                                                                              const Value& idKeyPath,
                                                                              const Value& sender,
                                                                              const Value& rect,
                                                                              const Value& origin) const {
    // The enable test is evaluated for the item and key path at the moment of running, so a button
    // drawn while the action was enabled does nothing once the test fails. The visible test is not
    // consulted.
    if (!actionEnabledForItemAndKey(item, keyPath)) return;
    // An empty title is passed as absent, unlike an empty question, which stays present.
    auto nonEmpty = [](const std::optional<std::string>& s) { return s && !s->empty() ? Value(*s) : Value(); };
    // An approval asked for is asked, whatever its text: an empty one gets the built-in words.
    auto given = [](const std::optional<KXTemplateText>& s) { return s ? s->value() : Value(); };
    // Prompts and lookups go out as mutable copies, so changes made to those lists during the run
    // do not reach this record. Both members are dereferenced here and must not be null; they
    // start as empty arrays.
    KXActionManager::sharedInstance()->invokeActionId(
        actionId(), {.item = item,
                     .key = keyPath,
                     .idKey = idKeyPath,
                     .properties = Value(propertyOverrides_),
                     .prompts = Value(promptOverrides_->mutableCopy()),
                     .lookups = Value(lookupOverrides_->mutableCopy()),
                     .approveAction = given(approveActionOverride_),
                     .approveActionTitle = nonEmpty(approveActionTitleOverride_),
                     .completeKey = optText(completeKey_),
                     .completeValue = completeValue_,
                     .sender = sender,
                     .rect = rect,
                     .origin = origin});
}

namespace {
// Declared ahead because the two functions call each other: a list leads to its entries, and an
// entry may itself be a list.
bool navigatesVisiting(const KXConfiguredAction& ca, std::vector<std::string>& open);

// Stops at the first entry that navigates. A value that is not a list, and entries that are no
// configured action, count as not navigating and are not logged.
bool anyNavigates(const Value& actions, std::vector<std::string>& open) {
    Ref<Array> list = actions.array();
    if (!list) return false;
    for (const Value& v : *list) {
        if (auto ca = v.as<KXConfiguredAction>(); ca && navigatesVisiting(*ca, open)) return true;
    }
    return false;
}

// Searches depth first. `open` holds the uids of the action lists on the path from the starting
// action down to this one.
bool navigatesVisiting(const KXConfiguredAction& ca, std::vector<std::string>& open) {
    Ref<KXAction> definition = ca.action();
    if (!definition) return false;
    const std::string type = definition->type().str();
    if (type == kKXActionTypePushController || type == kKXActionTypeModalController ||
        type == kKXActionTypeShowController || type == kKXActionTypeEditItemProperty || type == kKXActionTypeDrilldown)
        return true;
    // Among the remaining types, only an action list can open a screen indirectly, through its
    // entries.
    if (type != kKXActionTypeActionList) return false;
    // An action list that names itself, directly or through another list, would recurse
    // without end; a list already being looked at adds nothing new.
    const std::string id = definition->uid().str();
    // With list A holding B and B holding A, the walk opens A, then B, meets A again and answers
    // false for that branch, leaving any other entries of B and A to decide.
    if (std::find(open.begin(), open.end(), id) != open.end()) return false;
    open.push_back(id);
    // The definition's own entries and those in the overrides are both searched, and a navigating
    // entry in either is enough.
    bool result = anyNavigates(definition->properties()->objectForKey("actions"), open) ||
                  anyNavigates(ca.propertyOverrides_->objectForKey("actions"), open);
    // Removing the uid keeps `open` to the current path, so a list that appears twice side by side
    // is searched both times and not mistaken for a cycle.
    open.pop_back();
    return result;
}
}  // namespace

bool KXConfiguredAction::navigates() const {
    std::vector<std::string> open;
    return navigatesVisiting(*this, open);
}

}  // namespace kx
