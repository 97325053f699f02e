/* Sets an inherited event, then stays alive for a while. Runs without the C
   runtime: the entry point reads the command line itself and ends the process
   with ExitProcess. */
#include <windows.h>
#include <shellapi.h>

/* Digits up to the first other character; wraps on overflow. */
static unsigned long long read_hex(const wchar_t* text) {
    unsigned long long value = 0;
    for (;; ++text) {
        wchar_t c = *text;
        unsigned digit;
        if (c >= L'0' && c <= L'9')
            digit = (unsigned)(c - L'0');
        else if (c >= L'a' && c <= L'f')
            digit = (unsigned)(c - L'a' + 10);
        else if (c >= L'A' && c <= L'F')
            digit = (unsigned)(c - L'A' + 10);
        else
            return value;
        value = value * 16u + digit;
    }
}

void __stdcall SignalMain(void) {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == NULL) ExitProcess(GetLastError());
    if (count != 3) ExitProcess(1);

    HANDLE event = (HANDLE)(ULONG_PTR)read_hex(args[1]);
    DWORD milliseconds = (DWORD)read_hex(args[2]);

    SetEvent(event);
    CloseHandle(event);
    Sleep(milliseconds);
    ExitProcess(0);
}
