#pragma once
// Typed pieces of log lines for what can carry a secret: URLs, headers and service replies.
// Each prints only the parts that are never secret, so the secret is not put into the text in
// the first place; redact_for_log stays behind them as the last net.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvo {

// What a text that does not parse as an http or https URL logs as.
inline constexpr std::string_view NOT_A_URL = "<não é URL>";

// Scheme, host, port and path ("https://h.example:8443/a/b"): never user information, query
// or fragment.
std::string logged_url(std::string_view url);

// "Name: value", or "Name: [removido]" for a header that carries a credential (Authorization,
// Cookie, the bridge secret, every X-Amz-* header, any name that reads like a secret).
std::string logged_header(std::string_view name, std::string_view value);

// Every header, "Name: value" joined by ", ". Takes pairs (name, value) or records with
// `name` and `value` members.
template <class Headers>
std::string logged_headers(const Headers& headers) {
    std::string out;
    for (const auto& header : headers) {
        if (!out.empty()) out += ", ";
        if constexpr (requires { header.name; })
            out += logged_header(header.name, header.value);
        else
            out += logged_header(header.first, header.second);
    }
    return out;
}

// "status 403, 154 bytes", and, when the body is a known error shape, its fields that are
// safe to show: an OAuth error ("error", "error_description") or a storage error document
// ("Code", "Message"). Nothing else of the body is shown.
std::string logged_reply(int status, std::span<const std::uint8_t> body);

}  // namespace tarvo
