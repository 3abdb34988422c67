#pragma once
// The runner's event scripts: one command per line, words separated by blanks, a text with
// blanks in double quotes (\" and \\ inside), "#" starts a comment line.
//
//   wait SECONDS            run the application for that long
//   wait-for-screen [SEC]   until a root screen other than the splash is in the window
//                           (at most SEC seconds, 10 by default)
//   wait-for "Text" [SEC]   until a visible view shows the text (its label, title or page
//                           holds it)
//   wait-for-alert [SEC]    until an alert or an action sheet is on screen
//   wait-for-action ID [SEC] until a run of that action ends (one end per command: an end
//                           that came before the command counts, once)
//   tap "Text"              tap the front-most visible view showing the text (a segment of
//                           a segmented control by its title; in a web page, the element
//                           showing the text)
//   back ["Title"]          tap the back button of the front-most navigation bar (showing
//                           that title when one is given)
//   tap-callout "Title" [right|left]
//                           tap the right (default) or left button of the open callout of the
//                           map pin titled so (a tap on the pin opens its callout)
//   tap-path 0/1/2          tap the view at these subview indexes from the key window
//   alert "Button"          choose the button of the top-most alert that has it
//   open-url URL            another application opens the URL
//   background | foreground | memory-warning
//   shake                   shake the device (a shake motion to the first responder)
//   rotate ORIENTATION      turn the device: portrait, upside-down, landscape-left,
//                           landscape-right (as the device names them), face-up, face-down
//   status-bar-tap [double] a single (or a double) tap on the status bar
//   shot NAME               the key window as NAME.png in the screenshot folder
//   tree                    print the view tree
//   location LAT LON        the device moves there (degrees)
//   enter REGION            the device is now inside the monitored region (its identifier,
//   exit REGION             or the region's uid) / outside it
//   beacons [B ...]         the beacons heard now, each MAJOR/MINOR/PROXIMITY[/METRES] with
//                           PROXIMITY immediate, near, far or unknown (none: nothing heard)
//   motion X Y Z            one accelerometer sample, in g
//   type "text"             types the text into the first responder, key by key
//   clear                   empties the first responder's text (all selected, then delete)
//   pick COLUMN ROW         turns the front-most picker's wheel COLUMN to row ROW (from 0)
//   pick-date DATE          sets the front-most date picker to DATE (YYYY-MM-DD, or
//                           YYYY-MM-DDTHH:MM[:SS], local time) as the user would
//   scroll-to "Text"        scrolls the front-most scrolling list or form down (or back up)
//                           until a view showing the text is in sight
//   pick-image FILE         chooses the image file in the image picker on screen
//   push JSON               a push arrives (the rest of the line, a JSON object, is its
//                           payload); from the background the user opens it
//   local-notification JSON a local notification reaches the application (the rest of the
//                           line, a JSON object: "alertBody" and "userInfo")
//   scan TYPE TEXT          the camera sees a code of that type ("org.iso.QRCode") holding
//                           the text
//   sync FILE               a machine on the local network sends the file to the sync
//                           service the application advertises
//   pull-to-refresh         pulls the front-most list that has a pull-to-refresh control
//                           down past its threshold and lets go
//   quit                    terminate the application (the end of the script does too)
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// One beacon of a "beacons" command; proximity as the platform numbers it (0 unknown,
// 1 immediate, 2 near, 3 far).
struct EventScriptBeacon {
    int major = 0;
    int minor = 0;
    int proximity = 0;
    double accuracy = -1;

    bool operator==(const EventScriptBeacon&) const = default;
};

struct EventScriptCommand {
    enum class Kind { Wait, WaitForScreen, WaitFor, WaitForAlert, WaitForAction, Tap, TapPath, Alert, OpenURL, Background, Foreground, MemoryWarning, Shot,
                      Tree, Location, Enter, Exit, Beacons, Motion, Quit, Shake, Rotate, StatusBarTap, Type, Pick,
                      PickImage, Mail, Push, LocalNotification, Scan, Sync, PullToRefresh, Back, PickDate, ScrollTo,
                      TapCallout, Clear };
    Kind kind = Kind::Quit;
    int line = 0;            // 1-based line of the script
    double seconds = 0;      // wait and the wait-for commands
    std::string text;        // tap, tap-callout (the pin's title), back (may be empty), wait-for, wait-for-action, alert, open-url, enter, exit, type, pick-image, sync; shot: the file name ("NAME.png");
                             // push, local-notification: the JSON text; scan: the code's type
    std::string code;        // scan: the code's text
    std::vector<int> path;   // tap-path
    std::vector<double> numbers;  // location (latitude, longitude), motion (x, y, z); pick-date: the
                                  // date's seconds since 2001-01-01 UTC
    std::vector<EventScriptBeacon> beacons;
    int value = 0;           // rotate: the device orientation (1 to 6); status-bar-tap: taps (1 or 2);
                             // tap-callout: 1 the right button, 2 the left
    std::vector<int> cells;  // pick: column and row

    bool operator==(const EventScriptCommand&) const = default;
};

class EventScript {
public:
    static constexpr double kDefaultScreenWait = 10.0;
    static constexpr double kLongestWait = 3600.0;

    // The commands, or none with "line N: reason" in `error`.
    static std::optional<std::vector<EventScriptCommand>> parse(std::string_view text, std::string* error = nullptr);
    static std::optional<std::vector<EventScriptCommand>> parseFile(const std::string& path,
                                                                    std::string* error = nullptr);
    // What a run without a script does: wait for the first screen, take the shot "NAME",
    // print the tree, quit.
    static std::vector<EventScriptCommand> defaultScript(const std::string& shotName);

    // The command's word in a script ("wait-for-screen").
    static const char* commandName(EventScriptCommand::Kind kind);
};

}  // namespace kx
