#pragma once
// A drive letter that shows a folder, for as long as the object lives: what WinFsp gives
// rclone's mount, played by the system itself. Under Wine the mount manager links the letter
// to the folder's Unix path in the prefix (as winecfg does); on Windows it is a DOS device,
// as "subst" makes.

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace tarvo::test {

class MappedDrive {
  public:
    MappedDrive(char letter, const std::filesystem::path& folder) : letter_(letter) {
        using UnixName = char*(CDECL*)(const wchar_t*);
        auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
        if (!unix_name) {
            const wchar_t device[] = {static_cast<wchar_t>(letter), L':', 0};
            mapped_ = DefineDosDeviceW(0, device, folder.c_str());
            if (!mapped_) ADD_FAILURE() << "DefineDosDeviceW: " << GetLastError();
            return;
        }
        char* target = unix_name(folder.c_str());
        if (!target) {
            ADD_FAILURE() << "no Unix path for " << folder;
            return;
        }
        std::string request(sizeof(Request) + std::strlen(target) + 1, '\0');
        std::strcpy(request.data() + sizeof(Request), target);
        HeapFree(GetProcessHeap(), 0, target);
        auto* head = reinterpret_cast<Request*>(request.data());
        head->size = static_cast<ULONG>(request.size());
        head->type = DRIVE_FIXED;
        head->letter = static_cast<wchar_t>(letter - 'A' + 'a');
        head->mount_point_offset = sizeof(Request);
        mapped_ = ask_mount_manager(request.data(), request.size());
        wine_ = mapped_;
        if (!mapped_) ADD_FAILURE() << "mount manager: " << GetLastError();
    }
    MappedDrive(const MappedDrive&) = delete;
    MappedDrive& operator=(const MappedDrive&) = delete;
    ~MappedDrive() {
        if (!mapped_) return;
        if (wine_) {
            // Without a mount point the letter's link in the prefix is removed.
            Request request{};
            request.size = sizeof request;
            request.letter = static_cast<wchar_t>(letter_ - 'A' + 'a');
            ask_mount_manager(&request, sizeof request);
        }
        // Under Wine the mount manager leaves the letter's DOS device behind, and
        // GetLogicalDrives would go on counting it.
        const wchar_t device[] = {static_cast<wchar_t>(letter_), L':', 0};
        DefineDosDeviceW(DDD_REMOVE_DEFINITION, device, nullptr);
    }

    bool mapped() const { return mapped_; }

  private:
    // Wine's mount manager request (include/ddk/mountmgr.h), followed by the Unix path.
    struct Request {
        ULONG size;
        ULONG type;
        ULONG fs_type;
        DWORD serial;
        ULONGLONG unix_dev;
        WCHAR letter;
        USHORT mount_point_offset;
        USHORT device_offset;
        USHORT label_offset;
    };

    static bool ask_mount_manager(void* request, std::size_t size) {
        HANDLE manager =
            CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (manager == INVALID_HANDLE_VALUE) return false;
        constexpr DWORD define_unix_drive =
            CTL_CODE(0x6d, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
        BOOL done = DeviceIoControl(manager, define_unix_drive, request, static_cast<DWORD>(size),
                                    nullptr, 0, nullptr, nullptr);
        CloseHandle(manager);
        return done;
    }

    char letter_;
    bool mapped_ = false;
    bool wine_ = false;
};

}  // namespace tarvo::test
