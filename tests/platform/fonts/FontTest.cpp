#include <gtest/gtest.h>

#include <cstdio>

#include "platform/graphics/Font.h"

using plat::Font;

TEST(Scratch, Metrics) {
    for (const char* n : {"Helvetica", "Helvetica-Bold", "TimesNewRomanPSMT", "Courier"}) {
        auto f = Font::fontWithNameSize(n, 17);
        ASSERT_TRUE(f);
        std::printf("%s %.17g %.17g %.17g %.17g\n", n, f->ascender(), f->descender(), f->leading(), f->lineHeight());
    }
}
