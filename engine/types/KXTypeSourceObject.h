#pragma once
// The engine's type source: a wrapper around any key-value object that keeps, per key path, the
// data type, label, format, legal and suggested values (given as lists or drawn from a data
// source through the data store), and the picker flags. Reading and writing values by key goes
// to the described object, so an editor that writes into the type source writes into it.
//
// Values drawn from a data source come in one pass over its items that keeps each value with
// its display value: an item without a value is left out with its display value, and an item
// without a display value shows its value's display string. A source given a context is read
// from an instance of its own for that context (resolved against the described object), made
// with it the first time its values are asked for; later questions read that instance as it is,
// so that asking for the display values, or again once the values came, does not start its load
// anew, and lists with other contexts (or none) keep their own values.
#include <string>
#include <string_view>

#include "engine/types/KXTypeSource.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class Array;
class Dictionary;

class KXTypeSourceObject : public Object, public KXTypeSource {
    KX_DECLARE_CLASS(KXTypeSourceObject)

public:
    KXTypeSourceObject();
    static Ref<KXTypeSourceObject> typeSourceObject();

    // Empties every answer, then describes the object (absent describes nothing).
    void setTypeSource(const Value& object);
    Value typeSource() const override;
    void setTypeSourceKeyPaths(const Value& keyPaths);
    Value typeSourceKeyPaths() const;

    // ---- filling the answers ----
    void addDataTypeForKeyPath(unsigned type, std::string_view keyPath);
    void addTitleForKeyPath(const Value& title, std::string_view keyPath);
    void addFormatForKeyPath(const Value& format, std::string_view keyPath);
    void addLegalValuesAndLegalDisplayValuesForKeyPath(const Value& values, const Value& displayValues,
                                                       std::string_view keyPath);
    void addLegalValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
        const Value& sourceId, const Value& shareKey, const Value& valueKeyPath, const Value& displayKeyPath,
        const Value& context, std::string_view keyPath);
    void addSuggestedValuesAndSuggestedDisplayValuesForKeyPath(const Value& values, const Value& displayValues,
                                                               std::string_view keyPath);
    void addSuggestedValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
        const Value& sourceId, const Value& shareKey, const Value& valueKeyPath, const Value& displayKeyPath,
        const Value& context, std::string_view keyPath);
    void addNewValuesAllowedFlagForKeyPath(bool flag, std::string_view keyPath);
    void addAutoPickFlagForKeyPath(bool flag, std::string_view keyPath);
    void addGroupedFlagForKeyPath(bool flag, std::string_view keyPath);
    void addIncludeCurrentValueFlagForKeyPath(bool flag, std::string_view keyPath);
    void addDisplayActualValuesFlagForKeyPath(bool flag, std::string_view keyPath);
    void addPickerModeForKeyPath(int mode, std::string_view keyPath);
    void addStartValueForKeyPath(const Value& value, std::string_view keyPath);

    // ---- answers ----
    unsigned dataTypeForKeyPath(const std::string& keyPath) const override;
    Value titleForKeyPath(const std::string& keyPath) const;
    Value formatForKeyPath(const std::string& keyPath) const;
    Value legalValuesForKeyPath(const std::string& keyPath);
    Value legalDisplayValuesForKeyPath(const std::string& keyPath);
    Value suggestedValuesForKeyPath(const std::string& keyPath);
    Value suggestedDisplayValuesForKeyPath(const std::string& keyPath);
    // While the source of the key path's legal (suggested) values is loading, its first result
    // or a new one (the main thread does not wait on its server, and the values answered
    // meanwhile are what it holds, or none): {"sourceId", "shareKey"}, for an editor to hear of
    // the result when it comes; else absent.
    Value legalValuesArrivingForKeyPath(const std::string& keyPath);
    Value suggestedValuesArrivingForKeyPath(const std::string& keyPath);
    bool newValuesAllowedForKeyPath(const std::string& keyPath) const;
    bool autoPickFlagForKeyPath(const std::string& keyPath) const;
    bool groupedFlagForKeyPath(const std::string& keyPath) const;
    bool includeCurrentValueFlagForKeyPath(const std::string& keyPath) const;
    bool displayActualValuesFlagForKeyPath(const std::string& keyPath) const;
    int pickerModeForKeyPath(const std::string& keyPath) const;
    Value startValueForKeyPath(const std::string& keyPath) const;

    // The whole state, by the keys listed for it ("KXTypeSource", "typesDict", ...).
    const Ref<Dictionary>& state() const { return state_; }

    // Key-value coding reaches the described object.
    Value valueForKey(std::string_view key) override;
    void setValueForKey(const Value& value, std::string_view key) override;

private:
    // The per-key-path dictionary under the state key, made on first use.
    Ref<Dictionary> dictForKeyPath(std::string_view stateKey);
    Value stored(std::string_view stateKey, std::string_view keyPath) const;
    void store(std::string_view stateKey, std::string_view keyPath, const Value& value);
    void addSourceEntries(const char* const keys[5], const Value& sourceId, const Value& shareKey,
                          const Value& valueKeyPath, const Value& displayKeyPath, const Value& context,
                          std::string_view keyPath);
    // The share key of the instance that holds the legal (suggested) values' source with the
    // key path's context: one of its own per context.
    Value instanceShareKey(bool suggested, const std::string& keyPath);
    Value valuesArriving(bool suggested, const std::string& keyPath);
    // Values (display: false) or display values (true) from the source registered under the
    // legal (suggested) entries for the key path.
    Value dataSourceArray(bool suggested, bool display, const std::string& keyPath);

    Ref<Dictionary> state_;
};

}  // namespace kx
