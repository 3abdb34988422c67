#pragma once
// Files a process names with its own id, so that a later process can tell a killed one's from
// those of a process still running.
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// Removes what a process that is gone left in the folder itself: files named `prefix`, the
// process's id, then "-" or `suffix`, ending with `suffix`, made before this process started,
// whose process is no longer running (or is this one, its id reused). Returns how many went.
std::size_t removeFilesOfEndedProcesses(const std::string& folder, std::string_view prefix, std::string_view suffix);

}  // namespace plat
