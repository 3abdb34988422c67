#pragma once
// A push button: a title, an image and a background image per control state (a state with
// none of its own shows the normal state's), a title label and an image view laid out in the
// content rectangle, and the platform's button types. Created by name as "UIButton".
#include <map>
#include <optional>
#include <string>

#include "platform/ui/Control.h"

namespace plat {

class Image;
class ImageView;
class Label;

// Values as the platform's; RoundedRect is the plain system button.
enum class ButtonType { Custom = 0, RoundedRect = 1, DetailDisclosure = 2, InfoLight = 3, InfoDark = 4, ContactAdd = 5 };

class Button : public Control {
    KX_DECLARE_CLASS(Button)
public:
    Button();
    explicit Button(const Rect& frame);
    ~Button() override;

    static kx::Ref<Button> buttonWithType(ButtonType type);
    ButtonType buttonType() const { return type_; }

    // ---- per-state content; the getters fall back to the normal state
    void setTitleForState(const std::optional<std::string>& title, unsigned state);
    std::optional<std::string> titleForState(unsigned state) const;
    void setTitleColorForState(const std::optional<Color>& color, unsigned state);
    // Without a colour of its own: white for custom buttons, the tint for the others
    // (grey when disabled).
    Color titleColorForState(unsigned state) const;
    void setTitleShadowColorForState(const std::optional<Color>& color, unsigned state);
    std::optional<Color> titleShadowColorForState(unsigned state) const;
    void setImageForState(const kx::Ref<Image>& image, unsigned state);
    kx::Ref<Image> imageForState(unsigned state) const;
    void setBackgroundImageForState(const kx::Ref<Image>& image, unsigned state);
    kx::Ref<Image> backgroundImageForState(unsigned state) const;

    // What the current state shows.
    std::string currentTitle() const { return titleForState(state()).value_or(std::string()); }
    Color currentTitleColor() const { return titleColorForState(state()); }
    kx::Ref<Image> currentImage() const { return imageForState(state()); }
    kx::Ref<Image> currentBackgroundImage() const { return backgroundImageForState(state()); }

    // The label and image view that show the title and image (subviews made with the button).
    const kx::Ref<Label>& titleLabel() const { return titleLabel_; }
    const kx::Ref<ImageView>& imageView() const { return imageView_; }

    EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(const EdgeInsets& insets);
    EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(const EdgeInsets& insets);
    EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(const EdgeInsets& insets);
    bool showsTouchWhenHighlighted() const { return showsTouch_; }
    void setShowsTouchWhenHighlighted(bool on);
    bool adjustsImageWhenHighlighted() const { return adjustsImageWhenHighlighted_; }
    void setAdjustsImageWhenHighlighted(bool on) { adjustsImageWhenHighlighted_ = on; }
    // The colour of the system types' title and glyph; the system blue unless set.
    Color tintColor() const;
    void setTintColor(const std::optional<Color>& color);

    // Geometry hooks, in the platform's order: background in the bounds, content inside the
    // content insets, title and image inside the content.
    virtual Rect backgroundRectForBounds(const Rect& bounds) const;
    virtual Rect contentRectForBounds(const Rect& bounds) const;
    virtual Rect titleRectForContentRect(const Rect& contentRect) const;
    virtual Rect imageRectForContentRect(const Rect& contentRect) const;

    void setEnabled(bool enabled) override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;
    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    // The title and image side by side plus the content insets; the glyph types are 22 × 22.
    Size sizeThatFits(Size size) const override;
    std::string dumpText() const override;

    // ---- values by key (geometry as its text form, colours as colour objects)
    kx::Value titleValue() const;
    void setTitleValue(kx::Value v);
    kx::Value contentEdgeInsetsValue() const;
    void setContentEdgeInsetsValue(kx::Value v);
    int buttonTypeValue() const { return static_cast<int>(type_); }

private:
    template <class T>
    using PerState = std::map<unsigned, T>;
    template <class T>
    static std::optional<T> lookup(const PerState<T>& map, unsigned state);

    // The title's and image's sizes and places inside the content rectangle.
    void contentLayout(const Rect& content, Rect* titleRect, Rect* imageRect) const;
    void refreshContent();
    bool isGlyphType() const;

    ButtonType type_ = ButtonType::Custom;
    PerState<std::string> titles_;
    PerState<Color> titleColors_;
    PerState<Color> titleShadowColors_;
    PerState<kx::Ref<Image>> images_;
    PerState<kx::Ref<Image>> backgroundImages_;
    kx::Ref<Label> titleLabel_;
    kx::Ref<ImageView> imageView_;
    EdgeInsets contentInsets_;
    EdgeInsets titleInsets_;
    EdgeInsets imageInsets_;
    bool showsTouch_ = false;
    bool adjustsImageWhenHighlighted_ = true;
    std::optional<Color> tint_;
};

}  // namespace plat
