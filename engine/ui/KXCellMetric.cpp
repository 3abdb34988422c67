/*
 * Registers the fields of a row's measurement record for access by name and puts the record back
 * to its starting state. The constructor runs the same reset, so a new record and a reused one
 * start out equal.
 */
#include "engine/ui/KXCellMetric.h"

#include "engine/ui/KXStyle.h"

namespace kx {

// The type source and the two measured sizes are not registered here, so they are reached only as
// C++ members.
KX_CLASS(KXCellMetric, kx::Object) {
    c.field("keyPath", &KXCellMetric::keyPath);
    c.field("type", &KXCellMetric::type);
    c.field("format", &KXCellMetric::format);
    c.field("labelWidth", &KXCellMetric::labelWidth);
    c.field("labelHeight", &KXCellMetric::labelHeight);
    c.field("labelStyle", &KXCellMetric::labelStyle);
    c.field("valueStyle", &KXCellMetric::valueStyle);
    c.field("badgeStyle", &KXCellMetric::badgeStyle);
    c.field("alternatingRow", &KXCellMetric::alternatingRow);
    c.field("valueWrap", &KXCellMetric::valueWrap);
    c.field("labelText", &KXCellMetric::labelText);
    c.field("valueText", &KXCellMetric::valueText);
    c.field("badgeText", &KXCellMetric::badgeText);
    c.field("pathObject", &KXCellMetric::pathObject);
    c.field("estimatedContentWidth", &KXCellMetric::estimatedContentWidth);
    c.field("rowHeight", &KXCellMetric::rowHeight);
}

// Must cover every member: one left out would carry its value from the previous row into the next.
void KXCellMetric::reset() {
    typeSource.reset();
    keyPath.reset();
    type = 0;
    format.reset();
    labelWidth = 80;
    labelHeight = 16;
    labelStyle = nullptr;
    valueStyle = nullptr;
    badgeStyle = nullptr;
    alternatingRow = false;
    valueWrap = false;
    labelText.reset();
    valueText.reset();
    badgeText.reset();
    labelCGSize = {};
    valueCGSize = {};
    pathObject = Value();
    estimatedContentWidth = 0;
    rowHeight = 0;
}

}  // namespace kx
