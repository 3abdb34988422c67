#pragma once
// A count that moves whenever what a reader kept from the configuration manager may be stale, on
// any thread: another configuration or slot may have become current, a slot's entry was
// replaced, or a registry kept in a slot changed its contents (the style manager notes its
// own). A reader that keeps what the manager gave (the style lookups keep the current "styles"
// and their answers) takes it anew only when the count has moved since. Read in place: the
// style lookups read it on every call, and a call across libraries would cost more than the
// read.
#include <atomic>
#include <cstdint>

namespace kx {

extern std::atomic<std::uint64_t> gKXConfigChanges;

inline std::uint64_t KXConfigChangeCount() { return gKXConfigChanges.load(std::memory_order_acquire); }

// Called after the change, so that a reader that saw the count before it reads afresh later.
inline void KXNoteConfigChange() { gKXConfigChanges.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace kx
