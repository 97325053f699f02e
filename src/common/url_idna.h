#pragma once
// Domain names to ASCII for the URL host parser: UTS 46 processing (non-transitional, no STD3
// rules, no DNS length check) for the letters we can map exactly, and Punycode (RFC 3492).
// Code points outside that set are refused as unsupported rather than guessed at.

#include <expected>
#include <string>
#include <string_view>

namespace tarvo::url_detail {

struct HostFailure {
    bool unsupported = false;  // valid perhaps, but beyond what we convert exactly
    std::string reason;
};

// The supported set: ASCII; the letters of Latin-1, basic Greek and basic Cyrillic (capitals
// mapped to small letters); the CJK unified ideographs U+4E00–U+9FA5; hiragana and katakana
// letters; the emoticons U+1F600–U+1F64F; the full-width forms of ASCII; the ideographic full
// stops, read as "."; and the soft hyphen, dropped.
std::expected<std::string, HostFailure> domain_to_ascii(std::u32string_view domain);

std::expected<std::string, HostFailure> punycode_encode(std::u32string_view label);
std::expected<std::u32string, HostFailure> punycode_decode(std::string_view encoded);

}  // namespace tarvo::url_detail
