/*
 * Test helpers that run the service simulator as a child node process, plus a temporary folder
 * that removes itself. The constructor forks node on the simulator script with port 0 and a
 * per-instance data folder. It reads the child's first stdout line as the origin, then builds a
 * proxy-less HTTP client. Every control method then goes through call or object against that
 * origin's /_control/ paths. The destructor stops and reaps the child, then deletes the data
 * folder.
 */
#include "fake_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/url.h"

namespace tarvo::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so pattern holds the created
    // folder's name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

FakeService::FakeService() {
    // The process id and this object's address keep data folders apart across processes and
    // between simulators alive at the same time.
    data_dir_ = std::filesystem::temp_directory_path() /
                ("tarvo-fake-service-" + std::to_string(getpid()) + "-" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    const std::string server = std::string(TARVO_SOURCE_DIR) + "/tools/fake-service/server.mjs";
    const std::string data = data_dir_.string();
    pid_ = fork();
    if (pid_ == 0) {
        // In the child, standard output becomes the pipe's write end, which is how the parent
        // learns the origin; the child exits with 127 if node cannot be started.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execlp("node", "node", server.c_str(), "0", data.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must close its own write end, or fgets would never see end of file when the child
    // exits without printing.
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[256] = {};
    if (stream == nullptr || std::fgets(line, sizeof line, stream) == nullptr) {
        ADD_FAILURE() << "the simulator did not start";
        if (stream) std::fclose(stream);
        return;
    }
    std::fclose(stream);
    origin_ = line;
    // Strips the line ending so control paths can be appended to the origin directly.
    while (!origin_.empty() && (origin_.back() == '\n' || origin_.back() == '\r'))
        origin_.pop_back();
    HttpClientSettings settings;
    settings.proxy = ProxyMode::None;
    client_ = std::move(*make_http_client(settings));
}

FakeService::~FakeService() {
    if (pid_ > 0) {
        // SIGTERM, then waitpid, so the simulator is gone and reaped before its data folder is
        // removed.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
}

Json FakeService::call(const std::string& method, const std::string& what,
                       const std::string& body) {
    HttpRequest request;
    request.method = method;
    request.url = origin_ + "/_control/" + what;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = as_bytes(body);
    auto response = client_->send(request);
    // A transport failure marks the test failed; it, a body over 16 MiB, an empty body and
    // non-JSON text all yield an empty Json.
    if (!response) {
        ADD_FAILURE() << response.error().full_form();
        return {};
    }
    auto text = read_body_up_to(**response, 16 * 1024 * 1024);
    if (!text || text->empty()) return {};
    auto json = parse_json_strict(as_text(*text));
    return json ? *json : Json{};
}

void FakeService::set_mode(const Json& modes) {
    call("POST", "mode", modes.dump());
}
void FakeService::add_fault(const Json& fault) {
    call("POST", "faults", fault.dump());
}
Json FakeService::request_log() {
    return call("GET", "log");
}
Json FakeService::state() {
    return call("GET", "state");
}
void FakeService::clear_log() {
    call("DELETE", "log");
}
void FakeService::clear_faults() {
    call("DELETE", "faults");
}
Json FakeService::objects() {
    return call("GET", "objects");
}

std::optional<std::string> FakeService::object(const std::string& bucket, const std::string& key) {
    HttpRequest request;
    request.url =
        origin_ + "/_control/object?" + form_urlencode({{"bucket", bucket}, {"key", key}});
    auto response = client_->send(request);
    // Any status other than 200 counts as absent; bodies are read up to 256 MiB.
    if (!response || (*response)->status != 200) return std::nullopt;
    auto body = read_body_up_to(**response, 256 * 1024 * 1024);
    if (!body) return std::nullopt;
    return std::string(as_text(*body));
}

}  // namespace tarvo::test
