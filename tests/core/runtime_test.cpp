// Blocking work handed to the runtime's pool.
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace zev {
namespace {

// A job that owns memory: its members must be destroyed exactly once.
struct OwningJob {
  // Path and text both own heap memory here, so a job copied bitwise or destroyed twice on its way
  // to the pool would corrupt the heap.
  std::filesystem::path where;
  std::string text;
  // Points at a variable of the test, which blocks on the future before reading it, so the
  // variable outlives the job that writes it.
  std::thread::id* ran_on;
  std::string operator()() const {
    *ran_on = std::this_thread::get_id();
    return where.string() + "/" + text;
  }
};

asio::awaitable<std::string> hand_over(asio::thread_pool& pool, std::thread::id* ran_on) {
  OwningJob job{"/some/long/folder/name/that/needs/the/heap", std::string(100, 'x'), ran_on};
  std::string first = co_await run_blocking(pool, std::move(job));
  // A lambda with captures of its own.
  std::string tail(64, 'y');
  auto more = [tail] { return tail + "!"; };
  std::string second = co_await run_blocking(pool, std::move(more));
  co_return first + second;
}

asio::awaitable<std::string> thrower(asio::thread_pool& pool) {
  // The explicit return type is needed: a body that only throws would deduce void, and there would
  // be no string to co_return.
  auto job = []() -> std::string { throw std::runtime_error("job lost"); };
  co_return co_await run_blocking(pool, std::move(job));
}

TEST(RunBlocking, RunsOnThePoolAndHandsBackWhatTheJobOwned) {
  Runtime rt(1, 2);
  std::thread::id ran_on;
  auto got = asio::co_spawn(rt.executor(), hand_over(rt.blocking(), &ran_on), asio::use_future).get();
  EXPECT_EQ(got, "/some/long/folder/name/that/needs/the/heap/" + std::string(100, 'x') + std::string(64, 'y') + "!");
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // A default id means no thread at all, so this catches a job that never stored its id, which the
  // check above would let through.
  EXPECT_NE(ran_on, std::thread::id());
}

TEST(RunBlocking, AThrowingJobReachesTheCaller) {
  Runtime rt(1, 1);
  // The future stores an exception that leaves the coroutine, and get() throws it again on the
  // test's thread.
  auto f = asio::co_spawn(rt.executor(), thrower(rt.blocking()), asio::use_future);
  EXPECT_THROW(f.get(), std::runtime_error);
}

}  // namespace
}  // namespace zev
