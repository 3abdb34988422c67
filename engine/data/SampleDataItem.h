#pragma once
// A leaf of the sample data tree: texts, rich texts, numbers, ratings, flags, dates, a
// category and image and link URLs, most in pairs.
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"

namespace kx {

class SampleDataItem : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(SampleDataItem)

public:
    Value uid, name, description, shortText, shortText2, longText, longText2, richText, richText2, remoteUrl,
        remoteUrl2, intNumber, intNumber2, floatNumber, floatNumber2, rating, rating2;
    bool boolean = false;
    bool boolean2 = false;
    Value dateTime, dateTime2, imageUrl, imageUrl2, category;

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
