#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "clients/jogos.hpp"
#include "clients/jogos_supervisor.hpp"
#include "clients/prefs.hpp"
#include "core/helpers.hpp"
#include "support/client_fixture.hpp"

namespace zev::clients {
namespace {

using namespace std::chrono_literals;
using test::ClientBench;

std::vector<std::string> queued(ClientBench& b) {
  std::lock_guard l(b.t.state->jogos.mutex);
  std::vector<std::string> ids;
  for (const auto& r : b.t.state->jogos.queue) ids.push_back(r.id);
  return ids;
}

int minimizes(ClientBench& b) {
  int n = 0;
  for (auto op : b.t.app->window_ops()) n += op == WindowOp::Minimize;
  return n;
}

// A process the table can hold as a running client.
void give_process(ClientBench& b, const std::string& id, const std::string& estado = "jogo") {
  auto p = platform::Process::start({"/bin/sleep", "30"}, b.root(), platform::environment_with({}));
  ASSERT_TRUE(p);
  std::lock_guard l(b.t.state->jogos.mutex);
  auto& e = b.t.state->jogos.entries[id];
  e.estado = estado;
  e.conta = "login_" + id;
  e.pid = p->pid();
  e.process = std::make_shared<platform::Process>(std::move(*p));
}

TEST(JogosQueue, TwoAccountsMakeABatchOneDoesNot) {
  ClientBench b;
  b.contas.add("c1");
  b.contas.add("c2");
  b.contas.add("c3");
  auto j = b.jogos();
  auto start = b.t.clock.now();
  EXPECT_EQ(jogos_abrir(j, *b.t.app, {"c1", "c2", "nobody"}, "pt-BR", false).value(), 2u);
  {
    std::lock_guard l(b.t.state->jogos.mutex);
    ASSERT_TRUE(b.t.state->jogos.batch);
    EXPECT_EQ(b.t.state->jogos.batch->ids, (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(b.t.state->jogos.batch->deadline, start + 53s);
    EXPECT_EQ(b.t.state->jogos.entries.at("c1").estado, "fila");
    EXPECT_EQ(b.t.state->jogos.queue.front().lang, "pt-BR");
  }
  EXPECT_EQ(minimizes(b), 1);
  // One more: the batch stays the one of two.
  EXPECT_EQ(jogos_abrir(j, *b.t.app, {"c3"}, "en", true).value(), 1u);
  EXPECT_EQ(queued(b), (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_EQ(b.t.state->jogos.batch->ids.size(), 2u);
  EXPECT_EQ(minimizes(b), 1);  // auto: the window stays
}

TEST(JogosQueue, AccountsAlreadyQueuedStartingOrRunningCountZero) {
  ClientBench b;
  for (auto id : {"c1", "c2", "c3"}) b.contas.add(id);
  auto j = b.jogos();
  ASSERT_EQ(jogos_abrir(j, *b.t.app, {"c1"}, "en", true).value(), 1u);
  {
    std::lock_guard l(b.t.state->jogos.mutex);
    b.t.state->jogos.entries["c2"] = new_client_entry("login_c2", "x", "abrindo", b.t.clock.now());
  }
  give_process(b, "c3", "caiu");
  EXPECT_EQ(jogos_abrir(j, *b.t.app, {"c1", "c2", "c3"}, "en", false).value(), 0u);
  EXPECT_EQ(minimizes(b), 0);
  EXPECT_EQ(queued(b), std::vector<std::string>{"c1"});
  b.kill_clients();
}

TEST(JogosQueue, AccountsWithoutAPasswordAreNamedAndTheOthersStayQueued) {
  ClientBench b;
  b.contas.add("c1");
  b.contas.add("c2");
  b.contas.add("c3", false, "");
  b.contas.mark_wrong_password("c2");
  auto j = b.jogos();
  auto r = jogos_abrir(j, *b.t.app, {"c1", "c2", "c3"}, "en", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::make("sem-senha", "Apelido c2, Apelido c3"));
  EXPECT_EQ(queued(b), std::vector<std::string>{"c1"});
  EXPECT_EQ(minimizes(b), 0);
}

TEST(JogosQueue, BusyWhileACheckRuns) {
  ClientBench b;
  b.contas.add("c1");
  b.t.state->update_shared.busy = true;
  auto j = b.jogos();
  auto listed = jogos_abrir(j, *b.t.app, {"c1"}, "en", false);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), AppError::make("busy", "espere a atualização terminar"));
  auto one_off = jogo_abrir_login(j, *b.t.app, "en", "x", "y", false);
  ASSERT_FALSE(one_off);
  EXPECT_EQ(one_off.error().code, "busy");
  EXPECT_TRUE(queued(b).empty());
}

TEST(JogosQueue, RequeuingKeepsTheReopenAttempts) {
  ClientBench b;
  b.contas.add("c1");
  auto now = b.t.clock.now();
  {
    std::lock_guard l(b.t.state->jogos.mutex);
    auto e = new_client_entry("login_c1", "Apelido c1", "desistiu", now);
    e.reopen_attempts = {now - 700s, now - 20s, now - 10s, now - 1s};
    b.t.state->jogos.entries["c1"] = e;
  }
  auto j = b.jogos();
  ASSERT_EQ(jogos_abrir(j, *b.t.app, {"c1"}, "en", true).value(), 1u);
  auto p = jogos_painel(j);
  ASSERT_EQ(p.jogos.size(), 1u);
  EXPECT_EQ(p.jogos[0].estado, "fila");
  EXPECT_EQ(p.jogos[0].tentativa, 3u);
}

TEST(JogosQueue, OneOffLogin) {
  ClientBench b;
  auto j = b.jogos();
  auto blank = jogo_abrir_login(j, *b.t.app, "en", "  \t ", "s", false);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), AppError::make("login-empty", ""));
  auto spaced = jogo_abrir_login(j, *b.t.app, "en", "com espaço", "s", false);
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error(), AppError::make("login-account", ""));
  ASSERT_TRUE(jogo_abrir_login(j, *b.t.app, "pt", " heroi ", "senha", false));
  ASSERT_TRUE(jogo_abrir_login(j, *b.t.app, "pt", "heroi2", "senha", false));
  // One one-off request waits at a time: the later login replaced it.
  {
    std::lock_guard l(b.t.state->jogos.mutex);
    ASSERT_EQ(b.t.state->jogos.queue.size(), 1u);
    EXPECT_EQ(b.t.state->jogos.queue[0].direct->conta, "heroi2");
    EXPECT_EQ(b.t.state->jogos.queue[0].direct->hash.size(), 64u);
    EXPECT_EQ(b.t.state->jogos.entries.at("avulsa").apelido, "heroi2");
  }
  // While a one-off client runs, nothing is queued.
  close_client(j, "avulsa");
  give_process(b, "avulsa");
  ASSERT_TRUE(jogo_abrir_login(j, *b.t.app, "pt", "outro", "senha", false));
  EXPECT_TRUE(queued(b).empty());
  // Kept: a saved account, queued by its id.
  ASSERT_TRUE(jogo_abrir_login(j, *b.t.app, "pt", "novo", "senha", true));
  EXPECT_EQ(queued(b), std::vector<std::string>{"c1"});
  EXPECT_EQ(b.contas.get("c1").value().conta, "novo");
  b.kill_clients();
}

TEST(JogosQueue, ClosingAQueuedEntryOrARunningClient) {
  ClientBench b;
  for (auto id : {"c1", "c2", "c3"}) b.contas.add(id);
  auto j = b.jogos();
  ASSERT_EQ(jogos_abrir(j, *b.t.app, {"c1", "c2", "c3"}, "en", true).value(), 3u);
  close_client(j, "c2");
  EXPECT_EQ(queued(b), (std::vector<std::string>{"c1", "c3"}));
  EXPECT_FALSE(b.estado("c2"));
  give_process(b, "c4");
  {
    std::lock_guard l(b.t.state->jogos.mutex);
    b.t.state->jogos.entries["c4"].reopen_deadline = b.t.clock.now() + 10s;
  }
  close_client(j, "c4");
  EXPECT_TRUE(b.has_process("c4"));
  {
    std::lock_guard l(b.t.state->jogos.mutex);
    EXPECT_TRUE(b.t.state->jogos.entries["c4"].closed_by_user);
    EXPECT_FALSE(b.t.state->jogos.entries["c4"].reopen_deadline);
  }
  EXPECT_EQ(b.windows.closed, std::vector<uint32_t>{b.pid_of("c4")});
  close_client(j, "nothing");
  jogos_fechar_todos(j);
  EXPECT_TRUE(queued(b).empty());
  EXPECT_TRUE(b.estado("c4"));
  b.kill_clients();
}

TEST(JogosQueue, WaitAndShow) {
  ClientBench b;
  auto j = b.jogos();
  {
    std::lock_guard l(b.t.state->jogos.mutex);
    b.t.state->jogos.entries["c1"] = new_client_entry("a", "b", "reabrindo", b.t.clock.now());
  }
  jogo_aguardar(j, "c1");
  jogo_aguardar(j, "none");
  EXPECT_EQ(b.estado("c1"), "aguardando");
  EXPECT_EQ(jogos_painel(j).jogos.at(0).reabrirEm, 30u);
  EXPECT_FALSE(jogo_mostrar(j, "c1"));
  give_process(b, "c2");
  EXPECT_TRUE(jogo_mostrar(j, "c2"));
  EXPECT_EQ(b.windows.focused, std::vector<uint32_t>{b.pid_of("c2")});
  b.kill_clients();
}

TEST(JogosQueue, RunningClientsInAccountOrderThenTheOneOffLogin) {
  ClientBench b;
  b.contas.add("c2");
  b.contas.add("c1");
  give_process(b, "avulsa");
  give_process(b, "c1");
  give_process(b, "gone");
  {
    std::lock_guard l(b.t.state->jogos.mutex);
    b.t.state->jogos.entries["c2"] = new_client_entry("x", "y", "fila", b.t.clock.now());
  }
  auto j = b.jogos();
  EXPECT_EQ(running_client_pids(j), (std::vector<uint32_t>{b.pid_of("c1"), b.pid_of("avulsa")}));
  b.kill_clients();
}

TEST(JogosPanel, OrderFieldsAndTotals) {
  ClientBench b;
  b.contas.add("c2");
  b.contas.add("c1");
  auto now = b.t.clock.now();
  {
    std::lock_guard l(b.t.state->jogos.mutex);
    auto& s = b.t.state->jogos;
    s.total_memory = 8000;
    s.counted_copies = 4;
    auto e1 = new_client_entry("l1", "A1", "jogo", now);
    e1.personagem = "Heroi";
    e1.nivel = 150;
    e1.mapa = "Vale";
    e1.memoria = 100;
    e1.cpu = 1.5f;
    s.entries["c1"] = e1;
    auto e2 = new_client_entry("l2", "A2", "caiu", now);
    e2.reopen_deadline = now + 9500ms;
    e2.codigo = -1;
    e2.texto = "caiu";
    e2.memoria = 50;
    s.entries["c2"] = e2;
    auto e3 = new_client_entry("l3", "l3", "fila", now);
    e3.reopen_deadline = now - 1s;
    s.entries["avulsa"] = e3;
    s.entries["zz"] = new_client_entry("l4", "l4", "fila", now);
  }
  auto j = b.jogos();
  EXPECT_EQ(painel_to_json(jogos_painel(j)),
            R"({"jogos":[)"
            R"({"contaId":"c2","conta":"l2","apelido":"A2","estado":"caiu","personagem":null,"nivel":null,)"
            R"("mapa":null,"codigo":-1,"texto":"caiu","reabrirEm":10,"tentativa":0,"memoria":50,"cpu":0.0},)"
            R"({"contaId":"c1","conta":"l1","apelido":"A1","estado":"jogo","personagem":"Heroi","nivel":150,)"
            R"("mapa":"Vale","codigo":null,"texto":"","reabrirEm":null,"tentativa":0,"memoria":100,"cpu":1.5},)"
            R"({"contaId":"avulsa","conta":"l3","apelido":"l3","estado":"fila","personagem":null,"nivel":null,)"
            R"("mapa":null,"codigo":null,"texto":"","reabrirEm":0,"tentativa":0,"memoria":0,"cpu":0.0},)"
            R"({"contaId":"zz","conta":"l4","apelido":"l4","estado":"fila","personagem":null,"nivel":null,)"
            R"("mapa":null,"codigo":null,"texto":"","reabrirEm":null,"tentativa":0,"memoria":0,"cpu":0.0}],)"
            R"("abertos":4,"limite":5,"memoriaJogos":150,"memoriaPc":8000,"cpuJogos":1.5})");
}

// The panel's count is of the reopens of the last 600 s; one exactly 600 s
// old no longer counts, and each leaves the count as it ages out.
TEST(JogosPanel, TheAttemptCountIsOfTheLast600s) {
  ClientBench b;
  b.contas.add("c1");
  auto now = b.t.clock.now();
  {
    std::lock_guard l(b.t.state->jogos.mutex);
    auto e = new_client_entry("login_c1", "Apelido c1", "caiu", now);
    e.reopen_attempts = {now - 600s, now - 599s, now - 300s, now - 61s};
    b.t.state->jogos.entries["c1"] = e;
  }
  auto j = b.jogos();
  struct Step {
    std::chrono::seconds advance;
    uint32_t tentativa;
  };
  for (const Step s : {Step{0s, 3}, Step{1s, 2}, Step{299s, 1}, Step{239s, 0}}) {
    b.t.clock.advance(s.advance);
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(b.t.clock.now() - now).count());
    auto p = jogos_painel(j);
    ASSERT_EQ(p.jogos.size(), 1u);
    EXPECT_EQ(p.jogos[0].tentativa, s.tentativa);
  }
}

TEST(JogosStatus, StatusFileLines) {
  struct Case {
    std::string bytes;
    ClientStatus want;
  } cases[] = {
      {"  jogo\r\n+12\r\ntexto\r\n\r\n150\r\nVale\r\n", {"jogo", 12, "texto", std::nullopt, 150u, std::string("Vale")}},
      {"entrou\n-7\n", {"entrou", -7, "", std::nullopt, std::nullopt, std::nullopt}},
      {"erro", {"erro", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt}},
      {"outro\n12x\n\nP\n-1\n", {"", std::nullopt, "", std::string("P"), std::nullopt, std::nullopt}},
      {"saiu\n2147483648\n", {"saiu", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt}},
      {"saiu\n\n\n\n+4294967295\n", {"saiu", std::nullopt, "", std::nullopt, 4294967295u, std::nullopt}},
      // Latin-1 bytes, cut by characters.
      {"jogo\n1\n" + std::string(301, '\xe9') + "\n" + std::string(50, 'x'),
       {"jogo", 1, std::string(), std::string(48, 'x'), std::nullopt, std::nullopt}},
      {"", {}},
  };
  for (auto& c : cases) {
    if (c.bytes.starts_with("jogo\n1\n")) {
      for (int i = 0; i < 300; ++i) c.want.texto += "\xc3\xa9";
    }
    EXPECT_EQ(parse_client_status(c.bytes), c.want) << c.bytes;
  }
}

TEST(JogosStatus, ExitCodes) {
  using platform::ExitInfo;
  auto exited = [](int c) { return ExitInfo{true, c, std::nullopt}; };
  const ExitInfo killed{true, std::nullopt, 6};
  const ExitInfo unknown{true, std::nullopt, std::nullopt};
  struct Case {
    std::string status;
    ExitInfo exit;
    int32_t code;
  } cases[] = {
      {"", exited(0), 0},
      {"", exited(1), -1},
      {"", exited(2), 2},
      {"", exited(9), 9},
      {"", exited(10), -1},
      {"", exited(255), -1},
      {"", killed, -1},
      // Nobody saw how it ended: a normal quit, never a crash.
      {"", unknown, 0},
      {"entrou", unknown, 0},
      {"saiu", exited(5), 0},
      {"saiu\n3", exited(1), 0},
      {"saiu", killed, 0},
      {"erro", exited(0), 9},
      {"erro\n+12", exited(0), 12},
      {"erro\n-1", exited(8), -1},
      {"erro\n7", unknown, 7},
      {"entrou", exited(8), 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exit_code_for(parse_client_status(c.status), c.exit), c.code)
        << c.status << " " << c.exit.code.value_or(-99) << " " << c.exit.signal.value_or(-99);
}

TEST(JogosStatus, StatusFileOfTheIdThenTheSharedOneForASingleClient) {
  ClientBench b;
  auto dir = launcher_dir(b.root());
  test::write_file(dir / "jogo.txt", "entrou\n");
  EXPECT_EQ(read_client_status(b.root(), b.t.files, "c1", true).estado, "entrou");
  EXPECT_EQ(read_client_status(b.root(), b.t.files, "c1", false).estado, "");
  test::write_file(dir / "jogo-c1.txt", "jogo\n");
  EXPECT_EQ(read_client_status(b.root(), b.t.files, "c1", true).estado, "jogo");
}

TEST(JogosAbertos, SavedForEntriesWithAProcessAndReadForgivingly) {
  ClientBench b;
  give_process(b, "c1");
  {
    std::lock_guard l(b.t.state->jogos.mutex);
    b.t.state->jogos.entries["c1"].criado = 123;
    b.t.state->jogos.entries["c1"].apelido = "Apé";
    b.t.state->jogos.entries["c2"] = new_client_entry("x", "y", "fila", b.t.clock.now());
    auto j = b.jogos();
    save_abertos(j);
  }
  auto text = test::read_file(abertos_path(b.root()));
  EXPECT_EQ(text, R"([{"id":"c1","pid":)" + std::to_string(b.pid_of("c1")) +
                      R"(,"criado":123,"conta":"login_c1","apelido":"Apé"}])");
  EXPECT_EQ(load_abertos(b.root(), b.t.files).size(), 1u);
  for (std::string bad :
       {"", "{}", R"([{"id":"c1"}])", R"([{"id":"c1","pid":-1,"criado":1,"conta":"","apelido":""}])"}) {
    test::write_file(abertos_path(b.root()), bad);
    EXPECT_TRUE(load_abertos(b.root(), b.t.files).empty()) << bad;
  }
  b.kill_clients();
}

}  // namespace
}  // namespace zev::clients
