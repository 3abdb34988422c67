/*
 * Makes a window key, keeps its root controller's view in place, delivers touches to the views
 * they belong to, and turns a view tree into a picture or a text listing. Showing or hiding the
 * window, or changing the root controller while it shows, opens an appearance transition at once
 * and closes it on the next turn. Touches are regrouped by view and phase before delivery. A
 * picture is made by laying out the tree, drawing it and, for the key window, adding the action
 * sheets and alerts on top. The last picture is held between calls so that its bitmap can be drawn
 * over.
 */
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <typeinfo>

#include "platform/device/Device.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Path.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Control.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/Application.h"
#include "platform/ui/TextField.h"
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

// Registers the window twice, once through setHidden and once through makeKeyWindow, so
// registerWindow has to accept a window it has been given before.
void Window::makeKeyAndVisible() {
    setHidden(false);
    makeKeyWindow();
}

// Leaves the hidden flag as it is, so a window can be key without being shown.
void Window::makeKeyWindow() {
    auto app = Application::sharedApplication();
    auto me = std::static_pointer_cast<Window>(self());
    app->registerWindow(me);
    app->setKeyWindow(me);
}

// Compares identity, so the answer is false when there is no key window.
bool Window::isKeyWindow() const { return Application::sharedApplication()->keyWindow().get() == this; }

void Window::setRootViewController(const kx::Ref<ViewController>& controller) {
    // Setting the same controller again must not take its view out and put it back, nor send it
    // another transition.
    if (controller == rootViewController_) return;
    auto old = rootViewController_;
    // Stored before the calls below, so code they run already finds the new controller as the
    // root.
    rootViewController_ = controller;
    bool shown = !isHidden();
    if (shown && old) old->beginAppearanceTransition(false, false);
    // isViewLoaded comes first so that a view is not loaded only to be removed. The superview test
    // leaves alone a view that has since moved to another parent.
    if (old && old->isViewLoaded() && old->view()->superview().get() == this) old->view()->removeFromSuperview();
    if (controller) {
        auto v = controller->view();
        Rect b = bounds();
        double bar = Application::sharedApplication()->statusBarFrame().size.height;
        // The view starts below the status bar: with bounds of 320 by 480 and a bar of 20 it gets
        // y 20 and height 460. The max keeps the height from going negative in a window shorter
        // than the bar.
        v->setFrame(Rect(b.origin.x, b.origin.y + bar, b.size.width, std::max(0.0, b.size.height - bar)));
        addSubview(v);
    }
    if (shown && controller) controller->beginAppearanceTransition(true, false);
    if (shown) {
        // The captured references keep both controllers alive until the turn comes. In a hidden
        // window neither half is sent here; setHidden sends the new root its transition when the
        // window is shown.
        performOnNextTurn([old, controller] {
            if (old) old->endAppearanceTransition();
            if (controller) controller->endAppearanceTransition();
        });
    }
}

void Window::setHidden(bool hidden) {
    // Read before the base class changes it: a transition belongs to a real change only. The
    // constructor sets the flag to hidden, so the first showing counts as one.
    bool was = isHidden();
    View::setHidden(hidden);
    if (was != hidden && rootViewController_) {
        // The closing call goes to the controller that got the opening one, even if the root is
        // replaced before the next turn.
        auto root = rootViewController_;
        root->beginAppearanceTransition(!hidden, false);
        performOnNextTurn([root] { root->endAppearanceTransition(); });
    }
    // Runs even when the window was already visible, so a repeated show registers it again and
    // asks for layout.
    if (!hidden) {
        Application::sharedApplication()->registerWindow(std::static_pointer_cast<Window>(self()));
        setNeedsLayout();
    }
}

Responder* Window::nextResponder() const { return Application::sharedApplication().get(); }

void Window::sendEvent(Event& event) {
    // One call per view and phase, in the order the views first appear among the touches.
    std::vector<View*> order;
    // The map sorts by pointer, which says nothing about the order of touches; the vector beside
    // it keeps that order. Its raw pointers serve as lookup keys, and the calls go through a
    // reference taken from the touch.
    std::map<std::pair<View*, TouchPhase>, TouchSet> groups;
    for (const auto& t : event.allTouches()) {
        if (t->window().get() != this || !t->view()) continue;
        // A finger that has not moved is left out of the sets, though the view can still find it
        // through the event.
        if (t->phase() == TouchPhase::Stationary) continue;
        View* v = t->view().get();
        if (std::find(order.begin(), order.end(), v) == order.end()) order.push_back(v);
        // Two fingers landing on one view while a third moves on another give one began call with
        // two touches and one moved call with one.
        groups[{v, t->phase()}].push_back(t);
    }
    for (View* v : order) {
        // Within one view the phases go out in this fixed order, whatever order the touches have
        // in the event.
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

namespace {

// ---- the alerts and action sheets over the key window's picture

constexpr Color kPanelColor = Color::rgba(0.97, 0.97, 0.97);
constexpr Color kPanelLine = Color::rgba(0.8, 0.8, 0.82);
constexpr Color kButtonBlue = Color::rgba(0.0, 0.48, 1.0);
constexpr Color kButtonRed = Color::rgba(1.0, 0.23, 0.19);

void fillRounded(GraphicsContext& ctx, const Rect& r, double radius, const Color& color) {
    Path path;
    path.addRoundedRect(r, radius, radius);
    ctx.setFillColor(color);
    ctx.fillPath(path);
}

void text(GraphicsContext& ctx, const std::string& s, const Rect& r, const Font& font, const Color& color) {
    ctx.setFillColor(color);
    StringDrawing::drawInRectWithFontLineBreakModeAlignment(ctx, s, r, font, LineBreakMode::WordWrap,
                                                            TextAlignment::Center);
}

// Zero for an empty string lets callers test the height to see whether there is text at all. The
// height limit of 1e6 leaves only the width to force wrapping, and rounding up leaves room for the
// last line.
double textHeight(const std::string& s, const Font& font, double width) {
    if (s.empty()) return 0;
    return std::ceil(
        StringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(s, font, Size{width, 1e6}, LineBreakMode::WordWrap)
            .height);
}

// A centred panel: title, message, text fields, then the buttons (side by side when there are
// two, else one under the other).
void drawAlert(GraphicsContext& ctx, const AlertView& alert, const Rect& screen) {
    constexpr double kWidth = 270, kPad = 16, kButton = 44, kField = 28;
    auto titleFont = Font::boldSystemFontOfSize(17);
    auto messageFont = Font::systemFontOfSize(13);
    auto buttonFont = Font::systemFontOfSize(17);
    auto boldButtonFont = Font::boldSystemFontOfSize(17);
    const double inner = kWidth - 2 * kPad;
    const double th = textHeight(alert.title(), *titleFont, inner);
    const double mh = textHeight(alert.message(), *messageFont, inner);
    const long fields = alert.numberOfTextFields();
    const long buttons = alert.numberOfButtons();
    const bool sideBySide = buttons == 2;
    // The gap of 4 counts only when title and message are both there. With heights of 21 and 32
    // and one field, body is 16 + 21 + 4 + 32 + 34 + 16 = 123. Two buttons share one row, for a
    // height of 167; three are stacked, for 255. The drawing below steps through the same amounts,
    // so change both together.
    const double body = kPad + th + (th > 0 && mh > 0 ? 4 : 0) + mh + static_cast<double>(fields) * (kField + 6) + kPad;
    const double height = body + (buttons == 0 ? 0 : sideBySide ? kButton : kButton * static_cast<double>(buttons));
    const Rect panel(std::floor(screen.midX() - kWidth / 2), std::floor(screen.midY() - height / 2), kWidth, height);
    fillRounded(ctx, panel, 13, kPanelColor);
    double y = panel.minY() + kPad;
    text(ctx, alert.title(), Rect(panel.minX() + kPad, y, inner, th), *titleFont, Color::blackColor());
    y += th + (th > 0 && mh > 0 ? 4 : 0);
    text(ctx, alert.message(), Rect(panel.minX() + kPad, y, inner, mh), *messageFont, Color::blackColor());
    y += mh;
    for (long i = 0; i < fields; ++i) {
        y += 6;
        Rect box(panel.minX() + kPad, y, inner, kField);
        ctx.setFillColor(Color::whiteColor());
        ctx.fillRect(box);
        ctx.setStrokeColor(kPanelLine);
        ctx.setLineWidth(1);
        // A stroke is centred on its path, so the half-unit inset keeps a line of width 1 inside
        // the box.
        ctx.strokeRect(box.insetBy(0.5, 0.5));
        auto field = alert.textFieldAtIndex(i);
        std::string shown = field ? field->text() : std::string();
        // The entered text is replaced before anything is drawn, so it does not appear in the
        // picture.
        if (field && field->isSecureTextEntry()) {
            std::string bullets;
            for (std::size_t n = 0; n < shown.size(); ++n) bullets += "\u2022";
            shown = bullets;
        }
        const bool placeholder = shown.empty();
        // An empty field shows its placeholder in grey; when there is no field object the box
        // stays blank.
        if (placeholder && field) shown = field->placeholder();
        ctx.setFillColor(placeholder ? Color::white(0.7) : Color::blackColor());
        StringDrawing::drawInRectWithFontLineBreakModeAlignment(ctx, shown, box.insetBy(6, 6), *messageFont,
                                                                LineBreakMode::TruncateTail, TextAlignment::Left);
        y += kField;
    }
    // Set from body rather than carried on from the last field, which takes in the bottom padding.
    y = panel.minY() + body;
    for (long i = 0; i < buttons; ++i) {
        Rect r = sideBySide ? Rect(panel.minX() + kWidth / 2 * static_cast<double>(i), y, kWidth / 2, kButton)
                            : Rect(panel.minX(), y + kButton * static_cast<double>(i), kWidth, kButton);
        ctx.setFillColor(kPanelLine);
        ctx.fillRect(Rect(r.minX(), r.minY(), r.width(), 1));
        if (sideBySide && i == 1) ctx.fillRect(Rect(r.minX(), r.minY(), 1, r.height()));
        const Font& font = i == alert.cancelButtonIndex() ? *boldButtonFont : *buttonFont;
        text(ctx, alert.buttonTitleAtIndex(i), Rect(r.minX() + 4, r.midY() - font.lineHeight() / 2, r.width() - 8,
                                                     std::ceil(font.lineHeight())),
             font, kButtonBlue);
    }
}

// A sheet at the bottom of the screen: the title and the buttons in one rounded group, the
// cancel button alone under it.
void drawActionSheet(GraphicsContext& ctx, const ActionSheet& sheet, const Rect& screen) {
    constexpr double kMargin = 8, kButton = 50, kRadius = 13;
    auto titleFont = Font::systemFontOfSize(13);
    auto buttonFont = Font::systemFontOfSize(20);
    auto cancelFont = Font::boldSystemFontOfSize(20);
    const double width = screen.width() - 2 * kMargin;
    std::vector<long> group;
    for (long i = 0; i < sheet.numberOfButtons(); ++i) {
        // The group keeps the sheet's own indices, since titles and the destructive button are
        // looked up by them once cancel is taken out. With four buttons and cancel at 3 it holds
        // 0, 1 and 2.
        if (i != sheet.cancelButtonIndex()) group.push_back(i);
    }
    const bool cancel = sheet.cancelButtonIndex() >= 0 && sheet.cancelButtonIndex() < sheet.numberOfButtons();
    const double th = textHeight(sheet.title(), *titleFont, width - 32);
    // The 28 is the space of 14 above the title, used when it is drawn, and 14 below.
    const double titleBlock = th > 0 ? th + 28 : 0;
    const double groupHeight = titleBlock + kButton * static_cast<double>(group.size());
    // Laid out from the bottom up. On a screen 480 high, cancel spans 422 to 472 and bottom
    // becomes 414; two untitled buttons then span 314 to 414.
    double bottom = screen.maxY() - kMargin;
    if (cancel) {
        Rect r(screen.minX() + kMargin, bottom - kButton, width, kButton);
        fillRounded(ctx, r, kRadius, Color::whiteColor());
        text(ctx, sheet.buttonTitleAtIndex(sheet.cancelButtonIndex()),
             Rect(r.minX(), r.midY() - cancelFont->lineHeight() / 2, r.width(), std::ceil(cancelFont->lineHeight())),
             *cancelFont, kButtonBlue);
        bottom = r.minY() - kMargin;
    }
    // A sheet with no title and no button but cancel has no group to draw.
    if (groupHeight <= 0) return;
    const Rect panel(screen.minX() + kMargin, bottom - groupHeight, width, groupHeight);
    fillRounded(ctx, panel, kRadius, kPanelColor);
    double y = panel.minY();
    if (th > 0) {
        text(ctx, sheet.title(), Rect(panel.minX() + 16, y + 14, width - 32, th), *titleFont, Color::white(0.45));
        y += titleBlock;
    }
    for (std::size_t n = 0; n < group.size(); ++n) {
        const long i = group[n];
        Rect r(panel.minX(), y, width, kButton);
        // Without a title the first button gets no line, which would otherwise run along the
        // panel's top edge.
        if (n > 0 || th > 0) {
            ctx.setFillColor(kPanelLine);
            ctx.fillRect(Rect(r.minX(), r.minY(), r.width(), 1));
        }
        text(ctx, sheet.buttonTitleAtIndex(i),
             Rect(r.minX(), r.midY() - buttonFont->lineHeight() / 2, r.width(), std::ceil(buttonFont->lineHeight())),
             *buttonFont, i == sheet.destructiveButtonIndex() ? kButtonRed : kButtonBlue);
        y += kButton;
    }
}

void drawModalPanels(GraphicsContext& context, const Rect& screen) {
    std::vector<kx::Ref<ActionSheet>> sheets = ActionSheet::visibleActionSheets();
    std::vector<kx::Ref<AlertView>> alerts = Application::sharedApplication()->visibleAlerts();
    // Returning here keeps the picture from being dimmed when nothing is up. Otherwise it is
    // dimmed once, however many panels there are, and alerts are drawn after sheets so that they
    // lie on top.
    if (sheets.empty() && alerts.empty()) return;
    context.saveGState();
    // What is under a modal panel is dimmed, as it cannot be touched.
    context.setFillColor(Color::blackColor().withAlpha(0.4));
    context.fillRect(screen);
    for (const auto& sheet : sheets) drawActionSheet(context, *sheet, screen);
    for (const auto& alert : alerts) drawAlert(context, *alert, screen);
    context.restoreGState();
}

}  // namespace

namespace {

// Whether the first thing drawn of the window's tree is an opaque colour over every pixel of its
// picture: the window's own background, or else that of the back-most subview drawn, when it lies
// over the whole window. The last picture's pixels need not be cleared then.
bool firstDrawingCoversAll(const Window& window, double scale) {
    const Rect b = window.bounds();
    // A width of 320.5 is whole at scale 2 (641 pixels) but not at scale 1, where the edge pixel
    // would be only partly covered. Infinity equals its own floor, hence the separate finite test.
    auto whole = [](double v) { return std::isfinite(v) && v == std::floor(v); };
    if (window.alpha() < 1 || !whole(b.width() * scale) || !whole(b.height() * scale)) return false;
    auto paintsOpaque = [](const View& v) {
        return v.alpha() >= 1 && v.backgroundColor() && v.backgroundColor()->alpha >= 1 && v.layer().cornerRadius() <= 0;
    };
    if (paintsOpaque(window)) return true;
    // A window of a kind of its own may draw before its subviews.
    if (typeid(window) != typeid(Window)) return false;
    for (const auto& sub : window.subviews()) {
        // Views passed over here are taken as not drawn. The first one left decides, since what
        // lies in front of it comes too late to cover old pixels.
        if (sub->isHidden() || sub->alpha() < 0.01) continue;
        const Rect f = sub->frame();
        // A root view set below a status bar of 20 has its top at 20, not 0, so it does not cover
        // the window; the window then needs an opaque background of its own.
        return paintsOpaque(*sub) && f.minX() <= b.minX() && f.minY() <= b.minY() && f.maxX() >= b.maxX() &&
               f.maxY() >= b.maxY();
    }
    return false;
}

}  // namespace

kx::Ref<Image> Window::renderImage() {
    // Comes first because the choice of clearing or not reads the subviews' frames.
    layoutIfNeeded();
    if (bounds().isEmpty()) return nullptr;
    // The last picture's bitmap is drawn over when its callers have let it go. The tree is only
    // ever composited over what is below it (backgrounds, backing stores, borders, faded
    // groups): the bitmap stays opaque by itself.
    const double scale = Device::current().screenScale();
    GraphicsContext context(bounds().size, scale, true, std::move(lastRender_), true,
                            firstDrawingCoversAll(*this, scale));
    // The window gives up the old picture before drawing, whether or not the context made use of
    // it.
    lastRender_.reset();
    // Brings the corner of the bounds to the picture's corner: with a bounds origin of (0, 100),
    // content at y 100 lands on the top row.
    context.translateCTM(-bounds().origin.x, -bounds().origin.y);
    // The window draws whether or not it is shown.
    bool wasHidden = isHidden();
    // Puts the flag back on every way out, an exception included.
    struct Restore {
        Window& w;
        bool hidden;
        ~Restore() { w.hidden_ = hidden; }
    } restore{*this, wasHidden};
    // Written directly, because setHidden would register the window and start an appearance
    // transition just for taking a picture.
    hidden_ = false;
    view_internal::renderIntoUnclippedContext(*this, context);
    if (isKeyWindow()) drawModalPanels(context, bounds());
    lastRender_ = context.takeImage();
    return lastRender_;
}

// False when the bounds are empty, when encoding yields nothing, or when the write fails; in the
// first two cases the file is not touched.
bool Window::writePNG(const std::string& path) {
    auto image = renderImage();
    kx::Data png = image ? image->pngData() : kx::Data();
    if (png.empty()) return false;
    return FileManager::writeData(png, path, true);
}

namespace {

// Six significant digits without trailing zeros: 0.5 gives "0.5", and 1 gives "1".
std::string numberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Escaping line breaks keeps each view on one line of the listing, and escaping quotes and
// backslashes keeps the end of the text recognisable.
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

// The state of a control that holds one, as a script reads it: a switch's (any control with a
// boolean "on") "on" or "off", a date picker's date in ISO 8601, UTC.
std::string stateText(const View& v) {
    if (const auto* picker = dynamic_cast<const DatePicker*>(&v)) {
        DateFormatter formatter;
        // A fixed locale and zone make the text the same on every machine. The Z in the format is
        // a literal, so it is true only while the zone stays GMT.
        formatter.setLocale(Locale::posix());
        formatter.setTimeZone(TimeZone::gmt());
        formatter.setDateFormat("yyyy-MM-dd'T'HH:mm:ss'Z'");
        return formatter.stringFromDate(picker->date());
    }
    if (!dynamic_cast<const Control*>(&v)) return {};
    // Found by name, type and getter in the class's properties, so a new kind of switch needs no
    // change here. Controls without such a property have no state.
    const kx::Property* on = v.classInfo().property("on");
    if (!on || on->type != kx::ValueType::Bool || !on->get) return {};
    return on->get(const_cast<View&>(v)).boolValue() ? "on" : "off";
}

// Writes one line per view, two spaces deeper for each level, parents before children. Alpha 1,
// tag 0 and empty text or state are left out. Hidden views are listed and marked, and their
// subviews follow as usual.
void dump(const View& v, int depth, std::ostringstream& out) {
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << v.classNameText() << " frame=" << toString(v.frame());
    if (v.isHidden()) out << " hidden";
    if (v.alpha() != 1) out << " alpha=" << numberText(v.alpha());
    if (v.tag() != 0) out << " tag=" << v.tag();
    // A web view answers with the text its page last told, so a listing made just after the page
    // changed may still carry the earlier text.
    std::string text = v.dumpText();
    if (!text.empty()) out << " text=" << quoted(text);
    std::string state = stateText(v);
    if (!state.empty()) out << " state=" << state;
    out << "\n";
    for (const auto& sub : v.subviews()) dump(*sub, depth + 1, out);
}

}  // namespace

// Starts at whatever view is given, at depth 0. Unlike renderImage it runs no layout first, so the
// frames are those of the moment.
std::string Window::dumpTree(const View& root) {
    std::ostringstream out;
    dump(root, 0, out);
    return out.str();
}

}  // namespace plat
