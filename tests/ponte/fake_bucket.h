#pragma once
// A bucket played by the test: it records every request the bridge sends it and lets the test
// answer each one.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ascii.h"
#include "net/loopback_server.h"

namespace tarvo {

struct Seen {
    std::string method;
    std::string target;
    std::vector<LoopbackHeader> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& h : headers)
            if (equal_ignoring_ascii_case(h.name, name)) return h.value;
        return std::nullopt;
    }
};

// Plays the bucket: records every request it gets and lets the test answer it.
class FakeBucket {
  public:
    using Answer = std::function<void(const Seen&, LoopbackExchange&)>;

    explicit FakeBucket(Answer answer) : answer_(std::move(answer)) {
        auto opened = LoopbackServer::open();
        EXPECT_TRUE(opened.has_value());
        server_ = std::make_unique<LoopbackServer>(std::move(*opened));
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeBucket() {
        server_->stop();
        thread_.join();
    }

    std::string origin() const { return "http://" + server_->address(); }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void serve() {
        for (;;) {
            auto exchange = server_->next();
            if (!exchange) return;
            Seen seen{exchange->request().method,
                      exchange->request().target,
                      exchange->request().headers,
                      {}};
            char piece[65536];
            for (;;) {
                auto got = exchange->read_body(piece);
                if (!got || *got == 0) break;
                seen.body.append(piece, *got);
            }
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(seen);
            }
            answer_(seen, *exchange);
        }
    }

    Answer answer_;
    std::unique_ptr<LoopbackServer> server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

}  // namespace tarvo
