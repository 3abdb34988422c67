#pragma once
// A lookup as a configuration declares one: the `result` key path of the first item of
// `source` whose `matchPath` holds `match`. Tests that resolve $LOOKUP register it globally.
#include <memory>
#include <string>
#include <utility>

#include "engine/actions/KXActionManager.h"
#include "engine/config/KXLookup.h"

namespace kx_test {

inline std::shared_ptr<kx::KXLookup> makeLookup(std::string uid, std::string source, std::string matchPath,
                                                kx::Value match, std::string result) {
    auto lookup = std::make_shared<kx::KXLookup>();
    lookup->uid_ = std::move(uid);
    lookup->dataSourceId_ = std::move(source);
    lookup->matchKeyPath_ = std::move(matchPath);
    lookup->matchValue_ = std::move(match);
    lookup->resultKeyPath_ = std::move(result);
    return lookup;
}

inline std::shared_ptr<kx::KXLookup> addGlobalLookup(std::string uid, std::string source, std::string matchPath,
                                                     kx::Value match, std::string result) {
    auto lookup = makeLookup(std::move(uid), std::move(source), std::move(matchPath), std::move(match), std::move(result));
    kx::KXActionManager::sharedInstance()->addGlobalLookup(lookup);
    return lookup;
}

}  // namespace kx_test
