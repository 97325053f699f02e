#pragma once
// The picture at the left of the installer's welcome and finish pages, drawn at build time from
// the program's own picture. Standard library only, like the icon.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvo {

// The size NSIS's Modern UI shows it at 100 % scaling; it stretches it for other scalings.
inline constexpr unsigned INSTALLER_PICTURE_WIDTH = 164;
inline constexpr unsigned INSTALLER_PICTURE_HEIGHT = 314;
// Where the program's picture stands in it, and at what size.
inline constexpr unsigned INSTALLER_PICTURE_ICON_SIDE = 128;
inline constexpr unsigned INSTALLER_PICTURE_ICON_LEFT = 18;
inline constexpr unsigned INSTALLER_PICTURE_ICON_TOP = 64;
// The dark band along its foot.
inline constexpr unsigned INSTALLER_PICTURE_BAND = 10;

// 8-bit RGB, rows from the top: a pale green ground, the program's picture, a dark green band.
std::vector<std::uint8_t> installer_picture_pixels();

// A 24-bit BMP file of `rgb` (rows from the top, `width` x `height`).
std::vector<std::uint8_t> bmp_file(const std::vector<std::uint8_t>& rgb, unsigned width,
                                   unsigned height);

}  // namespace tarvo
