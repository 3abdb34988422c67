/*
 * Carries out the commands of an event script on the running application. Runner::perform chooses
 * by the command's kind, finds the target in the window on screen, among the alerts or in a device
 * service, acts on it as a user or the system would, and answers true, or false with a reason for
 * the log. Commands whose target may come up late go through waitUntil, which keeps the main run
 * loop turning; the others act on what is there at once. The count of action ends that waits have
 * taken carries over from one command to the next. The text helpers put commands and names into
 * messages.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "AppClasses/Runner.h"
#include "AppClasses/RunTrace.h"
#include "AppClasses/RunnerInternal.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/app/KXSyncController.h"
#include "engine/config/KXAction.h"
#include "engine/foundation/NSStringJSON.h"
#include "platform/device/CaptureSession.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Thread.h"
#include "platform/graphics/Image.h"
#include "platform/net/NetService.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/AnnotationView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/CalloutView.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/LocalNotification.h"
#include "platform/ui/LocationService.h"
#include "platform/ui/MapShape.h"
#include "platform/ui/MapView.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/Region.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

namespace kx {

using namespace runner;

namespace {

namespace fs = std::filesystem;
using Kind = EventScriptCommand::Kind;

// What a machine on the local network does to hand a file to the application's sync service:
// find its advertisement, connect, send the bytes and end the stream. The bytes go from a
// thread of their own, so that the application reads them while the script goes on.
bool sendToSyncService(const std::string& file, std::string& reason) {
    // The file is read whole before the service is looked up, so an unreadable path never opens a
    // connection.
    std::optional<Data> bytes = plat::FileManager::contentsAtPath(file);
    if (!bytes) {
        reason = "no file could be read at " + file;
        return false;
    }
    auto adverts = plat::NetService::publishedOfType(KXSyncController::kServiceType);
    if (adverts.empty()) {
        reason = "no sync service is advertised";
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // With several advertisements the last in the list is used. It supplies the port alone; the
    // connection goes to the loopback address of this machine.
    address.sin_port = htons(static_cast<std::uint16_t>(adverts.back().port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Also catches a socket that could not be made: the test of `fd` comes first and keeps connect
    // from being called on a bad descriptor. The close below needs its own test for the same
    // reason.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        reason = "the sync service refused the connection";
        return false;
    }
    Data data = *bytes;
    // The descriptor and the data are captured by value, because the thread can still be sending
    // when this function has returned. From a successful start on, the thread owns the descriptor.
    bool started = plat::Thread::detach("Sync peer thread", [fd, data] {
        std::string_view rest = data.view();
        while (!rest.empty()) {
            // One call may take fewer bytes than offered: of 10000 it may take 4096, and the loop
            // goes on with the remaining 5904. MSG_NOSIGNAL turns a connection closed by the
            // service into an error result; without it SIGPIPE would end the whole process.
            ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            // An error ends the sending quietly. A service that turned the upload away is reported
            // by its notification, which the sync command listens for.
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    // No thread took over the descriptor, so it has to be closed here.
    if (!started) {
        ::close(fd);
        reason = "no thread could be started to send the file";
        return false;
    }
    return true;
}

// The identifier of the monitored region: the identifier itself, else the one region whose
// identifier ends in "-#-" and the name.
std::optional<std::string> monitoredRegionNamed(const std::string& name, std::string& reason) {
    std::vector<std::string> matches;
    for (const auto& region : plat::LocationService::shared().monitoredRegions()) {
        const std::string& id = region->identifier();
        // A full match wins at once, even when regions matching by their ending were found before
        // it. Otherwise "lobby" stands for "7-#-lobby", provided that no second identifier ends
        // the same way; with two, the message says how many there are.
        if (id == name) return id;
        if (id.ends_with("-#-" + name)) matches.push_back(id);
    }
    if (matches.size() == 1) return matches[0];
    reason = matches.empty() ? "no monitored region " + quoted(name)
                             : quoted(name) + " names " + std::to_string(matches.size()) + " monitored regions";
    return std::nullopt;
}

// The right or left button of the open callout of the map pin titled `title` is tapped as a
// finger would; false with the reason when there is no such pin, callout or button.
bool tapCallout(const std::string& title, bool left, std::string& reason) {
    auto window = screenWindow();
    if (!window) {
        reason = "no window";
        return false;
    }
    // Shown maps are searched in the order they were collected, and the first shown pin with the
    // title is taken. A pin that is not shown is passed over even if its title fits.
    std::vector<plat::MapView*> maps;
    collectShownMaps(*window, maps);
    plat::MapView* map = nullptr;
    kx::Ref<plat::AnnotationView> pin;
    for (plat::MapView* candidate : maps) {
        for (const auto& annotation : candidate->annotations()) {
            kx::Ref<plat::AnnotationView> view = candidate->viewForAnnotation(annotation);
            if (view && shown(*view) && annotation->title() == title) {
                map = candidate;
                pin = view;
                break;
            }
        }
        // The break above leaves only the loop over one map's pins; this one ends the search, so
        // that `map` and `pin` belong together.
        if (pin) break;
    }
    if (!pin) {
        reason = "no pin on a map on screen is titled " + quoted(title);
        return false;
    }
    const kx::Ref<plat::CalloutView>& callout = map->callout();
    // The map's callout may be that of another pin, so its pin is compared as well. The reason
    // tells a pin that could open a callout from one that has none.
    if (!callout || callout->annotationView() != pin) {
        reason = "the pin " + quoted(title) + " shows no callout" +
                 (pin->canShowCallout() ? " (a tap on the pin opens it)" : " (it has none)");
        return false;
    }
    const char* side = left ? "left" : "right";
    kx::Ref<plat::View> button = left ? callout->leftAccessoryView() : callout->rightAccessoryView();
    if (!button) {
        reason = "the callout of " + quoted(title) + " has no " + side + " button";
        return false;
    }
    kx::Ref<plat::View> covering;
    // `covering` is filled when another view would take the tap at that place. If the tap fails
    // and it is still null, the button is off screen.
    if (plat::Application::sharedApplication()->tapView(*button, &covering)) return true;
    reason = "the " + std::string(side) + " button of the callout of " + quoted(title) +
             (covering ? " is covered by " + coveringText(*covering) : std::string(" is off screen"));
    return false;
}

}  // namespace

namespace runner {

// Puts a backslash before quotes and backslashes, so the end of the name stays clear in a message:
// a"b comes out as "a\"b". Other characters, line breaks among them, pass unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Builds the command's line from its parsed fields, not from the script's own text, so it shows
// the values in use: a wait shows its seconds even where the script left them out. Kinds without a
// case of their own show just their name.
std::string describe(const EventScriptCommand& c) {
    std::string out = EventScript::commandName(c.kind);
    switch (c.kind) {
    case Kind::WaitFor:
    case Kind::WaitForAction:
        out += " " + quoted(c.text);
        // The waits that name something go on to print their seconds like the plain waits:
        // wait-for "Done" 5.
        [[fallthrough]];
    case Kind::Wait:
    case Kind::WaitForScreen:
    case Kind::WaitForAlert: {
        char seconds[32];
        // %g drops needless zeros: 10 gives "10" and 0.5 gives "0.5".
        std::snprintf(seconds, sizeof seconds, " %g", c.seconds);
        out += seconds;
        break;
    }
    case Kind::Back:
        if (!c.text.empty()) out += " " + quoted(c.text);
        break;
    case Kind::Tap:
    case Kind::Type:
    case Kind::ScrollTo:
    case Kind::Alert: out += " " + quoted(c.text); break;
    case Kind::PickDate: out += " " + c.text; break;
    case Kind::PickImage:
    case Kind::Sync: out += " " + c.text; break;
    case Kind::Pick:
        for (int n : c.cells) out += " " + std::to_string(n);
        break;
    case Kind::OpenURL:
    case Kind::Rotate:
    case Kind::Enter:
    case Kind::Exit:
    case Kind::Mail:
    case Kind::Push:
    case Kind::LocalNotification:
    case Kind::Shot: out += " " + c.text; break;
    case Kind::Scan: out += " " + c.text + " " + quoted(c.code); break;
    case Kind::StatusBarTap:
        if (c.value == 2) out += " double";
        break;
    case Kind::Location:
    case Kind::Motion:
        for (double n : c.numbers) {
            char number[32];
            // %g keeps six significant digits, so a latitude of 52.520008 reads 52.52 here. This
            // is for display; the command itself works with the full number.
            std::snprintf(number, sizeof number, " %g", n);
            out += number;
        }
        break;
    case Kind::Beacons:
        for (const EventScriptBeacon& b : c.beacons) {
            static const char* const names[] = {"unknown", "immediate", "near", "far"};
            // The proximity is the index into `names` and must be from 0 to 3. Major 1, minor 2
            // and proximity 2 read 1/2/near; the accuracy is not shown.
            out += " " + std::to_string(b.major) + "/" + std::to_string(b.minor) + "/" + names[b.proximity];
        }
        break;
    case Kind::TapPath:
        // The first index follows a blank and the others a slash, which gives the script's own
        // form: tap-path 0/1/2.
        for (std::size_t i = 0; i < c.path.size(); ++i) out += (i ? "/" : " ") + std::to_string(c.path[i]);
        break;
    case Kind::TapCallout: out += " " + quoted(c.text) + (c.value == 2 ? " left" : " right"); break;
    default: break;
    }
    return out;
}

// The running action as its author knows it: its id, else its type, and the list it runs in.
std::string runningActionName(const KXActionManager& manager) {
    std::string name;
    if (Ref<KXAction> action = manager.retainedAction()) {
        // An id that is missing, no text or empty falls through to the type, so an unnamed action
        // still reads as, say, "a showAlert action".
        if (Value uid = manager.invokedActionId(); uid.isString() && !uid.str().empty()) name = uid.str();
        else if (Value type = action->type(); type.isString() && !type.str().empty()) name = "a " + type.str() + " action";
    }
    if (Value list = manager.runningListId(); list.isString() && !list.str().empty()) {
        // The member's id is used when the action itself gave no name. An action "save" in the
        // list "start" reads "save of the list start"; with no name at all it reads "a member of
        // the list start".
        if (Value member = manager.runningListMemberId(); name.empty() && member.isString() && !member.str().empty())
            name = member.str();
        name = (name.empty() ? std::string("a member") : name) + " of the list " + list.str();
    }
    return name.empty() ? "an action with no id" : name;
}

}  // namespace runner

void Runner::printTree() {
    auto window = screenWindow();
    std::printf("---- view tree\n%s", window ? window->dumpTree().c_str() : "(no window)\n");
    // Alerts and action sheets are not part of the window's dump, so they get lines of their own,
    // with their buttons in index order as the alert command names them.
    for (const auto& alert : plat::Application::sharedApplication()->visibleAlerts()) {
        std::printf("alert %s %s", quoted(alert->title()).c_str(), quoted(alert->message()).c_str());
        for (long i = 0; i < alert->numberOfButtons(); ++i) std::printf(" [%s]", alert->buttonTitleAtIndex(i).c_str());
        std::printf("\n");
    }
    for (const auto& sheet : plat::ActionSheet::visibleActionSheets()) {
        std::printf("action-sheet %s", quoted(sheet->title()).c_str());
        for (long i = 0; i < sheet->numberOfButtons(); ++i) std::printf(" [%s]", sheet->buttonTitleAtIndex(i).c_str());
        std::printf("\n");
    }
    std::printf("----\n");
    // Output to a pipe or file is buffered: the flush lets a reader see the whole tree while the
    // run goes on.
    std::fflush(stdout);
}

// Answers false with `reason` set when the command could not do what it says. Targets are looked
// up afresh for each command, as the screen may have changed since the one before.
bool Runner::perform(const EventScriptCommand& command, std::string& reason) {
    auto app = plat::Application::sharedApplication();
    switch (command.kind) {
    case Kind::Wait:
        // Waiting runs the main loop and does not sleep, so timers, loading and drawing of the
        // application go on meanwhile.
        runFor(command.seconds);
        return true;
    case Kind::WaitForScreen:
        return waitUntil(command.seconds, "no configuration screen", reason, [] { return configurationScreenShown(); });
    case Kind::WaitFor: {
        // A page holds its text before the engine has painted it: the text is on screen once a
        // picture asked for after it was read is drawn.
        std::weak_ptr<kx::Object> page;
        std::uint64_t pagePicture = 0;
        return waitUntil(command.seconds, "no visible view showed " + quoted(command.text), reason, [&] {
            auto window = screenWindow();
            // The window is asked for on each pass, since it may appear or change during the wait.
            // Here a text that merely holds the wanted one is enough, while tap wants the whole
            // text: "Save" is found in "Save all" but does not tap it.
            if (plat::View* found = window ? findViewShowingText(*window, command.text, true) : nullptr) {
                auto* web = dynamic_cast<plat::WebView*>(found);
                if (!web) return true;
                // Asks for one picture per page, and again when another page has taken its place.
                // The weak pointer keeps no closed page alive, and it answers null for a page that
                // is gone, even if a new one sits at the same address.
                if (page.lock().get() != web) {
                    page = web->self();
                    pagePicture = web->askForPicture();
                }
                // If the request answered 8 and 7 pictures have been shown, the wait goes on until
                // the count reaches 8. Until then the pass still looks through the alerts and
                // sheets below.
                if (web->picturesShown() >= pagePicture) return true;
            }
            // Alerts and sheets are on screen too, above the window's views.
            auto holds = [&](const std::string& text) { return text.find(command.text) != std::string::npos; };
            for (const auto& alert : app->visibleAlerts()) {
                if (holds(alert->title()) || holds(alert->message())) return true;
            }
            for (const auto& sheet : plat::ActionSheet::visibleActionSheets()) {
                if (holds(sheet->title())) return true;
            }
            return false;
        });
    }
    case Kind::WaitForAlert:
        return waitUntil(command.seconds, "no alert or action sheet came", reason, [&] {
            return !app->visibleAlerts().empty() || !plat::ActionSheet::visibleActionSheets().empty();
        });
    case Kind::WaitForAction: {
        // Each wait takes one end of the action's runs, so an end that came while the command
        // before this one ran is not missed, and two waits need two runs.
        // An id that no action of the configuration on screen has never ends a run: said at
        // once rather than after the whole wait. Only while the application is at rest: during
        // a switch, or while an action runs that may start one, the next configuration may have it.
        int& taken = runEndsTaken_[command.text];
        // Set by the condition to end the wait early. waitUntil then answers true for both
        // outcomes, and this flag tells them apart afterwards.
        bool unknown = false;
        if (!waitUntil(command.seconds, "no run of " + quoted(command.text) + " ended", reason, [&] {
                // With two ends counted and one taken, 2 > 1 ends the wait at once and the next
                // wait needs a third. The test comes before the one for unknown ids, so an end
                // still counts after a switch to a configuration without that action.
                if (RunTrace::runEnds(command.text) > taken) return true;
                unknown = configurationScreenShown() && !KXConfigManager::sharedInstance()->configOperationUnderWay() &&
                          KXActionManager::sharedInstance()->canRunAction() && !actionIdKnown(command.text);
                return unknown;
            }))
            return false;
        if (unknown) {
            reason = "no action of the configuration on screen has the id " + quoted(command.text);
            return false;
        }
        // Reached only when an end was there to take: a wait that ran out or met an unknown id
        // uses up nothing.
        ++taken;
        return true;
    }
    case Kind::Tap: {
        auto window = screenWindow();
        if (!window) {
            reason = "no window";
            return false;
        }
        // The search goes in three steps: a view whose whole text matches, then a segment with
        // that title, then a page showing the text. A native control therefore wins over the same
        // words inside a page.
        plat::View* view = findViewShowingText(*window, command.text);
        // A page's text is not a control: the page's element showing it takes the tap.
        if (auto* web = dynamic_cast<plat::WebView*>(view)) return tapPage(*web, command.text, {}, reason);
        if (view) {
            // A form row's label names its field: the tap goes to the field, as an author means.
            if (plat::View* field = fieldLabelledBy(*view)) view = field;
            kx::Ref<plat::View> covering;
            // The tap goes through the application at the view's place on screen, so a view lying
            // over it makes the command fail with that view named.
            if (app->tapView(*view, &covering)) return true;
            reason = "the view showing " + quoted(command.text) +
                     (covering ? " is covered by " + coveringText(*covering) : std::string(" is off screen"));
            return false;
        }
        long segment = 0;
        if (plat::SegmentedControl* control = findSegmentTitled(*window, command.text, segment)) {
            // A segment is found as a control and an index, not as a view, so the tap is aimed at
            // the middle of its rectangle, converted out of the control's own coordinates.
            plat::Rect r = control->rectForSegment(segment);
            app->tap(control->convertPointToView(plat::Point{r.midX(), r.midY()}, nullptr));
            return true;
        }
        if (plat::WebView* web = findPageShowingText(*window, command.text)) {
            return tapPage(*web, command.text, {}, reason);
        }
        reason = "no visible view shows " + quoted(command.text);
        return false;
    }
    case Kind::TapCallout: return tapCallout(command.text, command.value == 2, reason);
    case Kind::Back: {
        auto window = screenWindow();
        plat::NavigationBar* bar = window ? findBarWithBackButton(*window) : nullptr;
        if (!bar) {
            reason = "no navigation bar on screen shows a back button";
            return false;
        }
        const std::string title = bar->backButtonItem()->title();
        // A title in the script is a check on where the user is. It is compared before the tap, so
        // on a mismatch nothing has been pressed.
        if (!command.text.empty() && title != command.text) {
            reason = "the back button shows " + quoted(title) + ", not " + quoted(command.text);
            return false;
        }
        kx::Ref<plat::View> button = bar->backButtonItem()->view();
        kx::Ref<plat::View> covering;
        // A back button that has no view yet is reported as off screen, the same as one that could
        // not be tapped.
        if (!button || !app->tapView(*button, &covering)) {
            reason = covering ? "the back button is covered by " + coveringText(*covering) : "the back button is off screen";
            return false;
        }
        return true;
    }
    case Kind::TapPath: {
        // The path starts at the window itself and each number picks a subview, counted from 0:
        // "0/2" is the third subview of the window's first subview.
        kx::Ref<plat::View> view = screenWindow();
        if (!view) {
            reason = "no window";
            return false;
        }
        std::string walked;
        for (int index : command.path) {
            auto subviews = view->subviews();
            // `walked` holds the steps already taken, so the reason shows where the path leaves
            // the tree: for 0/5 it may say that the view at "0" has 3 subviews, no 5.
            if (index >= static_cast<int>(subviews.size())) {
                reason = "the view at \"" + walked + "\" has " + std::to_string(subviews.size()) + " subviews, no " +
                         std::to_string(index);
                return false;
            }
            view = subviews[index];
            walked += (walked.empty() ? "" : "/") + std::to_string(index);
        }
        // A web view takes a tap in its page, where something must take it.
        if (auto* web = dynamic_cast<plat::WebView*>(view.get())) {
            plat::Rect b = web->bounds();
            // tapPage wants a point counted from the view's corner, while the bounds may start
            // elsewhere. With minX 40 and a width of 320, midX is 200 and the point's x is 160.
            // Without a text, the point decides what is tapped.
            if (!tapPage(*web, std::nullopt, plat::Point{b.midX() - b.minX(), b.midY() - b.minY()}, reason)) {
                reason = "the web view at " + walked + ": " + reason;
                return false;
            }
            return true;
        }
        kx::Ref<plat::View> covering;
        if (!app->tapView(*view, &covering)) {
            reason = "the view at " + walked +
                     (covering ? " is covered by " + coveringText(*covering) : std::string(" is off screen"));
            return false;
        }
        return true;
    }
    case Kind::Alert:
        // An alert comes up on a later turn than the tap that asks for it: the answer waits
        // for one with the button, as a user would.
        if (!waitUntil(kTargetWait, "no visible alert or action sheet has a button " + quoted(command.text), reason,
                       [&, answered = false]() mutable {
                           // Answered once: the wait looks again after it ends.
                           answered = answered || app->answerAlert(command.text) ||
                                      plat::ActionSheet::answerActionSheet(command.text);
                           // Alerts are asked before action sheets, and the first that has the
                           // button ends the chain: one command answers one of them.
                           return answered;
                       }))
            return false;
        return true;
    case Kind::OpenURL:
        // A refused address is the application's decision and not a failure of the script, so it
        // is printed and the command still succeeds.
        if (!app->receiveOpenURL(command.text)) std::printf("kxrun: the application did not take %s\n", command.text.c_str());
        return true;
    case Kind::Background:
        if (!app->enterBackground()) {
            reason = "the application is already in the background";
            return false;
        }
        return true;
    case Kind::Foreground:
        if (!app->enterForeground()) {
            reason = "the application is not in the background";
            return false;
        }
        return true;
    case Kind::MemoryWarning:
        app->receiveMemoryWarning();
        return true;
    case Kind::Shake:
        app->shake();
        return true;
    case Kind::Type:
        if (!plat::typeIntoFirstResponder(command.text)) {
            reason = "nothing that takes typing is the first responder";
            return false;
        }
        return true;
    case Kind::Clear: {
        // There are three outcomes: no value when nothing takes typing, false when the field kept
        // its text, true when it was emptied. The last line turns the first two into a failure.
        std::optional<bool> cleared = plat::clearFirstResponder();
        if (!cleared) reason = "nothing that takes typing is the first responder";
        else if (!*cleared) reason = "the field kept its text (its screen refused the change)";
        return cleared.value_or(false);
    }
    case Kind::Pick: {
        plat::PickerView* picker = nullptr;
        // The condition sets `picker` anew on each pass, so after a successful wait it is the
        // picker found on the last one.
        if (!waitUntil(kTargetWait, "no picker is on screen", reason, [&] {
                auto window = screenWindow();
                picker = window ? findPicker(*window) : nullptr;
                return picker != nullptr;
            }))
            return false;
        // The script names the column first and the call takes the row first: "pick 1 4" asks for
        // row 4 in component 1.
        if (!picker->pickRowInComponent(command.cells[1], command.cells[0])) {
            reason = "the picker has no row " + std::to_string(command.cells[1]) + " in column " +
                     std::to_string(command.cells[0]);
            return false;
        }
        return true;
    }
    case Kind::PickDate: {
        plat::DatePicker* picker = nullptr;
        if (!waitUntil(kTargetWait, "no date picker is on screen", reason, [&] {
                auto window = screenWindow();
                picker = window ? findFront<plat::DatePicker>(*window) : nullptr;
                return picker != nullptr;
            }))
            return false;
        // The date was turned into a number when the script was read; the text beside it serves
        // the log line.
        picker->pickDate(Date{command.numbers.front()});
        return true;
    }
    case Kind::ScrollTo: return scrollTo(command.text, reason);
    case Kind::PickImage: {
        kx::Ref<plat::ImagePickerController> picker;
        if (!waitUntil(kTargetWait, "no image picker is on screen", reason, [&] {
                picker = plat::ImagePickerController::visiblePicker();
                return picker != nullptr;
            }))
            return false;
        // Read after the picker is up, so a missing picker is reported before a bad file. When the
        // file cannot be read, the picker stays open for the next command.
        auto image = plat::Image::fromFile(command.text);
        if (!image) {
            reason = "no image could be read from " + command.text;
            return false;
        }
        picker->pickImage(image);
        return true;
    }
    case Kind::Sync: {
        // The screen asks the user before it keeps a file: the command ends once the question
        // is up, for the next line to answer it ("alert OK").
        // A service that turns the upload away (refused, cut at a bound, dropped) says so as it
        // happens: that is the command's failure, with the service's reason.
        std::size_t before = app->visibleAlerts().size();
        auto turnedAway = std::make_shared<std::optional<std::string>>();
        // Registered before the file is sent, so that a refusal that comes right away is not
        // missed. The observer and the loop share the result through the pointer.
        plat::NotificationCenter::Token watch = plat::NotificationCenter::defaultCenter().addObserver(
            KXSyncController::kUploadTurnedAwayNotification, nullptr, [turnedAway](const plat::Notification& n) {
                Value why = n.userInfo() ? n.userInfo()->objectForKey("reason") : Value();
                *turnedAway = why.isString() ? why.str() : std::string("no reason given");
            });
        if (!sendToSyncService(command.text, reason)) return false;
        double deadline = plat::Clock::now() + 30.0;
        // A signal that ends the run also ends this loop, and the command then counts as done and
        // not as failed. The refusal is looked at before the deadline, so the service's own reason
        // is preferred to the 30 s message.
        while (app->visibleAlerts().size() <= before && !endSignal_) {
            if (*turnedAway) {
                reason = "the sync service turned the upload away: " + **turnedAway;
                return false;
            }
            if (plat::Clock::now() >= deadline) {
                reason = "the sync service asked nothing within 30 s";
                return false;
            }
            // Short turns of the main loop let the application take in the file and put up its
            // question; the conditions are looked at again between them.
            runFor(0.02);
        }
        return true;
    }
    case Kind::Rotate:
        app->setDeviceOrientation(command.value);
        return true;
    case Kind::Mail: {
        kx::Ref<plat::MailComposeViewController> composer;
        if (!waitUntil(kTargetWait, "no mail composer is on screen", reason, [&] {
                composer = plat::MailComposeViewController::presentedComposer();
                return composer != nullptr;
            }))
            return false;
        // Noted before the composer is finished, while it is still presented and holds what the
        // user would send.
        RunTrace::noteMail(*composer, command.text);
        composer->finishWithResult(static_cast<plat::MailComposeResult>(command.value));
        return true;
    }
    case Kind::StatusBarTap: {
        // The middle of the status bar, whatever the window shows below it.
        auto window = screenWindow();
        // Half the width is the middle on either device: 160 on a window 320 wide, 384 on one 768
        // wide. 320 stands in when there is no window.
        double width = window ? window->bounds().size.width : 320;
        plat::Point point{width / 2, plat::Application::kStatusBarHeight / 2};
        if (command.value == 2) app->doubleTap(point);
        else app->tap(point);
        return true;
    }
    case Kind::Shot: {
        auto window = screenWindow();
        std::error_code ec;
        // The error code keeps a failure from throwing. A folder that could not be made shows up
        // in the next step, when the picture cannot be written.
        fs::create_directories(shotsDir_, ec);
        std::string path = shotsDir_ + "/" + command.text;
        if (!window || !window->writePNG(path)) {
            reason = "cannot write " + path;
            return false;
        }
        std::printf("kxrun: wrote %s\n", path.c_str());
        return true;
    }
    case Kind::Tree:
        printTree();
        return true;
    case Kind::Location:
        plat::LocationService::shared().setDeviceLocation({command.numbers[0], command.numbers[1]});
        return true;
    case Kind::Enter:
    case Kind::Exit: {
        // The script may use the short name, but the location service is given the full identifier
        // found for it.
        std::optional<std::string> identifier = monitoredRegionNamed(command.text, reason);
        if (!identifier) return false;
        auto& world = plat::LocationService::shared();
        if (command.kind == Kind::Enter) world.enterRegion(*identifier);
        else world.exitRegion(*identifier);
        return true;
    }
    case Kind::Beacons: {
        auto delegate = KXAppDelegate::appDelegate();
        // Readings go to regions being ranged. Without one nobody would receive them, so the
        // command fails and does not pass without effect.
        if (!delegate->locationManager || delegate->locationManager->rangedRegions().empty()) {
            reason = "no beacon region is being ranged";
            return false;
        }
        std::vector<plat::BeaconReading> readings;
        // Major and minor are narrowed to 16 bits, so they have to lie from 0 to 65535. A command
        // without beacons delivers an empty list, which is how a script says that none is in
        // range.
        for (const EventScriptBeacon& b : command.beacons) {
            readings.push_back({"", static_cast<std::uint16_t>(b.major), static_cast<std::uint16_t>(b.minor),
                                static_cast<plat::Proximity>(b.proximity), b.accuracy});
        }
        plat::LocationService::shared().rangeBeacons(readings);
        return true;
    }
    case Kind::Motion: {
        auto delegate = KXAppDelegate::appDelegate();
        // A sample is delivered only while the application has the accelerometer running;
        // otherwise the script is told so.
        if (!delegate->motionManager || !delegate->motionManager->isAccelerometerActive()) {
            reason = "the accelerometer is not running";
            return false;
        }
        delegate->motionManager->deliverAccelerometerSample(
            plat::MotionManager::Acceleration{command.numbers[0], command.numbers[1], command.numbers[2]});
        return true;
    }
    case Kind::Push:
        app->receiveRemoteNotification(NSStringJSON::JSONValue(command.text));
        return true;
    case Kind::LocalNotification: {
        Ref<Dictionary> fields = NSStringJSON::JSONValue(command.text).dictionary();
        auto notification = std::make_shared<plat::LocalNotification>();
        Value body = fields->objectForKey("alertBody");
        // A body that is missing or no text is left unset, and the notification is still delivered
        // with its user info.
        if (body.isString()) notification->setAlertBody(body.str());
        notification->setUserInfo(fields->objectForKey("userInfo"));
        app->receiveLocalNotification(notification);
        return true;
    }
    case Kind::Scan:
        // The answer counts the takers of the code: 0 means that no running scan looks for this
        // type, even if a camera is open for another.
        if (plat::CaptureSession::presentCode(command.text, command.code) == 0) {
            reason = "no camera is scanning for " + command.text;
            return false;
        }
        return true;
    case Kind::PullToRefresh:
        return pullToRefresh(reason);
    case Kind::Quit:
        app->terminate();
        return true;
    }
    return true;
}

}  // namespace kx
