#include "common/json.h"

namespace tarvo {

Result<std::string> json_write(const OrderedJson& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail("JSON não pôde ser escrito", UserError(e.what()));
    }
}

}  // namespace tarvo
