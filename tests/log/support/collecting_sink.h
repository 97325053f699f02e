#pragma once
// A log sink the tests read back: every line the log wrote, in order.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.h"

namespace tarvo {

class CollectingSink final : public LogSink {
  public:
    void write(std::string_view line) noexcept override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Collects every line logged while it lives, then puts the previous sink back.
class LogCapture {
  public:
    LogCapture() : before_(set_log_sink(sink_)) {}
    ~LogCapture() { set_log_sink(before_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return sink_->lines(); }
    // Whether some line holds `part`.
    bool has(std::string_view part) const {
        for (const auto& line : sink_->lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    // Every line, for a failure message.
    std::string all() const {
        std::string text;
        for (const auto& line : sink_->lines()) text += line;
        return text;
    }

  private:
    std::shared_ptr<CollectingSink> sink_ = std::make_shared<CollectingSink>();
    std::shared_ptr<LogSink> before_;
};

}  // namespace tarvo
