#pragma once
// The tests' own reads of a page: each waits for the web engine's thread, a wait the test
// declares, so that a wait of the code under test is still reported. And a web view's page text
// as the engine lays it out, one entry per non-empty line (blocks, headings, list items,
// paragraphs), blanks around each line left out.
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/MainThreadWait.h"
#include "platform/ui/WebView.h"

namespace kx_test {

// The script's answer (see WebView::stringByEvaluatingJavaScriptFromString).
inline std::string pageAnswer(plat::WebView& web, std::string_view script) {
    plat::DeclaredWait declared("the test reads the page's answer");
    return web.stringByEvaluatingJavaScriptFromString(script);
}

inline std::string pageText(const plat::WebView& web) {
    plat::DeclaredWait declared("the test reads the page's text");
    return web.pageText();
}

// What a view shows as the view tree writes it: a web view's page text joined on one line.
inline std::string pageDump(const plat::View& view) {
    plat::DeclaredWait declared("the test reads what the view shows");
    return view.dumpText();
}

inline std::vector<std::string> pageBlocks(const plat::WebView& web) {
    std::vector<std::string> out;
    const std::string text = pageText(web);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t first = line.find_first_not_of(" \t\r");
        std::size_t last = line.find_last_not_of(" \t\r");
        if (first != std::string::npos) out.push_back(line.substr(first, last - first + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace kx_test
