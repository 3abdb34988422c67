#include "engine/data/KXQueryURL.h"

#include <chrono>
#include <thread>

#include "engine/app/KXAppDelegate.h"
#include "engine/data/KXJsonSource.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/macros/KXMacroTemplate.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/foundation/Thread.h"

namespace kx::query_url {

std::string substitute(std::string_view format, const std::vector<std::string>& arguments) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            if (next < arguments.size()) out += arguments[next];
            ++next;
            ++i;
            continue;
        }
        out += format[i];
    }
    return out;
}

std::string encode(std::string_view text) { return plat::addPercentEscapes(text, ";/?:@&=+$,"); }

std::string resolved(const std::string& configured) {
    Value v = KXMacroManager::sharedInstance()->resolveMacro(Value(configured));
    return v.isString() ? v.str() : v.isPresent() ? v.description() : std::string();
}

std::string resolvedUrl(const std::string& configured) {
    Value v = KXMacroManager::sharedInstance()->resolveUrl(Value(configured));
    return v.isString() ? v.str() : std::string();
}

std::string resolvedQuery(const std::string& configured) {
    // Read after a "?", every value lands in the query.
    Value v = KXMacroManager::sharedInstance()->resolveUrl(Value("?" + configured));
    return v.isString() && !v.str().empty() ? v.str().substr(1) : std::string();
}

void awaitLocationIfNamed(const std::vector<std::string>& configuredParts) {
    if (plat::Thread::isMainThread()) return;
    bool named = false;
    for (const std::string& part : configuredParts) {
        // Only the configured runs name it; a value that reads like the macro is data.
        const std::string runs = KXMacroTemplate::placeMarked(part, [](std::string&, std::string_view) {});
        named |= runs.find("$LOCATION") != std::string::npos;
    }
    if (!named) return;
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    if (!delegate || !delegate->locationAvailable) return;
    for (int i = 0; i < 50 && !delegate->placemark.load(); ++i) {
        if (!plat::Thread::pause(0.1)) return;
    }
}

std::string shown(const std::string& configured) { return KXMacroTemplate::unmarked(configured); }

Value fetchJson(const std::string& url, int policy, double expiry, bool forceReload) {
    Ref<KXLoadedResource> loaded;
    {
        // Built from parts resolved just now: what a value put in is not read for macros again.
        KXResourceManager::ResolvedText resolved;
        loaded = KXResourceManager::sharedInstance()->loadResourceDataWithCachePolicyAndExpiryForceReload(
            Value(url), policy, expiry, forceReload, KXBodyPurpose::DataSource);
    }
    if (!loaded || !loaded->data.isData()) return {};
    std::string failure;
    return KXJsonSource::jsonFromBytes(*loaded->data.data(), &failure);
}

}  // namespace kx::query_url
