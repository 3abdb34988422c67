#pragma once
// The data source over a folder of the application's home (the documents folder unless told
// otherwise): one item per entry, a directory carrying its own entries as "children",
// optionally only entries of one file type and one name extension. It joins stored managed
// items and viewed marks into the top level of its list.
//
// The folder comes from a configuration or a macro and is untrusted: it is resolved (".." and
// symbolic links) and must lie inside the application's home; symbolic links inside are listed
// as entries and never followed; the walk stops at a depth and an entry count that no home
// needs, so a deep or huge tree cannot take the time or memory of the process.
#include <string>

#include "engine/data/KXLocalDataSource.h"

namespace kx {

class KXFileInfoSource : public KXLocalDataSource {
    KX_DECLARE_CLASS(KXFileInfoSource)

public:
    static constexpr int kMaxDepth = 16;
    static constexpr int kMaxEntries = 10000;

    std::string folderPath_;
    std::string type_;
    std::string extension_;

protected:
    std::string loadThreadName() const override { return "FileInfoSource load thread"; }
    ItemMaker makeItemMaker() override;
    bool contextRequiresReload(const Ref<Dictionary>& properties) override;
    void joinItems(const Ref<Array>& items, const Value& itemIdKeyPath, const Value& category, const Value& sourceId,
                   const Value& shareKey) const override {
        KXDataSourceBase::joinItems(items, itemIdKeyPath, category, sourceId, shareKey);
    }
};

}  // namespace kx
