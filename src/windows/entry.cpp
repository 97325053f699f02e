#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/program.h"
#include "windows/text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(tarvo::from_wide(wide[i]));
    if (wide) LocalFree(wide);
    return tarvo::program_main(args);
}
