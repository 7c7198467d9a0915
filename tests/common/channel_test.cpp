/*
 * Checks a channel across two threads and at both of its ends: recv() gives an empty optional once
 * the senders are gone, and send() gives false once the receiver is.
 */
#include "common/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace sorrelvane {
namespace {

TEST(ChannelTest, DeliversInOrderAcrossThreads) {
  auto [tx, rx] = make_channel<int>();
  std::thread producer([tx = tx] {
    for (int i = 0; i < 1000; ++i) tx.send(i);
  });
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(rx.recv(), i);
  producer.join();
}

TEST(ChannelTest, ClosesWhenEverySenderIsGone) {
  auto channel = make_channel<int>();
  auto rx = std::move(channel.second);
  {
    // Moved in, not copied, so no live sender remains outside when this scope ends.
    auto tx = std::move(channel.first);
    tx.send(7);
  }
  EXPECT_EQ(rx.recv(), 7);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(ChannelTest, SendingToAGoneReceiverFails) {
  auto [tx, rx] = make_channel<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

}  // namespace
}  // namespace sorrelvane
