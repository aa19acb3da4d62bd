// The supervisor and the client commands with the desktop's real window
// service: fake clients showing windows on a private X server.
#include <gtest/gtest.h>

#include "clients/jogos.hpp"
#include "clients/jogos_supervisor.hpp"
#include "platform/windows.hpp"
#include "support/client_fixture.hpp"
#include "support/x_server.hpp"

namespace zev {
namespace {

using namespace std::chrono_literals;

std::optional<platform::Rect> window_of(platform::WindowSystem& ws, uint32_t pid) {
  auto c = ws.connect();
  if (!c) return std::nullopt;
  auto list = c->client_windows(pid);
  if (list.empty()) return std::nullopt;
  return c->window_rect(list[0]);
}

TEST(JogosWindows, ABatchIsArrangedAClientShownAndAnotherClosed) {
  test::XServer x(test::XServer::Options{});
  x.use();
  platform::X11WindowSystem ws;
  test::ClientBench b;
  b.t.state->services.windows = &ws;
  b.install_native();
  b.contas.add("c1");
  b.contas.add("c2");
  for (auto id : {"c1", "c2"}) b.plan(id, "window\nsleep 300\nstatus entrou\nhang\ncap 30000\n");
  clients::Jogos j{*b.t.state, b.t.state->jogos, b.t.state->jogos_needs, b.contas, *b.t.state->client_windows};
  auto tick = [&] { clients::supervisor_tick(j, *b.t.app, b.monitor); };

  ASSERT_EQ(clients::enqueue_contas(j, {"c1", "c2"}, "en").value(), 2u);
  tick();
  b.t.clock.advance(4s);
  tick();
  ASSERT_TRUE(b.has_process("c1") && b.has_process("c2"));
  uint32_t p1 = b.pid_of("c1"), p2 = b.pid_of("c2");
  ASSERT_TRUE(test::eventually([&] { return window_of(ws, p1) && window_of(ws, p2); }));
  // The batch ends once both reach character selection; the grid then puts
  // the first against the left edge and the second against the right.
  ASSERT_TRUE(test::eventually([&] {
    b.t.clock.advance(100ms);
    tick();
    std::lock_guard l(b.t.state->jogos.mutex);
    return !b.t.state->jogos.batch.has_value();
  }));
  ASSERT_TRUE(test::eventually([&] {
    auto r1 = window_of(ws, p1), r2 = window_of(ws, p2);
    return r1 && r2 && r1->x < r2->x && r2->x + r2->width > 3000;
  }));

  EXPECT_TRUE(clients::jogo_mostrar(j, "c1"));
  EXPECT_FALSE(clients::jogo_mostrar(j, "nobody"));

  // Closing asks the window; the client ends normally and leaves the table.
  clients::close_client(j, "c2");
  ASSERT_TRUE(test::eventually([&] {
    b.t.clock.advance(100ms);
    tick();
    return !b.estado("c2").has_value();
  }));
  auto fim = b.events("jogo-fim");
  ASSERT_EQ(fim.size(), 1u);
  EXPECT_EQ(fim[0]["contaId"], "c2");
  EXPECT_EQ(fim[0]["codigo"], 0);
  EXPECT_TRUE(b.has_process("c1"));
}

}  // namespace
}  // namespace zev
