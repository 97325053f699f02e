#include "log/log_file.h"

#include <optional>
#include <span>
#include <string>

#include "platform/file_stream.h"
#include "platform/files.h"

namespace tarvo {
namespace {

class RotatingLogFile final : public LogSink {
  public:
    RotatingLogFile(const std::filesystem::path& folder, std::uint64_t limit)
        : current_(folder / std::string(LOG_FILE_NAME)),
          previous_(folder / std::string(PREVIOUS_LOG_FILE_NAME)),
          limit_(limit) {}

    void write(std::string_view line) noexcept override {
        try {
            if (!open()) return;
            if (size_ > 0 && size_ + line.size() > limit_) {
                writer_.reset();
                // Should the rename fail, the full file goes rather than the cap.
                if (!replace_file(current_, previous_)) (void)delete_file(current_);
                if (!open()) return;
            }
            auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
            if (!writer_->write(bytes)) {
                // A full or failing disk: this line is lost; the next one opens the file again.
                writer_.reset();
                return;
            }
            size_ += line.size();
        } catch (...) {
            writer_.reset();
        }
    }

  private:
    bool open() {
        if (writer_) return true;
        auto opened = FileWriter::open_append(current_);
        if (!opened) return false;
        auto size = opened->size();
        if (!size) return false;
        writer_.emplace(std::move(*opened));
        size_ = *size;
        return true;
    }

    std::filesystem::path current_;
    std::filesystem::path previous_;
    std::uint64_t limit_;
    std::optional<FileWriter> writer_;
    std::uint64_t size_ = 0;
};

}  // namespace

std::shared_ptr<LogSink> make_log_file(const std::filesystem::path& folder, std::uint64_t limit) {
    return std::make_shared<RotatingLogFile>(folder, limit);
}

void start_log_file(const std::filesystem::path& data_dir) {
    try {
        set_log_sink(make_log_file(data_dir));
    } catch (...) {
        // Without memory for the sink, lines keep going to standard error.
    }
}

}  // namespace tarvo
