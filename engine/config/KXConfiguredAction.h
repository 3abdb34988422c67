#pragma once
// One use of an action definition at one place (a bar button, a row tap, a life-cycle hook):
// the definition's id, overrides of its parameters, prompts, lookups and approval texts, the
// button's image and name, and three tests that decide whether the action is visible, enabled
// and selected for the current item.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/macros/KXTemplateText.h"
#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

namespace plat {
class Image;
}

namespace kx {

class KXAction;

class KXConfiguredAction : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXConfiguredAction)

public:
    std::optional<std::string> actionId_;
    Ref<Dictionary> propertyOverrides_ = Dictionary::make();
    Ref<Array> promptOverrides_ = Array::make();
    Ref<Array> lookupOverrides_ = Array::make();
    std::optional<std::string> imageUrl_;
    std::optional<std::string> name_;
    std::optional<std::string> approveActionTitleOverride_;
    // The question, as configured (a plain string) or made by the engine with an item's value in
    // it (a KXConfiguredText, whose value is data where the question is resolved).
    std::optional<KXTemplateText> approveActionOverride_;
    std::uint32_t visibleTest_ = 0;
    std::optional<std::string> visibleTestValue1_;
    std::optional<std::string> visibleTestValue2_;
    std::uint32_t enableTest_ = 0;
    std::optional<std::string> enableTestValue1_;
    std::optional<std::string> enableTestValue2_;
    std::uint32_t selectTest_ = 0;
    std::optional<std::string> selectTestValue1_;
    std::optional<std::string> selectTestValue2_;
    std::optional<std::string> completeKey_;
    Value completeValue_;

    Value actionId() const { return actionId_ ? Value(*actionId_) : Value(); }

    // A new configured action with every key copied (strings and containers copied).
    Ref<KXConfiguredAction> copy() const;

    // The definition registered under the action id, or null.
    Ref<KXAction> action() const;
    // The image "imageUrl" names (a resource id or a URL), through the resource manager; null
    // without one or when it cannot be loaded.
    Ref<plat::Image> resolvedImage() const;
    // The name with its macros resolved for the item and key, or the action id when the name
    // is empty.
    Value resolvedNameWithItemAndKeyPath(const Value& item, const Value& keyPath) const;

    // Test codes: 0 always; 1 an item is given; 2 an item and a key are given; 3 to 12 compare
    // the two operands (macros resolved, lower-cased, as text); any other code fails.
    static bool passesTestWithValue1AndValue2ForItemAndKey(std::uint32_t code, const Value& value1,
                                                           const Value& value2, const Value& item, const Value& key);
    // The same evaluation for tabs, where a code above 12 passes once both operands resolved.
    static bool evaluateTest(std::uint32_t code, const Value& value1, const Value& value2, const Value& item,
                             const Value& key, bool unknownCodePasses);

    bool actionVisibleForItemAndKey(const Value& item, const Value& key) const;
    bool actionEnabledForItemAndKey(const Value& item, const Value& key) const;
    bool actionSelectedForItemAndKey(const Value& item, const Value& key) const;
    // Of `actions` (one configured action, or a list of them), the first enabled for the item
    // (no key), or null.
    // A value given where a configured action belongs that is none (an action id as text, an
    // action definition written in place) is logged once, naming `key`, and skipped.
    static Ref<KXConfiguredAction> firstEnabledForItem(const Value& actions, const Value& item,
                                                       std::string_view key = "tappedItemAction");
    // The configured action the value is; anything else is logged once, naming `key`: null.
    static Ref<KXConfiguredAction> fromValue(const Value& value, std::string_view key);

    // Hands the action with these overrides to the action manager, unless it is not enabled
    // for the item and key.
    // `rect` (a KXRect, or absent) is where the sender was tapped; `origin` is what runs it by
    // itself (a screen's event, a configuration, region or page), absent for what a person did.
    void invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(const Value& item, const Value& keyPath,
                                                              const Value& idKeyPath, const Value& sender,
                                                              const Value& rect, const Value& origin = {}) const;
    void invokeWithItemAndKeyPathAndIdKeyPathFromSender(const Value& item, const Value& keyPath,
                                                        const Value& idKeyPath, const Value& sender) const {
        invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(item, keyPath, idKeyPath, sender, Value());
    }

    // Whether running the action opens a screen.
    bool navigates() const;

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
