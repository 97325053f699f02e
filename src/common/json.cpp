/*
 * Writes ordered JSON as compact text; a library exception becomes a failed Result keeping its
 * message.
 */
#include "common/json.h"
#include "texts/parse.h"

namespace tarvo {

Result<std::string> json_write(const OrderedJson& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(texts::parse::JSON_NOT_WRITTEN, UserError(e.what()));
    }
}

}  // namespace tarvo
