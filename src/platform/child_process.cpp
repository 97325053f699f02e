/*
 * Decides, by an ASCII prefix match that ignores letter case, which inherited variables a child
 * loses.
 */
#include "platform/child_process.h"

#include "common/ascii.h"

namespace tarvo {

bool removes_inherited_variable(const ChildCommand& command, std::string_view name) {
    return !command.removed_prefix.empty() &&
           starts_with_ignoring_ascii_case(name, command.removed_prefix);
}

}  // namespace tarvo
