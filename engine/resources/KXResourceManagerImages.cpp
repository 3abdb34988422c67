// Images of the resource manager: bundle images by name, configured images through the loader,
// and the configuration's memory cache for configured images whose ids shadow bundle images.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/app/KXConfigManager.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/foundation/KXLog.h"
#include "engine/http/KXBodyBounds.h"
#include "engine/resources/KXLoadResource.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/resources/KXResourceManagerInternal.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Thread.h"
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
// A download of an image the main thread asked for and does not wait for.
class ImageDownload : public Object, public KXLoadResource {
public:
    using Finish = std::function<Ref<plat::Image>(Ref<plat::Image>)>;
    ImageDownload(std::string id, std::uint64_t generation, Finish finish)
        : id_(std::move(id)), generation_(generation), finish_(std::move(finish)) {}
    void loadResourceFinished(const Value& data) override;
    void loadResourceFailedWithError(const Ref<Object>&, const Ref<Error>&) override;
    std::uint64_t generation() const { return generation_; }

private:
    std::string id_;
    std::uint64_t generation_;
    Finish finish_;
};

// The images the main thread's downloads brought, by the id or URL they were asked by, the
// newest within a bound; and the downloads under way with those waiting for them. Used on the
// main thread; the lock is for a reader elsewhere.
class ArrivedImages {
public:
    static ArrivedImages& shared() {
        static auto* images = new ArrivedImages;  // never destroyed: a download may end as the process exits
        return *images;
    }
    Ref<plat::Image> image(const std::string& id) {
        std::lock_guard guard(lock_);
        auto found = images_.find(id);
        return found == images_.end() ? nullptr : found->second;
    }
    // Adds the waiter to the download of `id` under way; false when none is.
    bool join(const std::string& id, KXResourceManager::ImageArrived& arrived) {
        std::lock_guard guard(lock_);
        auto found = pending_.find(id);
        if (found == pending_.end()) return false;
        if (arrived) found->second.waiters.push_back(std::move(arrived));
        return true;
    }
    void await(const std::string& id, const Ref<ImageDownload>& download, KXResourceManager::ImageArrived arrived) {
        std::lock_guard guard(lock_);
        Pending& pending = pending_[id];
        pending.download = download;
        if (arrived) pending.waiters.push_back(std::move(arrived));
    }
    void keep(const std::string& id, const Ref<plat::Image>& image) {
        std::lock_guard guard(lock_);
        if (!images_.contains(id)) order_.push_back(id);
        images_[id] = image;
        while (order_.size() > kKept) {
            images_.erase(order_.front());
            order_.pop_front();
        }
    }
    // The waiters of the download, which is no longer under way; none when it was asked for
    // under resources since forgotten.
    std::vector<KXResourceManager::ImageArrived> ended(const std::string& id, const ImageDownload& download) {
        // Those not told go after the lock: what a waiter holds may call out as it goes.
        std::vector<KXResourceManager::ImageArrived> waiters;
        bool current = false;
        {
            std::lock_guard guard(lock_);
            auto found = pending_.find(id);
            if (found == pending_.end() || found->second.download.get() != &download) return {};
            waiters = std::move(found->second.waiters);
            pending_.erase(found);
            current = download.generation() == generation_;
        }
        if (!current) waiters.clear();
        return waiters;
    }
    std::uint64_t generation() {
        std::lock_guard guard(lock_);
        return generation_;
    }
    bool pending(const std::string& id) {
        std::lock_guard guard(lock_);
        return pending_.contains(id);
    }
    bool current(std::uint64_t generation) {
        std::lock_guard guard(lock_);
        return generation == generation_;
    }
    void forget() {
        std::lock_guard guard(lock_);
        ++generation_;
        images_.clear();
        order_.clear();
    }

private:
    static constexpr std::size_t kKept = 64;
    struct Pending {
        Ref<ImageDownload> download;
        std::vector<KXResourceManager::ImageArrived> waiters;
    };
    plat::Mutex lock_;
    std::uint64_t generation_ = 0;
    std::map<std::string, Ref<plat::Image>> images_;
    std::deque<std::string> order_;
    std::map<std::string, Pending> pending_;
};

void ImageDownload::loadResourceFinished(const Value& data) {
    bool tooLarge = false;
    Ref<plat::Image> image = data.isData() ? KXBodyBounds::imageFromData(*data.data(), id_, 1, &tooLarge) : nullptr;
    // Kept only for the resources it was asked under.
    if (image && ArrivedImages::shared().current(generation_)) image = finish_(image);
    std::vector<KXResourceManager::ImageArrived> waiters = ArrivedImages::shared().ended(id_, *this);
    // A picture refused for its size has had its line, which names the bound.
    if (!image && !tooLarge) _KXLogVerbose(kKXLogWarning, "The image %@ is not a picture", Value(id_));
    for (auto& waiter : waiters) waiter(image);
}

void ImageDownload::loadResourceFailedWithError(const Ref<Object>&, const Ref<Error>&) {
    for (auto& waiter : ArrivedImages::shared().ended(id_, *this)) waiter(nullptr);
}

}  // namespace

Ref<plat::Image> KXResourceManager::imageNamed(const std::string& name) { return plat::Image::named(name); }

Ref<plat::Image> KXResourceManager::loadImage(const Value& idOrUrl, ImageArrived arrived) {
    if (std::optional<Value> placed = withValuesPlaced(idOrUrl)) {
        ResolvedText resolved;
        return loadImage(*placed, std::move(arrived));
    }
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
    // What a load gives, shaped as its definition says and kept where the next ask finds it.
    const bool keptByConfiguration = standard && definition;
    auto finish = [id, definition, keptByConfiguration](Ref<plat::Image> image) {
        if (!image) return image;
        if (definition && definition->resourceType_ == 1) {
            image = image->stretchable(capOf(definition, "leftCap"), capOf(definition, "topCap"));
        }
        if (keptByConfiguration) cacheImage(id, image);
        return image;
    };
    // Without a load's picture, a bundle image of that name (never for a path or a URL).
    auto fallback = [&id] { return id.find('/') != std::string::npos ? nullptr : imageNamed(id); };

    Ref<ImageDownload> download;
    if (plat::Thread::isMainThread()) {
        ArrivedImages& arrivedImages = ArrivedImages::shared();
        if (auto image = arrivedImages.image(id)) return image;
        if (arrivedImages.join(id, arrived)) return fallback();
        download = std::make_shared<ImageDownload>(id, arrivedImages.generation(), [finish, keptByConfiguration,
                                                                                    id](Ref<plat::Image> image) {
            image = finish(std::move(image));
            if (image && !keptByConfiguration) ArrivedImages::shared().keep(id, image);
            return image;
        });
    }
    Ref<Object> started = loadResourceDataWithCachePolicyAndExpiryForDelegateForceReload(
        idOrUrl, 1, 0, nullptr, false, KXBodyPurpose::Image, download);
    auto loaded = std::dynamic_pointer_cast<KXLoadedResource>(started);
    if (!loaded && started && download) {
        ArrivedImages::shared().await(id, download, std::move(arrived));
        return fallback();
    }
    Ref<plat::Image> image;
    if (loaded && loaded->data.isData()) image = KXBodyBounds::imageFromData(*loaded->data.data(), id);
    if (image) return finish(image);
    return fallback();
}

bool KXResourceManager::imageOnItsWay(const Value& idOrUrl) const {
    return idOrUrl.isString() && ArrivedImages::shared().pending(idOrUrl.str());
}

namespace resourcemanager {

void forgetArrivedImages() { ArrivedImages::shared().forget(); }

}  // namespace resourcemanager

}  // namespace kx
