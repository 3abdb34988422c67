/*
 * Registers the display record's keys and works out its preferred and minimum sizes in points.
 * Both size methods pass their own pair of configured numbers to one routine, which settles the
 * width first and then measures the height with it. Zero asks for a default, taken from
 * measurement when a style id is set, and a negative number selects from a table.
 */
#include "engine/config/KXDisplayDefinition.h"

#include "engine/config/KXConfiguredAction.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/runtime/CheckedInteger.h"

namespace kx {

KX_CLASS(KXDisplayDefinition, kx::Object) {
    c.field("uid", &KXDisplayDefinition::uid_);
    c.field("dataSourceId", &KXDisplayDefinition::dataSourceId_);
    c.field("dataSourceShareKey", &KXDisplayDefinition::dataSourceShareKey_);
    c.field("dataSourceKeyPath", &KXDisplayDefinition::dataSourceKeyPath_);
    c.field("displayTemplate", &KXDisplayDefinition::displayTemplate_);
    c.field("dataType", &KXDisplayDefinition::dataType_);
    c.field("dataTypeFormat", &KXDisplayDefinition::dataTypeFormat_);
    // Registered with its setter instead of as a plain field, so that a tap action set by key is
    // copied too.
    c.accessor("tapAction", &KXDisplayDefinition::tapAction, &KXDisplayDefinition::setTapAction,
               &KXDisplayDefinition::tapAction_);
    c.field("label", &KXDisplayDefinition::label_);
    c.field("labelTemplate", &KXDisplayDefinition::labelTemplate_);
    c.field("badgeTemplate", &KXDisplayDefinition::badgeTemplate_);
    c.field("badgeKeyPath", &KXDisplayDefinition::badgeKeyPath_);
    c.field("badgeFormat", &KXDisplayDefinition::badgeFormat_);
    c.field("styleId", &KXDisplayDefinition::styleId_);
    c.field("labelStyleId", &KXDisplayDefinition::labelStyleId_);
    c.field("badgeStyleId", &KXDisplayDefinition::badgeStyleId_);
    c.field("preferredWidth", &KXDisplayDefinition::preferredWidth_);
    c.field("preferredHeight", &KXDisplayDefinition::preferredHeight_);
    c.field("minimumWidth", &KXDisplayDefinition::minimumWidth_);
    c.field("minimumHeight", &KXDisplayDefinition::minimumHeight_);
    c.field("hideOnEmpty", &KXDisplayDefinition::hideOnEmpty_);
    c.field("markOnEmpty", &KXDisplayDefinition::markOnEmpty_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXDisplayDefinition::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{
        "uid",          "dataSourceId",   "dataSourceShareKey", "dataSourceKeyPath", "displayTemplate",
        "dataType",     "dataTypeFormat", "tapAction",          "label",             "labelTemplate",
        "badgeTemplate", "badgeKeyPath",  "badgeFormat",        "styleId",           "labelStyleId",
        "badgeStyleId", "preferredWidth", "preferredHeight",    "minimumWidth",      "minimumHeight",
        "hideOnEmpty",  "markOnEmpty"};
    return keys;
}

// The copy keeps later changes to the caller's action from reaching this record. Null clears the
// tap action.
void KXDisplayDefinition::setTapAction(Ref<KXConfiguredAction> action) { tapAction_ = action ? action->copy() : nullptr; }

namespace {
constexpr double kDefaultWidth = 100.0;
constexpr double kDefaultHeight = 30.0;

// Symbolic sizes -6 to -1; any other negative value gives the default.
double symbolicWidth(float v) {
    static constexpr double widths[] = {320, 240, 160, 100, 60, 0};
    int n = checkedInteger<int>(v);
    // The range test keeps the index within 0 to 5: -6 gives widths[0], 320, and -4 gives
    // widths[2], 160, while -7 falls back to 100.
    return n >= -6 && n <= -1 ? widths[n + 6] : kDefaultWidth;
}
double symbolicHeight(float v) {
    static constexpr double heights[] = {150, 120, 90, 60, 30, 0};
    int n = checkedInteger<int>(v);
    return n >= -6 && n <= -1 ? heights[n + 6] : kDefaultHeight;
}
}  // namespace

KXDisplayDefinition::Size KXDisplayDefinition::sizeFrom(float width, float height, bool minimum) const {
    const bool styled = styleId_ && !styleId_->empty();
    // `styled` says that an id was given, not that a style was found. When the manager gives null,
    // the measurements below still run, with a null style.
    Ref<KXStyle> style = styled ? KXStyleManager::sharedInstance()->getStyle(Value(*styleId_)) : nullptr;
    Size out;
    if (width == 0) {
        out.width = kDefaultWidth;
        if (styled) {
            int elementSize = style ? style->elementSize_ : kKXStyleUnsetSize;
            // A missing style and a style without a size both take element size -3, so the width
            // functions are not given the unset marker.
            if (elementSize == kKXStyleUnsetSize) elementSize = -3;
            // `minimum` has its only effect here, so with a nonzero width the two kinds of size
            // differ only by their configured numbers.
            double guess = minimum ? KXStyle::minimumWidthForSize(elementSize) : KXStyle::defaultWidthForSize(elementSize);
            out.width = KXDataTypeHelper::getDefaultCGSizeForTypeWithFormatAndStyleDontExceedWidth(
                            dataType_, dataTypeFormat_ ? std::string_view(*dataTypeFormat_) : std::string_view(),
                            style, guess)
                            .width;
        }
    } else {
        out.width = width < 0 ? symbolicWidth(width) : width;
    }
    if (height == 0) {
        out.height = kDefaultHeight;
        if (styled) {
            // Measured with the width settled above, so the width must come first: a configured
            // width of 200 with height 0 passes 200 here.
            out.height = KXDataTypeHelper::getDefaultCGSizeForTypeWithFormatAndStyleDontExceedWidth(
                             dataType_, dataTypeFormat_ ? std::string_view(*dataTypeFormat_) : std::string_view(),
                             style, out.width)
                             .height;
        }
    } else {
        out.height = height < 0 ? symbolicHeight(height) : height;
    }
    return out;
}

KXDisplayDefinition::Size KXDisplayDefinition::preferredSize() const {
    return sizeFrom(preferredWidth_, preferredHeight_, false);
}

// A minimum left at 0 does not mean no minimum: without a style it gives 100 x 30. A minimum of
// zero is written as -1, which selects the last table entry, 0.
KXDisplayDefinition::Size KXDisplayDefinition::minimumSize() const {
    return sizeFrom(minimumWidth_, minimumHeight_, true);
}

}  // namespace kx
