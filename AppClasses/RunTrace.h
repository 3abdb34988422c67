#pragma once
// The runner's trace (--trace FILE): what the application did, as JSON lines a configuration
// author can check without reading the log. One object per line, each with "t" (seconds
// since the trace began) and "kind":
//
//   request       "method", "url", "status" (0 when no response came), "cached" when the
//                 cache answered, "error" when it failed
//   file          "path": a file put in place under the home, relative to it
//   action        "id", "result" ("success", "cancelled", "error", "not-started"), "reason"
//                 when the run left one
//   alert         "title", "message", "buttons"
//   action-sheet  "title", "buttons"
//   open-url      "url": a URL the application handed to the system (a call, a mail link, a map)
//   mail          "to", "subject", "outcome": the mail composer as the script ended it
//
// The layers tell the trace through their observers (the HTTP request's completion, the file
// manager's writes, the action manager's runs, alerts and sheets shown); it writes and flushes
// each line at once, from whichever thread reports, so a run that dies keeps what came before.
#include <string>
#include <vector>

namespace kx {

class RunTrace {
public:
    // Opens (truncates) the file and sets the observers; files are reported only under
    // `home`. False with the reason when the file cannot be written.
    static bool start(const std::string& path, const std::string& home, std::string* error);
    // Unsets the observers and closes the file.
    static void stop();

    // What the runner itself sees: the lines of the two kinds above (nothing when no trace runs).
    static void noteOpenedURL(const std::string& url);
    static void noteMail(const std::vector<std::string>& to, const std::string& subject, const std::string& outcome);
};

}  // namespace kx
