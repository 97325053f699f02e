/*
 * Checks how a failed upload is named, worded and remembered. object_key turns a request path into
 * the object's key by dropping the leading slash and the query and percent-decoding the rest.
 * failure_reason words a status and an S3 code. UploadFailures keeps the last failure of each key,
 * for any number of threads and within a bound.
 */
#include "ponte/upload_failures.h"
#include "texts/bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

TEST(UploadFailures, KeyReasonAndLastFailurePerObject) {
    EXPECT_EQ(object_key("/arquivos/Financeiro/2024/notas.pdf"),
              "arquivos/Financeiro/2024/notas.pdf");
    EXPECT_EQ(object_key("/arquivos/a%20b%C3%A7.txt?partNumber=1&uploadId=x"), "arquivos/a bç.txt");
    EXPECT_EQ(object_key("/arquivos/c.txt?uploads"), "arquivos/c.txt");
    for (const char* method : {"PUT", "POST"}) EXPECT_TRUE(is_upload_method(method)) << method;
    for (const char* method : {"GET", "HEAD", "DELETE"}) EXPECT_FALSE(is_upload_method(method));

    struct Case {
        UploadFailure failure;
        const char* reason;
    };
    // 4xx reads as a refusal and 5xx as a server error, with the code in parentheses only when
    // there is one; status 0 means no answer came back.
    const Case cases[] = {
        {{403, "AccessDenied"}, "o servidor recusou (403 AccessDenied)"},
        {{413, ""}, "o servidor recusou (413)"},
        {{503, "SlowDown"}, "erro no servidor (503 SlowDown)"},
        {{0, ""}, texts::bridge::SERVER_UNREACHABLE},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_reason(c.failure), c.reason);

    UploadFailures failures;
    EXPECT_FALSE(failures.last("arquivos/a.txt"));
    failures.record("arquivos/a.txt", {500, "InternalError"});
    failures.record("arquivos/a.txt", {403, "AccessDenied"});
    // An empty failure still counts as recorded.
    failures.record("arquivos/b.txt", {});
    EXPECT_EQ(failures.last("arquivos/a.txt"), (UploadFailure{403, "AccessDenied"}));
    EXPECT_EQ(failures.last("arquivos/b.txt"), UploadFailure{});
    failures.clear("arquivos/a.txt");
    EXPECT_FALSE(failures.last("arquivos/a.txt"));
    EXPECT_TRUE(failures.last("arquivos/b.txt"));
}

TEST(UploadFailures, KeepsTheNewestThousandObjectsOfAnyNumberOfThreads) {
    UploadFailures failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 1000; ++i)
                failures.record("f" + std::to_string(t) + "/" + std::to_string(i), {403, "X"});
        });
    for (auto& thread : threads) thread.join();
    failures.record("newest", {500, ""});
    EXPECT_TRUE(failures.last("newest"));
    std::size_t kept = 0;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 1000; ++i)
            kept += failures.last("f" + std::to_string(t) + "/" + std::to_string(i)).has_value();
    // Of 4001 records, "newest" and 1023 of the threads' keys are still found, 1024 in all.
    EXPECT_EQ(kept, 1023u);
}

}  // namespace
}  // namespace tarvo
