#pragma once
// The data source that publishes one property-list document as its `root`. Before the first
// document, and in place of one when there is no URL, it publishes the empty root of its
// `rootType`.
#include <string>
#include <string_view>

#include "engine/data/KXDataSourceBase.h"

namespace kx {

class KXPlistSource : public KXDataSourceBase {
    KX_DECLARE_CLASS(KXPlistSource)

public:
    KXPlistSource();

    std::string rootType_ = "dict";

    // "array" an empty array, "data" empty data, "string" "", "date" now, "int" 0, "real" 0.0,
    // "bool" NO, anything else an empty dictionary.
    static Value emptyRootFromRootType(std::string_view type);
    // Text of a document body: UTF-8 when the bytes are valid UTF-8, else read as Latin-1, so
    // that no byte is lost.
    static std::string textFromBytes(const Data& bytes);

    Value root() const;
    void setRoot(const Value& root);
    Value rootKeyPath() const override { return Value("root"); }

protected:
    std::string loadThreadName() const override { return "KXPlistSource loadData thread"; }
    Parser makeParser() override;
    Value emptyResult() const override { return emptyRootFromRootType(rootType_); }
    void publishResult(const Value& result) override { setRoot(result); }
    void clearPublishedResult() override { setRoot(emptyResult()); }
    bool contextRequiresReload(const Ref<Dictionary>&) override { return true; }
    void willStartAsynchronousInitialLoad() override { setRoot(emptyResult()); }
    void settleAfterFailure() override;
    void logPublish(const Value&) override;

private:
    Value root_;
};

}  // namespace kx
