// The notification-area icons, drawn in code: a shield in a flat colour, optionally with a
// white check mark, anti-aliased by 4 x 4 supersampling.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velmaro {

using Rgba = std::array<std::uint8_t, 4>;

// Size x size pixels, rows top to bottom, RGBA with the colour premultiplied by alpha.
struct RgbaImage {
    int size = 0;
    std::vector<std::uint8_t> pixels;
    Rgba at(int column, int row) const;
};

// Unit coordinates: x from the left edge, y from the top edge, both 0 to 1.
bool inShield(double x, double y);
double segDist(double px, double py, double ax, double ay, double bx, double by);

// The colour's alpha byte is not used: a fully covered pixel is opaque.
RgbaImage renderIcon(int size, Rgba colour, bool checkMark);
// A premultiplied pixel with straight alpha, as the PNG encoder and the tray pixmaps want it.
Rgba straightAlpha(Rgba premultiplied);
std::vector<std::uint8_t> encodePNG(const RgbaImage& image);
// A one-image ICO file holding the 32 x 32 icon as PNG.
std::vector<std::uint8_t> makeICO(Rgba colour, bool checkMark);

inline constexpr Rgba kIconGreen{47, 209, 139, 255};
inline constexpr Rgba kIconGrey{140, 132, 139, 255};
inline constexpr Rgba kIconAmber{245, 177, 61, 255};

enum class StatusIcon { Grey, Green, Amber };

// The three icons as ICO bytes, made once before main in every role, never changed.
struct StatusIcons {
    std::vector<std::uint8_t> green, grey, amber;
    const std::vector<std::uint8_t>& ico(StatusIcon which) const;
};
const StatusIcons& statusIcons();
// The tray's colour and check mark for each icon.
Rgba iconColour(StatusIcon which);
bool iconHasCheck(StatusIcon which);

} // namespace velmaro
