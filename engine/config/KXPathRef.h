#pragma once
// Holds one drawn path (a tap area of an image, in image coordinates) where an object is
// needed: in arrays and dictionaries. Not serializable; the path is kept for the holder's life.
#include "platform/graphics/Path.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class KXPathRef : public Object {
    KX_DECLARE_CLASS(KXPathRef)
public:
    KXPathRef() = default;
    explicit KXPathRef(plat::Path path) : pathRef_(std::move(path)) {}
    // Takes the path over.
    static Ref<KXPathRef> initWithCGPathRef(plat::Path path);
    const plat::Path& pathRef() const { return pathRef_; }

private:
    plat::Path pathRef_;
};

}  // namespace kx
