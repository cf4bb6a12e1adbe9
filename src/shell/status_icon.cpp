#include "shell/status_icon.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace velmaro {

namespace {
constexpr double kTop = 0.04;
constexpr double kBottom = 0.97;
constexpr double kStroke = 0.055;

struct Segment {
    double ax, ay, bx, by;
};
constexpr Segment kCheckDown{0.33, 0.52, 0.46, 0.65};
constexpr Segment kCheckUp{0.46, 0.65, 0.68, 0.38};

double halfWidth(double t) {
    if (t < 0.12)
        return 0.4 * (0.55 + 0.45 * t / 0.12);
    if (t < 0.55)
        return 0.4;
    return 0.4 * std::pow(1.0 - (t - 0.55) / 0.45, 0.8);
}

bool onCheck(double x, double y) {
    return segDist(x, y, kCheckDown.ax, kCheckDown.ay, kCheckDown.bx, kCheckDown.by) < kStroke ||
           segDist(x, y, kCheckUp.ax, kCheckUp.ay, kCheckUp.bx, kCheckUp.by) < kStroke;
}

// --- PNG: stored (uncompressed) deflate blocks are valid zlib data and need no library.
void put32be(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put16le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16le(out, v & 0xFFFF);
    put16le(out, v >> 16);
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::uint32_t adler32(const std::vector<std::uint8_t>& data) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void chunk(std::vector<std::uint8_t>& out, std::string_view type,
           const std::vector<std::uint8_t>& body) {
    put32be(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), body.begin(), body.end());
    put32be(out, crc32(out.data() + start, out.size() - start));
}

std::vector<std::uint8_t> zlibStored(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> z{0x78, 0x01};
    std::size_t pos = 0;
    do {
        const std::size_t len = std::min<std::size_t>(raw.size() - pos, 65535);
        const bool last = pos + len == raw.size();
        z.push_back(last ? 1 : 0);
        put16le(z, static_cast<std::uint32_t>(len));
        put16le(z, static_cast<std::uint32_t>(~len & 0xFFFF));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                 raw.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
    } while (pos < raw.size());
    put32be(z, adler32(raw));
    return z;
}
} // namespace

Rgba RgbaImage::at(int column, int row) const {
    const auto i = static_cast<std::size_t>((row * size + column) * 4);
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

bool inShield(double x, double y) {
    if (y < kTop || y > kBottom)
        return false;
    const double t = (y - kTop) / (kBottom - kTop);
    return std::abs(x - 0.5) <= halfWidth(t);
}

double segDist(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    double u = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    u = std::clamp(u, 0.0, 1.0);
    return std::hypot(px - (ax + u * dx), py - (ay + u * dy));
}

RgbaImage renderIcon(int size, Rgba colour, bool checkMark) {
    RgbaImage img{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size * 4), 0)};
    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) {
            int k = 0, c = 0;
            for (int l = 0; l < 4; ++l) {
                for (int m = 0; m < 4; ++m) {
                    const double x = (j + (m + 0.5) * 0.25) / size;
                    const double y = (i + (l + 0.5) * 0.25) / size;
                    if (!inShield(x, y))
                        continue;
                    ++k;
                    if (checkMark && onCheck(x, y))
                        ++c;
                }
            }
            if (k == 0)
                continue;
            const double a = 0.0625 * k;
            const double f = static_cast<double>(c) / k;
            auto mix = [&](std::uint8_t v) {
                return static_cast<std::uint8_t>((v * (1 - f) + 255 * f) * a);
            };
            const auto p = static_cast<std::size_t>((i * size + j) * 4);
            img.pixels[p] = mix(colour[0]);
            img.pixels[p + 1] = mix(colour[1]);
            img.pixels[p + 2] = mix(colour[2]);
            img.pixels[p + 3] = static_cast<std::uint8_t>(255 * a);
        }
    }
    return img;
}

Rgba straightAlpha(Rgba p) {
    const unsigned alpha = p[3];
    if (alpha == 255)
        return p;
    if (alpha == 0)
        return {0, 0, 0, 0};
    auto un = [alpha](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::min(255u, v * 65535u / (alpha * 256u)));
    };
    return {un(p[0]), un(p[1]), un(p[2]), p[3]};
}

std::vector<std::uint8_t> encodePNG(const RgbaImage& image) {
    const auto n = static_cast<std::uint32_t>(image.size);
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(n) * (n * 4 + 1));
    for (int row = 0; row < image.size; ++row) {
        raw.push_back(0); // filter: none
        for (int col = 0; col < image.size; ++col) {
            const Rgba s = straightAlpha(image.at(col, row));
            raw.insert(raw.end(), s.begin(), s.end());
        }
    }
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put32be(header, n);
    put32be(header, n);
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, deflate, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", zlibStored(raw));
    chunk(png, "IEND", {});
    return png;
}

std::vector<std::uint8_t> makeICO(Rgba colour, bool checkMark) {
    const std::vector<std::uint8_t> png = encodePNG(renderIcon(32, colour, checkMark));
    std::vector<std::uint8_t> ico;
    put16le(ico, 0); // reserved
    put16le(ico, 1); // icon
    put16le(ico, 1); // one image
    ico.insert(ico.end(), {32, 32, 0, 0});
    put16le(ico, 1);  // colour planes
    put16le(ico, 32); // bits per pixel
    put32le(ico, static_cast<std::uint32_t>(png.size()));
    put32le(ico, 22);
    ico.insert(ico.end(), png.begin(), png.end());
    return ico;
}

Rgba iconColour(StatusIcon which) {
    switch (which) {
    case StatusIcon::Green:
        return kIconGreen;
    case StatusIcon::Amber:
        return kIconAmber;
    case StatusIcon::Grey:
        break;
    }
    return kIconGrey;
}

bool iconHasCheck(StatusIcon which) {
    return which == StatusIcon::Green;
}

const std::vector<std::uint8_t>& StatusIcons::ico(StatusIcon which) const {
    switch (which) {
    case StatusIcon::Green:
        return green;
    case StatusIcon::Amber:
        return amber;
    case StatusIcon::Grey:
        break;
    }
    return grey;
}

namespace {
StatusIcons buildIcons() {
    return {makeICO(kIconGreen, true), makeICO(kIconGrey, false), makeICO(kIconAmber, false)};
}
// Built during static initialisation, in every role, as the tray expects them ready.
const StatusIcons kBuiltIcons = buildIcons();
} // namespace

const StatusIcons& statusIcons() {
    return kBuiltIcons;
}

} // namespace velmaro
