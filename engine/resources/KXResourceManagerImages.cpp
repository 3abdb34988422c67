// Images of the resource manager: bundle images by name, configured images through the loader,
// and the configuration's memory cache for configured images whose ids shadow bundle images.
#include <mutex>

#include "engine/app/KXConfigManager.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {
constexpr const char* kNoImage = "NoImage";

// The cache is the configuration's and views may ask from more than one thread.
plat::Mutex& imageCacheLock() {
    static plat::Mutex lock;
    return lock;
}

Ref<plat::Image> cachedImage(const std::string& id) {
    Ref<Dictionary> cache = KXConfigManager::sharedInstance()->getCurrentDataDict("imageMemCache");
    if (!cache) return nullptr;
    std::lock_guard lock(imageCacheLock());
    return cache->objectForKey(Value(id)).as<plat::Image>();
}

void cacheImage(const std::string& id, const Ref<plat::Image>& image) {
    Ref<Dictionary> cache = KXConfigManager::sharedInstance()->getCurrentDataDict("imageMemCache");
    if (!cache || !image) return;
    std::lock_guard lock(imageCacheLock());
    cache->setObjectForKey(Value(image), Value(id));
}

// A cap from the definition's properties: a number, or text that reads as one; else 0.
int capOf(const Ref<KXResourceDefinition>& definition, const char* key) {
    if (!definition->properties_) return 0;
    Value number = KXDataTypeHelper::coerceObjectToType(definition->properties_->objectForKey(Value(key)), 2);
    return number.isNumber() ? checkedInteger<int>(number.doubleValue()) : 0;
}
}  // namespace

Ref<plat::Image> KXResourceManager::imageNamed(const std::string& name) { return plat::Image::named(name); }

Ref<plat::Image> KXResourceManager::loadImage(const Value& idOrUrl) {
    if (!idOrUrl.isString() || idOrUrl.str().empty()) return nullptr;
    const std::string& id = idOrUrl.str();
    Ref<KXResourceDefinition> definition = getResourceDefinition(idOrUrl);
    Value standardUrl = resolveStandardResourceUrlString(idOrUrl);
    bool standard = standardUrl.isString() && standardUrl.str().size() > std::string("file://#/").size();

    if (standard && definition && definition->standard) {
        if (id == kNoImage) {
            if (auto image = cachedImage(id)) return image;
            std::string path = plat::Bundle::mainBundle()->bundlePath() + "/" +
                               standardUrl.str().substr(std::string("file://#/").size());
            if (auto image = plat::Image::fromFile(path)) {
                auto stretchable = image->stretchable(7, 7);
                cacheImage(id, stretchable);
                return stretchable;
            }
        } else {
            if (auto image = imageNamed(id)) return image;
            if (auto image = imageNamed("Images/" + id)) return image;
        }
    }
    if (standard && definition) {
        if (auto image = cachedImage(id)) return image;
    }
    Ref<KXLoadedResource> loaded = loadResourceDataForceReload(idOrUrl, false, KXBodyPurpose::Image);
    Ref<plat::Image> image;
    if (loaded && loaded->data.isData()) image = plat::Image::fromData(*loaded->data.data());
    if (image) {
        if (definition && definition->resourceType_ == 1) {
            image = image->stretchable(capOf(definition, "leftCap"), capOf(definition, "topCap"));
        }
        if (standard && definition) cacheImage(id, image);
        return image;
    }
    if (id.find('/') != std::string::npos) return nullptr;
    return imageNamed(id);
}

}  // namespace kx
