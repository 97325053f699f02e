/*
 * Tests for the channel: ordered delivery, non-blocking and timed receives, when the receiver sees
 * Closed, refused sends once the receiver is released, the receiver's waker, and order and
 * completeness with several producer threads. Sender copies share one channel. The tests expect
 * Closed only once every sender copy is released and the queue is empty.
 */
#include "common/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAndReportsEmptyWithoutBlocking) {
    auto [tx, rx] = make_channel<int>();
    // An empty but open channel gives Timeout from try_recv instead of blocking.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Timeout);
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx.send(2));
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_EQ(rx.recv_for(10ms).value(), 2);
    EXPECT_EQ(rx.recv_for(10ms).error(), RecvError::Timeout);
}

TEST(Channel, ReceiverSeesClosedOnlyAfterEverySenderIsGoneAndQueueIsDrained) {
    auto [tx, rx] = make_channel<int>();
    // A copied Sender counts as a separate sender when deciding whether the channel is closed.
    Sender<int> second = tx;
    tx.send(7);
    tx.release();
    EXPECT_EQ(rx.try_recv().value(), 7);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Timeout);  // `second` still alive
    second.send(8);
    second.release();
    EXPECT_EQ(rx.recv().value(), 8);  // queued values outlive their senders
    EXPECT_EQ(rx.recv().error(), RecvError::Closed);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    rx.release();
    EXPECT_FALSE(tx.send(2));
    Sender<int> copy = tx;
    EXPECT_FALSE(copy.send(3));
}

TEST(Channel, TimedReceiveWakesWhenTheLastSenderGoesAway) {
    auto [tx, rx] = make_channel<int>();
    // The only sender is moved into the thread, so its release after 50 ms is what closes the
    // channel.
    std::thread dropper([sender = std::move(tx)]() mutable {
        std::this_thread::sleep_for(50ms);
        sender.release();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(10s).error(), RecvError::Closed);
    // recv_for must return on close, not at its 10 s limit; the 5 s bound leaves room for slow
    // machines.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    dropper.join();
}

TEST(Channel, WakerRunsAfterEachSendAndOnceAtCloseButNotAfterTheReceiverGoes) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));  // before a waker is set: nothing to call
    int woken = 0;
    rx.set_waker([&] { ++woken; });
    Sender<int> second = tx;
    EXPECT_TRUE(tx.send(2));
    EXPECT_TRUE(second.send(3));
    EXPECT_EQ(woken, 2);
    tx.release();
    EXPECT_EQ(woken, 2) << "another sender is still there";
    second.release();
    EXPECT_EQ(woken, 3) << "the close wakes too";
    EXPECT_EQ(rx.try_recv().value(), 1);

    // Once the receiver is released, neither a refused send nor the last sender's release calls
    // its waker.
    auto [tx2, rx2] = make_channel<int>();
    int late = 0;
    rx2.set_waker([&] { ++late; });
    rx2.release();
    EXPECT_FALSE(tx2.send(4));
    tx2.release();
    EXPECT_EQ(late, 0);
}

TEST(Channel, ManyProducersLoseNothing) {
    constexpr int PRODUCERS = 4;
    constexpr int EACH = 5000;
    auto [tx, rx] = make_channel<int>();
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        // Each producer copies tx and sends p * EACH + i, so value / EACH recovers the producer;
        // for example, 7003 is producer 1's value for i = 2003.
        producers.emplace_back([sender = tx, p]() {
            for (int i = 0; i < EACH; ++i) ASSERT_TRUE(sender.send(p * EACH + i));
        });
    }
    // Without releasing the original sender, the channel would never close and the loop below
    // would block in recv forever.
    tx.release();
    std::vector<int> last(PRODUCERS, -1);
    int received = 0;
    for (;;) {
        auto value = rx.recv();
        if (!value) {
            EXPECT_EQ(value.error(), RecvError::Closed);
            break;
        }
        int producer = *value / EACH;
        EXPECT_GT(*value, last[producer]);  // each producer's values stay in order
        last[producer] = *value;
        ++received;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(received, PRODUCERS * EACH);
}

TEST(Channel, ReceiverGoingAwayWhileSendersRunMakesTheirSendsFail) {
    auto [tx, rx] = make_channel<int>();
    std::atomic<bool> refused{false};
    std::thread producer([sender = tx, &refused]() {
        for (int i = 0; i < 1'000'000; ++i) {
            if (!sender.send(i)) {
                refused = true;
                return;
            }
        }
    });
    // Waits for one value so the producer is known to be sending before the receiver is released;
    // the producer's loop ends at its first refused send.
    rx.recv().value();
    rx.release();
    producer.join();
    EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace tarvo
