#include "tray_model/tray_icon.h"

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
std::vector<std::uint8_t> icon_image(const TrayIconPixels& pixels, unsigned scale) {
    const unsigned side = static_cast<unsigned>(TRAY_ICON_SIZE) * scale;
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
    auto at = [&](unsigned x, unsigned y) {
        return &pixels[((y / scale) * TRAY_ICON_SIZE + x / scale) * 4];
    };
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

}  // namespace

TrayIconPixels tray_icon_pixels() {
    TrayIconPixels pixels{};
    for (std::size_t row = 4; row <= 27; ++row)
        for (std::size_t column = 3; column <= 28; ++column) {
            std::uint8_t* p = &pixels[(row * TRAY_ICON_SIZE + column) * 4];
            if (row <= 22) {
                p[0] = 74, p[1] = 222, p[2] = 128;
            } else {
                p[0] = 22, p[1] = 101, p[2] = 52;
            }
            p[3] = 255;
        }
    return pixels;
}

std::vector<std::uint8_t> icon_file(const std::vector<unsigned>& scales) {
    const TrayIconPixels pixels = tray_icon_pixels();
    std::vector<std::vector<std::uint8_t>> images;
    for (unsigned scale : scales) images.push_back(icon_image(pixels, scale));
    std::vector<std::uint8_t> out;
    put16(out, 0);
    put16(out, 1);  // icon
    put16(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const unsigned side = static_cast<unsigned>(TRAY_ICON_SIZE) * scales[i];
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
