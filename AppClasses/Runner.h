#pragma once
// The runner: starts the application on a bundle as the system would (application object,
// delegate with its window, launch, activation) in a home folder of its own, drives it with
// an event script while the main run loop runs, and shows what it did: the log, view trees
// and PNG screenshots.
//
//   kxrun BUNDLE [--home DIR] [--device phone|tablet] [--events FILE] [--shots DIR]
//         [--geocoder FILE] [--trace FILE] [--no-camera] [--no-photo-library] [--no-mail]
//         [--no-phone] [--deny-calendar]
//   kxrun --store-script CONFIG ID FILE
//
// The geocoder file is a property list: an array of places, each a dictionary with "query",
// "latitude", "longitude" and address parts ("locality", "thoroughfare", "country", ...),
// that address lookups and reverse lookups are answered from. The trace file gets the
// requests, files, action runs and alerts of the run as JSON lines (RunTrace.h).
//
// Exit status: 0 when every command did what it said, 1 when one failed (the run goes on and
// the application still terminates cleanly), 2 for bad arguments, bundle or script (nothing
// is started). SIGTERM and SIGINT end the script where it is and the application terminates
// cleanly, as after the script; the status is then 128 and the signal's number, as a shell's.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppClasses/EventScript.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/View.h"

namespace plat {
class FileDescriptorSource;
class PickerView;
class RefreshControl;
class ScrollView;
class View;
class WebView;
}

namespace kx {

struct RunnerOptions {
    std::string bundle;
    std::string home;     // empty: a fresh folder under the temporary directory
    std::string device = "phone";
    std::string events;   // empty: the default script
    std::string shots;    // empty: <home>/shots
    std::string geocoder; // empty: no places known
    std::string trace;    // empty: no trace
    // Facts of the device that actions branch on: the user's device may lack them.
    bool camera = true;        // a camera (scanning, taking pictures)
    bool photoLibrary = true;  // a photo library to pick from
    bool mail = true;          // a mail account, so the composer can be shown
    bool phone = true;         // "tel:" links can be dialled
    bool calendar = true;      // the user grants calendar and reminders access
};

class Runner {
public:
    static constexpr int kExitFailed = 1;
    static constexpr int kExitUsage = 2;
    // How long the application runs on after each command that leaves it running, so that what
    // the command started shows: the runner's own pause, which timings of the engine leave out.
    static constexpr double kSettleSeconds = 0.05;
    static constexpr const char* kUsage =
        "usage: kxrun BUNDLE [--home DIR] [--device phone|tablet] [--events FILE] [--shots DIR] "
        "[--geocoder FILE] [--trace FILE] [--no-camera] [--no-photo-library] [--no-mail] [--no-phone] "
        "[--deny-calendar]";
    // What --help prints after the usage: the options and the event-script commands.
    static const char* helpText();

    // An author's script, written in clear text in `scriptFile`, stored in the configuration
    // file under "ostrings" as `id` in the form the engine reads ($OSCR(id) and the
    // invokeScript action's "oscrId" run it). False with the reason; the file is unchanged then.
    static bool storeScript(const std::string& configFile, const std::string& id, const std::string& scriptFile,
                            std::string* error);

    // The options, or none with the reason in `error`.
    static std::optional<RunnerOptions> parseArguments(const std::vector<std::string>& args, std::string* error);
    // Whether the folder can be started: an information property list with the bundle
    // identifier and "KXAppId", and a master configuration (the bundle's "masterConfig.plist",
    // a readable configuration, or a "KXMasterConfigurationUrl"). The reason in `error`; in
    // `warnings`, what starts but will not work (a screen class that does not exist).
    static bool checkBundle(const std::string& bundle, std::string* error,
                            std::vector<std::string>* warnings = nullptr);

    explicit Runner(RunnerOptions options) : options_(std::move(options)) {}
    // The whole run; answers the exit status. Once per process: the application, its
    // delegate and the engine's managers are process-wide.
    int run();

    // The screen the window shows is the first configuration's, not the boot screen.
    static bool configurationScreenShown();
    // Whether an action of the current configuration (or a built-in one, or a type name) has the id.
    static bool actionIdKnown(const std::string& id);
    // The front-most visible view (depth first, later subviews first) whose dump text is
    // `text` (blanks around it aside), or only holds it when `within`, under `root`.
    static plat::View* findViewShowingText(plat::View& root, const std::string& text, bool within = false);
    // The front-most visible picker view under the root, or null.
    static plat::PickerView* findPicker(plat::View& root);
    // The front-most shown view of the class under `root`, or null.
    template <class T>
    static T* findFront(plat::View& root) {
        if (root.isHidden() || root.alpha() < 0.01) return nullptr;
        auto subviews = root.subviews();
        for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
            if (T* found = findFront<T>(**it)) return found;
        }
        return dynamic_cast<T*>(&root);
    }
    // The shown scroll views under `root` that can scroll up and down, front-most first.
    static void collectScrolling(plat::View& root, std::vector<plat::ScrollView*>& out);
    // Scrolls the front-most of them until a view showing the text is in sight.
    bool scrollTo(const std::string& text, std::string& reason);
    // The front-most visible pull-to-refresh control under the root whose scroll view shows,
    // or null.
    static plat::RefreshControl* findRefreshControl(plat::View& root);

private:
    // False with the reason when the command failed.
    bool perform(const EventScriptCommand& command, std::string& reason);
    // The user pulls the front-most list with a refresh control down and lets go.
    bool pullToRefresh(std::string& reason);
    // Runs the main run loop for this long (real time).
    void runFor(double seconds);
    // Drops what was handed to the main thread and not run when the application terminated.
    void dropAfterTermination();
    // Runs the main run loop until `done` answers true (true) or the seconds pass (false, with
    // "WHAT within N s" as the reason).
    bool waitUntil(double seconds, const std::string& what, std::string& reason, const std::function<bool()>& done);
    // Taps the page's element showing the text (or at the point) once the page has settled.
    bool tapPage(plat::WebView& web, const std::optional<std::string>& text, plat::Point at, std::string& reason);
    void printTree();
    // Hands SIGTERM and SIGINT to the main run loop, which ends the script at once; the source
    // that watches for them (null when none could be made: the signals then end the process).
    std::shared_ptr<plat::FileDescriptorSource> watchEndSignals();

    RunnerOptions options_;
    // The signal that ends the run, 0 for none.
    int endSignal_ = 0;
    std::string shotsDir_;
    // wait-for-action: the runs of each action that a wait has taken already.
    std::map<std::string, int> runEndsTaken_;
};

}  // namespace kx
