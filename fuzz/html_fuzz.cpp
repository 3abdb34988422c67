// The web view's page parsing: any bytes give a document tree that the page script engine
// reads, and the page's text can be rendered from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ui/HTMLDocument.h"
#include "platform/ui/ScriptEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static plat::ScriptEngine engine;
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const plat::HTMLDocument::Parsed parsed = plat::HTMLDocument::parse(html);
    if (!(parsed.body.fontSize > 0) || !(parsed.body.margin >= 0)) std::abort();
    if (!engine.evaluate("__kxLoadDocument(" + parsed.tree + ")").ok()) std::abort();
    if (!engine.evaluate("__kxRenderText()").ok()) std::abort();
    return 0;
}
