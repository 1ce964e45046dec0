// The image labels are drawn whole: every letter of every quantity an image names has a glyph.
#include "host/cli/tiny_font.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(TinyFont, EveryLetterOfTheImagesLabelsIsDrawn) {
    for (const std::string label : {"counts", "ToT", "clusters", "0.5", "1.5e+06", "12k", "3M"}) {
        std::set<int> cells;
        hostcli::drawText(label, 0, 0, 1,
                          [&](int x, int) { cells.insert(x / (hostcli::kGlyphWidth + 1)); });
        EXPECT_EQ(cells.size(), label.size()) << label;
    }
}

}  // namespace
