// The URL parser: an absolute URL, or (first byte odd) a base URL, a line feed and a reference
// resolved against it. A URL that parses must serialise to a text that parses back to it.

#include "common/url.h"
#include "harness.h"

using namespace tarvo;

namespace {

void check_url(const Url& url) {
    const std::string href = url.href();
    FUZZ_CHECK(href.starts_with(url.protocol() + "//"));
    auto again = Url::parse(href);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == url);
    FUZZ_CHECK(again->href() == href);
    FUZZ_CHECK(url.scheme() == "http" || url.scheme() == "https");
    FUZZ_CHECK(url.effective_port() != 0 || url.explicit_port() == std::uint16_t{0});
    FUZZ_CHECK(url.request_target().starts_with("/"));
    (void)url.host();
    (void)url.port();
    (void)url.search();
    (void)url.hash();
    for (const auto& [name, value] : form_urldecode(url.query().value_or(""))) {
        (void)name;
        (void)value;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view input = fuzz::as_text(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        if (auto url = Url::parse(input)) check_url(*url);
        return 0;
    }
    std::string_view base_text = fuzz::take_until(input, '\n');
    auto base = Url::parse(base_text);
    if (!base) return 0;
    if (auto url = Url::parse(input, *base)) check_url(*url);
    return 0;
}
