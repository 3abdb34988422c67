#pragma once
// The loading half both image holders share: the image's URL and the placeholder's, the load
// that runs for the image, and the fence that drops what a load given up on still reports.
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Object.h"

namespace plat {
class Image;
}

namespace kx {

class Error;
class KXLoadResource;
class Value;

class KXImageLoader {
public:
    KXImageLoader() = default;
    KXImageLoader(const KXImageLoader&) = delete;
    KXImageLoader& operator=(const KXImageLoader&) = delete;
    // A load still running is cancelled.
    ~KXImageLoader();

    const std::optional<std::string>& url() const { return url_; }
    // An image that cannot be shown leaves its place blank: the line says which and why.
    void logFailure(const std::string& why) const;
    const std::optional<std::string>& noImageUrl() const { return noImageUrl_; }
    // Take the URL unless it is the one held (an empty one and none count as the same); true
    // when it was taken.
    bool setUrl(const std::optional<std::string>& url);
    bool setNoImageUrl(const std::optional<std::string>& url);
    // The placeholder: the image the no-image URL names, else the bundle's "NoImage".
    Ref<plat::Image> emptyImage() const;

    // Loads the URL through the resource manager in the background; what the load reports
    // reaches the receiver only while it is the load awaited.
    void start(const std::string& url, std::weak_ptr<KXLoadResource> receiver);
    // The running load is given up on.
    void cancel();
    // The awaited load has reported: none is pending now.
    void ended();
    // The pending load, when one runs.
    const Ref<Object>& request() const { return request_; }

    // The picture in the loaded bytes of the URL; none when they are no picture, or one whose
    // decoded bitmap would pass the table's bound (with a line naming the URL). `why` is then
    // the error that says which.
    Ref<plat::Image> imageFromData(const Value& data, Ref<Error>& why) const;

private:
    std::optional<std::string> url_, noImageUrl_;
    Ref<Object> request_;
    // Loads are told apart: a result of a load given up on is dropped.
    std::shared_ptr<int> token_;
};

}  // namespace kx
