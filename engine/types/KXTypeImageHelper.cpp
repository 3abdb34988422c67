#include "engine/types/KXTypeImageHelper.h"

#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/Bundle.h"

namespace kx {

Value KXTypeImageHelper::getDefaultValueForFormat(std::string_view) { return {}; }

Value KXTypeImageHelper::getSampleValueForFormat(std::string_view) { return {}; }

std::string KXTypeImageHelper::getDisplayStringForObjectWithFormat(const Value&, std::string_view) {
    return plat::Bundle::mainBundle()->localizedString("plcImage", "");
}

Value KXTypeImageHelper::objectFromString(std::string_view) {
    _KXLogVerbose(kKXLogWarning, "Attempt to coerce image from string not yet supported.");
    return {};
}

}  // namespace kx
