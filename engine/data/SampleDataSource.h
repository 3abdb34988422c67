#pragma once
// The data source that generates a tree of sample records (SampleDataNode branches,
// SampleDataItem leaves) with random words, sentences, styled sentences, numbers, ratings,
// flags, dates, categories and image and link URLs, or reads a saved tree from the documents
// folder. The same seed and settings give the same tree. Sizes are held within bounds (depth 0
// to 4, at most 100 children a node, 100,000 records a tree) so that no setting can exhaust
// the stack or the memory, and a saved tree's name may not leave the documents folder.
#include <cstdint>
#include <string>

#include "engine/data/KXLocalDataSource.h"

namespace kx {

class SampleDataNode;

class SampleDataSource : public KXLocalDataSource {
    KX_DECLARE_CLASS(SampleDataSource)

public:
    static constexpr int kMaxDepth = 4;
    static constexpr int kMaxChildren = 100;
    static constexpr int kMaxRecords = 100000;

    std::string persistentName_;
    unsigned seed_ = 0;
    int depth_ = 1;
    int minChildCountPerNode_ = 10;
    int maxChildCountPerNode_ = 20;

    Value rootKeyPath() const override { return Value("root.children"); }
    Ref<SampleDataNode> root() const;
    void setRoot(const Ref<SampleDataNode>& root);

protected:
    std::string loadThreadName() const override { return "SampleData populate thread"; }
    ItemMaker makeItemMaker() override;
    void publishResult(const Value& result) override;
    void clearPublishedResult() override { setRoot(nullptr); }
    bool contextRequiresReload(const Ref<Dictionary>&) override { return false; }
    void logPublish(const Value&) override;

private:
    Ref<SampleDataNode> root_;
};

}  // namespace kx
