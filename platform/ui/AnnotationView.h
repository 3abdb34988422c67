#pragma once
// The view a map shows for an annotation: an image placed with its centre on the annotation's
// point, moved by the centre offset, with an optional callout. Created by name as
// "MKAnnotationView".
#include <string>

#include "platform/ui/View.h"

namespace plat {

class Image;
class MapShape;

class AnnotationView : public View {
    KX_DECLARE_CLASS(AnnotationView)
public:
    AnnotationView();
    // initWithAnnotation:reuseIdentifier:
    AnnotationView(kx::Ref<MapShape> annotation, std::string reuseIdentifier);
    ~AnnotationView() override;

    const kx::Ref<MapShape>& annotation() const { return annotation_; }
    void setAnnotation(kx::Ref<MapShape> annotation) { annotation_ = std::move(annotation); }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    const kx::Ref<Image>& image() const { return image_; }
    // The view takes the image's size.
    virtual void setImage(kx::Ref<Image> image);
    Point centerOffset() const { return centerOffset_; }
    void setCenterOffset(Point offset) { centerOffset_ = offset; }
    bool canShowCallout() const { return canShowCallout_; }
    void setCanShowCallout(bool on) { canShowCallout_ = on; }
    // The callout's buttons (shown beside the title when the callout opens).
    const kx::Ref<View>& leftCalloutAccessoryView() const { return leftAccessory_; }
    void setLeftCalloutAccessoryView(kx::Ref<View> view) { leftAccessory_ = std::move(view); }
    const kx::Ref<View>& rightCalloutAccessoryView() const { return rightAccessory_; }
    void setRightCalloutAccessoryView(kx::Ref<View> view) { rightAccessory_ = std::move(view); }
    // Made ready for another annotation: the view keeps its look, forgets its annotation.
    virtual void prepareForReuse() {}

    void drawRect(const Rect& rect) override;
    // The annotation's title: what the pin stands for, as a user reads it in its callout.
    std::string dumpText() const override;
    // A tap on the pin selects its annotation on the map it stands on.
    void touchesEndedWithEvent(const TouchSet& touches, Event* event) override;

private:
    kx::Ref<MapShape> annotation_;
    std::string reuseIdentifier_;
    kx::Ref<Image> image_;
    Point centerOffset_;
    bool canShowCallout_ = false;
    kx::Ref<View> leftAccessory_;
    kx::Ref<View> rightAccessory_;
};

}  // namespace plat
