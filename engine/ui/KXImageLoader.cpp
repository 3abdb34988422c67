/*
 * Runs background loads of an image URL through the resource manager and passes what they report
 * to a weakly held receiver, behind a token fence. start makes a new token, which expires the one
 * the load before was given; cancel and ended drop the token, so later reports of that load go
 * nowhere. Loaded bytes are turned into a picture, or an error that says why not, by the separate
 * imageFromData, which leaves the state of the load alone.
 */
#include "engine/ui/KXImageLoader.h"

#include "engine/http/KXBodyBounds.h"
#include "engine/resources/KXLoadResource.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/UIImageAdditions.h"
#include "platform/foundation/Operation.h"
#include "platform/graphics/Image.h"
#include "engine/foundation/KXLog.h"
#include "platform/runtime/Error.h"

namespace kx {

namespace {

bool isEmpty(const std::optional<std::string>& s) { return !s || s->empty(); }

// One load: its result reaches the receiver only while the receiver still waits for this very
// load.
class FencedLoad : public Object, public KXLoadResource {
public:
    FencedLoad(std::weak_ptr<KXLoadResource> receiver, std::weak_ptr<int> token)
        : receiver_(std::move(receiver)), token_(std::move(token)) {}
    void loadResourceFinished(const Value& data) override {
        if (auto r = current()) r->loadResourceFinished(data);
    }
    void loadResourceFailedWithError(const Ref<Object>& request, const Ref<Error>& error) override {
        if (auto r = current()) r->loadResourceFailedWithError(request, error);
    }

private:
    // The token is tested for life, its value is not read. The locked receiver is a strong
    // reference, so it stays alive while it handles the report.
    std::shared_ptr<KXLoadResource> current() const { return token_.expired() ? nullptr : receiver_.lock(); }
    std::weak_ptr<KXLoadResource> receiver_;
    std::weak_ptr<int> token_;
};

}  // namespace

KXImageLoader::~KXImageLoader() {
    // A request that is no Operation is just let go. The token dies with the loader, so a report
    // that comes later is dropped by the fence.
    if (auto operation = std::dynamic_pointer_cast<plat::Operation>(request_)) operation->cancel();
}

bool KXImageLoader::setUrl(const std::optional<std::string>& url) {
    // On a match the held value stays as it was: an empty string set over none returns false, and
    // url() still gives none.
    if ((isEmpty(url_) && isEmpty(url)) || url_ == url) return false;
    url_ = url;
    return true;
}

bool KXImageLoader::setNoImageUrl(const std::optional<std::string>& url) {
    if ((isEmpty(noImageUrl_) && isEmpty(url)) || noImageUrl_ == url) return false;
    noImageUrl_ = url;
    return true;
}

Ref<plat::Image> KXImageLoader::emptyImage() const {
    if (!isEmpty(noImageUrl_)) {
        // A no-image URL that yields no image falls through to the bundle's placeholder.
        if (auto image = UIImageAdditions::imageWithResourceIdOrUrl(Value(*noImageUrl_))) return image;
    }
    return KXResourceManager::sharedInstance()->loadImage(Value("NoImage"));
}

void KXImageLoader::start(const std::string& url, std::weak_ptr<KXLoadResource> receiver) {
    // Must come before the FencedLoad, which keeps a weak reference to this token; replacing the
    // old one shuts out the load before.
    token_ = std::make_shared<int>(0);
    auto load = std::make_shared<FencedLoad>(std::move(receiver), token_);
    request_ = KXResourceManager::sharedInstance()->loadResourceDataAsynchronousForDelegateForceReload(Value(url), load,
                                                                                                     false,
                                                                                                     KXBodyPurpose::Image);
}

void KXImageLoader::logFailure(const std::string& why) const {
    _KXLogVerbose(kKXLogWarning, "Unable to show the image %@: %@", Value(url_.value_or("")), Value(why));
}

void KXImageLoader::cancel() {
    // The fence closes first, so whatever the operation may report while it is being cancelled is
    // already dropped.
    token_.reset();
    if (auto operation = std::dynamic_pointer_cast<plat::Operation>(request_)) operation->cancel();
    request_ = nullptr;
}

void KXImageLoader::ended() {
    request_ = nullptr;
    token_.reset();
}

Ref<plat::Image> KXImageLoader::imageFromData(const Value& data, Ref<Error>& why) const {
    bool tooLarge = false;
    // Data of another kind leaves tooLarge false and so ends as kNotAnImage. On success why is
    // left untouched.
    Ref<plat::Image> image =
        data.isData() ? KXBodyBounds::imageFromData(*data.data(), url_.value_or(""), 1, &tooLarge) : nullptr;
    if (!image) {
        why = tooLarge ? Error::make(KXImageHolder::kErrorDomain, KXImageHolder::kImageTooLarge,
                                     "the picture is larger than an image may be once decoded")
                       : Error::make(KXImageHolder::kErrorDomain, KXImageHolder::kNotAnImage, "the data is not an image");
    }
    return image;
}

}  // namespace kx
