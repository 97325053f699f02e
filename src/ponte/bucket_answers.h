#pragma once
// What the bucket's answers say of the objects' versions: the entries of a listing page and the
// ETag a copy or a completed upload produced. The answers are outside input: anything that does
// not read as expected is left out, never guessed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

struct ListedObject {
    std::string key;   // decoded: XML references and, for a url-encoded listing, %XX
    std::string etag;  // as written, quotes included
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // <LastModified>, seconds since 1970; 0 when missing or odd
    bool operator==(const ListedObject&) const = default;
};

// The objects of a ListObjectsV2 page (<Contents> with <Key>, <ETag> and <Size>).
std::vector<ListedObject> listed_objects(std::string_view xml);

// "2026-12-18T01:02:03.000Z" (the fraction optional) as seconds since 1970.
std::optional<std::int64_t> iso_time(std::string_view text);

// The <ETag> of a CopyObjectResult or CompleteMultipartUploadResult; nothing for an error
// document or anything else.
std::optional<std::string> result_etag(std::string_view xml);

// The text of an XML element's content with its five named and numeric character references
// replaced; nothing for a reference that is not one or names no Unicode scalar value.
std::optional<std::string> xml_text(std::string_view content);

}  // namespace tarvo
