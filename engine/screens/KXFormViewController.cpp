/*
 * Shows a list of prompts as a table of fields and collects the answers into inputValues_, a
 * dictionary keyed by prompt uid. setupForm decides which prompts get a row and what each starts
 * with; the height method then measures a row and leaves its rectangles on the prompt, and the
 * cell method builds the views from them and registers the input view in inputViews_. A field
 * edited in its row keeps its answer in the view until processForm reads it back, while modal
 * editors and the photo picker change inputValues_ and then have the view refreshed through
 * lastEdited_. done and cancel only set a flag and dismiss; the delegate is called from
 * viewDidDisappear.
 */
#include "engine/screens/KXFormViewController.h"

#include <algorithm>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXPrompt.h"
#include "engine/data/KXDataStore.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXNamedCall.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeEditViewController.h"
#include "engine/types/KXTypeImageHelper.h"
#include "engine/types/KXTypeSourceObject.h"
#include "engine/types/KXTypeViews.h"
#include "engine/ui/KXButton.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXTableViewCell.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Format.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/runtime/MethodArguments.h"

namespace kx {

using NSStringAdditions::isEmpty;

// The field names here are repeated as strings in applyProperties, which looks at them to decide
// whether to restyle the form or set it up again. A new field that changes the look or the rows
// has to be added to one of the two lists there as well, or a change to it shows only after some
// other key triggers the work.
KX_CLASS(KXFormViewController, KXLayeredImageViewController) {
    c.field("styleId", &KXFormViewController::styleId_);
    c.field("promptStyleId", &KXFormViewController::promptStyleId_);
    c.field("inputStyleId", &KXFormViewController::inputStyleId_);
    c.field("valueStyleId", &KXFormViewController::valueStyleId_);
    c.field("backgroundStyleId", &KXFormViewController::backgroundStyleId_);
    c.field("requiredGlyph", &KXFormViewController::requiredGlyph_);
    c.field("keyPaths", &KXFormViewController::keyPaths_);
    c.field("prompts", &KXFormViewController::prompts_);
    c.field("autoDisplay", &KXFormViewController::autoDisplay_);
    c.method("promptContext", &KXFormViewController::promptContext);
    c.getter("inputValues", &KXFormViewController::inputValues);
    methodTaking(c, "applyProperties:", &KXFormViewController::applyProperties, {{"properties", ArgumentKind::Dictionary}});
    c.method("formComplete", &KXFormViewController::formComplete);
    c.method("dismissForm", &KXFormViewController::dismissForm);
    c.method("done", &KXFormViewController::done);
    c.method("cancel", &KXFormViewController::cancel);
    c.conforms("KXPromptContext");
}

namespace {

// Absent and empty are the same after this call, which suits the lookups here that take an empty
// format, title or uid as "none given".
std::string text(const std::optional<std::string>& s) { return s.value_or(std::string()); }

// The height method measures the prompt text with this format and the cell method draws it with
// the same one. The two uses must stay equal, or the label's frame would be computed for another
// layout of the text. The single-line format below is shared in the same way for the required
// mark.
constexpr const char* kMultiLine = "t[A9@+]";
constexpr const char* kSingleLine = "t[A9@]";
// Left inset of the prompt label and of the value view. The required mark is drawn inside this
// margin, to the left of the value.
constexpr double kMargin = 15.0;

// The first character (one code point) of the glyph text.
std::string firstCharacter(const std::string& s) {
    if (s.empty()) return {};
    // In UTF-8 a continuation byte has the bits 10xxxxxx, so the loop takes the first byte and
    // each continuation byte after it. For "é*", the bytes C3 A9 2A, n goes from 1 to 2 and stops
    // at 2A, and the two bytes of "é" are returned. A combining accent that follows a letter is a
    // code point of its own and is left behind.
    std::size_t n = 1;
    while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
    return s.substr(0, n);
}

// Serves only the wording of the log line in defaultValueOf; types without a case of their own are
// called text.
const char* typeWord(unsigned type) {
    switch (type) {
        case kKXDataTypeNumber: return "number";
        case kKXDataTypeDateTime: return "date";
        case kKXDataTypeBoolean: return "boolean";
        case kKXDataTypeImage: return "image";
        default: return "text";
    }
}

unsigned typeOfPrompt(const KXPrompt& prompt) { return KXDataTypeHelper::getDataTypeForFormat(text(prompt.format_)); }

// What a required field must not be left at: no value, the empty text, or a number within
// 0.0001 of zero (the 0 a number field shows before anything is typed).
bool answersNothing(const Value& v) { return v.isNil() || KXDataTypeHelper::objectIsEmptyAtKeyPath(v, {}); }

// Arrays and dictionaries read from the bound object are copied so that an edit made to the
// container in the form does not reach the source's own one. Other values, objects included, are
// passed on as they are.
Value copiedIfPossible(const Value& v) {
    if (Ref<Array> a = v.array()) return Value(a->mutableCopy());
    if (Ref<Dictionary> d = v.dictionary()) return Value(d->mutableCopy());
    return v;
}

}  // namespace

// The containers exist from the start, so the row methods can be asked before setupForm has run
// and answer with no rows. arrivingDefaults_ is not made here, which is why redrawTextsFromSources
// tests it for null.
KXFormViewController::KXFormViewController()
    : promptStyleId_(std::string(kKXStylePrompt)),
      inputStyleId_(std::string(kKXStyleEdit)),
      valueStyleId_(std::string(kKXStyleValue)),
      requiredGlyph_(std::string("*")),
      keyPaths_(Dictionary::make()),
      prompts_(Array::make()),
      inputPromptIds_(Array::make()),
      inputPrompts_(Dictionary::make()),
      inputViews_(Dictionary::make()),
      inputValues_(Dictionary::make()) {}

KXFormViewController::~KXFormViewController() = default;

// Wraps a method name as a callback. The name is looked up in the delegate's class when the
// callback runs, not now, and a delegate without such a method is passed over silently. The
// answers travel as the single argument.
KXFormViewController::FormCallback KXFormViewController::selector(std::string name) {
    return [name = std::move(name)](Object& delegate, const Ref<Dictionary>& values) {
        if (delegate.classInfo().method(name)) delegate.perform(name, Value(values));
    };
}

// ---- styles

Ref<KXStyle> KXFormViewController::composedStyle(const std::optional<std::string>& id, const char* context) {
    // Layers three styles, each over the one before: the global style, the form's styleId_, then
    // the given id. The result's uid serves as a cache key: if a style with that uid is already
    // registered, that one is returned and the new one is dropped, otherwise the new one is
    // registered for the next caller.
    auto styles = KXStyleManager::sharedInstance();
    Ref<KXStyle> style = styles->getStyle(Value(kKXStyleGlobal));
    style = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(style, styleId_ ? Value(*styleId_) : Value(),
                                                                       Value("formStyleId"));
    style = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(style, id ? Value(*id) : Value(), Value(context));
    if (style && styles->styleExists(style->uid())) return styles->getStyle(style->uid());
    if (style) styles->addStyle(style);
    return style;
}

// May run before there is a view or a table, for instance from applyProperties; those parts are
// then skipped, and loadView runs the method again once the table exists. The four styles at the
// end are composed in either case.
void KXFormViewController::setupStyles() {
    auto styles = KXStyleManager::sharedInstance();
    Ref<KXStyle> background =
        styles->getStyleOrGlobalDefault(backgroundStyleId_ ? Value(*backgroundStyleId_) : Value());
    if (background && isViewLoaded()) view()->setBackgroundColor(background->backUIColor());
    if (inputTableView_) {
        inputTableView_->styleId = styleId_;
        inputTableView_->backgroundStyleId = backgroundStyleId_;
        inputTableView_->itemStyleId = promptStyleId_;
        inputTableView_->synthesizeStyles();
    }
    promptStyle_ = composedStyle(promptStyleId_, "promptStyleId");
    inputStyle_ = composedStyle(inputStyleId_, "inputStyleId");
    valueStyle_ = composedStyle(valueStyleId_, "valueStyleId");
    // A copy is needed because composedStyle hands out a style registered with the style manager.
    // Colouring that one red would turn the prompt labels, and whatever else uses the registered
    // style, red as well.
    glyphStyle_ = promptStyle_ ? promptStyle_->copy() : std::make_shared<KXStyle>();
    glyphStyle_->setForeColor(std::string("#ff0000"));
    glyphStyle_->fontSize_ = -2.0f;
}

// ---- set-up

void KXFormViewController::setupForm() {
    // The number goes into the cells' reuse ids, so raising it makes cells of the previous set-up
    // impossible to dequeue: a prompt "name" asked for as "name#4" does not find the old "name#3"
    // with its outdated input view.
    ++setupGeneration_;
    if (!prompts_) prompts_ = Array::make();
    for (std::size_t i = 0; i < prompts_->count(); ++i) {
        auto prompt = prompts_->objectAtIndex(i).as<KXPrompt>();
        if (!prompt) {
            _KXLogVerbose(kKXLogWarning, "Screen %@: prompts entry %@ is not a prompt; it is left out", uid(), Value(i));
            continue;
        }
        // The uid is the key of every dictionary of the form, so it must be present and should be
        // unique. An unnamed prompt is named after its position, the third one becoming
        // "kxprompt2". The name is written into the prompt itself and so stays with it in later
        // set-ups, even if its position changes.
        if (!prompt->uid_ || prompt->uid_->empty()) prompt->uid_ = kx::format("kxprompt%@", Value(i));
    }
    Value focus = focusDataSource();
    // An automatic form replaces the prompts it was given with ones made from the bound object,
    // taking each format from the type of the value found. Without a focus object or key paths the
    // existing prompts are kept.
    if (autoDisplay_ && !focus.isNil() && keyPaths_ && keyPaths_->count() > 0) {
        prompts_ = Array::make();
        for (const auto& [key, path] : *keyPaths_) {
            Value v = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(0, {}, focus, key.str());
            if (v.isNil()) continue;
            auto prompt = std::make_shared<KXPrompt>();
            prompt->uid_ = key.str();
            prompt->prompt_ = key.str();
            prompt->format_ = KXDataTypeHelper::getDefaultFormatForType(KXDataTypeHelper::getDataTypeForObject(v));
            prompts_->addObject(Value(prompt));
        }
    }
    // A new set-up forgets a done or cancel that was not yet reported, so viewDidDisappear will
    // not call the delegate for the earlier form.
    doneTapped_ = false;
    cancelTapped_ = false;
    // New containers are made instead of emptying the old ones, because viewDidDisappear may have
    // handed the old inputValues_ to a callback that has not run yet. Answers entered so far are
    // not carried over; only those kept under a persistKey_ are read back below.
    inputPromptIds_ = Array::make();
    inputPrompts_ = Dictionary::make();
    inputViews_ = Dictionary::make();
    inputValues_ = Dictionary::make();
    arrivingDefaults_ = Dictionary::make();

    auto configs = KXConfigManager::sharedInstance();
    auto macros = KXMacroManager::sharedInstance();
    for (const Value& entry : *prompts_) {
        auto prompt = entry.as<KXPrompt>();
        if (!prompt || !prompt->uid_) continue;
        const std::string uid = *prompt->uid_;
        const unsigned type = typeOfPrompt(*prompt);
        // The starting value is the first found of: the stored setting, the prompt's
        // defaultValue_, the bound object's value, the type's own default. With "Oslo" stored and
        // "Rome" as default the field starts with "Oslo". A defaultValue_ that is present but
        // resolves to nothing goes straight to the type's default; the bound object is not asked
        // then.
        Value value;
        if (prompt->persistKey_ && !prompt->persistKey_->empty()) {
            Value stored = configs->getSettingValueForKeyShared(Value(*prompt->persistKey_), prompt->persistShared_);
            if (!stored.isNil()) {
                // In this mode the uid gets no place in inputPromptIds_, so there is no row, no
                // required check and no second saving, yet the value is still part of
                // promptContext and of what the delegate receives. In other modes the stored value
                // is just where the field starts.
                if (prompt->persistMode_ == 1) {
                    // Answered once and for all: its value counts, but it is not asked again.
                    inputValues_->setObjectForKey(stored, Value(uid));
                    continue;
                }
                value = stored;
            }
        }
        bool arriving = false;
        if (value.isNil()) {
            if (!isEmpty(prompt->defaultValue_)) {
                value = defaultValueOf(*prompt, type, focus, arriving);
            } else if (!focus.isNil()) {
                // keyPaths_ maps a prompt's uid to the path of its value in the focus object. A
                // prompt without an entry, or with an empty or non-text one, goes on to the type's
                // default.
                Value keyPath = keyPaths_ ? keyPaths_->objectForKey(Value(uid)) : Value();
                if (keyPath.isString() && !keyPath.str().empty()) {
                    value = copiedIfPossible(KXValueForKeyPath(focus, keyPath.str(), "form default"));
                }
            }
        }
        // This also covers a default that is still arriving and reads as nil for now: the field
        // starts with the type's own value, and redrawTextsFromSources replaces it when the real
        // one comes.
        if (value.isNil()) value = KXDataTypeHelper::getDefaultValueForTypeWithFormat(type, text(prompt->format_));
        if (value.isNil()) {
            // A format with no value of its own (an image) cannot start empty in a form.
            _KXLogVerbose(kKXLogWarning,
                          "Prompt %@ (format %@) is left out of the form: it has no value, no default value, and "
                          "its format gives none",
                          Value(uid), Value(text(prompt->format_)));
            continue;
        }
        // A position in inputPromptIds_ is the row number, and the input views carry that number
        // as their tag. Id, prompt and value must be added together: a row whose uid is missing
        // from inputPrompts_ would be drawn empty with height 0.
        inputPromptIds_->addObject(Value(uid));
        inputPrompts_->setObjectForKey(entry, Value(uid));
        inputValues_->setObjectForKey(value, Value(uid));
        // Keeps the value the field started with, so that redrawTextsFromSources can tell an
        // untouched field from one the user has changed meanwhile.
        if (arriving) arrivingDefaults_->setObjectForKey(value, Value(uid));
    }
    auto styles = KXStyleManager::sharedInstance();
    for (const Value& entry : *prompts_) {
        auto prompt = entry.as<KXPrompt>();
        if (!prompt) continue;
        // Gives null when the prompt names no style of its own, and the row methods then use the
        // form's. A prompt's own style is layered over the global and form styles only, so it
        // takes the place of the form-wide promptStyleId_, inputStyleId_ or valueStyleId_ and adds
        // nothing to it.
        auto own = [&](const std::optional<std::string>& id, const char* context) -> Ref<KXStyle> {
            if (!id || id->empty()) return nullptr;
            Ref<KXStyle> style = styles->getStyle(Value(kKXStyleGlobal));
            style = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(
                style, styleId_ ? Value(*styleId_) : Value(), Value("formStyleId"));
            return styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(style, Value(*id), Value(context));
        };
        prompt->promptStyle_ = own(prompt->promptStyleId_, "promptStyleId");
        prompt->inputStyle_ = own(prompt->inputStyleId_, "inputStyleId");
        prompt->valueStyle_ = own(prompt->valueStyleId_, "valueStyleId");
    }
    if (inputTableView_) inputTableView_->reloadData();
}

Value KXFormViewController::defaultValueOf(const KXPrompt& prompt, unsigned type, const Value& focus, bool& arriving) {
    // Resolves macros in a default and then converts it to the field's type. `arriving` is written
    // only when there was a macro to resolve, so callers must pass it in as false. A nil result
    // means the field has no default of its own, at least for now.
    Value def = prompt.defaultValue_;
    const std::string uid = prompt.uid_.value_or("");
    if (def.isString() && (KXMacroManager::hasMacro(def.str()) || KXMacroManager::hasLookupMacro(def.str()))) {
        // A value read from a source still loading is absent now: the form hears when it comes.
        KXMacroManager::DrawnBy drawn(self());
        // The resolving does not say by itself whether a source was still loading, so the
        // manager's count of such reads is compared before and after. A count going from 4 to 5
        // marks this default as incomplete. Nothing else that raises the count may be put between
        // the two readings.
        const unsigned before = KXMacroManager::arrivingReadCount();
        def = KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(def, focus, {});
        arriving = KXMacroManager::arrivingReadCount() != before;
    }
    // A default written as text for a field of another type (a date, a number) is read as that
    // type; one that does not read so is no value for the field.
    if (def.isString() && type != kKXDataTypeText && type != kKXDataTypeUnknown) {
        // While a value is still arriving the text may be incomplete, so a failed conversion is
        // logged only when nothing is outstanding. Otherwise each slow source would produce a
        // warning about a default that is in order.
        Value read = KXDataTypeHelper::objectFromStringWithType(def.str(), type);
        if (read.isNil() && !arriving) {
            _KXLogVerbose(kKXLogWarning,
                          "Screen %@: the defaultValue \"%@\" of the prompt %@ is not a %@ (format %@); the field "
                          "starts without it",
                          this->uid(), def, Value(uid), Value(typeWord(type)), Value(text(prompt.format_)));
        }
        def = read;
    }
    return def;
}

void KXFormViewController::redrawTextsFromSources() {
    KXViewController::redrawTextsFromSources();
    // Legal values that came show the fields' values by their display values.
    for (const auto& [uid, v] : *inputViews_) {
        // Only read-only and modal fields are drawn again. A field edited in its row holds its
        // answer in the view alone until processForm, and refreshing it from inputValues_ would
        // wipe out what the user has typed.
        auto prompt = inputPrompts_->objectForKey(uid).as<KXPrompt>();
        if (prompt && (prompt->readonly_ || prompt->needsModalEditor())) refreshValueView(uid.str());
    }
    if (!arrivingDefaults_ || arrivingDefaults_->empty()) return;
    const Value focus = focusDataSource();
    // The loop runs over the list of keys and not over the dictionary itself, because entries are
    // removed along the way.
    for (const Value& uid : arrivingDefaults_->allKeys()) {
        auto prompt = inputPrompts_->objectForKey(uid).as<KXPrompt>();
        // What the field holds now: a modal editor writes the working values, a field in the row
        // holds its own.
        auto view = inputViews_->objectForKey(uid).as<plat::View>();
        Value now = prompt && view && !prompt->needsModalEditor()
                        ? KXDataTypeHelper::getValueFromEditViewForTypeAndFormat(view, typeOfPrompt(*prompt),
                                                                                 text(prompt->format_))
                        : inputValues_->objectForKey(uid);
        // Two empty values count as equal even if they differ in kind, since a field that started
        // with empty text may read back as no value. Without that, an untouched field would pass
        // for an edited one and its default would be dropped.
        Value started = arrivingDefaults_->objectForKey(uid);
        // Changed by the user meanwhile (or gone with a new set-up): theirs stays.
        if (!prompt || !(KXEqual(now, started) || (isEmpty(now) && isEmpty(started)))) {
            arrivingDefaults_->removeObjectForKey(uid);
            continue;
        }
        bool arriving = false;
        Value value = defaultValueOf(*prompt, typeOfPrompt(*prompt), focus, arriving);
        // The entry stays in arrivingDefaults_, so the next redraw tries this default again with
        // the same starting value to compare against.
        if (arriving) continue;  // another of its values is still on its way
        arrivingDefaults_->removeObjectForKey(uid);
        // A default that finally resolves to nothing is given up, and the field keeps what it
        // started with. One that has a value is stored before the view is refreshed, because the
        // refresh reads inputValues_. A row without a view yet picks the value up when its cell is
        // built.
        if (value.isNil()) continue;
        inputValues_->setObjectForKey(value, uid);
        refreshValueView(uid.str());
    }
}

// ---- view life

void KXFormViewController::loadView() {
    willLoadView();
    Ref<plat::View> content = standardContentView();
    auto* contentView = dynamic_cast<KXContentView*>(content.get());
    plat::Rect bounds = content->bounds();
    // The table must exist, with its data source and delegate, before setupStyles and setupForm
    // below, as both skip the table when it is null. Styles come before the form because the rows
    // are built and measured with them.
    inputTableView_ = std::make_shared<KXTableView>(plat::Rect(0, 0, bounds.width(), bounds.height()),
                                                    plat::TableViewStyle::Plain);
    inputTableView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    auto me = meForm();
    inputTableView_->setDataSource(std::static_pointer_cast<plat::TableViewDataSource>(me));
    inputTableView_->setDelegate(std::static_pointer_cast<plat::TableViewDelegate>(me));
    // The standard content view gets the table as both its main and its scroll view. Any other
    // kind of view takes it as a plain subview, and there the flexible mask keeps it at full size.
    if (contentView) {
        contentView->setMainView(inputTableView_);
        contentView->setScrollView(inputTableView_);
    } else {
        content->addSubview(inputTableView_);
    }
    setupStyles();
    setupForm();
    content->setNeedsLayout();
}

void KXFormViewController::viewWillAppear(bool animated) {
    KXLayeredImageViewController::viewWillAppear(animated);
    // The observers hold the form weakly, so being registered does not keep it alive, and a
    // notification that comes after the form is gone does nothing.
    Weak<KXFormViewController> weak = meForm();
    auto& center = plat::NotificationCenter::defaultCenter();
    keyboardTokens_[0] = center.addObserver(plat::KeyboardWillShowNotification, nullptr, [](const plat::Notification&) {});
    keyboardTokens_[1] = center.addObserver(plat::KeyboardDidShowNotification, nullptr,
                                            [weak](const plat::Notification& note) {
                                                if (auto me = weak.lock()) me->keyboardDidShow(note);
                                            });
    keyboardTokens_[2] = center.addObserver(plat::KeyboardWillHideNotification, nullptr,
                                            [weak](const plat::Notification&) {
                                                if (auto me = weak.lock()) me->keyboardWillHide();
                                            });
    keyboardTokens_[3] = center.addObserver(plat::KeyboardDidHideNotification, nullptr,
                                            [weak](const plat::Notification&) {
                                                if (auto me = weak.lock()) me->keyboardDidHide();
                                            });
}

void KXFormViewController::viewWillDisappear(bool animated) {
    KXLayeredImageViewController::viewWillDisappear(animated);
    // viewWillAppear takes new tokens each time, so they are given up here; a form that is off
    // screen should not change its frame for another screen's keyboard.
    for (auto& token : keyboardTokens_) token.reset();
}

void KXFormViewController::viewDidDisappear(bool animated) {
    KXLayeredImageViewController::viewDidDisappear(animated);
    // The view also disappears when an editor is pushed over the form. Neither flag is set then,
    // and the method returns without telling the delegate anything.
    const bool saved = doneTapped_;
    const bool cancelled = cancelTapped_;
    if (!saved && !cancelled) return;
    // The flags are cleared before the callback is scheduled, so that one done or cancel is
    // reported once, even if the form is shown and hidden again.
    doneTapped_ = cancelTapped_ = false;
    FormCallback callback = saved ? userDidSaveSelector : userDidCancelSelector;
    Ref<Object> d = delegate();
    if (!callback || !d) return;
    Ref<Dictionary> values = inputValues_;
    // The call is left to the main run loop, so it runs outside the disappearing itself and the
    // delegate is free to open or close screens. The closure holds the delegate, the callback and
    // the values but not the form, which may be gone by then. After a cancel the values are those
    // of inputValues_ as they stand, without the text typed in row fields.
    plat::RunLoop::main()->perform([d, callback, values] { callback(*d, values); });
}

void KXFormViewController::applyProperties(const Ref<Dictionary>& properties) {
    // The base class goes first so that the fields already have their new values when the styles
    // and the form are rebuilt from them.
    KXLayeredImageViewController::applyProperties(properties);
    if (!properties) return;
    bool styles =
        holdsAnyKey(*properties, {"styleId", "promptStyleId", "inputStyleId", "valueStyleId", "backgroundStyleId"});
    // Any of these keys runs setupForm, which starts the answers afresh. A change of style keys
    // alone leaves inputValues_ as it is.
    bool form = holdsAnyKey(*properties, {"requiredGlyph", "keyPaths", "prompts", "autoDisplay"});
    if (styles) setupStyles();
    if (form) setupForm();
    if ((styles || form) && inputTableView_) {
        inputTableView_->reloadData();
        // The rows may be entirely different after the reload, so the table returns to the top
        // instead of keeping its old offset.
        inputTableView_->scrollRectToVisibleAnimated(plat::Rect(0, 0, 1, 1), false);
    }
}

// ---- rows

Ref<KXPrompt> KXFormViewController::promptAt(long row) const {
    // Rows come from view tags as well as from the table, so a number out of range gives null
    // instead of reaching the array. The negative test has to come before the cast, as -1 would
    // turn into a huge unsigned number.
    if (row < 0 || std::size_t(row) >= inputPromptIds_->count()) return nullptr;
    return inputPrompts_->objectForKey(inputPromptIds_->objectAtIndex(std::size_t(row))).as<KXPrompt>();
}

// Null also for a row whose cell has not been built in this set-up, since inputViews_ is filled by
// the cell method.
Ref<plat::View> KXFormViewController::inputViewAt(long row) const {
    if (row < 0 || std::size_t(row) >= inputPromptIds_->count()) return nullptr;
    return inputViews_->objectForKey(inputPromptIds_->objectAtIndex(std::size_t(row))).as<plat::View>();
}

long KXFormViewController::tableViewNumberOfRowsInSection(plat::TableView&, long) {
    return long(inputPromptIds_->count());
}

Ref<plat::TableViewCell> KXFormViewController::tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                                              const plat::IndexPath& indexPath) {
    Ref<KXPrompt> prompt = promptAt(indexPath.row);
    const std::string uid = prompt && prompt->uid_ ? *prompt->uid_ : std::string();
    // A row belongs to one set-up: after the form is set up again its views are made anew, so
    // every shown field is registered and read back.
    const std::string reuseId = uid + "#" + std::to_string(setupGeneration_);
    // A dequeued cell is returned untouched because its id belongs to exactly one uid of one
    // set-up. Its input view still holds what the user typed before the row scrolled away, and
    // inputViews_ still points to that view; filling it again here would lose the text.
    if (Ref<plat::TableViewCell> reused = table.dequeueReusableCellWithIdentifier(reuseId)) return reused;
    auto cell = std::make_shared<KXTableViewCell>(plat::TableViewCellStyle::Default, reuseId);
    cell->setSelectionStyle(plat::TableViewCellSelectionStyle::None);
    if (inputTableView_) {
        cell->setStyle(indexPath.row % 2 ? inputTableView_->alternatingItemStyle : inputTableView_->itemStyle);
        cell->setHostTableView(inputTableView_);
    }
    cell->setSection(std::uint32_t(indexPath.section));
    cell->setRow(std::uint32_t(indexPath.row));
    cell->applyStyles();
    if (!prompt) return cell;

    const std::string format = text(prompt->format_);
    const unsigned type = typeOfPrompt(*prompt);
    // A style of the prompt's own goes before the form's. The height method makes the same choice,
    // and the two must agree for the measured frames to fit.
    Ref<KXStyle> valueStyle = prompt->valueStyle_ ? prompt->valueStyle_ : valueStyle_;
    Ref<KXStyle> inputStyle = prompt->inputStyle_ ? prompt->inputStyle_ : inputStyle_;
    Ref<KXStyle> promptStyle = prompt->promptStyle_ ? prompt->promptStyle_ : promptStyle_;
    Ref<plat::View> valueView;
    // Read-only goes before modal: a read-only prompt whose format would need an editor is only
    // displayed, and tapping it opens nothing.
    const bool modal = !prompt->readonly_ && prompt->needsModalEditor();
    if (prompt->readonly_) {
        const std::optional<std::string>& ownId = prompt->valueStyleId_ ? prompt->valueStyleId_ : valueStyleId_;
        Ref<KXStyle> own = KXStyleManager::sharedInstance()->getStyle(Value(text(ownId)));
        valueStyle = KXStyle::keepingPictureShape(valueStyle, own, type, format);
        valueView = KXDataTypeHelper::createDisplayViewForTypeWithFormatAndStyle(type, format, valueStyle);
        if (valueView) showValueOf(*prompt, valueView);
    } else if (modal) {
        valueView = KXDataTypeHelper::createModalEditViewForTypeWithFormatAndStyle(type, format, inputStyle);
        if (valueView) showValueOf(*prompt, valueView);
    } else {
        valueView = KXDataTypeHelper::createEditViewForTypeWithFormatAndStyle(type, format, inputStyle);
        // A field edited in its row is filled straight from inputValues_ under its uid. Display
        // and modal fields go through showValueOf instead, since they may show a legal value by
        // its display text.
        if (valueView) KXDataTypeHelper::updateEditViewWithObjectAtKeyPathWithFormat(valueView, Value(inputValues_), uid, format);
    }
    if (valueView) {
        // The tag is the row number. buttonTapped, didTapImageHolder, textFieldDidBeginEditing and
        // the scrolling find the prompt or the row through it, so it must not be used for anything
        // else.
        valueView->setTag(indexPath.row);
        // valueRect_, like promptRect_ and glyphRect_ below, is what
        // tableViewHeightForRowAtIndexPath last stored on the prompt. The row's height has to be
        // asked for before its cell is made, or the frames are not those of this layout.
        valueView->setFrame(prompt->valueRect_);
        cell->contentView()->addSubview(valueView);
    }
    if (prompt->prompt_ && !prompt->prompt_->empty()) {
        Ref<plat::View> label = KXDataTypeHelper::createDisplayViewForTypeWithFormatAndStyle(kKXDataTypeText, kMultiLine, promptStyle);
        if (label) {
            KXDataTypeHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(label, Value(*prompt->prompt_), {}, kMultiLine);
            label->setFrame(prompt->promptRect_);
            cell->contentView()->addSubview(label);
        }
    }
    if (prompt->required_) {
        std::string glyph = firstCharacter(text(requiredGlyph_));
        Ref<plat::View> mark = KXDataTypeHelper::createDisplayViewForTypeWithFormatAndStyle(kKXDataTypeText, kSingleLine, glyphStyle_);
        if (mark) {
            KXDataTypeHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(mark, Value(glyph), {}, kSingleLine);
            mark->setFrame(prompt->glyphRect_);
            cell->contentView()->addSubview(mark);
        }
    }
    if (!valueView) return cell;
    if (prompt->placeholder_ && !prompt->placeholder_->empty()) {
        // A text field takes the placeholder directly; another kind of view gets it by name, and
        // only if it answers to it.
        if (auto* field = dynamic_cast<plat::TextField*>(valueView.get())) field->setPlaceholder(*prompt->placeholder_);
        else KXTypeViews::setIfAnswered(valueView, "placeholder", Value(*prompt->placeholder_));
    }
    // From here on the answer of this row can be read back. formComplete, promptContext and
    // processForm look for the view under the uid, and a prompt without one keeps the value
    // setupForm gave it.
    inputViews_->setObjectForKey(Value(valueView), Value(uid));
    auto me = meForm();
    if (auto* field = dynamic_cast<plat::TextField*>(valueView.get())) {
        field->setDelegate(std::static_pointer_cast<plat::TextFieldDelegate>(me));
    } else if (auto* textView = dynamic_cast<plat::TextView*>(valueView.get())) {
        textView->setDelegate(std::static_pointer_cast<plat::TextViewDelegate>(me));
    } else if (auto* holder = dynamic_cast<KXImageHolder*>(valueView.get())) {
        // A photo's field is a tap target: a single tap offers its source, nothing else does.
        holder->setDelegate(std::static_pointer_cast<KXImageHolderDelegate>(me));
        KXTapImageView& taps = *holder->imageView();
        taps.reportSingleTaps = true;
        taps.reportDoubleTaps = taps.reportTwoFingerTaps = false;
    } else if (auto* button = dynamic_cast<plat::Button*>(valueView.get())) {
        // The button belongs to the form through its cell and inputViews_, so a strong reference
        // in its action would make a cycle and neither would be freed.
        Weak<KXFormViewController> weak = me;
        button->addAction([weak](plat::Control& sender, plat::Event*) {
            if (auto form = weak.lock()) form->buttonTapped(sender);
        }, plat::ControlEventTouchUpInside);
    }
    return cell;
}

// Measures a row and, as a side effect, stores the rectangles the cell method uses. With a prompt
// text 20 high and a value 30 high, the value starts at 20 + 12 = 32 and the row is 32 + 30 + 7 =
// 69 high. Without prompt text the value starts at 7 and the row is 7 + 30 + 7 = 44 high.
double KXFormViewController::tableViewHeightForRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) {
    Ref<KXPrompt> prompt = promptAt(indexPath.row);
    if (!prompt) return 0;
    const std::string format = text(prompt->format_);
    const unsigned type = typeOfPrompt(*prompt);
    double content = KXTableView::estimateContentWidthWithFrameGroupedWithAccessoryWithIndexWidthWithEditing(
        table.bounds(), table.style() == plat::TableViewStyle::Grouped, 0, 0, false);
    double available = content - 30.0 - 2.0 * prompt->glyphRect_.width();
    Ref<KXStyle> promptStyle = prompt->promptStyle_ ? prompt->promptStyle_ : promptStyle_;
    Ref<KXStyle> valueStyle = prompt->valueStyle_ ? prompt->valueStyle_ : valueStyle_;
    Ref<KXStyle> inputStyle = prompt->inputStyle_ ? prompt->inputStyle_ : inputStyle_;

    plat::Size glyph = KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
        Value(firstCharacter(text(requiredGlyph_))), {}, kSingleLine, glyphStyle_, 8.0);
    // The mark has to fit into the left margin: at the full width of 8 it starts at 15 - 8 - 2 =
    // 5. A wider one would come closer to the edge of the row or run past it.
    glyph.width = std::min(glyph.width, 8.0);
    double valueTop = 7.0;
    if (prompt->prompt_ && !prompt->prompt_->empty()) {
        plat::Size size = KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
            Value(*prompt->prompt_), {}, kMultiLine, promptStyle, available);
        prompt->promptRect_ = plat::Rect(kMargin, 7.0, size.width, size.height);
        valueTop = size.height + 12.0;
    } else {
        prompt->promptRect_ = plat::Rect();
    }
    prompt->glyphRect_ = plat::Rect(kMargin - glyph.width - 2.0, valueTop + 4.0, glyph.width, glyph.height);
    plat::Size value;
    const std::string uid = text(prompt->uid_);
    // A read-only value is measured by its present content, so long text gets a taller row. An
    // input field takes the size of its type and format, whatever it holds at the moment.
    if (prompt->readonly_) {
        Value current = inputValues_->objectForKey(Value(uid));
        value = current.isNil()
                    ? KXDataTypeHelper::getDefaultCGSizeForTypeWithFormatAndStyleDontExceedWidth(type, format, valueStyle, available)
                    : KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(current, {}, format, valueStyle,
                                                                                                  available);
    } else {
        value = KXDataTypeHelper::getEditCGSizeForTypeWithFormatAndStyleDontExceedWidth(type, format, inputStyle, available);
    }
    prompt->valueRect_ = plat::Rect(kMargin, valueTop, value.width, value.height);
    return valueTop + value.height + 7.0;
}

void KXFormViewController::tableViewDidSelectRowAtIndexPath(plat::TableView&, const plat::IndexPath&) {
    // A tap on a row outside its field ends the editing, which is how the user puts the keyboard
    // away.
    for (const auto& [uid, v] : *inputViews_) {
        if (auto view = v.as<plat::View>(); view && view->isFirstResponder()) view->resignFirstResponder();
    }
}

// ---- completing

bool KXFormViewController::formComplete() {
    // Looks at the views, not at inputValues_, because text typed in a row is not yet in the
    // dictionary. Read-only prompts are passed over even when marked required, as the user has no
    // means of filling them in.
    for (const Value& uidValue : *inputPromptIds_) {
        auto prompt = inputPrompts_->objectForKey(uidValue).as<KXPrompt>();
        auto view = inputViews_->objectForKey(uidValue).as<plat::View>();
        if (!prompt || !prompt->required_ || prompt->readonly_ || !view) continue;
        Value v = KXDataTypeHelper::getValueFromEditViewForTypeAndFormat(view, typeOfPrompt(*prompt), text(prompt->format_));
        if (answersNothing(v)) return false;
    }
    return true;
}

Ref<Dictionary> KXFormViewController::promptContext() {
    // Works on a copy, so asking for the context in the middle of editing commits nothing; the
    // working values take over the typed text only in processForm.
    Ref<Dictionary> values = inputValues_->mutableCopy();
    for (const Value& uidValue : *inputPromptIds_) {
        auto prompt = inputPrompts_->objectForKey(uidValue).as<KXPrompt>();
        auto view = inputViews_->objectForKey(uidValue).as<plat::View>();
        if (!prompt || prompt->readonly_ || !view) continue;
        // A modal editor writes its value into the working values itself; its face only shows it.
        Value v = prompt->needsModalEditor()
                      ? values->objectForKey(uidValue)
                      : KXDataTypeHelper::getValueFromEditViewForTypeAndFormat(view, typeOfPrompt(*prompt), text(prompt->format_));
        // A required field without an answer is taken out, so that a reader of the context finds
        // nothing there and not the value the field started with. A required number still at 0
        // disappears this way, while an optional one at 0 stays in as 0.
        if (prompt->required_ && answersNothing(v)) {
            values->removeObjectForKey(uidValue);
        } else if (!v.isAbsent()) {
            values->setObjectForKey(v, uidValue);
        }
    }
    return values;
}

bool KXFormViewController::processForm() {
    if (!formComplete()) {
        _KXLogVerbose(kKXLogWarning, "Cannot process form until all required fields provided");
        return false;
    }
    // First all answers are brought from the views into inputValues_, then the second loop saves
    // from there. That way read-only values and rows without a view are saved too, with the value
    // they were set up with.
    for (const Value& uidValue : *inputPromptIds_) {
        auto prompt = inputPrompts_->objectForKey(uidValue).as<KXPrompt>();
        auto view = inputViews_->objectForKey(uidValue).as<plat::View>();
        if (!prompt || prompt->readonly_ || !view) continue;
        Value v = KXDataTypeHelper::getValueFromEditViewForTypeAndFormat(view, typeOfPrompt(*prompt), text(prompt->format_));
        if (!v.isAbsent()) inputValues_->setObjectForKey(v, uidValue);
    }
    auto configs = KXConfigManager::sharedInstance();
    for (const Value& uidValue : *inputPromptIds_) {
        auto prompt = inputPrompts_->objectForKey(uidValue).as<KXPrompt>();
        if (!prompt || !prompt->persistKey_ || prompt->persistKey_->empty()) continue;
        Value v = inputValues_->objectForKey(uidValue);
        if (v.isAbsent()) continue;
        // The answer still serves this run; only its keeping failed, and the author must hear
        // which prompt was not kept (the store's own line names neither prompt nor form).
        if (!configs->saveSettingValueForKeySharedUseKeychain(v, Value(*prompt->persistKey_), prompt->persistShared_,
                                                              prompt->persistInKeychain_)) {
            _KXLogVerbose(kKXLogCritical, "The answer to the prompt %@ could not be kept under the setting %@", uidValue,
                          Value(*prompt->persistKey_));
        }
    }
    return true;
}

void KXFormViewController::done() {
    if (!formComplete()) {
        auto alert = plat::AlertView::withTitle(localized("strAlert"), localized("errValuesRequired"), nullptr,
                                                localized("strOK"), {});
        alert->show();
        // Called by name, the form was not done: nothing chained on the call may run as if it was.
        KXNamedCall::refuse("the form lacks a value it requires");
        return;
    }
    // processForm checks completeness again because it can also be used without done. It gives
    // false only for an incomplete form; a setting that could not be saved does not keep the form
    // open.
    if (!processForm()) return;
    // Set before the dismissal, since viewDidDisappear reads the flag to choose the callback, and
    // only after processForm, so the delegate receives finished values.
    doneTapped_ = true;
    dismissViewControllerAnimatedCompletion(true, {});
}

void KXFormViewController::cancel() {
    // Nothing is read from the views and nothing is saved on this path. Values already written by
    // a modal editor or the photo picker do remain in inputValues_, which the cancel callback
    // receives.
    cancelTapped_ = true;
    dismissViewControllerAnimatedCompletion(true, {});
}

void KXFormViewController::dismissForm() {
    // Closes the form without setting either flag, so neither the save nor the cancel callback
    // follows. A presented screen in front is considered first; only when there is none is the
    // form popped, and then only if it is on top of its stack. In other cases the call is refused
    // and nothing moves.
    auto delegate = KXAppDelegate::appDelegate();
    Ref<plat::ViewController> active = delegate ? delegate->activeNavigationController() : nullptr;
    if (!active) return KXNamedCall::refuse("there is no navigation stack in front");
    if (Ref<plat::ViewController> front = active->frontmostPresentedViewController()) {
        // Only the form's own modal stack is dismissed by it; another one in front stays.
        if (rootAncestor() != front) return KXNamedCall::refuse("the form is not in the screen presented in front");
        dismissViewControllerAnimatedCompletion(true, {});
        return;
    }
    auto nav = std::dynamic_pointer_cast<plat::NavigationController>(active);
    if (nav && nav->topViewController() == self()) {
        nav->popViewControllerAnimated(true);
        return;
    }
    KXNamedCall::refuse("the form is neither presented nor on top of the stack in front");
}

// ---- modal editors

Ref<KXTypeSourceObject> KXFormViewController::typeSourceOf(const KXPrompt& prompt) {
    const std::string uid = text(prompt.uid_);
    const std::string format = text(prompt.format_);
    auto source = KXTypeSourceObject::typeSourceObject();
    // The source works on inputValues_ itself with the uid as its key path, so a value chosen in
    // the editor arrives directly in the form's working values. A new source is made for each
    // showing and each opening of an editor, and so reflects the prompt as it is at that moment.
    source->setTypeSource(Value(inputValues_));
    source->setTypeSourceKeyPaths(Value(Array::of({Value(uid)})));
    std::string title = text(prompt.prompt_);
    // The length is counted in UTF-16 units: a title of 29 is passed on and one of 30 is not. A
    // character outside the basic plane, such as most emoji, counts as two.
    if (plat::utf16Length(title) < 30) source->addTitleForKeyPath(Value(title), uid);
    source->addFormatForKeyPath(Value(format), uid);
    // Values written out in the prompt win over a source named by id, which is used only when the
    // list is absent or empty. With neither, no legal values are registered for the field. The
    // suggested values below follow the same order.
    if (prompt.legalValues_ && !prompt.legalValues_->empty()) {
        source->addLegalValuesAndLegalDisplayValuesForKeyPath(Value(prompt.legalValues_),
                                                             Value(prompt.legalDisplayValues_), uid);
    } else if (prompt.legalValueSourceId_ && !prompt.legalValueSourceId_->empty()) {
        source->addLegalValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
            Value(*prompt.legalValueSourceId_), prompt.legalValueShareKey_ ? Value(*prompt.legalValueShareKey_) : Value(),
            prompt.legalValueKeyPath_ ? Value(*prompt.legalValueKeyPath_) : Value(),
            prompt.legalDisplayValueKeyPath_ ? Value(*prompt.legalDisplayValueKeyPath_) : Value(),
            Value(prompt.legalValueSourceContext_), uid);
    }
    source->addNewValuesAllowedFlagForKeyPath(prompt.newValuesAllowed_, uid);
    source->addPickerModeForKeyPath(int(prompt.pickerMode_), uid);
    source->addAutoPickFlagForKeyPath(prompt.autoPick_, uid);
    source->addGroupedFlagForKeyPath(prompt.grouped_, uid);
    source->addIncludeCurrentValueFlagForKeyPath(prompt.includeCurrentValue_, uid);
    if (!prompt.startValue_.isNil()) source->addStartValueForKeyPath(prompt.startValue_, uid);
    if (prompt.suggestedValues_ && !prompt.suggestedValues_->empty()) {
        source->addSuggestedValuesAndSuggestedDisplayValuesForKeyPath(Value(prompt.suggestedValues_),
                                                                     Value(prompt.suggestedDisplayValues_), uid);
    } else if (prompt.suggestedValueSourceId_ && !prompt.suggestedValueSourceId_->empty()) {
        source->addSuggestedValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
            Value(*prompt.suggestedValueSourceId_),
            prompt.suggestedValueShareKey_ ? Value(*prompt.suggestedValueShareKey_) : Value(),
            prompt.suggestedValueKeyPath_ ? Value(*prompt.suggestedValueKeyPath_) : Value(),
            prompt.suggestedDisplayValueKeyPath_ ? Value(*prompt.suggestedDisplayValueKeyPath_) : Value(),
            Value(prompt.suggestedValueSourceContext_), uid);
    }
    source->addDisplayActualValuesFlagForKeyPath(prompt.displayActualValues(), uid);
    return source;
}

void KXFormViewController::showValueOf(const KXPrompt& prompt, const Ref<plat::View>& view) {
    const std::string uid = text(prompt.uid_);
    const std::string format = text(prompt.format_);
    Ref<KXTypeSourceObject> source = typeSourceOf(prompt);
    if (prompt.readonly_) {
        KXDataTypeHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(view, Value(source), uid, format);
    } else if (prompt.needsModalEditor()) {
        KXDataTypeHelper::updateModalEditViewWithObjectAtKeyPathWithFormat(view, Value(source), uid, format);
    } else {
        KXDataTypeHelper::updateEditViewWithObjectAtKeyPathWithFormat(view, Value(inputValues_), uid, format);
        return;
    }
    // Legal values still on their way: the field is shown again when they come.
    if (Ref<Dictionary> arriving = source->legalValuesArrivingForKeyPath(uid).dictionary()) {
        // Reached only by read-only and modal fields, as row fields have returned above. They are
        // also the ones redrawTextsFromSources draws again when a source has news.
        auto store = KXDataStore::sharedInstance();
        store->notifyWhenDataSourceUpdatedForSourceWithShareKey(self(), arriving->objectForKey("sourceId"),
                                                                arriving->objectForKey("shareKey"));
    }
}

void KXFormViewController::buttonTapped(plat::View& sender) {
    long row = sender.tag();
    Ref<KXPrompt> prompt = promptAt(row);
    if (!prompt) return;
    const std::string uid = text(prompt->uid_);
    const std::string format = text(prompt->format_);
    Ref<KXTypeSourceObject> source = typeSourceOf(*prompt);
    std::string title = text(prompt->prompt_);

    Ref<Object> made = KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(
        Value(source), uid, format, inputStyle_);
    auto editor = std::dynamic_pointer_cast<KXTypeEditViewController>(made);
    // The editor goes on the stack in front, which is the form's own when the form is presented.
    auto appDelegate = KXAppDelegate::appDelegate();
    Ref<plat::NavigationController> nav = appDelegate ? appDelegate->frontNavigationController() : nullptr;
    // Without an editor for this format, or without a stack to push it on, nothing has been
    // changed yet, so it is enough to log and return.
    if (!editor || !nav) {
        _KXLogVerbose(kKXLogCritical, "Unable to create view controllers for edit prompt operation");
        return;
    }
    editor->setTitle(title);
    editor->newValuesAllowed_ = prompt->newValuesAllowed_;
    editor->pickerMode_ = prompt->pickerMode_;
    editor->autoPick_ = prompt->autoPick_;
    editor->grouped_ = prompt->grouped_;
    editor->includeCurrentValue_ = prompt->includeCurrentValue_;
    editor->displayActualValues_ = prompt->displayActualValues();
    editor->setEditDelegate(self());
    // The cast is unchecked and relies on the edit delegate being this form, as set in the line
    // above. If another object is made the delegate, both selectors must change with it.
    editor->editSavedSelector = [](Object& d) { static_cast<KXFormViewController&>(d).editPromptValueSaved(); };
    editor->editCanceledSelector = [](Object& d) { static_cast<KXFormViewController&>(d).editPromptValueCanceled(); };
    editor->inputStyle_ = prompt->inputStyle_ ? prompt->inputStyle_ : inputStyle_;
    editor->valueStyle_ = prompt->valueStyle_ ? prompt->valueStyle_ : valueStyle_;
    // The saved callback brings no uid, so the form remembers here which row to refresh. There is
    // one such memory for the whole form, shared with the photo picker, which allows for one edit
    // at a time.
    lastEdited_ = uid;
    nav->pushViewControllerAnimated(editor, true);
}

void KXFormViewController::refreshValueView(const std::string& uid) {
    auto view = inputViews_->objectForKey(Value(uid)).as<plat::View>();
    auto prompt = inputPrompts_->objectForKey(Value(uid)).as<KXPrompt>();
    // A row whose cell has not been built has nothing to refresh; it reads the current value from
    // inputValues_ when it is made.
    if (!view || !prompt) return;
    showValueOf(*prompt, view);
}

void KXFormViewController::editPromptValueSaved() {
    // Only the showing is left to do here: the new value is already in inputValues_ when this
    // runs.
    if (lastEdited_) refreshValueView(*lastEdited_);
}

// ---- photos

void KXFormViewController::didTapImageHolder(KXImageHolder& holder) {
    using plat::ImagePickerController;
    using plat::ImagePickerSourceType;
    const bool camera = ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera);
    const bool library = ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::PhotoLibrary);
    // With no source for pictures the tap has no effect. With exactly one, the sheet is skipped
    // and the picker opens at once.
    if (!camera && !library) return;
    long row = holder.tag();
    Ref<KXPrompt> prompt = promptAt(row);
    if (!prompt) return;
    if (camera && library) {
        // The choice between the two sources, from the bottom of the active screen; the sheet
        // carries the row so the answer knows the prompt.
        auto sheet = plat::ActionSheet::withTitle("", std::static_pointer_cast<plat::ActionSheetDelegate>(meForm()),
                                                  localized("strCancel"), "",
                                                  {localized("strTakePhoto"), localized("strChoosePhoto")});
        sheet->setActionSheetStyle(plat::ActionSheetStyle::Default);
        sheet->setTag(row);
        auto appDelegate = KXAppDelegate::appDelegate();
        Ref<plat::ViewController> active = appDelegate ? appDelegate->activeViewController.lock() : nullptr;
        Ref<plat::View> view = active ? active->view() : this->view();
        sheet->showInView(view);
        return;
    }
    // Must be set before getPhoto, which uses it to find the field the popover points at, and it
    // later tells under which uid the picture is stored.
    lastEdited_ = text(prompt->uid_);
    getPhoto(camera);
}

void KXFormViewController::actionSheetClickedButtonAtIndex(plat::ActionSheet& sheet, long buttonIndex) {
    using plat::ImagePickerController;
    using plat::ImagePickerSourceType;
    const bool camera = ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera);
    const bool library = ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::PhotoLibrary);
    Ref<KXPrompt> prompt = promptAt(sheet.tag());
    if (!prompt) return;
    lastEdited_ = text(prompt->uid_);
    // The indices follow the order of the titles in didTapImageHolder: 0 takes a photo, 1 chooses
    // one from the library. Other indices, such as that of the cancel button, open nothing. The
    // order there and the numbers here must be changed together.
    if (camera && library) {
        if (buttonIndex == 0 || buttonIndex == 1) getPhoto(buttonIndex == 0);
    } else if (buttonIndex == 0 && (camera || library)) {
        getPhoto(camera);
    }
}

void KXFormViewController::getPhoto(bool camera) {
    auto picker = std::make_shared<plat::ImagePickerController>();
    picker->setSourceType(camera ? plat::ImagePickerSourceType::Camera : plat::ImagePickerSourceType::PhotoLibrary);
    picker->setAllowsEditing(false);
    picker->setPickerDelegate(std::static_pointer_cast<plat::ImagePickerControllerDelegate>(meForm()));
    auto appDelegate = KXAppDelegate::appDelegate();
    if (appDelegate && appDelegate->iPadIdiom) {
        // On a tablet the picker comes up in a popover pointing at the photo's field.
        Ref<plat::View> anchor = lastEdited_ ? inputViews_->objectForKey(Value(*lastEdited_)).as<plat::View>() : nullptr;
        if (!anchor) return;
        // The member keeps the popover alive while it is up, and being non-null it tells the
        // picker callbacks to close a popover and not a presented screen.
        ipadPopover_ = std::make_shared<KXPopoverController>(picker);
        ipadPopover_->setDelegate(std::static_pointer_cast<KXPopoverControllerDelegate>(meForm()));
        ipadPopover_->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(anchor->bounds(), anchor,
                                                                                  KXPopoverArrowDirectionAny, true);
        return;
    }
    Ref<plat::ViewController> presenter = appDelegate ? appDelegate->frontNavigationController() : nullptr;
    if (!presenter) return;
    presenter->presentViewControllerAnimatedCompletion(picker, true, {});
}

// Letting go here keeps ipadPopover_ set only while a popover is showing, which the two picker
// callbacks rely on.
void KXFormViewController::popoverControllerDidDismissKXPopover(KXPopoverController&) { ipadPopover_.reset(); }

void KXFormViewController::imagePickerControllerDidCancel(plat::ImagePickerController& picker) {
    if (ipadPopover_) {
        // The popover is moved to a local before it is dismissed. It stays alive until the call
        // returns, and the member is already clear should the dismissal call back into the form.
        Ref<KXPopoverController> popover = std::move(ipadPopover_);
        ipadPopover_.reset();
        popover->dismissPopoverAnimated(true);
        return;
    }
    picker.dismissViewControllerAnimatedCompletion(true, {});
}

void KXFormViewController::imagePickerControllerDidFinishPickingMediaWithInfo(plat::ImagePickerController& picker,
                                                                              const Ref<Dictionary>& info) {
    Ref<plat::Image> image = KXTypeImageHelper::processImageWithInfoWithCroppingAndMaxResolution(Value(info), false, 4800);
    // If no picture comes out of the processing, the field keeps its former value, but the picker
    // is closed all the same. The value is stored before the refresh, since the refresh reads it
    // from inputValues_.
    if (lastEdited_ && image) {
        inputValues_->setObjectForKey(Value(image), Value(*lastEdited_));
        editPromptValueSaved();
    }
    if (ipadPopover_) {
        // The popover goes with the choice made, as the presented picker does.
        Ref<KXPopoverController> popover = std::move(ipadPopover_);
        ipadPopover_.reset();
        popover->dismissPopoverAnimated(true);
        return;
    }
    picker.dismissViewControllerAnimatedCompletion(true, {});
}

// ---- keyboard

void KXFormViewController::scrollRowOfViewToMiddle(const plat::View& view) {
    if (!inputTableView_) return;
    long row = view.tag();
    // The tag may come from a view of an earlier set-up with more rows, so it is checked against
    // the present count before the table is asked to scroll.
    if (row < 0 || row >= long(inputPromptIds_->count())) return;
    inputTableView_->scrollToRowAtIndexPathAtScrollPositionAnimated(plat::IndexPath{0, row},
                                                                    plat::TableViewScrollPosition::Middle, true);
}

bool KXFormViewController::textFieldShouldBeginEditing(plat::TextField& field) {
    // Covers moving from field to field while the keyboard stays up. When the keyboard is only
    // just coming, the scrolling is left to keyboardDidShow, after the view has been shortened.
    if (keyboardIsShowing_) scrollRowOfViewToMiddle(field);
    // While this is set, keyboardWillHide leaves the frame alone, so the view does not grow for a
    // moment when one field hands over to the next. keyboardDidShow clears it.
    textEditingWillBegin_ = true;
    return true;
}

void KXFormViewController::textFieldDidBeginEditing(plat::TextField& field) {
    // A number field that shows the 0 its type starts at holds no answer yet: the first key
    // typed replaces it rather than following it ("5", not "05").
    Ref<KXPrompt> prompt = promptAt(field.tag());
    if (!prompt || typeOfPrompt(*prompt) != kKXDataTypeNumber) return;
    Value shown = KXDataTypeHelper::getValueFromEditViewForTypeAndFormat(std::static_pointer_cast<plat::View>(field.self()),
                                                                         kKXDataTypeNumber, text(prompt->format_));
    // Selecting the whole text makes the first key replace it. The range is counted in UTF-16
    // units, so for "0.00" it runs from 0 over 4. A field that reads back as no number, an empty
    // one for instance, is left alone.
    if (shown.isNumber() && answersNothing(shown)) field.setSelectedRange({0, plat::utf16Length(field.text())});
}

bool KXFormViewController::textViewShouldBeginEditing(plat::TextView& view) {
    if (keyboardIsShowing_) scrollRowOfViewToMiddle(view);
    textEditingWillBegin_ = true;
    return true;
}

void KXFormViewController::keyboardDidShow(const plat::Notification& note) {
    // One showing of the keyboard is handled once: further notifications are ignored until
    // keyboardDidHide clears the flag.
    if (keyboardIsShowing_ || !isViewLoaded()) return;
    Ref<plat::View> me = view();
    Value endText = note.userInfo() ? note.userInfo()->objectForKey(Value(plat::KeyboardFrameEndUserInfoKey)) : Value();
    if (endText.isString()) {
        plat::Rect end = me->convertRectFromView(plat::rectFromString(endText.str()), nullptr);
        plat::Rect frame = me->frame();
        plat::Rect overlap = end.intersection(frame);
        if (!overlap.isNull()) {
            // The view gives up the part the keyboard covers, so that the last rows can still be
            // scrolled into sight: a view 460 high with an overlap of 216 becomes 244 high.
            // fillToBottom undoes this when the keyboard goes.
            frame.size.height -= overlap.height();
            me->setFrame(frame);
        }
    }
    // Comes after the frame has changed, because the middle the row is scrolled to is that of the
    // shortened table.
    for (const auto& [uid, v] : *inputViews_) {
        if (auto input = v.as<plat::View>(); input && input->isFirstResponder()) scrollRowOfViewToMiddle(*input);
    }
    keyboardIsShowing_ = true;
    textEditingWillBegin_ = false;
}

namespace {

// The form's view reaches down to the bottom of its superview again. (A view that starts below
// a bar must not take the superview's whole height, or its bottom would hang out of sight.)
void fillToBottom(plat::View& view) {
    auto parent = view.superview();
    if (!parent) return;
    plat::Rect frame = view.frame();
    // With a superview 480 high and a view starting at 64, the height becomes 480 - 64 = 416. The
    // result is worked out from the superview and not from a remembered height, so it also holds
    // if the superview has changed size while the keyboard was up.
    double height = parent->bounds().height() - frame.origin.y;
    if (height <= 0 || frame.height() == height) return;
    frame.size.height = height;
    view.setFrame(frame);
}

}  // namespace

void KXFormViewController::keyboardWillHide() {
    // Growing the view already at this point lets the rows fill the space as the keyboard leaves,
    // unless another field is about to take over.
    if (textEditingWillBegin_ || !isViewLoaded()) return;
    fillToBottom(*view());
}

void KXFormViewController::keyboardDidHide() {
    keyboardIsShowing_ = false;
    if (!isViewLoaded()) return;
    // Runs whatever textEditingWillBegin_ says, so a hide that keyboardWillHide passed over still
    // ends at full height. If that one has already done the work, fillToBottom finds the height
    // equal and changes nothing.
    fillToBottom(*view());
}

}  // namespace kx
