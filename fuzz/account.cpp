// The saved account's JSON text (what account.bin holds once decrypted). A record that reads
// must write back to a text that reads as the same record.

#include "account/account.h"
#include "harness.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto account = parse_account(fuzz::as_text(data, size));
    if (!account) {
        FUZZ_CHECK(!account.error().full_form().empty());
        return 0;
    }
    SecretString written = serialize_account(*account);
    auto again = parse_account(written.view());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *account);
    FUZZ_CHECK(serialize_account(*again) == written);
    return 0;
}
