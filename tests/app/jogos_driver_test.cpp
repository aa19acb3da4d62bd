// The game clients end to end: the command driver with the real state, the
// sealed account store and the monitor thread, starting the fake client.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "platform/child.hpp"
#include "support/child_process.hpp"
#include "support/client_fixture.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace zev {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A temporary game folder with the fake client installed as the game program. Clients outlive the
// driver that starts them, so their process ids are gathered in `started` and killed in the
// destructor, whose body runs before the folder is removed.
struct DriverRoot {
  test::TempDir dir;
  std::vector<uint32_t> started;

  DriverRoot() {
    fs::create_directories(dir.path() / "system");
    fs::copy_file(test::fake_client_program(), dir.path() / "system" / "Game.exe");
    // The copy must be executable, as the launcher starts it as a program.
    fs::permissions(dir.path() / "system" / "Game.exe", fs::perms::owner_all);
  }
  ~DriverRoot() {
    // Reaches only clients whose record was read through `record`; a test that starts a client
    // should read its record even if it needs nothing from it.
    for (auto pid : started) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  const fs::path& root() const { return dir.path(); }
  // Both folders lie under the temporary root, so driver runs given this same list share accounts
  // and open clients. The restart test depends on that.
  std::vector<std::string> env() const {
    return {"ZEV_GAME_DIR=" + root().string(), "XDG_CONFIG_HOME=" + (root() / "config").string(),
            "DBUS_SESSION_BUS_ADDRESS", "ZEV_RUNNER"};
  }
  // The file name selects the account and, if wanted, the run: `fake-plan-c1-1.txt` is for the
  // first start of c1, `fake-plan-c2.txt` for c2 with no run named.
  void plan(const std::string& name, const std::string& steps) { test::write_file(root() / name, steps); }
  // Runs count from 1. Empty when that client left no record, which tests also use to show that
  // nothing was started. Reading a record has a side effect: it enters the process id for the
  // final clean-up.
  std::optional<json> record(const std::string& id, int run) {
    auto p = root() / ("fake-record-" + id + "-" + std::to_string(run) + ".json");
    if (!fs::exists(p)) return std::nullopt;
    auto r = json::parse(test::read_file(p));
    started.push_back(r["pid"].get<uint32_t>());
    return r;
  }
};

// Only builds the argument text for `conta_salvar`; the driver does the saving. The tests rely on
// ids given in the order of saving, c1 and then c2.
std::string save_account(const std::string& apelido, const std::string& conta, const std::string& senha, bool reabrir) {
  return json({{"v",
                {{"apelido", apelido},
                 {"conta", conta},
                 {"senha", senha},
                 {"perfil", "normal"},
                 {"reabrir", reabrir},
                 {"principal", false}}}})
      .dump();
}

// Picks the payloads of one event from the driver's error output, in the order printed. Other text
// is mixed in there, so parsing runs without exceptions: a line that is not JSON gives a discarded
// value, which is not an object and is skipped.
std::vector<json> events(const test::RunResult& r, const std::string& name) {
  std::vector<json> out;
  for (const auto& line : r.err_lines()) {
    auto j = json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == name) out.push_back(j["payload"]);
  }
  return out;
}

// The password's hash in upper-case hexadecimal, the form searched for in the driver's output. The
// cast to unsigned char is needed because `toupper` is undefined for negative values.
std::string upper_hash(const std::string& senha) {
  auto h = crypto::blake2s256_hex(senha);
  for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return h;
}

TEST(JogosDriver, TwoAccountsStartFourSecondsApartReportTheirStatusAndADropReopens) {
  DriverRoot d;
  d.plan("fake-plan-c1-1.txt", "status entrou\nsleep 1500\nexit 8\n");
  d.plan("fake-plan-c1-2.txt", "hang\ncap 20000\n");
  // The last three fields come back in the panel as `personagem`, `nivel` (as a number) and
  // `mapa`.
  d.plan("fake-plan-c2.txt", "status jogo|||Heroi|7|Vale\nhang\ncap 30000\n");
  // `--wait-event` holds back the next command until an event line contains the given text.
  // Without it the panel would be read before c1 had ended and been reopened. It prints no line of
  // its own, so four commands give four lines.
  auto r = test::run_driver({"conta_salvar", save_account("Um", "um", "senha1", true), "conta_salvar",
                             save_account("Dois", "dois", "senha2", false), "jogos_abrir",
                             R"({"ids":["c1","c2"],"lang":"pt-BR","auto":false})", "--wait-event",
                             R"("event":"reabrir")", "jogos_painel", "{}"},
                            d.env());
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = r.out_lines();
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[2], R"({"ok":2})");

  auto c1 = d.record("c1", 1);
  auto c2 = d.record("c2", 1);
  ASSERT_TRUE(c1 && c2) << r.err;
  // Each client records its own start time, so this is the real gap between the starts. With c1 at
  // 10000, c2 must start from 14000 up to 17999; the upper bound catches a gate applied twice.
  auto apart = (*c2)["ms"].get<int64_t>() - (*c1)["ms"].get<int64_t>();
  EXPECT_GE(apart, 4000);
  EXPECT_LT(apart, 8000);
  for (auto* rec : {&*c1, &*c2}) {
    EXPECT_EQ((*rec)["args"], json({(d.root() / "system" / "Game.exe").string(), "ZVOLaunch1"}));
    // The client reports a resolved path, so the temporary folder is resolved too, in case a part
    // of it is a symbolic link.
    EXPECT_EQ(fs::path((*rec)["cwd"].get<std::string>()), fs::canonical(d.root()));
    // The record holds a verdict on the login and not its value.
    EXPECT_EQ((*rec)["env"]["ZEV_LOGIN"], "well formed: yes");
    EXPECT_EQ((*rec)["env"]["ZEV_ATALHO"], "1");
    EXPECT_EQ((*rec)["env"]["ZEV_FPS_FUNDO"], "20");
  }
  EXPECT_EQ((*c1)["env"]["ZEV_JOGO"], "c1");
  EXPECT_EQ((*c2)["env"]["ZEV_JOGO"], "c2");

  // The status lines reached the panel.
  bool selecao = false, jogo = false;
  // Each event carries the whole list of games at one moment, and a state may show in just one of
  // them, so the flags gather over all events. The plan's `entrou` is shown by the panel as
  // `selecao`.
  for (const auto& p : events(r, "jogos"))
    for (const auto& g : p["jogos"]) {
      selecao |= g["contaId"] == "c1" && g["estado"] == "selecao";
      jogo |= g["contaId"] == "c2" && g["estado"] == "jogo" && g["personagem"] == "Heroi" && g["nivel"] == 7 &&
              g["mapa"] == "Vale";
    }
  EXPECT_TRUE(selecao);
  EXPECT_TRUE(jogo);
  // Exit 8 of an account that reopens: jogo-fim, then `reabrir` 10 s later.
  auto fim = events(r, "jogo-fim");
  ASSERT_EQ(fim.size(), 1u);
  EXPECT_EQ(fim[0], json({{"contaId", "c1"}, {"apelido", "Um"}, {"codigo", 8}, {"texto", ""}, {"reabre", true}}));
  EXPECT_EQ(events(r, "reabrir"), std::vector<json>{json({{"contaId", "c1"}})});
  auto painel = json::parse(out[3])["ok"];
  // The account stays listed as reopening after the `reabrir` event; c2 is not disturbed by the
  // other client's end.
  EXPECT_EQ(painel["jogos"][0]["estado"], "reabrindo");
  EXPECT_EQ(painel["jogos"][1]["estado"], "jogo");
  EXPECT_NE(r.err.find(R"({"window":"minimize"})"), std::string::npos);
  // The hashes went to the clients only.
  for (const auto& senha : {"senha1", "senha2"}) {
    EXPECT_EQ(r.out.find(upper_hash(senha)), std::string::npos);
    EXPECT_EQ(r.err.find(upper_hash(senha)), std::string::npos);
  }
}

TEST(JogosDriver, ASystemIniThatIsAFolderFailsTheLaunchAsDisk) {
  DriverRoot d;
  const fs::path ini = d.root() / "user" / "system.ini";
  // A folder under the file's name makes the write fail for any user, whereas removed permissions
  // would not stop root.
  fs::create_directories(ini);
  auto r = test::run_driver({"conta_salvar", save_account("Um", "um", "senha1", false), "jogos_abrir",
                             R"({"ids":["c1"],"lang":"pt-BR","auto":false})", "--wait-event", R"("event":"jogo-erro")"},
                            d.env());
  ASSERT_EQ(r.status, 0) << r.err;
  auto erros = events(r, "jogo-erro");
  ASSERT_EQ(erros.size(), 1u) << r.err;
  EXPECT_EQ(erros[0]["contaId"], "c1");
  EXPECT_EQ(erros[0]["code"], "disk");
  EXPECT_EQ(erros[0]["detail"], "não consegui gravar Language.lang em " + ini.string());
  EXPECT_FALSE(d.record("c1", 1)) << "no client was started";
  // The failed launch must not have removed or replaced what stood in the way.
  EXPECT_TRUE(fs::is_directory(ini));
}

TEST(JogosDriver, ARestartedDriverReadoptsItsClientButNotAReusedProcessId) {
  DriverRoot d;
  d.plan("fake-plan-c1.txt", "hang\ncap 30000\n");
  // This driver ends while its client is still hanging, which leaves a live process for the second
  // one to find. Account c2 is saved but not opened, so the list on disk holds one entry.
  auto first = test::run_driver({"conta_salvar", save_account("Um", "um", "senha1", false), "conta_salvar",
                                 save_account("Dois", "dois", "senha2", false), "jogos_abrir",
                                 R"({"ids":["c1"],"lang":"en","auto":true})", "--wait-event", R"("estado":"abrindo")"},
                                d.env());
  ASSERT_EQ(first.status, 0) << first.err;
  auto rec = d.record("c1", 1);
  ASSERT_TRUE(rec);
  auto pid = (*rec)["pid"].get<uint32_t>();

  // c2 is listed under a process id that another program holds now.
  test::ChildProcess other({"/bin/sleep", "30"});
  auto abertos = json::parse(test::read_file(launcher_dir(d.root()) / "abertos.json"));
  ASSERT_EQ(abertos.size(), 1u);
  EXPECT_EQ(abertos[0]["pid"], pid);
  // A copy of the real entry with only the account and process id changed, so nothing else in the
  // file marks it as wrong; it can be told apart only by looking at the process.
  auto reused = abertos[0];
  reused["id"] = "c2";
  reused["pid"] = other.pid();
  abertos.push_back(reused);
  test::write_file(launcher_dir(d.root()) / "abertos.json", abertos.dump());

  // No launch is asked for: the first `jogos` event and the panel can only show clients taken over
  // from the list.
  auto second = test::run_driver({"--wait-event", R"("event":"jogos")", "jogos_painel", "{}"}, d.env());
  ASSERT_EQ(second.status, 0) << second.err;
  auto painel = json::parse(second.out_lines().at(0))["ok"];
  ASSERT_EQ(painel["jogos"].size(), 1u) << painel.dump();
  EXPECT_EQ(painel["jogos"][0]["contaId"], "c1");
  EXPECT_EQ(painel["jogos"][0]["estado"], "abrindo");
  EXPECT_EQ(painel["jogos"][0]["apelido"], "Um");
  // Exactly one copy still runs, so the client was adopted and not started again.
  EXPECT_EQ(platform::count_program_copies(d.root() / "system" / "Game.exe"), 1u);
}

TEST(JogosDriver, AWrongPasswordIsMarkedInTheStoreAndAKeptOneOffLoginIsSaved) {
  DriverRoot d;
  d.plan("fake-plan-c1.txt", "exit 3\n");
  d.plan("fake-plan-c2.txt", "hang\ncap 20000\n");
  // The first `contas_listar` must come after `jogo-fim`, since the password is marked when the
  // client's exit is handled. The second shows what the one-off login added.
  auto r = test::run_driver(
      {"conta_salvar", save_account("Um", "um", "senha1", true), "jogos_abrir",
       R"({"ids":["c1"],"lang":"en","auto":true})", "--wait-event", R"("event":"jogo-fim")", "contas_listar", "{}",
       "jogo_abrir_login", R"({"lang":"en","conta":" novo ","senha":"x","lembrar":true})", "contas_listar", "{}",
       "jogos_painel", "{}"},
      d.env());
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = r.out_lines();
  ASSERT_EQ(out.size(), 6u) << r.out;
  auto fim = events(r, "jogo-fim");
  ASSERT_EQ(fim.size(), 1u);
  EXPECT_EQ(fim[0]["codigo"], 3);
  // The account is set to reopen, yet code 3 stops that, unlike code 8 in the first test.
  EXPECT_EQ(fim[0]["reabre"], false);
  auto before = json::parse(out[2])["ok"];
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["senhaErrada"], true);
  EXPECT_EQ(out[3], R"({"ok":null})");
  auto after = json::parse(out[4])["ok"];
  ASSERT_EQ(after.size(), 2u);
  // The login was given as ` novo ` with blanks; it is stored trimmed and, with no nickname given,
  // also serves as one.
  EXPECT_EQ(after[1]["conta"], "novo");
  EXPECT_EQ(after[1]["apelido"], "novo");
  EXPECT_EQ(after[1]["principal"], false);
  auto painel = json::parse(out[5])["ok"];
  ASSERT_EQ(painel["jogos"].size(), 1u);
  EXPECT_EQ(painel["jogos"][0]["contaId"], after[1]["id"]);
  // Queued, or started already when the 4 s gate passed.
  auto estado = painel["jogos"][0]["estado"];
  EXPECT_TRUE(estado == "fila" || estado == "abrindo") << estado;
  (void)d.record(after[1]["id"].get<std::string>(), 1);
  // A wrong password's account is not opened again.
  auto again = test::run_driver({"jogos_abrir", R"({"ids":["c1"],"lang":"en","auto":true})"}, d.env());
  EXPECT_EQ(again.out_lines().at(0), R"({"err":{"code":"sem-senha","detail":"Um"}})");
}

// The engine's inspector address is the launcher's own: a client started
// while it is set does not inherit it.
TEST(JogosDriver, TheClientDoesNotInheritTheInspectorSetting) {
  test::TempDir dir;
  auto program = dir.path() / "system" / "Game.exe";
  auto record = dir.path() / "client-env.txt";
  // The script writes its environment under a temporary name and then renames it, so the file
  // appears complete or not at all to the loop below. It then sleeps for 5 seconds and ends by
  // itself, as no `DriverRoot` is here to kill it.
  test::write_file(program, "#!/bin/sh\n/usr/bin/env > '" + record.string() + ".tmp'\nmv '" + record.string() +
                                ".tmp' '" + record.string() + "'\nexec /bin/sleep 5\n");
  fs::permissions(program, fs::perms::owner_all);
  std::vector<std::string> env = {"ZEV_GAME_DIR=" + dir.path().string(),
                                  "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                                  "DBUS_SESSION_BUS_ADDRESS",
                                  "ZEV_RUNNER",
                                  "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:9",
                                  "WEBKIT_INSPECTOR_SERVER=127.0.0.1:9"};
  auto r = test::run_driver({"conta_salvar", save_account("Um", "um", "senha1", false), "jogos_abrir",
                             R"({"ids":["c1"],"lang":"en","auto":false})", "--wait-event", R"("estado":"abrindo")"},
                            env);
  ASSERT_EQ(r.status, 0) << r.err;
  // The `abrindo` event may arrive before the script has written its file, so the test looks every
  // 20 ms for up to 10 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(record)) << r.err;
  auto seen = test::read_file(record);
  // The common prefix covers both variables set above.
  EXPECT_EQ(seen.find("WEBKIT_INSPECTOR"), std::string::npos) << seen;
  // Shows that the file really holds the environment the launcher gave the client; an empty file
  // would pass the check before it.
  EXPECT_NE(seen.find("ZEV_JOGO=c1"), std::string::npos) << seen;
}

}  // namespace
}  // namespace zev
