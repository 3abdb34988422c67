#pragma once
// The data source over an XML or HTML document (news feeds, scraped pages): the item nodes an
// XPath expression selects, each turned into an item dictionary from its attributes and child
// elements, or from configured property definitions (see KXXPathQuery). The expressions are
// compiled once per setting and reused by every load.
#include <memory>
#include <optional>
#include <string>

#include "engine/data/KXDataSourceBase.h"

namespace kx {

class KXXPathQuery;

class KXFeed : public KXDataSourceBase {
    KX_DECLARE_CLASS(KXFeed)

public:
    KXFeed();
    ~KXFeed() override;

    std::string itemSelector_ = "//item";
    Ref<Dictionary> propertyDefinitions_;  // property name -> {"elementSelector", "valueSelector", "dataType"}
    std::optional<std::string> contextNamespacePrefix_;
    std::optional<std::string> contextNamespaceUri_;
    bool parseHtml_ = false;

    // "title", "link", "description" (text, type 1) and "pubDate" (date-time, type 3).
    static Ref<Dictionary> defaultPropertyDefinitions();

    Ref<Array> items() const;
    void setItems(const Ref<Array>& items);
    Ref<Dictionary> propertyDefinitions() const { return propertyDefinitions_; }
    void setPropertyDefinitions(const Ref<Dictionary>& definitions);

    Value rootKeyPath() const override { return Value("items"); }

    // A hook for kinds built on the feed: the items of a load, in place, before they publish.
    virtual void postProcessItems(const Ref<Array>& workItems) { (void)workItems; }

protected:
    std::string loadThreadName() const override { return "KXFeed parse thread"; }
    Parser makeParser() override;
    Value emptyResult() const override;
    void publishResult(const Value& result) override;
    void clearPublishedResult() override;
    bool contextRequiresReload(const Ref<Dictionary>& properties) override;
    const char* processingLogFormat() const override { return "KXFeed processing URL: %@"; }
    void logInitialize(const Value& properties) override;
    void logReload() override;
    void logPublish(const Value& result) override;
    void logEmptyContext() override;
    void logContextWithoutReload() override;
    void logContextApplied(const Ref<Dictionary>& properties) override;

private:
    Ref<Array> items_;
    std::shared_ptr<const KXXPathQuery> query_;
};

}  // namespace kx
