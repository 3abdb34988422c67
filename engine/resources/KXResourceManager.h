#pragma once
// The resource manager: the current configuration's resource definitions by decorated id, the
// two start-up flags, and where cached copies live ("kxcache", and "kxcache_perm" for
// permanent resources, in the documents folder), and the standard resources that ship in the
// bundle (its "Images" and the bridge script). Loading over the network comes with the HTTP
// layer.
#include <map>
#include <optional>
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class Dictionary;
class KXResourceDefinition;

class KXResourceManager : public Object {
    KX_DECLARE_CLASS(KXResourceManager)

public:
    // Creates the two cache folders (failures are left to later file operations) and reads the
    // standard resources of the main bundle.
    KXResourceManager();
    static Ref<KXResourceManager> sharedInstance();

    // The current configuration's "resources"; null when none is current.
    Ref<Dictionary> activeResources();
    // Registers a definition that has a URL (logged and skipped otherwise); a start-up
    // resource that is neither cached nor local marks the configuration as needing its
    // start-up resources.
    void addResourceDefinition(const Ref<KXResourceDefinition>& definition);
    // The registered definition for the current context, else a definition made (and kept)
    // for a standard resource of that id, else null.
    Ref<KXResourceDefinition> getResourceDefinition(const Value& resourceId);
    bool isStandardResource(const Value& resourceId) const;
    // "file://#/" and the resource's path in the bundle; absent for an id that is not standard.
    Value resolveStandardResourceUrlString(const Value& resourceId) const;
    bool isResourceId(const Value& resourceId);
    // Empties the registry and clears the two flags.
    void removeAllObjects();
    void setDefaults();

    bool needsStartupResources();
    void setNeedsStartupResources(bool value);
    bool startupRequestFailed();
    void setStartupRequestFailed(bool value);

    // "~/Documents/kxcache_perm/<name>" for policy 5, else ".../kxcache/<name>", the name made
    // safe as a file name (its macros resolved first).
    std::string cachePathForPolicyAndCacheName(int policy, const Value& name);
    // The file's modification date: a cached copy's age counts from its last use.
    static std::optional<Date> creationDateOfItemAtPath(const std::string& path);
    // Whether the original changed on the server since the date. Without HTTP requests the
    // server cannot be asked, so the answer is YES: a copy is never kept on a guess.
    bool urlHasChangedSince(const Value& urlString, const Date& date);

private:
    // Standard resource id to its path relative to the bundle.
    std::map<std::string, std::string, std::less<>> standardResources_;
};

}  // namespace kx
