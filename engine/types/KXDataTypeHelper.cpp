#include "engine/types/KXDataTypeHelper.h"

#include "platform/foundation/Clock.h"

namespace kx {

Value KXDataTypeHelper::getDefaultValueForTypeWithFormat(int type, const Value&) {
    switch (type) {
        case kKXDataTypeText: return Value("");
        case kKXDataTypeNumber: return Value(0);
        case kKXDataTypeDateTime: return Value(plat::Clock::date());
        case kKXDataTypeBoolean: return Value(false);
        default: return {};
    }
}

}  // namespace kx
