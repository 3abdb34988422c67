/*
 * Draws two words that move with the knob of an image-drawn switch, and puts such words on the
 * platform's own switch. KXSwitch keeps its words in two labels: the setters fill them,
 * sizeThatFits measures them and the underlayer drawing paints them around the knob. The platform
 * switch has its labels found and tagged first, and onLabel and offLabel then look them up by tag.
 */
#include "engine/ui/KXSwitch.h"

#include <algorithm>

#include "engine/foundation/KXHelpers.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"

namespace kx {

KX_CLASS(KXSwitch, KXImageSwitch) {
    c.accessor("onText", &KXSwitch::onText, &KXSwitch::setOnText);
    c.accessor("offText", &KXSwitch::offText, &KXSwitch::setOffText);
}

namespace {

double textWidth(const plat::Label& label) {
    return plat::StringDrawing::sizeWithFont(label.text(), *label.font()).width;
}

}  // namespace

KXSwitch::KXSwitch() : KXSwitch(plat::Rect{}) {}

KXSwitch::KXSwitch(const plat::Rect& frame)
    : KXImageSwitch(frame), onLabel_(std::make_shared<plat::Label>()), offLabel_(std::make_shared<plat::Label>()) {
    onLabel_->setText(localized("ON"));
    onLabel_->setTextColor(plat::Color::whiteColor());
    onLabel_->setFont(plat::Font::boldSystemFontOfSize(17));
    onLabel_->setShadowColor(plat::Color::white(0.175, 1));
    offLabel_->setText(localized("OFF"));
    offLabel_->setTextColor(plat::Color::grayColor());
    offLabel_->setFont(plat::Font::boldSystemFontOfSize(17));
}

KXSwitch::~KXSwitch() = default;

Ref<KXSwitch> KXSwitch::switchWithOnTextAndOffText(const std::string& onText, const std::string& offText) {
    auto toggle = std::make_shared<KXSwitch>(plat::Rect{});
    toggle->setOnText(onText);
    toggle->setOffText(offText);
    return toggle;
}

std::string KXSwitch::onText() const { return onLabel_->text(); }
void KXSwitch::setOnText(const std::string& text) {
    // The label is not added as a subview here, so the switch has to redraw itself to show the new
    // text.
    onLabel_->setText(text);
    setNeedsDisplay();
}
std::string KXSwitch::offText() const { return offLabel_->text(); }
void KXSwitch::setOffText(const std::string& text) {
    offLabel_->setText(text);
    setNeedsDisplay();
}

plat::Size KXSwitch::sizeThatFits(plat::Size) const {
    // The wider word decides, so the size is the same in both positions: words 30 and 36 wide give
    // 106 by 27.
    return {std::max(textWidth(*onLabel_), textWidth(*offLabel_)) + 70, 27};
}

void KXSwitch::drawUnderlayersInRectWithOffsetInTrackWidth(const plat::Rect&, double offset, double track) {
    const plat::Rect b = bounds();
    // Each word is centred in a stretch one track wide, ON's ending at the offset and OFF's
    // starting a knob width after it. With a track of 50, an ON word 30 wide starts at 10 for
    // offset 50 and at -40 for offset 0.
    onLabel_->drawTextInRect({offset - track + (track - textWidth(*onLabel_)) / 2, b.origin.y, b.size.width, b.size.height});
    offLabel_->drawTextInRect(
        {knobWidth() + offset + (track - textWidth(*offLabel_)) / 2, b.origin.y, b.size.width, b.size.height});
}

namespace UISwitchKXExtensions {

// The count runs on through the recursion and must start at 0 for the first two labels to get 101
// and 102. The subviews of a label are not searched.
void findAndTagLabels(const plat::View& view, int& count) {
    for (const Ref<plat::View>& sub : view.subviews()) {
        if (dynamic_cast<plat::Label*>(sub.get())) {
            sub->setTag(101 + count);
            ++count;
        } else {
            findAndTagLabels(*sub, count);
        }
    }
}

Ref<plat::Switch> switchWithOnTextAndOffText(const std::string& onText, const std::string& offText) {
    auto toggle = std::make_shared<plat::Switch>(plat::Rect{});
    int count = 0;
    findAndTagLabels(*toggle, count);
    // With any other number of labels the switch keeps the words it came with.
    if (count == 2) {
        onLabel(*toggle)->setText(onText);
        offLabel(*toggle)->setText(offText);
    }
    return toggle;
}

Ref<plat::Label> onLabel(const plat::Switch& toggle) {
    return std::dynamic_pointer_cast<plat::Label>(const_cast<plat::Switch&>(toggle).viewWithTag(101));
}

Ref<plat::Label> offLabel(const plat::Switch& toggle) {
    return std::dynamic_pointer_cast<plat::Label>(const_cast<plat::Switch&>(toggle).viewWithTag(102));
}

}  // namespace UISwitchKXExtensions

}  // namespace kx
