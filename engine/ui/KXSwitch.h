#pragma once
// The image-drawn switch with two texts riding along with the knob: the localized "ON" and
// "OFF" unless made with other words (a boolean format's own words for true and false).
#include <string>

#include "engine/ui/KXImageSwitch.h"

namespace plat {
class Label;
class Switch;
class View;
}

namespace kx {

class KXSwitch : public KXImageSwitch {
    KX_DECLARE_CLASS(KXSwitch)
public:
    KXSwitch();
    explicit KXSwitch(const plat::Rect& frame);
    ~KXSwitch() override;

    // switchWithOnText:andOffText: a switch of zero frame showing the two texts.
    static Ref<KXSwitch> switchWithOnTextAndOffText(const std::string& onText, const std::string& offText);

    const Ref<plat::Label>& onLabel() const { return onLabel_; }
    const Ref<plat::Label>& offLabel() const { return offLabel_; }
    std::string onText() const;
    void setOnText(const std::string& text);
    std::string offText() const;
    void setOffText(const std::string& text);

    // As wide as the wider text plus 70, 27 high.
    plat::Size sizeThatFits(plat::Size size) const override;

protected:
    void drawUnderlayersInRectWithOffsetInTrackWidth(const plat::Rect& rect, double offset,
                                                     double trackWidth) override;

private:
    Ref<plat::Label> onLabel_;
    Ref<plat::Label> offLabel_;
};

// The same constructor for the platform switch, whose labels (when it has exactly two) take
// the texts; labels are found depth first and tagged 101, 102, ...
namespace UISwitchKXExtensions {
Ref<plat::Switch> switchWithOnTextAndOffText(const std::string& onText, const std::string& offText);
void findAndTagLabels(const plat::View& view, int& count);
Ref<plat::Label> onLabel(const plat::Switch& toggle);
Ref<plat::Label> offLabel(const plat::Switch& toggle);
}  // namespace UISwitchKXExtensions

}  // namespace kx
