#pragma once
// The program's own log, one line per event, which a user can send to support: time (UTC),
// level, subsystem and text. Every text goes through `redact_for_log` first, so no URL query,
// token, key or password reaches it. Any thread may log; logging never throws and never fails
// the caller (a line that cannot be written is lost).

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/user_error.h"

namespace tarvo {

enum class LogLevel { Info, Warning, Error };

// Where finished lines go (each ends in a line feed). Called under the log's lock, one line at
// a time.
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void write(std::string_view line) noexcept = 0;
};

// Replaces where lines go and gives back the previous sink; nullptr writes to standard error
// (the state before the program opens its log file).
std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink) noexcept;

void log_line(LogLevel level, std::string_view subsystem, std::string_view text) noexcept;
inline void log_info(std::string_view subsystem, std::string_view text) noexcept {
    log_line(LogLevel::Info, subsystem, text);
}
inline void log_warning(std::string_view subsystem, std::string_view text) noexcept {
    log_line(LogLevel::Warning, subsystem, text);
}
inline void log_error(std::string_view subsystem, std::string_view text) noexcept {
    log_line(LogLevel::Error, subsystem, text);
}

// A failure whose short form was all the user saw, logged with its whole chain:
// "what: message: cause: …".
void log_failure(LogLevel level, std::string_view subsystem, std::string_view what,
                 const UserError& error) noexcept;

// What the exception being handled says: "exceção: " and its what() for a std::exception,
// else "exceção desconhecida". Only inside a catch block.
std::string current_exception_text() noexcept;

// For a catch (...) that goes on: "what: " and current_exception_text(), at level Error.
void log_current_exception(std::string_view subsystem, std::string_view what) noexcept;

// What replaces a removed secret.
inline constexpr std::string_view REDACTED = "[removido]";

// The text as it may be logged: on one line (control characters become spaces), URLs without
// their query, fragment or user information, and the values of credentials removed: the
// Authorization, Cookie, bridge secret and X-Amz-* signature headers, bearer and basic
// tokens, name=value pairs and JSON members whose name looks secret (password, token, secret,
// key, signature, credential, code…), and long runs of hex or base64 digits.
std::string redact_for_log(std::string_view text);

// "2026-01-31T12:34:56.789Z ERROR ponte: text\n" with the text redacted and cut to a bounded
// length.
std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view subsystem, std::string_view text);

}  // namespace tarvo
