#pragma once
// The waits of mounting, stopping and recovering a drive. The program always uses the
// defaults; tests shorten them to see what happens when a limit runs out.

#include <chrono>

namespace tarvo {

struct MountLimits {
    std::chrono::milliseconds readiness_limit{45'000};
    std::chrono::milliseconds readiness_pause{300};
    // A drive usually answers within a second or two of rclone's start: until then the poll
    // looks this often, so the drive is handed over soon after it answers.
    std::chrono::milliseconds readiness_first_pause{20};
    std::chrono::milliseconds readiness_first_for{3'000};
    std::chrono::milliseconds rc_request_limit{3'000};
    std::chrono::milliseconds probe_limit{30'000};
    // While the bucket refuses requests, the root is listed this often, each listing given at
    // most the second limit, to tell a refused credential from a refused file.
    std::chrono::milliseconds credential_probe_every{20'000};
    std::chrono::milliseconds credential_probe_limit{10'000};
    // While the service gives no answer, the root is listed this often, so the status goes back
    // by itself once it answers even when nobody uses the drive.
    std::chrono::milliseconds service_probe_every{10'000};
    std::chrono::milliseconds service_probe_limit{5'000};
    std::chrono::milliseconds stop_limit{15'000};
    std::chrono::milliseconds stop_pause{100};
    // How long the end of the session waits for rclone after asking it to quit: well inside
    // the few seconds Windows gives a program.
    std::chrono::milliseconds session_end_limit{3'000};
    std::chrono::milliseconds recovery_limit{300'000};
    std::chrono::milliseconds recovery_pause{300};
};

}  // namespace tarvo
