#pragma once
// Runs the service simulator (tools/fake-service) for one test and talks to its control door.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "net/http_client.h"

namespace tarvo::test {

class FakeService {
  public:
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool running() const { return pid_ > 0 && !origin_.empty(); }
    const std::string& origin() const { return origin_; }

    // POST /_control/mode with the given JSON object.
    void set_mode(const Json& modes);
    void add_fault(const Json& fault);
    Json request_log();
    Json state();
    void clear_log();
    void clear_faults();
    // Every stored object of the default account: bucket → key → {size, etag, …}.
    Json objects();
    // The stored bytes of one object, or nothing when it is not there.
    std::optional<std::string> object(const std::string& bucket, const std::string& key);

  private:
    Json call(const std::string& method, const std::string& what, const std::string& body = "");

    pid_t pid_ = -1;
    std::string origin_;
    std::filesystem::path data_dir_;
    std::unique_ptr<HttpClient> client_;
};

// A fresh empty folder below the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace tarvo::test
