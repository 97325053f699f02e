#include "tray_model/tray_icon.h"

#include <algorithm>

namespace tarvo {
namespace {

void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// One image of an .ico: a BITMAPINFOHEADER of twice the height (colour rows, then the mask),
// BGRA rows from the bottom, then the 1-bit mask rows (set = transparent), each padded to 4 bytes.
std::vector<std::uint8_t> icon_image(unsigned side) {
    const std::vector<std::uint8_t> pixels = icon_pixels(side);
    const unsigned mask_stride = (side + 31) / 32 * 4;
    std::vector<std::uint8_t> out;
    put32(out, 40);
    put32(out, side);
    put32(out, side * 2);
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);  // BI_RGB
    put32(out, side * side * 4 + mask_stride * side);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    auto at = [&](unsigned x, unsigned y) { return &pixels[(y * side + x) * 4]; };
    for (unsigned row = side; row-- > 0;)
        for (unsigned x = 0; x < side; ++x) {
            const std::uint8_t* p = at(x, row);
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
    for (unsigned row = side; row-- > 0;) {
        std::vector<std::uint8_t> mask(mask_stride, 0);
        for (unsigned x = 0; x < side; ++x)
            if (at(x, row)[3] == 0) mask[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), mask.begin(), mask.end());
    }
    return out;
}

// Where an edge at `place` of the 32-pixel picture falls at `side`: the nearest whole pixel.
unsigned edge(unsigned place, unsigned side) {
    return (place * side + TRAY_ICON_SIZE / 2) / static_cast<unsigned>(TRAY_ICON_SIZE);
}

}  // namespace

std::vector<std::uint8_t> icon_pixels(unsigned side) {
    // A rectangle of two greens, in the 32-pixel picture's places: columns 3 to 28, rows 4 to
    // 22 light and 23 to 27 dark.
    const unsigned left = edge(3, side), right = edge(29, side);
    const unsigned top = edge(4, side), split = edge(23, side), bottom = edge(28, side);
    std::vector<std::uint8_t> pixels(std::size_t{side} * side * 4, 0);
    for (unsigned row = top; row < bottom; ++row)
        for (unsigned column = left; column < right; ++column) {
            std::uint8_t* p = &pixels[(std::size_t{row} * side + column) * 4];
            if (row < split) {
                p[0] = 74, p[1] = 222, p[2] = 128;
            } else {
                p[0] = 22, p[1] = 101, p[2] = 52;
            }
            p[3] = 255;
        }
    return pixels;
}

TrayIconPixels tray_icon_pixels() {
    const std::vector<std::uint8_t> drawn = icon_pixels(TRAY_ICON_SIZE);
    TrayIconPixels pixels{};
    std::copy(drawn.begin(), drawn.end(), pixels.begin());
    return pixels;
}

std::vector<std::uint8_t> icon_file(const std::vector<unsigned>& sides) {
    std::vector<std::vector<std::uint8_t>> images;
    for (unsigned side : sides) images.push_back(icon_image(side));
    std::vector<std::uint8_t> out;
    put16(out, 0);
    put16(out, 1);  // icon
    put16(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const unsigned side = sides[i];
        // 256 is written as 0: the byte holds no more.
        out.push_back(static_cast<std::uint8_t>(side >= 256 ? 0 : side));
        out.push_back(static_cast<std::uint8_t>(side >= 256 ? 0 : side));
        out.push_back(0);  // no palette
        out.push_back(0);
        put16(out, 1);   // planes
        put16(out, 32);  // bits per pixel
        put32(out, static_cast<std::uint32_t>(images[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

}  // namespace tarvo
