/*
 * Holds a finding as plain fields that are also readable by key, and derives its icon id from the
 * type.
 */
#include "engine/data/KXAnalysisMessage.h"

namespace kx {

KX_CLASS(KXAnalysisMessage, kx::Object) {
    c.field("type", &KXAnalysisMessage::type);
    c.field("name", &KXAnalysisMessage::name);
    c.field("description", &KXAnalysisMessage::description);
    // Registered as a getter because nothing is stored: the icon is worked out at each read, so it
    // follows a later change of type.
    c.getter("iconUrl", &KXAnalysisMessage::iconUrl);
}

Ref<KXAnalysisMessage> KXAnalysisMessage::make(unsigned type, std::string name, std::string description) {
    auto message = std::make_shared<KXAnalysisMessage>();
    message->type = type;
    message->name = std::move(name);
    message->description = std::move(description);
    return message;
}

std::string KXAnalysisMessage::iconUrl() const {
    if (type == kError) return "icnError";
    if (type == kWarning) return "icnWarning";
    return "icnInfo";
}

}  // namespace kx
