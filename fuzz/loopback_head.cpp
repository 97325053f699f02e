// The loopback server's request head, read by the same parser with the same limits and checks
// as a connection's, then the body as an exchange reads it. The first byte sets how many bytes
// each read from the "socket" gives, as TCP may split a request anywhere.

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include <array>
#include <cstring>

#include "common/ascii.h"
#include "harness.h"
#include "net/loopback_core.h"

using namespace tarvo;
using namespace tarvo::loopback_detail;

namespace {

// A blocking stream over the input that gives at most `piece` bytes per read, then the end.
class PieceStream {
  public:
    PieceStream(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& error) {
        error = {};
        if (bytes_.empty()) {
            error = asio::error::eof;
            return 0;
        }
        std::size_t budget = std::min(piece_, bytes_.size());
        std::size_t copied = 0;
        for (auto it = asio::buffer_sequence_begin(buffers);
             it != asio::buffer_sequence_end(buffers) && copied < budget; ++it) {
            asio::mutable_buffer room = *it;
            std::size_t count = std::min(room.size(), budget - copied);
            std::memcpy(room.data(), bytes_.data() + copied, count);
            copied += count;
        }
        bytes_.remove_prefix(copied);
        return copied;
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        boost::system::error_code error;
        std::size_t got = read_some(buffers, error);
        if (error) throw boost::system::system_error(error);
        return got;
    }

  private:
    std::string_view bytes_;
    std::size_t piece_;
};

bool has_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// What the bridge later relies on: nothing in the head can end a header line or the head.
void check_head(const LoopbackRequest& request) {
    FUZZ_CHECK(is_http_token(request.method));
    FUZZ_CHECK(!request.target.empty());
    for (unsigned char c : request.target) FUZZ_CHECK(c > 0x20 && c != 0x7F);
    FUZZ_CHECK(request.version == 10 || request.version == 11);
    for (const auto& header : request.headers) {
        FUZZ_CHECK(is_http_token(header.name));
        FUZZ_CHECK(!has_line_break_or_nul(header.value));
    }
    FUZZ_CHECK(!(request.chunked && request.content_length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const LoopbackOptions options;
    PieceStream stream(fuzz::as_text(data + 1, size - 1), 1 + data[0] % 32 * 64);
    boost::beast::flat_buffer buffer(options.max_head_bytes + 16 * 1024);
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.max_head_bytes));
    parser.body_limit(boost::none);

    boost::system::error_code error;
    http::read_header(stream, buffer, parser, error);
    if (!error && !acceptable_transfer_coding(parser)) error = http::error::bad_transfer_encoding;
    if (error) return 0;
    if (parser.chunked()) parser.body_limit(options.max_chunked_body);
    ExchangeState state = exchange_for(parser);
    check_head(state.request);

    // The body, read as LoopbackExchange::read_body does.
    std::array<char, 1024> into;
    std::uint64_t total = 0;
    while (!parser.is_done()) {
        auto& body = parser.get().body();
        body.data = into.data();
        body.size = into.size();
        body.more = true;
        http::read_some(stream, buffer, parser, error);
        if (error == http::error::need_buffer) error = {};
        if (error) return 0;
        total += into.size() - parser.get().body().size;
        if (state.request.content_length) FUZZ_CHECK(total <= *state.request.content_length);
    }
    if (state.request.content_length) FUZZ_CHECK(total == *state.request.content_length);
    if (state.request.chunked) FUZZ_CHECK(total <= options.max_chunked_body);
    return 0;
}
