#pragma once
// A layout as registered by id: label settings, cell spacing and its tree (one node, or a list
// of positioned roots, panels and nodes). Laying it out in a rectangle gives every node its
// rectangle and every leaf the rectangles of its value and label.
//
// One layout object serves every row that uses it: the computed rectangles describe only the
// last pass, so whoever hit-tests a row lays the layout out for that row first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"

namespace kx {

class Array;
class Dictionary;
class KXDisplayDefinition;
class KXLayoutLeaf;
class KXLayoutNode;
class KXLayoutRoot;
class KXLayoutSplit;
class KXStyle;

class KXLayout : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXLayout)

public:
    // Label widths are wider on tablets.
    KXLayout();

    std::optional<std::string> uid_;
    std::int32_t cellSpacing_ = 1;
    bool displayLabels_ = false;
    float minLabelWidth_ = 40;
    float maxLabelWidth_ = 100;
    Value root_;  // a KXLayoutNode or a mutable array

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }

    // ---- the tree
    // The top-level elements: the root array itself, a new array holding a single node, or
    // an empty array.
    Ref<Array> rootArray() const;
    // Whether the root holds something to draw: a node (a leaf, a split, a root or a panel),
    // alone or in the root array. A text, a number or nothing draws empty rows.
    bool hasDrawableRoot() const;
    // The leaf whose rectangle holds the point (edges included), first in child order.
    static Ref<KXLayoutLeaf> findLeafInNodeContainingPoint(const Ref<KXLayoutNode>& node, plat::Point point);
    // One leaf per top-level element that holds the point, the element drawn last first.
    std::vector<Ref<KXLayoutLeaf>> leavesContainingPoint(plat::Point point) const;
    std::vector<Ref<KXDisplayDefinition>> displayDefinitionsForPoint(plat::Point point) const;
    bool tapActionDefinedForPoint(plat::Point point) const;
    // Leaf uid -> display definition, for every leaf.
    Ref<Dictionary> displayDefinitions() const;
    static void addLeavesFromNodeToDictionary(const Ref<KXLayoutNode>& node, Dictionary& dictionary);

    // ---- laying out
    // Lays the tree out in the rectangle; a height of 0 or less asks for the layout's own
    // height. Either base style may be null.
    void layoutInRectWithBaseStyleAndBaseLabelStyle(const plat::Rect& rect, const Ref<KXStyle>& baseStyle,
                                                     const Ref<KXStyle>& baseLabelStyle);
    // The overall bounds of the last pass.
    plat::Rect bounds();
    // Results of the last pass.
    const Ref<Dictionary>& leaves() const { return leaves_; }
    const std::vector<Ref<KXLayoutLeaf>>& leavesByZOrder() const { return leavesByZOrder_; }
    const Ref<KXStyle>& bsStyle() const { return bsStyle_; }
    const Ref<KXStyle>& bsLabelStyle() const { return bsLabelStyle_; }

    // The steps, reachable for tests.
    plat::Size preferredLeafSize(KXLayoutLeaf& leaf);
    plat::Size preferredNodeSize(KXLayoutNode& node);
    plat::Size minimumNodeSize(KXLayoutNode& node);
    plat::Size minimumRootSize(KXLayoutRoot& root);
    void layoutPass1InRect(KXLayoutNode& node, const plat::Rect& rect);
    void layoutPass2InRect(KXLayoutNode& node, const plat::Rect& rect);
    void layoutPass3(KXLayoutNode& node);
    void minimizeSplitBoundsInsideBounds(KXLayoutSplit& split, const plat::Rect& rect);
    void growSplitInsideBounds(KXLayoutSplit& split, const plat::Rect& rect);
    void shrinkSplitInsideBounds(KXLayoutSplit& split, const plat::Rect& rect);
    void clipRootToBounds(Object& element, const plat::Rect& rect);

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }

private:
    void ensureStyles(KXLayoutLeaf& leaf);
    // Label measurement of a size computation; `sideWidth` is what a label above or below
    // the value takes as its width.
    void measureLabel(KXLayoutLeaf& leaf, plat::Size& size, double sideWidth);
    void nameAndStoreLeaf(KXLayoutLeaf& leaf);
    // Drops every leaf's styles when the base styles differ from the last pass's (keeping them
    // aside), or takes back the ones kept aside when the base styles are those they were made for.
    void takeBaseStyles(const Ref<KXStyle>& baseStyle, const Ref<KXStyle>& baseLabelStyle);

    Ref<KXStyle> bsStyle_;
    Ref<KXStyle> bsLabelStyle_;
    // The base styles of the pass before the last change of them, whose leaf styles the leaves
    // keep aside: rows alternating two styles switch back and forth, and making the leaves'
    // styles anew on each switch cost a tenth of a scrolled table's frame.
    Ref<KXStyle> keptStyle_;
    Ref<KXStyle> keptLabelStyle_;
    bool kept_ = false;
    int leafIndex_ = 0;
    Ref<Dictionary> leaves_;
    std::vector<Ref<KXLayoutLeaf>> leavesByZOrder_;
    plat::Rect calculatedBounds_;
};

}  // namespace kx
