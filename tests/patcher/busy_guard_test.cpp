/*
 * Takes the busy guard on one shared state, is refused a second one, moves the first and takes it
 * anew after release, following the busy flag and the cancel request throughout.
 */
#include "patcher/busy_guard.hpp"

#include <gtest/gtest.h>

namespace zev::patcher {
namespace {

TEST(BusyGuard, ExcludesAndClearsAnEarlierCancel) {
  UpdateShared shared;
  shared.request_cancel();
  {
    auto g = acquire_busy_guard(shared);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->cancelled());  // a cancel given before the run has no effect on it
    EXPECT_TRUE(shared.busy.load());
    auto second = acquire_busy_guard(shared);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), AppError::make("busy", "já existe uma verificação ou atualização em andamento"));
    shared.request_cancel();
    EXPECT_TRUE(g->cancelled());
    // Ownership moves with the guard: busy must survive the move and be cleared once the block has
    // ended.
    auto moved = std::move(*g);
    EXPECT_TRUE(shared.busy.load());
  }
  EXPECT_FALSE(shared.busy.load());
  auto next = acquire_busy_guard(shared);
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->cancelled());
}

}  // namespace
}  // namespace zev::patcher
