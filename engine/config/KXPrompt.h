#pragma once
// One input field an action asks the user for: its label, styles, format and default, how it
// persists, and where its allowed and suggested values come from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

class KXStyle;

class KXPrompt : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXPrompt)

public:
    std::optional<std::string> uid_;
    std::optional<std::string> prompt_;
    std::optional<std::string> promptStyleId_;
    std::optional<std::string> inputStyleId_;
    std::optional<std::string> valueStyleId_;
    std::optional<std::string> valueKeyPath_;
    std::optional<std::string> format_ = std::string("t[A9@]");
    Value defaultValue_;
    std::optional<std::string> placeholder_ = std::string();
    bool required_ = false;
    bool readonly_ = false;
    std::optional<std::string> persistKey_;
    std::uint32_t persistMode_ = 0;
    bool persistInKeychain_ = false;
    bool persistShared_ = false;
    std::uint32_t pickerMode_ = 0;
    bool autoPick_ = false;
    bool grouped_ = true;
    Ref<Array> legalValues_;
    Ref<Array> legalDisplayValues_;
    std::optional<std::string> legalValueSourceId_;
    std::optional<std::string> legalValueShareKey_ = std::string("shared");
    std::optional<std::string> legalValueKeyPath_;
    std::optional<std::string> legalDisplayValueKeyPath_;
    Ref<Dictionary> legalValueSourceContext_;
    bool newValuesAllowed_ = false;
    bool includeCurrentValue_ = false;
    Value startValue_;
    Ref<Array> suggestedValues_;
    Ref<Array> suggestedDisplayValues_;
    std::optional<std::string> suggestedValueSourceId_;
    std::optional<std::string> suggestedValueShareKey_ = std::string("shared");
    std::optional<std::string> suggestedValueKeyPath_;
    std::optional<std::string> suggestedDisplayValueKeyPath_;
    Ref<Dictionary> suggestedValueSourceContext_;
    // Present only when a configuration gave it, so that it is written back exactly then.
    std::optional<bool> displayActualValues_;

    // Filled by the form that shows the prompt (never stored): its own resolved styles and
    // where its label, required mark and value go in its row.
    Ref<KXStyle> promptStyle_;
    Ref<KXStyle> inputStyle_;
    Ref<KXStyle> valueStyle_;
    plat::Rect promptRect_;
    plat::Rect glyphRect_;
    plat::Rect valueRect_;

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }
    bool displayActualValues() const { return displayActualValues_.value_or(false); }

    // The value kept in the settings store under "persistKey" (shared when "persistShared"),
    // or absent when the prompt does not persist.
    Value getPersistedValue() const;
    // Whether the stored value may stand in for asking: "persistMode" 1 and a stored value.
    bool canHide() const;

    // Whether the value is picked in a screen of its own: allowed or suggested values given,
    // or a source for them named.
    bool needsModalEditor() const;

    const std::vector<std::string>& serializableProperties() const override;
    // Prompts compare by identity.
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
