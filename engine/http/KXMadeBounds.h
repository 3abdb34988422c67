#pragma once
// What a document read whole may make, by what it is for: the body bound counts bytes, and a
// reader makes thirty times as much of some (twenty million empty objects in 60 MB of text made
// more than two gigabytes). The reader counts its values as it builds and stops at the bound.
#include <cstdint>
#include <string>

#include "engine/http/KXBodyBounds.h"
#include "platform/runtime/MadeBound.h"

namespace kx::KXBodyBounds {

// What a reader may make of a document of the purpose (a data source's JSON, feed or property
// list, a downloaded configuration or notification): its values and the bytes they take.
// Unbounded where the table sets none.
plat::MadeBound madeBoundFor(KXBodyPurpose purpose);
// Why a document was refused for passing it: "it makes more than N values, the most for a data
// source".
std::string madeRefusal(KXBodyPurpose purpose, const plat::MadeBound& bound);
// A bound on what a document of the purpose makes in place of the table's, for tests that show a
// refusal on a document of a few lines; 0 items puts the table's back.
void setMadeBoundForTesting(KXBodyPurpose purpose, std::uint64_t items, std::uint64_t bytes);

}  // namespace kx::KXBodyBounds
