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
//   mail          "to", "cc", "bcc", "subject", "body", "attachments" (each "name", "type",
//                 "size"), "outcome": the mail composer as the script ended it
//   completion    "id", "result": the engine's completion report to the application delegate,
//                 when it is posted (an early report shows here before the run's "action" line);
//                 "not-started" for a start refused while another action ran
//   config-shown  "uid": a configuration's screen is in the window
//   config-settled "uid": the shown configuration settled (its did-show action ended)
//
// The layers tell the trace through their observers (the HTTP request's completion, the file
// manager's writes, the action manager's runs, alerts and sheets shown); it writes and flushes
// each line at once, from whichever thread reports, so a run that dies keeps what came before.
#include <string>
#include <vector>

namespace plat {
class MailComposeViewController;
}

namespace kx {

class Value;

class RunTrace {
public:
    // Sets the observers (the runner's waits need the action runs' ends even without a trace
    // file) and, unless `path` is empty, opens (truncates) the trace file; files are reported
    // only under `home`. False with the reason when the file cannot be written.
    static bool start(const std::string& path, const std::string& home, std::string* error);
    // Unsets the observers and closes the file.
    static void stop();

    // How many runs of the action have ended so far (each reported as an "action" line; a
    // start that was refused is none).
    static int runEnds(const std::string& actionId);

    // What the runner itself sees: the lines of the kinds above (nothing when no trace runs).
    static void noteOpenedURL(const std::string& url);
    static void noteMail(const plat::MailComposeViewController& composer, const std::string& outcome);
    static void noteCompletion(const Value& actionId, int result);
    static void noteConfig(const char* kind, const Value& uid);
};

}  // namespace kx
