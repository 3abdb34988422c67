#pragma once
// Something the camera recognised in its picture, named by its type identifier. Created by name
// as "AVMetadataObject".
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

class MetadataObject : public kx::Object {
    KX_DECLARE_CLASS(MetadataObject)
public:
    MetadataObject() = default;
    explicit MetadataObject(std::string type) : type(std::move(type)) {}
    ~MetadataObject() override;

    std::string type;
};

}  // namespace plat
