#include "installer_picture.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tray_model/tray_icon.h"

namespace tarvo {
namespace {

std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

std::array<int, 3> at(const std::vector<std::uint8_t>& rgb, unsigned column, unsigned row) {
    const auto* p = &rgb[(std::size_t{row} * INSTALLER_PICTURE_WIDTH + column) * 3];
    return {p[0], p[1], p[2]};
}

// The ground, the program's picture where it stands (its edges as the icon of that size has
// them) and the band along the foot.
TEST(InstallerPicture, TheProgramsPictureOnItsGroundWithABandAtTheFoot) {
    const auto rgb = installer_picture_pixels();
    ASSERT_EQ(rgb.size(), std::size_t{INSTALLER_PICTURE_WIDTH} * INSTALLER_PICTURE_HEIGHT * 3);
    const std::array<int, 3> ground{240, 253, 244}, light{74, 222, 128}, dark{22, 101, 52};
    const unsigned left = INSTALLER_PICTURE_ICON_LEFT, top = INSTALLER_PICTURE_ICON_TOP;
    // At 128 pixels the icon's rectangle spans columns 12 to 115, rows 16 to 91 light and 92 to
    // 111 dark.
    struct Case {
        unsigned column, row;
        std::array<int, 3> expected;
    };
    const std::vector<Case> cases = {
        {0, 0, ground},
        {left + 11, top + 16, ground},
        {left + 12, top + 16, light},
        {left + 115, top + 91, light},
        {left + 12, top + 92, dark},
        {left + 115, top + 111, dark},
        {left + 116, top + 111, ground},
        {left + 12, top + 112, ground},
        {0, INSTALLER_PICTURE_HEIGHT - INSTALLER_PICTURE_BAND - 1, ground},
        {0, INSTALLER_PICTURE_HEIGHT - INSTALLER_PICTURE_BAND, dark},
        {INSTALLER_PICTURE_WIDTH - 1, INSTALLER_PICTURE_HEIGHT - 1, dark},
    };
    for (const auto& c : cases)
        EXPECT_EQ(at(rgb, c.column, c.row), c.expected) << c.column << "," << c.row;
}

TEST(InstallerPicture, BmpFileIs24BitsBottomUpWithPaddedRows) {
    // 3 x 2: rows of 9 bytes padded to 12.
    const std::vector<std::uint8_t> rgb = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                           10, 11, 12, 13, 14, 15, 16, 17, 18};
    const auto file = bmp_file(rgb, 3, 2);
    ASSERT_EQ(file.size(), 14u + 40u + 2u * 12u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(le(file, 2, 4), file.size());
    EXPECT_EQ(le(file, 10, 4), 54u);
    EXPECT_EQ(le(file, 18, 4), 3u);
    EXPECT_EQ(le(file, 22, 4), 2u) << "positive height: rows from the bottom";
    EXPECT_EQ(le(file, 28, 2), 24u);
    EXPECT_EQ(le(file, 30, 4), 0u);
    // The bottom row first, each pixel as blue, green, red.
    const std::vector<std::uint8_t> rows(file.begin() + 54, file.end());
    const std::vector<std::uint8_t> expected = {12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0,
                                                3,  2,  1,  6,  5,  4,  9,  8,  7,  0, 0, 0};
    EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace tarvo
