#include "platform/ui/ScriptEngine.h"

#include <chrono>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "duktape.h"

#include "platform/foundation/Thread.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The page's window and document: enough of a document tree for pages that build script
// elements and look elements up by id. A script element runs once, in the global scope, when it
// is connected to the document with text; an error it raises reaches the code that inserted it,
// so a script that does not compile is never mistaken for one that ran.
constexpr const char* kHostSource = R"kxhost(
(function (global) {
    var evaluateGlobally = eval;
    function Node(name) {
        this.nodeName = name;
        this.tagName = name;
        this.childNodes = [];
        this.parentNode = null;
        this.attributes = {};
        this.id = '';
        this.type = '';
        this.text = '';
    }
    Object.defineProperty(Node.prototype, 'firstChild', {
        get: function () { return this.childNodes.length ? this.childNodes[0] : null; }
    });
    Object.defineProperty(Node.prototype, 'lastChild', {
        get: function () { return this.childNodes.length ? this.childNodes[this.childNodes.length - 1] : null; }
    });
    function textOf(node) {
        if (node.nodeName === '#text' || node.tagName === 'SCRIPT' || node.childNodes.length === 0) return node.text;
        var out = '';
        for (var i = 0; i < node.childNodes.length; i++) out += textOf(node.childNodes[i]);
        return out;
    }
    function setText(node, value) {
        if (node.nodeName === '#text' || node.tagName === 'SCRIPT') { node.text = String(value); return; }
        while (node.childNodes.length) node.removeChild(node.childNodes[0]);
        var t = new Node('#text');
        t.text = String(value);
        node.appendChild(t);
    }
    Object.defineProperty(Node.prototype, 'textContent', {
        get: function () { return textOf(this); },
        set: function (value) { setText(this, value); }
    });
    // Markup set as inner HTML shows as its text: the small document does not parse it.
    Object.defineProperty(Node.prototype, 'innerHTML', {
        get: function () { return textOf(this); },
        set: function (value) { setText(this, String(value).replace(/<[^>]*>/g, '')); }
    });
    Node.prototype.toString = function () { return '[object HTMLElement ' + this.tagName + ']'; };
    Node.prototype.toJSON = function () { return { tagName: this.tagName, id: this.id }; };
    Node.prototype.setAttribute = function (name, value) {
        name = String(name).toLowerCase();
        value = String(value);
        if (name === 'id' || name === 'type') this[name] = value;
        this.attributes[name] = value;
    };
    Node.prototype.getAttribute = function (name) {
        name = String(name).toLowerCase();
        if (name === 'id' || name === 'type') return this[name] === '' ? null : this[name];
        return Object.prototype.hasOwnProperty.call(this.attributes, name) ? this.attributes[name] : null;
    };
    function isConnected(node) {
        for (var n = node; n; n = n.parentNode) {
            if (n === document) return true;
        }
        return false;
    }
    function isAncestor(node, of) {
        for (var n = of; n; n = n.parentNode) {
            if (n === node) return true;
        }
        return false;
    }
    function walk(node, visit) {
        if (visit(node)) return true;
        for (var i = 0; i < node.childNodes.length; i++) {
            if (walk(node.childNodes[i], visit)) return true;
        }
        return false;
    }
    function runInsertedScripts(node) {
        if (!isConnected(node)) return;
        var scripts = [];
        walk(node, function (n) {
            if (n.tagName === 'SCRIPT' && !n.kxStarted && String(n.text) !== '') scripts.push(n);
            return false;
        });
        for (var i = 0; i < scripts.length; i++) {
            scripts[i].kxStarted = true;
            evaluateGlobally(String(scripts[i].text));
        }
    }
    function detach(child) {
        if (child.parentNode) child.parentNode.removeChild(child);
    }
    function checkInsertable(parent, child) {
        if (!(child instanceof Node)) throw new TypeError('Argument is not a node');
        if (isAncestor(child, parent)) throw new Error('HierarchyRequestError: a node cannot contain itself');
    }
    Node.prototype.insertBefore = function (child, reference) {
        checkInsertable(this, child);
        if (reference !== null && reference !== undefined && reference.parentNode !== this) {
            throw new Error('NotFoundError: the reference node is not a child of this node');
        }
        detach(child);
        var at = (reference === null || reference === undefined) ? this.childNodes.length
                                                                   : this.childNodes.indexOf(reference);
        this.childNodes.splice(at, 0, child);
        child.parentNode = this;
        runInsertedScripts(child);
        return child;
    };
    Node.prototype.appendChild = function (child) { return this.insertBefore(child, null); };
    Node.prototype.removeChild = function (child) {
        var at = this.childNodes.indexOf(child);
        if (at < 0) throw new Error('NotFoundError: the node is not a child of this node');
        this.childNodes.splice(at, 1);
        child.parentNode = null;
        return child;
    };
    Node.prototype.replaceChild = function (child, old) {
        if (!old || old.parentNode !== this) throw new Error('NotFoundError: the node to replace is not a child of this node');
        checkInsertable(this, child);
        if (child === old) return old;
        detach(child);
        var at = this.childNodes.indexOf(old);
        this.childNodes[at] = child;
        old.parentNode = null;
        child.parentNode = this;
        runInsertedScripts(child);
        return old;
    };
    Node.prototype.getElementsByTagName = function (name) {
        name = String(name).toUpperCase();
        var found = [];
        var self = this;
        walk(this, function (n) {
            if (n !== self && n.nodeName.charAt(0) !== '#' && (name === '*' || n.tagName === name)) found.push(n);
            return false;
        });
        return found;
    };
    Node.prototype.getElementById = function (id) {
        id = String(id);
        var found = null;
        walk(this, function (n) {
            if (n.id === id && n.nodeName.charAt(0) !== '#') { found = n; return true; }
            return false;
        });
        return found;
    };

    var document = new Node('#document');
    document.createElement = function (name) { return new Node(String(name).toUpperCase()); };
    document.createTextNode = function (text) {
        var t = new Node('#text');
        t.text = String(text);
        return t;
    };
    var html = document.createElement('html');
    var head = document.createElement('head');
    var body = document.createElement('body');
    document.appendChild(html);
    html.appendChild(head);
    html.appendChild(body);
    document.documentElement = html;
    document.head = head;
    document.body = body;

    global.window = global;
    global.document = document;

    // Navigation goes to the host, which decides on a later turn (as a page's does); the
    // address reads as the page's own until then.
    var href = 'about:blank';
    function navigate(to) { __kxHostNavigate(String(to)); }
    var location = {
        assign: navigate,
        replace: navigate,
        reload: function () {},
        toString: function () { return href; }
    };
    Object.defineProperty(location, 'href', { get: function () { return href; }, set: navigate });
    Object.defineProperty(global, 'location', { get: function () { return location; }, set: navigate });
    global.__kxSetLocation = function (to) { href = String(to); };

    // Timers run on the host's run loop; without a host they never fire.
    var timers = {};
    var nextTimer = 1;
    function addTimer(fn, delay, repeats, args) {
        if (typeof fn !== 'function') {
            var code = String(fn);
            fn = function () { evaluateGlobally(code); };
        }
        var id = nextTimer++;
        timers[id] = { fn: fn, args: args };
        var seconds = Number(delay);
        __kxHostSetTimer(id, isFinite(seconds) && seconds > 0 ? seconds / 1000 : 0, repeats);
        return id;
    }
    global.setTimeout = function (fn, delay) {
        return addTimer(fn, delay, false, Array.prototype.slice.call(arguments, 2));
    };
    global.setInterval = function (fn, delay) {
        return addTimer(fn, delay, true, Array.prototype.slice.call(arguments, 2));
    };
    global.clearTimeout = global.clearInterval = function (id) {
        if (Object.prototype.hasOwnProperty.call(timers, id)) {
            delete timers[id];
            __kxHostClearTimer(Number(id));
        }
    };
    global.__kxFireTimer = function (id, repeats) {
        var timer = timers[id];
        if (!timer) return;
        if (!repeats) delete timers[id];
        timer.fn.apply(global, timer.args);
    };
    global.console = { log: function () {}, warn: function () {}, error: function () {}, info: function () {} };

})(this);
)kxhost";

// Page results as text: objects and arrays as JSON where they have one.
constexpr const char* kResultTextSource = R"kxhost(
(function (v) {
    if (v === undefined || v === null) return '';
    if (typeof v === 'object') {
        try {
            var json = JSON.stringify(v);
            if (json !== undefined) return json;
        } catch (e) {
        }
    }
    return String(v);
})
)kxhost";

constexpr const char* kResultTextKey = "\xFF" "kxResultText";

}  // namespace

struct ScriptEngine::Heap {
    duk_context* ctx = nullptr;
    ScriptHost* host = nullptr;
    // Held while a script runs, on purpose: a heap runs one script at a time. What the script
    // asks of its host (a navigation, a timer) is kept by the host for later, never answered by
    // a call back into the heap.
    plat::Mutex lock;
    double timeLimit = kDefaultTimeLimit;
    bool armed = false;
    SteadyClock::time_point deadline;
    // What the heap holds, counted by its own allocator, and the most it may hold.
    std::size_t used = 0;
    std::size_t memoryLimit = kDefaultMemoryLimit;
    // An allocation was refused for the memory bound during the evaluation in progress.
    bool refusedForMemory = false;

    // The application's end stops a script as its deadline does: a thread running one is
    // joined within the end's bound whatever limit the script was given.
    bool expired() const { return armed && (SteadyClock::now() >= deadline || Thread::ending()); }

    // The time limit starts now, for one evaluation.
    void arm() {
        armed = timeLimit > 0;
        if (armed) {
            deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                std::chrono::duration<double>(timeLimit));
        }
    }
};

}  // namespace plat

// Called by the interpreter every few hundred thousand instructions, by the built-ins as often for
// the work they do inside one call (the engine's build charges it where it is done), and when an
// error is thrown: once the deadline has passed it keeps answering yes, and the error then passes
// every catch and finally clause up to the evaluation.
extern "C" int kx_duk_exec_timeout_check(void* udata) {
    return udata != nullptr && static_cast<const plat::ScriptEngine::Heap*>(udata)->expired() ? 1 : 0;
}

namespace plat {

namespace {

// The heap's allocations carry their size in front, so that a free is counted without asking
// the system allocator.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Once past its deadline a script is refused memory as well as instructions: whatever a built-in
// does between its own checks of the clock, an allocation it makes ends it with an error.
// The engine collects garbage and asks again before it gives up, so a refusal for the memory
// bound is only the script's end when the heap is still full after that.
void* allocate(void* udata, duk_size_t size) {
    auto* heap = static_cast<ScriptEngine::Heap*>(udata);
    if (size > heap->memoryLimit || heap->used > heap->memoryLimit - size) {
        heap->refusedForMemory = true;
        return nullptr;
    }
    if (heap->expired()) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    heap->used += size;
    return block + kHeader;
}

void release(void* udata, void* pointer) {
    if (!pointer) return;
    auto* heap = static_cast<ScriptEngine::Heap*>(udata);
    auto* block = static_cast<unsigned char*>(pointer) - kHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    heap->used -= size;
    std::free(block);
}

void* reallocate(void* udata, void* pointer, duk_size_t size) {
    if (!pointer) return allocate(udata, size);
    if (size == 0) {
        release(udata, pointer);
        return nullptr;
    }
    auto* heap = static_cast<ScriptEngine::Heap*>(udata);
    auto* block = static_cast<unsigned char*>(pointer) - kHeader;
    std::size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    if (size > old) {
        const std::size_t more = size - old;
        if (more > heap->memoryLimit || heap->used > heap->memoryLimit - more) {
            heap->refusedForMemory = true;
            return nullptr;
        }
        if (heap->expired()) return nullptr;
    }
    auto* moved = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
    if (!moved) return nullptr;
    std::memcpy(moved, &size, sizeof size);
    heap->used = heap->used - old + size;
    return moved + kHeader;
}

[[noreturn]] void fatal(void*, const char* message) {
    std::fprintf(stderr, "script engine: fatal error: %s\n", message ? message : "(none)");
    std::abort();
}

// Past its deadline a script is refused memory, the error it would have been stopped with
// included (it ends on the engine's error of last resort): it is said as the interpreter says it.
constexpr const char* kTimedOutText = "RangeError: execution timeout";

// The script ended on a refusal for the memory bound, not on an error of its own that came
// after a refusal it survived (the heap collected its garbage and the allocation went through).
bool ranOutOfMemory(const ScriptEngine::Heap& heap, const std::string& error) {
    return heap.refusedForMemory && (error.find("alloc failed") != std::string::npos ||
                                     error.find("DoubleError") != std::string::npos);
}

std::string errorText(duk_context* ctx) {
    // duk_safe_to_string never throws; an error object reads "Name: message".
    duk_size_t length = 0;
    const char* text = duk_safe_to_lstring(ctx, -1, &length);
    return std::string(text, length);
}

}  // namespace

namespace {

ScriptHost* hostOf(duk_context* ctx) {
    duk_memory_functions functions;
    duk_get_memory_functions(ctx, &functions);
    return static_cast<ScriptEngine::Heap*>(functions.udata)->host;
}

duk_ret_t hostNavigate(duk_context* ctx) {
    std::string url = duk_safe_to_string(ctx, 0);
    if (ScriptHost* host = hostOf(ctx)) host->scriptNavigate(url);
    return 0;
}

duk_ret_t hostSetTimer(duk_context* ctx) {
    const int id = duk_to_int(ctx, 0);
    const double seconds = duk_to_number(ctx, 1);
    const bool repeats = duk_to_boolean(ctx, 2);
    if (ScriptHost* host = hostOf(ctx)) host->scriptScheduleTimer(id, seconds, repeats);
    return 0;
}

duk_ret_t hostClearTimer(duk_context* ctx) {
    const int id = duk_to_int(ctx, 0);
    if (ScriptHost* host = hostOf(ctx)) host->scriptCancelTimer(id);
    return 0;
}

}  // namespace

ScriptEngine::ScriptEngine() : heap_(std::make_unique<Heap>()) {
    heap_->ctx = duk_create_heap(allocate, reallocate, release, heap_.get(), fatal);
    if (!heap_->ctx) fatal(nullptr, "cannot create a heap");
    duk_context* ctx = heap_->ctx;
    const struct {
        const char* name;
        duk_c_function function;
        duk_idx_t arguments;
    } natives[] = {{"__kxHostNavigate", hostNavigate, 1},
                   {"__kxHostSetTimer", hostSetTimer, 3},
                   {"__kxHostClearTimer", hostClearTimer, 1}};
    for (const auto& native : natives) {
        duk_push_c_function(ctx, native.function, native.arguments);
        duk_put_global_string(ctx, native.name);
    }
    if (duk_peval_string(ctx, kHostSource) != 0) fatal(nullptr, errorText(ctx).c_str());
    duk_pop(ctx);
    duk_push_global_stash(ctx);
    if (duk_peval_string(ctx, kResultTextSource) != 0) fatal(nullptr, errorText(ctx).c_str());
    duk_put_prop_string(ctx, -2, kResultTextKey);
    duk_pop(ctx);
}

ScriptEngine::~ScriptEngine() {
    if (!heap_->ctx) return;
    // The heap runs the finalizers its scripts left before it goes: they are script code, and
    // they get the time of one evaluation, as any.
    heap_->arm();
    duk_destroy_heap(heap_->ctx);
}

double ScriptEngine::timeLimit() const { return heap_->timeLimit; }

std::size_t ScriptEngine::memoryLimit() const { return heap_->memoryLimit; }

void ScriptEngine::setMemoryLimit(std::size_t bytes) {
    std::lock_guard<plat::Mutex> guard(heap_->lock);
    heap_->memoryLimit = bytes;
}

void ScriptEngine::setHost(ScriptHost* host) {
    std::lock_guard<plat::Mutex> guard(heap_->lock);
    heap_->host = host;
}

void ScriptEngine::setTimeLimit(double seconds) {
    std::lock_guard<plat::Mutex> guard(heap_->lock);
    heap_->timeLimit = seconds;
}

ScriptEngine::Result ScriptEngine::evaluate(std::string_view source) {
    std::lock_guard<plat::Mutex> guard(heap_->lock);
    duk_context* ctx = heap_->ctx;
    Heap& heap = *heap_;
    heap.arm();
    heap.refusedForMemory = false;
    Result result;
    if (duk_peval_lstring(ctx, source.data(), source.size()) != 0) {
        result.error = errorText(ctx);
        result.timedOut = heap.expired();
        result.outOfMemory = !result.timedOut && ranOutOfMemory(heap, result.error);
        result.memoryRefused = heap.refusedForMemory;
        if (result.timedOut) result.error = kTimedOutText;
        duk_pop(ctx);
        heap.armed = false;
        return result;
    }
    // [value] → [value stash] → [value text-fn] → [text-fn value] → [text]
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kResultTextKey);
    duk_remove(ctx, -2);
    duk_swap_top(ctx, -2);
    if (duk_pcall(ctx, 1) != 0) {
        result.error = errorText(ctx);
        result.timedOut = heap.expired();
        result.outOfMemory = !result.timedOut && ranOutOfMemory(heap, result.error);
        if (result.timedOut) result.error = kTimedOutText;
    } else {
        duk_size_t length = 0;
        const char* text = duk_get_lstring(ctx, -1, &length);
        result.value = text ? std::string(text, length) : std::string();
    }
    result.memoryRefused = heap.refusedForMemory;
    duk_pop(ctx);
    heap.armed = false;
    return result;
}

std::string ScriptEngine::quotedStringBody(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\'': out += "\\'"; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<':
                // "</script>" would end a script element in a page that is parsed as HTML.
                out += (i + 1 < text.size() && text[i + 1] == '/') ? "\\u003C" : "<";
                break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
                    out += buffer;
                } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    // U+2028 and U+2029 end a line inside a string literal in older script engines.
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out;
}

}  // namespace plat
