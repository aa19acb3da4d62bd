// The account commands end to end through the command driver, with the
// sealing key in a key file of the test's own configuration folder, or in a
// real keyring daemon on a session bus of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "base/text.hpp"
#include "clients/contas.hpp"
#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "platform/seal.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/user_env.hpp"

namespace zev::test {
namespace {

namespace fs = std::filesystem;

// A user of its own: home, configuration, data and runtime folders, an
// installation root, and a session bus address that leads nowhere.
struct User {
  TempDir dir;
  fs::path root() const { return dir.path() / "root"; }
  fs::path config() const { return dir.path() / "config"; }
  fs::path data() const { return dir.path() / "data"; }
  fs::path key_dir() const { return private_user_key_dir(dir.path()); }
  fs::path dat() const { return clients::contas_path(root()); }

  User() { fs::create_directories(root()); }
  // With `bus_removed`, the session bus is left for dbus-run-session to set.
  std::vector<std::string> env(bool bus_removed = false) const {
    std::vector<std::string> e = private_user_env(dir.path());
    e.push_back("ZEV_GAME_DIR=" + root().string());
    if (bus_removed) {
      std::erase_if(e, [](const std::string& x) { return x.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
      e.push_back("DBUS_SESSION_BUS_ADDRESS");
    }
    return e;
  }
  std::vector<nlohmann::json> run(const std::vector<std::string>& args, RunResult* raw = nullptr) const {
    auto r = run_driver(args, env());
    EXPECT_EQ(r.status, 0) << r.err;
    if (raw) *raw = r;
    return answers(r);
  }
  static std::vector<nlohmann::json> answers(const RunResult& r) {
    std::vector<nlohmann::json> out;
    for (const auto& line : r.out_lines()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
};

std::string save_args(const std::string& login, const std::string& senha, bool principal = false) {
  nlohmann::json v = {{"id", nullptr},    {"apelido", ""},    {"conta", login},        {"senha", senha},
                      {"perfil", "leve"}, {"reabrir", false}, {"principal", principal}};
  return nlohmann::json{{"v", v}}.dump();
}

struct Secret {
  std::string login, senha;
};

// Every form in which a login, a password or its hash could be written.
std::vector<std::string> forms_of(const Secret& s) {
  const std::string hash = clients::hash_password(s.senha).value();
  const auto digest = crypto::blake2s256(s.senha);  // ASCII passwords: Latin-1 is the same bytes
  const std::string raw(digest.begin(), digest.end());
  std::vector<std::string> forms;
  for (const std::string& t : {s.login, s.senha, raw}) {
    forms.push_back(t);
    forms.push_back(encode_hex(kHexLower, t));
    forms.push_back(encode_hex(kHexUpper, t));
    forms.push_back(crypto::encode_base64(t));
  }
  forms.push_back(hash);
  forms.push_back(text::to_ascii_lower(hash));
  forms.push_back(crypto::encode_base64(hash));
  return forms;
}

// Every regular file below the folders, none of which may hold any form.
void expect_no_secret_in_files(const std::vector<fs::path>& folders, const std::vector<Secret>& secrets) {
  std::size_t scanned = 0;
  for (const auto& folder : folders) {
    if (!fs::exists(folder)) continue;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      ++scanned;
      const std::string bytes = read_file(e.path());
      for (const auto& s : secrets)
        for (const auto& f : forms_of(s)) EXPECT_EQ(bytes.find(f), std::string::npos) << e.path() << " holds " << f;
    }
  }
  EXPECT_GT(scanned, 0u);
}

const std::vector<Secret> kSecrets = {{"JogadorUm", "S3nha!forte"}, {"segunda_conta", "outra senha boa"}};

TEST(ContasDriver, SaveListTickRemoveAndAgainAfterARestart) {
  User u;
  RunResult raw;
  auto a = u.run({"conta_salvar", save_args(kSecrets[0].login, kSecrets[0].senha), "conta_salvar",
                  save_args(kSecrets[1].login, kSecrets[1].senha, true), "contas_listar", "{}", "contas_marcar",
                  R"({"ids":["c1"]})", "conta_remover", R"({"id":"c2"})", "contas_listar", "{}"},
                 &raw);
  ASSERT_EQ(a.size(), 6u);
  ASSERT_TRUE(a[0].contains("ok")) << a[0];
  EXPECT_EQ(a[0]["ok"]["id"], "c1");
  EXPECT_EQ(a[0]["ok"]["perfil"], "leve");
  EXPECT_EQ(a[1]["ok"]["id"], "c2");
  EXPECT_EQ(a[1]["ok"]["principal"], true);
  const auto& listed = a[2]["ok"];
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& v : listed) {
    EXPECT_FALSE(v.contains("hash")) << v;
    EXPECT_EQ(v["temSenha"], true);
  }
  EXPECT_EQ(listed[0]["conta"], kSecrets[0].login);
  EXPECT_EQ(listed[0]["principal"], false);
  EXPECT_EQ(listed[1]["principal"], true);
  EXPECT_EQ(a[3], nlohmann::json({{"ok", nullptr}}));
  EXPECT_EQ(a[4], nlohmann::json({{"ok", nullptr}}));
  ASSERT_EQ(a[5]["ok"].size(), 1u);
  EXPECT_EQ(a[5]["ok"][0]["principal"], true) << "the removed principal passed its flag on";
  // Neither a password nor its hash reaches an answer or an event.
  for (const auto& s : kSecrets) {
    const std::string hash = clients::hash_password(s.senha).value();
    for (const std::string& out : {raw.out, raw.err}) {
      EXPECT_EQ(out.find(s.senha), std::string::npos);
      EXPECT_EQ(out.find(hash), std::string::npos);
      EXPECT_EQ(out.find(text::to_ascii_lower(hash)), std::string::npos);
    }
  }

  auto again = u.run({"contas_listar", "{}"});
  ASSERT_EQ(again.size(), 1u);
  ASSERT_EQ(again[0]["ok"].size(), 1u);
  const auto& kept = again[0]["ok"][0];
  EXPECT_EQ(kept["id"], "c1");
  EXPECT_EQ(kept["conta"], kSecrets[0].login);
  EXPECT_EQ(kept["apelido"], kSecrets[0].login);
  EXPECT_EQ(kept["marcada"], true);
  EXPECT_EQ(kept["principal"], true);

  // The key went to the user's own key file, private and apart from the
  // installation.
  struct stat st {};
  ASSERT_EQ(::stat((u.key_dir() / platform::KeyFile::kName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(launcher_dir(u.root()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  expect_no_secret_in_files({u.root(), launcher_dir(u.root()), u.key_dir(), u.dir.path()}, kSecrets);
}

TEST(ContasDriver, ArgumentsAreDecodedBeforeTheBodyRuns) {
  User u;
  auto a = u.run({"conta_salvar", R"({"v":{"apelido":"","conta":"x","senha":"pw","reabrir":false,"principal":false}})",
                  "conta_salvar", R"({"v":[null,"Nome","pelo_array","pw","leve",true,false]})", "conta_remover", "{}",
                  "contas_marcar", R"({"ids":"c1"})", "conta_salvar",
                  R"({"v":{"id":5,"apelido":"","conta":"y","perfil":"leve","reabrir":false,"principal":false}})",
                  "contas_listar", "{}"});
  ASSERT_EQ(a.size(), 6u);
  EXPECT_TRUE(a[0].contains("refused")) << a[0];
  EXPECT_EQ(a[1]["ok"]["conta"], "pelo_array");
  EXPECT_EQ(a[1]["ok"]["reabrir"], true);
  EXPECT_TRUE(a[2].contains("refused")) << a[2];
  EXPECT_TRUE(a[3].contains("refused")) << a[3];
  EXPECT_TRUE(a[4].contains("refused")) << a[4];
  EXPECT_EQ(a[5]["ok"].size(), 1u);
}

TEST(ContasDriver, RuleErrorsAnswerTheirRecords) {
  User u;
  auto a = u.run({"conta_salvar", save_args("Player", "pw"), "conta_salvar", save_args(" player ", "pw"),
                  "conta_salvar", save_args("new", ""), "conta_salvar",
                  R"({"v":{"id":"c7","apelido":"","conta":"z","perfil":"leve","reabrir":false,"principal":false}})"});
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[1], nlohmann::json::parse(R"({"err":{"code":"conta-repetida","detail":"player"}})"));
  EXPECT_EQ(a[2], nlohmann::json::parse(R"({"err":{"code":"login-empty","detail":""}})"));
  EXPECT_EQ(a[3], nlohmann::json::parse(R"({"err":{"code":"conta-sumiu","detail":"c7"}})"));
}

// The copies an unreadable store leaves beside it.
std::vector<fs::path> kept_aside(const User& u) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(u.dat().parent_path()))
    if (e.path().filename().string().starts_with("contas.dat.ilegivel-")) out.push_back(e.path());
  return out;
}

TEST(ContasDriver, AStoreNothingOpensIsToldAndKeptAsideByTheNextSave) {
  struct Case {
    const char* name;
    // Spoils the user's store (one saved account) in place.
    std::function<void(const User&)> spoil;
  };
  const std::vector<Case> cases = {
      {"sealed by another user's key",
       [](const User& u) {
         User other;
         ASSERT_EQ(other.run({"conta_salvar", save_args("alheia", "pw")})[0].count("ok"), 1u);
         fs::copy_file(other.dat(), u.dat(), fs::copy_options::overwrite_existing);
       }},
      {"truncated", [](const User& u) { fs::resize_file(u.dat(), fs::file_size(u.dat()) - 5); }},
      {"one byte flipped",
       [](const User& u) {
         std::string b = read_file(u.dat());
         b[b.size() - 20] = static_cast<char>(b[b.size() - 20] ^ 0x01);
         write_file(u.dat(), b);
       }},
      {"plain JSON",
       [](const User& u) { write_file(u.dat(), R"({"versao":1,"contas":[{"id":"c1","apelido":"a","conta":"a"}]})"); }},
      {"key file deleted", [](const User& u) { fs::remove(u.key_dir() / platform::KeyFile::kName); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    User u;
    auto first = u.run({"conta_salvar", save_args(kSecrets[0].login, kSecrets[0].senha), "info", "{}"});
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(first[0].contains("ok")) << first[0];
    EXPECT_EQ(first[1]["ok"]["contasIlegiveis"], false);
    c.spoil(u);
    const std::string spoiled = read_file(u.dat());

    auto a = u.run({"info", "{}", "contas_listar", "{}", "conta_salvar",
                    save_args(kSecrets[1].login, kSecrets[1].senha), "info", "{}", "contas_listar", "{}"});
    ASSERT_EQ(a.size(), 5u);
    // The page is told before anything is saved over the store.
    EXPECT_EQ(a[0]["ok"]["contasIlegiveis"], true) << a[0];
    EXPECT_EQ(a[1]["ok"], nlohmann::json::array());
    ASSERT_TRUE(a[2].contains("ok")) << a[2];
    EXPECT_EQ(a[3]["ok"]["contasIlegiveis"], false) << a[3];
    ASSERT_EQ(a[4]["ok"].size(), 1u);
    EXPECT_EQ(a[4]["ok"][0]["conta"], kSecrets[1].login);

    // What could not be read is kept byte for byte beside the new store.
    auto kept = kept_aside(u);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), spoiled);
  }
}

// Runs `script` with sh inside a session bus of its own.
RunResult in_session(const User& u, const std::string& script, std::vector<std::string> extra_env) {
  std::vector<std::string> env = u.env(true);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return run_program({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script}, env, std::chrono::seconds(120));
}

TEST(ContasKeyring, TheKeyLivesInTheSecretServiceAndASecondProcessOpensTheAccounts) {
  for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"})
    ASSERT_TRUE(fs::exists(tool)) << tool << " is installed by scripts/setup";
  User u;
  // The daemon unlocks a login keyring of this user's own with the password
  // on its input, as a desktop login does.
  const std::string script = R"(
    printf '%s' "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >"$LOGS/daemon.out" 2>"$LOGS/daemon.err" || exit 3
    "$DRIVER" conta_salvar "$SAVE_ONE" conta_salvar "$SAVE_TWO" || exit 4
    "$DRIVER" contas_listar '{}' || exit 5
  )";
  auto r = in_session(
      u, script,
      {"KEYRING_PASSWORD=senha do chaveiro", "LOGS=" + u.dir.path().string(),
       std::string("DRIVER=") + ZEV_LAUNCHER_CMD_PATH, "SAVE_ONE=" + save_args(kSecrets[0].login, kSecrets[0].senha),
       "SAVE_TWO=" + save_args(kSecrets[1].login, kSecrets[1].senha)});
  ASSERT_EQ(r.status, 0) << r.err << "\ndaemon: "
                         << (fs::exists(u.dir.path() / "daemon.err") ? read_file(u.dir.path() / "daemon.err") : "");
  auto a = User::answers(r);
  ASSERT_EQ(a.size(), 3u) << r.out;
  ASSERT_TRUE(a[2].contains("ok")) << a[2];
  ASSERT_EQ(a[2]["ok"].size(), 2u) << "the second process opened the accounts";
  EXPECT_EQ(a[2]["ok"][0]["conta"], kSecrets[0].login);
  EXPECT_EQ(a[2]["ok"][1]["conta"], kSecrets[1].login);

  // The key is in the keyring, not in a file of ours.
  EXPECT_FALSE(fs::exists(u.key_dir() / platform::KeyFile::kName));
  EXPECT_TRUE(fs::exists(u.data() / "keyrings"));
  expect_no_secret_in_files({u.root(), u.config(), u.data(), u.dir.path()}, kSecrets);

  // Without the keyring the accounts cannot be opened, and a change is
  // refused rather than sealing a new, emptier store under a new key.
  const std::string before = read_file(u.dat());
  auto away = u.run({"contas_listar", "{}", "conta_salvar", save_args("terceira", "pw")});
  ASSERT_EQ(away.size(), 2u);
  EXPECT_EQ(away[0]["ok"], nlohmann::json::array());
  ASSERT_TRUE(away[1].contains("err")) << away[1];
  EXPECT_EQ(away[1]["err"]["code"], "io");
  EXPECT_NE(away[1]["err"]["detail"].get<std::string>().find("chaveiro da sessão"), std::string::npos) << away[1];
  EXPECT_EQ(read_file(u.dat()), before);
  EXPECT_FALSE(fs::exists(u.key_dir() / platform::KeyFile::kName));
}

}  // namespace
}  // namespace zev::test
