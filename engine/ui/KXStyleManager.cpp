#include "engine/ui/KXStyleManager.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigChangeCount.h"
#include "engine/app/KXConfigManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/ui/KXButton.h"
#include "engine/ui/KXLabel.h"
#include "engine/ui/KXLabeledValueLayout.h"
#include "engine/ui/KXGradientView.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/KXRating.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXTextView.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/device/Device.h"
#include "platform/foundation/Thread.h"
#include "platform/graphics/Font.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Description.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/View.h"

namespace kx {

KX_CLASS(KXStyleManager, kx::Object) {}

namespace {

using Values = std::vector<std::pair<const char*, Value>>;

struct BuiltIn {
    const char* id;
    Values values;
};

// The built-in styles; unlisted values stay unset.
// The built-in styles, the enumerations and the shared manager are never destroyed: threads the
// application detached may style and format while static objects are torn down at exit.
const std::vector<BuiltIn>& builtIns() {
    static const auto& table = *new std::vector<BuiltIn>{
        {"kxdefault",
         {{"fontName", "HelveticaNeue-Medium"}, {"fontSize", 14}, {"imageScale", 4}, {"foreColor", "#ff000000"},
          {"backColor", "#ffffffff"}, {"actionColor", "#ff007aff"}, {"foreHighlightColor", "#ffffffff"},
          {"backHighlightColor", "#ff0000ee"}, {"borderColor", "#ffa8abad"}, {"elementAlignment", 1},
          {"elementPosition", 2}, {"elementSize", -3}, {"borderSize", -2}}},
        {"global", {}},
        {"chrome", {{"foreColor", "#ff000000"}, {"backColor", "#ffffffff"}, {"actionColor", "#ff007aff"}}},
        {"KXTabBar", {{"foreColor", "#ff929292"}}},
        {"label",
         {{"foreColor", "#ff404040"}, {"backColor", "#00000000"}, {"fontSize", 11}, {"elementAlignment", 1},
          {"elementPosition", 2}}},
        {"value", {{"foreColor", "#ff000000"}, {"fontSize", 14}}},
        {"popover", {{"backColor", "#ff000000"}}},
        {"popover_menu",
         {{"fontName", "HelveticaNeue-Medium"}, {"fontSize", 14}, {"foreColor", "#ffffffff"},
          {"backColor", "#00000000"}, {"borderColor", "#00000000"}, {"borderSize", 0}}},
        {"list_default",
         {{"foreColor", "#ff000000"}, {"elementAlignment", 1}, {"elementPosition", 3}, {"fontSize", 18}}},
        {"list_value1_text", {{"foreColor", "#ff000000"}, {"fontSize", 18}}},
        {"list_value1_detail", {{"foreColor", "#ff385487"}, {"fontSize", 14}}},
        {"list_value2_text", {{"foreColor", "#ff000000"}, {"fontSize", 18}}},
        {"list_value2_detail", {{"foreColor", "#ff516691"}, {"fontSize", 14}}},
        {"list_subtitle_text", {{"foreColor", "#ff000000"}, {"fontSize", 18}}},
        {"list_subtitle_detail", {{"foreColor", "#ff404040"}, {"fontSize", 11}}},
        {"list_accessory",
         {{"foreColor", "#ff404040"}, {"fontSize", 11}, {"elementAlignment", 3}, {"elementPosition", 3},
          {"elementSize", -2}, {"imageScale", 6}}},
        {"image", {{"backColor", "#ff000000"}, {"elementAlignment", 2}, {"elementPosition", 3}, {"imageScale", 1}}},
        {"stretch_image",
         {{"backColor", "#ff000000"}, {"elementAlignment", 2}, {"elementPosition", 3}, {"imageScale", 4}}},
        {"white_image",
         {{"backColor", "#ffffffff"}, {"elementAlignment", 2}, {"elementPosition", 3}, {"imageScale", 6}}},
        {"clear_image",
         {{"backColor", "#00000000"}, {"elementAlignment", 2}, {"elementPosition", 3}, {"imageScale", 6}}},
        {"back_image",
         {{"backColor", "#00000000"}, {"elementAlignment", 2}, {"elementPosition", 3}, {"imageScale", 4}}},
        {"fore_image",
         {{"backColor", "#00000000"}, {"elementAlignment", 2}, {"elementPosition", 3}, {"imageScale", 5}}},
        {"edit",
         {{"fontName", "HelveticaNeue-Light"}, {"fontSize", 14}, {"foreColor", "#ff000000"},
          {"backColor", "#ffffffff"}, {"borderColor", "#ffa8abad"}, {"elementAlignment", 1}, {"elementPosition", 2},
          {"elementSize", -3}, {"borderSize", -3}, {"imageScale", 6}}},
        {"prompt",
         {{"borderColor", "#00000000"}, {"borderSize", 0}, {"imageScale", 6}, {"elementAlignment", 2},
          {"elementPosition", 3}}},
        {"error_view",
         {{"fontName", "HelveticaNeue-Medium"}, {"fontSize", 11}, {"foreColor", "#ff404040"},
          {"backColor", "#ffc0c0c0"}, {"elementAlignment", 2}, {"elementPosition", 1}}},
        {"badge",
         {{"fontName", "HelveticaNeue-Medium"}, {"fontSize", 11}, {"foreColor", "#ffffffff"},
          {"backColor", "%(270,#ffff0000,0.3,#ffff9f9f,1.0)"}, {"borderColor", "#ffffffff"}, {"borderSize", 2},
          {"elementAlignment", 3}, {"elementPosition", 2}}},
        {"image_badge", {{"backColor", "#ffffffff"}, {"elementAlignment", 3}, {"elementPosition", 2}}},
        {"text_badge",
         {{"fontName", "HelveticaNeue-Medium"}, {"fontSize", 11}, {"foreColor", "#ffffffff"},
          {"backColor", "#00000000"}, {"elementAlignment", 2}, {"elementPosition", 4}}},
        {"wait",
         {{"fontName", "HelveticaNeue-Medium"}, {"fontSize", 14}, {"foreColor", "#ffffffff"},
          {"backColor", "#44000000"}, {"elementAlignment", 2}, {"elementPosition", 1}, {"elementSize", -2},
          {"borderSize", -1}}},
        {"tableHeaderFooter",
         {{"fontName", "Helvetica-Bold"}, {"fontSize", 18}, {"foreColor", "#ffffffff"},
          {"backColor", "%(90,#cc94a3ae,0.0,#ccb3bcc4,1.0)"}, {"borderSize", 0}, {"elementAlignment", 1},
          {"elementPosition", 3}}},
        {"empty", {}},
    };
    return table;
}

bool isEmptyText(const Value& v) { return !v.isString() || v.str().empty(); }

Ref<KXStyle> emptyStyle(std::string uid) {
    auto s = std::make_shared<KXStyle>();
    s->uid_ = std::move(uid);
    return s;
}

plat::TextAlignment alignmentOf(const KXStyle& style) {
    switch (style.elementAlignment_) {
        case 2: return plat::TextAlignment::Center;
        case 3: return plat::TextAlignment::Right;
        default: return plat::TextAlignment::Left;
    }
}

// A view takes a font when its class can be sent "setFont:": a method of that name or a
// settable "font" property.
bool respondsToSetFont(const Class& cls) {
    if (cls.method("setFont:")) return true;
    const Property* font = cls.property("font");
    return font && font->set;
}

// Whether bars take the old (pre-flat) appearance the style paints: only on systems before 7,
// whose foundation version number was 993.0 or lower.
bool legacyBarAppearance() {
    const std::string version = plat::Device::current().systemVersion();
    return !version.empty() && std::atoi(version.c_str()) < 7;
}

struct Enumeration {
    std::vector<int> values;
    std::vector<const char*> keys;
    int unset;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const char* k : keys) out.push_back(localized(k));
        return out;
    }
    std::string nameFor(int v) const {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i] == v) return localized(keys[i]);
        }
        return localized(v == unset ? "plcUndefined" : "plcUnknown");
    }
};

const Enumeration& kSizes = *new Enumeration{
    {-1, -2, -3, -4, -5, -6},
    {"strSizeZero", "strSizeExtraSmall", "strSizeSmall", "strSizeMedium", "strSizeLarge", "strSizeExtraLarge"},
    kKXStyleUnsetSize};
const Enumeration& kAlignments = *new Enumeration{
    {1, 2, 3, 4},
    {"strAlignmentLeft", "strAlignmentCenter", "strAlignmentRight", "strAlignmentJustify"},
    0};
const Enumeration& kPositions = *new Enumeration{
    {1, 2, 3, 4, 5, 6},
    {"strPositionAbove", "strPositionTop", "strPositionMiddle", "strPositionBottom", "strPositionBelow",
     "strPositionHidden"},
    0};
const Enumeration& kScales = *new Enumeration{
    {1, 2, 3, 4, 5},
    {"strScaleToFit", "strScaleWidthToFit", "strScaleHeightToFit", "strScaleStretchToFit", "strScaleActualSize"},
    0};

}  // namespace

KXStyleManager::KXStyleManager() {
    setDefaults();
    KXNoteConfigChange();
}

Ref<KXStyleManager> KXStyleManager::sharedInstance() {
    static const auto& instance = *new Ref<KXStyleManager>(std::make_shared<KXStyleManager>());
    return instance;
}

void KXStyleManager::setDefaults() {
    for (const BuiltIn& b : builtIns()) {
        auto style = emptyStyle(b.id);
        for (const auto& [key, value] : b.values) style->setValueForKey(value, key);
        defaultStyles_[b.id] = style;
    }
    defaultStyles_["global"]->completeFromStyle(*defaultStyles_["kxdefault"]);
}

Ref<KXStyle> KXStyleManager::defaultStyle(std::string_view styleId) const {
    auto it = defaultStyles_.find(std::string(styleId));
    return it == defaultStyles_.end() ? nullptr : it->second;
}

Ref<Dictionary> KXStyleManager::activeStyles() {
    return KXConfigManager::sharedInstance()->getCurrentDataDict("styles");
}

void KXStyleManager::dropSynthesized() {
    synthesized_.clear();
    KXNoteConfigChange();
    KXStyle::invalidateFallbackColors();
}

void KXStyleManager::checkCacheOwner(const Ref<Dictionary>& styles) {
    if (styles == cacheOwner_.lock()) return;
    cacheOwner_ = styles;
    dropSynthesized();
}

void KXStyleManager::removeAllObjects() {
    Ref<Dictionary> styles = activeStyles();
    if (styles) styles->removeAllObjects();
    dropSynthesized();
}

void KXStyleManager::addStyle(const Ref<KXStyle>& style) {
    Ref<Dictionary> styles = activeStyles();
    if (!style || !styles || !style->uid().isString()) return;
    const std::string& uid = style->uidText();
    if (uid == kKXStyleGlobal) {
        if (Ref<KXStyle> base = getStyle(Value("kxdefault"))) style->completeFromStyle(*base);
    } else if (Ref<KXStyle> builtIn = defaultStyle(uid)) {
        style->completeFromStyle(*builtIn);
    }
    KXAppDelegate::appDelegate()->addAssetWithDecoratedIdToDict(Value(style), uid, *styles);
    dropSynthesized();
}

namespace {

std::uint64_t load64(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

std::uint64_t load32(const char* p) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

// Equal texts, compared in place a word at a time, the last word overlapping the one before:
// ids and context modifiers are a few characters each, fewer than a call into the C library
// or a loop over the bytes costs.
[[gnu::always_inline]] inline bool sameText(std::string_view a, std::string_view b) {
    std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n >= 8) {
        for (; n > 8; p += 8, q += 8, n -= 8) {
            if (load64(p) != load64(q)) return false;
        }
        return load64(p + n - 8) == load64(q + n - 8);
    }
    if (n >= 4) return ((load32(p) ^ load32(q)) | (load32(p + n - 4) ^ load32(q + n - 4))) == 0;
    if (n == 0) return true;
    return p[0] == q[0] && p[n >> 1] == q[n >> 1] && p[n - 1] == q[n - 1];
}

// The answers getStyle keeps, by id, misses as well (a null answer): open addressing over a
// power-of-two table at most a quarter full, where most lookups find their id at the first
// place they look (a longer run of probes costs a mispredicted branch or two). The keys sit
// apart from the answers, each with its id's hash (0 marks a free entry) and the id's words,
// so a lookup reads its id once and, for an id of up to 16 bytes, compares one key in place,
// hit or miss, without following a pointer to the kept text.
class FoundStyles {
public:
    // An id as the table knows it: its size, its first and last words, which for an id of up to
    // 16 bytes hold every byte of it (two words overlapping, or three bytes), and its hash. For
    // a longer id the words are its last 16 bytes and the hash also mixes the bytes before.
    struct Key {
        std::uint64_t hash = 0;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        std::size_t size = 0;
    };

    // The words are multiplied wide and the halves of the product multiplied again, which mixes
    // every bit down to the low ones the table indexes by (one multiplication left ids that
    // differ in their last letters crowded).
    static Key keyOf(std::string_view id) {
        const char* p = id.data();
        std::size_t n = id.size();
        Key key;
        key.size = n;
        std::uint64_t seed = 0x9e3779b97f4a7c15ull ^ n;
        if (n > 16) {
            for (; n > 16; p += 16, n -= 16) seed = fold(load64(p) ^ kSpread, load64(p + 8) ^ seed);
            key.first = load64(p + n - 16);
            key.last = load64(p + n - 8);
        } else if (n >= 8) {
            key.first = load64(p);
            key.last = load64(p + n - 8);
        } else if (n >= 4) {
            key.first = load32(p);
            key.last = load32(p + n - 4);
        } else if (n > 0) {
            const auto byte = [&](std::size_t i) { return std::uint64_t(static_cast<unsigned char>(p[i])); };
            key.first = (byte(0) << 16) | (byte(n >> 1) << 8) | byte(n - 1);
        }
        const unsigned __int128 product = wide(key.first ^ kSpread, key.last ^ seed);
        const auto low = static_cast<std::uint64_t>(product);
        const auto high = static_cast<std::uint64_t>(product >> 64);
        key.hash = fold(low ^ kLow, high ^ kHigh);
        if (key.hash == 0) key.hash = 1;
        return key;
    }

    // The kept answer for the id, or null when none is kept.
    const Ref<KXStyle>* find(std::string_view id, const Key& key) const {
        if (keys_.empty()) return nullptr;
        const std::size_t mask = keys_.size() - 1;
        for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
            const Key& kept = keys_[i];
            if (kept.hash == key.hash && kept.first == key.first && kept.last == key.last && kept.size == key.size &&
                (key.size <= 16 || sameText(answers_[i].id, id)))
                return &answers_[i].style;
            if (kept.hash == 0) return nullptr;
        }
    }

    // Keeps the answer for an id that find did not answer.
    void add(std::string_view id, const Key& key, Ref<KXStyle> style) {
        if ((size_ + 1) * 4 > keys_.size()) grow();
        place(key, Answer{key.size > 16 ? std::string(id) : std::string(), std::move(style)});
        ++size_;
    }

    std::size_t size() const { return size_; }

    void clear() {
        keys_.clear();
        answers_.clear();
        size_ = 0;
    }

private:
    static constexpr std::uint64_t kSpread = 0xa0761d6478bd642full;
    static constexpr std::uint64_t kLow = 0xe7037ed1a0b428dbull;
    static constexpr std::uint64_t kHigh = 0x8ebc6af09c88c6e3ull;

    static unsigned __int128 wide(std::uint64_t a, std::uint64_t b) { return static_cast<unsigned __int128>(a) * b; }

    // The halves of the wide product, one over the other.
    static std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 product = wide(a, b);
        return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    }

    // The text is kept only for ids longer than their key's words.
    struct Answer {
        std::string id;
        Ref<KXStyle> style;
    };

    void place(const Key& key, Answer&& answer) {
        const std::size_t mask = keys_.size() - 1;
        std::size_t i = key.hash & mask;
        while (keys_[i].hash != 0) i = (i + 1) & mask;
        keys_[i] = key;
        answers_[i] = std::move(answer);
    }

    void grow() {
        std::vector<Key> oldKeys = std::move(keys_);
        std::vector<Answer> oldAnswers = std::move(answers_);
        const std::size_t capacity = oldKeys.empty() ? 64 : oldKeys.size() * 2;
        keys_.assign(capacity, Key());
        answers_.clear();
        answers_.resize(capacity);
        for (std::size_t i = 0; i < oldKeys.size(); ++i) {
            if (oldKeys[i].hash != 0) place(oldKeys[i], std::move(oldAnswers[i]));
        }
    }

    std::vector<Key> keys_;
    std::vector<Answer> answers_;
    std::size_t size_ = 0;
};

// What getStyle answered on this thread, and what the answers hold for: the registry (the
// current configuration's "styles", taken anew only when the configuration manager's count of
// changes moves, since finding it costs several times the lookup it serves), its size, and the
// delegate's context that picks a variant (locale, orientation). Each thread keeps its own,
// so a lookup takes no lock and no reference but the one it answers.
struct ThreadLookups {
    const KXStyleManager* manager = nullptr;
    std::uint64_t changes = 0;
    Ref<Dictionary> styles;
    std::size_t count = 0;
    // The delegate the context was taken from, held weakly: a gone delegate is never mistaken
    // for a new one at its address.
    Weak<const Object> delegate;
    const KXAppDelegate* delegateAddress = nullptr;
    // The application's delegate as last found on the main thread (null when not one of ours),
    // and the application's count of delegate changes then.
    const KXAppDelegate* appDelegate = nullptr;
    std::uint64_t appChanges = 0;
    bool appDelegateKnown = false;
    std::string locale, language, country, orientation;
    int statusBarOrientation = 0;
    FoundStyles found;

    bool holdsFor(const KXAppDelegate* current) const {
        if (delegateAddress != current || (current && delegate.expired()) ||
            count != (styles ? styles->count() : 0))
            return false;
        if (!current) return true;
        return sameText(orientation, current->currentOrientationModifier) &&
               sameText(locale, current->currentLocaleModifier) && sameText(language, current->currentLanguage) &&
               sameText(country, current->currentCountry) &&
               (!orientation.empty() || statusBarOrientation == current->statusBarOrientation());
    }

    void keepFor(const KXAppDelegate* current) {
        found.clear();
        count = styles ? styles->count() : 0;
        delegate = current ? current->weak_from_this() : Weak<const Object>();
        delegateAddress = current;
        if (current) {
            locale = current->currentLocaleModifier;
            language = current->currentLanguage;
            country = current->currentCountry;
            orientation = current->currentOrientationModifier;
            statusBarOrientation = orientation.empty() ? current->statusBarOrientation() : 0;
        }
    }
};

// The delegate whose context picks a variant. On the main thread the application's, found anew
// only when the application reports its delegate may have changed, and used unreferenced
// meanwhile (the application holds it, and changes it on the main thread only); recognised as
// one of ours then rather than cast on every lookup. Elsewhere, or when the application's
// delegate is not one of ours, the installed one, kept in `held` for the lookup.
const KXAppDelegate* contextDelegate(ThreadLookups& kept, Ref<const Object>& held) {
    if (plat::Thread::isMainThread()) {
        if (!kept.appDelegateKnown || kept.appChanges != plat::Application::delegateChanges()) {
            Ref<Object> object = plat::Application::sharedApplication()->delegate();
            kept.appDelegate = dynamic_cast<const KXAppDelegate*>(object.get());
            kept.appChanges = plat::Application::delegateChanges();  // after the application was made
            kept.appDelegateKnown = true;
        }
        if (kept.appDelegate) return kept.appDelegate;
    }
    Ref<KXAppDelegate> installed = KXAppDelegate::appDelegate();
    const KXAppDelegate* delegate = installed.get();
    held = std::move(installed);
    return delegate;
}

ThreadLookups& lookupsOfThisThread(KXStyleManager& manager) {
    thread_local ThreadLookups kept;
    // The count is read before anything is taken: a change made meanwhile moves it again, so
    // the next lookup looks afresh.
    const std::uint64_t changes = KXConfigChangeCount();
    if (kept.manager != &manager || kept.changes != changes) {
        kept.manager = &manager;
        kept.changes = changes;
        kept.styles = manager.activeStyles();
        kept.found.clear();
        kept.count = static_cast<std::size_t>(-1);  // the context is taken on the lookup
    }
    return kept;
}

}  // namespace

Ref<KXStyle> KXStyleManager::getStyle(const Value& styleId) {
    const std::string* text = styleId.string();
    if (!text || text->empty()) return nullptr;
    const std::string& id = *text;
    // Every view, cell and layout pass asks for styles by id: answers are kept until the
    // registry or the context that picks a variant changes.
    ThreadLookups& kept = lookupsOfThisThread(*this);
    Ref<const Object> held;
    const KXAppDelegate* delegate = kept.styles ? contextDelegate(kept, held) : nullptr;
    if (!kept.holdsFor(delegate)) kept.keepFor(delegate);
    const FoundStyles::Key key = FoundStyles::keyOf(id);
    if (const Ref<KXStyle>* answer = kept.found.find(id, key)) {
        // A kept miss is answered without copying its empty reference: the copy writes both
        // words and reads one back at once, which waits on the write.
        if (!*answer) return nullptr;
        return *answer;
    }
    Ref<KXStyle> found;
    if (kept.styles) found = delegate->getAssetWithSimpleIdFromDict(id, *kept.styles).as<KXStyle>();
    if (!found) found = defaultStyle(id);
    if (kept.found.size() >= 1024) kept.found.clear();  // ids made up on the fly must not pile up
    kept.found.add(id, key, found);
    return found;
}

Ref<KXStyle> KXStyleManager::getStyleOrGlobalDefault(const Value& styleId) {
    if (Ref<KXStyle> style = getStyle(styleId)) return style;
    return getStyle(Value(kKXStyleGlobal));
}

bool KXStyleManager::styleExists(const Value& styleId) {
    if (!styleId.isString()) return false;
    Ref<Dictionary> styles = activeStyles();
    if (styles && KXAppDelegate::appDelegate()->assetExistsInDict(styleId.str(), *styles)) return true;
    return isDefaultStyle(styleId);
}

bool KXStyleManager::isDefaultStyle(const Value& styleId) const {
    return styleId.isString() && defaultStyles_.contains(styleId.str());
}

// ---- synthesis

std::string KXStyleManager::styleIdSynthesizedFromStyleIdByAddingStyleIdWithContext(const Value& baseId,
                                                                                     const Value& addedId,
                                                                                     const Value& context) {
    std::string out;
    if (isEmptyText(baseId)) {
        out = "$>";
    } else if (baseId.str().starts_with("$>")) {
        out = baseId.str();
    } else {
        out = "$>" + baseId.str();
    }
    if (isEmptyText(addedId)) {
        out += isEmptyText(context) ? std::string("[*]+") : "[" + context.str() + "]+";
    } else if (addedId.str().starts_with("$>")) {
        const std::string& a = addedId.str();
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a.compare(i, 2, "$>") == 0) {
                ++i;
                continue;
            }
            out += a[i];
        }
    } else {
        out += "[" + addedId.str() + "]+";
    }
    return out;
}

Ref<KXStyle> KXStyleManager::styleSynthesizedFromStyleByAddingStyle(const Ref<KXStyle>& base,
                                                                    const Ref<KXStyle>& added) {
    Ref<KXStyle> b = base ? base : emptyStyle("*");
    Ref<KXStyle> a = added ? added : emptyStyle("*");
    auto out = std::make_shared<KXStyle>();
    out->addStyle(*b);
    out->addStyle(*a);
    out->uid_ = styleIdSynthesizedFromStyleIdByAddingStyleIdWithContext(base ? base->uid() : Value(),
                                                                         added ? added->uid() : Value(), Value());
    return out;
}

Ref<KXStyle> KXStyleManager::styleSynthesizedFromStyleByAddingStyleIdWithContext(const Ref<KXStyle>& base,
                                                                                 const Value& styleId,
                                                                                 const Value& context) {
    Ref<KXStyle> added = getStyle(styleId);
    if (!added) {
        added = emptyStyle(!isEmptyText(styleId) ? styleId.str() : !isEmptyText(context) ? context.str() : "*");
    }
    return styleSynthesizedFromStyleByAddingStyle(base, added);
}

Ref<KXStyle> KXStyleManager::styleSynthesizedFromStyles(const std::vector<Ref<KXStyle>>& styles) {
    auto out = std::make_shared<KXStyle>();
    std::string uid;
    for (const Ref<KXStyle>& s : styles) {
        if (!s) continue;
        out->addStyle(*s);
        uid += "[" + s->uidText() + "]+";
    }
    out->uid_ = uid;
    return out;
}

Ref<KXStyle> KXStyleManager::styleSynthesizedFromStyleIds(const std::vector<std::string>& styleIds) {
    Ref<Dictionary> styles = activeStyles();
    checkCacheOwner(styles);
    std::string key;
    for (const std::string& id : styleIds) key += id + '\0';
    if (auto it = synthesized_.find(key); it != synthesized_.end()) return it->second->copy();
    std::vector<Ref<KXStyle>> found;
    for (const std::string& id : styleIds) {
        Ref<KXStyle> s = getStyle(Value(id));
        found.push_back(s ? s : emptyStyle("*"));
    }
    Ref<KXStyle> out = styleSynthesizedFromStyles(found);
    synthesized_[key] = out->copy();
    return out;
}

std::string KXStyleManager::styleIdSynthesizedFromStyleIds(const std::vector<std::string>& styleIds) {
    std::string out = "$>";
    for (const std::string& id : styleIds) {
        if (getStyle(Value(id))) out += "[" + id + "]+";
    }
    return out;
}

// ---- enumerations

const std::vector<int>& KXStyleManager::getSizes() { return kSizes.values; }
const std::vector<int>& KXStyleManager::getAlignments() { return kAlignments.values; }
const std::vector<int>& KXStyleManager::getPositions() { return kPositions.values; }
const std::vector<int>& KXStyleManager::getScales() { return kScales.values; }
std::vector<std::string> KXStyleManager::getLocalizedSizeNames() { return kSizes.names(); }
std::vector<std::string> KXStyleManager::getLocalizedAlignmentNames() { return kAlignments.names(); }
std::vector<std::string> KXStyleManager::getLocalizedPositionNames() { return kPositions.names(); }
std::vector<std::string> KXStyleManager::getLocalizedScaleNames() { return kScales.names(); }
std::string KXStyleManager::getLocalizedSizeNameForSize(int size) { return kSizes.nameFor(size); }
std::string KXStyleManager::getLocalizedAlignmentNameForAlignment(int a) { return kAlignments.nameFor(a); }
std::string KXStyleManager::getLocalizedPositionNameForPosition(int p) { return kPositions.nameFor(p); }
std::string KXStyleManager::getLocalizedScaleNameForScale(int s) { return kScales.nameFor(s); }

// ---- CSS

std::string KXStyleManager::cssStyleStringFromStyleId(const Value& styleId) {
    return cssStyleStringFromStyle(sharedInstance()->getStyleOrGlobalDefault(styleId).get());
}

std::string KXStyleManager::cssStyleStringFromStyle(const KXStyle* style) {
    std::string body;
    auto add = [&body](std::string_view name, const std::string& value) {
        body.append(name).append(": ").append(value).append("; ");
    };
    auto cssColor = [](const std::string& color) {
        int alpha = KXStyle::alphaComponentFromColorString(Value(color));
        if (alpha < 255) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%f)", KXStyle::redComponentFromColorString(Value(color)),
                          KXStyle::greenComponentFromColorString(Value(color)),
                          KXStyle::blueComponentFromColorString(Value(color)), alpha / 255.0);
            return std::string(buf);
        }
        return KXStyle::colorStringWithoutAlphaFromColorString(Value(color));
    };
    if (style) {
        if (!style->fontNameText().empty()) add("font-family", style->fontNameText());
        int size = style->fontSize_ > 0 ? checkedInteger<int>(style->fontSize_) : style->elementSize_;
        if (size != 0) add("font-size", describeNumber(Value(static_cast<double>(KXUserInterface::getFontSizeFromElementSize(size)))));
        if (!style->colorText(KXStyle::kFore).empty()) add("color", cssColor(style->colorText(KXStyle::kFore)));
        if (!style->colorText(KXStyle::kBack).empty())
            add("background-color", cssColor(style->colorText(KXStyle::kBack)));
        switch (style->elementAlignment_) {
            case 1: add("text-align", "left"); break;
            case 2: add("text-align", "center"); break;
            case 3: add("text-align", "right"); break;
            default: break;
        }
    }
    return "{ " + body + "}";
}

// ---- views

void KXStyleManager::setupViewWithStyle(const Ref<Object>& target, const Ref<KXStyle>& given) {
    if (!target) return;
    Ref<KXStyle> style = given ? given : sharedInstance()->getStyle(Value(kKXStyleGlobal));
    if (!style) return;
    const std::string& back = style->colorText(KXStyle::kBack);
    auto* view = dynamic_cast<plat::View*>(target.get());
    auto* textView = dynamic_cast<plat::TextView*>(target.get());
    auto* kxTextView = dynamic_cast<KXTextView*>(target.get());

    if (view && !kxTextView) {
        if (KXStyle::isColorStringGradient(Value(back))) {
            view->setOpaque(false);
            view->setBackgroundColor(plat::Color::clearColor());
        } else if (KXStyle::alphaComponentFromColorString(style->backColor() ? Value(back) : Value()) == 255) {
            view->setOpaque(true);
            view->setBackgroundColor(style->backUIColor());
        } else {
            view->setOpaque(false);
            view->setBackgroundColor(style->genBackColor() != 0 ? plat::Color::clearColor() : style->backUIColor());
        }
    }

    if (auto* label = dynamic_cast<plat::Label*>(target.get())) {
        label->setTextColor(style->foreUIColor());
        label->setHighlightedTextColor(style->foreHighlightUIColor());
        label->setFont(KXUserInterface::getFontFromStyle(style));
        label->setTextAlignment(alignmentOf(*style));
        if (auto* kxLabel = dynamic_cast<KXLabel*>(label)) kxLabel->setPosition(style->elementPosition_);
    } else if (auto* button = dynamic_cast<KXButton*>(target.get())) {
        // The button draws itself from the style of that id at each layout.
        button->setStyleId(given ? std::optional<std::string>(given->uidText()) : std::nullopt);
    } else if (auto* field = dynamic_cast<plat::TextField*>(target.get())) {
        field->setTextColor(style->foreUIColor());
        field->setFont(KXUserInterface::getFontFromStyle(style));
        field->setTextAlignment(alignmentOf(*style));
        const int border = style->borderSize_;
        field->setBorderStyle(border == 1 || border == -2   ? plat::TextBorderStyle::Line
                              : border == -1 || border == 0 ? plat::TextBorderStyle::None
                                                            : plat::TextBorderStyle::Bezel);
    } else if (kxTextView) {
        kxTextView->setBackgroundColor(plat::Color::white(1, 0));
        const Value back = style->backColor() ? Value(style->colorText(KXStyle::kBack)) : Value();
        if (KXStyle::alphaComponentFromColorString(back) == 255) {
            kxTextView->setOpaque(true);
            kxTextView->setFillColor(style->backUIColor());
        } else {
            kxTextView->setOpaque(false);
            kxTextView->setFillColor(style->genBackColor() != 0 ? plat::Color::clearColor() : style->backUIColor());
        }
        kxTextView->setBorderWidth(style->actualBorderSize());
        kxTextView->setFont(KXUserInterface::getFontFromStyle(style));
        kxTextView->setTextColor(style->foreUIColor());
        kxTextView->setTextAlignment(alignmentOf(*style));
    } else if (textView) {
        textView->setFont(KXUserInterface::getFontFromStyle(style));
        textView->setTextColor(style->foreUIColor());
        textView->setTextAlignment(alignmentOf(*style));
    } else if (auto* rating = dynamic_cast<KXRating*>(target.get())) {
        rating->setAlignment(style->elementAlignment_);
        rating->setCellSize(style->elementSize_);
    } else if (auto* gradientView = dynamic_cast<KXGradientView*>(target.get())) {
        const Value backValue(back);
        if (KXStyle::isColorStringGradient(backValue)) {
            gradientView->setGradient(KXStyle::gradientFromColorString(backValue));
            gradientView->setGradientAngle(KXStyle::gradientAngleFromColorString(backValue));
        } else {
            gradientView->setBackgroundColor(style->backUIColor());
        }
        gradientView->setBorderSize(static_cast<int>(style->actualBorderSize()));
        gradientView->setBorderColor(style->borderUIColor());
    } else if (auto* holder = dynamic_cast<KXImageHolder*>(target.get())) {
        Ref<KXStyle> own = given ? given : sharedInstance()->getStyle(Value(kKXStyleImage));
        holder->setStyle(own);
        const int border = own ? own->borderSize_ : 0;
        holder->displayBorder = border != -999 && border != 0;
    } else if (auto* item = dynamic_cast<plat::BarButtonItem*>(target.get())) {
        if (!legacyBarAppearance()) return;
        if (item->customView()) {
            setupViewWithStyle(item->customView(), given);
        } else {
            item->setTintColor(item->image() ? style->actionUIColor() : style->backUIColor());
        }
    } else if (auto* segmented = dynamic_cast<plat::SegmentedControl*>(target.get())) {
        if (legacyBarAppearance()) segmented->setTintColor(style->backUIColor());
    } else if (view && respondsToSetFont(target->classInfo())) {
        target->setValueForKey(Value(KXUserInterface::getFontFromStyle(style)), "font");
    }
}

plat::Rect KXStyleManager::positionRectInRectWithStyle(const plat::Rect& rect, const plat::Rect& container,
                                                       const KXStyle* style) {
    const unsigned alignment = style ? style->elementAlignment_ : 0;
    const unsigned position = style ? style->elementPosition_ : 0;
    const double w = rect.size.width, h = rect.size.height;
    const plat::Point o = container.origin;
    const plat::Size s = container.size;
    double x = alignment == 1 ? o.x : alignment == 2 ? o.x + s.width / 2 - w / 2 : o.x + s.width - w;
    double y = position == 2 ? o.y : position == 3 ? o.y + s.height / 2 - h / 2 : o.y + s.height - h;
    return {x, y, w, h};
}

void KXStyleManager::layoutValue(plat::View* valueView, plat::Size valueSize, const KXStyle* valueStyle,
                                 const plat::Rect& rect, plat::Size inset, plat::Label* labelView,
                                 plat::Size labelSize, const KXStyle* labelStyle, double labelWidth) {
    KXLabeledValueRects r =
        KXLabeledValueLayout(rect, inset, valueSize, valueStyle, labelSize, labelStyle, labelWidth, 2.0);
    if (labelView) {
        labelView->setHidden(r.label.isEmpty());
        const unsigned a = labelStyle ? labelStyle->elementAlignment_ : 0;
        labelView->setTextAlignment(a == 2   ? plat::TextAlignment::Center
                                    : a == 3 ? plat::TextAlignment::Right
                                             : plat::TextAlignment::Left);
        labelView->setFrame(r.label);
    }
    if (valueView) valueView->setFrame(r.value);
}

}  // namespace kx
