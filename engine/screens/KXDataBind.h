#pragma once
// What a screen bound to a data source answers: the bound object or the source named by id and
// share key, the focus object at its key path, and the list, item and field contexts that
// titles, tests and actions receive. The base screen and the tab bar container adopt it.
#include <string>

#include "platform/runtime/Value.h"

namespace kx {

class KXDataBind {
public:
    virtual ~KXDataBind() = default;

    virtual Value dataSource() const = 0;
    virtual void setDataSource(const Value& source) = 0;
    virtual Value dataSourceId() const = 0;
    virtual Value dataSourceShareKey() const = 0;
    virtual Value dataSourceKeyPath() const = 0;
    virtual Value itemIdKeyPath() const = 0;
    virtual void setItemIdKeyPath(const Value& keyPath) = 0;

    virtual Value resolvedDataSource() = 0;
    virtual Value focusDataSource() = 0;
    virtual Value listContext() = 0;
    virtual Value itemContext() = 0;
    virtual Value fieldContext() = 0;
};

}  // namespace kx
