#pragma once
// Two computers on one bucket: rclone uploads a locally edited file over whatever the bucket
// holds and deletes whatever its folder view showed. The guard makes every upload conditional on
// the version this computer last saw (or checks with a HEAD where the service ignores
// conditions), and when the bucket holds another version it first copies that one to a conflict
// name beside it, then lets rclone's upload go on: rclone's view stays true and neither version
// is lost. A delete of a version this computer did not see is not carried out.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ponte/seen_versions.h"

namespace tarvo {

struct ConflictNotice {
    enum class Kind {
        // Both versions were kept: the other one under `copy_name`, in the same folder.
        BothKept,
        // The other computer had deleted the file; this computer's version was stored.
        DeletedElsewhere,
        // The other computer had changed the file; this computer's delete was not carried out.
        DeleteKept,
    };
    Kind kind;
    std::string key;  // "arquivos/Relatórios/notas.docx"
    std::string copy_name;
    bool operator==(const ConflictNotice&) const = default;
};

// The notification for it: "O arquivo arquivos/a/notas.txt foi alterado em outro computador. …".
std::string notice_text(const ConflictNotice& notice);

// What the user is to be told, gathered by request threads and taken by the status poll.
class ConflictNotices {
  public:
    void add(ConflictNotice notice);
    std::vector<ConflictNotice> take();

  private:
    static constexpr std::size_t KEPT = 256;
    std::mutex mutex_;
    std::vector<ConflictNotice> notices_;
};

// Whether the service honours If-Match and If-None-Match on writes, found out once per start.
enum class ConditionSupport { Unknown, Honoured, Ignored };

// What every request thread shares for this account and computer.
struct VersionGuard {
    std::shared_ptr<SeenVersions> seen = std::make_shared<SeenVersions>();
    // This computer's name as written into the metadata of every upload; empty when it is no
    // plain computer name.
    std::string computer;
    // "2026-12-18 01h02m03s" for now, in local time.
    std::function<std::string()> local_time;
    ConflictNotices notices;
    std::atomic<ConditionSupport> support{ConditionSupport::Unknown};
    std::mutex probing;
};

// The metadata header that names the computer an object was written from.
inline constexpr std::string_view COMPUTER_HEADER = "x-amz-meta-tarvo-computer";

// A computer name as it may go into a file name: 1 to 15 ASCII letters, digits, "-" or "_";
// anything else (metadata is outside input) gives nothing.
std::optional<std::string> plain_computer_name(std::string_view text);

// "arquivos/a/notas (conflito de PC-A 2026-12-18 01h02m03s).txt" for "arquivos/a/notas.txt".
std::string conflict_key(std::string_view key, std::string_view computer,
                         std::string_view time_text);

// The last segment of a key: the file's name.
std::string_view file_name_of(std::string_view key);

// A key below the endpoint as a request target: "/" and each segment percent-encoded.
std::string target_of_key(std::string_view key);

// Whether two ETags name the same version (quotes and letter case aside).
bool same_etag(std::string_view a, std::string_view b);

}  // namespace tarvo
