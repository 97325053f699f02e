#include "log/log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "common/ascii.h"
#include "log/secret_names.h"

namespace tarvo {
namespace {

// A line that grows past this (a huge upstream error text) is cut: the log stays readable and
// its size cap means something.
constexpr std::size_t MAX_TEXT = 2000;
constexpr std::string_view CUT_MARK = " […]";

struct LogState {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink;
};

// Never destroyed: a line logged while the program's statics go away still finds its lock.
LogState& state() {
    static LogState* const shared = new LogState;
    return *shared;
}

bool is_name_char(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '_' || c == '-' || c == '.';
}

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

bool contains_lower(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (equal_ignoring_ascii_case(text.substr(at, part.size()), part)) return true;
    return false;
}

bool ends_plain_value(char c) {
    return is_space(c) || c == '&' || c == ',' || c == ';' || c == '"' || c == '\'' || c == ')' ||
           c == '}' || c == ']' || c == '>';
}

// Step 1: one line of printable text.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) c = ' ';
    return out;
}

// Step 2: URLs without user information, query and fragment.
std::string without_url_secrets(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t start = std::string_view::npos;
        std::size_t scheme_end = 0;
        for (std::string_view scheme : {"http://", "https://"}) {
            for (std::size_t probe = at; probe + scheme.size() <= text.size(); ++probe) {
                if (!equal_ignoring_ascii_case(text.substr(probe, scheme.size()), scheme)) continue;
                if (probe < start) {
                    start = probe;
                    scheme_end = probe + scheme.size();
                }
                break;
            }
        }
        if (start == std::string_view::npos) break;
        // A URL's path may hold an apostrophe: it ends the URL only when one opened it.
        const bool quoted = start > 0 && text[start - 1] == '\'';
        std::size_t end = text.find_first_of(quoted ? " \t\"'<>" : " \t\"<>", start);
        if (end == std::string_view::npos) end = text.size();
        // A colon right before a space ends an error message, not the URL.
        if (end > scheme_end && end < text.size() && text[end - 1] == ':') --end;
        std::string_view url = text.substr(start, end - start);
        url = url.substr(0, url.find_first_of("?#"));
        out.append(text.substr(at, start - at));
        std::string_view rest = url.substr(scheme_end - start);
        std::size_t authority_end = rest.find('/');
        std::size_t userinfo = rest.substr(0, authority_end).rfind('@');
        out.append(url.substr(0, scheme_end - start));
        if (userinfo != std::string_view::npos) {
            out.append(REDACTED);
            out.append(rest.substr(userinfo));
        } else {
            out.append(rest);
        }
        at = end;
    }
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

// Whether the text's position lies in a URL: its run of non-blank text holds "://" before it.
bool inside_url(std::string_view text, std::size_t at) {
    std::size_t blank = text.substr(0, at).find_last_of(" \t");
    std::size_t start = blank == std::string_view::npos ? 0 : blank + 1;
    return text.substr(start, at - start).find("://") != std::string_view::npos;
}

// Step 3: values after a secret name. "Name: value" for the credential headers (the value runs
// to the end of the text, as an Authorization value holds spaces and commas), "name=value",
// and JSON's "name":"value".
std::string without_named_values(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_name_char(text[at]) || (at > 0 && is_name_char(text[at - 1]))) {
            out.push_back(text[at++]);
            continue;
        }
        std::size_t name_end = at;
        while (name_end < text.size() && is_name_char(text[name_end])) ++name_end;
        std::string_view name = text.substr(at, name_end - at);
        out.append(name);
        std::size_t after = name_end;
        bool quoted_name =
            at > 0 && text[at - 1] == '"' && after < text.size() && text[after] == '"';
        if (quoted_name) ++after;
        std::size_t sep = after;
        while (sep < text.size() && is_space(text[sep])) ++sep;
        if (sep >= text.size() || (text[sep] != '=' && text[sep] != ':')) {
            at = name_end;
            continue;
        }
        const bool header_form = text[sep] == ':' && !quoted_name;
        // A URL's path segment before the colon of an error chain is no header. Asked last:
        // the look back for a URL is the only part that is not constant time.
        const auto in_path = [&] {
            return (at > 0 && text[at - 1] == '/') || inside_url(text, at);
        };
        if (!is_secret_name(name) || (header_form && (!is_secret_header(name) || in_path()))) {
            at = name_end;
            continue;
        }
        std::size_t value = sep + 1;
        while (value < text.size() && is_space(text[value])) ++value;
        std::size_t value_end = value;
        if (header_form) {
            value_end = text.size();
        } else if (value < text.size() && text[value] == '"') {
            value_end = text.find('"', value + 1);
            value_end = value_end == std::string_view::npos ? text.size() : value_end + 1;
        } else {
            while (value_end < text.size() && !ends_plain_value(text[value_end])) ++value_end;
            // A colon right before a space ends an error message, not the value.
            if (value_end > value && text[value_end - 1] == ':' &&
                (value_end == text.size() || is_space(text[value_end])))
                --value_end;
        }
        if (value_end == value) {  // nothing to hide
            at = name_end;
            continue;
        }
        out.append(text.substr(name_end, value - name_end));
        if (text[value] == '"') {
            out.push_back('"');
            out.append(REDACTED);
            if (value_end > value + 1 && text[value_end - 1] == '"') out.push_back('"');
        } else {
            out.append(REDACTED);
        }
        at = value_end;
    }
    return out;
}

// Step 4: the token after "Bearer" or "Basic".
std::string without_scheme_tokens(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        bool matched = false;
        for (std::string_view scheme : {"bearer", "basic"}) {
            if (at + scheme.size() >= text.size()) continue;
            if (at > 0 && is_name_char(text[at - 1])) continue;
            if (!equal_ignoring_ascii_case(text.substr(at, scheme.size()), scheme)) continue;
            std::size_t token = at + scheme.size();
            if (!is_space(text[token])) continue;
            while (token < text.size() && is_space(text[token])) ++token;
            std::size_t token_end = token;
            while (token_end < text.size() && !ends_plain_value(text[token_end])) ++token_end;
            if (token_end == token || text.substr(token, token_end - token) == REDACTED) continue;
            out.append(text.substr(at, token - at));
            out.append(REDACTED);
            at = token_end;
            matched = true;
            break;
        }
        if (!matched) out.push_back(text[at++]);
    }
    return out;
}

// Step 5: long runs that look like key material: 32 or more hex digits (with at least one
// digit), or 32 or more base64 characters mixing upper case, lower case and digits. A "/"
// ends a run, so that paths and URLs stay readable; a UUID (hex with dashes) stays too.
std::string without_key_material(std::string_view text) {
    auto is_base64 = [](char c) {
        return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '_' || c == '-' ||
               c == '=';
    };
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_base64(text[at])) {
            out.push_back(text[at++]);
            continue;
        }
        std::size_t end = at;
        bool upper = false, lower_case = false, digits = false, all_hex = true;
        while (end < text.size() && is_base64(text[end])) {
            const char c = text[end];
            upper = upper || (c >= 'A' && c <= 'Z');
            lower_case = lower_case || (c >= 'a' && c <= 'z');
            digits = digits || is_ascii_digit(c);
            all_hex = all_hex && is_ascii_hex_digit(c);
            ++end;
        }
        std::string_view run = text.substr(at, end - at);
        bool key = run.size() >= 32 && digits && (all_hex || (upper && lower_case));
        if (key)
            out.append(REDACTED);
        else
            out.append(run);
        at = end;
    }
    return out;
}

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARN";
        case LogLevel::Error:
            return "ERROR";
    }
    return "INFO";
}

void append_number(std::string& out, long long value, int width) {
    std::array<char, 24> digits{};
    int n = std::snprintf(digits.data(), digits.size(), "%0*lld", width, value);
    if (n > 0) out.append(digits.data(), static_cast<std::size_t>(n));
}

void write_to_stderr(std::string_view line) noexcept {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

// Header names whose whole value is a credential.
bool is_secret_header(std::string_view name) {
    static constexpr std::array<std::string_view, 9> NAMES = {
        "authorization",   "proxy-authorization", "cookie",
        "set-cookie",      "x-tarvo-ponte",       "x-amz-security-token",
        "x-amz-signature", "x-amz-credential",    "x-amz-content-sha256"};
    for (auto known : NAMES)
        if (equal_ignoring_ascii_case(name, known)) return true;
    return false;
}

// Names of name=value pairs and JSON members whose value is (or may be) a secret.
bool is_secret_name(std::string_view name) {
    static constexpr std::array<std::string_view, 10> PARTS = {
        "password",   "passwd", "secret",  "token",     "signature",
        "credential", "apikey", "api_key", "accesskey", "access_key"};
    static constexpr std::array<std::string_view, 9> WHOLE = {
        "key", "code", "code_verifier", "sig", "pass", "pwd", "state", "auth", "rc-pass"};
    if (is_secret_header(name)) return true;
    for (auto part : PARTS)
        if (contains_lower(name, part)) return true;
    for (auto whole : WHOLE)
        if (equal_ignoring_ascii_case(name, whole)) return true;
    return false;
}

std::string redact_for_log(std::string_view text) {
    std::string line = one_line(text);
    line = without_url_secrets(line);
    line = without_named_values(line);
    line = without_scheme_tokens(line);
    return without_key_material(line);
}

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view subsystem, std::string_view text) {
    using namespace std::chrono;
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(floor<milliseconds>(time - day));
    std::string line;
    line.reserve(64 + text.size());
    append_number(line, static_cast<int>(date.year()), 4);
    line.push_back('-');
    append_number(line, static_cast<unsigned>(date.month()), 2);
    line.push_back('-');
    append_number(line, static_cast<unsigned>(date.day()), 2);
    line.push_back('T');
    append_number(line, clock.hours().count(), 2);
    line.push_back(':');
    append_number(line, clock.minutes().count(), 2);
    line.push_back(':');
    append_number(line, clock.seconds().count(), 2);
    line.push_back('.');
    append_number(line, clock.subseconds().count(), 3);
    line.append("Z ");
    line.append(level_name(level));
    line.push_back(' ');
    line.append(redact_for_log(subsystem));
    line.append(": ");
    std::string body = redact_for_log(text);
    if (body.size() > MAX_TEXT) {
        std::size_t cut = MAX_TEXT;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
        body.resize(cut);
        body.append(CUT_MARK);
    }
    line.append(body);
    line.push_back('\n');
    return line;
}

std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink) noexcept {
    auto& shared = state();
    std::lock_guard lock(shared.mutex);
    std::swap(shared.sink, sink);
    return sink;
}

void log_line(LogLevel level, std::string_view subsystem, std::string_view text) noexcept {
    try {
        std::string line =
            format_log_line(std::chrono::system_clock::now(), level, subsystem, text);
        auto& shared = state();
        std::lock_guard lock(shared.mutex);
        if (shared.sink)
            shared.sink->write(line);
        else
            write_to_stderr(line);
    } catch (...) {
        // Out of memory or a lock that cannot be taken: the line is lost, the caller goes on.
    }
}

void log_failure(LogLevel level, std::string_view subsystem, std::string_view what,
                 const UserError& error) noexcept {
    try {
        log_line(level, subsystem, std::string(what) + ": " + error.full_form());
    } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
    }
}

std::string current_exception_text() noexcept {
    try {
        const std::exception_ptr current = std::current_exception();
        if (!current) return "nenhuma exceção";
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            return std::string("exceção: ") + e.what();
        } catch (...) {
            return "exceção desconhecida";
        }
    } catch (...) {
        return {};  // no memory for the text
    }
}

void log_current_exception(std::string_view subsystem, std::string_view what) noexcept {
    try {
        log_error(subsystem, std::string(what) + ": " + current_exception_text());
    } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
    }
}

}  // namespace tarvo
