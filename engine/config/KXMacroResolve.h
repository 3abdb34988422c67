#pragma once
// The protocol of configuration objects that resolve their own macros: the macro manager asks
// them instead of walking their properties.
#include <string>
#include <vector>

#include "platform/runtime/Value.h"

namespace kx {

class Array;
class Dictionary;
class Object;

inline constexpr const char* kKXMacroResolve = "KXMacroResolve";

class KXMacroResolve {
public:
    virtual ~KXMacroResolve() = default;

    // Each resolves in place. Where the object's texts are read for macros again once filled
    // (`readAgain`: a member's overrides its holder filled, which the member's own run resolves),
    // each value filled in stays a part of its own (KXConfiguredText), never configured text.
    virtual void resolveMacrosWithItemAndKeyIncludeLookupsExcludeClasses(
        const Value& item, const Value& key, bool includeLookups, const std::vector<std::string>& excludeClasses) = 0;
    virtual void resolvePromptMacrosWithValues(const Ref<Dictionary>& values, bool readAgain) = 0;
    virtual void resolveLookupMacrosWithValues(const Ref<Dictionary>& values, bool readAgain) = 0;

    virtual bool hasMacro() const = 0;
    virtual bool hasItemMacro() const = 0;
    virtual bool hasPromptMacro() const = 0;
    virtual bool hasLookupMacro() const = 0;
    virtual bool hasLocationMacro() const = 0;
    virtual bool hasOscrMacro() const = 0;

    // KXMacro records of the prompt and lookup macros held.
    virtual Ref<Array> getPromptMacros() const = 0;
    virtual Ref<Array> getLookupMacros() const = 0;

    // A copy whose containers are its own, so that resolving it leaves this object as it is.
    virtual Ref<Object> macroResolveCopy() const = 0;
};

}  // namespace kx
