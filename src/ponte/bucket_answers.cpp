/*
 * Reads the XML answers of an S3-style bucket by plain text search, with no XML parser. element
 * finds the first literal <name>…</name>, xml_text resolves character references, and decimal and
 * iso_time turn numbers and timestamps into integers. listed_objects walks a ListObjectsV2 page
 * entry by entry, and result_etag takes the ETag from a copy or multipart completion result. A
 * step that meets text it cannot read gives nothing, or leaves that entry out.
 */
#include "ponte/bucket_answers.h"

#include <charconv>
#include <chrono>

#include "common/percent_encoding.h"

namespace tarvo {
namespace {

// The content of the first <name>…</name> in `xml`, and where it ends.
std::optional<std::string_view> element(std::string_view xml, std::string_view name,
                                        std::size_t* after = nullptr) {
    // Only an exact opening tag matches: an element written with attributes or spaces, such as
    // <Key a="1">, is not found.
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const std::size_t start = xml.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t from = start + open.size();
    // The close is searched for after the open, so for <Key>x</Key> the content is "x" and *after
    // points just past "</Key>". A nested element of the same name ends at the first close.
    const std::size_t end = xml.find(close, from);
    if (end == std::string_view::npos) return std::nullopt;
    if (after) *after = end + close.size();
    return xml.substr(from, end - from);
}

// xml_text passes only values it has checked to be Unicode scalar values. For U+00E9 the two-byte
// branch gives 0xC0|(0xE9>>6) = 0xC3 and then 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Only a whole run of decimal digits counts: an empty text, a sign, spaces, trailing characters or
// a value past 2^64-1 give nothing.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> xml_text(std::string_view content) {
    std::string out;
    out.reserve(content.size());
    while (!content.empty()) {
        // Text up to each '&' is copied unchanged; once no '&' is left, the rest is copied and the
        // loop ends.
        const std::size_t amp = content.find('&');
        out.append(content.substr(0, amp));
        if (amp == std::string_view::npos) break;
        content.remove_prefix(amp + 1);
        const std::size_t semi = content.find(';');
        // A reference must end in ';' within ten characters after the '&', which is room enough
        // for "#x10FFFF". A bare '&' makes the whole content unreadable.
        if (semi == std::string_view::npos || semi > 10) return std::nullopt;
        const std::string_view name = content.substr(0, semi);
        content.remove_prefix(semi + 1);
        static constexpr std::pair<std::string_view, char> NAMED[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool done = false;
        for (auto [known, c] : NAMED)
            if (name == known) {
                out += c;
                done = true;
            }
        if (done) continue;
        // Any other name must be numeric: "#233" is decimal and "#xE9" hexadecimal (lowercase x
        // only); both give 233, which is written as UTF-8.
        if (name.size() < 2 || name[0] != '#') return std::nullopt;
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t value = 0;
        auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        // Zero, values past U+10FFFF and the surrogate range D800–DFFF name no scalar value, and
        // any of them rejects the whole text.
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return std::nullopt;
        append_utf8(out, value);
    }
    return out;
}

std::optional<std::int64_t> iso_time(std::string_view text) {
    using namespace std::chrono;
    // Twenty characters is the shortest form, "1970-01-01T00:00:00Z"; the separators are checked
    // by position before any digit is read.
    if (text.size() < 20 || text.back() != 'Z' || text[4] != '-' || text[7] != '-' ||
        text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    // The fraction lies between the seconds and the Z. It must be '.' plus at least one digit, but
    // its value is then dropped, so "1970-01-02T00:00:01.5Z" gives 86401.
    const std::string_view fraction = text.substr(19, text.size() - 20);
    if (!fraction.empty() && (fraction.size() < 2 || fraction[0] != '.')) return std::nullopt;
    for (char c : fraction.substr(fraction.empty() ? 0 : 1))
        if (c < '0' || c > '9') return std::nullopt;
    auto number = [&](std::size_t from, std::size_t width) -> std::optional<int> {
        int value = 0;
        for (char c : text.substr(from, width)) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    auto y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    auto h = number(11, 2), mi = number(14, 2), s = number(17, 2);
    // A seconds value of 60 passes and counts as the first second of the next minute. Hours and
    // minutes are range-checked here, and the day by date.ok(), which rejects 2025-02-30.
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                              day(static_cast<unsigned>(*d))};
    if (!date.ok()) return std::nullopt;
    return (sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s)).time_since_epoch().count();
}

std::vector<ListedObject> listed_objects(std::string_view xml) {
    std::vector<ListedObject> objects;
    // The listing's own members come before or after its entries; an entry's key never holds
    // a "<", so looking outside the entries is safe.
    bool url_encoded = false;
    if (auto type = element(xml, "EncodingType")) url_encoded = *type == "url";
    std::string_view rest = xml;
    std::size_t after = 0;
    // after is measured within rest, and rest moves past each entry before any check that skips
    // it, so a bad entry never stops the walk.
    while (auto entry = element(rest, "Contents", &after)) {
        rest.remove_prefix(after);
        auto key_text = element(*entry, "Key");
        auto etag_text = element(*entry, "ETag");
        auto size_text = element(*entry, "Size");
        // An entry without a Key, ETag or Size, or with any of them unreadable, or with an empty
        // ETag, is left out.
        if (!key_text || !etag_text || !size_text) continue;
        auto key = xml_text(*key_text);
        auto etag = xml_text(*etag_text);
        auto size = decimal(*size_text);
        if (!key || !etag || !size || etag->empty()) continue;
        // %XX is decoded only after the XML references are resolved; a key that is empty after
        // both steps is dropped.
        if (url_encoded) *key = percent_decode(*key);
        if (key->empty()) continue;
        std::int64_t modified = 0;
        // A missing or unreadable LastModified leaves 0 and keeps the entry.
        if (auto time = element(*entry, "LastModified")) modified = iso_time(*time).value_or(0);
        objects.push_back({std::move(*key), std::move(*etag), *size, modified});
    }
    return objects;
}

std::optional<std::string> result_etag(std::string_view xml) {
    // A copy's result is looked for first, then a completion's. An <Error> document has neither
    // and gives nothing, and so does an empty ETag.
    std::optional<std::string_view> result = element(xml, "CopyObjectResult");
    if (!result) result = element(xml, "CompleteMultipartUploadResult");
    if (!result) return std::nullopt;
    auto etag = element(*result, "ETag");
    if (!etag) return std::nullopt;
    auto text = xml_text(*etag);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

}  // namespace tarvo
