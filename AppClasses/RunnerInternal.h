#pragma once
// The runner's insides, shared by its files: the run itself (Runner.cpp), its arguments and the
// bundle's check (RunnerArguments.cpp), the commands of an event script (RunnerCommands.cpp), the
// views on screen the commands look for (RunnerViews.cpp) and the taps in pages (RunnerPage.cpp).
#include <optional>
#include <string>
#include <vector>

#include "AppClasses/EventScript.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Object.h"

namespace plat {
class MapView;
class NavigationBar;
class SegmentedControl;
class View;
class WebView;
class Window;
}

namespace kx {
class KXActionManager;
}

namespace kx::runner {

// How long a command that acts on something on screen (an alert, a picker, the mail composer)
// waits for it to come up.
inline constexpr double kTargetWait = 10.0;

// ---- the screen (RunnerViews.cpp)
kx::Ref<plat::Window> screenWindow();
bool shown(const plat::View& v);
// The one field (a text field, a text view, or a photo's holder) of the table row a label lies
// in; null when the view is no label, lies in no row, or its row has none or several.
plat::View* fieldLabelledBy(plat::View& view);
// The view that took a tap meant for another, as the failure names it: its class, and what it
// shows when it shows a text.
std::string coveringText(const plat::View& view);
// The front-most visible segmented control under the root with a segment titled `text` (blanks
// around it aside), and that segment.
plat::SegmentedControl* findSegmentTitled(plat::View& root, const std::string& text, long& segment);
// The front-most visible navigation bar under the root that shows a back button.
plat::NavigationBar* findBarWithBackButton(plat::View& root);
// The shown maps under the root, front-most first.
void collectShownMaps(plat::View& root, std::vector<plat::MapView*>& out);

// ---- the commands (RunnerCommands.cpp)
std::string quoted(const std::string& text);
// The command as the run's log shows it.
std::string describe(const EventScriptCommand& c);
// The running action as its author knows it: its id, else its type, and the list it runs in.
std::string runningActionName(const KXActionManager& manager);

// ---- taps inside web pages (RunnerPage.cpp)
// Run at the start of every page: which elements listen for a pointer's click.
extern const char* const kClickListenersScript;
// The front-most visible web view under the root whose page shows the text.
plat::WebView* findPageShowingText(plat::View& root, const std::string& text);

}  // namespace kx::runner
