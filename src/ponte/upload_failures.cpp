/*
 * Records the last upload failure per object key under one mutex. The record is bounded to KEPT
 * keys, and the key recorded least recently is dropped first. Helpers turn request targets into
 * keys and failures into user text.
 */
#include "ponte/upload_failures.h"

#include <algorithm>

#include "common/percent_encoding.h"
#include "texts/bridge.h"

namespace tarvo {

void UploadFailures::record(std::string_view key, UploadFailure failure) {
    std::lock_guard lock(mutex_);
    if (auto it = failures_.find(key); it != failures_.end()) {
        // Recording again refreshes the sequence number, so a key that keeps failing counts as
        // newest.
        it->second = {std::move(failure), next_++};
        return;
    }
    // A linear scan over at most KEPT entries finds the smallest sequence number, which is the
    // least recently recorded key.
    if (failures_.size() >= KEPT) {
        auto oldest = std::min_element(failures_.begin(), failures_.end(), [](auto& a, auto& b) {
            return a.second.second < b.second.second;
        });
        failures_.erase(oldest);
    }
    failures_.emplace(std::string(key), std::pair{std::move(failure), next_++});
}

void UploadFailures::clear(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto it = failures_.find(key); it != failures_.end()) failures_.erase(it);
}

std::optional<UploadFailure> UploadFailures::last(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(key);
    if (it == failures_.end()) return std::nullopt;
    return it->second.first;
}

bool is_upload_method(std::string_view method) {
    return method == "PUT" || method == "POST";
}

std::string object_key(std::string_view target) {
    // The query is cut off before decoding, so an encoded "%3F" in the path stays part of the key.
    std::string_view path = target.substr(0, target.find('?'));
    if (path.starts_with('/')) path.remove_prefix(1);
    return percent_decode(path);
}

std::string failure_reason(const UploadFailure& failure) {
    // Status 0 is unreachable, 500 and above is a server error, and anything else is a refusal.
    // For example, 403 with AccessDenied gives "403 AccessDenied".
    if (failure.status == 0) return texts::bridge::SERVER_UNREACHABLE;
    std::string answer = std::to_string(failure.status);
    if (!failure.code.empty()) answer += " " + failure.code;
    if (failure.status >= 500) return texts::bridge::server_error(answer);
    return texts::bridge::server_refused(answer);
}

}  // namespace tarvo
