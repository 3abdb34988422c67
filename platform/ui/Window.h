#pragma once
// The root of a view tree on screen. Sized to the device's screen unless framed otherwise,
// hidden until shown; one window at a time is the key window. A window renders its whole tree
// into an image at the device's scale (and PNG), and dumps it as text for tests and the
// runner. Created by name as "UIWindow".
#include <string>

#include "platform/runtime/Class.h"
#include "platform/ui/View.h"

namespace plat {

class Image;
class ViewController;

class Window : public View {
    KX_DECLARE_CLASS(Window)
public:
    // The device's screen bounds.
    Window();
    explicit Window(const Rect& frame);
    ~Window() override;

    // Shows the window, makes it key and registers it with the application.
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    void setHidden(bool hidden) override;

    // The screen the window shows. Setting it puts the controller's view in the window, below
    // the status bar while the bar shows, in place of the previous root's view, and sends
    // both the appearance calls while the window is shown (a hidden window sends them when
    // it is shown or hidden).
    const kx::Ref<ViewController>& rootViewController() const { return rootViewController_; }
    void setRootViewController(const kx::Ref<ViewController>& controller);

    // Delivers a touch event to the views of its touches (what the application does after
    // choosing the window).
    virtual void sendEvent(Event& event);

    // The application.
    Responder* nextResponder() const override;

    // Runs the pending layout, then renders the tree at the window's size and the device's
    // screen scale onto an opaque black background (as the screen shows it). Null for a
    // window of no size.
    kx::Ref<Image> renderImage();
    // The same as PNG; false when the file cannot be written (nothing is left half-written).
    [[nodiscard]] bool writePNG(const std::string& path);

    // One line per view, depth first, indented two spaces per level:
    //   ClassName frame={{x, y}, {w, h}} [hidden] [alpha=0.5] [tag=3] [text="..."]
    // Hidden subtrees are shown (marked hidden); the defaults (visible, alpha 1, tag 0, no text)
    // are left out.
    static std::string dumpTree(const View& root);
    std::string dumpTree() const { return dumpTree(*this); }

private:
    kx::Ref<ViewController> rootViewController_;
    // The last picture rendered, whose bitmap the next one reuses when nobody else holds it.
    kx::Ref<Image> lastRender_;
};

}  // namespace plat
