#pragma once
// A web view's page text as the engine lays it out, one entry per non-empty line (blocks,
// headings, list items, paragraphs), blanks around each line left out.
#include <string>
#include <vector>

#include "platform/ui/WebView.h"

namespace kx_test {

inline std::vector<std::string> pageBlocks(const plat::WebView& web) {
    std::vector<std::string> out;
    const std::string text = web.pageText();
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
