#include "AppClasses/Runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "AppClasses/ConfigCheck.h"
#include "AppClasses/RunTrace.h"
#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXActionTypes.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/foundation/NSStringJSON.h"
#include "engine/ui/KXWebView.h"
#include "platform/device/CaptureSession.h"
#include "platform/device/Device.h"
#include "platform/device/EventStore.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileDescriptorSource.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Timer.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/app/KXSyncController.h"
#include "platform/net/NetService.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/Geocoder.h"
#include "platform/ui/LocalNotification.h"
#include "platform/graphics/FontSetup.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ScriptEngine.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/WebView.h"
#include "platform/ui/LocationService.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/Region.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/TextView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

namespace kx {

namespace {

// The one field (a text field, a text view, or a photo's holder) of the table row a label lies
// in; null when the view is no label, lies in no row, or its row has none or several.
void collectFields(plat::View& view, std::vector<plat::View*>& out) {
    if (dynamic_cast<plat::TextField*>(&view) || dynamic_cast<plat::TextView*>(&view) ||
        dynamic_cast<kx::KXImageHolder*>(&view)) {
        out.push_back(&view);
        return;
    }
    for (const auto& child : view.subviews()) collectFields(*child, out);
}

plat::View* fieldLabelledBy(plat::View& view) {
    if (!dynamic_cast<plat::Label*>(&view)) return nullptr;
    for (kx::Ref<plat::View> up = view.superview(); up; up = up->superview()) {
        if (!dynamic_cast<plat::TableViewCell*>(up.get())) continue;
        std::vector<plat::View*> fields;
        collectFields(*up, fields);
        return fields.size() == 1 && !fields.front()->isHidden() ? fields.front() : nullptr;
    }
    return nullptr;
}

// The view that took a tap meant for another, as the failure names it: its class, and what it
// shows when it shows a text.
std::string coveringText(const plat::View& view) {
    std::string text = view.dumpText();
    return "a " + view.classInfo().name() + (text.empty() ? std::string() : " showing \"" + text + "\"");
}

// What a machine on the local network does to hand a file to the application's sync service:
// find its advertisement, connect, send the bytes and end the stream. The bytes go from a
// thread of their own, so that the application reads them while the script goes on.
bool sendToSyncService(const std::string& file, std::string& reason) {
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
    address.sin_port = htons(static_cast<std::uint16_t>(adverts.back().port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        reason = "the sync service refused the connection";
        return false;
    }
    Data data = *bytes;
    bool started = plat::Thread::detach("Sync peer thread", [fd, data] {
        std::string_view rest = data.view();
        while (!rest.empty()) {
            ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    if (!started) {
        ::close(fd);
        reason = "no thread could be started to send the file";
        return false;
    }
    return true;
}

namespace fs = std::filesystem;
using Kind = EventScriptCommand::Kind;

constexpr const char* kPrincipalClass = "KXAppApplication";
constexpr const char* kDelegateClass = "KXAppAppDelegate";
constexpr const char* kBootScreenClass = "KXSplashViewController";
constexpr const char* kDefaultShot = "screen";
// How long a command that acts on something on screen (an alert, a picker, the mail composer)
// waits for it to come up.
constexpr double kTargetWait = 10.0;

kx::Ref<plat::Window> screenWindow() {
    auto app = plat::Application::sharedApplication();
    if (auto key = app->keyWindow()) return key;
    auto windows = app->windows();
    return windows.empty() ? nullptr : windows.back();
}

bool shown(const plat::View& v) { return !v.isHidden() && v.alpha() >= 0.01; }

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string describe(const EventScriptCommand& c) {
    std::string out = EventScript::commandName(c.kind);
    switch (c.kind) {
    case Kind::WaitFor:
    case Kind::WaitForAction:
        out += " " + quoted(c.text);
        [[fallthrough]];
    case Kind::Wait:
    case Kind::WaitForScreen:
    case Kind::WaitForAlert: {
        char seconds[32];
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
            std::snprintf(number, sizeof number, " %g", n);
            out += number;
        }
        break;
    case Kind::Beacons:
        for (const EventScriptBeacon& b : c.beacons) {
            static const char* const names[] = {"unknown", "immediate", "near", "far"};
            out += " " + std::to_string(b.major) + "/" + std::to_string(b.minor) + "/" + names[b.proximity];
        }
        break;
    case Kind::TapPath:
        for (std::size_t i = 0; i < c.path.size(); ++i) out += (i ? "/" : " ") + std::to_string(c.path[i]);
        break;
    default: break;
    }
    return out;
}

// The identifier of the monitored region: the identifier itself, else the one region whose
// identifier ends in "-#-" and the name.
std::optional<std::string> monitoredRegionNamed(const std::string& name, std::string& reason) {
    std::vector<std::string> matches;
    for (const auto& region : plat::LocationService::shared().monitoredRegions()) {
        const std::string& id = region->identifier();
        if (id == name) return id;
        if (id.ends_with("-#-" + name)) matches.push_back(id);
    }
    if (matches.size() == 1) return matches[0];
    reason = matches.empty() ? "no monitored region " + quoted(name)
                             : quoted(name) + " names " + std::to_string(matches.size()) + " monitored regions";
    return std::nullopt;
}

// ---- taps inside web pages

// A JavaScript string literal holding the text.
std::string scriptString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Run at the start of every page: which elements (and the document and window) listen for a
// pointer's click, press or release with addEventListener, for the taps below to know.
constexpr const char* kClickListenersScript = R"JS((function () {
  var kinds = {click: 1, mousedown: 1, mouseup: 1, pointerdown: 1, pointerup: 1, touchstart: 1, touchend: 1};
  var noted = new WeakMap(), proto = EventTarget.prototype;
  var add = proto.addEventListener, remove = proto.removeEventListener;
  function capture(o) { return typeof o === 'object' && o !== null ? !!o.capture : !!o; }
  function find(list, type, fn, c) {
    for (var i = 0; i < list.length; i++) if (list[i][0] === type && list[i][1] === fn && list[i][2] === c) return i;
    return -1;
  }
  proto.addEventListener = function (type, fn, options) {
    if (fn && kinds[type] === 1 && (this === window || this instanceof Node)) {
      var list = noted.get(this) || [], c = capture(options);
      if (find(list, type, fn, c) < 0) list.push([type, fn, c]);
      noted.set(this, list);
    }
    return add.apply(this, arguments);
  };
  proto.removeEventListener = function (type, fn, options) {
    var list = noted.get(this);
    if (list) {
      var i = find(list, type, fn, capture(options));
      if (i >= 0) list.splice(i, 1);
    }
    return remove.apply(this, arguments);
  };
  Object.defineProperty(window, '__kxListensForClicks', {value: function (e) {
    var list = noted.get(e);
    return !!list && list.length > 0;
  }});
})();)JS";

// Run in the page: the element showing the text (the last in the document: the innermost of
// nested ones), or the one at the point when the text is null, is found, and its place (its
// middle, scrolled into view). What is there at that place (an element on top of it
// included) must take a tap: a link, a control, a label, an element with a click handler (a
// property or a listener) or the pointer cursor, itself or around it, or a click listener of
// the document or window. Answers "taken X Y" (the place, for a real click there), "untaken",
// "disabled" or "none" (no such element).
constexpr const char* kPageTapScript = R"JS((function (text, x, y) {
  function norm(s) { return (s || '').replace(/\s+/g, ' ').trim(); }
  var listens = window.__kxListensForClicks || function () { return false; };
  function taker(e) {
    for (; e && e.nodeType === 1; e = e.parentElement) {
      var n = e.tagName, role = e.getAttribute('role');
      if ((n === 'A' && e.hasAttribute('href')) || n === 'BUTTON' || n === 'INPUT' || n === 'SELECT' ||
          n === 'TEXTAREA' || n === 'LABEL' || n === 'SUMMARY' || typeof e.onclick === 'function' || listens(e) ||
          role === 'button' || role === 'link' || window.getComputedStyle(e).cursor === 'pointer') return e;
    }
    if (listens(document) || listens(window) || typeof document.onclick === 'function' ||
        typeof window.onclick === 'function') return document.documentElement;
    return null;
  }
  var target = null;
  if (text !== null) {
    var wanted = norm(text);
    var all = document.body ? document.body.getElementsByTagName('*') : [];
    for (var i = 0; i < all.length; i++) {
      var e = all[i];
      var shows = e.tagName === 'INPUT' ? (e.value || e.getAttribute('aria-label')) : e.innerText;
      if (norm(shows) !== wanted) continue;
      var r = e.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      target = e;
    }
    if (!target) return 'none';
    var place = target.getBoundingClientRect();
    x = place.left + place.width / 2;
    y = place.top + place.height / 2;
    if (x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight) {
      target.scrollIntoView({block: 'center', inline: 'center'});
      place = target.getBoundingClientRect();
      x = place.left + place.width / 2;
      y = place.top + place.height / 2;
    }
  }
  var there = document.elementFromPoint(x, y);
  if (!there) return 'none';
  var t = taker(there);
  if (!t) return 'untaken';
  if (t.disabled) return 'disabled';
  return 'taken ' + x + ' ' + y;
}))JS";

// Whether the page has finished loading and the engine's web view has done what it does once it
// has (the bridge the page calls the application through is installed then): a tap before that
// is lost in the page.
bool pageSettled(const plat::WebView& web) {
    if (web.isLoading()) return false;
    auto* engine = dynamic_cast<const kx::KXWebView*>(&web);
    return !engine || !engine->loadStatusTimer();
}

// The page's element showing the text (or, without one, at the point of the view) is tapped;
// false with the reason when the page did not take the tap.
bool tapInPage(plat::WebView& web, const std::optional<std::string>& text, plat::Point at, std::string& reason) {
    char point[64];
    std::snprintf(point, sizeof point, ", %g, %g)", at.x, at.y);
    const std::string answer =
        web.stringByEvaluatingJavaScriptFromString(kPageTapScript + ("(" + (text ? scriptString(*text) : "null") + point));
    const std::string where = text ? "the element of the page showing " + quoted(*text) : "the page at that point";
    double x = 0, y = 0;
    if (std::sscanf(answer.c_str(), "taken %lf %lf", &x, &y) == 2) {
        // A real click there, as a person's tap comes: whatever listens there hears it.
        web.tapAt(plat::Point{x, y});
        return true;
    }
    if (answer == "untaken") reason = where + " takes no tap (no link, button or click handler there)";
    else if (answer == "disabled") reason = where + " is disabled";
    else if (answer == "none") reason = text ? "no element of the page shows " + quoted(*text) : "the page has nothing at that point";
    else reason = "the page did not answer";
    return false;
}

// The front-most visible web view under the root whose page shows the text.
plat::WebView* findPageShowingText(plat::View& root, const std::string& text) {
    if (!shown(root)) return nullptr;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (plat::WebView* found = findPageShowingText(**it, text)) return found;
    }
    auto* web = dynamic_cast<plat::WebView*>(&root);
    return web && web->dumpText().find(text) != std::string::npos ? web : nullptr;
}

// The front-most visible segmented control under the root with a segment titled `text` (blanks
// around it aside), and that segment.
plat::SegmentedControl* findSegmentTitled(plat::View& root, const std::string& text, long& segment) {
    if (!shown(root)) return nullptr;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (plat::SegmentedControl* found = findSegmentTitled(**it, text, segment)) return found;
    }
    auto* control = dynamic_cast<plat::SegmentedControl*>(&root);
    if (!control) return nullptr;
    for (long i = 0; i < control->numberOfSegments(); ++i) {
        std::string title = control->titleForSegmentAtIndex(i).value_or("");
        const auto first = title.find_first_not_of(" \t\n");
        if (first == std::string::npos) continue;
        if (title.substr(first, title.find_last_not_of(" \t\n") - first + 1) == text) {
            segment = i;
            return control;
        }
    }
    return nullptr;
}

// The front-most visible navigation bar under the root that shows a back button.
plat::NavigationBar* findBarWithBackButton(plat::View& root) {
    if (!shown(root)) return nullptr;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (plat::NavigationBar* found = findBarWithBackButton(**it)) return found;
    }
    auto* bar = dynamic_cast<plat::NavigationBar*>(&root);
    if (!bar) return nullptr;
    bar->layoutIfNeeded();
    return bar->backButtonItem() ? bar : nullptr;
}

// The running action as its author knows it: its id, else its type, and the list it runs in.
std::string runningActionName(const KXActionManager& manager) {
    std::string name;
    if (Ref<KXAction> action = manager.retainedAction()) {
        if (Value uid = manager.invokedActionId(); uid.isString() && !uid.str().empty()) name = uid.str();
        else if (Value type = action->type(); type.isString() && !type.str().empty()) name = "a " + type.str() + " action";
    }
    if (Value list = manager.runningListId(); list.isString() && !list.str().empty()) {
        if (Value member = manager.runningListMemberId(); name.empty() && member.isString() && !member.str().empty())
            name = member.str();
        name = (name.empty() ? std::string("a member") : name) + " of the list " + list.str();
    }
    return name.empty() ? "an action with no id" : name;
}

}  // namespace

const char* Runner::helpText() {
    return "  --home DIR          the application's home, kept across runs (default: a fresh folder)\n"
           "  --device NAME       phone (320x480 points, default) or tablet (768x1024)\n"
           "  --events FILE       the event script (default: wait for the first screen, shot, tree, quit)\n"
           "  --shots DIR         where shots go (default: <home>/shots)\n"
           "  --geocoder FILE     the places the geocoder knows (a property list)\n"
           "  --trace FILE        what the application did, as JSON lines\n"
           "  --no-camera         the device has no camera\n"
           "  --no-photo-library  the device has no photo library\n"
           "  --no-mail           no mail account: the mail composer cannot be shown\n"
           "  --no-phone          the device cannot dial (tel: links are refused)\n"
           "  --deny-calendar     the user refuses calendar and reminders access\n"
           "kxrun --store-script CONFIG ID FILE\n"
           "  stores the script written in clear text in FILE into the configuration file CONFIG\n"
           "  (its \"ostrings\", under ID) in the form the engine reads: $OSCR(ID) runs it\n"
           "event script commands (one a line, \"#\" starts a comment; see the README):\n"
           "  wait SECONDS | wait-for-screen [S] | wait-for \"Text\" [S] | wait-for-alert [S]\n"
           "  wait-for-action ID [S] | tap \"Text\" | tap-path 0/1/2 | back [\"Title\"] | alert \"Button\"\n"
           "  mail sent|saved|cancelled|failed | open-url URL | background | foreground\n"
           "  memory-warning | shake | rotate ORIENTATION | status-bar-tap [double] | shot NAME\n"
           "  tree | location LAT LON | enter REGION | exit REGION | beacons [MAJOR/MINOR/PROX[/M] ...]\n"
           "  motion X Y Z | type \"text\" | pick COLUMN ROW | pick-date DATE | scroll-to \"Text\"\n"
           "  pick-image FILE | scan TYPE \"TEXT\"\n"
           "  push JSON | local-notification JSON | sync FILE | pull-to-refresh | quit\n";
}

bool Runner::storeScript(const std::string& configFile, const std::string& id, const std::string& scriptFile,
                         std::string* error) {
    auto fail = [&](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    if (id.empty()) return fail("the script needs an id that is not empty");
    std::optional<Data> script = plat::FileManager::contentsAtPath(scriptFile);
    if (!script) return fail("cannot read " + scriptFile);
    if (script->empty()) return fail(scriptFile + " is empty");
    std::optional<Data> bytes = plat::FileManager::contentsAtPath(configFile);
    if (!bytes) return fail("cannot read " + configFile);
    std::string parseError;
    std::optional<Value> plist = plat::PropertyList::read(*bytes, &parseError);
    if (!plist) return fail(configFile + " is not a valid property list: " + parseError);
    Ref<Dictionary> config = plist->dictionary();
    Value cls = config ? config->objectForKey("KXClass") : Value();
    if (!cls.isString() || cls.str() != "KXConfig")
        return fail(configFile + " is not a configuration (a property list whose \"KXClass\" is \"KXConfig\")");
    Value existing = config->objectForKey("ostrings");
    if (existing.isPresent() && !existing.dictionary())
        return fail(configFile + ": its \"ostrings\" is not a dictionary");
    // The engine reads a stored text by rotating it and swapping its pairs of characters back:
    // both steps undo themselves, so storing is the same two steps.
    const std::string text(script->view());
    // A script that does not compile would be stored only to fail each time it is run. It is
    // compiled as the engine will, as a program of its own, in an engine of its own (with no
    // host, nothing it does goes anywhere); what its top-level code meets when it runs without
    // the application is no fault of its text.
    {
        plat::ScriptEngine engine;
        plat::ScriptEngine::Result compiled = engine.evaluate(text);
        if (!compiled.ok() && compiled.error.starts_with("SyntaxError"))
            return fail(scriptFile + " does not compile: " + compiled.error);
    }
    const std::string stored = NSStringAdditions::rotateBy(NSStringAdditions::scramble(text), 18);
    if (NSStringAdditions::scramble(NSStringAdditions::rotateBy(stored, 18)) != text)
        return fail(scriptFile + " holds characters the stored form cannot carry (outside the basic plane, or bytes "
                                 "that are no UTF-8): write them as \\u escapes");
    Ref<Dictionary> ostrings = existing.dictionary() ? existing.dictionary()->mutableCopy() : Dictionary::make();
    ostrings->setObjectForKey(Value(stored), Value(id));
    Ref<Dictionary> updated = config->mutableCopy();
    updated->setObjectForKey(Value(ostrings), Value("ostrings"));
    std::string writeError;
    std::optional<Data> out = plat::PropertyList::write(Value(updated), &writeError);
    if (!out) return fail("cannot write the configuration: " + writeError);
    // A failed write leaves the file as it was.
    Ref<Error> writeFailure;
    if (!plat::FileManager::writeData(*out, configFile, true, &writeFailure))
        return fail("cannot write " + configFile + (writeFailure ? ": " + writeFailure->localizedDescription() : ""));
    return true;
}

std::optional<RunnerOptions> Runner::parseArguments(const std::vector<std::string>& args, std::string* error) {
    auto fail = [&](std::string reason) -> std::optional<RunnerOptions> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    RunnerOptions options;
    bool haveBundle = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string* target = nullptr;
        if (arg == "--home") target = &options.home;
        else if (arg == "--device") target = &options.device;
        else if (arg == "--events") target = &options.events;
        else if (arg == "--shots") target = &options.shots;
        else if (arg == "--geocoder") target = &options.geocoder;
        else if (arg == "--trace") target = &options.trace;
        bool* fact = nullptr;
        if (arg == "--no-camera") fact = &options.camera;
        else if (arg == "--no-photo-library") fact = &options.photoLibrary;
        else if (arg == "--no-mail") fact = &options.mail;
        else if (arg == "--no-phone") fact = &options.phone;
        else if (arg == "--deny-calendar") fact = &options.calendar;
        if (fact) {
            *fact = false;
            continue;
        }
        if (target) {
            if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].starts_with("--"))
                return fail(arg + " needs a value");
            *target = args[++i];
            continue;
        }
        if (arg.starts_with("-")) return fail("unknown option " + arg);
        if (haveBundle) return fail("one bundle only (got " + options.bundle + " and " + arg + ")");
        options.bundle = arg;
        haveBundle = true;
    }
    if (!haveBundle) return fail("no bundle given");
    if (!plat::Device::builtInProfile(options.device)) {
        std::string names;
        for (const auto& n : plat::Device::builtInProfileNames()) names += (names.empty() ? "" : ", ") + n;
        return fail("unknown device " + options.device + " (one of: " + names + ")");
    }
    return options;
}

bool Runner::checkBundle(const std::string& bundle, std::string* error, std::vector<std::string>* warnings) {
    auto fail = [&](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    if (!fs::is_directory(bundle)) return fail("no bundle folder at " + bundle);
    std::string infoPath = bundle + "/Info.plist";
    std::optional<Data> infoBytes = plat::FileManager::contentsAtPath(infoPath);
    if (!infoBytes) return fail("cannot read " + infoPath);
    std::string parseError;
    std::optional<Value> info = plat::PropertyList::read(*infoBytes, &parseError);
    if (!info) return fail(infoPath + " is not a valid property list: " + parseError);
    if (!info->isDictionary()) return fail(infoPath + " does not hold a dictionary");
    for (const char* key : {"CFBundleIdentifier", "KXAppId"}) {
        Value v = info->dictionary()->objectForKey(key);
        if (!v.isString() || v.string()->empty()) return fail(infoPath + " has no " + key);
    }

    std::string masterPath = bundle + "/masterConfig.plist";
    if (!fs::exists(masterPath)) {
        Value url = info->dictionary()->objectForKey("KXMasterConfigurationUrl");
        if (url.isString() && !url.string()->empty()) return true;
        return fail(bundle + " has neither a masterConfig.plist nor a KXMasterConfigurationUrl in its Info.plist");
    }
    std::optional<Data> bytes = plat::FileManager::contentsAtPath(masterPath);
    if (!bytes) return fail("cannot read " + masterPath);
    std::optional<Value> plist = plat::PropertyList::read(*bytes, &parseError);
    if (!plist) return fail(masterPath + " is not a valid property list: " + parseError);
    std::string found;
    if (!plist->isDictionary()) found = plist->className();
    else if (Value cls = plist->dictionary()->objectForKey("KXClass"); cls.isString()) found = *cls.string();
    if (found != "KXConfig") {
        return fail(masterPath + " is not a configuration (a property list whose \"KXClass\" is \"KXConfig\"" +
                    (found.empty() ? std::string() : ", found " + found) + ")");
    }
    // A screen class that does not exist only shows the emergency screen at run time: say
    // which name is wrong before anything starts. The screen definitions are read from the
    // property list as the configuration would take them (records of the definition class
    // or a subclass, their class and uid when they are text): making the whole configuration
    // here only to look at them cost the launch the reading of every style, layout and action
    // a second time.
    const Class& definitionClass = KXControllerDefinition::staticClass();
    const Class& screenClass = plat::ViewController::staticClass();
    auto isKind = [](const Class* cls, const Class& base) { return cls && (cls == &base || cls->isSubclassOf(base)); };
    auto text = [](const Dictionary& record, std::string_view key) -> std::optional<std::string> {
        const Value value = record.objectForKey(key);
        const std::string* s = value.string();
        return s ? std::optional<std::string>(*s) : std::nullopt;
    };
    if (!warnings) return true;
    Ref<Array> definitions = plist->dictionary()->objectForKey("controllerDefinitions").array();
    for (const Value& entry : definitions ? definitions->items() : std::vector<Value>{}) {
        Ref<Dictionary> record = entry.dictionary();
        if (!record) continue;
        const std::optional<std::string> recordClass = text(*record, "KXClass");
        if (!recordClass || !isKind(Class::named(*recordClass), definitionClass)) continue;
        const std::optional<std::string> className = text(*record, "className");
        if (!className) continue;
        const Class* cls = Class::named(*className);
        if (isKind(cls, screenClass)) continue;
        warnings->push_back(masterPath + ": the screen \"" + text(*record, "uid").value_or("") + "\" names the class " +
                            *className + (cls ? ", which is not a screen" : ", which does not exist"));
    }
    for (std::string& line : checkConfigurationReferences(*plist->dictionary(), masterPath)) warnings->push_back(std::move(line));
    return true;
}

bool Runner::actionIdKnown(const std::string& id) {
    Ref<KXActionManager> manager = KXActionManager::sharedInstance();
    if (manager->isDefaultAction(Value(id)) || KXActionTypeIsKnown(id)) return true;
    Ref<Dictionary> table = manager->activeActions();
    return table && KXAppDelegate::appDelegate()->getAssetWithSimpleIdFromDict(id, *table).isPresent();
}

bool Runner::configurationScreenShown() {
    auto window = screenWindow();
    if (!window) return false;
    const auto& root = window->rootViewController();
    return root && root->classInfo().name() != kBootScreenClass;
}

plat::View* Runner::findViewShowingText(plat::View& root, const std::string& text, bool within) {
    if (!shown(root)) return nullptr;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (plat::View* found = findViewShowingText(**it, text, within)) return found;
    }
    // Titles are often padded with blanks ("  Cancel  "): the text as a user reads it matches.
    std::string shows = root.dumpText();
    if (shows == text || (within && shows.find(text) != std::string::npos)) return &root;
    const auto first = shows.find_first_not_of(" \t\n");
    if (first == std::string::npos) return nullptr;
    const auto last = shows.find_last_not_of(" \t\n");
    return std::string_view(shows).substr(first, last - first + 1) == text ? &root : nullptr;
}

bool Runner::scrollTo(const std::string& text, std::string& reason) {
    auto window = screenWindow();
    if (!window) {
        reason = "no window";
        return false;
    }
    // The front-most list or form that can scroll: the rows below its fold have no views until
    // it scrolls there.
    std::vector<plat::ScrollView*> lists;
    collectScrolling(*window, lists);
    if (lists.empty()) {
        reason = "no list or form on screen scrolls";
        return false;
    }
    plat::ScrollView& list = *lists.front();
    auto inSight = [&]() -> plat::View* {
        window->layoutIfNeeded();
        plat::View* view = findViewShowingText(list, text);
        if (!view) return nullptr;
        plat::Rect frame = view->convertRectToView(view->bounds(), &list);
        plat::Rect seen = list.bounds();
        return frame.intersection(seen).isEmpty() ? nullptr : view;
    };
    // From the top, a page at a time, to the end: every row comes into sight once.
    list.setContentOffset(list.minimumContentOffset());
    for (int page = 0; page < 10000; ++page) {
        if (plat::View* view = inSight()) {
            list.scrollRectToVisibleAnimated(view->convertRectToView(view->bounds(), &list), false);
            window->layoutIfNeeded();
            return true;
        }
        plat::Point offset = list.contentOffset();
        plat::Point next = list.clampedContentOffset(
            plat::Point{offset.x, offset.y + std::max(1.0, list.bounds().height() * 0.75)});
        if (next.y <= offset.y) break;
        list.setContentOffset(next);
    }
    reason = "no row of the " + list.classInfo().name() + " on screen shows " + quoted(text);
    return false;
}

void Runner::collectScrolling(plat::View& root, std::vector<plat::ScrollView*>& out) {
    if (!shown(root)) return;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) collectScrolling(**it, out);
    auto* scroll = dynamic_cast<plat::ScrollView*>(&root);
    if (scroll && scroll->isScrollEnabled() && scroll->maximumContentOffset().y > scroll->minimumContentOffset().y)
        out.push_back(scroll);
}

plat::PickerView* Runner::findPicker(plat::View& root) {
    if (!shown(root)) return nullptr;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (plat::PickerView* found = findPicker(**it)) return found;
    }
    return dynamic_cast<plat::PickerView*>(&root);
}

plat::RefreshControl* Runner::findRefreshControl(plat::View& root) {
    if (!shown(root)) return nullptr;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (plat::RefreshControl* found = findRefreshControl(**it)) return found;
    }
    auto* control = dynamic_cast<plat::RefreshControl*>(&root);
    return control && dynamic_cast<plat::ScrollView*>(root.superview().get()) ? control : nullptr;
}

bool Runner::pullToRefresh(std::string& reason) {
    auto window = screenWindow();
    plat::RefreshControl* control = window ? findRefreshControl(*window) : nullptr;
    if (!control) {
        reason = "no list on screen can be pulled to refresh";
        return false;
    }
    if (control->isRefreshing()) {
        reason = "the list is refreshing already";
        return false;
    }
    kx::Ref<plat::View> scroll = control->superview();
    // From just inside the top of what the list shows, a long pull down (the content follows
    // the finger by less than it moves), let go inside the window.
    const plat::Rect visible = scroll->bounds();
    const double inset = static_cast<plat::ScrollView&>(*scroll).contentInset().top;
    const plat::Point from =
        scroll->convertPointToView(plat::Point{visible.midX(), visible.minY() + inset + 10}, nullptr);
    const double bottom = window->bounds().maxY() - 1;
    plat::Application::sharedApplication()->drag(from, plat::Point{from.x, std::min(from.y + 260, bottom)}, 8);
    if (!control->isRefreshing()) {
        reason = "the pull did not start refreshing (too little room to pull, or the control is off)";
        return false;
    }
    return true;
}

void Runner::dropAfterTermination() {
    // Nothing the application handed to the main thread runs once it has terminated: its
    // delegate, its screens and the web engine have ended, and the work its threads handed back
    // on their way out would run against them.
    const std::size_t dropped = plat::RunLoop::main()->dropQueuedCalls();
    if (dropped > 0) std::printf("kxrun: %zu calls queued for the main thread were dropped: the application has ended\n", dropped);
}

void Runner::runFor(double seconds) {
    auto loop = plat::RunLoop::main();
    double deadline = plat::Clock::now() + seconds;
    loop->runUntilIdle();
    while (!endSignal_ && plat::Clock::now() < deadline) {
        if (loop->runMode(plat::RunLoop::kDefaultMode, deadline, false) == plat::RunLoop::RunResult::Finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool Runner::tapPage(plat::WebView& web, const std::optional<std::string>& text, plat::Point at, std::string& reason) {
    const kx::Ref<kx::Object> kept = web.self();  // the loop may take the page off screen meanwhile
    if (!waitUntil(kTargetWait, "the page did not finish loading", reason, [&] { return pageSettled(web); }))
        return false;
    return tapInPage(web, text, at, reason);
}

bool Runner::waitUntil(double seconds, const std::string& what, std::string& reason, const std::function<bool()>& done) {
    // Looked at after every turn of the loop, so that the wait ends on the turn that brings it.
    const double deadline = plat::Clock::now() + seconds;
    auto loop = plat::RunLoop::main();
    loop->runUntilIdle();
    std::uint64_t observer = loop->addTurnObserver([loop, &done] {
        if (done()) loop->stop();
    });
    while (!done() && !endSignal_ && plat::Clock::now() < deadline) {
        if (loop->runMode(plat::RunLoop::kDefaultMode, deadline, false) == plat::RunLoop::RunResult::Finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loop->removeTurnObserver(observer);
    if (done()) return true;
    char within[48];
    std::snprintf(within, sizeof within, " within %g s", seconds);
    reason = what + within;
    return false;
}

void Runner::printTree() {
    auto window = screenWindow();
    std::printf("---- view tree\n%s", window ? window->dumpTree().c_str() : "(no window)\n");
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
    std::fflush(stdout);
}

bool Runner::perform(const EventScriptCommand& command, std::string& reason) {
    auto app = plat::Application::sharedApplication();
    switch (command.kind) {
    case Kind::Wait:
        runFor(command.seconds);
        return true;
    case Kind::WaitForScreen:
        return waitUntil(command.seconds, "no configuration screen", reason, [] { return configurationScreenShown(); });
    case Kind::WaitFor:
        return waitUntil(command.seconds, "no visible view showed " + quoted(command.text), reason, [&] {
            auto window = screenWindow();
            if (window && findViewShowingText(*window, command.text, true)) return true;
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
        bool unknown = false;
        if (!waitUntil(command.seconds, "no run of " + quoted(command.text) + " ended", reason, [&] {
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
        ++taken;
        return true;
    }
    case Kind::Tap: {
        auto window = screenWindow();
        if (!window) {
            reason = "no window";
            return false;
        }
        plat::View* view = findViewShowingText(*window, command.text);
        // A page's text is not a control: the page's element showing it takes the tap.
        if (auto* web = dynamic_cast<plat::WebView*>(view)) return tapPage(*web, command.text, {}, reason);
        if (view) {
            // A form row's label names its field: the tap goes to the field, as an author means.
            if (plat::View* field = fieldLabelledBy(*view)) view = field;
            kx::Ref<plat::View> covering;
            if (app->tapView(*view, &covering)) return true;
            reason = "the view showing " + quoted(command.text) +
                     (covering ? " is covered by " + coveringText(*covering) : std::string(" is off screen"));
            return false;
        }
        long segment = 0;
        if (plat::SegmentedControl* control = findSegmentTitled(*window, command.text, segment)) {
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
    case Kind::Back: {
        auto window = screenWindow();
        plat::NavigationBar* bar = window ? findBarWithBackButton(*window) : nullptr;
        if (!bar) {
            reason = "no navigation bar on screen shows a back button";
            return false;
        }
        const std::string title = bar->backButtonItem()->title();
        if (!command.text.empty() && title != command.text) {
            reason = "the back button shows " + quoted(title) + ", not " + quoted(command.text);
            return false;
        }
        kx::Ref<plat::View> button = bar->backButtonItem()->view();
        kx::Ref<plat::View> covering;
        if (!button || !app->tapView(*button, &covering)) {
            reason = covering ? "the back button is covered by " + coveringText(*covering) : "the back button is off screen";
            return false;
        }
        return true;
    }
    case Kind::TapPath: {
        kx::Ref<plat::View> view = screenWindow();
        if (!view) {
            reason = "no window";
            return false;
        }
        std::string walked;
        for (int index : command.path) {
            auto subviews = view->subviews();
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
                           return answered;
                       }))
            return false;
        return true;
    case Kind::OpenURL:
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
    case Kind::Pick: {
        plat::PickerView* picker = nullptr;
        if (!waitUntil(kTargetWait, "no picker is on screen", reason, [&] {
                auto window = screenWindow();
                picker = window ? findPicker(*window) : nullptr;
                return picker != nullptr;
            }))
            return false;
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
        std::size_t before = app->visibleAlerts().size();
        if (!sendToSyncService(command.text, reason)) return false;
        double deadline = plat::Clock::now() + 30.0;
        while (app->visibleAlerts().size() <= before && !endSignal_) {
            if (plat::Clock::now() >= deadline) {
                reason = "the sync service asked nothing within 30 s";
                return false;
            }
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
        RunTrace::noteMail(*composer, command.text);
        composer->finishWithResult(static_cast<plat::MailComposeResult>(command.value));
        return true;
    }
    case Kind::StatusBarTap: {
        // The middle of the status bar, whatever the window shows below it.
        auto window = screenWindow();
        double width = window ? window->bounds().size.width : 320;
        plat::Point point{width / 2, plat::Application::kStatusBarHeight / 2};
        if (command.value == 2) app->doubleTap(point);
        else app->tap(point);
        return true;
    }
    case Kind::Shot: {
        auto window = screenWindow();
        std::error_code ec;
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
        std::optional<std::string> identifier = monitoredRegionNamed(command.text, reason);
        if (!identifier) return false;
        auto& world = plat::LocationService::shared();
        if (command.kind == Kind::Enter) world.enterRegion(*identifier);
        else world.exitRegion(*identifier);
        return true;
    }
    case Kind::Beacons: {
        auto delegate = KXAppDelegate::appDelegate();
        if (!delegate->locationManager || delegate->locationManager->rangedRegions().empty()) {
            reason = "no beacon region is being ranged";
            return false;
        }
        std::vector<plat::BeaconReading> readings;
        for (const EventScriptBeacon& b : command.beacons) {
            readings.push_back({"", static_cast<std::uint16_t>(b.major), static_cast<std::uint16_t>(b.minor),
                                static_cast<plat::Proximity>(b.proximity), b.accuracy});
        }
        plat::LocationService::shared().rangeBeacons(readings);
        return true;
    }
    case Kind::Motion: {
        auto delegate = KXAppDelegate::appDelegate();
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
        if (body.isString()) notification->setAlertBody(body.str());
        notification->setUserInfo(fields->objectForKey("userInfo"));
        app->receiveLocalNotification(notification);
        return true;
    }
    case Kind::Scan:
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

namespace {

// The write end of the pipe that hands a signal to end the run to the main run loop.
int endSignalPipe = -1;
// The first signal that asked the run to end; the watchdog ends the process with its status.
volatile sig_atomic_t endSignalTaken = 0;
// Seconds the orderly end may take after the signal before the process ends without it: the
// main thread may be held by anything (a loop of the application's own, a hung call).
constexpr unsigned kEndSignalGraceSeconds = 5;

void onEndSignal(int signal) {
    const int saved = errno;
    if (!endSignalTaken) {
        endSignalTaken = signal;
        ::alarm(kEndSignalGraceSeconds);
    }
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = ::write(endSignalPipe, &byte, 1);
    errno = saved;
}

void onEndSignalOverdue(int) {
    static const char line[] = "kxrun: the run did not end in time after the signal; ending the process\n";
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(128 + endSignalTaken);
}

}  // namespace

std::shared_ptr<plat::FileDescriptorSource> Runner::watchEndSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "kxrun: warning: signals end the run at once: %s\n", std::strerror(errno));
        return nullptr;
    }
    endSignalPipe = fds[1];
    auto source = std::make_shared<plat::FileDescriptorSource>(
        fds[0], plat::FileDescriptorSource::Readable, [this](plat::FileDescriptorSource& from, unsigned) {
            unsigned char byte = 0;
            while (::read(from.fd(), &byte, 1) == 1) {
                if (endSignal_) continue;
                endSignal_ = byte;
                std::printf("kxrun: %s: quitting\n", sigabbrev_np(byte) ? sigabbrev_np(byte) : "signal");
                std::fflush(stdout);
            }
            // Whatever the loop runs for ends now; the script stops and the application quits.
            plat::RunLoop::main()->stop();
        });
    plat::RunLoop::main()->addFileSource(source, plat::RunLoop::kCommonModes);
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT}) ::sigaction(signal, &action, nullptr);
    struct sigaction overdue {};
    overdue.sa_handler = onEndSignalOverdue;
    ::sigemptyset(&overdue.sa_mask);
    ::sigaction(SIGALRM, &overdue, nullptr);
    return source;
}

int Runner::run() {
    // The first screen waits for the fonts; reading them starts before the bundle is checked.
    plat::FontSetup::startInBackground();
    // Before any page: a tap in a page asks which elements listen for clicks.
    plat::WebView::addStartScript(kClickListenersScript);
    std::string error;
    std::vector<std::string> warnings;
    if (!checkBundle(options_.bundle, &error, &warnings)) {
        std::fprintf(stderr, "kxrun: %s\n", error.c_str());
        return kExitUsage;
    }
    for (const std::string& warning : warnings) std::fprintf(stderr, "kxrun: warning: %s\n", warning.c_str());
    std::vector<EventScriptCommand> script;
    if (options_.events.empty()) {
        script = EventScript::defaultScript(kDefaultShot);
    } else if (auto parsed = EventScript::parseFile(options_.events, &error)) {
        script = std::move(*parsed);
    } else {
        // One line per mistake.
        std::size_t at = 0;
        while (at <= error.size()) {
            std::size_t end = error.find('\n', at);
            if (end == std::string::npos) end = error.size();
            std::fprintf(stderr, "kxrun: %s\n", error.substr(at, end - at).c_str());
            at = end + 1;
        }
        return kExitUsage;
    }
    if (!plat::Device::useProfileNamed(options_.device)) {
        std::fprintf(stderr, "kxrun: unknown device %s\n", options_.device.c_str());
        return kExitUsage;
    }
    if (!options_.geocoder.empty() && !plat::Geocoder::loadTableFromFile(options_.geocoder, &error)) {
        std::fprintf(stderr, "kxrun: geocoder table: %s\n", error.c_str());
        return kExitUsage;
    }

    // The home: a fresh one unless named, with the folders an installed application has.
    std::error_code ec;
    std::string home = options_.home;
    if (home.empty()) {
        std::string pattern = (fs::temp_directory_path(ec) / "kxrun.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "kxrun: cannot make a home folder under %s\n", pattern.c_str());
            return kExitUsage;
        }
        home = pattern;
    }
    home = fs::absolute(home, ec).lexically_normal().string();
    // The trace is opened before anything starts, so a file it cannot write stops the run.
    // Without one the runs are still watched, for wait-for-action.
    std::string tracePath = options_.trace.empty() ? std::string()
                                                   : fs::absolute(options_.trace, ec).lexically_normal().string();
    if (!RunTrace::start(tracePath, home, &error)) {
        std::fprintf(stderr, "kxrun: %s\n", error.c_str());
        return kExitUsage;
    }
    for (const char* sub : {"Documents", "Library/Preferences", "tmp"}) {
        if (!fs::create_directories(home + "/" + sub, ec) && ec) {
            std::fprintf(stderr, "kxrun: cannot make %s/%s: %s\n", home.c_str(), sub, ec.message().c_str());
            return kExitUsage;
        }
    }
    shotsDir_ = options_.shots.empty() ? home + "/shots" : fs::absolute(options_.shots, ec).lexically_normal().string();
    std::string bundle = fs::absolute(options_.bundle, ec).lexically_normal().string();
    if (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();

    plat::Thread::declareMainThread();
    plat::ApplicationHome::setRoot(home);
    plat::Bundle::setMainBundlePath(bundle);
    std::printf("kxrun: bundle %s, home %s, device %s\n", bundle.c_str(), home.c_str(), options_.device.c_str());
    std::fflush(stdout);

    auto app = plat::Application::makeApplication(kPrincipalClass, kDelegateClass, &error);
    if (!app) {
        std::fprintf(stderr, "kxrun: %s\n", error.c_str());
        return kExitUsage;
    }
    // What the application hands to other applications (calls, mail links, maps) is taken as
    // the system would take it, and shown.
    // Every URL with a scheme has an application to take it, as without a handler.
    app->setCanOpenURLHandler([phone = options_.phone](const std::string& url) {
        auto colon = url.find(':');
        if (!phone && url.starts_with("tel:")) return false;
        return colon != std::string::npos && colon > 0;
    });
    plat::ImagePickerController::setSourceTypeAvailable(plat::ImagePickerSourceType::Camera, options_.camera);
    plat::ImagePickerController::setSourceTypeAvailable(plat::ImagePickerSourceType::PhotoLibrary,
                                                        options_.photoLibrary);
    plat::ImagePickerController::setSourceTypeAvailable(plat::ImagePickerSourceType::SavedPhotosAlbum,
                                                        options_.photoLibrary);
    plat::MailComposeViewController::setCanSendMail(options_.mail);
    plat::EventStore::setAccessAnswer(plat::EntityType::Event, options_.calendar);
    plat::EventStore::setAccessAnswer(plat::EntityType::Reminder, options_.calendar);
    app->setURLHandler([](const std::string& url) {
        if (!plat::Application::sharedApplication()->canOpenURL(url)) return false;
        std::printf("kxrun: the application opened %s\n", url.c_str());
        RunTrace::noteOpenedURL(url);
        return true;
    });
    // The loop waits for timers and hand-backs between commands instead of running dry.
    auto keepAlive = plat::Timer::make(365.0 * 24 * 3600, true, [](plat::Timer&) {});
    plat::RunLoop::main()->addTimer(keepAlive, plat::RunLoop::kDefaultMode);

    // A signal to end the process (a terminal's interrupt, a service's or a harness's
    // termination) is a quit: the application terminates as after the script.
    kx::Ref<plat::FileDescriptorSource> endSignals = watchEndSignals();

    app->launch(nullptr);
    // A script that begins by waiting for the screen waits for what the launch started itself.
    if (script.empty() || script.front().kind != Kind::WaitForScreen) runFor(kSettleSeconds);

    bool failed = false;
    for (const EventScriptCommand& command : script) {
        if (app->isTerminated() || endSignal_) break;
        std::printf("kxrun: %s%s\n", command.line ? ("line " + std::to_string(command.line) + ": ").c_str() : "",
                    describe(command).c_str());
        std::fflush(stdout);
        std::string reason;
        // A command cut short by the signal did not fail.
        if (!perform(command, reason) && !endSignal_) {
            failed = true;
            std::fprintf(stderr, "kxrun: %s%s failed: %s\n",
                         command.line ? ("line " + std::to_string(command.line) + ": ").c_str() : "",
                         EventScript::commandName(command.kind), reason.c_str());
        }
        if (!app->isTerminated()) runFor(kSettleSeconds);
    }
    // An action still under way when the script ends is cut short by the termination: say so,
    // since a configuration whose runs never end is as wrong as one whose runs fail.
    if (Ref<KXActionManager> manager = KXActionManager::sharedInstance();
        manager->actionRunning() || manager->listRunning()) {
        std::printf("kxrun: an action was still running at the end: %s\n", runningActionName(*manager).c_str());
    }
    if (!app->isTerminated()) app->terminate();
    dropAfterTermination();
    keepAlive->invalidate();
    RunTrace::stop();
    std::fflush(stdout);
    std::fflush(stderr);
    // The orderly end came in time: the watchdog has nothing left to do.
    ::alarm(0);
    // The shell's status for a signal's end, so that whoever sent it sees the run cut short.
    if (endSignal_) return 128 + endSignal_;
    return failed ? kExitFailed : 0;
}

}  // namespace kx
