#pragma once
// The base of the data sources that make their items themselves rather than fetch a document:
// stored managed items, files, the engine's log, the application registry, configuration
// listings and analyses, generated samples. They share the life cycle of every source (their
// own named loading thread or the caller's, superseded loads dropped, results published on the
// main thread) and answer the same fixed facts: always available, no connectivity needed, items
// under "items". A kind says how it makes its items on the loading thread and which context
// properties change them.
#include <functional>
#include <initializer_list>
#include <string_view>

#include "engine/data/KXDataSourceBase.h"

namespace kx {

class KXLocalDataSource : public KXDataSourceBase {
    KX_DECLARE_CLASS(KXLocalDataSource)

public:
    KXLocalDataSource();

    unsigned connectivityRequired() const override { return 0; }
    bool dataAvailable() override { return true; }
    std::string unavailableReason() override { return {}; }
    Value rootKeyPath() const override { return Value("items"); }

    // The published items: an immutable array, empty before the first load.
    Value items() const;
    void setItems(const Value& items);

protected:
    // Makes the items on the loading thread; captured on the thread that starts the load.
    using ItemMaker = std::function<LoadOutcome()>;
    virtual ItemMaker makeItemMaker() = 0;

    LocalLoader makeLocalLoader() override { return makeItemMaker(); }
    Parser makeParser() override { return nullptr; }
    Value emptyResult() const override;
    void publishResult(const Value& result) override;
    void clearPublishedResult() override;
    void settleAfterFailure() override {}
    // Local kinds join nothing unless they say so.
    void joinItems(const Ref<Array>&, const Value&, const Value&, const Value&, const Value&) const override {}

    // Whether any of the keys holds, in the context, a value other than the source's own
    // (nil-safe): the common test of the kinds whose listing those keys narrow.
    bool contextChangesAnyOf(const Ref<Dictionary>& context, std::initializer_list<std::string_view> keys);

    // A loader's result: the list, or a failure with its message.
    static LoadOutcome listOutcome(const Ref<Array>& items);
    static LoadOutcome failedOutcome(const std::string& message);

private:
    Value items_;
};

}  // namespace kx
