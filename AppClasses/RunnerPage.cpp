#include <cstdio>
#include <optional>
#include <string>

#include "AppClasses/Runner.h"
#include "AppClasses/RunnerInternal.h"
#include "engine/ui/KXWebView.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/ui/WebView.h"

namespace kx {

using namespace runner;

namespace runner {

// Run at the start of every page and of each of its frames: which elements (and the document
// and window) listen for a pointer's click, press or release with addEventListener, for the
// taps below to know.
const char* const kClickListenersScript = R"JS((function () {
  var kinds = {click: 1, mousedown: 1, mouseup: 1, pointerdown: 1, pointerup: 1, touchstart: 1, touchend: 1};
  var noted = new WeakMap(), proto = EventTarget.prototype;
  var add = proto.addEventListener, remove = proto.removeEventListener;
  function capture(o) { return typeof o === 'object' && o !== null ? !!o.capture : !!o; }
  function find(list, type, fn, c) {
    for (var i = 0; i < list.length; i++) if (list[i][0] === type && list[i][1] === fn && list[i][2] === c) return i;
    return -1;
  }
  proto.addEventListener = function (type, fn, options) {
    if (fn && kinds[type] === 1 && (this === window || this instanceof Node)) {
      var list = noted.get(this) || [], c = capture(options);
      if (find(list, type, fn, c) < 0) list.push([type, fn, c]);
      noted.set(this, list);
    }
    return add.apply(this, arguments);
  };
  proto.removeEventListener = function (type, fn, options) {
    var list = noted.get(this);
    if (list) {
      var i = find(list, type, fn, capture(options));
      if (i >= 0) list.splice(i, 1);
    }
    return remove.apply(this, arguments);
  };
  Object.defineProperty(window, '__kxListensForClicks', {value: function (e) {
    var list = noted.get(e);
    return !!list && list.length > 0;
  }});
})();)JS";

// The text of the page's frames of its own origin (those a tap reaches into), one after the
// other: the page's own text leaves them out.
constexpr const char* kFramesTextScript = R"JS((function () {
  var out = [];
  function walk(doc, depth) {
    var frames = doc.querySelectorAll('iframe, frame');
    for (var i = 0; i < frames.length; i++) {
      var sub = null;
      try { sub = frames[i].contentDocument; } catch (err) { sub = null; }
      if (!sub || !sub.body || depth >= 8) continue;
      out.push(sub.body.innerText);
      walk(sub, depth + 1);
    }
  }
  walk(document, 0);
  return out.join('\n');
})())JS";

// The front-most visible web view under the root whose page, or a frame of it, shows the text.
plat::WebView* findPageShowingText(plat::View& root, const std::string& text) {
    if (!shown(root)) return nullptr;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (plat::WebView* found = findPageShowingText(**it, text)) return found;
    }
    auto* web = dynamic_cast<plat::WebView*>(&root);
    if (!web) return nullptr;
    plat::DeclaredWait declared("the runner reads what a page shows, as a person looking at it");
    // What the view shows is what the page last told; read afresh first, since a tap goes by
    // what the page shows now.
    web->pageText();
    if (web->dumpText().find(text) != std::string::npos) return web;
    return web->stringByEvaluatingJavaScriptFromString(kFramesTextScript).find(text) != std::string::npos ? web : nullptr;
}

}  // namespace runner

namespace {

// A JavaScript string literal holding the text.
std::string scriptString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Run in the page: the element showing the text (the last in the document: the innermost of
// nested ones; the documents of the page's frames of its own origin are searched where the
// frames stand), or the one at the point when the text is null, is found, and its place (its
// middle, scrolled into view, in the page's coordinates). What is there at that place, looked
// for through those frames too, must be that element, inside it or around it: anything else
// lies over it and would take the finger's tap. And it must take a tap: a link, a control, a
// label, an element with a click handler (a property or a listener) or the pointer cursor,
// itself or around it, or a click listener of its document or window. Answers "taken X Y"
// (the place, for a real click there), "covered WHAT", "untaken", "disabled" or "none" (no
// such element).
constexpr const char* kPageTapScript = R"JS((function (text, x, y) {
  function norm(s) { return (s || '').replace(/\s+/g, ' ').trim(); }
  // The document inside a frame element, when the page may reach into it (its own origin).
  function inner(e) {
    if (e.tagName !== 'IFRAME' && e.tagName !== 'FRAME') return null;
    try { return e.contentDocument && e.contentDocument.body ? e.contentDocument : null; } catch (err) { return null; }
  }
  // Where the frame's page starts in the viewport of the document holding the frame.
  function start(frame) {
    var r = frame.getBoundingClientRect(), s = frame.ownerDocument.defaultView.getComputedStyle(frame);
    return {x: r.left + frame.clientLeft + (parseFloat(s.paddingLeft) || 0),
            y: r.top + frame.clientTop + (parseFloat(s.paddingTop) || 0)};
  }
  // The element's box in the page's viewport, and whether it shows in each viewport it lies in.
  function place(e) {
    var r = e.getBoundingClientRect(), w = e.ownerDocument.defaultView;
    var cx = r.left + r.width / 2, cy = r.top + r.height / 2;
    var seen = cx >= 0 && cy >= 0 && cx < w.innerWidth && cy < w.innerHeight;
    for (; w.frameElement; w = w.frameElement.ownerDocument.defaultView) {
      var o = start(w.frameElement);
      cx += o.x;
      cy += o.y;
      var up = w.frameElement.ownerDocument.defaultView;
      seen = seen && cx >= 0 && cy >= 0 && cx < up.innerWidth && cy < up.innerHeight;
    }
    return {x: cx, y: cy, seen: seen};
  }
  function listensIn(w, e) { var f = w && w.__kxListensForClicks; return !!f && f(e); }
  function taker(e) {
    var doc = e.ownerDocument, w = doc.defaultView;
    for (; e && e.nodeType === 1; e = e.parentElement) {
      var n = e.tagName, role = e.getAttribute('role');
      if ((n === 'A' && e.hasAttribute('href')) || n === 'BUTTON' || n === 'INPUT' || n === 'SELECT' ||
          n === 'TEXTAREA' || n === 'LABEL' || n === 'SUMMARY' || typeof e.onclick === 'function' || listensIn(w, e) ||
          role === 'button' || role === 'link' || w.getComputedStyle(e).cursor === 'pointer') return e;
    }
    if (listensIn(w, doc) || listensIn(w, w) || typeof doc.onclick === 'function' ||
        typeof w.onclick === 'function') return doc.documentElement;
    return null;
  }
  function find(doc, wanted, depth) {
    var found = null, all = doc.body ? doc.body.getElementsByTagName('*') : [];
    for (var i = 0; i < all.length; i++) {
      var e = all[i], sub = depth < 8 ? inner(e) : null;
      if (sub) {
        var within = find(sub, wanted, depth + 1);
        if (within) found = within;
        continue;
      }
      var shows = e.tagName === 'INPUT' ? (e.value || e.getAttribute('aria-label')) : e.innerText;
      if (norm(shows) !== wanted) continue;
      var r = e.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      found = e;
    }
    return found;
  }
  function hit(doc, x, y, depth) {
    var e = doc.elementFromPoint(x, y), sub = e && depth < 8 ? inner(e) : null;
    if (!sub) return e;
    var o = start(e);
    return hit(sub, x - o.x, y - o.y, depth + 1) || e;
  }
  // What lies over the element, as the failure names it.
  function describe(e) {
    var out = 'a <' + e.tagName.toLowerCase() + (e.id ? ' id="' + e.id + '"' : '') + '>';
    var shows = norm(e.innerText);
    if (shows) out += ' showing "' + (shows.length > 40 ? shows.substring(0, 40) + '...' : shows) + '"';
    return out;
  }
  var target = null;
  if (text !== null) {
    target = find(document, norm(text), 0);
    if (!target) return 'none';
    var at = place(target);
    if (!at.seen) {
      target.scrollIntoView({block: 'center', inline: 'center'});
      at = place(target);
    }
    x = at.x;
    y = at.y;
  }
  var there = hit(document, x, y, 0);
  if (!there) return 'none';
  if (target && there !== target && !target.contains(there) && !there.contains(target)) return 'covered ' + describe(there);
  var t = taker(there);
  if (!t) return 'untaken';
  if (t.disabled) return 'disabled';
  return 'taken ' + x + ' ' + y;
}))JS";

// Whether the page has finished loading and the engine's web view has done what it does once it
// has (the bridge the page calls the application through is installed then): a tap before that
// is lost in the page.
bool pageSettled(const plat::WebView& web) {
    if (web.isLoading()) return false;
    auto* engine = dynamic_cast<const kx::KXWebView*>(&web);
    return !engine || !engine->loadStatusTimer();
}

// The page's element showing the text (or, without one, at the point of the view) is tapped;
// false with the reason when the page did not take the tap.
bool tapInPage(plat::WebView& web, const std::optional<std::string>& text, plat::Point at, std::string& reason) {
    char point[64];
    std::snprintf(point, sizeof point, ", %g, %g)", at.x, at.y);
    plat::DeclaredWait declared("the runner finds where in the page a person's finger would land");
    const std::string answer =
        web.stringByEvaluatingJavaScriptFromString(kPageTapScript + ("(" + (text ? scriptString(*text) : "null") + point));
    const std::string where = text ? "the element of the page showing " + quoted(*text) : "the page at that point";
    double x = 0, y = 0;
    if (std::sscanf(answer.c_str(), "taken %lf %lf", &x, &y) == 2) {
        // A real click there, as a person's tap comes: whatever listens there hears it.
        web.tapAt(plat::Point{x, y});
        return true;
    }
    if (answer.starts_with("covered ")) reason = where + " is covered by " + answer.substr(8);
    else if (answer == "untaken") reason = where + " takes no tap (no link, button or click handler there)";
    else if (answer == "disabled") reason = where + " is disabled";
    else if (answer == "none") reason = text ? "no element of the page shows " + quoted(*text) : "the page has nothing at that point";
    else reason = "the page did not answer";
    return false;
}

}  // namespace

bool Runner::tapPage(plat::WebView& web, const std::optional<std::string>& text, plat::Point at, std::string& reason) {
    const kx::Ref<kx::Object> kept = web.self();  // the loop may take the page off screen meanwhile
    if (!waitUntil(kTargetWait, "the page did not finish loading", reason, [&] { return pageSettled(web); }))
        return false;
    return tapInPage(web, text, at, reason);
}

}  // namespace kx
