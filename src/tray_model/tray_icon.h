#pragma once
// The program's picture, drawn in memory: the tray icon and, at build time, the application icon
// of the Windows executable. Standard library only, so the build machine can run it too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvo {

inline constexpr std::size_t TRAY_ICON_SIZE = 32;

// 32 x 32 pixels, 8-bit RGBA, rows from the top.
using TrayIconPixels = std::array<std::uint8_t, TRAY_ICON_SIZE * TRAY_ICON_SIZE * 4>;
TrayIconPixels tray_icon_pixels();

// The same picture `side` x `side` pixels, 8-bit RGBA, rows from the top. Each edge falls on
// the whole pixel nearest its place in the 32-pixel picture, so small sizes stay sharp and
// multiples of 32 repeat each pixel.
std::vector<std::uint8_t> icon_pixels(unsigned side);

// The sizes Windows asks an application icon for: the small icon at 100, 125 and 150 %
// scaling, the large icon, Explorer's views and the jumbo view.
inline const std::vector<unsigned> APPLICATION_ICON_SIDES = {16, 20, 24, 32, 48, 64, 256};

// An .ico file holding the picture at each of `sides` (at most 256), as 32-bit images with their
// alpha and a mask that matches it.
std::vector<std::uint8_t> icon_file(const std::vector<unsigned>& sides);

}  // namespace tarvo
