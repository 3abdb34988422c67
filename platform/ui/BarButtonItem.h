#pragma once
// A button on a bar: a title, an image, one of the platform's system items, a custom view, or
// a fixed or flexible space. It is not a view itself; the bar shows it through view(), which
// is its custom view or a button made for it. Created by name as "UIBarButtonItem".
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

class Button;
class Image;
class View;

// Values as the platform's.
enum class BarButtonItemStyle { Plain = 0, Bordered = 1, Done = 2 };
enum class BarButtonSystemItem {
    Done = 0, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Compose, Reply, Action, Organize, Bookmarks,
    Search, Refresh, Stop, Camera, Trash, Play, Pause, Rewind, FastForward, Undo, Redo, PageCurl,
};

class BarButtonItem : public kx::Object {
    KX_DECLARE_CLASS(BarButtonItem)
public:
    using Action = std::function<void(BarButtonItem& sender)>;

    BarButtonItem();
    ~BarButtonItem() override;

    static kx::Ref<BarButtonItem> withTitle(std::string title, BarButtonItemStyle style, Action action = {});
    static kx::Ref<BarButtonItem> withImage(kx::Ref<Image> image, BarButtonItemStyle style, Action action = {});
    static kx::Ref<BarButtonItem> withSystemItem(BarButtonSystemItem item, Action action = {});
    static kx::Ref<BarButtonItem> withCustomView(kx::Ref<View> view);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const kx::Ref<Image>& image() const { return image_; }
    void setImage(kx::Ref<Image> image);
    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle style);
    std::optional<BarButtonSystemItem> systemItem() const { return systemItem_; }
    bool isFlexibleSpace() const { return systemItem_ == BarButtonSystemItem::FlexibleSpace; }
    bool isFixedSpace() const { return systemItem_ == BarButtonSystemItem::FixedSpace; }
    const kx::Ref<View>& customView() const { return customView_; }
    void setCustomView(kx::Ref<View> view);
    // The width of a fixed space, or of the item when above 0.
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    // The colour of the title and image; the bar's tint when unset.
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(const std::optional<Color>& color);

    void setAction(Action action) { action_ = std::move(action); }
    const Action& action() const { return action_; }
    // What a tap on the item does: runs the action when enabled.
    void performAction();

    // The text a system item shows (its name, or a symbol for the pictured ones); empty for
    // the spaces.
    static std::string_view systemItemTitle(BarButtonSystemItem item);

    // The view that shows the item: the custom view, or a button made once for it; null for
    // spaces.
    kx::Ref<View> view();
    // The bar's tint, used by the made button where the item has none of its own.
    void setBarTint(const Color& tint);
    // The item's width on a bar: a fixed space's width, the custom view's, or the button's.
    double widthOnBar();

    // ---- values by key (geometry as its text form, colours as colour objects)
    kx::Value tintColorValue() const;
    void setTintColorValue(kx::Value v);
    int styleValue() const { return static_cast<int>(style_); }
    void setStyleValue(int v) { setStyle(static_cast<BarButtonItemStyle>(v)); }

private:
    void updateButton();

    std::string title_;
    kx::Ref<Image> image_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    std::optional<BarButtonSystemItem> systemItem_;
    kx::Ref<View> customView_;
    double width_ = 0;
    bool enabled_ = true;
    long tag_ = 0;
    std::optional<Color> tint_;
    Color barTint_;
    Action action_;
    kx::Ref<Button> button_;
};

}  // namespace plat
