#pragma once
// Test-only: a client that also trusts the given root certificates (PEM). The program never
// calls this; it exists so that tests can reach a local TLS server with a throwaway CA.

#include <string_view>

#include "net/http_client.h"

namespace tarvo {

Result<std::unique_ptr<HttpClient>> make_http_client_trusting(const HttpClientSettings& settings,
                                                              std::string_view extra_ca_pem);

}  // namespace tarvo
