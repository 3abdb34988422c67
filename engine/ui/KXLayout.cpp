/*
 * Computes rectangles for a tree of splits and leaves, then answers point queries against them. A
 * layout call first settles the leaves' styles, then runs three passes over the tree: preferred
 * rectangles, fitting them into the space given, and splitting each leaf's content into value and
 * label. Overall bounds and clipping come last, since they read what the passes wrote. Results are
 * stored in the nodes themselves as well as in the leaf dictionary and the z-order list, so the
 * point queries mean something only after a layout call.
 */
#include "engine/ui/KXLayout.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXLabeledValueLayout.h"
#include "engine/ui/KXLayoutLeaf.h"
#include "engine/ui/KXLayoutNode.h"
#include "engine/ui/KXLayoutPanel.h"
#include "engine/ui/KXLayoutRoot.h"
#include "engine/ui/KXLayoutSplit.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

// The registered names are the same as those serializableProperties lists; keep the two in step
// when a field is added or renamed.
KX_CLASS(KXLayout, kx::Object) {
    c.field("uid", &KXLayout::uid_);
    c.field("cellSpacing", &KXLayout::cellSpacing_);
    c.field("displayLabels", &KXLayout::displayLabels_);
    c.field("minLabelWidth", &KXLayout::minLabelWidth_);
    c.field("maxLabelWidth", &KXLayout::maxLabelWidth_);
    c.field("root", &KXLayout::root_);
    c.conforms(kKXSerializeInfo);
}

// leaves_ is created once and afterwards only emptied and refilled, so a reference obtained from
// leaves() follows every later pass. The app delegate must exist before the first layout is made,
// because it is dereferenced here.
KXLayout::KXLayout() : leaves_(Dictionary::make()) {
    if (KXAppDelegate::appDelegate()->iPadIdiom) {
        minLabelWidth_ = 80;
        maxLabelWidth_ = 200;
    }
}

const std::vector<std::string>& KXLayout::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{
        "uid", "cellSpacing", "displayLabels", "minLabelWidth", "maxLabelWidth", "root"};
    return keys;
}

namespace {

// The preferred or minimum size of a value of the definition's type in the style.
plat::Size typeSize(const KXDisplayDefinition& d, const Ref<KXStyle>& style, bool minimum) {
    // The view points into the definition's own string, so it is good only while the definition
    // lives. A missing format is passed on as an empty one.
    std::string_view format = d.dataTypeFormat_ ? std::string_view(*d.dataTypeFormat_) : std::string_view();
    return minimum ? KXDataTypeHelper::getMinimumCGSizeForTypeWithFormatAndStyle(d.dataType_, format, style)
                   : KXDataTypeHelper::getPreferredCGSizeForTypeWithFormatAndStyle(d.dataType_, format, style);
}

// A requested size: a size code when negative, points when positive, the type's size when 0.
double requested(float value, double typeValue, double (*forCode)(int)) {
    // With a type width of 60, a value of 0 gives 60, 120 gives 120, and -2 gives whatever forCode
    // returns for -2.
    if (value < 0) return forCode(checkedInteger<int>(value));
    if (value > 0) return value;
    return typeValue;
}

// Closed containment: a point on the shared edge of two leaves belongs to the first in order.
bool containsClosed(const plat::Rect& r, plat::Point p) {
    // Both far edges count as inside, so with leaves spanning 0 to 50 and 50 to 90 the point 50
    // lies in both, and the search order decides between them.
    return p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY() && !r.isNull();
}

// Same values and overlay generations (uid aside); two nulls are the same.
bool sameStyle(const Ref<KXStyle>& a, const Ref<KXStyle>& b) {
    if (!a || !b) return !a && !b;
    if (!a->isEqualToStyle(b.get())) return false;
    // Equal values are not enough: a color slot whose generation has moved on counts as a change,
    // which makes takeBaseStyles replace the leaf styles built from it.
    for (int i = 0; i < KXStyle::kColorSlots; ++i) {
        if (a->generation(KXStyle::ColorSlot(i)) != b->generation(KXStyle::ColorSlot(i))) return false;
    }
    return true;
}

// Walks depth first in child order. Children that are not nodes arrive as null and are skipped. A
// KXLayoutRoot is not opened here, so callers holding a top-level element pass it through
// nodeOfElement first.
void forEachLeaf(const Ref<KXLayoutNode>& node, const std::function<void(KXLayoutLeaf&)>& fn) {
    if (!node) return;
    if (auto* leaf = dynamic_cast<KXLayoutLeaf*>(node.get())) return fn(*leaf);
    if (auto* split = dynamic_cast<KXLayoutSplit*>(node.get())) {
        for (const Value& v : *split->children_) forEachLeaf(v.as<KXLayoutNode>(), fn);
    }
}

// A root stands for the tree inside it. The result is null for an empty root or for an element
// that is no node, and both the leaf search and forEachLeaf accept that.
Ref<KXLayoutNode> nodeOfElement(const Value& element) {
    if (auto root = element.as<KXLayoutRoot>()) return root->root_;
    return element.as<KXLayoutNode>();
}

std::string describeUid(const std::optional<std::string>& uid) { return uid ? *uid : "(null)"; }

}  // namespace

// ---- the tree

Ref<Array> KXLayout::rootArray() const {
    if (Ref<Array> array = root_.array()) return array;
    if (root_.as<KXLayoutNode>()) return Array::make({root_});
    return Array::make();
}

bool KXLayout::hasDrawableRoot() const {
    const Ref<Array> elements = rootArray();
    for (const Value& element : *elements) {
        // A KXLayoutRoot counts even when it has no tree inside.
        if (element.as<KXLayoutNode>() || element.as<KXLayoutRoot>()) return true;
    }
    return false;
}

// Only leaf rectangles are tested, never the split's own, so a child reaching past its split is
// still found. After a full layout a leaf's rectangle is its content, without margins or cell
// spacing, so a point in those gaps finds nothing.
Ref<KXLayoutLeaf> KXLayout::findLeafInNodeContainingPoint(const Ref<KXLayoutNode>& node, plat::Point point) {
    if (!node) return nullptr;
    if (auto leaf = std::dynamic_pointer_cast<KXLayoutLeaf>(node)) {
        return containsClosed(leaf->bounds, point) ? leaf : nullptr;
    }
    if (auto split = std::dynamic_pointer_cast<KXLayoutSplit>(node)) {
        for (const Value& v : *split->children_) {
            if (auto found = findLeafInNodeContainingPoint(v.as<KXLayoutNode>(), point)) return found;
        }
    }
    return nullptr;
}

std::vector<Ref<KXLayoutLeaf>> KXLayout::leavesContainingPoint(plat::Point point) const {
    std::vector<Ref<KXLayoutLeaf>> out;
    const Ref<Array> rootElements = rootArray();
    for (const Value& element : *rootElements) {
        if (auto leaf = findLeafInNodeContainingPoint(nodeOfElement(element), point)) out.push_back(leaf);
    }
    // Elements are visited in drawing order, so the list is turned round: hits in the first and
    // third element come back as third, first.
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<Ref<KXDisplayDefinition>> KXLayout::displayDefinitionsForPoint(plat::Point point) const {
    std::vector<Ref<KXDisplayDefinition>> out;
    // A leaf without a definition adds a null entry, which keeps this list matched index by index
    // with leavesContainingPoint.
    for (const auto& leaf : leavesContainingPoint(point)) out.push_back(leaf->displayDefinition_);
    return out;
}

bool KXLayout::tapActionDefinedForPoint(plat::Point point) const {
    const Ref<Array> rootElements = rootArray();
    for (const Value& element : *rootElements) {
        auto leaf = findLeafInNodeContainingPoint(nodeOfElement(element), point);
        // An element whose leaf has no tap action does not end the search, so an action on another
        // element at the same point still counts.
        if (leaf && leaf->displayDefinition_ && leaf->displayDefinition_->tapAction_) return true;
    }
    return false;
}

Ref<Dictionary> KXLayout::displayDefinitions() const {
    Ref<Dictionary> out = Dictionary::make();
    const Ref<Array> rootElements = rootArray();
    for (const Value& element : *rootElements) addLeavesFromNodeToDictionary(nodeOfElement(element), *out);
    return out;
}

void KXLayout::addLeavesFromNodeToDictionary(const Ref<KXLayoutNode>& node, Dictionary& dictionary) {
    forEachLeaf(node, [&dictionary](KXLayoutLeaf& leaf) {
        // A leaf without a uid or a definition is left out. Missing uids are filled in by a layout
        // pass, so before the first one unnamed leaves do not appear here. When two leaves share a
        // uid, the later one replaces the earlier.
        if (leaf.uid_ && leaf.displayDefinition_) {
            dictionary.setObjectForKey(Value(leaf.displayDefinition_), Value(*leaf.uid_));
        }
    });
}

// ---- sizes

void KXLayout::ensureStyles(KXLayoutLeaf& leaf) {
    // A null valStyle is the sign that both styles must be made; takeBaseStyles clears it for that
    // purpose. Anything that reads valStyle or lblStyle has to call this first.
    if (!leaf.valStyle) leaf.setStylesFromBaseStyleAndBaseLabelStyle(bsStyle_, bsLabelStyle_);
}

// Stores the label's size in the leaf and adds the room it needs to size. Positions 2, 3 and 4 put
// the label beside the value and widen it; 1 and 5 put it above or below and heighten it; any
// other position means no label. The style must exist by now, or the position reads as 0.
void KXLayout::measureLabel(KXLayoutLeaf& leaf, plat::Size& size, double sideWidth) {
    if (!displayLabels_) return;
    // Set even when the position calls for no label, so layoutPass3 does not measure the leaf
    // again.
    leaf.labelMeasured = true;
    const unsigned p = leaf.lblStyle ? leaf.lblStyle->elementPosition_ : 0;
    if (p == 2 || p == 3 || p == 4) {
        const KXDisplayDefinition* d = leaf.displayDefinition_.get();
        std::string text;
        // A non-empty template wins over the plain label.
        if (d && d->labelTemplate_ && !d->labelTemplate_->empty()) {
            text = d->labelTemplate_->shown();
        } else if (d && d->label_) {
            text = *d->label_;
        }
        double w = 0, h = 0;
        if (!text.empty()) {
            Ref<plat::Font> font = KXUserInterface::getFontFromStyle(leaf.lblStyle);
            plat::Size measured = plat::StringDrawing::sizeWithFontForWidthLineBreakMode(
                text, *font, maxLabelWidth_, plat::LineBreakMode::TruncateTail);
            w = measured.width;
            h = measured.height;
            // A label with a macro is not resolved yet: it may take the widest share.
            if (KXMacroManager::hasMacro(text)) w = maxLabelWidth_;
        }
        // The upper limit is applied before the lower one, so the minimum prevails if the two
        // conflict. With limits of 40 and 100, a measured 130 becomes 100 and a measured 12
        // becomes 40, stored as a labelWidth of 42. An empty label also takes the minimum, which
        // keeps its column.
        w = std::min<double>(w, maxLabelWidth_);
        w = std::max<double>(w, minLabelWidth_);
        leaf.labelWidth = static_cast<float>(w + 2.0);
        leaf.labelHeight = static_cast<float>(h);
        size.width += w;
    } else if (p == 1 || p == 5) {
        Ref<plat::Font> font = KXUserInterface::getFontFromStyle(leaf.lblStyle);
        // A fixed sample is measured instead of the label's text, so the height depends on the
        // font alone and leaves with empty or unresolved labels get the same line height.
        plat::Size measured =
            plat::StringDrawing::sizeWithFontForWidthLineBreakMode("Yy", *font, 100.0, plat::LineBreakMode::TruncateTail);
        leaf.labelWidth = static_cast<float>(sideWidth);
        leaf.labelHeight = static_cast<float>(measured.height);
        size.height += measured.height;
    } else {
        // Clears sizes left from an earlier measurement under another label style.
        leaf.labelWidth = 0;
        leaf.labelHeight = 0;
    }
}

// The value's size plus its label, without margins or cell spacing, which preferredNodeSize adds.
// A leaf without a definition starts from zero and gets only the label's size.
plat::Size KXLayout::preferredLeafSize(KXLayoutLeaf& leaf) {
    ensureStyles(leaf);
    plat::Size size;
    if (const KXDisplayDefinition* d = leaf.displayDefinition_.get()) {
        plat::Size type = typeSize(*d, leaf.valStyle, false);
        size.width = requested(d->preferredWidth_, type.width, &KXStyle::defaultWidthForSize);
        size.height = requested(d->preferredHeight_, type.height, &KXStyle::defaultHeightForSize);
    }
    measureLabel(leaf, size, size.width);
    return size;
}

// Each leaf counts one cell spacing per axis along with its margins; a split adds its children
// along its axis and takes the largest across it. With a spacing of 1 and no margins, leaves of
// 50x20 and 30x24 side by side count as 51x21 and 31x25, so the split wants 82x25.
plat::Size KXLayout::preferredNodeSize(KXLayoutNode& node) {
    const double c = cellSpacing_;
    if (auto* leaf = dynamic_cast<KXLayoutLeaf*>(&node)) {
        plat::Size s = preferredLeafSize(*leaf);
        return {s.width + c + leaf->marginLeft_ + leaf->marginRight_, s.height + c + leaf->marginTop_ + leaf->marginBottom_};
    }
    plat::Size out;
    if (auto* split = dynamic_cast<KXLayoutSplit*>(&node)) {
        for (const Value& v : *split->children_) {
            auto child = v.as<KXLayoutNode>();
            if (!child) continue;
            plat::Size s = preferredNodeSize(*child);
            if (split->verticalSplit_) {
                out.width += s.width;
                out.height = std::max(out.height, s.height);
            } else {
                out.width = std::max(out.width, s.width);
                out.height += s.height;
            }
        }
    }
    return out;
}

// Same sums as preferredNodeSize, but built from minimum sizes; shrinking and the layout's own
// height rely on it. It also measures labels again, so it writes to the leaves.
plat::Size KXLayout::minimumNodeSize(KXLayoutNode& node) {
    const double c = cellSpacing_;
    if (auto* leaf = dynamic_cast<KXLayoutLeaf*>(&node)) {
        ensureStyles(*leaf);
        plat::Size size;
        if (const KXDisplayDefinition* d = leaf->displayDefinition_.get()) {
            plat::Size type = typeSize(*d, leaf->valStyle, true);
            // An unset minimum falls back to the preferred size, and only when that is 0 too to
            // the type's minimum. A leaf with a preferred width of 120 and no minimum therefore
            // does not shrink below 120 plus spacing, margins and label.
            float w = d->minimumWidth_ != 0 ? d->minimumWidth_ : d->preferredWidth_;
            float h = d->minimumHeight_ != 0 ? d->minimumHeight_ : d->preferredHeight_;
            size.width = requested(w, type.width, &KXStyle::defaultWidthForSize);
            size.height = requested(h, type.height, &KXStyle::defaultHeightForSize);
        }
        size.width += c + leaf->marginLeft_ + leaf->marginRight_;
        size.height += c + leaf->marginTop_ + leaf->marginBottom_;
        measureLabel(*leaf, size, size.width);
        return size;
    }
    plat::Size out;
    if (auto* split = dynamic_cast<KXLayoutSplit*>(&node)) {
        for (const Value& v : *split->children_) {
            auto child = v.as<KXLayoutNode>();
            if (!child) continue;
            plat::Size s = minimumNodeSize(*child);
            if (split->verticalSplit_) {
                out.width += s.width;
                out.height = std::max(out.height, s.height);
            } else {
                out.width = std::max(out.width, s.width);
                out.height += s.height;
            }
        }
    }
    return out;
}

// A height of 0 means as tall as the content. The computed height is written back to the root, so
// later calls, including those of later passes, take the first return and no longer follow the
// content.
plat::Size KXLayout::minimumRootSize(KXLayoutRoot& root) {
    if (root.height_ != 0) return {root.width_, root.height_};
    plat::Size m = root.root_ ? minimumNodeSize(*root.root_) : plat::Size{};
    plat::Size out{m.width + root.marginLeft_ + root.marginRight_, m.height + root.marginTop_ + root.marginBottom_};
    root.height_ = static_cast<float>(out.height);
    return out;
}

// ---- the passes

void KXLayout::takeBaseStyles(const Ref<KXStyle>& baseStyle, const Ref<KXStyle>& baseLabelStyle) {
    // Leaves keep their styles between passes; when the base styles change (alternating rows,
    // another screen using the same layout) they must be made again from the new ones.
    if (!sameStyle(bsStyle_, baseStyle) || !sameStyle(bsLabelStyle_, baseLabelStyle)) {
        // Must be decided before the kept styles are overwritten below. For rows styled A, B, A:
        // going to B puts the A styles aside and makes new ones, and returning to A finds them
        // kept, so a swap is enough.
        const bool back = kept_ && sameStyle(keptStyle_, baseStyle) && sameStyle(keptLabelStyle_, baseLabelStyle);
        const Ref<Array> rootElements = rootArray();
        for (const Value& element : *rootElements) {
            forEachLeaf(nodeOfElement(element), [back](KXLayoutLeaf& leaf) {
                // The swap comes before the clearing so that the current styles survive in the
                // kept pair; what is cleared is the older pair, made for neither the current nor
                // the new base styles.
                std::swap(leaf.valStyle, leaf.keptValStyle);
                std::swap(leaf.lblStyle, leaf.keptLblStyle);
                if (!back) {
                    leaf.valStyle = nullptr;
                    leaf.lblStyle = nullptr;
                }
                // The label's size was measured with the font of the style just replaced.
                leaf.labelMeasured = false;
            });
        }
        // Takes the outgoing base styles, which the leaf styles now set aside were made from, so
        // it has to run before bsStyle_ and bsLabelStyle_ are assigned.
        keptStyle_ = bsStyle_;
        keptLabelStyle_ = bsLabelStyle_;
        kept_ = true;
    }
    // Copies are held so that a caller changing its style object in place does not also change
    // what the next pass compares against.
    bsStyle_ = baseStyle ? baseStyle->copy() : nullptr;
    bsLabelStyle_ = baseLabelStyle ? baseLabelStyle->copy() : nullptr;
}

// The index advances for named leaves too, so a generated name shows the leaf's place: the third
// leaf of layout "row" becomes "row_2". The name stays with the leaf in later passes. Leaves
// sharing a uid all appear in leavesByZOrder_, but leaves_ keeps only the last.
void KXLayout::nameAndStoreLeaf(KXLayoutLeaf& leaf) {
    if (!leaf.uid_ || leaf.uid_->empty()) leaf.uid_ = describeUid(uid_) + "_" + std::to_string(leafIndex_);
    ++leafIndex_;
    auto self = std::static_pointer_cast<KXLayoutLeaf>(leaf.self());
    leaves_->setObjectForKey(Value(self), Value(*leaf.uid_));
    leavesByZOrder_.push_back(self);
}

void KXLayout::layoutInRectWithBaseStyleAndBaseLabelStyle(const plat::Rect& rect, const Ref<KXStyle>& baseStyle,
                                                           const Ref<KXStyle>& baseLabelStyle) {
    takeBaseStyles(baseStyle, baseLabelStyle);
    // Styles are settled first, then the previous results are dropped. Restarting the index gives
    // leaves the same numbers on every pass as long as the tree does not change.
    leaves_->removeAllObjects();
    leavesByZOrder_.clear();
    leafIndex_ = 0;
    const double c = cellSpacing_;
    const double x = rect.origin.x, y = rect.origin.y;
    double W = rect.size.width, H = rect.size.height;

    Ref<Array> elements = rootArray();
    int rootNumber = 0;
    for (const Value& element : *elements) {
        if (auto panel = element.as<KXLayoutPanel>()) {
            if (KXDisplayDefinition* d = panel->displayDefinition_.get()) {
                // Raises both sizes to the larger, so a panel with a minimum of 50 and a preferred
                // width of 30 gets 50 for both. This alters the definition itself and lasts beyond
                // this pass; repeating it changes nothing more.
                d->minimumWidth_ = d->preferredWidth_ = std::max(d->minimumWidth_, d->preferredWidth_);
                d->minimumHeight_ = d->preferredHeight_ = std::max(d->minimumHeight_, d->preferredHeight_);
            }
        } else if (auto root = element.as<KXLayoutRoot>()) {
            // Roots are numbered apart from leaves, and named ones are counted as well: an unnamed
            // second root of "row" becomes "row_root_1".
            if (!root->uid_ || root->uid_->empty()) {
                root->uid_ = describeUid(uid_) + "_root_" + std::to_string(rootNumber);
            }
            ++rootNumber;
        }
    }

    // The layout's own height is the lowest bottom edge among its elements: a root 40 high at y 10
    // and a panel needing 30 at y 0 give 50.
    if (H <= 0) {
        H = 0;
        for (const Value& element : *elements) {
            if (auto root = element.as<KXLayoutRoot>()) {
                H = std::max(H, minimumRootSize(*root).height + root->yOrigin_);
            } else if (auto panel = element.as<KXLayoutPanel>()) {
                H = std::max(H, minimumNodeSize(*panel).height + panel->yOrigin_);
            } else if (auto node = element.as<KXLayoutNode>()) {
                H = std::max(H, minimumNodeSize(*node).height);
            }
        }
        W -= c;
    }

    for (const Value& element : *elements) {
        // The order of these tests matters: a panel is also a leaf and so a node, and the last
        // branch would spread it over the whole rectangle.
        if (auto panel = element.as<KXLayoutPanel>()) {
            plat::Size s = preferredNodeSize(*panel);
            // An expanding panel reaches the far edge less spacing and margin, but never gets less
            // than its preferred size. With x 0, width 320, spacing 1, xOrigin_ 10 and no margins,
            // the panel starts at 11 and a is 308, so it ends at 319. Without expansion a is 0 and
            // the preferred width wins.
            double a = panel->expandRight_ ? (x + W) - c - panel->marginRight_ - (panel->xOrigin_ + c + panel->marginLeft_) : 0;
            double b = panel->expandDown_ ? (y + H) - c - panel->marginBottom_ - (panel->yOrigin_ + c + panel->marginTop_) : 0;
            panel->bounds = {panel->xOrigin_ + c + panel->marginLeft_, panel->yOrigin_ + c + panel->marginTop_,
                             std::max(s.width, a), std::max(s.height, b)};
            // Panels skip the first two passes, and the first pass is where other leaves are named
            // and stored, so it is done here.
            nameAndStoreLeaf(*panel);
            layoutPass3(*panel);
        } else if (auto root = element.as<KXLayoutRoot>()) {
            // A root as tall as its content gets that height whatever the caller's height, so
            // its inner height is never negative.
            if (root->height_ == 0) minimumRootSize(*root);
            // A root is placed by its own origin and size, not by the rectangle passed in.
            plat::Rect r(root->xOrigin_ + root->marginLeft_, root->yOrigin_ + root->marginTop_,
                         root->width_ - root->marginLeft_ - root->marginRight_,
                         root->height_ - root->marginTop_ - root->marginBottom_);
            if (root->root_) {
                // The order is fixed: the second pass compares the split totals left by the first,
                // and the third turns each slot into content by taking off the margins. Running
                // the third alone a second time would take the margins off twice.
                layoutPass1InRect(*root->root_, r);
                layoutPass2InRect(*root->root_, r);
                layoutPass3(*root->root_);
            }
        } else if (auto node = element.as<KXLayoutNode>()) {
            plat::Rect r(x, y, W, H);
            layoutPass1InRect(*node, r);
            layoutPass2InRect(*node, r);
            layoutPass3(*node);
        }
    }

    // bounds() returns its stored value unless a side is 0, so it is zeroed to force a fresh
    // computation.
    calculatedBounds_ = plat::Rect::zero();
    calculatedBounds_ = bounds();
    // A height given by the caller replaces the computed one, and content below it is cut by the
    // clipping that follows.
    if (rect.size.height > 0) calculatedBounds_.size.height = rect.size.height;
    for (const Value& element : *elements) {
        if (auto object = element.object()) clipRootToBounds(*object, calculatedBounds_);
    }
}

// Places children one after another at their preferred length, even if they run past the
// rectangle, and gives each the full extent across. Children of 70 and 50 in a width of 100 start
// at 0 and 70 and total 120; the second pass then settles the difference.
void KXLayout::layoutPass1InRect(KXLayoutNode& node, const plat::Rect& rect) {
    if (auto* split = dynamic_cast<KXLayoutSplit*>(&node)) {
        double cursor = split->verticalSplit_ ? rect.origin.x : rect.origin.y;
        for (const Value& v : *split->children_) {
            auto child = v.as<KXLayoutNode>();
            if (!child) continue;
            plat::Size p = preferredNodeSize(*child);
            if (split->verticalSplit_) {
                layoutPass1InRect(*child, {cursor, rect.origin.y, p.width, rect.size.height});
                cursor += p.width;
            } else {
                layoutPass1InRect(*child, {rect.origin.x, cursor, rect.size.width, p.height});
                cursor += p.height;
            }
        }
        // Needs the children's rectangles, so it follows the loop.
        minimizeSplitBoundsInsideBounds(*split, rect);
    } else if (auto* leaf = dynamic_cast<KXLayoutLeaf*>(&node)) {
        leaf->bounds = rect;
        // The warning below reads the uid, so it must be set by now. The name is the one
        // nameAndStoreLeaf would give, and that call then only advances the index and stores the
        // leaf.
        if (!leaf->uid_ || leaf->uid_->empty()) leaf->uid_ = describeUid(uid_) + "_" + std::to_string(leafIndex_);
        if (dynamic_cast<KXLayoutPanel*>(leaf)) {
            _KXLogVerbose(kKXLogWarning,
                          "KXLayoutPanels can only be used at the root level. Treating panel '%@' as an KXLayoutLeaf.",
                          *leaf->uid_);
        }
        nameAndStoreLeaf(*leaf);
    }
}

// Records how long the children are together, which may be more or less than the rectangle.
// layoutPass2InRect compares this total with the space available to choose between growing and
// shrinking.
void KXLayout::minimizeSplitBoundsInsideBounds(KXLayoutSplit& split, const plat::Rect& rect) {
    double sum = 0;
    for (const Value& v : *split.children_) {
        if (auto child = v.as<KXLayoutNode>()) sum += split.verticalSplit_ ? child->bounds.size.width : child->bounds.size.height;
    }
    split.bounds = split.verticalSplit_ ? plat::Rect(rect.origin.x, rect.origin.y, sum, rect.size.height)
                                        : plat::Rect(rect.origin.x, rect.origin.y, rect.size.width, sum);
}

// Spacing is taken from the left and top of a leaf's slot only: with a spacing of 1, the slot from
// 0 to 50 becomes 1 to 50. The far edge stays where it was, so the next sibling can start from it.
void KXLayout::layoutPass2InRect(KXLayoutNode& node, const plat::Rect& rect) {
    if (auto* leaf = dynamic_cast<KXLayoutLeaf*>(&node)) {
        const double c = cellSpacing_;
        // A slot narrower than the cell spacing (a row measured in no width) leaves an empty
        // leaf, never one of negative size.
        leaf->bounds = {rect.origin.x + c, rect.origin.y + c, std::max(0.0, rect.size.width - c),
                        std::max(0.0, rect.size.height - c)};
    } else if (auto* split = dynamic_cast<KXLayoutSplit*>(&node)) {
        if ((!split->verticalSplit_ && split->bounds.size.height > rect.size.height) ||
            (split->verticalSplit_ && split->bounds.size.width > rect.size.width)) {
            shrinkSplitInsideBounds(*split, rect);
        } else {
            growSplitInsideBounds(*split, rect);
            // Assigned only after growing, which reads the first pass's total from split->bounds.
            // Shrinking sets the split's bounds itself.
            split->bounds = rect;
        }
    }
}

namespace {

// The split's axis: along x for side-by-side children, along y for stacked ones.
struct Axis {
    // True for side-by-side children, whose lengths are widths and whose shares come from weight_;
    // stacked children use heights and verticalWeight_.
    bool vertical;
    double length(const plat::Rect& r) const { return vertical ? r.size.width : r.size.height; }
    double start(const plat::Rect& r) const { return vertical ? r.origin.x : r.origin.y; }
    double weight(const KXLayoutNode& n) const { return vertical ? n.weight_ : n.verticalWeight_; }
    double length(plat::Size s) const { return vertical ? s.width : s.height; }
    plat::Rect slot(const plat::Rect& r, double cursor, double length) const {
        return vertical ? plat::Rect(cursor, r.origin.y, length, r.size.height)
                        : plat::Rect(r.origin.x, cursor, r.size.width, length);
    }
    double end(const plat::Rect& r) const { return vertical ? r.origin.x + r.size.width : r.origin.y + r.size.height; }
};

// Leaves out values that are not nodes, so the last index really is the last child laid out, the
// one that takes up the remainder.
std::vector<Ref<KXLayoutNode>> childrenOf(const KXLayoutSplit& split) {
    std::vector<Ref<KXLayoutNode>> out;
    for (const Value& v : *split.children_) {
        if (auto n = v.as<KXLayoutNode>()) out.push_back(std::move(n));
    }
    return out;
}

}  // namespace

// A weight is a fraction of the extra space, and the last weighted child takes all that is left.
// For three children of 50 in 190, extra is 40. With weights 0.25, 0.5 and 0, the first gets 10,
// the second, if it is the last weighted one, the remaining 30, and the third nothing: 60, 80 and
// 50.
void KXLayout::growSplitInsideBounds(KXLayoutSplit& split, const plat::Rect& rect) {
    const Axis axis{split.verticalSplit_};
    const auto children = childrenOf(split);
    const double extra = axis.length(rect) - axis.length(split.bounds);
    double remaining = extra;
    Ref<KXLayoutNode> weighted = split.verticalSplit_ ? split.lastWeightedChild() : split.lastVerticalWeightedChild();
    double cursor = axis.start(rect);
    for (std::size_t i = 0; i < children.size(); ++i) {
        KXLayoutNode& child = *children[i];
        const double current = axis.length(child.bounds);
        const double w = axis.weight(child);
        double length = current;
        // The last child takes any remainder even without a weight, so a split with no weighted
        // children still fills the rectangle.
        if (i + 1 == children.size()) {
            length = current + remaining;
        } else if (remaining > 0 && w > 0) {
            double share = children[i] == weighted ? remaining : extra * w;
            length = current + share;
            remaining -= share;
        }
        layoutPass2InRect(child, axis.slot(rect, cursor, length));
        // Continues from where the child actually ended, which can lie beyond its slot when a
        // nested split could not shrink enough.
        cursor = axis.end(child.bounds);
    }
}

// If the weighted children can give up the excess, they do so by weight; otherwise every child
// gives in proportion to its length. Children of 80 and 60 in 100 have an excess of 40. With
// weights 1 and 0 and a first minimum of 30, the first drops to 40 and the second stays 60. With
// no weights the first gives 40 * 80 / 140, ending near 57.1, and the second gets 42.9 if its
// minimum allows.
void KXLayout::shrinkSplitInsideBounds(KXLayoutSplit& split, const plat::Rect& rect) {
    const Axis axis{split.verticalSplit_};
    const auto children = childrenOf(split);
    std::vector<double> minimums;
    double total = 0, weightedTotal = 0, weightedMinimum = 0;
    for (const auto& child : children) {
        const double current = axis.length(child->bounds);
        const double minimum = axis.length(minimumNodeSize(*child));
        minimums.push_back(minimum);
        total += current;
        if (axis.weight(*child) > 0) {
            weightedTotal += current;
            // A child already shorter than its minimum adds no room: at 20 with a minimum of 30 it
            // counts 20 in both sums instead of lowering the total by 10.
            weightedMinimum += std::min(current, minimum);
        }
    }
    const double excess = axis.length(split.bounds) - axis.length(rect);
    const double shrinkable = weightedTotal - weightedMinimum;
    double remaining = excess;
    double cursor = axis.start(rect);
    const double end = axis.start(rect) + axis.length(rect);
    for (std::size_t i = 0; i < children.size(); ++i) {
        KXLayoutNode& child = *children[i];
        const double current = axis.length(child.bounds);
        const double minimum = minimums[i];
        // Children with no size at all have no share of the excess (and no 0/0 factor).
        const double factor = shrinkable > excess ? axis.weight(child) : total > 0 ? current / total : 0;
        double length = current;
        if (i + 1 == children.size()) {
            // The last child ends at the rectangle's edge, absorbing what earlier children could
            // not give, unless its minimum pushes it past.
            length = std::max(minimum, end - cursor);
        } else if (remaining > 0 && factor > 0) {
            // The share is taken from the whole excess; remaining only tells later children
            // whether anything is still to be given up.
            length = std::max(minimum, current - excess * factor);
            remaining -= current - length;
        }
        layoutPass2InRect(child, axis.slot(rect, cursor, length));
        cursor = axis.end(child.bounds);
    }
    // The split now spans what its children took (more than the rectangle when their
    // minimums did not fit). Keeping the first pass's rectangle instead would move the
    // siblings after it back to where that pass had put them, over other rows.
    const double taken = children.empty() ? axis.length(rect) : cursor - axis.start(rect);
    split.bounds = axis.slot(rect, axis.start(rect), taken);
}

// Replaces each leaf's slot with its content rectangle, then derives the value and label
// rectangles from that. The slots must be final by now.
void KXLayout::layoutPass3(KXLayoutNode& node) {
    if (auto* split = dynamic_cast<KXLayoutSplit*>(&node)) {
        for (const Value& v : *split->children_) {
            if (auto child = v.as<KXLayoutNode>()) layoutPass3(*child);
        }
        return;
    }
    auto* leaf = dynamic_cast<KXLayoutLeaf*>(&node);
    if (!leaf) return;
    ensureStyles(*leaf);
    const KXDisplayDefinition* d = leaf->displayDefinition_.get();
    const plat::Rect b = leaf->bounds;
    // Margins larger than the slot leave no content, not a negative one.
    double height = std::max(0.0, b.size.height - leaf->marginTop_ - leaf->marginBottom_);
    // A preferred height that fits is kept, and the content stays at the top of its slot: in a
    // slot of 60, a preferred 44 gives 44, while 80 gives 60. Widths work the same way.
    if (d && d->preferredHeight_ > 0 && d->preferredHeight_ <= height) height = d->preferredHeight_;
    double width = std::max(0.0, b.size.width - leaf->marginLeft_ - leaf->marginRight_);
    if (d && d->preferredWidth_ > 0 && d->preferredWidth_ <= width) width = d->preferredWidth_;
    const plat::Rect content(b.origin.x + leaf->marginLeft_, b.origin.y + leaf->marginTop_, width, height);
    leaf->bounds = content;

    // A leaf no size computation reached (a lone top-level leaf laid out at a fixed height)
    // is measured here, so that it shows its label too.
    if (displayLabels_ && !leaf->labelMeasured) {
        // The content's size is already settled, so only the label sizes stored in the leaf are
        // wanted.
        plat::Size ignored;
        measureLabel(*leaf, ignored, width);
    }
    double labelWidth = 0, labelHeight = 0;
    plat::Size valueSize{width, height};
    const unsigned p = leaf->lblStyle ? leaf->lblStyle->elementPosition_ : 0;
    if (displayLabels_ && (p == 2 || p == 3 || p == 4)) {
        labelWidth = leaf->labelWidth;
        labelHeight = leaf->labelHeight;
        // The value gets what the label leaves: in 200x44, a label 42 wide beside it leaves
        // 158x44.
        valueSize = {width - labelWidth, height};
    } else if (displayLabels_ && (p == 1 || p == 5)) {
        // A label above or below spans the content, so the labelWidth stored while measuring,
        // which may include margins, is not used.
        labelWidth = width;
        labelHeight = leaf->labelHeight;
        valueSize = {width, height - labelHeight};
    }
    // A label wider or taller than the content leaves the value no room, never a negative size.
    valueSize = {std::max(0.0, valueSize.width), std::max(0.0, valueSize.height)};
    KXLabeledValueRects r = KXLabeledValueLayout(content, {0, 0}, valueSize, leaf->valStyle.get(),
                                                 {labelWidth, labelHeight}, leaf->lblStyle.get(), labelWidth, 2.0);
    leaf->valueBounds = r.value;
    leaf->labelBounds = r.label;
}

// ---- bounds and clipping

plat::Rect KXLayout::bounds() {
    if (root_.isNil()) return plat::Rect::zero();
    // A zero side marks the stored bounds as not computed. While both sides are non-zero the
    // stored value is returned, even if nodes have changed since the last pass.
    if (calculatedBounds_.size.width == 0 || calculatedBounds_.size.height == 0) {
        plat::Rect out = plat::Rect::zero();
        const Ref<Array> rootElements = rootArray();
        for (const Value& element : *rootElements) {
            if (auto root = element.as<KXLayoutRoot>()) {
                out = out.unionWith({root->xOrigin_, root->yOrigin_, root->width_, root->height_});
            } else if (auto leaf = element.as<KXLayoutLeaf>()) {
                // After the third pass a leaf's rectangle no longer includes its margins, so they
                // are added back to its size here.
                plat::Rect b = leaf->bounds;
                b.size.width += leaf->marginLeft_ + leaf->marginRight_;
                b.size.height += leaf->marginTop_ + leaf->marginBottom_;
                out = out.unionWith(b);
            } else if (auto node = element.as<KXLayoutNode>()) {
                out = out.unionWith(node->bounds);
            }
        }
        // Leaves have spacing above them but none below, so one more is added under the last row.
        out.size.height += cellSpacing_;
        calculatedBounds_ = out;
    }
    return calculatedBounds_;
}

// Cuts only the value and label rectangles; leaf->bounds is untouched, so point queries still use
// the full content. A root's tree is held to the root's inner rectangle, not to the one passed in,
// and a split checks each child against the same rectangle.
void KXLayout::clipRootToBounds(Object& element, const plat::Rect& rect) {
    if (auto* root = dynamic_cast<KXLayoutRoot*>(&element)) {
        if (root->root_) {
            clipRootToBounds(*root->root_, {root->xOrigin_ + root->marginLeft_, root->yOrigin_ + root->marginTop_,
                                            root->width_ - root->marginLeft_ - root->marginRight_,
                                            root->height_ - root->marginTop_ - root->marginBottom_});
        }
    } else if (auto* leaf = dynamic_cast<KXLayoutLeaf*>(&element)) {
        auto clip = [&rect, leaf](plat::Rect& r, const char* message) {
            if (rect.contains(r)) return;
            _KXLogVerbose(kKXLogWarning, message, describeUid(leaf->uid_));
            plat::Rect cut = r.intersection(rect);
            // A rectangle wholly outside becomes the zero rectangle, not a null one.
            r = cut.isNull() ? plat::Rect::zero() : cut;
        };
        clip(leaf->valueBounds, "Value (%@) exceeds bounds and will be clipped");
        // Label rectangles matter only when labels are shown; skipping them otherwise also avoids
        // needless warnings.
        if (displayLabels_) clip(leaf->labelBounds, "Label (%@) exceeds bounds and will be clipped");
    } else if (auto* split = dynamic_cast<KXLayoutSplit*>(&element)) {
        for (const Value& v : *split->children_) {
            if (auto child = v.as<KXLayoutNode>()) clipRootToBounds(*child, rect);
        }
    }
}

}  // namespace kx
