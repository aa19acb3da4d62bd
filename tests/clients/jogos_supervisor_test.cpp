/*
 * Drives the launcher's supervisor one pass at a time against real client processes, and checks
 * the events, panels, files and account entries that come out. The usual path is: a `ClientBench`
 * gets a client program, accounts and a scripted plan per account, `enqueue_contas` queues the
 * account, and a tick starts its client. Later ticks, run by `tick_until` until a condition holds,
 * notice status lines and ends. Launch spacing and reopen delays follow a clock the tests advance
 * by hand, so a test must move it before the pass that should act. Entries, queue and batch live
 * in shared state that the tests lock before touching directly. The last test instead runs the
 * background monitor on a clock of its own.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "clients/jogos.hpp"
#include "clients/jogos_supervisor.hpp"
#include "clients/prefs.hpp"
#include "core/helpers.hpp"
#include "platform/ini.hpp"
#include "support/child_process.hpp"
#include "support/client_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zev::clients {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ClientBench;

// Queues the account and runs the pass that starts its client.
void start_client(ClientBench& b, const std::string& id) {
  auto j = b.jogos();
  // A failed ASSERT returns from this helper only. The calling test goes on, so its later checks
  // can fail as a consequence of this one.
  ASSERT_TRUE(enqueue_contas(j, {id}, "pt-BR"));
  // Launches are spaced 4 s apart, so after this advance an earlier launch no longer holds this
  // one back.
  b.t.clock.advance(4s);
  // Counted before the pass, because a client with a very short plan may start and end within that
  // one pass. It then has no process left, but there is one more `jogo-fim` than before.
  auto ends = b.events("jogo-fim").size();
  b.tick();
  ASSERT_TRUE(b.has_process(id) || b.events("jogo-fim").size() > ends) << id;
  ASSERT_TRUE(b.events("jogo-erro").empty()) << b.events("jogo-erro")[0].dump();
}

bool ended(ClientBench& b, const std::string& id) { return !b.has_process(id); }

void set_prefs(ClientBench& b, const std::function<void(Prefs&)>& change) {
  // Loading first and saving the whole object back keeps the preferences that the callback does
  // not touch.
  auto p = load_prefs(b.root(), b.t.files);
  change(p);
  ASSERT_TRUE(save_prefs(b.root(), b.t.files, p));
}

// Counts the Focus requests since the app's record of window operations began, not since the last
// call. A test about one particular end has to take the value before it and compare.
int raises(ClientBench& b) {
  int n = 0;
  for (auto op : b.t.app->window_ops()) n += op == WindowOp::Focus;
  return n;
}

TEST(Supervisor, LaunchGivesTheClientItsArgumentsFolderAndEnvironment) {
  ClientBench b;
  b.install_native();
  b.contas.add("c1");
  // `entrou` shows up as the state `selecao` and `jogo` as `jogo`. The pause between them gives a
  // pass time to see the first before the second replaces it. The fields after the text become the
  // character, level and map checked below: Heroi, 150, Vale.
  b.plan("c1", "status entrou\nsleep 300\nstatus jogo|+12|no mundo|Heroi|150|Vale\nhang\ncap 20000\n");
  // Has to be saved before the launch, since the choices reach the client through its environment:
  // `atalho` false becomes "0" and `fpsFundo` true becomes "20".
  set_prefs(b, [](Prefs& p) {
    p.atalho = false;
    p.fpsFundo = true;
  });
  start_client(b, "c1");
  auto rec = b.record("c1");
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["args"], nlohmann::json({b.program().string(), "ZVOLaunch1"}));
  EXPECT_EQ(fs::path((*rec)["cwd"].get<std::string>()), fs::canonical(b.root()));
  EXPECT_EQ((*rec)["env"]["ZEV_LOGIN"], "well formed: yes");
  EXPECT_EQ((*rec)["env"]["ZEV_JOGO"], "c1");
  EXPECT_EQ((*rec)["env"]["ZEV_ATALHO"], "0");
  EXPECT_EQ((*rec)["env"]["ZEV_FPS_FUNDO"], "20");
  EXPECT_FALSE((*rec)["env"].contains("ZEV_PERFIL"));
  // Standard input, output and error are the only descriptors the client may hold. Anything else
  // the launcher has open must not leak into it.
  EXPECT_EQ((*rec)["fds"], nlohmann::json({0, 1, 2}));
  EXPECT_EQ(platform::ini::read_string(b.t.files, b.root() / "user" / "system.ini", "Language", "lang"), "pt");

  // The status lines reach the panel.
  ASSERT_TRUE(b.tick_until([&] { return b.estado("c1") == "jogo"; }));
  auto panels = b.events("jogos");
  ASSERT_FALSE(panels.empty());
  auto last = panels.back()["jogos"][0];
  EXPECT_EQ(last["estado"], "jogo");
  EXPECT_EQ(last["personagem"], "Heroi");
  EXPECT_EQ(last["nivel"], 150);
  EXPECT_EQ(last["mapa"], "Vale");
  // The final panel shows only the last state, so the earlier `selecao` is looked for across all
  // panels sent so far.
  bool saw_selecao = false;
  for (const auto& p : panels) saw_selecao |= p["jogos"][0]["estado"] == "selecao";
  EXPECT_TRUE(saw_selecao);

  // abertos.json lists the running client.
  auto abertos = nlohmann::json::parse(test::read_file(abertos_path(b.root())));
  ASSERT_EQ(abertos.size(), 1u);
  EXPECT_EQ(abertos[0]["pid"], b.pid_of("c1"));
  // The creation time is stored next to the pid because the system can give the same pid to
  // another process later. Adoption after a restart relies on the pair.
  EXPECT_EQ(abertos[0]["criado"], platform::process_creation_time(b.pid_of("c1")).value());

  // Memory and processor use are sampled.
  ASSERT_TRUE(b.tick_until(
      [&] {
        auto p = b.events("jogos").back();
        return p["jogos"][0]["memoria"].get<uint64_t>() > 0;
      },
      1s));
  EXPECT_GE(b.events("jogos").back()["abertos"], 1);
}

// The counterpart of the launch above with default preferences: `ZEV_ATALHO` is "1", and
// `ZEV_PERFIL` appears only because the account is marked `leve`. The queued language "es" is
// written as "en", where "pt-BR" gave "pt".
TEST(Supervisor, ALightProfileAndTheEnglishLanguage) {
  ClientBench b;
  b.install_native();
  b.contas.add("c1");
  {
    std::lock_guard l(b.contas.m);
    b.contas.contas[0].leve = true;
  }
  b.plan("c1", "exit 0\n");
  auto j = b.jogos();
  ASSERT_TRUE(enqueue_contas(j, {"c1"}, "es"));
  // No clock advance is needed here, because the first launch has no earlier one to keep its
  // distance from.
  b.tick();
  auto rec = b.record("c1");
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["env"]["ZEV_PERFIL"], "leve");
  EXPECT_EQ((*rec)["env"]["ZEV_ATALHO"], "1");
  EXPECT_EQ(platform::ini::read_string(b.t.files, b.root() / "user" / "system.ini", "Language", "lang"), "en");
}

TEST(Supervisor, LaunchesAreFourSecondsApart) {
  ClientBench b;
  b.install_native();
  b.contas.add("c1");
  b.contas.add("c2");
  b.plan("c1", "hang\ncap 20000\n");
  b.plan("c2", "hang\ncap 20000\n");
  auto j = b.jogos();
  ASSERT_EQ(enqueue_contas(j, {"c1", "c2"}, "en").value(), 2u);
  b.tick();
  EXPECT_TRUE(b.has_process("c1"));
  // Checks the limit from both sides: at 3999 ms c2 is still queued, and one more millisecond
  // makes exactly 4000 ms, which is already enough.
  b.t.clock.advance(3999ms);
  b.tick();
  EXPECT_EQ(b.estado("c2"), "fila");
  b.t.clock.advance(1ms);
  b.tick();
  EXPECT_TRUE(b.has_process("c2"));
}

// One row of the end table: what the client does, whether its account asks to be reopened, and
// what must follow. `reabrir` is the account's setting, while `reabre` is the decision announced
// in `jogo-fim`.
struct EndCase {
  std::string plan;
  bool reabrir;
  int32_t codigo;
  std::optional<std::string> estado;  // none: the entry is removed
  bool reabre;
};

TEST(Supervisor, ExitCodeAndStatusFileDecideTheCodeTheReopenAndTheState) {
  // The exit codes 1 and 42 and an abort are reported as -1, a crash. The status file outranks the
  // exit code: `saiu` turns exit 5 into 0, a bare `erro` turns exit 0 into 9, and
  // `erro|+12|falhou` gives 12 with its text. `entrou` says nothing about the end, so exit 8 stays
  // 8.
  const EndCase cases[] = {
      {"exit 1", true, -1, "caiu", true},
      {"abort", true, -1, "caiu", true},
      {"exit 42", true, -1, "caiu", true},
      {"sleep 300\nexit 0", true, 0, std::nullopt, false},
      {"exit 2", true, 2, "aguardando", true},
      {"exit 6", true, 6, "aguardando", true},
      {"exit 8", true, 8, "caiu", true},
      {"exit 9", true, 9, "caiu", true},
      {"exit 4", true, 4, std::nullopt, false},
      {"exit 5", true, 5, std::nullopt, false},
      {"exit 7", true, 7, std::nullopt, false},
      {"exit 8", false, 8, std::nullopt, false},
      {"status saiu\nexit 5", true, 0, std::nullopt, false},
      {"status erro\nexit 0", true, 9, "caiu", true},
      {"status erro|+12|falhou\nexit 0", true, 12, std::nullopt, false},
      {"status entrou\nsleep 100\nexit 8", true, 8, "caiu", true},
  };
  for (const auto& c : cases) {
    // A fresh bench per row keeps the counts exact: one `jogo-fim`, an empty list of running
    // clients, and no crashes carried over towards the limit on reopens.
    ClientBench b;
    b.install_native();
    b.contas.add("c1", c.reabrir);
    b.plan("c1", c.plan + "\n");
    start_client(b, "c1");
    // Past the first seconds, where an end with 0 is a start that failed.
    if (c.codigo == 0) b.t.clock.advance(10s);
    ASSERT_TRUE(b.tick_until([&] { return ended(b, "c1"); })) << c.plan;
    auto fim = b.events("jogo-fim");
    ASSERT_EQ(fim.size(), 1u) << c.plan;
    EXPECT_EQ(fim[0]["contaId"], "c1");
    EXPECT_EQ(fim[0]["apelido"], "Apelido c1");
    EXPECT_EQ(fim[0]["codigo"], c.codigo) << c.plan;
    EXPECT_EQ(fim[0]["reabre"], c.reabre) << c.plan;
    // An empty optional means that the entry is gone. Codes 2 and 6 wait in `aguardando`, whereas
    // a crash, 8 and 9 become `caiu`, provided the account wants reopening.
    EXPECT_EQ(b.estado("c1"), c.estado) << c.plan;
    // The trailing bar selects the row that carries its own text. The bare `status erro` row has
    // none to compare.
    if (c.plan.starts_with("status erro|")) {
      EXPECT_EQ(fim[0]["texto"], "falhou");
    }
    // The status file goes with the client; abertos.json forgets it.
    EXPECT_FALSE(fs::exists(launcher_dir(b.root()) / "jogo-c1.txt"));
    EXPECT_EQ(test::read_file(abertos_path(b.root())), "[]");
    if (c.estado == "caiu") {
      // 10 s later it is reopened with a `reabrir` event.
      auto jj = b.jogos();
      auto panel = jogos_painel(jj);
      ASSERT_EQ(panel.jogos.size(), 1u) << c.plan;
      // `value()` throws when no countdown is set, so this also proves that the reopen is
      // scheduled.
      EXPECT_LE(panel.jogos[0].reabrirEm.value(), 10u);
      b.t.clock.advance(10s);
      b.tick();
      // The supervisor does not launch the client by itself here. It announces `reabrir` and
      // leaves the entry in `reabrindo` until the account is queued again.
      EXPECT_EQ(b.estado("c1"), "reabrindo");
      ASSERT_EQ(b.events("reabrir").size(), 1u);
      EXPECT_EQ(b.events("reabrir")[0], nlohmann::json({{"contaId", "c1"}}));
    }
  }
}

TEST(Supervisor, ThePanelThatDropsAnEndedClientNoLongerCountsItsCopy) {
  ClientBench b;
  b.install_native();
  b.contas.add("c1");
  b.contas.add("c2");
  b.plan("c1", "sleep 1500\nexit 0\n");
  b.plan("c2", "hang\ncap 20000\n");
  start_client(b, "c1");
  start_client(b, "c2");
  // a sampling that saw both copies running
  ASSERT_TRUE(b.tick_until([&] {
    auto p = b.events("jogos");
    return !p.empty() && p.back()["jogos"].size() == 2 && p.back()["jogos"][1]["memoria"].get<uint64_t>() > 0;
  }));
  // The clock may move on while c1 finishes, but the copy count in the panel that drops it must
  // already be the new one. A count kept from the last sampling would say 2.
  ASSERT_TRUE(b.tick_until([&] { return ended(b, "c1"); }));
  // the first panel with one entry after the ones with both
  std::optional<nlohmann::json> dropped;
  // Panels sent before c2 was queued also have a single entry, c1's. With sizes 1, 2, 2, 1 the
  // flag skips the first and picks the last, which is the one that dropped c1.
  bool both = false;
  for (const auto& p : b.events("jogos")) {
    both |= p["jogos"].size() == 2;
    if (both && p["jogos"].size() == 1) {
      dropped = p;
      break;
    }
  }
  ASSERT_TRUE(dropped);
  EXPECT_EQ((*dropped)["jogos"][0]["contaId"], "c2");
  EXPECT_EQ((*dropped)["abertos"], 1);
  // c2 would otherwise go on running after the test, since its plan does not end by itself soon.
  b.kill_clients();
}

TEST(Supervisor, WrongPasswordMarksTheAccountAndRaisesTheLauncherWhileOthersRun) {
  ClientBench b;
  b.install_native();
  b.contas.add("c1", true);
  b.contas.add("c2");
  b.plan("c1", "sleep 200\nexit 3\n");
  b.plan("c2", "hang\ncap 20000\n");
  // c2 goes first so that another client is still running when c1 ends. The raise is then due to
  // the wrong password and not to the last client having closed.
  start_client(b, "c2");
  b.t.clock.advance(4s);
  start_client(b, "c1");
  int before = raises(b);
  ASSERT_TRUE(b.tick_until([&] { return ended(b, "c1"); }));
  EXPECT_TRUE(b.contas.get("c1").value().senhaErrada);
  // The account asks to be reopened, yet no entry remains: trying again with the same password
  // would fail the same way.
  EXPECT_FALSE(b.estado("c1"));
  EXPECT_EQ(raises(b), before + 1);
  EXPECT_EQ(b.events("jogo-fim")[0]["codigo"], 3);
}

TEST(Supervisor, ANormalEndOfOneOfTwoClientsLeavesTheLauncherDown) {
  ClientBench b;
  b.install_native();
  b.contas.add("c1");
  b.contas.add("c2");
  b.plan("c1", "sleep 200\nexit 0\n");
  b.plan("c2", "hang\ncap 20000\n");
  start_client(b, "c2");
  b.t.clock.advance(4s);
  start_client(b, "c1");
  // Moves c1 past its first seconds. Without this, an end with code 0 could be taken for a failed
  // start, which does raise the launcher.
  b.t.clock.advance(10s);
  ASSERT_TRUE(b.tick_until([&] { return ended(b, "c1"); }));
  EXPECT_EQ(raises(b), 0);
}

TEST(Supervisor, TheFourthCrashWithin600sGivesUp) {
  ClientBench b;
  b.install_native();
  b.contas.add("c1", true);
  b.plan("c1", "exit 1\n");
  auto j = b.jogos();
  // Each round adds 10 s, 4 s and the 4 s inside `start_client`, so the four crashes fall well
  // within 600 s. The first three lead to a reopen, and the fourth finds three already made.
  for (int crash = 1; crash <= 4; ++crash) {
    start_client(b, "c1");
    ASSERT_TRUE(b.tick_until([&] { return ended(b, "c1"); }));
    if (crash < 4) {
      EXPECT_EQ(b.estado("c1"), "caiu") << crash;
      b.t.clock.advance(10s);
      b.tick();
      ASSERT_EQ(b.estado("c1"), "reabrindo");
      // The page answers `reabrir` by queuing the account again.
      b.t.clock.advance(4s);
    }
  }
  EXPECT_EQ(b.estado("c1"), "desistiu");
  auto fim = b.events("jogo-fim");
  ASSERT_EQ(fim.size(), 4u);
  EXPECT_EQ(fim.back()["reabre"], false);
  // `tentativa` counts the reopens made, not the crashes, so it stays at 3 after the fourth crash.
  EXPECT_EQ(jogos_painel(j).jogos.at(0).tentativa, 3u);
  EXPECT_EQ(b.events("reabrir").size(), 3u);
}

// Only the reopens of the last 600 s count: three within them and the fourth
// crash gives up; spread wider, the oldest is forgotten and it reopens again.
TEST(Supervisor, OnlyTheReopensOfTheLast600sCount) {
  struct Case {
    std::chrono::seconds apart;
    const char* after_fourth;
  };
  // `start_client` adds 4 s to each interval. At 170 s the fourth crash comes 3 x 174 = 522 s
  // after the first, inside the window; at 310 s it comes 3 x 314 = 942 s after, so the oldest
  // reopen no longer counts.
  for (const Case c : {Case{170s, "desistiu"}, Case{310s, "caiu"}}) {
    SCOPED_TRACE(c.apart.count());
    ClientBench b;
    b.install_native();
    b.contas.add("c1", true);
    b.plan("c1", "exit 1\n");
    for (int crash = 1; crash <= 4; ++crash) {
      start_client(b, "c1");
      ASSERT_TRUE(b.tick_until([&] { return ended(b, "c1"); }));
      if (crash < 4) {
        ASSERT_EQ(b.estado("c1"), "caiu") << crash;
        b.t.clock.advance(10s);
        b.tick();
        ASSERT_EQ(b.estado("c1"), "reabrindo");
        // The 10 s already spent waiting for the reopen are taken off the interval. No pass runs
        // between this advance and the queuing in `start_client`; one would see a `reabrindo`
        // entry that waited too long and move it to `aguardando`.
        b.t.clock.advance(c.apart - 10s);
      }
    }
    EXPECT_EQ(b.estado("c1"), c.after_fourth);
  }
}

TEST(Supervisor, ReopenTimers) {
  ClientBench b;
  auto j = b.jogos();
  auto now = b.t.clock.now();
  {
    // The entries are planted in the shared state, so the timers can be checked without any client
    // process. The lock is released before the tick, which needs the same state.
    std::lock_guard l(b.t.state->jogos.mutex);
    auto r = new_client_entry("a", "b", "reabrindo", now);
    b.t.state->jogos.entries["r"] = r;
    auto a = new_client_entry("a", "b", "aguardando", now);
    a.reopen_deadline = now + 30s;
    b.t.state->jogos.entries["a"] = a;
  }
  b.t.clock.advance(30s);
  b.tick();
  EXPECT_EQ(b.estado("a"), "reabrindo");
  {
    std::lock_guard l(b.t.state->jogos.mutex);
    // Coming out of `aguardando` is not a reopen after a crash, so it must not use up one of the
    // tries that lead to `desistiu`.
    EXPECT_TRUE(b.t.state->jogos.entries["a"].reopen_attempts.empty());
  }
  // r has now been in `reabrindo` for 30 + 91 = 121 s without the page queuing it. It falls back
  // to `aguardando` with a new countdown of 30 s, so an unanswered request is repeated and not
  // lost.
  b.t.clock.advance(91s);
  b.tick();
  EXPECT_EQ(b.estado("r"), "aguardando");
  EXPECT_EQ(jogos_painel(j).jogos.at(1).reabrirEm, 30u);
}

TEST(Supervisor, FiveOutsideCopiesStopTheWholeQueue) {
  ClientBench b;
  b.install_native();
  for (auto id : {"c1", "c2", "c3"}) b.contas.add(id);
  b.plan("outside", "hang\ncap 20000\n");
  // Owning the processes here keeps all five alive until the test ends; destroying a
  // `ChildProcess` ends its process.
  std::vector<std::unique_ptr<test::ChildProcess>> outside;
  for (int i = 0; i < 5; ++i)
    outside.push_back(std::make_unique<test::ChildProcess>(std::vector<std::string>{b.program().string()},
                                                           std::vector<std::string>{"ZEV_JOGO=outside"}, b.root()));
  // A process that was just spawned may not show as a copy of the program yet. Queuing earlier
  // could find fewer than five and launch c1.
  ASSERT_TRUE(b.tick_until([&] { return platform::count_program_copies(b.program()) == 5; }, 10ms, 5s));
  auto j = b.jogos();
  ASSERT_EQ(enqueue_contas(j, {"c1", "c2", "c3"}, "en").value(), 3u);
  b.tick();
  auto erros = b.events("jogo-erro");
  // One error for three queued accounts: the first is named, and the others leave the queue
  // without an error each. `detail` carries the number of copies that were running.
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_EQ(erros[0],
            nlohmann::json({{"contaId", "c1"}, {"apelido", "Apelido c1"}, {"code", "limite"}, {"detail", "5"}}));
  EXPECT_TRUE(jogos_painel(j).jogos.empty());
  // Well past the launch spacing, a c2 or c3 left in the queue would be tried now and add a second
  // error.
  b.t.clock.advance(10s);
  b.tick();
  EXPECT_EQ(b.events("jogo-erro").size(), 1u);
  EXPECT_EQ(jogos_painel(j).abertos, 5u);
  EXPECT_GE(raises(b), 1);
}

// Each refusal is provoked after the account was queued, because the launch has to check again
// what may have changed since then. None of them may leave an entry in the panel.
TEST(Supervisor, LaunchFailures) {
  ClientBench b;
  b.contas.add("c1");
  b.contas.add("c2", false, "");
  auto j = b.jogos();
  // Not installed.
  ASSERT_TRUE(enqueue_contas(j, {"c1"}, "en"));
  b.tick();
  auto e = b.events("jogo-erro");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["code"], "not-installed");
  EXPECT_EQ(e[0]["detail"], path_text(b.program()));
  // The account went away meanwhile.
  b.install_native();
  ASSERT_TRUE(enqueue_contas(j, {"c1"}, "en"));
  {
    std::lock_guard l(b.contas.m);
    // c1 was added first, so `begin()` is its record. Erasing it after the queuing leaves the
    // queue holding an id with no account.
    b.contas.contas.erase(b.contas.contas.begin());
  }
  b.t.clock.advance(4s);
  b.tick();
  EXPECT_EQ(b.events("jogo-erro").back()["code"], "conta-sumiu");
  EXPECT_EQ(b.events("jogo-erro").back()["detail"], "c1");
  // A check started meanwhile.
  b.contas.add("c3");
  ASSERT_TRUE(enqueue_contas(j, {"c3"}, "en"));
  b.t.state->update_shared.busy = true;
  b.t.clock.advance(4s);
  b.tick();
  EXPECT_EQ(b.events("jogo-erro").back()["code"], "busy");
  EXPECT_TRUE(jogos_painel(j).jogos.empty());
}

TEST(Supervisor, TheCloseChoiceEndsTheLauncherOnlyForALoneClientWithNothingPending) {
  struct Case {
    bool reabrir;
    bool second_queued;
    // `exits` is true only for the row with no reopening wanted and nothing queued. Either of the
    // two alone is enough to keep the launcher open.
    bool exits;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    ClientBench b;
    b.install_native();
    b.contas.add("c1", c.reabrir);
    b.contas.add("c2");
    b.plan("c1", "status entrou\nhang\ncap 20000\n");
    b.plan("c2", "hang\ncap 20000\n");
    set_prefs(b, [](Prefs& p) { p.afterLaunch = "close"; });
    auto j = b.jogos();
    ASSERT_TRUE(enqueue_contas(j, {"c1"}, "en"));
    if (c.second_queued) {
      ASSERT_TRUE(enqueue_contas(j, {"c2"}, "en"));
    }
    b.tick();
    // Within the 4 s gate: c2 stays queued while c1 logs in.
    ASSERT_TRUE(b.tick_until([&] { return b.estado("c1") == "selecao"; }, 10ms, 5s));
    // `exits()` lists the exit codes the app was asked to end with, so the expected outcome is a
    // single 0 or nothing at all.
    EXPECT_EQ(b.t.app->exits(), c.exits ? std::vector<int>{0} : std::vector<int>{}) << c.reabrir << c.second_queued;
  }
}

// The player closes and queues the account again while its launch runs (the
// crash collection is one of the launch's unlocked steps).
struct RequeueDuringLaunch final : JogosNeeds {
  // Held by reference: the wrapped object must outlive this one. The calls are passed on to it, so
  // the launch behaves as usual apart from the hook.
  JogosNeeds& real;
  std::function<void()> during;
  explicit RequeueDuringLaunch(JogosNeeds& r) : real(r) {}
  bool update_running() override { return real.update_running(); }
  Result<GameProgram> program() override { return real.program(); }
  void collect_crash(std::optional<bool> f, std::optional<std::string> c) override {
    // `std::exchange` empties `during` before the old function is called, so the hook fires once,
    // even if another launch or a client's end collects crashes again.
    if (during) std::exchange(during, nullptr)();
    real.collect_crash(f, std::move(c));
  }
  void rotate_perf_log() override { real.rotate_perf_log(); }
};

TEST(Supervisor, AnAccountClosedAndQueuedAgainWhileItsClientStartsRunsOnce) {
  ClientBench b;
  b.install_native();
  b.contas.add("c1");
  b.plan("c1", "hang\ncap 20000\n");
  RequeueDuringLaunch needs(b.t.state->jogos_needs);
  // Assembled by hand in place of `b.jogos()`, so that the wrapper takes the place of the real
  // needs while state, accounts and windows stay the bench's own.
  Jogos j{*b.t.state, b.t.state->jogos, needs, b.contas, b.windows};
  ASSERT_TRUE(enqueue_contas(j, {"c1"}, "en"));
  // Set after the first queuing and before the tick, so the close and the new request land in the
  // middle of the launch. The requeue must report 1, which shows that the account was accepted
  // again.
  needs.during = [&] {
    close_client(j, "c1");
    ASSERT_EQ(enqueue_contas(j, {"c1"}, "en").value(), 1u);
  };
  clients::supervisor_tick(j, *b.t.app, b.monitor);
  EXPECT_TRUE(b.has_process("c1"));
  // Five passes 4 s apart give a leftover request a chance to launch on each of them. A second
  // start would leave a second record and a second copy.
  for (int i = 0; i < 5; ++i) {
    b.t.clock.advance(4s);
    clients::supervisor_tick(j, *b.t.app, b.monitor);
  }
  ASSERT_TRUE(b.record("c1", 1));
  EXPECT_FALSE(b.record("c1", 2, 300ms));
  EXPECT_EQ(platform::count_program_copies(b.program()), 1u);
  EXPECT_TRUE(b.events("jogo-erro").empty());
}

TEST(Supervisor, ALaunchThatFailsAfterARequeueLeavesNoRequestBehind) {
  ClientBench b;
  b.install_windows();
  b.contas.add("c1");
  ::unsetenv("ZEV_RUNNER");
  // Copied into a string before PATH changes, because the pointer from `getenv` may not stay valid
  // after `setenv`.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (b.root() / "no-wine-here").c_str(), 1);
  RequeueDuringLaunch needs(b.t.state->jogos_needs);
  Jogos j{*b.t.state, b.t.state->jogos, needs, b.contas, b.windows};
  ASSERT_TRUE(enqueue_contas(j, {"c1"}, "en"));
  needs.during = [&] {
    close_client(j, "c1");
    ASSERT_EQ(enqueue_contas(j, {"c1"}, "en").value(), 1u);
  };
  supervisor_tick(j, *b.t.app, b.monitor);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(b.events("jogo-erro").size(), 1u);
  std::lock_guard l(b.t.state->jogos.mutex);
  // The request made during the launch must go together with the failed launch. If it stayed, the
  // next pass would try again and report the same error twice.
  EXPECT_TRUE(b.t.state->jogos.queue.empty());
  EXPECT_TRUE(b.t.state->jogos.entries.empty());
}

TEST(Supervisor, BatchEndArrangesTheSavedAccountsWindowsInAccountOrder) {
  ClientBench b;
  b.install_native();
  // Added as c2, c1 but queued as c1, c2. The two orders differ on purpose, so the final check can
  // tell account order from queue order.
  b.contas.add("c2");
  b.contas.add("c1");
  b.plan("c1", "status entrou\nhang\ncap 20000\n");
  b.plan("c2", "status jogo\nhang\ncap 20000\n");
  auto j = b.jogos();
  ASSERT_EQ(enqueue_contas(j, {"c1", "c2"}, "en").value(), 2u);
  b.tick();
  // The first pass started only c1. The batch cannot end until c2 has started too, and c2 has to
  // wait for the 4 s spacing.
  b.t.clock.advance(4s);
  ASSERT_TRUE(b.tick_until(
      [&] {
        // The lock lasts for this one check and is released before the next pass, which works on
        // the same state.
        std::lock_guard l(b.t.state->jogos.mutex);
        return !b.t.state->jogos.batch.has_value();
      },
      10ms, 5s));
  // Exactly one arrangement for the batch, not one per client that becomes ready.
  ASSERT_EQ(b.windows.arranged.size(), 1u);
  EXPECT_EQ(b.windows.arranged[0], (std::vector<uint32_t>{b.pid_of("c2"), b.pid_of("c1")}));
}

TEST(Supervisor, ReadoptsListedClientsOnlyWhenTheProcessIsStillTheClient) {
  ClientBench b;
  b.install_native();
  b.contas.add("c1");
  b.contas.add("c2");
  b.contas.add("c3");
  b.plan("c1", "hang\ncap 20000\n");
  test::ChildProcess client({b.program().string()}, {"ZEV_JOGO=c1"}, b.root());
  test::ChildProcess other({"/bin/sleep", "20"});
  // The same program under the same account as the first child, so that only the listed start time
  // tells it apart from a client to adopt.
  test::ChildProcess reused({b.program().string()}, {"ZEV_JOGO=c1"}, b.root());
  // Two and not three, because the sleep process is not a copy of the client program.
  ASSERT_TRUE(b.tick_until([&] { return platform::count_program_copies(b.program()) == 2; }, 10ms, 5s));
  auto created = [](pid_t pid) { return std::to_string(platform::process_creation_time(pid).value()); };
  std::string list = "[";
  list += R"({"id":"c1","pid":)" + std::to_string(client.pid()) + R"(,"criado":)" + created(client.pid()) +
          R"(,"conta":"login_c1","apelido":"Um"},)";
  // Another program under its own start time: the image differs.
  list += R"({"id":"c2","pid":)" + std::to_string(other.pid()) + R"(,"criado":)" + created(other.pid()) +
          R"(,"conta":"login_c2","apelido":"Dois"},)";
  // The client program, but started at another time than listed.
  list += R"({"id":"c3","pid":)" + std::to_string(reused.pid()) + R"(,"criado":1,"conta":"l","apelido":"T"},)";
  // Pid and start time are those of a real client here; the space in the id alone makes the entry
  // unacceptable.
  list += R"({"id":"bad id","pid":)" + std::to_string(client.pid()) + R"(,"criado":)" + created(client.pid()) +
          R"(,"conta":"l","apelido":"B"}])";
  test::write_file(abertos_path(b.root()), list);
  auto j = b.jogos();
  adopt_clients(j);
  // No status line has been read yet, so the adopted client starts out as `abrindo`, although
  // `reached_play` is already set.
  EXPECT_EQ(b.estado("c1"), "abrindo");
  EXPECT_EQ(b.pid_of("c1"), static_cast<uint32_t>(client.pid()));
  EXPECT_FALSE(b.estado("c2"));
  EXPECT_FALSE(b.estado("c3"));
  EXPECT_FALSE(b.estado("bad id"));
  {
    std::lock_guard l(b.t.state->jogos.mutex);
    EXPECT_TRUE(b.t.state->jogos.entries["c1"].reached_play);
    EXPECT_TRUE(b.t.state->jogos.changed);
    EXPECT_GT(b.t.state->jogos.total_memory, 0u);
  }
  // A client no waiter watched ends with no code that can be read: a
  // normal quit, not a crash.
  ::kill(client.pid(), SIGKILL);
  ASSERT_TRUE(b.tick_until([&] { return ended(b, "c1"); }));
  EXPECT_EQ(b.events("jogo-fim")[0]["codigo"], 0);
}

TEST(Supervisor, AWindowsClientStartsThroughTheRunner) {
  ClientBench b;
  auto runner = b.install_windows();
  b.contas.add("c1");
  b.plan("c1", "hang\ncap 20000\n");
  ::setenv("ZEV_RUNNER", runner.c_str(), 1);
  start_client(b, "c1");
  auto rec = b.record("c1");
  ::unsetenv("ZEV_RUNNER");
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["args"], nlohmann::json({test::fake_client_program().string(), b.program().string(), "ZVOLaunch1"}));
  EXPECT_EQ((*rec)["env"]["ZEV_LOGIN"], "well formed: yes");
  EXPECT_EQ(test::read_file(b.root() / "runner-args.txt"), b.program().string() + "\nZVOLaunch1\n");
  // The runner's process is found as a copy of the client, and re-adopted.
  EXPECT_EQ(platform::count_program_copies(b.program()), 1u);
  EXPECT_TRUE(platform::runs_program(b.pid_of("c1"), b.program()));
}

// Both ways to a runner are closed: `ZEV_RUNNER` is unset and PATH points to a folder under the
// bench root. The launch must then fail with a text that mentions Wine, and leave no entry.
TEST(Supervisor, AWindowsClientWithoutARunnerFailsClearly) {
  ClientBench b;
  b.install_windows();
  b.contas.add("c1");
  ::unsetenv("ZEV_RUNNER");
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (b.root() / "no-wine-here").c_str(), 1);
  auto j = b.jogos();
  ASSERT_TRUE(enqueue_contas(j, {"c1"}, "en"));
  b.tick();
  ::setenv("PATH", path.c_str(), 1);
  auto e = b.events("jogo-erro");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["code"], "launch");
  EXPECT_NE(e[0]["detail"].get<std::string>().find("Wine"), std::string::npos);
  EXPECT_FALSE(b.estado("c1"));
}

TEST(Supervisor, CrashesAreCollectedAtTheExitWithTheClientsLogin) {
  ClientBench b;
  b.install_native();
  b.contas.add("c1");
  b.plan("c1", "perf 100\ncrash falhou feio\nexit 1\n");
  start_client(b, "c1");
  // The crash folder is looked at only after the end has been handled, because that is when the
  // files are collected.
  ASSERT_TRUE(b.tick_until([&] { return ended(b, "c1"); }));
  auto store = launcher_dir(b.root()) / "crash";
  std::vector<fs::path> dirs;
  for (const auto& d : fs::directory_iterator(store)) dirs.push_back(d.path());
  ASSERT_EQ(dirs.size(), 1u);
  auto meta = nlohmann::json::parse(test::read_file(dirs[0] / "meta.json"));
  // `fechou` marks a crash that closed the client, and `conta` is the login name, not the id c1.
  EXPECT_EQ(meta["fechou"], true);
  EXPECT_EQ(meta["conta"], "login_c1");
  EXPECT_EQ(meta["dmp"], "crash-0001.dmp");
  // The next launch, with no copy running, keeps the performance log.
  b.t.clock.advance(4s);
  b.plan("c1", "hang\ncap 20000\n");
  start_client(b, "c1");
  // The first plan wrote 100 bytes of log. They survive the second launch under the new name, so
  // the log of the previous run is not overwritten.
  EXPECT_EQ(test::read_file(launcher_dir(b.root()) / "desempenho-anterior.log"), std::string(100, 'p'));
}

TEST(Supervisor, TheLoginHashStaysOutOfEventsPanelsAndFiles) {
  ClientBench b;
  b.install_native();
  // A recognisable value, so that a plain text search finds any place where it was written out
  // unchanged.
  const std::string hash = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  b.contas.add("c1", true, hash);
  b.plan("c1", "status entrou\nsleep 100\ncrash x\nexit 8\n");
  start_client(b, "c1");
  ASSERT_TRUE(b.tick_until([&] { return ended(b, "c1"); }));
  for (const auto& e : b.t.app->events()) EXPECT_EQ(e.payload.find(hash), std::string::npos) << e.name;
  // Walks the whole folder after the client has ended, so it covers what stays behind, such as the
  // collected crash and the preferences, and not just files the launcher is known to write.
  for (const auto& f : fs::recursive_directory_iterator(b.root())) {
    if (!f.is_regular_file() || f.path() == b.program()) continue;
    EXPECT_EQ(test::read_file(f.path()).find(hash), std::string::npos) << f.path();
  }
}

}  // namespace
}  // namespace zev::clients

namespace zev::clients {
namespace {

using test::ClientBench;
using namespace std::chrono_literals;

// Needs a name of its own, since both unnamed namespaces in `zev::clients` are one within this
// source. It is stricter than `start_client`: the client must still be running after the pass, so
// its plan has to pause before it exits.
void start_one(ClientBench& b, const std::string& id) {
  auto j = b.jogos();
  ASSERT_TRUE(enqueue_contas(j, {id}, "pt-BR"));
  b.t.clock.advance(4s);
  b.tick();
  ASSERT_TRUE(b.has_process(id));
}

TEST(SupervisorRestart, AReadoptedClientThatQuitsKeepsItsCodeAndIsNotReopened) {
  struct Case {
    int exit;
    bool raises;
  } cases[] = {{0, false}, {7, true}};
  // The account wants reopening in both rows, yet neither 0 nor 7 is a crash, so neither may
  // reopen it. They differ in whether the launcher comes to the front: 7 raises it and 0 does not.
  for (const auto& c : cases) {
    ClientBench b;
    b.install_native();
    b.contas.add("c1", true);
    b.contas.add("c2");
    b.plan("c1", "status entrou\nsleep 1500\nexit " + std::to_string(c.exit) + "\n");
    // Another client keeps running, so a normal end leaves the launcher down.
    b.plan("c2", "hang\ncap 20000\n");
    start_one(b, "c2");
    start_one(b, "c1");
    uint32_t pid = b.pid_of("c1");

    // The launcher ends and starts again; the clients go on.
    b.t.restart();
    // Fetched after the restart so that it works on the restarted launcher's state. Adoption has
    // to come before the first tick that should follow the client.
    auto j = b.jogos();
    adopt_clients(j);
    ASSERT_EQ(b.pid_of("c1"), pid) << c.exit;
    // Taken after the restart, so that only window operations caused by the end of c1 count.
    auto raised_before = b.t.app->window_ops().size();
    ASSERT_TRUE(b.tick_until([&] { return !b.has_process("c1"); })) << c.exit;

    auto fim = b.events("jogo-fim");
    ASSERT_EQ(fim.size(), 1u) << c.exit;
    // The launcher that adopts the client did not start it, yet the real code is known: the waiter
    // left it in the file at `exit_path`.
    EXPECT_EQ(fim[0]["codigo"], c.exit);
    EXPECT_EQ(fim[0]["reabre"], false);
    EXPECT_FALSE(b.estado("c1")) << c.exit;
    // Far beyond the 10 s delay of a reopen, so a wrongly scheduled one would have been announced
    // by now.
    b.t.clock.advance(60s);
    b.tick();
    EXPECT_TRUE(b.events("reabrir").empty()) << c.exit;
    EXPECT_FALSE(b.estado("c1")) << c.exit;
    EXPECT_EQ(b.t.app->window_ops().size() > raised_before, c.raises) << c.exit;
    // The waiter's word goes with the client.
    EXPECT_FALSE(std::filesystem::exists(exit_path(b.root(), "c1")));
  }
}

TEST(SupervisorRestart, AReadoptedClientClosedByThePlayerIsNotReopened) {
  ClientBench b;
  b.install_native();
  b.contas.add("c1", true);
  // Ends with 7 when its window is asked to close.
  b.plan("c1", "status jogo\nsleep 1500\nexit 7\n");
  start_one(b, "c1");
  b.t.restart();
  auto j = b.jogos();
  adopt_clients(j);
  close_client(j, "c1");
  // The request to close does not remove the entry at once. The end is handled by a later pass,
  // just as when a client quits by itself.
  ASSERT_TRUE(b.tick_until([&] { return !b.has_process("c1"); }));
  auto fim = b.events("jogo-fim");
  ASSERT_EQ(fim.size(), 1u);
  EXPECT_EQ(fim[0]["codigo"], 7);
  EXPECT_FALSE(b.estado("c1"));
}

TEST(SupervisorRestart, AnEndNobodySawIsACrashOnlyWithCrashFilesOfItsRun) {
  struct Case {
    std::string plan;
    bool old_crash;
    int32_t codigo;
  } cases[] = {
      {"sleep 300\ncrash falhou\nexit 0\n", false, -1},
      // A crash of an earlier run is no evidence.
      {"sleep 300\nexit 0\n", true, 0},
      {"sleep 300\nexit 0\n", false, 0},
  };
  for (const auto& c : cases) {
    ClientBench b;
    b.install_native();
    b.contas.add("c1");
    if (c.old_crash) {
      std::filesystem::create_directories(b.root() / "log");
      test::write_file(b.root() / "log" / "crash.txt", "antigo\n");
      // Dated an hour back, before the client started, so the file's time alone shows that it
      // belongs to an earlier run.
      std::filesystem::last_write_time(b.root() / "log" / "crash.txt",
                                       std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    b.plan("c1", c.plan);
    // Started by no launcher of ours, so no waiter saw its end.
    test::ChildProcess client({b.program().string()}, {"ZEV_JOGO=c1"}, b.root());
    ASSERT_TRUE(b.tick_until([&] { return platform::count_program_copies(b.program()) == 1; }, 10ms, 5s));
    test::write_file(abertos_path(b.root()), R"([{"id":"c1","pid":)" + std::to_string(client.pid()) + R"(,"criado":)" +
                                                 std::to_string(platform::process_creation_time(client.pid()).value()) +
                                                 R"(,"conta":"login_c1","apelido":"Um"}])");
    auto j = b.jogos();
    adopt_clients(j);
    // Without this check, a client that was not adopted would satisfy the wait below at once, and
    // the test would not be about its end.
    ASSERT_TRUE(b.has_process("c1"));
    ASSERT_TRUE(b.tick_until([&] { return !b.has_process("c1"); })) << c.plan;
    auto fim = b.events("jogo-fim");
    ASSERT_EQ(fim.size(), 1u) << c.plan;
    EXPECT_EQ(fim[0]["codigo"], c.codigo) << c.plan;
  }
}

TEST(SupervisorPanel, SentWhenTheCountOfRunningCopiesChanges) {
  ClientBench b;
  b.install_native();
  b.contas.add("c1");
  b.plan("c1", "sleep 600\nexit 4\n");
  start_one(b, "c1");
  ASSERT_TRUE(b.tick_until([&] { return b.events("jogos").back()["abertos"] == 1; }, 1s, 5s));
  ASSERT_TRUE(b.tick_until([&] { return !b.has_process("c1"); }));
  // The panel that goes out with the end already counts no copy.
  auto last = b.events("jogos").back();
  EXPECT_EQ(last["abertos"], 0);
  EXPECT_TRUE(last["jogos"].empty());

  // A copy the launcher did not start shows, and its end too, with no entry.
  b.plan("outside", "hang\ncap 20000\n");
  {
    test::ChildProcess outside({b.program().string()}, {"ZEV_JOGO=outside"}, b.root());
    // Only the count can change here: the copy has no entry, so `jogos` stays empty while
    // `abertos` goes to 1. Leaving the block then ends the process.
    ASSERT_TRUE(b.tick_until([&] { return b.events("jogos").back()["abertos"] == 1; }, 1s, 5s));
  }
  auto sent = b.events("jogos").size();
  ASSERT_TRUE(b.tick_until([&] { return b.events("jogos").back()["abertos"] == 0; }, 1s, 5s));
  // Exactly one more panel: the drop to 0 is announced once, not repeated on every pass that
  // follows.
  EXPECT_EQ(b.events("jogos").size(), sent + 1);
  // Nothing changes after that: no panel.
  for (int i = 0; i < 5; ++i) {
    b.t.clock.advance(2s);
    b.tick();
  }
  EXPECT_EQ(b.events("jogos").size(), sent + 1);
}

TEST(Supervisor, AClientThatEndsWithZeroAtOnceFailedToStart) {
  struct Case {
    std::string plan;
    std::chrono::seconds after;
    bool failed;
  } cases[] = {
      {"exit 0", 0s, true},
      // Past the first seconds it is a normal end.
      {"sleep 300\nexit 0", 10s, false},
      // It said it ended normally, or reached character selection.
      {"status saiu\nexit 0", 0s, false},
      {"status entrou\nsleep 300\nexit 0", 0s, false},
      // Other codes keep their meaning.
      {"exit 4", 0s, false},
  };
  for (const auto& c : cases) {
    ClientBench b;
    b.install_native();
    b.contas.add("c1", true);
    b.plan("c1", c.plan + "\n");
    auto j = b.jogos();
    // `start_client` cannot be used here: it insists that no `jogo-erro` was sent, and a failed
    // start is reported by just that event.
    ASSERT_TRUE(enqueue_contas(j, {"c1"}, "en"));
    b.tick();
    b.t.clock.advance(c.after);
    ASSERT_TRUE(b.tick_until([&] { return !b.has_process("c1"); }, 10ms)) << c.plan;
    auto erros = b.events("jogo-erro");
    // One event or the other, not both: a failed start sends `jogo-erro` in place of `jogo-fim`.
    EXPECT_EQ(erros.size(), c.failed ? 1u : 0u) << c.plan;
    EXPECT_EQ(b.events("jogo-fim").size(), c.failed ? 0u : 1u) << c.plan;
    if (c.failed && !erros.empty()) {
      EXPECT_EQ(erros[0]["code"], "launch");
      EXPECT_EQ(erros[0]["apelido"], "Apelido c1");
      EXPECT_NE(erros[0]["detail"].get<std::string>().find("Wine"), std::string::npos);
      // The account asks to be reopened, but a client that cannot start is not retried.
      EXPECT_FALSE(b.estado("c1"));
      int focus = 0;
      for (auto op : b.t.app->window_ops()) focus += op == WindowOp::Focus;
      EXPECT_EQ(focus, 1);
    }
  }
}

// Real time, with a step that lasts until stop is asked for: a monitor that
// sleeps any other way is caught, and one that waits wrongly never ends.
class StopOnlyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
  // Returns at once and only counts, so a monitor that uses it does not hang but is caught by the
  // final check.
  void sleep(duration) override { ++plain_sleeps; }
  void sleep_or_stop(duration, std::stop_token stop) override {
    ++steps;
    std::mutex m;
    // The `_any` variant is needed because only it can wait on a stop token.
    std::condition_variable_any cv;
    std::unique_lock l(m);
    // The predicate stays false, so a wake-up without a stop request goes back to waiting. The
    // requested duration is ignored: a step ends when stop is requested, and not before.
    cv.wait(l, stop, [] { return false; });
  }
  asio::awaitable<void> async_sleep(duration) override { co_return; }

  // Atomic because the monitor's thread counts while the test reads.
  std::atomic<int> plain_sleeps{0};
  std::atomic<int> steps{0};
};

TEST(SupervisorMonitor, EndsAtOnceWhenStoppedBetweenPasses) {
  ClientBench b;
  // Clock and `env` are declared before the monitor, so they are destroyed after it and stay valid
  // while its thread uses them.
  StopOnlyClock clock;
  Env env(b.t.state->config, b.root(), b.t.runtime, clock, b.t.state->services);
  auto j = b.jogos();
  auto monitor = std::make_unique<ClientMonitor>(Jogos{env, j.state, j.needs, j.contas, j.windows}, b.t.app);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (clock.steps.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Proves that the monitor finished a pass and reached its pause. Stopping it earlier would not
  // test the wait between passes.
  ASSERT_GT(clock.steps.load(), 0);

  // Destroyed on another thread so that the test can put a limit on it. If the monitor does not
  // end, the timeout is recorded as a failure before the future's destructor waits for it again.
  auto stopped = std::async(std::launch::async, [&] { monitor.reset(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(clock.plain_sleeps.load(), 0);
}

}  // namespace
}  // namespace zev::clients
