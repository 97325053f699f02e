// Writes the application icon of the Windows executable, from the same picture as the tray
// icon. Built and run on the build machine. Usage: make_icon OUTPUT.ico
#include <cstdio>

#include "tray_model/tray_icon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUTPUT.ico\n");
        return 2;
    }
    const auto bytes = tarvo::icon_file(tarvo::APPLICATION_ICON_SIDES);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
