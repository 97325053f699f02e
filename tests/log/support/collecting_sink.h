#pragma once
// A log sink the tests read back: every line the log wrote, in order.

#include <mutex>
#include <string>
#include <string_view>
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

}  // namespace tarvo
