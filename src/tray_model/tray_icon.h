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

// An .ico file holding the picture at 32 x 32 and scaled up (each pixel repeated) by each of
// `scales`, as 32-bit images with their alpha and a mask that matches it.
std::vector<std::uint8_t> icon_file(const std::vector<unsigned>& scales);

}  // namespace tarvo
