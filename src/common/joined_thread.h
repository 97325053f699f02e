#pragma once
// A thread that never outlives its owner: it is asked to stop through its stop token and
// joined, and the owner learns whether it ended within the time it was given.

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>
#include <utility>

namespace tarvo {

class JoinedThread {
  public:
    JoinedThread() = default;

    // Runs `work(std::stop_token)`. Throws std::system_error when no thread can be started.
    template <class Work>
    explicit JoinedThread(Work work) {
        std::promise<void> ended;
        ended_ = ended.get_future();
        thread_ = std::jthread(
            [work = std::move(work), ended = std::move(ended)](std::stop_token stop) mutable {
                // Set once the work and everything it holds are gone.
                struct Mark {
                    std::promise<void>& ended;
                    ~Mark() { ended.set_value(); }
                } mark{ended};
                auto owned = std::move(work);
                owned(std::move(stop));
            });
    }

    JoinedThread(JoinedThread&&) = default;
    JoinedThread& operator=(JoinedThread&& other) noexcept {
        if (this != &other) {
            (void)stop_and_join(std::chrono::steady_clock::duration::max());
            thread_ = std::move(other.thread_);
            ended_ = std::move(other.ended_);
        }
        return *this;
    }
    ~JoinedThread() { (void)stop_and_join(std::chrono::steady_clock::duration::max()); }

    bool running() const { return thread_.joinable(); }
    void request_stop() { thread_.request_stop(); }

    // Asks the work to stop and joins the thread. False when it took longer than `limit`: the
    // join still happens, as every wait inside the work ends on the stop, and the owner only
    // tells of the overrun; a thread left behind would run under the program's end.
    bool stop_and_join(std::chrono::steady_clock::duration limit) {
        if (!thread_.joinable()) return true;
        thread_.request_stop();
        const bool in_time = wait_ended(limit);
        thread_.join();
        return in_time;
    }

  private:
    bool wait_ended(std::chrono::steady_clock::duration limit) {
        if (!ended_.valid()) return true;
        if (limit == std::chrono::steady_clock::duration::max()) {
            ended_.wait();
            return true;
        }
        return ended_.wait_for(limit) == std::future_status::ready;
    }

    std::jthread thread_;
    std::future<void> ended_;
};

}  // namespace tarvo
