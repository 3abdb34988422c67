/*
 * Gives each test class its table of named properties and methods, through which the runtime finds
 * members by string. Every registration names its parent class, so a lookup can fall back on
 * inherited entries. Gizmo and Ratchet repeat some inherited names to replace them, while Trinket
 * registers none.
 */
#include "RuntimeTestClasses.h"

namespace kxtest {

KX_CLASS(Widget, kx::Object) {
    c.field("count", &Widget::count);
    c.field("flags", &Widget::flags);
    c.field("small", &Widget::small);
    c.field("ratio", &Widget::ratio);
    c.field("enabled", &Widget::enabled);
    c.field("title", &Widget::title);
    c.field("uid", &Widget::uid);
    c.field("anything", &Widget::anything);
    c.field("child", &Widget::child);
    c.field("description", &Widget::description);
    c.field("className", &Widget::className);
    c.accessor("name", &Widget::name, &Widget::setName);
    c.readonlyField("serial", &Widget::serial_);
    c.getter("doubled", &Widget::doubled);
    c.method("reset", &Widget::reset);
    c.method("add:", &Widget::add);
    c.method("join:with:", &Widget::join);
}

KX_CLASS(Gadget, Widget) {
    c.field("extra", &Gadget::extra);
    c.conforms("KXSerializeInfo");
}

KX_CLASS(Gizmo, Gadget) {
    c.field("spin", &Gizmo::spin);
    c.getter("count", &Gizmo::fixedCount);
    c.method("reset", &Gizmo::resetToOne);
    // Writes through the setter are counted in extraSets, while direct writes land in extraStore
    // and leave extra as it was.
    c.accessor("extra", &Gizmo::extraValue, &Gizmo::setExtra, &Gizmo::extraStore);
}

KX_CLASS(Trinket, Gizmo) {}

KX_CLASS(Sprocket, Gadget) { c.field("teeth", &Sprocket::teeth); }

KX_CLASS(Ratchet, Widget) {
    c.method("click", &Ratchet::click);
    c.method("reset", &Ratchet::reset);
}

KX_CLASS(Pawl, Gizmo) { c.method("engage:", &Pawl::engage); }

}  // namespace kxtest
