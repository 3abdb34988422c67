#pragma once
// The macro engine. For now it recognises macros, resolves prompt and lookup macros from the
// values an action supplies and copies object trees for resolution; the value resolvers
// ("$ITEM(", "$DEVICE(", ...) are not built yet, so their macros are left as written.
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class Array;
class Dictionary;

class KXMacroManager : public Object {
    KX_DECLARE_CLASS(KXMacroManager)

public:
    static const Ref<KXMacroManager>& sharedInstance();

    // Literal tests. Prompt and lookup macros do not count for hasMacro: they are filled in by
    // the action that owns the text, not resolved from context.
    static bool hasMacro(std::string_view string);
    static bool hasItemMacro(std::string_view string);
    static bool hasLocationMacro(std::string_view string);
    static bool hasPromptMacro(std::string_view string);
    static bool hasLookupMacro(std::string_view string);
    static bool hasOscrMacro(std::string_view string);

    // The text with its macros resolved (absent stays absent).
    Value resolveMacro(const Value& string);
    Value resolveMacroWithItemAndKey(const Value& string, const Value& item, const Value& key);
    // A copy of the tree (arrays and dictionaries rebuilt) with its texts resolved; objects of
    // the excluded classes, and other objects, are kept as they are.
    Value resolveMacrosInObjectWithItemAndKeyIncludeLookups(const Value& object, const Value& item, const Value& key,
                                                            bool includeLookups);
    Value resolveMacrosInObjectWithItemAndKeyIncludeLookupsExcludeClasses(
        const Value& object, const Value& item, const Value& key, bool includeLookups,
        const std::vector<std::string>& excludeClasses);

    // Each "$PROMPT(uid)" ("$LOOKUP(uid)") replaced by the value for its uid, the empty string
    // when there is none.
    std::string resolvePromptMacrosInStringWithValues(std::string_view string, const Ref<Dictionary>& values);
    std::string resolveLookupMacrosInStringWithValues(std::string_view string, const Ref<Dictionary>& values);

    // Sets every entry of the values on the object by key path, as stored (the null
    // placeholder sets nil; no macro is resolved). A key the object cannot take is logged and
    // skipped. Missing values or object: logged, nothing set.
    void applyUnresolvedValuesToObject(const Ref<Dictionary>& values, const Ref<Object>& object);

    // One KXMacro record per prompt (lookup) macro, in text order.
    Ref<Array> getPromptMacrosFromString(std::string_view string);
    Ref<Array> getLookupMacrosFromString(std::string_view string);
};

}  // namespace kx
