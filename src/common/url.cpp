/*
 * Parses http and https addresses into Url objects, with or without a base, and renders their
 * parts back as text. The UrlParser constructor cleans the input. run() then feeds each code
 * point, plus one END position past the last, to step(), which dispatches on state_ and hands
 * authority, host, port and path to helper steps. buffer_ gathers the text of the part being read,
 * and states move pointer_ back so that a code point is reread in the next state. Any failing step
 * ends the parse with a UserError.
 */
#include "common/url.h"

#include "common/url_encoding.h"
#include "common/url_host.h"
#include "texts/parse.h"

namespace tarvo {

using namespace url_detail;

namespace {

// Sentinel for positions at or past the end; it lies above U+10FFFF, so it never equals a real
// code point.
constexpr char32_t END = 0xFFFFFFFF;

// Covers U+0000 through U+0020, the controls and space that the constructor trims from both ends.
bool is_c0_control_or_space(char32_t c) {
    return c <= 0x20;
}
bool is_tab_or_newline(char32_t c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// Only the two accepted schemes have a default; any other gives no value, which effective_port
// turns into 0.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

bool is_single_dot(std::string_view segment) {
    return segment == "." || equal_ignoring_ascii_case(segment, "%2e");
}

// The escaped forms match regardless of case, so "%2E%2e" and ".%2E" also count as "..".
bool is_double_dot(std::string_view segment) {
    return segment == ".." || equal_ignoring_ascii_case(segment, ".%2e") ||
           equal_ignoring_ascii_case(segment, "%2e.") ||
           equal_ignoring_ascii_case(segment, "%2e%2e");
}

std::unexpected<UserError> invalid(std::string reason) {
    return fail(texts::parse::ADDRESS_INVALID, UserError(std::move(reason)));
}

std::unexpected<UserError> unsupported(std::string reason) {
    return fail(texts::parse::ADDRESS_UNSUPPORTED, UserError(std::move(reason)));
}

// Uses the unsupported text when the host failure is flagged as unsupported, and the invalid text
// otherwise.
std::unexpected<UserError> host_error(const HostFailure& failure) {
    return failure.unsupported ? unsupported(failure.reason) : invalid(failure.reason);
}

}  // namespace

// The basic URL parser's state machine, restricted to the special schemes http and https.
class UrlParser {
  public:
    UrlParser(std::string_view input, const Url* base) : base_(base) {
        std::u32string decoded = utf8_decode(input);
        std::size_t first = 0, last = decoded.size();
        while (first < last && is_c0_control_or_space(decoded[first])) ++first;
        while (last > first && is_c0_control_or_space(decoded[last - 1])) --last;
        for (std::size_t i = first; i < last; ++i)
            if (!is_tab_or_newline(decoded[i])) input_.push_back(decoded[i]);
    }

    Result<Url> run();

  private:
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        PathStart,
        Path,
        Query,
        Fragment
    };

    // run() raises pointer_ from -1 back to 0 before the next step, so c() is never read at -1.
    char32_t c() const {
        return pointer_ < length() ? input_[static_cast<std::size_t>(pointer_)] : END;
    }
    char32_t at(std::ptrdiff_t i) const {
        return i < length() ? input_[static_cast<std::size_t>(i)] : END;
    }
    std::ptrdiff_t length() const { return static_cast<std::ptrdiff_t>(input_.size()); }
    bool remaining_starts_with(char32_t next) const { return at(pointer_ + 1) == next; }

    // Only reached from Relative and RelativeSlash, which are entered only when base_ is set.
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }
    // Does nothing on an empty path, so ".." cannot climb above the root.
    void shorten_path() {
        if (!url_.path_.empty()) url_.path_.pop_back();
    }

    Result<void> step();
    Result<void> authority_step();
    Result<void> host_step();
    Result<void> port_step();
    void path_step();

    const Url* base_;
    std::u32string input_;
    Url url_;
    State state_ = State::SchemeStart;
    std::ptrdiff_t pointer_ = 0;
    // Holds the pending part's code points and is cleared whenever a part is stored, so each part
    // starts from empty.
    std::u32string buffer_;
    // Set by the first '@'; later '@' signs are kept in the credentials as %40.
    bool at_sign_seen_ = false;
    // Tracks '[' and ']' so that a ':' inside a bracketed host is not taken as the port separator.
    bool inside_brackets_ = false;
    // Set by the first ':' in the credentials; everything after it goes to the password.
    bool password_token_seen_ = false;
};

Result<Url> UrlParser::run() {
    while (true) {
        // A step may move pointer_ back to reread a code point. The loop breaks only after a step
        // has run at the end position, so END is always handled, possibly by several states in
        // turn.
        if (auto result = step(); !result) return std::unexpected(result.error());
        if (pointer_ >= length()) break;
        ++pointer_;
    }
    return std::move(url_);
}

Result<void> UrlParser::step() {
    const char32_t ch = c();
    switch (state_) {
        case State::SchemeStart:
            if (is_ascii_alpha(ch)) {
                buffer_.push_back(ascii_lower(ch));
                state_ = State::Scheme;
            } else {
                state_ = State::NoScheme;
                // Rereads the first code point in NoScheme.
                --pointer_;
            }
            break;
        case State::Scheme:
            if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
                buffer_.push_back(ascii_lower(ch));
            } else if (ch == ':') {
                url_.scheme_ = utf8_encode(buffer_);
                buffer_.clear();
                if (url_.scheme_ != "http" && url_.scheme_ != "https")
                    return unsupported(texts::parse::ONLY_HTTP);
                // With a base of the same scheme, "http:x" resolves against the base; otherwise an
                // authority must follow.
                if (base_ && base_->scheme_ == url_.scheme_)
                    state_ = State::SpecialRelativeOrAuthority;
                else
                    state_ = State::SpecialAuthoritySlashes;
            } else {
                buffer_.clear();
                state_ = State::NoScheme;
                // No ':' closed the scheme, so parsing restarts from the first code point as a
                // relative reference; run() raises -1 to 0.
                pointer_ = -1;
            }
            break;
        case State::NoScheme:
            // Without a base, text that lacks a scheme cannot be resolved.
            if (!base_) return invalid(texts::parse::SCHEME_MISSING);
            state_ = State::Relative;
            --pointer_;
            break;
        case State::SpecialRelativeOrAuthority:
            if (ch == '/' && remaining_starts_with('/')) {
                state_ = State::SpecialAuthorityIgnoreSlashes;
                ++pointer_;
            } else {
                state_ = State::Relative;
                --pointer_;
            }
            break;
        case State::Relative:
            url_.scheme_ = base_->scheme_;
            if (ch == '/' || ch == '\\') {
                state_ = State::RelativeSlash;
            } else {
                copy_authority_from_base();
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                if (ch == '?') {
                    url_.query_ = "";
                    state_ = State::Query;
                } else if (ch == '#') {
                    url_.fragment_ = "";
                    state_ = State::Fragment;
                } else if (ch != END) {
                    url_.query_.reset();
                    shorten_path();
                    state_ = State::Path;
                    --pointer_;
                }
            }
            break;
        case State::RelativeSlash:
            if (ch == '/' || ch == '\\') {
                state_ = State::SpecialAuthorityIgnoreSlashes;
            } else {
                copy_authority_from_base();
                state_ = State::Path;
                --pointer_;
            }
            break;
        case State::SpecialAuthoritySlashes:
            state_ = State::SpecialAuthorityIgnoreSlashes;
            // Consumes "//" when both slashes are present; otherwise the code point is reread, and
            // the next state skips any run of '/' and '\'.
            if (ch == '/' && remaining_starts_with('/'))
                ++pointer_;
            else
                --pointer_;
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (ch != '/' && ch != '\\') {
                state_ = State::Authority;
                --pointer_;
            }
            break;
        case State::Authority:
            return authority_step();
        case State::Host:
            return host_step();
        case State::Port:
            return port_step();
        case State::PathStart:
            state_ = State::Path;
            if (ch != '/' && ch != '\\') --pointer_;
            break;
        case State::Path:
            path_step();
            break;
        case State::Query:
            // The query is collected as code points and percent-encoded only once '#' or the end
            // closes it.
            if (ch == '#' || ch == END) {
                for (char32_t b : buffer_)
                    append_percent_encoded(*url_.query_, b, EncodeSet::SpecialQuery);
                buffer_.clear();
                if (ch == '#') {
                    url_.fragment_ = "";
                    state_ = State::Fragment;
                }
            } else {
                buffer_.push_back(ch);
            }
            break;
        case State::Fragment:
            // Encodes fragment code points one at a time and skips the END position.
            if (ch != END) append_percent_encoded(*url_.fragment_, ch, EncodeSet::Fragment);
            break;
    }
    return {};
}

Result<void> UrlParser::authority_step() {
    const char32_t ch = c();
    if (ch == '@') {
        // A second '@' shows the earlier one was part of the credentials. For "a:b@c@h" the
        // username is "a" and the password becomes "b%40c".
        if (at_sign_seen_) buffer_.insert(0, U"%40");
        at_sign_seen_ = true;
        for (char32_t code_point : buffer_) {
            if (code_point == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                                   code_point, EncodeSet::Userinfo);
        }
        buffer_.clear();
    } else if (ch == END || ch == '/' || ch == '?' || ch == '#' || ch == '\\') {
        if (at_sign_seen_ && buffer_.empty())
            return invalid(texts::parse::HOST_MISSING_AFTER_CREDENTIALS);
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
    } else {
        buffer_.push_back(ch);
    }
    return {};
}

Result<void> UrlParser::host_step() {
    const char32_t ch = c();
    // Inside brackets a ':' belongs to the host; outside, it ends the host and starts the port.
    if (ch == ':' && !inside_brackets_) {
        if (buffer_.empty()) return invalid(texts::parse::HOST_MISSING);
        auto host = parse_host(buffer_);
        if (!host) return host_error(host.error());
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::Port;
    } else if (ch == END || ch == '/' || ch == '?' || ch == '#' || ch == '\\') {
        // The terminator is reread by PathStart.
        --pointer_;
        if (buffer_.empty()) return invalid(texts::parse::HOST_MISSING);
        auto host = parse_host(buffer_);
        if (!host) return host_error(host.error());
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::PathStart;
    } else {
        if (ch == '[') inside_brackets_ = true;
        if (ch == ']') inside_brackets_ = false;
        buffer_.push_back(ch);
    }
    return {};
}

Result<void> UrlParser::port_step() {
    const char32_t ch = c();
    // Only digits and terminators are accepted, so "h:8a" fails as an invalid port.
    if (is_ascii_digit(ch)) {
        buffer_.push_back(ch);
    } else if (ch == END || ch == '/' || ch == '?' || ch == '#' || ch == '\\') {
        if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char32_t digit : buffer_) {
                // The limit is checked after each digit, so "999999" fails at its fifth digit,
                // before the value can grow further.
                port = port * 10 + (digit - '0');
                if (port > 65535) return invalid(texts::parse::PORT_ABOVE_LIMIT);
            }
            if (port == default_port(url_.scheme_))
                url_.port_.reset();
            else
                url_.port_ = static_cast<std::uint16_t>(port);
            buffer_.clear();
        }
        state_ = State::PathStart;
        --pointer_;
    } else {
        return invalid(texts::parse::PORT_INVALID);
    }
    return {};
}

void UrlParser::path_step() {
    const char32_t ch = c();
    // A segment ends at a slash, '?', '#' or the end, and '\' counts as a slash.
    if (ch == END || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
        const bool slash = ch == '/' || ch == '\\';
        std::string segment = utf8_encode(buffer_);
        // ".." drops the previous segment, and when no slash follows it leaves an empty last
        // segment: "/a/b/.." gives "a" and "", rendered "/a/".
        if (is_double_dot(segment)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
        } else if (is_single_dot(segment)) {
            if (!slash) url_.path_.emplace_back();
        } else {
            url_.path_.push_back(std::move(segment));
        }
        buffer_.clear();
        if (ch == '?') {
            url_.query_ = "";
            state_ = State::Query;
        }
        if (ch == '#') {
            url_.fragment_ = "";
            state_ = State::Fragment;
        }
    } else {
        std::string encoded;
        // Code points are percent-encoded as they arrive, so the dot tests above see the encoded
        // text of the segment.
        append_percent_encoded(encoded, ch, EncodeSet::Path);
        for (char byte : encoded) buffer_.push_back(static_cast<unsigned char>(byte));
    }
}

Result<Url> Url::parse(std::string_view input) {
    // With no base, input that lacks a scheme fails with the missing-scheme error.
    return UrlParser(input, nullptr).run();
}

Result<Url> Url::parse(std::string_view input, const Url& base) {
    return UrlParser(input, &base).run();
}

std::string Url::href() const {
    std::string out = scheme_ + "://";
    // Credentials appear only when one part is non-empty, and ':' appears only with a password.
    if (!username_.empty() || !password_.empty()) {
        out += username_;
        if (!password_.empty()) out += ":" + password_;
        out += "@";
    }
    out += host();
    out += pathname();
    // A present but empty query or fragment still adds its '?' or '#', unlike search() and hash().
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

std::string Url::host() const {
    // Includes the port only when one is stored, which port_step never does for the scheme
    // default.
    return port_ ? host_ + ":" + std::to_string(*port_) : host_;
}

std::string Url::port() const {
    return port_ ? std::to_string(*port_) : std::string();
}

std::string Url::pathname() const {
    std::string out;
    for (const auto& segment : path_) out += "/" + segment;
    return out;
}

std::string Url::search() const {
    // An empty query gives "" rather than "?"; hash() follows the same rule for the fragment.
    return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
    return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

std::uint16_t Url::effective_port() const {
    // An explicit port first, else 80 or 443 by scheme, else 0.
    return port_ ? *port_ : default_port(scheme_).value_or(0);
}

// Path and query as sent in a request line; the fragment is left out.
std::string Url::request_target() const {
    std::string out = pathname();
    if (query_) out += "?" + *query_;
    return out;
}

}  // namespace tarvo
