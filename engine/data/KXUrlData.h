#pragma once
// The data source that publishes the body of one URL as `data`: the raw bytes, or the bytes
// read as text, as a property list or as JSON, by `convertType`.
#include "engine/data/KXDataSourceBase.h"

namespace kx {

class KXUrlData : public KXDataSourceBase {
    KX_DECLARE_CLASS(KXUrlData)

public:
    enum ConvertType : unsigned { Raw = 0, Text = 1, PropertyList = 2, Json = 3 };

    KXUrlData();

    unsigned convertType_ = Raw;

    Value data() const;
    void setData(const Value& data);
    Value rootKeyPath() const override { return Value("data"); }
    // Managed items are never joined into a body.
    Value managedItemCategory() const override { return {}; }

protected:
    std::string loadThreadName() const override { return "KXUrlData load thread"; }
    Parser makeParser() override;
    Value emptyResult() const override { return {}; }
    void publishResult(const Value& result) override { setData(result); }
    void clearPublishedResult() override { setData({}); }
    bool contextRequiresReload(const Ref<Dictionary>& properties) override;
    void logInitialize(const Value& properties) override;
    void logReload() override;
    void logEmptyContext() override;
    void logContextWithoutReload() override;
    void logContextApplied(const Ref<Dictionary>& properties) override;

private:
    Value data_;
};

}  // namespace kx
