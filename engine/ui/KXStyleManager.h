#pragma once
// The style manager: 31 built-in styles of its own and, per configuration, the styles the
// configuration defines (kept in the current configuration's "styles", by decorated id). It
// finds styles by id, synthesizes combined styles by overlaying one on another, names the
// enumerated style values, writes a style as a CSS declaration block, and applies a style to
// the engine's views.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {
class Label;
class View;
}  // namespace plat

namespace kx {

class Array;
class Dictionary;
class KXAppDelegate;
class KXStyle;

// Built-in style ids.
inline constexpr const char* kKXStyleGlobal = "global";
inline constexpr const char* kKXStyleChrome = "chrome";
inline constexpr const char* kKXStyleLabel = "label";
inline constexpr const char* kKXStyleValue = "value";
inline constexpr const char* kKXStylePopover = "popover";
inline constexpr const char* kKXStylePopoverMenu = "popover_menu";
inline constexpr const char* kKXStyleListDefault = "list_default";
inline constexpr const char* kKXStyleListValue1Text = "list_value1_text";
inline constexpr const char* kKXStyleListValue1Detail = "list_value1_detail";
inline constexpr const char* kKXStyleListValue2Text = "list_value2_text";
inline constexpr const char* kKXStyleListValue2Detail = "list_value2_detail";
inline constexpr const char* kKXStyleListSubtitleText = "list_subtitle_text";
inline constexpr const char* kKXStyleListSubtitleDetail = "list_subtitle_detail";
inline constexpr const char* kKXStyleListAccessory = "list_accessory";
inline constexpr const char* kKXStyleImage = "image";
inline constexpr const char* kKXStyleStretchImage = "stretch_image";
inline constexpr const char* kKXStyleClearImage = "clear_image";
inline constexpr const char* kKXStyleBackImage = "back_image";
inline constexpr const char* kKXStyleForeImage = "fore_image";
inline constexpr const char* kKXStyleBadge = "badge";
inline constexpr const char* kKXStyleImageBadge = "image_badge";
inline constexpr const char* kKXStyleTextBadge = "text_badge";
inline constexpr const char* kKXStyleTableHeaderFooter = "tableHeaderFooter";
inline constexpr const char* kKXStyleEdit = "edit";
inline constexpr const char* kKXStylePrompt = "prompt";
inline constexpr const char* kKXStyleErrorView = "error_view";
inline constexpr const char* kKXStyleWait = "wait";
inline constexpr const char* kKXStyleKXTabBar = "KXTabBar";
// Ids screens look up that have no built-in style.
inline constexpr const char* kKXStyleKXToolBar = "KXToolBar";
inline constexpr const char* kKXStyleKXTitleBar = "KXTitleBar";
inline constexpr const char* kKXStyleKXSearchBar = "KXSearchBar";

class KXStyleManager : public Object {
    KX_DECLARE_CLASS(KXStyleManager)

public:
    KXStyleManager();
    static Ref<KXStyleManager> sharedInstance();

    // ---- registry
    // The current configuration's "styles"; null when none is current.
    Ref<Dictionary> activeStyles();
    // Empties the configuration's styles (the built-ins stay) and drops synthesized styles.
    void removeAllObjects();
    // Completes the style from the built-in of its id ("global" from "kxdefault") and files
    // it under its decorated uid.
    void addStyle(const Ref<KXStyle>& style);
    // The configured variant for the current context, else the built-in, else null.
    Ref<KXStyle> getStyle(const Value& styleId);
    // getStyle, else "global".
    Ref<KXStyle> getStyleOrGlobalDefault(const Value& styleId);
    bool styleExists(const Value& styleId);
    bool isDefaultStyle(const Value& styleId) const;
    // The built-in of that id, or null.
    Ref<KXStyle> defaultStyle(std::string_view styleId) const;

    // ---- synthesis; each result is a new style the caller may change
    // The base (or an empty style "*") with the added style (or an empty "*") laid over it.
    Ref<KXStyle> styleSynthesizedFromStyleByAddingStyle(const Ref<KXStyle>& base, const Ref<KXStyle>& added);
    // The added style is the registered one of the id; when there is none, an empty style
    // named by the id, the context, or "*".
    Ref<KXStyle> styleSynthesizedFromStyleByAddingStyleIdWithContext(const Ref<KXStyle>& base, const Value& styleId,
                                                                     const Value& context);
    // "$>base[added]+" (see the rules in the source).
    static std::string styleIdSynthesizedFromStyleIdByAddingStyleIdWithContext(const Value& baseId,
                                                                               const Value& addedId,
                                                                               const Value& context);
    // Each style laid over the previous, uid "[a]+[b]+...".
    static Ref<KXStyle> styleSynthesizedFromStyles(const std::vector<Ref<KXStyle>>& styles);
    // The same from ids (a missing one counts as an empty "*"); cached by id until the
    // registry changes.
    Ref<KXStyle> styleSynthesizedFromStyleIds(const std::vector<std::string>& styleIds);
    // "$>" and "[id]+" for each id that is found.
    std::string styleIdSynthesizedFromStyleIds(const std::vector<std::string>& styleIds);

    // ---- enumerations for pickers
    static const std::vector<int>& getSizes();
    static const std::vector<int>& getAlignments();
    static const std::vector<int>& getPositions();
    static const std::vector<int>& getScales();
    static std::vector<std::string> getLocalizedSizeNames();
    static std::vector<std::string> getLocalizedAlignmentNames();
    static std::vector<std::string> getLocalizedPositionNames();
    static std::vector<std::string> getLocalizedScaleNames();
    // The name, "plcUndefined" (localized) for the unset marker, "plcUnknown" otherwise.
    static std::string getLocalizedSizeNameForSize(int size);
    static std::string getLocalizedAlignmentNameForAlignment(int alignment);
    static std::string getLocalizedPositionNameForPosition(int position);
    static std::string getLocalizedScaleNameForScale(int scale);

    // ---- CSS: "{ font-family: ...; font-size: ...; color: ...; ... }"
    static std::string cssStyleStringFromStyleId(const Value& styleId);
    static std::string cssStyleStringFromStyle(const KXStyle* style);

    // ---- views
    // Applies the style (null: "global") to a view or a bar button item.
    static void setupViewWithStyle(const Ref<Object>& view, const Ref<KXStyle>& style);
    // A rectangle of the given size placed in the container by the style's alignment and
    // position (left/centre/else right; top/middle/else bottom).
    static plat::Rect positionRectInRectWithStyle(const plat::Rect& rect, const plat::Rect& container,
                                                  const KXStyle* style);
    // Places a value view and its label in the rectangle (label gap 2); either view may be
    // null. A label whose rectangle is empty is hidden.
    static void layoutValue(plat::View* valueView, plat::Size valueSize, const KXStyle* valueStyle,
                            const plat::Rect& rect, plat::Size inset, plat::Label* labelView, plat::Size labelSize,
                            const KXStyle* labelStyle, double labelWidth);

private:
    void setDefaults();
    void dropSynthesized();
    // Drops the cache when another configuration's registry became current.
    void checkCacheOwner(const Ref<Dictionary>& styles);

    std::unordered_map<std::string, Ref<KXStyle>> defaultStyles_;
    std::unordered_map<std::string, Ref<KXStyle>> synthesized_;
    Weak<Dictionary> cacheOwner_;
};

}  // namespace kx
