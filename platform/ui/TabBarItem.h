#pragma once
// One tab's entry on a tab bar: a title and an image (with an optional selected image), or one
// of the platform's system items, a tag and a badge text. Created by name as "UITabBarItem".
#include <optional>
#include <string>
#include <string_view>

#include "platform/graphics/Color.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

class Image;

// Values as the platform's.
enum class TabBarSystemItem {
    More = 0, Favorites, Featured, TopRated, Recents, Contacts, History, Bookmarks, Search, Downloads, MostRecent,
    MostViewed,
};

// How an image is drawn: tinted by the bar (template) or in its own colours (original).
enum class ImageRenderingMode { Automatic = 0, AlwaysOriginal = 1, AlwaysTemplate = 2 };

class TabBarItem : public kx::Object {
    KX_DECLARE_CLASS(TabBarItem)

public:
    TabBarItem();
    ~TabBarItem() override;
    // initWithTitle:image:tag:
    static kx::Ref<TabBarItem> withTitle(std::string title, kx::Ref<Image> image, long tag);
    // initWithTabBarSystemItem:tag: (the title is the system's own and cannot change)
    static kx::Ref<TabBarItem> withSystemItem(TabBarSystemItem item, long tag);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const kx::Ref<Image>& image() const { return image_; }
    void setImage(kx::Ref<Image> image);
    const kx::Ref<Image>& selectedImage() const { return selectedImage_; }
    void setSelectedImage(kx::Ref<Image> image);
    ImageRenderingMode imageRenderingMode() const { return renderingMode_; }
    void setImageRenderingMode(ImageRenderingMode mode) { renderingMode_ = mode; }
    std::optional<TabBarSystemItem> systemItem() const { return systemItem_; }
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    // None (an empty text counts as none) hides the badge.
    const std::optional<std::string>& badgeValue() const { return badge_; }
    void setBadgeValue(std::optional<std::string> badge);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    // The title a system item shows.
    static std::string_view systemItemTitle(TabBarSystemItem item);

    // The title text colours of every tab bar item, by state (the appearance proxy's).
    static std::optional<Color> appearanceTitleColor(bool selected);
    static void setAppearanceTitleColor(const std::optional<Color>& color, bool selected);

    // The bar showing the item (not retained); told of every change.
    void setOwner(const kx::Ref<kx::Object>& owner) { owner_ = owner; }

private:
    void changed();

    std::string title_;
    kx::Ref<Image> image_;
    kx::Ref<Image> selectedImage_;
    ImageRenderingMode renderingMode_ = ImageRenderingMode::Automatic;
    std::optional<TabBarSystemItem> systemItem_;
    long tag_ = 0;
    std::optional<std::string> badge_;
    bool enabled_ = true;
    kx::Weak<kx::Object> owner_;
};

}  // namespace plat
