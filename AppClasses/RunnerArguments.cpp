/*
 * Settles what has to be known before the application starts. The command line becomes a
 * RunnerOptions, the bundle folder is read for what a launch needs, and, as a job of its own, a
 * script in clear text is put into a configuration file. The three entry points share no state and
 * do not call one another. They report alike: a local `fail` stores the reason when the caller
 * gave a place for it and answers the failure value, so a check is a single return. Reading the
 * words of the command line opens none of the files they name; that is left to the bundle check
 * and to later steps.
 */
#include "AppClasses/Runner.h"

#include <filesystem>

#include "AppClasses/ConfigCheck.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/foundation/NSStringAdditions.h"
#include "platform/device/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/ScriptEngine.h"
#include "platform/ui/ViewController.h"

namespace kx {

namespace {

namespace fs = std::filesystem;

}  // namespace

// The text is one literal, so the caller gets a pointer that stays valid and must not be freed. It
// is written by hand and not derived from the parsers: an option added to parseArguments, or a new
// script command, needs its own line here.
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
           "  tap-callout \"Pin title\" [right|left] (a tap on the pin opens its callout)\n"
           "  mail sent|saved|cancelled|failed | open-url URL | background | foreground\n"
           "  memory-warning | shake | rotate ORIENTATION | status-bar-tap [double] | shot NAME\n"
           "  tree | location LAT LON | enter REGION | exit REGION | beacons [MAJOR/MINOR/PROX[/M] ...]\n"
           "  motion X Y Z | clear | type \"text\" | pick COLUMN ROW | pick-date DATE | scroll-to \"Text\"\n"
           "  pick-image FILE | scan TYPE \"TEXT\"\n"
           "  push JSON | local-notification JSON | sync FILE | pull-to-refresh | quit\n";
}

// Works on copies in memory and touches the configuration file in the last step alone, so an early
// return leaves nothing half done. The checks go from the arguments over the two files to the
// script's syntax, and the first that fails gives the reason.
bool Runner::storeScript(const std::string& configFile, const std::string& id, const std::string& scriptFile,
                         std::string* error) {
    auto fail = [&](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    // The id becomes the key under "ostrings" by which the script is found again, so it has to
    // name something.
    if (id.empty()) return fail("the script needs an id that is not empty");
    std::optional<Data> script = plat::FileManager::contentsAtPath(scriptFile);
    if (!script) return fail("cannot read " + scriptFile);
    if (script->empty()) return fail(scriptFile + " is empty");
    std::optional<Data> bytes = plat::FileManager::contentsAtPath(configFile);
    if (!bytes) return fail("cannot read " + configFile);
    std::string parseError;
    std::optional<Value> plist = plat::PropertyList::read(*bytes, &parseError);
    if (!plist) return fail(configFile + " is not a valid property list: " + parseError);
    // A root that is no dictionary gives null here and leaves `cls` without a value, so the one
    // test below refuses both a plain array and a dictionary of another class.
    Ref<Dictionary> config = plist->dictionary();
    Value cls = config ? config->objectForKey("KXClass") : Value();
    if (!cls.isString() || cls.str() != "KXConfig")
        return fail(configFile + " is not a configuration (a property list whose \"KXClass\" is \"KXConfig\")");
    // A missing "ostrings" is no failure, it is made below. One of another type is refused,
    // because putting a dictionary in its place would lose what it holds.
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
        // Errors of other kinds pass: a script that calls a function the application provides
        // meets a ReferenceError in this bare engine, yet it compiles and is stored.
        if (!compiled.ok() && compiled.error.starts_with("SyntaxError"))
            return fail(scriptFile + " does not compile: " + compiled.error);
    }
    // Scrambled first and rotated second, so reading has to go the other way round: rotate, then
    // scramble. Swapping the two calls here would need the same change in the reader.
    const std::string stored = NSStringAdditions::rotateBy(NSStringAdditions::scramble(text), 18);
    // The stored form is read back exactly as above and compared with the text before anything is
    // written. A character that either step changes for good shows up here as a difference.
    if (NSStringAdditions::scramble(NSStringAdditions::rotateBy(stored, 18)) != text)
        return fail(scriptFile + " holds characters the stored form cannot carry (outside the basic plane, or bytes "
                                 "that are no UTF-8): write them as \\u escapes");
    // The copy keeps the scripts already stored under other ids. One stored under the same id
    // gives way to the new text, so storing again is how a script is updated.
    Ref<Dictionary> ostrings = existing.dictionary() ? existing.dictionary()->mutableCopy() : Dictionary::make();
    ostrings->setObjectForKey(Value(stored), Value(id));
    // The other keys of the configuration travel along in the copy; "ostrings" is the one entry
    // that is replaced.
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

// Goes once through the words from left to right; each is a switch, an option that takes the next
// word, or the bundle. "App --home h --no-mail" gives bundle "App", home "h" and mail false. An
// option given twice keeps its last value, while a second bundle is an error.
std::optional<RunnerOptions> Runner::parseArguments(const std::vector<std::string>& args, std::string* error) {
    auto fail = [&](std::string reason) -> std::optional<RunnerOptions> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    RunnerOptions options;
    bool haveBundle = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // At most one of `target` and `fact` gets set, since the names differ. A new option needs
        // one more line in the matching chain and a field to point at; the code below handles it
        // without change.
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
        // The facts start out true and a switch can only turn one off, so repeating a switch
        // changes nothing.
        if (fact) {
            *fact = false;
            continue;
        }
        if (target) {
            // An empty value is refused because an empty field means "use the default" in
            // RunnerOptions. A word starting with "--" counts as the next option: "--home
            // --no-mail" fails with "--home needs a value" and does not make a home called
            // "--no-mail". A single dash passes as a value.
            if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].starts_with("--"))
                return fail(arg + " needs a value");
            *target = args[++i];
            continue;
        }
        // Comes after the known options, so what still starts with a dash is a mistake. A bundle
        // whose name begins with a dash has to be given as "./-name".
        if (arg.starts_with("-")) return fail("unknown option " + arg);
        if (haveBundle) return fail("one bundle only (got " + options.bundle + " and " + arg + ")");
        options.bundle = arg;
        haveBundle = true;
    }
    if (!haveBundle) return fail("no bundle given");
    // Checked after the loop, so it is the last --device that counts. The names in the message
    // come from the device profiles themselves and follow them when one is added.
    if (!plat::Device::builtInProfile(options.device)) {
        std::string names;
        for (const auto& n : plat::Device::builtInProfileNames()) names += (names.empty() ? "" : ", ") + n;
        return fail("unknown device " + options.device + " (one of: " + names + ")");
    }
    return options;
}

// Looks at Info.plist first and then at the master configuration. What would stop the launch makes
// it fail; what merely will not work later goes to `warnings`, and the answer is still true.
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
    // Both must be texts with something in them: a number under the key is reported like a missing
    // key.
    for (const char* key : {"CFBundleIdentifier", "KXAppId"}) {
        Value v = info->dictionary()->objectForKey(key);
        if (!v.isString() || v.string()->empty()) return fail(infoPath + " has no " + key);
    }

    std::string masterPath = bundle + "/masterConfig.plist";
    // The file in the bundle comes first. The address in Info.plist is looked at when there is no
    // such file, and a bundle with both is judged by its file.
    if (!fs::exists(masterPath)) {
        Value url = info->dictionary()->objectForKey("KXMasterConfigurationUrl");
        if (url.isString() && !url.string()->empty()) {
            // Served: checked once the launch has it.
            if (warnings) checkServedMasterWhenShown(*url.string());
            return true;
        }
        return fail(bundle + " has neither a masterConfig.plist nor a KXMasterConfigurationUrl in its Info.plist");
    }
    std::optional<Data> bytes = plat::FileManager::contentsAtPath(masterPath);
    if (!bytes) return fail("cannot read " + masterPath);
    std::optional<Value> plist = plat::PropertyList::read(*bytes, &parseError);
    if (!plist) return fail(masterPath + " is not a valid property list: " + parseError);
    std::string found;
    // A root that is no dictionary is named by its own type in the message. A dictionary whose
    // "KXClass" is missing or no text leaves `found` empty, and the message then drops the "found"
    // part.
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
    // A null class, the result for a name that is not known, counts as no kind of anything. The
    // loop relies on this: an unknown record class is skipped, and an unknown screen class goes on
    // to the warning.
    auto isKind = [](const Class* cls, const Class& base) { return cls && (cls == &base || cls->isSubclassOf(base)); };
    auto text = [](const Dictionary& record, std::string_view key) -> std::optional<std::string> {
        const Value value = record.objectForKey(key);
        const std::string* s = value.string();
        return s ? std::optional<std::string>(*s) : std::nullopt;
    };
    // From here on there are only warnings to collect, so a caller that wants none is spared the
    // work.
    if (!warnings) return true;
    // A missing list, or one of another type, gives null and the loop runs over an empty vector: a
    // configuration without screens is no error here.
    Ref<Array> definitions = plist->dictionary()->objectForKey("controllerDefinitions").array();
    for (const Value& entry : definitions ? definitions->items() : std::vector<Value>{}) {
        Ref<Dictionary> record = entry.dictionary();
        if (!record) continue;
        const std::optional<std::string> recordClass = text(*record, "KXClass");
        if (!recordClass || !isKind(Class::named(*recordClass), definitionClass)) continue;
        const std::optional<std::string> className = text(*record, "className");
        if (!className) continue;
        const Class* cls = Class::named(*className);
        // Reached with a null class too. The warning then says that the class does not exist,
        // while a known class outside the view controllers is said to be no screen.
        if (isKind(cls, screenClass)) continue;
        warnings->push_back(masterPath + ": the screen \"" + text(*record, "uid").value_or("") + "\" names the class " +
                            *className + (cls ? ", which is not a screen" : ", which does not exist"));
    }
    for (std::string& line : checkConfigurationReferences(*plist->dictionary(), masterPath)) warnings->push_back(std::move(line));
    return true;
}

}  // namespace kx
