#pragma once
// What the logger needs to know of the application delegate and the configuration manager.
// The application installs its own host; until then the defaults below hold (nothing printed,
// nothing recorded, no configuration).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

class KXLogHost {
public:
    virtual ~KXLogHost() = default;

    // A line is recorded when its level is at most the report level and printed when at most
    // the console level; -1 turns either off.
    virtual int logReportLevel() const { return -1; }
    virtual int logConsoleLevel() const { return -1; }
    virtual bool logAnalyticsToConsole() const { return false; }
    // Whether a critical line said again and again is said once, then counted
    // (KXLogRepeats.h). The application's log does; a host that wants every line does not.
    virtual bool countsRepeatedLines() const { return false; }
    // The user's analytics choice.
    virtual bool optedIn() const { return false; }
    virtual bool optInAnswered() const { return false; }

    // Device identifiers; absent ones are left out of a batch.
    virtual Value getKXID() const { return {}; }
    virtual Value getKXMAID() const { return {}; }
    // The current configuration's obfuscated value for a key ("KXOString5" ...), or absent.
    virtual Value obfuscatedString(std::string_view) const { return {}; }

    // Whether the configuration registry is loaded and a configuration is current.
    virtual bool hasCurrentConfig() const { return false; }
    virtual std::string currentConfigUid() const { return {}; }
    virtual std::uint64_t currentConfigVersion() const { return 0; }
    // Whether the current configuration suppresses this analytics event code.
    virtual bool suppressesAnalytic(std::int64_t) const { return false; }

    // Hands the storage keys to the uploader and starts the upload thread; true when started.
    virtual bool startLogUpload(const std::string& /*accessKey*/, const std::string& /*secretKey*/) { return false; }
};

}  // namespace kx
