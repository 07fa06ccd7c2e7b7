/*
 * Checks the bounded queue between Sender and Receiver: order, blocking when full, and what each
 * end sees once the other is gone. The queue stays open while one sender is left, so tests that
 * read to the end must first reset their own sender.
 */
#include "shell/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ravlo::shell {
namespace {

TEST(BoundedChannel, DeliversInOrderThenClosesWhenTheLastSenderGoes) {
  auto [sender, receiver] = bounded_channel<int>(3);
  Sender<int> copy = sender;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(i));
  sender.reset();
  // The copy keeps the queue open.
  EXPECT_EQ(receiver.recv(), 0);
  ASSERT_TRUE(copy.send(3));
  copy.reset();
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(receiver.recv(), 2);
  EXPECT_EQ(receiver.recv(), 3);
  EXPECT_EQ(receiver.recv(), std::nullopt);
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(BoundedChannel, SendBlocksOnAFullQueueAndEveryMessageArrivesOnce) {
  constexpr int k_count = 500;
  auto [sender, receiver] = bounded_channel<int>(2);
  std::vector<std::thread> producers;
  for (int p = 0; p < 2; ++p) {
    // Each producer owns a copy and a separate range: 0 to 499 for the first, 500 to 999 for the
    // second, so dividing by 500 gives the producer back.
    producers.emplace_back([copy = sender, p]() mutable {
      for (int i = 0; i < k_count; ++i) ASSERT_TRUE(copy.send(p * k_count + i));
    });
  }
  // Without this the loop below would wait forever after the producers finish.
  sender.reset();
  // Starting at -1 lets message 0 pass the strict comparison.
  std::vector<int> last_seen = {-1, -1};
  int received = 0;
  while (auto message = receiver.recv()) {
    int producer = *message / k_count;
    EXPECT_GT(*message, last_seen[producer]);  // each producer's messages keep their order
    last_seen[producer] = *message;
    ++received;
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(received, 2 * k_count);
}

TEST(BoundedChannel, SendFailsWithTheMessageOnceTheReceiverIsGone) {
  auto [sender, receiver] = bounded_channel<std::string>(1);
  ASSERT_TRUE(sender.send("queued"));
  // This send blocks on the full queue until the receiver goes (or fails at once if it already has).
  std::thread blocked([&sender] {
    auto result = sender.send("blocked");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "blocked");
  });
  receiver.reset();
  blocked.join();
  auto later = sender.send("later");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "later");
}

TEST(BoundedChannel, DroppingTheReceiverReleasesQueuedMessages) {
  auto [sender, receiver] = bounded_channel<std::shared_ptr<int>>(4);
  auto message = std::make_shared<int>(7);
  ASSERT_TRUE(sender.send(message));
  ASSERT_TRUE(sender.send(message));
  // One reference here plus two in the queue.
  EXPECT_EQ(message.use_count(), 3);
  receiver.reset();
  EXPECT_EQ(message.use_count(), 1);
}

TEST(BoundedChannel, EmptySenderFailsAndEmptyReceiverReportsClosed) {
  Sender<int> sender;
  auto result = sender.send(5);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), 5);
  Receiver<int> receiver;
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

}  // namespace
}  // namespace ravlo::shell
