#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devtool.h"
#include "windows/text.h"

// Arguments arrive as UTF-16 and become UTF-8; output is written as bytes, with "\n" line ends
// as on the host, so that both builds print the same thing.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(tarvo::from_wide(argv[i]));
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return tarvo::devtool::devtool_main_on_standard_streams(args);
}
