#pragma once
// Releases published at the service's origin: the signed manifest, the verified download into
// the data folder's "updates", and the checks repeated on the stored files at every use.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/user_error.h"
#include "net/http_client.h"
#include "update/manifest.h"

namespace tarvo {

inline constexpr std::string_view INSTALLER_NAME = "TarvoDriveSetup.exe";
inline constexpr std::string_view MANIFEST_FILE_NAME = "manifest.json";

// What the program builds in; tests name their own key, version and HTTP transport.
struct UpdateOptions {
    std::string public_key_hex;
    std::string app_version;
    std::function<Result<std::unique_ptr<HttpClient>>(const HttpClientSettings&)> make_client;
    // Asked while a check waits on the network: true abandons it ("Verificação interrompida").
    std::function<bool()> stopped;
};
UpdateOptions built_in_update_options();

// Nothing when there is nothing to do, else the path of a verified installer that waits.
Result<std::optional<std::filesystem::path>> check_for_update(const std::filesystem::path& data_dir,
                                                              std::string_view origin,
                                                              const UpdateOptions& options);

// The waiting installer with the greatest version that still passes verify_installer.
Result<std::optional<std::filesystem::path>> find_pending_update(
    const std::filesystem::path& data_dir, const UpdateOptions& options);

// The manifest stored beside the installer, once the installer has been checked against it.
Result<Manifest> verify_installer(const std::filesystem::path& installer,
                                  const UpdateOptions& options);

// The same three with the program's built-in key and version.
Result<std::optional<std::filesystem::path>> check_for_update(const std::filesystem::path& data_dir,
                                                              std::string_view origin);
Result<std::optional<std::filesystem::path>> find_pending_update(
    const std::filesystem::path& data_dir);
Result<Manifest> verify_installer(const std::filesystem::path& installer);

}  // namespace tarvo
