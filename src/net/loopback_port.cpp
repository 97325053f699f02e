#include "net/loopback_port.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/loopback_socket_error.h"
#include "platform/system_error.h"

namespace tarvo {

Result<std::uint16_t> free_loopback_port() {
    namespace ip = boost::asio::ip;
    boost::asio::io_context context;
    ip::tcp::acceptor acceptor(context);
    boost::system::error_code error;
    acceptor.open(ip::tcp::v4(), error);
    // Open and bind share one error code: the first failure skips the later steps and is reported
    // at the check below.
    if (!error)
        if (auto kept = keep_socket_from_children(acceptor.native_handle()); !kept)
            return std::unexpected(kept.error());
    if (!error) acceptor.bind(ip::tcp::endpoint(ip::address_v4::loopback(), 0), error);
    if (error) return std::unexpected(loopback_socket_error(error));
    auto endpoint = acceptor.local_endpoint(error);
    if (error) return std::unexpected(loopback_socket_error(error));
    return endpoint.port();
}

}  // namespace tarvo
