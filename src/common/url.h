#pragma once
// URLs of the schemes http and https, parsed and serialized as the WHATWG URL Standard (and so
// browsers and Node) do. Other schemes are refused: nothing in the program needs them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_error.h"

namespace tarvo {

class Url {
  public:
    // `input` is UTF-8; ill-formed sequences count as U+FFFD, as in a browser.
    static Result<Url> parse(std::string_view input);
    // `input` may be a relative reference, resolved against `base`.
    static Result<Url> parse(std::string_view input, const Url& base);

    // The getters of the WHATWG URL interface (Node's `URL`), with the same texts.
    std::string href() const;
    std::string protocol() const { return scheme_ + ":"; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    std::string host() const;
    const std::string& hostname() const { return host_; }
    std::string port() const;
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;

    // "http" or "https".
    const std::string& scheme() const { return scheme_; }
    // The port written in the URL; a scheme's default port is never kept.
    std::optional<std::uint16_t> explicit_port() const { return port_; }
    // The port to connect to: the explicit one or the scheme's default.
    std::uint16_t effective_port() const;
    // The query without its "?"; absent and empty differ ("http://a/" and "http://a/?").
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    // What an HTTP request line carries: the path, then "?" and the query when there is one.
    std::string request_target() const;

    bool operator==(const Url&) const = default;

  private:
    friend class UrlParser;
    Url() = default;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::string host_;  // serialized: a domain, a dotted IPv4 address or [IPv6]
    std::optional<std::uint16_t> port_;
    std::vector<std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// application/x-www-form-urlencoded, as the WHATWG URL Standard writes and reads it.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Every byte but ASCII letters, digits and * - . _ becomes %XX (upper-case hex); space is "+".
std::string form_urlencode_component(std::string_view text);
// name=value pairs joined by "&".
std::string form_urlencode(const FormPairs& pairs);
// Splits on "&" (empty pieces skipped) and at the first "=", reads "+" as space, decodes %XX;
// bytes that do not form UTF-8 become U+FFFD.
FormPairs form_urldecode(std::string_view text);

}  // namespace tarvo
