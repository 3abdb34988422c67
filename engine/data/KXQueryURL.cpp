/*
 * Turns configured texts and user text into request URLs and fetches the JSON behind them. A
 * caller resolves the macros of its configured parts, encodes the arguments, joins them with
 * substitute and hands the finished URL to fetchJson. shown is the counterpart for display and
 * leaves macros unresolved. The functions keep no state of their own and work through the shared
 * macro and resource managers.
 */
#include "engine/data/KXQueryURL.h"

#include <chrono>
#include <thread>

#include "engine/app/KXAppDelegate.h"
#include "engine/data/KXJsonSource.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/foundation/Thread.h"

namespace kx::query_url {

// "q=%@&output=%@" with "a%20b" and "json" gives "q=a%20b&output=json". Inserted arguments are not
// scanned again, so a "%@" inside one stays as it is. A placeholder without an argument becomes
// nothing, and surplus arguments are ignored.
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

namespace {

// The text a configured part gives to be read for macros: a number as its text.
Value configuredText(const Value& configured) {
    if (KXConfiguredText::isText(configured)) return configured;
    return configured.isNumber() ? Value(configured.description()) : Value("");
}

}  // namespace

std::string resolved(const Value& configured) {
    Value v = KXMacroManager::sharedInstance()->resolveMacro(configuredText(configured));
    return v.isString() ? v.str() : v.isPresent() ? v.description() : std::string();
}

std::string resolvedUrl(const Value& configured) {
    Value v = KXMacroManager::sharedInstance()->resolveUrl(configuredText(configured));
    return v.isString() ? v.str() : std::string();
}

std::string resolvedQuery(const Value& configured) {
    // Read after a "?", every value lands in the query.
    KXConfiguredTextBuilder query;
    // The "?" is there only while the text is resolved and is cut off again below: "&hl=en" is
    // read as "?&hl=en" and returned as "&hl=en". The check for an empty result matters because
    // substr(1) throws on an empty string.
    query.appendConfigured("?");
    for (const KXConfiguredText::Part& part : KXConfiguredText::partsOf(configuredText(configured))) query.append(part);
    Value v = KXMacroManager::sharedInstance()->resolveUrl(query.make());
    return v.isString() && !v.str().empty() ? v.str().substr(1) : std::string();
}

void awaitLocationIfNamed(const std::vector<Value>& configuredParts) {
    if (plat::Thread::isMainThread()) return;
    bool named = false;
    for (const Value& part : configuredParts) {
        // Only the configured runs name it; a value that reads like the macro is data.
        for (const KXConfiguredText::Part& run : KXConfiguredText::partsOf(configuredText(part))) {
            named |= !run.value && run.text.find("$LOCATION") != std::string::npos;
        }
    }
    if (!named) return;
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    if (!delegate || !delegate->locationAvailable) return;
    // Makes at most 50 pauses of 0.1 and returns early once the placemark is there or a pause
    // reports false. The caller is not told which it was, so it must cope with a missing
    // placemark.
    for (int i = 0; i < 50 && !delegate->placemark.load(); ++i) {
        if (!plat::Thread::pause(0.1)) return;
    }
}

std::string shown(const Value& configured) {
    if (const KXConfiguredText* parts = KXConfiguredText::of(configured)) return parts->text();
    return configured.isString() ? configured.str() : configured.isNumber() ? configured.description() : std::string();
}

Value fetchJson(const std::string& url, int policy, double expiry, bool forceReload) {
    Ref<KXLoadedResource> loaded;
    {
        // Built from parts resolved just now: what a value put in is not read for macros again.
        KXResourceManager::ResolvedText resolved;
        loaded = KXResourceManager::sharedInstance()->loadResourceDataWithCachePolicyAndExpiryForceReload(
            Value(url), policy, expiry, forceReload, KXBodyPurpose::DataSource);
    }
    // Parsing needs only the loaded bytes, so it can follow the block; the load call itself has to
    // stay inside, where resolved is alive. The parser's failure text is not passed on to the
    // caller.
    if (!loaded || !loaded->data.isData()) return {};
    std::string failure;
    return KXJsonSource::jsonFromBytes(*loaded->data.data(), &failure);
}

}  // namespace kx::query_url
