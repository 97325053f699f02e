#pragma once
// Unbounded multi-producer, single-consumer channel. A send fails once the receiver is gone;
// the receiver sees the channel closed once every sender is gone and nothing is left in it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

namespace tarvo {

enum class RecvError { Timeout, Closed };

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable_any ready;
    std::deque<T> queue;
    int senders = 1;
    bool receiver_alive = true;
    // Told after every send and when the last sender goes, outside the lock; lets a receiver
    // that waits on something else (a window message loop, poll) wake up at once.
    std::function<void()> waker;
};
}  // namespace detail

template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone; the value is dropped then.
    bool send(T value) const {
        if (!state_) return false;
        std::function<void()> waker;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
            waker = state_->waker;
        }
        state_->ready.notify_one();
        if (waker) waker();
        return true;
    }

    void release() {
        if (!state_) return;
        bool last = false;
        std::function<void()> waker;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
            if (last) waker = state_->waker;
        }
        if (last) state_->ready.notify_all();
        if (waker) waker();
        state_.reset();
    }

  private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::exchange(other.state_, nullptr);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Timeout here means "nothing waiting right now".
    std::expected<T, RecvError> try_recv() {
        std::unique_lock lock(state_->mutex);
        return take(lock);
    }

    // A stop request ends the wait early, as a timeout would.
    std::expected<T, RecvError> recv_for(std::chrono::steady_clock::duration limit,
                                         std::stop_token stop = {}) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, stop, limit,
                               [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take(lock);
    }

    // Waits without limit; a stop request ends the wait with Timeout.
    std::expected<T, RecvError> recv(std::stop_token stop = {}) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, stop,
                           [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take(lock);
    }

    // `waker` runs on the sending thread after each send and once when the channel closes; it
    // must be quick and must not touch the channel. Values already waiting do not call it.
    void set_waker(std::function<void()> waker) {
        std::lock_guard lock(state_->mutex);
        state_->waker = std::move(waker);
    }

    // Dropping the receiver makes every later send fail; queued values are discarded.
    void release() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->waker = nullptr;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

  private:
    std::expected<T, RecvError> take(std::unique_lock<std::mutex>&) {
        if (!state_->queue.empty()) {
            T value = std::move(state_->queue.front());
            state_->queue.pop_front();
            return value;
        }
        return std::unexpected(state_->senders == 0 ? RecvError::Closed : RecvError::Timeout);
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tarvo
