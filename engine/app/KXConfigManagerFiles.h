#pragma once
// Where the configuration manager keeps its files, and the few steps its registry, start-up
// and download code share. Internal to KXConfigManager's own source files.
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

class Dictionary;
class KXConfig;

namespace config_files {

std::string documentsPath(std::string_view name);
// "~/Documents/configs.plist", expanded.
std::string registryPath();
// A path with the home folder written "~", as records store it, and back.
std::string abbreviateTilde(std::string_view path);
std::string expandTilde(std::string_view path);

// The file name a configuration with this uid is stored under: always the safe file name of
// "<uid>.plist", so that a uid from a downloaded file can never name a file elsewhere.
std::string configFileName(const Value& uid);
// The Documents copy of the master configuration for a master with this uid.
std::string masterConfigPath(const Value& uid);
// The Documents copy named by the "kx_master_config_id" preference (start-up load).
std::string masterConfigPathFromPreference();

// A uid counts only when it is non-empty text.
bool hasUid(const Value& uid);
// "name.plist" -> "name"; other names are kept whole.
std::string nameWithoutPlist(std::string_view fileName);

// The registry file read back (uid to record), or null when there is none or it is not one.
Ref<Dictionary> readRegistryFile();
// The modification date of a file, or absent.
Value modificationDate(const std::string& path);

// Writes the configuration to the path (created folders included) through its own save, which
// keeps it inside the home; false when refused or failed, with why in `why`.
[[nodiscard]] bool saveConfigToPath(const Ref<KXConfig>& config, const std::string& path, std::string* why = nullptr);

// Counts a fetch of the configuration as its last update request: an update asked for within
// the suppression interval after it fetches nothing.
void recordUpdateRequest(const Value& uid);

// The process-wide loaded flag behind configInfosLoaded.
void setConfigInfosLoaded();
void resetConfigInfosLoadedForTesting();

}  // namespace config_files
}  // namespace kx
