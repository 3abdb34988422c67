/*
 * Turns the text of a coordinate list into platform coordinates. strToCoords splits the text at
 * whitespace and has scanDouble read two numbers from each piece, sharing one position so that the
 * second read starts where the first stopped. Pieces that don't parse or fail the validity check
 * are dropped, so the result may be shorter than the input, or empty.
 */
#include "engine/data/KMLGeometry.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace kx {

KX_CLASS(KMLGeometry, KMLElement) {}

KMLGeometry::~KMLGeometry() = default;

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads one decimal number at text[i] after skipping commas: an optional sign, digits with an
// optional point, an optional exponent. No infinities or NaNs.
bool scanDouble(std::string_view text, std::size_t& i, double& out) {
    while (i < text.size() && text[i] == ',') ++i;
    std::size_t start = i, j = i;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t digits = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++digits;
    if (j < text.size() && text[j] == '.') {
        ++j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++digits;
    }
    if (digits == 0) return false;
    if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        // An exponent counts only if a digit follows: for "2e" j stays before the "e" and the
        // number is 2.
        std::size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        if (k < text.size() && text[k] >= '0' && text[k] <= '9') {
            while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
            j = k;
        }
    }
    // strtod needs a terminated string, which a view into longer text doesn't give.
    std::string number(text.substr(start, j - start));
    out = std::strtod(number.c_str(), nullptr);
    i = j;
    return true;
}

}  // namespace

std::vector<plat::Coordinate2D> strToCoords(std::string_view text) {
    std::vector<plat::Coordinate2D> coords;
    coords.reserve(10);
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        std::size_t end = i;
        while (end < text.size() && !isSpace(text[end])) ++end;
        std::string_view piece = text.substr(i, end - i);
        i = end;
        if (piece.empty()) continue;
        std::size_t at = 0;
        double longitude = 0, latitude = 0;
        if (!scanDouble(piece, at, longitude) || !scanDouble(piece, at, latitude)) continue;
        // The text puts longitude first, so "10,20,5" becomes latitude 20, longitude 10, and the 5
        // is left unread.
        plat::Coordinate2D c{latitude, longitude};
        if (plat::coordinateIsValid(c)) coords.push_back(c);
    }
    return coords;
}

}  // namespace kx
