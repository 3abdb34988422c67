#pragma once
// What a screen shows when its data source has no data: a logo, a large message and a smaller
// information text, in the style "error_view" unless another is named.
#include <optional>
#include <string>

#include "platform/ui/View.h"

namespace plat {
class ImageView;
class Label;
}  // namespace plat

namespace kx {

class KXErrorView : public plat::View {
    KX_DECLARE_CLASS(KXErrorView)

public:
    // Tags of the three subviews.
    static constexpr long kImageTag = 13493;
    static constexpr long kMessageTag = 73871;
    static constexpr long kInfoTag = 73872;

    KXErrorView();
    explicit KXErrorView(const plat::Rect& frame);  // initWithFrame:
    ~KXErrorView() override;

    // Plain setters: the texts show at the next layout.
    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> message) { message_ = std::move(message); }
    const std::optional<std::string>& info() const { return info_; }
    void setInfo(std::optional<std::string> info) { info_ = std::move(info); }
    // Empty means "error_view".
    const std::optional<std::string>& styleId() const { return styleId_; }
    void setStyleId(std::optional<std::string> styleId) { styleId_ = std::move(styleId); }

    const Ref<plat::ImageView>& imageView() const { return imageView_; }
    const Ref<plat::Label>& messageLabel() const { return messageLabel_; }
    const Ref<plat::Label>& infoLabel() const { return infoLabel_; }

    void layoutSubviews() override;

private:
    void setUp();

    std::optional<std::string> message_, info_, styleId_;
    Ref<plat::ImageView> imageView_;
    Ref<plat::Label> messageLabel_, infoLabel_;
};

}  // namespace kx
