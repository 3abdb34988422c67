/*
 * Keeps a process-wide count of inputs and one replaceable navigation gate. Two equal readings of
 * the count mean no input was noted between them.
 */
#include "platform/ui/PersonInput.h"

#include <atomic>
#include <utility>

namespace plat {

namespace {
std::atomic<std::uint64_t> inputs{0};

NavigationGate& gate() {
    static NavigationGate g;
    return g;
}
}  // namespace

std::uint64_t personInputs() { return inputs.load(std::memory_order_acquire); }
void notePersonInput() { inputs.fetch_add(1, std::memory_order_release); }

void setNavigationGate(NavigationGate g) { gate() = std::move(g); }

bool navigationAllowed(ViewController& container, std::string_view change, ViewController& incoming) {
    // Copied: the gate may replace itself while it answers.
    NavigationGate g = gate();
    // An empty std::function throws when called, so having no gate counts as yes.
    return !g || g(container, change, incoming);
}

}  // namespace plat
