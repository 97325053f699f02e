#pragma once
// Large PUTs sent through the service's native upload: initiate, presigned
// parts one after another, then complete (or abort).

#include <cstdint>
#include <string>
#include <vector>

#include "common/user_error.h"
#include "net/loopback_server.h"
#include "ponte/ponte.h"

namespace tarvo {

// The service's answer to initiate.
struct EnvioNativo {
    std::uint64_t part_size = 0;
    std::string upload_id;
    SecretString upload_key;
    std::vector<std::string> urls;
};

Result<EnvioNativo> parse_envio_nativo(std::string_view json);

Result<void> upload_native(const PonteContext& context, LoopbackExchange& exchange);

}  // namespace tarvo
