/*
 * Converts a downloaded body into the published value according to convertType_. makeParser
 * returns a closure that takes the bytes and gives a LoadOutcome, holding either a result or a
 * failure with an error; a result reaches data_ through publishResult and setData. Reads and
 * writes of data_ both hold publishLock_, so a reader on another thread sees a whole value.
 */
#include "engine/data/KXUrlData.h"

#include "engine/data/KXJsonSource.h"
#include "engine/foundation/KXLog.h"
#include "engine/http/KXMadeBounds.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXUrlData, kx::KXDataSourceBase) {
    c.field("convertType", &KXUrlData::convertType_);
    // Registered through the accessors and not the field, so access by this name takes the lock
    // too.
    c.accessor("data", &KXUrlData::data, &KXUrlData::setData);
}

KXUrlData::KXUrlData() : KXDataSourceBase(4, 600.0) {}

Value KXUrlData::data() const {
    std::lock_guard guard(publishLock_);
    return data_;
}

void KXUrlData::setData(const Value& data) {
    std::lock_guard guard(publishLock_);
    data_ = data;
}

// The conversion is copied into the closure, so the closure needs neither this object nor its
// lock, and a later change of convertType_ applies only to parsers made afterwards.
KXDataSourceBase::Parser KXUrlData::makeParser() {
    unsigned convert = convertType_;
    return [convert](const Value& data, const Value&) {
        LoadOutcome outcome;
        // Dereferenced before the switch, so even a raw conversion needs a value that holds Data.
        const Data& bytes = *data.data();
        switch (convert) {
            case Text:
                outcome.result = Value(KXPlistSource::textFromBytes(bytes));
                break;
            case PropertyList: {
                _KXLogVerbose(3, "Data: %@", KXPlistSource::textFromBytes(bytes));
                std::string error;
                // Bounded as a property list source's is: a few megabytes of empty elements make
                // many times that in values.
                plat::MadeBound bound = KXBodyBounds::madeBoundFor(KXBodyPurpose::DataSource);
                std::optional<Value> document =
                    plat::PropertyList::read(bytes, &error, plat::PropertyList::Mutability::MutableContainers, &bound);
                // When the bound was what stopped the read, its refusal replaces the reader's own
                // error text, so the log line below names the real cause.
                if (!document && bound.passed()) error = KXBodyBounds::madeRefusal(KXBodyPurpose::DataSource, bound);
                if (document) {
                    outcome.result = *document;
                } else {
                    _KXLogVerbose(1, "Can't convert downloaded data to plist.\nError: %@", error);
                    outcome.failed = true;
                    // The detailed reason goes only to the log; the outcome carries this fixed
                    // text with code 4.
                    outcome.error = Error::make("KXDataSourceErrorDomain", 4, "Can't convert downloaded data to plist");
                }
                break;
            }
            case Json: {
                std::string failure;
                outcome.result = KXJsonSource::jsonFromBytes(bytes, &failure);
                // An absent result is the sign of failure here, and the text in failure then
                // becomes the message of the error with code 5.
                if (outcome.result.isAbsent()) {
                    outcome.failed = true;
                    outcome.error = Error::make("KXDataSourceErrorDomain", 5, failure);
                }
                break;
            }
            // Raw and any number without a case, such as 7, pass the value on unchanged.
            default:
                outcome.result = data;
                break;
        }
        return outcome;
    };
}

// The presence of the key is enough: the new URL is not compared with the old one, so setting the
// same URL again also asks for a reload.
bool KXUrlData::contextRequiresReload(const Ref<Dictionary>& properties) { return properties->contains("dataUrl"); }

void KXUrlData::logInitialize(const Value& properties) {
    if (properties.isPresent()) {
        _KXLogVerbose(3, "Initializing KXUrlData with new properties:\n%@", properties);
    } else {
        _KXLogVerbose(3, "Initializing KXUrlData with original properties.");
    }
}

void KXUrlData::logReload() { _KXLogVerbose(3, "Reloading KXUrlData"); }

void KXUrlData::logEmptyContext() { _KXLogVerbose(3, "Attempt to apply empty context properties to KXUrlData."); }

void KXUrlData::logContextWithoutReload() { _KXLogVerbose(3, "New properties for KXUrlData do not require reload"); }

void KXUrlData::logContextApplied(const Ref<Dictionary>& properties) {
    _KXLogVerbose(3, "Applying new properties to KXUrlData:\n%@", properties);
}

}  // namespace kx
