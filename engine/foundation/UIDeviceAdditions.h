#pragma once
// The device's hardware identifier and the readable model name reported at start-up.
#include <string>

namespace kx::UIDeviceAdditions {

// "iPhone4,1": the machine identifier of the device this process runs as.
std::string platformRaw();
// "iPhone 4S": the model name for that identifier, or the identifier itself for a model the
// table does not know.
std::string platform();

}  // namespace kx::UIDeviceAdditions
