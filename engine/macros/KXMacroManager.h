#pragma once
// The macro engine: finds macros in configured texts and object trees, resolves them from the
// current item, the device, the application, settings, the configuration, the active screen,
// status words, the location, the user record, variables, the last response, lookups and
// scripts, fills values that an action collected into prompt, lookup and script macros, and
// keeps the current configuration's macro variables.
//
// Each macro of a configured text is resolved once: text that comes from data (an item's value,
// a response, a prompt answer, a script's result) is inserted as it is and never scanned for
// macros again. Parsed texts are cached. Every operation may run on any thread; the variables
// are guarded by one lock.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXTextKind.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

namespace kx {

class Array;
class Dictionary;
class KXMacroTemplate;

inline constexpr const char* kKXMacroPromptToken = "$PROMPT(";
inline constexpr const char* kKXMacroLookupToken = "$LOOKUP(";
inline constexpr const char* kKXMacroOscrToken = "$OSCR(";

class KXMacroManager : public Object {
    KX_DECLARE_CLASS(KXMacroManager)

public:
    static const Ref<KXMacroManager>& sharedInstance();

    // ---- tests on texts (literal). Prompt and lookup macros do not count for hasMacro: the
    // action that owns the text fills them, they are not resolved from context.
    static bool hasMacro(std::string_view string);
    static bool hasItemMacro(std::string_view string);
    static bool hasLocationMacro(std::string_view string);
    static bool hasPromptMacro(std::string_view string);
    static bool hasLookupMacro(std::string_view string);
    static bool hasOscrMacro(std::string_view string);

    // ---- tests on trees. Kind 0 any macro, 1 location, 2 prompt, 3 lookup, 4 script, 5 item;
    // any other kind counts as 0.
    static bool objectHasMacro(const Value& object, int kind = 0);
    static bool objectHasLocationMacro(const Value& object) { return objectHasMacro(object, 1); }
    static bool objectHasPromptMacro(const Value& object) { return objectHasMacro(object, 2); }
    static bool objectHasLookupMacro(const Value& object) { return objectHasMacro(object, 3); }
    static bool objectHasOscrMacro(const Value& object) { return objectHasMacro(object, 4); }
    static bool objectHasItemMacro(const Value& object) { return objectHasMacro(object, 5); }

    // ---- records: one KXMacro per occurrence of the token, in text order. The argument is
    // split at its comma only when the part after it is a known format.
    Ref<Array> getMacrosForCommandFromString(std::string_view command, const KXTextToResolve& string);
    void getMacrosForCommandFromObjectIntoArray(std::string_view command, const Value& object, const Ref<Array>& array);
    Ref<Array> getOscrMacrosFromString(const KXTextToResolve& string);
    Ref<Array> getPromptMacrosFromString(const KXTextToResolve& string);
    Ref<Array> getLookupMacrosFromString(const KXTextToResolve& string);
    Ref<Array> getOscrMacrosFromObject(const Value& object);
    Ref<Array> getPromptMacrosFromObject(const Value& object);
    Ref<Array> getLookupMacrosFromObject(const Value& object);

    // ---- resolving one text. What a text is, the kind of its value says (KXConfiguredText.h):
    // configured text is read for macros, a plain string is data and resolves to itself (placed
    // as a value where the kind of text places values). Absent or empty text gives "". The key forms "$KEY_NAME",
    // "$KEY_VALUE" and "$KEY_VALUE(format)" name the key the text is stored under and the
    // item's value there; with lookups NO, lookup and prompt macros stay in the text.
    Value resolveMacroWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item, const Value& key,
                                                   bool includeLookups);
    Value resolveMacroWithItemAndKey(const KXTextToResolve& string, const Value& item, const Value& key) {
        return resolveMacroWithItemAndKeyIncludeLookups(string, item, key, true);
    }
    // The pipeline without key forms; backslash-r and backslash-n of the configured text become
    // a carriage return and a line feed.
    Value resolveMacroWithItemIncludeLookups(const KXTextToResolve& string, const Value& item, bool includeLookups);
    Value resolveMacroWithItem(const KXTextToResolve& string, const Value& item) {
        return resolveMacroWithItemIncludeLookups(string, item, true);
    }
    Value resolveMacro(const KXTextToResolve& string) { return resolveMacroWithItemIncludeLookups(string, {}, true); }
    // A page: each value is placed by where it lands in it (KXMacroHtml.h: text, an attribute, a
    // link, a script or style element); a value that cannot stand where it lands (a
    // "javascript:" link) is left out, with a line. The configured text is kept as written.
    Value resolveHtmlWithItem(const KXTextToResolve& string, const Value& item);
    // A script's text, with the key forms and the whole pipeline: each value is placed by where
    // it lands (KXMacroScript.h): the content of a string inside one, else a literal, never
    // code. A text whose strings, comments or patterns do not close cannot tell its values'
    // places: it resolves to "" with a line.
    Value resolveScriptWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item, const Value& key,
                                                    bool includeLookups);
    // A text that is read for macros again where it goes (a screen's template given in a
    // context, a data source's context): the key forms and the whole pipeline, each value kept a
    // part of its own (a KXConfiguredText, or the plain string where no value went in), so that
    // the reading that takes it last places it as data.
    Value resolveMarkedWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item, const Value& key,
                                                    bool includeLookups);
    // Texts of other grammars, each value placed for the grammar as data: an XPath expression
    // (a value is one string literal; inside a configured literal, one that holds its quote
    // cannot be told from the expression and is left out with a line), a form body (each value
    // form-encoded), a header's value (a value with a line break is left out with a line).
    Value resolveXPathWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item, const Value& key,
                                                   bool includeLookups);
    Value resolveFormTextWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item, const Value& key,
                                                      bool includeLookups);
    Value resolveHeaderWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item, const Value& key,
                                                    bool includeLookups);
    // Text already resolved with its values kept apart (a KXConfiguredText; a plain string has
    // none), its values placed for those grammars.
    static std::string placeXPathValues(const Value& marked);
    static std::string placeFormValues(const Value& marked);
    static std::string placeHeaderValues(const Value& marked);
    // A text that names a resource or a URL (a table's image), judged by its configured text:
    // where the text before its first macro holds "://" it is a URL and resolves as one; a text
    // that is one macro and nothing else takes its value whole; any other text names a resource,
    // and a value that would make it a path or a URL (a "/", ":" or "\\") is left out with a line.
    Value resolveResourceIdOrUrlWithItem(const KXTextToResolve& string, const Value& item);
    // A text of the kind, as the functions for each kind resolve it.
    Value resolveTextOfKindWithItemAndKeyIncludeLookups(KXTextKind kind, const KXTextToResolve& string, const Value& item,
                                                        const Value& key, bool includeLookups);
    // A text that is then used as a URL: every value is data and goes in escaped for the part of
    // the URL it lands in (KXMacroUrl.h: a path segment, the query; a host must be a host, else
    // it is left out with a line); a macro that starts the text goes in as it is. Configured
    // text with characters no URL holds has them escaped; "file://" texts stay as written.
    Value resolveUrlWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item, const Value& key,
                                                 bool includeLookups);
    Value resolveUrlWithItem(const KXTextToResolve& string, const Value& item) {
        return resolveUrlWithItemAndKeyIncludeLookups(string, item, {}, true);
    }
    Value resolveUrl(const KXTextToResolve& string) { return resolveUrlWithItemAndKeyIncludeLookups(string, {}, {}, true); }
    // Resolves the macros of one kind (a type number; unknown numbers mean "$ITEM(") and
    // leaves the others as written.
    Value processMacroStringWithItemForType(const KXTextToResolve& string, const Value& item, int type);
    static std::string replaceReturnsAndNewlines(std::string_view string);

    // ---- the resolvers: the value's text, or absent when there is none.
    Value resolveItemValueForKeyPathFromItemWithFormat(std::string_view keyPath, const Value& item,
                                                       std::string_view format);
    Value resolveDeviceValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format);
    Value resolveAppValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format);
    Value resolveOstrValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format);
    Value resolveSettingsValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format);
    Value resolveConfigValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format);
    Value resolveViewValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format);
    Value resolveStatusValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format);
    Value resolveLocationValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format);
    Value resolveHeadingValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format) {
        return resolveLocationValueForKeyPathWithFormat(keyPath, format);
    }
    Value resolveUserValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format);
    Value resolveVarValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format);
    Value resolveResponseValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format);
    Value resolveResultsValueForKeyPathWithFormat(std::string_view keyPath, std::string_view format);
    Value resolveLookupValueForIdForItemWithFormat(std::string_view lookupId, const Value& item,
                                                   std::string_view format);

    // Runs a configured script ("oscrs" entry, or a stored string of that id) with its default
    // inputs under the given ones; the script's result, or absent. Inputs that are no
    // dictionary (an array, a string) have no names to go under: the script gets them as they
    // are, in place of its defaults. Scripts do not nest: a script text or an input holding
    // "$OSCR(" is refused.
    Value invokeOscrWithInputsAndItemAndKeyIncludeLookups(const Value& scriptId, const Value& inputs,
                                                          const Value& item, const Value& key, bool includeLookups);

    // ---- trees. A resolved copy: strings resolved, arrays and dictionaries rebuilt,
    // self-resolving and serializable objects copied and resolved (properties whose name ends
    // in "Template" are left for later); objects of the excluded classes are kept as written.
    Value resolveMacrosInObjectWithItemAndKeyIncludeLookupsExcludeClasses(
        const Value& object, const Value& item, const Value& key, bool includeLookups,
        const std::vector<std::string>& excludeClasses);
    // Properties for an object of the class (a data source's definition and context), each key
    // placed by the class's table of keys (KXMacroSourceKeys.cpp) as the grammar its text is read
    // in: an XPath expression, a key path, a file's name or folder, plain text, items given as
    // data, or the parts of a URL the load reads again, with their values kept apart until then. A
    // key the table has no kind for takes no value (its configured text is kept), with a line
    // naming it.
    // A source class the engine does not have (the application's own) names what the text of
    // one of its keys is read as; until it does, the key takes no value.
    static void declareSourceKey(std::string_view className, std::string_view key, KXTextKind kind);
    Value resolveMacrosInPropertiesOfClassWithItemAndKeyIncludeLookups(std::string_view className, const Value& object,
                                                                       const Value& item, const Value& key,
                                                                       bool includeLookups);
    // The value a dictionary holds under the name, resolved as a tree's member is: text as the
    // kind the place it goes to reads (`known`) where that is known; else text under a URL key,
    // or text that reads as a URL, as a URL. Where the place reads the text for macros again, its
    // values are kept apart (resolveMarkedWithItemAndKeyIncludeLookups).
    Value resolveMacrosUnderNameWithItemAndKeyIncludeLookupsExcludeClasses(
        const Value& name, const Value& object, const Value& item, const Value& key, bool includeLookups,
        const std::vector<std::string>& excludeClasses, const std::optional<KXMemberPlace>& known = std::nullopt);
    Value resolveMacrosInObjectWithItemAndKeyIncludeLookups(const Value& object, const Value& item, const Value& key,
                                                            bool includeLookups) {
        return resolveMacrosInObjectWithItemAndKeyIncludeLookupsExcludeClasses(object, item, key, includeLookups, {});
    }
    Value resolveMacrosInObjectWithItemAndKey(const Value& object, const Value& item, const Value& key) {
        return resolveMacrosInObjectWithItemAndKeyIncludeLookups(object, item, key, true);
    }
    Value resolveMacrosInObjectWithItem(const Value& object, const Value& item) {
        return resolveMacrosInObjectWithItemAndKeyIncludeLookups(object, item, {}, true);
    }

    // ---- collected values: each occurrence of the token replaced by the value for its id
    // (text as it is, other values by their display text in the macro's format), "" when
    // there is none. Inserted values are not scanned again.
    // With a kind other than text the values are placed as resolving a text of that kind places
    // them; in a dictionary, a text member is placed as `memberKind` says the place it goes to
    // reads (values kept apart where the place reads it again), and where it does
    // not say, the strings under URL keys (KXMacroUrl::isUrlKey) or that read as URLs are placed
    // as URLs; a member dictionary's members go where its place's `members` say.
    // Where the text is read for macros again (`readAgain`, or the other collected kind is still
    // to be filled in it), every value stays a part of its own (KXConfiguredText) for the
    // reading that takes it last, which places it as its kind places values; a list or a
    // dictionary read again is read again in every text it holds, at any depth. The text is a
    // plain string or a KXConfiguredText.
    Value resolveMacroCommandsInTextWithValues(std::string_view command, const KXTextToResolve& text,
                                               const Ref<Dictionary>& values, KXTextKind kind = KXTextKind::Text,
                                               bool readAgain = false);
    // A plain string's, where no value is to stay apart.
    std::string resolveMacroCommandsInStringWithValues(std::string_view command, const KXTextToResolve& string,
                                                       const Ref<Dictionary>& values, KXTextKind kind = KXTextKind::Text,
                                                       bool readAgain = false);
    Value resolveMacroCommandsInObjectWithValues(std::string_view command, const Value& object,
                                                 const Ref<Dictionary>& values, KXTextKind kind = KXTextKind::Text,
                                                 const KXMemberKind& memberKind = {}, bool readAgain = false);
    std::string resolvePromptMacrosInStringWithValues(const KXTextToResolve& string, const Ref<Dictionary>& values,
                                                      KXTextKind kind = KXTextKind::Text);
    std::string resolveLookupMacrosInStringWithValues(const KXTextToResolve& string, const Ref<Dictionary>& values,
                                                      KXTextKind kind = KXTextKind::Text);
    std::string resolveOscrMacrosInStringWithValues(const KXTextToResolve& string, const Ref<Dictionary>& values);
    Value resolvePromptMacrosInObjectWithValues(const Value& object, const Ref<Dictionary>& values,
                                                KXTextKind kind = KXTextKind::Text, const KXMemberKind& memberKind = {});
    Value resolveLookupMacrosInObjectWithValues(const Value& object, const Ref<Dictionary>& values,
                                                KXTextKind kind = KXTextKind::Text, const KXMemberKind& memberKind = {});
    Value resolveOscrMacrosInObjectWithValues(const Value& object, const Ref<Dictionary>& values);
    // Only the first occurrence, by the value's display text.
    std::string resolveNextMacroCommandInStringWithValue(std::string_view command, const KXTextToResolve& string,
                                                         const Value& value);
    std::string resolveNextPromptMacroWithValue(const KXTextToResolve& string, const Value& value);
    std::string resolveNextLookupMacroWithValue(const KXTextToResolve& string, const Value& value);
    std::string resolveNextOscrMacroWithValue(const KXTextToResolve& string, const Value& value);

    // ---- applying values by key path. The null placeholder sets nil. The resolving forms
    // resolve string values against the item and key first and skip a key whose value in the
    // exception object equals the key. Missing values or target: logged, nothing set.
    void applyValuesToObjectWithItemAndKeyExcept(const Ref<Dictionary>& values, const Ref<Object>& object,
                                                 const Value& item, const Value& key, const Value& except);
    void applyValuesToObjectWithItemAndKey(const Ref<Dictionary>& values, const Ref<Object>& object,
                                           const Value& item, const Value& key) {
        applyValuesToObjectWithItemAndKeyExcept(values, object, item, key, {});
    }
    void applyValuesToObject(const Ref<Dictionary>& values, const Ref<Object>& object) {
        applyValuesToObjectWithItemAndKeyExcept(values, object, {}, {}, {});
    }
    void applyUnresolvedValuesToObject(const Ref<Dictionary>& values, const Ref<Object>& object);

    // ---- variables of the current configuration (null/absent when none is current). The
    // table itself is handed out for reading by key path; change it through these operations,
    // which hold the variables lock.
    Ref<Dictionary> activeVariables();
    void setValueForVar(const Value& value, std::string_view name);
    void setValuesForVarsWithDictionary(const Ref<Dictionary>& values);
    Value getValueForVar(std::string_view name);
    // A numeric variable (or text that reads as a number) goes up or down by one, keeping its
    // type. A missing variable is left alone, and so is one that is not a number (logged): the
    // answer then says why nothing was counted (none when the variable was counted).
    std::optional<std::string> incrementVar(std::string_view name);
    std::optional<std::string> decrementVar(std::string_view name);

    // The line about a value left out of a script where its place cannot be told: the macro, the
    // script so far, the whole text.
    static void logUnplacedScriptValue(std::string_view macro, std::string_view before, std::string_view text);

    // Names what holds the texts this thread resolves while it lives ("parameter 'value'",
    // "action 'saveNote'", "key 'dataUrl'"), for the line about a macro that names nothing.
    // Scopes nest, and are named innermost first; both views must outlive the scope.
    class Holder {
    public:
        Holder(std::string_view kind, std::string_view name);
        ~Holder();
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        // "parameter 'value' of action 'saveNote'", or "" outside every scope.
        static std::string current();
    };

    // While one lives (on), a text this thread resolves without its lookups that holds prompt or
    // lookup macros (an action's parameter, whose prompts and lookups the action fills later)
    // keeps its values apart (KXConfiguredText): the filling reads the text again and tells the
    // values from macros. A script run meanwhile resolves its own texts whole.
    class MarksValuesForFilling {
    public:
        explicit MarksValuesForFilling(bool on = true);
        ~MarksValuesForFilling();
        MarksValuesForFilling(const MarksValuesForFilling&) = delete;
        MarksValuesForFilling& operator=(const MarksValuesForFilling&) = delete;

    private:
        bool before_;
    };

    // While one lives, every text this thread resolves keeps its values apart: a tree (a
    // context's dictionary) that goes where its texts are read for macros again.
    class MarksEveryValue {
    public:
        MarksEveryValue();
        ~MarksEveryValue();
        MarksEveryValue(const MarksEveryValue&) = delete;
        MarksEveryValue& operator=(const MarksEveryValue&) = delete;

    private:
        bool before_;
    };

    // Names who draws the texts this thread resolves while it lives: a screen, on the main
    // thread, which never waits on a data source's server. A value read there from a source whose
    // load is still on its way is absent at once, and the one named here is registered with the
    // data store as an observer of that source, as a screen bound to it is: told when the load
    // ends (or fails), it resolves and draws its texts again. The observer adopts
    // KXOnDataSourceUpdatedListener and is not kept alive by this. Scopes nest; the innermost
    // names the drawer.
    class DrawnBy {
    public:
        explicit DrawnBy(const Ref<Object>& observer);
        ~DrawnBy();
        DrawnBy(const DrawnBy&) = delete;
        DrawnBy& operator=(const DrawnBy&) = delete;
        // The drawer of this thread's innermost scope, or null.
        static Ref<Object> current();
    };
    // Collects, while it lives, the sources still loading that a value resolved on this thread
    // read (as valueArrivesLaterFromSource tells): such a value is absent or old, fit to be drawn
    // and drawn again, but not to be used where it stays (a source's URL or properties). Whoever
    // uses what it resolved asks this afterwards and resolves again once those sources loaded,
    // or on a thread that may wait for them. Scopes nest; an outer one sees what inner ones saw.
    class StillArriving {
    public:
        StillArriving();
        ~StillArriving();
        StillArriving(const StillArriving&) = delete;
        StillArriving& operator=(const StillArriving&) = delete;
        bool any() const { return !sources_.empty(); }
        // Each source once, in the order first read.
        const std::vector<Ref<Object>>& sources() const { return sources_; }
        // Runs `then` on the main thread once each of the sources this scope saw has ended the
        // load it is on, or has gone away, but for those in `waited`: each source is waited for
        // once, and one loading again by then is read as it is, not waited for without end. Those
        // waited for now are added to `waited`. False, and `then` is dropped, when none is left
        // to wait for (nor of a kind that can be waited for).
        bool thenOnceLoaded(std::vector<Weak<Object>>& waited, std::function<void()> then) const {
            return thenOnceLoaded(sources_, waited, std::move(then));
        }
        static bool thenOnceLoaded(const std::vector<Ref<Object>>& sources, std::vector<Weak<Object>>& waited,
                                   std::function<void()> then);

    private:
        friend class KXMacroManager;
        std::vector<Ref<Object>> sources_;
    };
    // Whether a value that a text resolved on this thread reads from `source` (a live source, or
    // absent) is still on its way: only on the main thread, while the source loads. Then the
    // drawer a DrawnBy names hears of the load's end through the data store. Every resolver, and
    // whatever else shows a value read from a source while a screen draws, asks this, so that one
    // road brings every such value to the screen.
    static bool valueArrivesLaterFromSource(const Value& source);
    // A value read on this thread is in place only once the load of `source` has ended and what
    // that load brought has been applied (the user record, applied by the first of the source's
    // after-load calls): the StillArriving scopes collect the source, so that a value used where
    // it stays is resolved again once it has come, as one read from the source itself is.
    static void arrivesAfterLoadOf(const Ref<Object>& source);
    // How many reads of a value still on its way this thread has made so far (as
    // valueArrivesLaterFromSource answered true, or a DrawnBeforeItCame was noted); compared
    // before and after a resolution.
    static unsigned arrivingReadCount();
    // A value that reaches the main thread by another road than a live source's load (the user
    // record, applied only after its source's load ends, from a source the data store may no
    // longer hold; where the device is, from the location service and a reverse lookup; the push
    // token, handed over by the platform): the drawers that read it before it came are told once
    // it is in place, as a source's observers are. Main thread only; the drawers are not kept
    // alive by this.
    class DrawnBeforeItCame {
    public:
        // The value was read before it came: counted as a read of a value on its way, and the
        // drawer of the innermost DrawnBy is kept, once however often it draws meanwhile.
        void note();
        // The value in place was drawn: the drawer of the innermost DrawnBy is kept as by note(),
        // to hear of the value that replaces it (the shown one would stay on screen otherwise).
        void keep();
        // The value is in place: each drawer kept hears of it once, as of an update of the
        // source named (for a value that comes from no source, a name of the engine's own,
        // "kx_..."), and is forgotten.
        void came(const Value& sourceId, const Value& shareKey);

    private:
        std::vector<Weak<Object>> drawers_;
    };

    // Set by the settings resolver when the value came from the keychain, for the log line of
    // that macro; one flag per thread, since macros resolve on many threads at once.
    static bool& lastResolveSecure();
    // How many secret values (keychain settings, obfuscated strings) this thread has resolved so
    // far; callers compare it before and after a resolution to know whether the result holds one.
    static unsigned& secureResolutionCount();

private:
    Value resolveTemplate(std::string_view text, const KXMacroTemplate& parsed, const Value& item,
                                const Value& key, bool includeLookups, bool keyForms, bool pipeline, int onlyType,
                                KXTextKind kind = KXTextKind::Text, bool marked = false);
    Value resolveSegmentValue(int type, std::string_view keyPath, std::string_view format, const Value& item);
    std::optional<std::string> stepVar(std::string_view name, int delta);

    // Taken after a KXLogAfterLock: lines of the work under it are logged once it is let go.
    plat::RecursiveMutex variablesLock_;
};

}  // namespace kx
