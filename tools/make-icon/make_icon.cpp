// Writes the application icon of the Windows executable, from the same picture as the tray
// icon, and the picture of the installer's welcome and finish pages. Built and run on the build
// machine. Usage: make_icon OUTPUT.ico INSTALLER_PICTURE.bmp
#include <cstdio>
#include <vector>

#include "installer_picture.h"
#include "tray_model/tray_icon.h"

namespace {

bool write_file(const char* path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::perror(path);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icon OUTPUT.ico INSTALLER_PICTURE.bmp\n");
        return 2;
    }
    if (!write_file(argv[1], tarvo::icon_file(tarvo::APPLICATION_ICON_SIDES))) return 1;
    const auto picture =
        tarvo::bmp_file(tarvo::installer_picture_pixels(), tarvo::INSTALLER_PICTURE_WIDTH,
                        tarvo::INSTALLER_PICTURE_HEIGHT);
    return write_file(argv[2], picture) ? 0 : 1;
}
