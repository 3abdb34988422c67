#pragma once
// A page's markup read with libxml2's forgiving HTML parser and written as the script literal
// that the page script engine builds its document from ("__kxLoadDocument(tree)"): an element
// is ["tag", {"name": "value", ...}, [children]] and a text is a string. Comments and
// processing instructions are left out. Any bytes give a tree (the parser recovers from every
// error); text that is not UTF-8 is read as Latin-1, as the parser does for undeclared pages.
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

class HTMLDocument {
public:
    // Elements nested deeper than this keep their text but lose their structure.
    static constexpr int kMaxDepth = 128;

    // The body's presentation from the page's style elements: what a plain rendering uses.
    struct BodyStyle {
        double margin = 8;
        double fontSize = 16;
        // Red, green, blue, alpha in 0...1; a negative red means not set.
        double color[4] = {-1, 0, 0, 1};
        double background[4] = {-1, 0, 0, 1};
        int textAlign = 0;  // 0 left, 1 centre, 2 right
    };

    struct Parsed {
        // The tree of the page as a script expression (always a valid one).
        std::string tree;
        // From the declarations of "body" rules in the page's style elements (a later one
        // wins): margin, font-size (pixels, with or without the unit, as pages without a
        // doctype may write it), color, background-color and text-align.
        BodyStyle body;
    };
    static Parsed parse(std::string_view html);
};

}  // namespace plat
