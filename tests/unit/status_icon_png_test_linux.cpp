// The PNG inside the ICO read back by zlib, an independent decoder of its image data.
#include <zlib.h>

#include <gtest/gtest.h>

#include "shell/status_icon.h"

namespace velmaro {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

struct DecodedPng {
    std::uint32_t width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    std::vector<std::uint8_t> rows; // filter byte + RGBA per row
};

DecodedPng decode(const std::vector<std::uint8_t>& png) {
    DecodedPng out;
    std::vector<std::uint8_t> idat;
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const std::uint32_t len = be32(&png[pos]);
        const std::string type(png.begin() + static_cast<long>(pos) + 4,
                               png.begin() + static_cast<long>(pos) + 8);
        const std::uint8_t* body = &png[pos + 8];
        EXPECT_EQ(crc32(crc32(0, nullptr, 0), &png[pos + 4], len + 4), be32(body + len)) << type;
        if (type == "IHDR") {
            out.width = be32(body);
            out.height = be32(body + 4);
            out.depth = body[8];
            out.colourType = body[9];
            out.interlace = body[12];
        } else if (type == "IDAT") {
            idat.insert(idat.end(), body, body + len);
        }
        pos += 12 + len;
    }
    out.rows.resize(32 * (32 * 4 + 1) + 1);
    uLongf size = out.rows.size();
    EXPECT_EQ(uncompress(out.rows.data(), &size, idat.data(), idat.size()), Z_OK);
    out.rows.resize(size);
    return out;
}

TEST(StatusIconPng, DecodesToTheStraightAlphaPixels) {
    const auto ico = makeICO(kIconGreen, true);
    const DecodedPng png = decode(std::vector<std::uint8_t>(ico.begin() + 22, ico.end()));
    EXPECT_EQ(png.width, 32u);
    EXPECT_EQ(png.height, 32u);
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.colourType, 6);
    EXPECT_EQ(png.interlace, 0);
    ASSERT_EQ(png.rows.size(), 32u * (32 * 4 + 1));
    const RgbaImage img = renderIcon(32, kIconGreen, true);
    for (int r = 0; r < 32; ++r) {
        const std::uint8_t* row = &png.rows[static_cast<std::size_t>(r) * (32 * 4 + 1)];
        ASSERT_EQ(row[0], 0) << "filter of row " << r;
        for (int c = 0; c < 32; ++c) {
            const Rgba got{row[1 + c * 4], row[2 + c * 4], row[3 + c * 4], row[4 + c * 4]};
            EXPECT_EQ(got, straightAlpha(img.at(c, r))) << c << "," << r;
        }
    }
    const std::uint8_t* row1 = &png.rows[1 * (32 * 4 + 1)];
    EXPECT_EQ((Rgba{row1[1 + 12 * 4], row1[2 + 12 * 4], row1[3 + 12 * 4], row1[4 + 12 * 4]}),
              (Rgba{46, 209, 139, 191}));
}

} // namespace
} // namespace velmaro
