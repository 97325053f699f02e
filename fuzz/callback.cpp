// The browser's sign-in callback: the request target as the loopback listener received it.
// A code comes out only for a "/callback?" target that carries exactly one non-empty code and
// the expected state.

#include "auth/login.h"
#include "common/url.h"
#include "harness.h"

using namespace tarvo;

namespace {

constexpr std::string_view STATE = "b5Yk2t0V-state_value";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view target = fuzz::as_text(data, size);
    auto code = parse_callback(target, STATE);
    if (!code) return 0;
    FUZZ_CHECK(target.starts_with("/callback?"));
    FUZZ_CHECK(!code->empty());
    auto url = Url::parse("http://127.0.0.1" + std::string(target));
    FUZZ_CHECK(url.has_value());
    int codes = 0;
    int states = 0;
    for (const auto& [name, value] : form_urldecode(url->query().value_or(""))) {
        FUZZ_CHECK(name != "error");
        if (name == "code") {
            ++codes;
            FUZZ_CHECK(value == code->view());
        }
        if (name == "state") {
            ++states;
            FUZZ_CHECK(value == STATE);
        }
    }
    FUZZ_CHECK(codes == 1 && states == 1);
    return 0;
}
