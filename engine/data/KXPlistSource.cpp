#include "engine/data/KXPlistSource.h"

#include "engine/foundation/KXLog.h"
#include "engine/http/KXMadeBounds.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8Text.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXPlistSource, kx::KXDataSourceBase) {
    c.field("rootType", &KXPlistSource::rootType_);
    c.accessor("root", &KXPlistSource::root, &KXPlistSource::setRoot);
}

KXPlistSource::KXPlistSource() : KXDataSourceBase(3, 0.0) {}

Value KXPlistSource::emptyRootFromRootType(std::string_view type) {
    if (type == "array") return Value(Array::make());
    if (type == "data") return Value(Data());
    if (type == "string") return Value("");
    if (type == "date") return Value(plat::Clock::date());
    if (type == "int") return Value(0);
    if (type == "real") return Value(0.0);
    if (type == "bool") return Value(false);
    return Value(Dictionary::make());
}

std::string KXPlistSource::textFromBytes(const Data& bytes) {
    // A stray byte or a cut inside a character garbles that much, not the whole text.
    std::size_t bad = 0;
    std::string text = plat::textFromUTF8OrLatin1(bytes.view(), &bad);
    if (bad > 0) {
        _KXLogVerbose(kKXLogWarning, "The text is UTF-8 but for %@ bad byte sequences, each read as U+FFFD", Value(bad));
    }
    return text;
}

Value KXPlistSource::root() const {
    std::lock_guard guard(publishLock_);
    return root_;
}

void KXPlistSource::setRoot(const Value& root) {
    std::lock_guard guard(publishLock_);
    root_ = root;
}

KXDataSourceBase::Parser KXPlistSource::makeParser() {
    return [](const Value& data, const Value&) {
        LoadOutcome outcome;
        std::string error;
        // A feed's text that is UTF-8 but for a stray byte or a cut character keeps its items,
        // that much read as U+FFFD, as a JSON source's and a feed's do; a binary list and text
        // in UTF-16 (a byte-order mark) are no UTF-8 to repair. Configurations, read elsewhere,
        // keep their strict reading.
        const Data& bytes = *data.data();
        const std::string_view view = bytes.view();
        const bool repairable = !view.starts_with("bplist") && !view.starts_with("\xFE\xFF") &&
                                !view.starts_with("\xFF\xFE") && !plat::isValidUTF8(view);
        plat::MadeBound bound = KXBodyBounds::madeBoundFor(KXBodyPurpose::DataSource);
        std::optional<Value> document = plat::PropertyList::read(
            repairable ? Data::fromString(textFromBytes(bytes)) : bytes, &error,
            plat::PropertyList::Mutability::MutableContainers, &bound);
        if (!document && bound.passed()) {
            const std::string refusal = "Document refused: " + KXBodyBounds::madeRefusal(KXBodyPurpose::DataSource, bound);
            _KXLogVerbose(1, "%@", Value(refusal));
            outcome.failed = true;
            outcome.error = Error::make("KXDataSourceErrorDomain", 4, refusal);
        } else if (!document) {
            _KXLogVerbose(1, "Plist serialization error: %@", error);
            outcome.failed = true;
            outcome.error = Error::make("KXDataSourceErrorDomain", 4, "Plist serialization error: " + error);
        } else {
            outcome.result = *document;
        }
        return outcome;
    };
}

void KXPlistSource::settleAfterFailure() {
    std::lock_guard guard(publishLock_);
    if (root_.isAbsent()) root_ = emptyRootFromRootType(rootType_);
}

void KXPlistSource::logPublish(const Value&) {
    // The kind that loaded (a JSON source is one too) and which source.
    _KXLogVerbose(3, "%@ '%@' assigning retrieved object", classNameText(), sourceId());
}

}  // namespace kx
