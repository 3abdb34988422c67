/*
 * Ties the members of a sample leaf to string names and lists those same names as its serializable
 * properties. The registration and the key list are two separate hand-kept lists, with the same 24
 * names in the same order. A property added to one is not picked up by the other, so a new member
 * needs a line in both.
 */
#include "engine/data/SampleDataItem.h"

namespace kx {

KX_CLASS(SampleDataItem, kx::Object) {
    c.field("uid", &SampleDataItem::uid);
    c.field("name", &SampleDataItem::name);
    c.field("description", &SampleDataItem::description);
    c.field("shortText", &SampleDataItem::shortText);
    c.field("shortText2", &SampleDataItem::shortText2);
    c.field("longText", &SampleDataItem::longText);
    c.field("longText2", &SampleDataItem::longText2);
    c.field("richText", &SampleDataItem::richText);
    c.field("richText2", &SampleDataItem::richText2);
    c.field("remoteUrl", &SampleDataItem::remoteUrl);
    c.field("remoteUrl2", &SampleDataItem::remoteUrl2);
    c.field("intNumber", &SampleDataItem::intNumber);
    c.field("intNumber2", &SampleDataItem::intNumber2);
    c.field("floatNumber", &SampleDataItem::floatNumber);
    c.field("floatNumber2", &SampleDataItem::floatNumber2);
    c.field("rating", &SampleDataItem::rating);
    c.field("rating2", &SampleDataItem::rating2);
    // These two are plain bool members that start as false by their initialisers; the other
    // registered members are of type Value.
    c.field("boolean", &SampleDataItem::boolean);
    c.field("boolean2", &SampleDataItem::boolean2);
    c.field("dateTime", &SampleDataItem::dateTime);
    c.field("dateTime2", &SampleDataItem::dateTime2);
    c.field("imageUrl", &SampleDataItem::imageUrl);
    c.field("imageUrl2", &SampleDataItem::imageUrl2);
    c.field("category", &SampleDataItem::category);
    c.conforms(kKXSerializeInfo);
}

// The list is built on the first call, which C++ makes happen once even when threads race to it.
// All items share it, and the returned reference stays valid until the process ends.
const std::vector<std::string>& SampleDataItem::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{
        "uid",       "name",       "description", "shortText",  "shortText2", "longText",   "longText2",
        "richText",  "richText2",  "remoteUrl",   "remoteUrl2", "intNumber",  "intNumber2", "floatNumber",
        "floatNumber2", "rating",  "rating2",     "boolean",    "boolean2",   "dateTime",   "dateTime2",
        "imageUrl",  "imageUrl2",  "category"};
    return keys;
}

}  // namespace kx
