#include "engine/macros/KXMacroSources.h"

#include <utility>

namespace kx {

namespace {
// Never destroyed: macros resolve on workers until the very end.
std::shared_ptr<KXMacroSources>& slot() {
    static auto* sources = new std::shared_ptr<KXMacroSources>;
    return *sources;
}
}  // namespace

void KXMacroSources::install(std::shared_ptr<KXMacroSources> sources) { slot() = std::move(sources); }

KXMacroSources* KXMacroSources::installed() { return slot().get(); }

}  // namespace kx
