// The two path forms the program gives Windows, with the inputs real Windows gives: Wine has
// no 260-character limit and reports a program's path without "\\?\", so only these tables
// show the rules here.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "../platform/support/temp_folder.h"
#include "platform/folders.h"
#include "texts/system.h"
#include "windows/autostart.h"
#include "windows/long_path.h"

namespace tarvo {
namespace {

struct Conversion {
    const wchar_t* given;
    const wchar_t* expected;
};

TEST(LongPath, AbsolutePathsTakeTheExtendedForm) {
    const Conversion cases[] = {
        {L"C:\\Users\\ana\\AppData\\Local\\Tarvo\\Drive\\cache",
         L"\\\\?\\C:\\Users\\ana\\AppData\\Local\\Tarvo\\Drive\\cache"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"k:\\arquivos", L"\\\\?\\k:\\arquivos"},
        {L"C:/Users/ana/cache/vfs", L"\\\\?\\C:\\Users\\ana\\cache\\vfs"},
        {L"C:\\a\\.\\b\\\\c\\", L"\\\\?\\C:\\a\\b\\c"},
        {L"C:\\a\\b\\..\\c", L"\\\\?\\C:\\a\\c"},
        {L"C:\\..\\a", L"\\\\?\\C:\\a"},
        {L"\\\\server\\share\\Tarvo\\cache", L"\\\\?\\UNC\\server\\share\\Tarvo\\cache"},
        {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"//server/share/x/../y", L"\\\\?\\UNC\\server\\share\\y"},
        // Already extended or a device: as given.
        {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
        {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        // Not absolute: Windows resolves them against a current folder, as given.
        {L"cache\\vfs", L"cache\\vfs"},
        {L"C:relative", L"C:relative"},
        {L"\\rooted", L"\\rooted"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extended_path(std::filesystem::path(c.given)), c.expected) << c.given;
}

TEST(LongPath, ThePlainFormDropsOnlyANeedlessPrefix) {
    const Conversion cases[] = {
        {L"\\\\?\\C:\\Program Files\\Tarvo Drive\\tarvo_drive.exe",
         L"C:\\Program Files\\Tarvo Drive\\tarvo_drive.exe"},
        {L"\\\\?\\UNC\\server\\share\\Tarvo\\tarvo_drive.exe",
         L"\\\\server\\share\\Tarvo\\tarvo_drive.exe"},
        {L"C:\\Program Files\\Tarvo Drive\\tarvo_drive.exe",
         L"C:\\Program Files\\Tarvo Drive\\tarvo_drive.exe"},
        // A volume path has no plain form.
        {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\x.exe",
         L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\x.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_path(c.given), c.expected) << c.given;
}

// An updater restart through "\\?\…" made GetModuleFileNameW report that form; the Run value
// written from it must still be the plain path the shell starts at logon.
TEST(LongPath, TheAutostartValueNamesThePlainPath) {
    EXPECT_EQ(autostart_command(L"\\\\?\\C:\\Program Files\\Tarvo Drive\\tarvo_drive.exe"),
              L"\"C:\\Program Files\\Tarvo Drive\\tarvo_drive.exe\" --background");
    EXPECT_EQ(autostart_command(L"C:\\Tarvo\\tarvo_drive.exe"),
              L"\"C:\\Tarvo\\tarvo_drive.exe\" --background");
}

// ERROR_PATH_NOT_FOUND is what Windows answers for a path past its limit below a folder that
// is there: that is a failure naming the path, never "nothing there".
TEST(LongPath, PathNotFoundBelowAnExistingFolderIsAFailure) {
    test::TempFolder folder;
    const auto file = folder.path() / "a.txt";
    test::write_bytes(file, {'x'});
    struct Case {
        const char* name;
        unsigned long error;
        std::filesystem::path path;
        bool nothing;
    };
    const Case cases[] = {
        {"file not found", ERROR_FILE_NOT_FOUND, folder.path() / "b.txt", true},
        {"the folder above is missing", ERROR_PATH_NOT_FOUND, folder.path() / "no" / "b.txt", true},
        {"a file in place of the folder above", ERROR_PATH_NOT_FOUND, file / "b.txt", true},
        {"below an existing folder", ERROR_PATH_NOT_FOUND, folder.path() / "b.txt", false},
        {"access denied", ERROR_ACCESS_DENIED, folder.path() / "b.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(finds_nothing(c.error, c.path), c.nothing) << c.name;

    const auto deep = folder.path() / "b.txt";
    auto named = path_error(ERROR_PATH_NOT_FOUND, deep);
    ASSERT_EQ(named.chain().size(), 2u);
    EXPECT_EQ(named.short_form(),
              std::string(texts::system::PATH_UNREACHABLE) + display_path(deep));
    EXPECT_NE(named.chain()[1].find("(os error 3)"), std::string::npos);
    EXPECT_EQ(path_error(ERROR_ACCESS_DENIED, deep).chain().size(), 1u);
}

// NTFS brings a folder listing's size up to date lazily: while a writer holds the file, and
// after a crash, the listing can show an older size. A listing asked for sizes reads each
// file's own.
TEST(ListingSizes, ComeFromTheFileWhileAWriterStillHoldsIt) {
    test::TempFolder folder;
    const auto file = folder.path() / "data";
    HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const char bytes[] = "0123456789";
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(writer, bytes, 10, &put, nullptr));
    auto listing = list_folder(folder.path(), FileSizes::Read);
    CloseHandle(writer);
    ASSERT_TRUE(listing && *listing);
    ASSERT_EQ((*listing)->size(), 1u);
    EXPECT_EQ((**listing)[0].size, 10u);
}

}  // namespace
}  // namespace tarvo
