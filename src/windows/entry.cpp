/*
 * Windows entry point: it splits the command line into UTF-8 arguments and hands them to
 * program_main.
 */
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/program.h"
#include "windows/handles.h"
#include "windows/text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    std::vector<std::string> args;
    {
        tarvo::OwnedLocal<wchar_t**> wide(CommandLineToArgvW(GetCommandLineW(), &count));
        // If splitting fails, program_main gets no arguments; the array is freed when the block
        // closes.
        for (int i = 0; wide && i < count; ++i) args.push_back(tarvo::from_wide(wide.get()[i]));
    }
    return tarvo::program_main(args);
}
