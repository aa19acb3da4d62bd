/*
 * Checks that work posted from another thread runs in order on the thread inside `run`, and that
 * the first exit request decides the status `run` returns.
 */
#include "platform/event_loop.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zev::platform {
namespace {

TEST(QueueLoop, RunsPostedWorkOnItsThreadInOrderUntilAnExitFromAnyThread) {
  QueueLoop loop;
  std::vector<int> seen;
  std::vector<std::thread::id> threads;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      loop.post([&, i] {
        seen.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    // Posted last, so the hundred entries are already in `seen` when the exit is asked for, here
    // from a third thread.
    loop.post([&] { std::thread([&] { loop.request_exit(3); }).detach(); });
  });
  int status = loop.run();
  poster.join();
  EXPECT_EQ(status, 3);
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(QueueLoop, TheFirstExitRequestWins) {
  QueueLoop loop;
  loop.request_exit(0);
  loop.request_exit(7);
  bool ran = false;
  loop.post([&] { ran = true; });
  // An exit asked for before `run` still counts, and work left in the queue is dropped.
  EXPECT_EQ(loop.run(), 0);
  EXPECT_FALSE(ran);
}

TEST(ExitRequest, RacingRequestsKeepExactlyOne) {
  ExitRequest req;
  EXPECT_FALSE(req.status());
  std::atomic<int> firsts{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      // Status -1 is among the candidates, so it must not be confused with "no request yet".
      if (req.request(i == 0 ? -1 : i)) ++firsts;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(firsts.load(), 1);
  ASSERT_TRUE(req.status());
  EXPECT_TRUE(*req.status() >= -1 && *req.status() < 8);
}

}  // namespace
}  // namespace zev::platform
