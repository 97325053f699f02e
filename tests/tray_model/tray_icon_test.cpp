#include "tray_model/tray_icon.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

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
    for (std::size_t i = 3; i < pixels.size(); i += 4) opaque += pixels[i] == 255;
    EXPECT_EQ(opaque, 26u * 24u);
}

std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

TEST(TrayIcon, IconFileHoldsEachSizeWithAlphaAndMask) {
    const auto file = icon_file({1, 2});
    ASSERT_GE(file.size(), 6u + 2 * 16);
    EXPECT_EQ(le(file, 0, 2), 0u);
    EXPECT_EQ(le(file, 2, 2), 1u);
    EXPECT_EQ(le(file, 4, 2), 2u);
    std::size_t end = 6 + 2 * 16;
    for (unsigned i = 0; i < 2; ++i) {
        const std::size_t entry = 6 + 16 * i;
        const unsigned side = 32u * (i + 1);
        EXPECT_EQ(file[entry], side);
        EXPECT_EQ(le(file, entry + 6, 2), 32u);
        const std::uint32_t size = le(file, entry + 8, 4), offset = le(file, entry + 12, 4);
        EXPECT_EQ(offset, end) << "images follow each other";
        EXPECT_EQ(size, 40 + side * side * 4 + side * ((side + 31) / 32 * 4));
        end = offset + size;
        EXPECT_EQ(le(file, offset + 4, 4), side);
        EXPECT_EQ(le(file, offset + 8, 4), side * 2);
        // Bottom row first: the dark green row 27 of the picture, in BGRA, alpha kept.
        const std::size_t dark = offset + 40 + ((side - 1 - 27 * (i + 1)) * side + 3 * (i + 1)) * 4;
        EXPECT_EQ(le(file, dark, 4), 0xff166534u);
        // The mask marks the transparent corner and leaves the rectangle clear.
        const std::size_t mask = offset + 40 + side * side * 4;
        EXPECT_EQ(file[mask] & 0x80, 0x80);
        const std::size_t mask_row = mask + (side - 1 - 10 * (i + 1)) * ((side + 31) / 32 * 4);
        EXPECT_EQ(file[mask_row + 1], 0) << "columns 8 to 15 are opaque";
    }
    EXPECT_EQ(end, file.size());
}

}  // namespace
}  // namespace tarvo
