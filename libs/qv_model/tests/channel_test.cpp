/*
 * Exercises the channel from one thread and across two: the order of values, the close when the
 * last sender is gone, waiting with a deadline, and sending once the receiver is gone. A sender or
 * receiver is dropped by moving it into a local of an inner block.
 */
#include "qv_model/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qv_model {
namespace {

TEST(Channel, DeliversInOrderAndClosesWhenTheLastSenderGoes) {
  auto [sender, receiver] = channel<std::string>();
  {
    // The copy dies with this block while the first sender lives on, so the channel must still be
    // open afterwards.
    Sender<std::string> copy = sender;
    EXPECT_TRUE(copy.send("a"));
    EXPECT_TRUE(sender.send("b"));
  }
  EXPECT_FALSE(receiver.closed());
  { auto gone = std::move(sender); }
  // Values sent before the close still arrive, then the end.
  EXPECT_EQ(receiver.recv(), "a");
  EXPECT_EQ(receiver.try_recv(), "b");
  EXPECT_EQ(receiver.recv(), std::nullopt);
  EXPECT_TRUE(receiver.closed());
}

TEST(Channel, ARecvWaitingOnAnotherThreadWakesForAValueAndForTheClose) {
  auto [sender, receiver] = channel<int>();
  std::vector<int> got;
  std::jthread reader([&, &receiver = receiver] {
    while (auto value = receiver.recv()) got.push_back(*value);
  });
  // The thread owns the only sender, which is destroyed when the thread is done. That closes the
  // channel and ends the reader's loop; a sender left in the test would keep reader.join()
  // waiting.
  std::jthread writer([sender = std::move(sender)] {
    for (int at = 0; at < 100; ++at) sender.send(at);
  });
  writer.join();
  reader.join();
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front(), 0);
  EXPECT_EQ(got.back(), 99);
}

TEST(Channel, ARecvUntilADeadlineGivesWhatWaitsAndNoneAtTheDeadlineOrTheClose) {
  auto [sender, receiver] = channel<int>();
  sender.send(1);
  const auto past = std::chrono::steady_clock::now();
  // The deadline has passed already, yet a value that is waiting is still handed over.
  EXPECT_EQ(receiver.recv_until(past), 1);
  EXPECT_EQ(receiver.recv_until(past + std::chrono::milliseconds(20)), std::nullopt);
  EXPECT_FALSE(receiver.closed());
  std::jthread writer([&, &sender = sender] { sender.send(2); });
  EXPECT_EQ(receiver.recv_until(std::chrono::steady_clock::now() + std::chrono::minutes(1)), 2);
  writer.join();
  { auto gone = std::move(sender); }
  // The close ends this wait, long before the minute is up.
  EXPECT_EQ(receiver.recv_until(std::chrono::steady_clock::now() + std::chrono::minutes(1)), std::nullopt);
  EXPECT_TRUE(receiver.closed());
}

TEST(Channel, SendingToAGoneReceiverFails) {
  auto [sender, receiver] = channel<int>();
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));
}

}  // namespace
}  // namespace qv_model
