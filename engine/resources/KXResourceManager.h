#pragma once
// The resource manager: the current configuration's resource definitions by decorated id, the
// two start-up flags, and where cached copies live ("kxcache", and "kxcache_perm" for
// permanent resources, in the documents folder). Loading over the network and the standard
// bundle resources come with the HTTP layer.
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
    // Creates the two cache folders (failures are left to later file operations).
    KXResourceManager();
    static Ref<KXResourceManager> sharedInstance();

    // The current configuration's "resources"; null when none is current.
    Ref<Dictionary> activeResources();
    // Registers a definition that has a URL (logged and skipped otherwise); a start-up
    // resource that is neither cached nor local marks the configuration as needing its
    // start-up resources.
    void addResourceDefinition(const Ref<KXResourceDefinition>& definition);
    Ref<KXResourceDefinition> getResourceDefinition(const Value& resourceId);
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
};

}  // namespace kx
