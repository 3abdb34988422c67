#pragma once
// One finding of a configuration analysis: its kind (0 information, 1 warning, 2 error), a
// short name and a description, and the id of the icon its row shows.
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class KXAnalysisMessage : public Object {
    KX_DECLARE_CLASS(KXAnalysisMessage)

public:
    static constexpr unsigned kInformation = 0;
    static constexpr unsigned kWarning = 1;
    static constexpr unsigned kError = 2;

    unsigned type = kInformation;
    std::string name;
    std::string description;

    static Ref<KXAnalysisMessage> make(unsigned type, std::string name, std::string description);

    // "icnError", "icnWarning", or "icnInfo" for any other type.
    std::string iconUrl() const;
    // The finding's text stands for the object.
    std::string descriptionText() const override { return description; }
};

}  // namespace kx
