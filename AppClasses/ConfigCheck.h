#pragma once
// What the runner's start-up check finds in a configuration's property list that the engine
// would only meet at run time, where it does nothing: action types that do not exist,
// parameters an action's type never reads, action and screen ids nothing defines, and text
// where a configured action belongs.
#include <string>
#include <vector>

#include "platform/runtime/Dictionary.h"

namespace kx {

// One line per finding, each starting with `path` and a colon, in the order of the file.
std::vector<std::string> checkConfigurationReferences(const Dictionary& config, const std::string& path);

// A master configuration served from its URL is there to check only once downloaded: the
// runner asks for that check, and the first configuration shown makes it (the downloaded file
// checked as a bundled one is, or a line saying none came and nothing was checked).
void checkServedMasterWhenShown(const std::string& url);
void noteConfigurationShown();

}  // namespace kx
