/*
 * Checks how the tray icon is drawn and packed into an icon file: tray_icon_pixels gives one
 * 32-pixel RGBA picture, icon_pixels draws the same rectangle at any side, and icon_file writes a
 * header, one 16-byte directory entry per side, then each image as a 40-byte bitmap header, BGRA
 * rows and a one-bit mask. The tests read the file back through a little-endian reader and compare
 * pixels at fixed coordinates just inside and outside each edge.
 */
#include "tray_model/tray_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tarvo {
namespace {

// Pixels are row-major from the top, four bytes each, so (3,4) starts at byte (4*32+3)*4 = 524.
std::array<int, 4> pixel(const TrayIconPixels& pixels, std::size_t column, std::size_t row) {
    const auto* p = &pixels[(row * TRAY_ICON_SIZE + column) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(TrayIcon, RectangleOfTwoGreensOnATransparentGround) {
    const auto pixels = tray_icon_pixels();
    const std::array<int, 4> clear{0, 0, 0, 0}, light{74, 222, 128, 255}, dark{22, 101, 52, 255};
    struct Case {
        std::size_t column, row;
        std::array<int, 4> expected;
    };
    for (const auto& c : std::vector<Case>{{0, 0, clear},
                                           {2, 4, clear},
                                           {3, 3, clear},
                                           {3, 4, light},
                                           {28, 4, light},
                                           {29, 4, clear},
                                           {15, 22, light},
                                           {15, 23, dark},
                                           {3, 27, dark},
                                           {28, 27, dark},
                                           {28, 28, clear},
                                           {31, 31, clear}})
        EXPECT_EQ(pixel(pixels, c.column, c.row), c.expected) << c.column << "," << c.row;
    std::size_t opaque = 0;
    // Alpha is every fourth byte from index 3; 26*24 is the rectangle's columns 3 to 28 by rows 4
    // to 27.
    for (std::size_t i = 3; i < pixels.size(); i += 4) opaque += pixels[i] == 255;
    EXPECT_EQ(opaque, 26u * 24u);
}

// Builds the value from the highest byte down, shifting left each time, so bytes {0x34,0x12} give
// 0x1234.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

TEST(TrayIcon, IconFileHoldsEachSizeWithAlphaAndMask) {
    const auto file = icon_file({32, 64});
    ASSERT_GE(file.size(), 6u + 2 * 16);
    // The file header holds a zero word, the type 1 and the image count 2.
    EXPECT_EQ(le(file, 0, 2), 0u);
    EXPECT_EQ(le(file, 2, 2), 1u);
    EXPECT_EQ(le(file, 4, 2), 2u);
    std::size_t end = 6 + 2 * 16;
    for (unsigned i = 0; i < 2; ++i) {
        const std::size_t entry = 6 + 16 * i;
        const unsigned side = 32u * (i + 1);
        EXPECT_EQ(file[entry], side);
        // Bytes 6 and 7 of an entry give the bits per pixel.
        EXPECT_EQ(le(file, entry + 6, 2), 32u);
        const std::uint32_t size = le(file, entry + 8, 4), offset = le(file, entry + 12, 4);
        EXPECT_EQ(offset, end) << "images follow each other";
        // For side 32: 40 header bytes, 4096 colour bytes, and 32 mask rows padded to (32+31)/32*4
        // = 4 bytes, so 4264.
        EXPECT_EQ(size, 40 + side * side * 4 + side * ((side + 31) / 32 * 4));
        end = offset + size;
        EXPECT_EQ(le(file, offset + 4, 4), side);
        // The height field counts colour rows and mask rows together, hence twice the side.
        EXPECT_EQ(le(file, offset + 8, 4), side * 2);
        // Bottom row first: the dark green row 27 of the picture, in BGRA, alpha kept.
        const std::size_t dark = offset + 40 + ((side - 1 - 27 * (i + 1)) * side + 3 * (i + 1)) * 4;
        // Read little-endian, the bytes are 52, 101, 22, 255: blue, green, red and alpha of the
        // dark green.
        EXPECT_EQ(le(file, dark, 4), 0xff166534u);
        // The mask marks the transparent corner and leaves the rectangle clear.
        const std::size_t mask = offset + 40 + side * side * 4;
        // The top bit of the first mask byte is column 0 of the bottom row, outside the rectangle,
        // so it is set.
        EXPECT_EQ(file[mask] & 0x80, 0x80);
        const std::size_t mask_row = mask + (side - 1 - 10 * (i + 1)) * ((side + 31) / 32 * 4);
        // At side 64 the scaled row is 20 and columns 8 to 15 still lie inside columns 6 to 58.
        EXPECT_EQ(file[mask_row + 1], 0) << "columns 8 to 15 are opaque";
    }
    // The last image must end exactly at the end of the file, leaving no stray bytes.
    EXPECT_EQ(end, file.size());
}

// Each size Windows asks for, with its edges on whole pixels: where each band starts and ends,
// and nothing else opaque.
TEST(TrayIcon, EachSizeIsTheSameRectangleWithSharpEdges) {
    struct Case {
        unsigned side, left, right, top, split, bottom;  // right and bottom exclusive
    };
    const std::vector<Case> cases = {
        {16, 2, 15, 2, 12, 14},       {20, 2, 18, 3, 14, 18}, {24, 2, 22, 3, 17, 21},
        {32, 3, 29, 4, 23, 28},       {48, 5, 44, 6, 35, 42}, {64, 6, 58, 8, 46, 56},
        {256, 24, 232, 32, 184, 224},
    };
    const std::array<int, 4> clear{0, 0, 0, 0}, light{74, 222, 128, 255}, dark{22, 101, 52, 255};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        const auto pixels = icon_pixels(c.side);
        ASSERT_EQ(pixels.size(), std::size_t{c.side} * c.side * 4);
        auto at = [&](unsigned column, unsigned row) {
            const auto* p = &pixels[(std::size_t{row} * c.side + column) * 4];
            return std::array<int, 4>{p[0], p[1], p[2], p[3]};
        };
        EXPECT_EQ(at(c.left, c.top), light);
        EXPECT_EQ(at(c.right - 1, c.split - 1), light);
        EXPECT_EQ(at(c.left, c.split), dark);
        EXPECT_EQ(at(c.right - 1, c.bottom - 1), dark);
        // Each pixel one step outside an edge must be fully clear, so the edges are not blended.
        EXPECT_EQ(at(c.left - 1, c.top), clear);
        EXPECT_EQ(at(c.right, c.top), clear);
        EXPECT_EQ(at(c.left, c.top - 1), clear);
        EXPECT_EQ(at(c.left, c.bottom), clear);
        std::size_t opaque = 0;
        for (std::size_t i = 3; i < pixels.size(); i += 4) opaque += pixels[i] == 255;
        // Counting opaque pixels against the rectangle's area shows nothing outside it is opaque.
        EXPECT_EQ(opaque, std::size_t{c.right - c.left} * (c.bottom - c.top));
    }
    // The tray's own picture is the 32-pixel one.
    const auto tray = tray_icon_pixels();
    const auto drawn = icon_pixels(32);
    EXPECT_TRUE(std::equal(tray.begin(), tray.end(), drawn.begin(), drawn.end()));
}

TEST(TrayIcon, TheApplicationIconHoldsEverySizeWindowsAsksFor) {
    const auto file = icon_file(APPLICATION_ICON_SIDES);
    ASSERT_EQ(le(file, 4, 2), APPLICATION_ICON_SIDES.size());
    std::vector<unsigned> sides;
    for (std::size_t i = 0; i < APPLICATION_ICON_SIDES.size(); ++i) {
        const std::size_t entry = 6 + 16 * i;
        // The side comes from the bitmap header the entry points to, so the directory bytes can be
        // checked against it.
        const unsigned side = le(file, le(file, entry + 12, 4) + 4, 4);
        // The directory's byte holds 0 for 256.
        EXPECT_EQ(file[entry], side % 256);
        EXPECT_EQ(file[entry + 1], side % 256);
        sides.push_back(side);
    }
    // The order of sides is not assumed; each wanted side only has to appear somewhere.
    for (unsigned wanted : {16u, 20u, 24u, 32u, 48u, 256u})
        EXPECT_NE(std::find(sides.begin(), sides.end(), wanted), sides.end()) << wanted;
}

}  // namespace
}  // namespace tarvo
