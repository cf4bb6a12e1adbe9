#include "shell/status_icon.h"

#include <gtest/gtest.h>

namespace velmaro {
namespace {

struct IconCase {
    const char* name;
    Rgba colour;
};
const IconCase kIcons[] = {{"green", kIconGreen}, {"grey", kIconGrey}, {"amber", kIconAmber}};

TEST(StatusIcon, EdgesAndCornersAreTransparent) {
    for (const auto& icon : kIcons) {
        for (bool check : {false, true}) {
            const RgbaImage img = renderIcon(32, icon.colour, check);
            for (int col = 0; col < 32; ++col) {
                EXPECT_EQ(img.at(col, 0), (Rgba{0, 0, 0, 0})) << icon.name << " row 0 col " << col;
                EXPECT_EQ(img.at(col, 31), (Rgba{0, 0, 0, 0}))
                    << icon.name << " row 31 col " << col;
            }
            for (auto [c, r] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
                EXPECT_EQ(img.at(c, r)[3], 0) << icon.name;
        }
    }
}

TEST(StatusIcon, PixelValuesOfTheReferenceCases) {
    const RgbaImage green = renderIcon(32, kIconGreen, true);
    EXPECT_EQ(green.at(16, 8), (Rgba{47, 209, 139, 255}));
    // 12 of 16 samples inside: premultiplied by truncation, then straight alpha for the PNG.
    EXPECT_EQ(green.at(12, 1), (Rgba{35, 156, 104, 191}));
    EXPECT_EQ(straightAlpha(green.at(12, 1)), (Rgba{46, 209, 139, 191}));
    EXPECT_EQ(green.at(9, 16), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(renderIcon(32, kIconGrey, false).at(9, 16), kIconGrey);
    EXPECT_EQ(renderIcon(32, kIconAmber, false).at(9, 16), kIconAmber);
    // The alpha byte of the colour changes nothing.
    Rgba halfGreen = kIconGreen;
    halfGreen[3] = 10;
    EXPECT_EQ(renderIcon(32, halfGreen, true).pixels, green.pixels);
}

TEST(StatusIcon, CheckMarkChangesOnlyPixelsWithSamplesOnTheStrokes) {
    const RgbaImage with = renderIcon(32, kIconGreen, true);
    const RgbaImage without = renderIcon(32, kIconGreen, false);
    int changed = 0;
    for (int r = 0; r < 32; ++r) {
        for (int c = 0; c < 32; ++c) {
            if (with.at(c, r) == without.at(c, r))
                continue;
            ++changed;
            EXPECT_EQ(with.at(c, r)[3], without.at(c, r)[3]) << c << "," << r;
            // A changed pixel has a sample near a stroke (within a pixel's diagonal).
            const double x = (c + 0.5) / 32, y = (r + 0.5) / 32;
            const double d = std::min(segDist(x, y, 0.33, 0.52, 0.46, 0.65),
                                      segDist(x, y, 0.46, 0.65, 0.68, 0.38));
            EXPECT_LT(d, 0.055 + 0.75 / 32) << c << "," << r;
        }
    }
    EXPECT_GT(changed, 20);
}

TEST(StatusIcon, ShieldAndSegmentGeometry) {
    EXPECT_FALSE(inShield(0.5, 0.039));
    EXPECT_TRUE(inShield(0.5, 0.04));
    EXPECT_TRUE(inShield(0.5 + 0.22, 0.04)); // on the edge counts as inside
    EXPECT_FALSE(inShield(0.5 + 0.2201, 0.04));
    EXPECT_TRUE(inShield(0.1, 0.5));
    EXPECT_FALSE(inShield(0.09, 0.5));
    EXPECT_TRUE(inShield(0.5, 0.97));
    EXPECT_FALSE(inShield(0.5, 0.9701));
    EXPECT_DOUBLE_EQ(segDist(0, 0, 1, 0, 2, 0), 1.0);   // beyond the start
    EXPECT_DOUBLE_EQ(segDist(3, 0, 1, 0, 2, 0), 1.0);   // beyond the end
    EXPECT_DOUBLE_EQ(segDist(1.5, 2, 1, 0, 2, 0), 2.0); // above the middle
}

TEST(StatusIcon, IcoHeaderWrapsThePng) {
    for (const auto& icon : kIcons) {
        const auto ico = makeICO(icon.colour, icon.colour == kIconGreen);
        ASSERT_GT(ico.size(), 22u + 8u);
        const std::vector<std::uint8_t> head(ico.begin(), ico.begin() + 14);
        EXPECT_EQ(head,
                  (std::vector<std::uint8_t>{0, 0, 1, 0, 1, 0, 0x20, 0x20, 0, 0, 1, 0, 0x20, 0}));
        const std::uint32_t len =
            ico[14] | ico[15] << 8 | ico[16] << 16 | static_cast<std::uint32_t>(ico[17]) << 24;
        EXPECT_EQ(len + 22, ico.size());
        EXPECT_EQ((std::vector<std::uint8_t>(ico.begin() + 18, ico.begin() + 22)),
                  (std::vector<std::uint8_t>{0x16, 0, 0, 0}));
        EXPECT_EQ((std::vector<std::uint8_t>(ico.begin() + 22, ico.begin() + 30)),
                  (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    }
    EXPECT_EQ(statusIcons().green, makeICO(kIconGreen, true));
    EXPECT_EQ(statusIcons().grey, makeICO(kIconGrey, false));
    EXPECT_EQ(statusIcons().amber, makeICO(kIconAmber, false));
}

} // namespace
} // namespace velmaro
