/*
 * Draws the installer picture as 8-bit RGB, then wraps it as a 24-bit BMP file.
 * installer_picture_pixels fills a pale ground with a dark band along the last rows, then
 * alpha-blends the program's picture onto it. bmp_file takes those top-down RGB rows and writes
 * the two BMP headers. It then writes the rows bottom-up in BGR order, each padded to a multiple
 * of four bytes.
 */
#include "installer_picture.h"

#include "tray_model/tray_icon.h"

namespace tarvo {
namespace {

constexpr std::uint8_t GROUND[3] = {240, 253, 244};
constexpr std::uint8_t BAND[3] = {22, 101, 52};

// Writes the value least significant byte first, the little-endian order BMP headers use; put32
// builds on this with the low half first.
void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

}  // namespace

std::vector<std::uint8_t> installer_picture_pixels() {
    const unsigned width = INSTALLER_PICTURE_WIDTH, height = INSTALLER_PICTURE_HEIGHT;
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
    for (unsigned row = 0; row < height; ++row) {
        // The band takes the last INSTALLER_PICTURE_BAND rows: with height 314 and band 10, that
        // is rows 304 to 313.
        const std::uint8_t* colour = row >= height - INSTALLER_PICTURE_BAND ? BAND : GROUND;
        for (unsigned column = 0; column < width; ++column)
            for (unsigned c = 0; c < 3; ++c)
                rgb[(std::size_t{row} * width + column) * 3 + c] = colour[c];
    }
    // The program's picture over the ground, by its alpha.
    const unsigned side = INSTALLER_PICTURE_ICON_SIDE;
    // The icon is read as four bytes per pixel, the fourth being alpha, in row-major order.
    const std::vector<std::uint8_t> icon = icon_pixels(side);
    for (unsigned y = 0; y < side; ++y)
        for (unsigned x = 0; x < side; ++x) {
            const std::uint8_t* p = &icon[(std::size_t{y} * side + x) * 4];
            // The icon is offset by the left and top constants. At side 128, left 18 and top 64,
            // it spans columns 18 to 145 and rows 64 to 191, inside the 164 x 314 picture.
            std::uint8_t* q = &rgb[(std::size_t{y + INSTALLER_PICTURE_ICON_TOP} * width + x +
                                    INSTALLER_PICTURE_ICON_LEFT) *
                                   3];
            for (unsigned c = 0; c < 3; ++c)
                q[c] = static_cast<std::uint8_t>((p[c] * p[3] + q[c] * (255 - p[3]) + 127) / 255);
        }
    return rgb;
}

std::vector<std::uint8_t> bmp_file(const std::vector<std::uint8_t>& rgb, unsigned width,
                                   unsigned height) {
    // Rounds the row size up to a multiple of four bytes: width 164 gives 492, which needs no
    // padding, while width 5 gives 15 rounded up to 16.
    const unsigned stride = (width * 3 + 3) / 4 * 4;
    const std::uint32_t image_size = stride * height;
    std::vector<std::uint8_t> out;
    // BITMAPFILEHEADER
    out.push_back('B');
    out.push_back('M');
    // File size is the 14-byte file header plus the 40-byte info header plus the padded pixel
    // data.
    put32(out, 14 + 40 + image_size);
    put32(out, 0);
    put32(out, 14 + 40);
    // BITMAPINFOHEADER: rows from the bottom, BGR
    put32(out, 40);
    put32(out, width);
    // A positive height marks the rows as stored bottom-up, which the loop below must match.
    put32(out, height);
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);  // BI_RGB
    put32(out, image_size);
    put32(out, 2835);  // 72 dpi
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    // Counts from height-1 down to 0; testing before the decrement stops at zero instead of
    // wrapping the unsigned value.
    for (unsigned row = height; row-- > 0;) {
        for (unsigned x = 0; x < width; ++x) {
            const std::uint8_t* p = &rgb[(std::size_t{row} * width + x) * 3];
            out.insert(out.end(), {p[2], p[1], p[0]});
        }
        // Zero bytes fill each row out to the stride.
        out.insert(out.end(), stride - width * 3, 0);
    }
    return out;
}

}  // namespace tarvo
