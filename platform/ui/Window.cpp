#include "platform/ui/Window.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "platform/device/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/Touch.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/ViewInternal.h"

namespace plat {

KX_CLASS_NAMED(Window, "UIWindow", View) {
    c.method("makeKeyAndVisible", &Window::makeKeyAndVisible);
    c.method("makeKeyWindow", &Window::makeKeyWindow);
    c.getter("keyWindow", &Window::isKeyWindow);
}

namespace {
Rect screenBounds() {
    Device d = Device::current();
    return Rect(0, 0, d.screenWidth(), d.screenHeight());
}
}  // namespace

Window::Window() : Window(screenBounds()) {}

Window::Window(const Rect& frame) : View(frame) {
    isWindow_ = true;
    // Windows start hidden, as the platform's do.
    hidden_ = true;
}

Window::~Window() = default;

void Window::makeKeyAndVisible() {
    setHidden(false);
    makeKeyWindow();
}

void Window::makeKeyWindow() {
    auto app = Application::sharedApplication();
    auto me = std::static_pointer_cast<Window>(self());
    app->registerWindow(me);
    app->setKeyWindow(me);
}

bool Window::isKeyWindow() const { return Application::sharedApplication()->keyWindow().get() == this; }

void Window::setRootViewController(const kx::Ref<ViewController>& controller) {
    if (controller == rootViewController_) return;
    auto old = rootViewController_;
    rootViewController_ = controller;
    bool shown = !isHidden();
    if (shown && old) old->beginAppearanceTransition(false, false);
    if (old && old->isViewLoaded() && old->view()->superview().get() == this) old->view()->removeFromSuperview();
    if (controller) {
        auto v = controller->view();
        Rect b = bounds();
        double bar = Application::sharedApplication()->statusBarFrame().size.height;
        v->setFrame(Rect(b.origin.x, b.origin.y + bar, b.size.width, std::max(0.0, b.size.height - bar)));
        addSubview(v);
    }
    if (shown && controller) controller->beginAppearanceTransition(true, false);
    if (shown) {
        performOnNextTurn([old, controller] {
            if (old) old->endAppearanceTransition();
            if (controller) controller->endAppearanceTransition();
        });
    }
}

void Window::setHidden(bool hidden) {
    bool was = isHidden();
    View::setHidden(hidden);
    if (was != hidden && rootViewController_) {
        auto root = rootViewController_;
        root->beginAppearanceTransition(!hidden, false);
        performOnNextTurn([root] { root->endAppearanceTransition(); });
    }
    if (!hidden) {
        Application::sharedApplication()->registerWindow(std::static_pointer_cast<Window>(self()));
        setNeedsLayout();
    }
}

Responder* Window::nextResponder() const { return Application::sharedApplication().get(); }

void Window::sendEvent(Event& event) {
    // One call per view and phase, in the order the views first appear among the touches.
    std::vector<View*> order;
    std::map<std::pair<View*, TouchPhase>, TouchSet> groups;
    for (const auto& t : event.allTouches()) {
        if (t->window().get() != this || !t->view()) continue;
        if (t->phase() == TouchPhase::Stationary) continue;
        View* v = t->view().get();
        if (std::find(order.begin(), order.end(), v) == order.end()) order.push_back(v);
        groups[{v, t->phase()}].push_back(t);
    }
    for (View* v : order) {
        for (TouchPhase phase : {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended, TouchPhase::Cancelled}) {
            auto it = groups.find({v, phase});
            if (it == groups.end()) continue;
            // The view may go away while handling; the touch keeps it alive.
            kx::Ref<View> keep = it->second.front()->view();
            switch (phase) {
            case TouchPhase::Began: keep->touchesBeganWithEvent(it->second, &event); break;
            case TouchPhase::Moved: keep->touchesMovedWithEvent(it->second, &event); break;
            case TouchPhase::Ended: keep->touchesEndedWithEvent(it->second, &event); break;
            case TouchPhase::Cancelled: keep->touchesCancelledWithEvent(it->second, &event); break;
            case TouchPhase::Stationary: break;
            }
        }
    }
}

kx::Ref<Image> Window::renderImage() {
    layoutIfNeeded();
    if (bounds().isEmpty()) return nullptr;
    // The last picture's bitmap is drawn over when its callers have let it go. The tree is only
    // ever composited over what is below it (backgrounds, backing stores, borders, faded
    // groups): the bitmap stays opaque by itself.
    GraphicsContext context(bounds().size, Device::current().screenScale(), true, std::move(lastRender_), true);
    lastRender_.reset();
    context.translateCTM(-bounds().origin.x, -bounds().origin.y);
    // The window draws whether or not it is shown.
    bool wasHidden = isHidden();
    struct Restore {
        Window& w;
        bool hidden;
        ~Restore() { w.hidden_ = hidden; }
    } restore{*this, wasHidden};
    hidden_ = false;
    renderInContext(context);
    lastRender_ = context.takeImage();
    return lastRender_;
}

bool Window::writePNG(const std::string& path) {
    auto image = renderImage();
    kx::Data png = image ? image->pngData() : kx::Data();
    if (png.empty()) return false;
    return FileManager::writeData(png, path, true);
}

namespace {

std::string numberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

void dump(const View& v, int depth, std::ostringstream& out) {
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << v.classNameText() << " frame=" << toString(v.frame());
    if (v.isHidden()) out << " hidden";
    if (v.alpha() != 1) out << " alpha=" << numberText(v.alpha());
    if (v.tag() != 0) out << " tag=" << v.tag();
    std::string text = v.dumpText();
    if (!text.empty()) out << " text=" << quoted(text);
    out << "\n";
    for (const auto& sub : v.subviews()) dump(*sub, depth + 1, out);
}

}  // namespace

std::string Window::dumpTree(const View& root) {
    std::ostringstream out;
    dump(root, 0, out);
    return out.str();
}

}  // namespace plat
