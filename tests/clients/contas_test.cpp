#include "clients/contas.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "core/helpers.hpp"
#include "support/test_state.hpp"

namespace zev::clients {
namespace {

namespace fs = std::filesystem;

// "c" + 3 without the concatenation that g++ 12 warns about falsely.
std::string numbered(std::string prefix, int n) {
  prefix.append(std::to_string(n));
  return prefix;
}

struct Store {
  test::TestState ts;
  const Env& env() const { return *ts.state; }
  fs::path root() const { return ts.dir.path(); }
  fs::path dat() const { return contas_path(root()); }
  fs::path login_dat() const { return login_dat_path(root()); }

  void write_sealed(const fs::path& p, std::string_view text) {
    test::write_file(p, ts.sealer.seal(text, kContasSealContext).value());
  }
  void write_doc(std::string_view doc) { write_sealed(dat(), doc); }
  std::string stored_doc() { return ts.sealer.open(test::read_file(dat()), kContasSealContext).value(); }
};

Conta conta(std::string id, std::string login, bool principal = false) {
  Conta c;
  c.id = std::move(id);
  c.apelido = login;
  c.conta = std::move(login);
  c.hash = std::string(64, 'A');
  c.principal = principal;
  return c;
}

// The copies kept beside the store, by name.
std::vector<fs::path> unreadable_copies(const fs::path& dat) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dat.parent_path()))
    if (e.path().filename().string().starts_with("contas.dat.ilegivel-")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ids(const std::vector<Conta>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

std::string account_json(const std::string& id, const std::string& login, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","apelido":"n","conta":")" + login + "\"" + extra + "}";
}

TEST(HashPassword, PublishedVectorAndLatin1Bytes) {
  // RFC 7693, appendix B: BLAKE2s-256("abc").
  EXPECT_EQ(hash_password("abc").value(), "508C5E8C327C14E2E1A72BA34EEB452F37458B209ED63A294D999B4C86675982");
  // U+00E9 is hashed as the one byte 0xE9, not as its two UTF-8 bytes.
  EXPECT_EQ(hash_password("\xC3\xA9").value(), "BB4A332F9B564DB797B930CF865CA4A017B6AB38FF6EB5601016CDC841A28A32");
  EXPECT_EQ(hash_password("senha \xC3\xA7\xC3\xA3o").value(),
            "9E4112BE9B20B64581311F72DD10CDF9A4300D394DCF329AF86A31B019551D8E");
}

TEST(HashPassword, CharacterAndLengthRules) {
  std::string e_acute;
  for (int i = 0; i < 64; ++i) e_acute += "\xC3\xA9";
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string senha;
    std::string code;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {e_acute, ""},
      {e_acute + "\xC3\xA9", "login-empty"},
      {std::string(64, 'a'), ""},
      {std::string(65, 'a'), "login-empty"},
      {"", "login-empty"},
      {" ", ""},
      {"\xC3\xBF", ""},                             // U+00FF
      {"\xC4\x80", "login-char"},                   // U+0100
      {"a\tb", "login-char"},                       // below U+0020
      {"\x7F", ""},                                 // inside U+0020..U+00FF
      {euro, "login-char"},                         // U+20AC
      {std::string(80, 'a') + euro, "login-char"},  // before the length, wherever it stands
      {euro + std::string(80, 'a'), "login-char"},  //
      {"\xF0\x9F\x98\x80", "login-char"},           // outside the BMP
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.senha);
    auto h = hash_password(c.senha);
    if (c.code.empty()) {
      ASSERT_TRUE(h) << h.error().code;
      EXPECT_EQ(h->size(), 64u);
      EXPECT_EQ(h->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    } else {
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().code, c.code);
      EXPECT_EQ(h.error().detail, "");
    }
  }
  EXPECT_EQ(hash_password(e_acute).value(), "D377FD4F4A792A5CCACFBB8DCB1F7EA06BE2F396D07ED03A4EFB8FE3A5BA429A");
}

TEST(ContaRules, LoginsAndIds) {
  struct Case {
    std::string text;
    bool login, id;
  };
  const std::vector<Case> cases = {
      {"a", true, true},
      {"Player_1-x", true, true},
      {std::string(16, 'x'), true, true},
      {std::string(17, 'x'), true, false},
      {std::string(32, 'x'), true, false},
      {std::string(33, 'x'), false, false},
      {"", false, false},
      {"a b", false, false},
      {"!~", true, false},
      {"a.b", true, false},
      {"caf\xC3\xA9", false, false},
      {"a\tb", false, false},
      {"\x7F", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(valid_login(c.text), c.login);
    EXPECT_EQ(valid_conta_id(c.text), c.id);
  }
}

TEST(ContaRules, NewIds) {
  EXPECT_EQ(new_conta_id({}), "c1");
  EXPECT_EQ(new_conta_id({conta("c1", "a"), conta("c2", "b"), conta("c4", "d")}), "c3");
  EXPECT_EQ(new_conta_id({conta("C1", "a"), conta("c01", "b")}), "c1");
  std::vector<Conta> all;
  for (int i = 1; i <= 99; ++i) all.push_back(conta(numbered("c", i), numbered("l", i)));
  EXPECT_EQ(new_conta_id(all), "c0");
}

TEST(ContaRules, Normalising) {
  std::vector<Conta> none;
  normalize_contas(none);
  EXPECT_TRUE(none.empty());

  std::vector<Conta> two = {conta("a", "a"), conta("b", "b", true), conta("c", "c", true)};
  two[0].perfil = "Leve";
  two[1].perfil = "";
  two[2].perfil = "leve";
  normalize_contas(two);
  EXPECT_FALSE(two[0].principal);
  EXPECT_TRUE(two[1].principal);
  EXPECT_FALSE(two[2].principal);
  EXPECT_EQ(two[0].perfil, "normal");
  EXPECT_EQ(two[1].perfil, "normal");
  EXPECT_EQ(two[2].perfil, "leve");

  std::vector<Conta> nobody = {conta("a", "a"), conta("b", "b")};
  normalize_contas(nobody);
  EXPECT_TRUE(nobody[0].principal);
  EXPECT_FALSE(nobody[1].principal);
}

TEST(ContasFile, ReadingRepairsAndRefuses) {
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += (i > 1 ? "," : "") + account_json(numbered("c", i), numbered("p", i));
  struct Case {
    const char* name;
    std::string doc;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"twelve read as ten",
       R"({"versao":1,"contas":[)" + twelve + "]}",
       {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"}},
      {"a login with a space is dropped",
       R"({"versao":1,"contas":[)" + account_json("a", "x") + "," + account_json("b", "y z") + "," +
           account_json("c", "w") + "]}",
       {"a", "c"}},
      {"a bad id is dropped",
       R"({"versao":1,"contas":[)" + account_json("a b", "x") + "," + account_json("ok", "y") + "]}",
       {"ok"}},
      {"any versao", R"({"contas":[)" + account_json("a", "x") + R"(],"versao":7})", {"a"}},
      {"no versao", R"({"contas":[)" + account_json("a", "x") + "]}", {}},
      {"no contas", R"({"versao":1})", {}},
      {"a repeated key", R"({"versao":1,"contas":[{"id":"a","id":"b","apelido":"n","conta":"x"}]})", {}},
      {"an account without a login", R"({"versao":1,"contas":[{"id":"a","apelido":"n"}]})", {}},
      {"trailing text", R"({"versao":1,"contas":[]} x)", {}},
      {"not json", "contas", {}},
      {"unknown keys and the array form",
       R"({"novo":[1],"versao":1,"contas":[["a","n","x"],["b","n","y","",true,"leve",true,true,true]]})",
       {"a", "b"}},
      {"white space after the document", "{\"versao\":1,\"contas\":[]}\n ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    s.write_doc(c.doc);
    EXPECT_EQ(ids(load_contas(s.env())), c.ids);
    EXPECT_TRUE(load_contas_for_change(s.env()).has_value());
  }
}

TEST(ContasFile, FieldsDefaultsAndPrincipalAfterReading) {
  Store s;
  s.write_doc(R"({"versao":1,"contas":[{"id":"a","apelido":"A","conta":"x","perfil":"Leve"},)"
              R"(["b","B","y","ABCDEF",true,"leve",true,true,true],)"
              R"({"id":"c","apelido":"C","conta":"z","principal":true}]})");
  auto list = load_contas(s.env());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].hash, "");
  EXPECT_EQ(list[0].perfil, "normal");
  EXPECT_FALSE(list[0].principal);
  EXPECT_EQ(list[1].hash, "ABCDEF");
  EXPECT_EQ(list[1].perfil, "leve");
  EXPECT_TRUE(list[1].principal && list[1].reabrir && list[1].marcada && list[1].senhaErrada);
  EXPECT_FALSE(list[2].principal) << "the earlier principal wins";
  // Reading never writes back.
  EXPECT_EQ(s.stored_doc().find("Leve") != std::string::npos, true);
}

TEST(ContasFile, SavesCompactSealedPrivateAndReadsBack) {
  Store s;
  std::vector<Conta> list = {conta("c1", "Alpha", true), conta("c2", "beta")};
  list[1].perfil = "leve";
  list[1].marcada = true;
  ASSERT_TRUE(save_contas(s.env(), list));
  EXPECT_EQ(s.stored_doc(),
            R"({"versao":1,"contas":[{"id":"c1","apelido":"Alpha","conta":"Alpha","hash":")" + std::string(64, 'A') +
                R"(","principal":true,"perfil":"normal","reabrir":false,"marcada":false,"senhaErrada":false},)"
                R"({"id":"c2","apelido":"beta","conta":"beta","hash":")" +
                std::string(64, 'A') +
                R"(","principal":false,"perfil":"leve","reabrir":false,"marcada":true,"senhaErrada":false}]})");
  EXPECT_EQ(load_contas(s.env()), list);
  struct stat st {};
  ASSERT_EQ(::stat(launcher_dir(s.root()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(s.dat().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(launcher_dir(s.root()) / "contas.tmp"));
  EXPECT_EQ(test::read_file(s.dat()).find("Alpha"), std::string::npos);
}

TEST(ContasFile, BlobsThatDoNotOpenReadAsEmptyAndAreReplaced) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& good)> spoil;
  };
  const std::vector<Case> cases = {
      {"flipped byte",
       [](const std::string& g) {
         std::string b = g;
         b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x10);
         return b;
       }},
      {"truncated", [](const std::string& g) { return g.substr(0, g.size() - 1); }},
      {"cut to the header", [](const std::string& g) { return g.substr(0, 8); }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"another key",
       [](const std::string&) {
         test::TempDir elsewhere;
         platform::UserSealer other(platform::SealOptions{elsewhere.path() / "k", false});
         return other.seal(R"({"versao":1,"contas":[]})", kContasSealContext).value();
       }},
      {"plain json", [](const std::string&) { return std::string(R"({"versao":1,"contas":[]})"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    ASSERT_TRUE(save_contas(s.env(), {conta("c1", "x", true)}));
    test::write_file(s.dat(), c.spoil(test::read_file(s.dat())));
    const std::string spoiled = test::read_file(s.dat());
    EXPECT_TRUE(load_contas(s.env()).empty());
    EXPECT_TRUE(contas_unreadable(s.env()));
    auto for_change = load_contas_for_change(s.env());
    ASSERT_TRUE(for_change);
    EXPECT_TRUE(for_change->empty());
    // The next save replaces what nothing can open, keeping it aside first.
    ASSERT_TRUE(save_contas(s.env(), {conta("c2", "y")}));
    EXPECT_EQ(ids(load_contas(s.env())), std::vector<std::string>{"c2"});
    EXPECT_FALSE(contas_unreadable(s.env()));
    auto kept = unreadable_copies(s.dat());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::read_file(kept[0]), spoiled);
    // A readable store is simply replaced.
    ASSERT_TRUE(save_contas(s.env(), {conta("c3", "z")}));
    EXPECT_EQ(unreadable_copies(s.dat()).size(), 1u);
  }
}

TEST(ContasFile, OnlyTheNewestThreeUnreadableCopiesStay) {
  Store s;
  std::vector<std::string> spoiled;
  for (int i = 0; i < 5; ++i) {
    spoiled.push_back("not a sealed store " + std::to_string(i));
    test::write_file(s.dat(), spoiled.back());
    ASSERT_TRUE(save_contas(s.env(), {conta("c1", "x")}));
    // Two in the same second get names of their own.
    if (i != 1) s.ts.clock.advance(std::chrono::seconds(7));
  }
  auto kept = unreadable_copies(s.dat());
  ASSERT_EQ(kept.size(), 3u);
  std::vector<std::string> bytes;
  for (const auto& p : kept) bytes.push_back(test::read_file(p));
  std::sort(bytes.begin(), bytes.end());
  EXPECT_EQ(bytes, (std::vector<std::string>{spoiled[2], spoiled[3], spoiled[4]}));
  EXPECT_EQ(ids(load_contas(s.env())), std::vector<std::string>{"c1"});
}

TEST(ContasFile, AFailedMoveAsideStopsTheSaveAndKeepsTheStore) {
  Store s;
  test::write_file(s.dat(), "damaged");
  s.ts.files.fail(
      test::FileOp::Rename, [](const fs::path& p) { return p.filename().string().starts_with("contas.dat.ilegivel-"); },
      EACCES);
  auto r = save_contas(s.env(), {conta("c1", "x")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "disk");
  EXPECT_EQ(test::read_file(s.dat()), "damaged");
  EXPECT_TRUE(unreadable_copies(s.dat()).empty());
}

TEST(ContasFile, WriteFailuresMapAndKeepTheOldFile) {
  struct Case {
    test::FileOp op;
    std::string name;
    int err;
    std::string code;
  };
  const std::vector<Case> cases = {
      {test::FileOp::WriteAtomic, "contas.dat", ENOSPC, "space"},
      {test::FileOp::WriteAtomic, "contas.dat", EBUSY, "in-use"},
      {test::FileOp::WriteAtomic, "contas.dat", EACCES, "disk"},
      {test::FileOp::CreateDirs, "launcher", EIO, "io"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Store s;
    ASSERT_TRUE(save_contas(s.env(), {conta("c1", "x")}));
    const std::string before = test::read_file(s.dat());
    s.ts.files.fail_name(c.op, c.name, c.err);
    auto r = save_contas(s.env(), {conta("c2", "y")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(test::read_file(s.dat()), before);
  }
}

TEST(ContasFile, AnUnreachableKeyFailsTheSaveAndChangesNothing) {
  Store s;
  ASSERT_TRUE(save_contas(s.env(), {conta("c1", "x")}));
  const std::string before = test::read_file(s.dat());
  // The same user's key file, opened to others since: not used.
  ::chmod((s.ts.config_home.path() / "zev-launcher" / platform::KeyFile::kName).c_str(), 0644);
  platform::UserSealer fresh(platform::SealOptions{s.ts.config_home.path() / "zev-launcher", false});
  s.ts.state->services.sealer = &fresh;
  EXPECT_TRUE(load_contas(s.env()).empty());
  auto for_change = load_contas_for_change(s.env());
  ASSERT_FALSE(for_change);
  EXPECT_EQ(for_change.error().code, "io");
  EXPECT_NE(for_change.error().detail.find("arquivo de chave"), std::string::npos) << for_change.error().detail;
  auto r = save_contas(s.env(), {conta("c2", "y")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
  EXPECT_NE(r.error().detail.find("seal.key"), std::string::npos) << r.error().detail;
  EXPECT_EQ(test::read_file(s.dat()), before);
}

TEST(ContasFile, APassingReadErrorFailsEveryChangeAndWritesNothing) {
  Store s;
  ASSERT_TRUE(save_contas(s.env(), {conta("c1", "x", true), conta("c2", "y")}));
  const std::string before = test::read_file(s.dat());
  s.ts.files.fail_name(test::FileOp::Read, "contas.dat", EACCES);
  EXPECT_TRUE(load_contas(s.env()).empty());
  auto r = change_contas(s.env(), [](std::vector<Conta>& list) -> Status {
    list.push_back(conta("c3", "z"));
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "disk");
  EXPECT_EQ(test::read_file(s.dat()), before);
}

TEST(ContasMigration, Cases) {
  const std::string hex_mixed = std::string(32, 'a') + std::string(32, 'F');
  struct Case {
    const char* name;
    std::string text;  // sealed into login.dat
    bool migrated;
  };
  const std::vector<Case> cases = {
      {"done", "Player\t" + hex_mixed, true},
      {"a line break after the hash", "Player\t" + hex_mixed + "\n", false},
      {"no tab", "Player " + hex_mixed, false},
      {"a login with a space", "Pla yer\t" + hex_mixed, false},
      {"an empty login", "\t" + hex_mixed, false},
      {"63 digits", "Player\t" + hex_mixed.substr(1), false},
      {"not hexadecimal", "Player\t" + std::string(63, 'a') + "g", false},
      {"not UTF-8", "Pl\xFF\t" + hex_mixed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    s.write_sealed(s.login_dat(), c.text);
    auto list = load_contas(s.env());
    if (c.migrated) {
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].id, "c1");
      EXPECT_EQ(list[0].conta, "Player");
      EXPECT_EQ(list[0].apelido, "Player");
      EXPECT_EQ(list[0].hash, hex_mixed) << "its case as stored";
      EXPECT_TRUE(list[0].principal);
      EXPECT_EQ(list[0].perfil, "normal");
      EXPECT_FALSE(fs::exists(s.login_dat()));
      EXPECT_EQ(load_contas(s.env()), list) << "kept in contas.dat";
    } else {
      EXPECT_TRUE(list.empty());
      EXPECT_TRUE(fs::exists(s.login_dat()));
      EXPECT_FALSE(fs::exists(s.dat()));
    }
  }
}

TEST(ContasMigration, AFailedSaveKeepsLoginDat) {
  Store s;
  s.write_sealed(s.login_dat(), "Player\t" + std::string(64, 'b'));
  s.ts.files.fail_name(test::FileOp::WriteAtomic, "contas.dat", ENOSPC);
  auto list = load_contas(s.env());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].conta, "Player");
  EXPECT_TRUE(fs::exists(s.login_dat()));
  EXPECT_FALSE(fs::exists(s.dat()));
}

TEST(ContasMigration, NotDoneWhileContasDatExistsButCannotBeRead) {
  for (bool sealed_wrong : {false, true}) {
    SCOPED_TRACE(sealed_wrong ? "does not open" : "cannot be read");
    Store s;
    std::vector<Conta> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back(conta(numbered("c", i), numbered("p", i)));
    ASSERT_TRUE(save_contas(s.env(), ten));
    if (sealed_wrong)
      test::write_file(s.dat(), "not sealed");
    else
      s.ts.files.fail_name(test::FileOp::Read, "contas.dat", EACCES);
    const std::string before = test::read_file(s.dat());
    s.write_sealed(s.login_dat(), "Stale\t" + std::string(64, 'c'));
    EXPECT_TRUE(load_contas(s.env()).empty());
    EXPECT_EQ(test::read_file(s.dat()), before);
    EXPECT_TRUE(fs::exists(s.login_dat()));
  }
}

TEST(ContasLock, ConcurrentChangesLoseNothing) {
  Store s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&s, t] {
      auto r = change_contas(s.env(), [t](std::vector<Conta>& list) -> Status {
        list.push_back(conta(numbered("t", t), numbered("login", t)));
        return {};
      });
      EXPECT_TRUE(r);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_contas_locked(s.env()).size(), 8u);
}

TEST(ContasLock, AFailedChangeWritesNothingAndTheLockStaysUsable) {
  Store s;
  ASSERT_TRUE(save_contas(s.env(), {conta("c1", "x")}));
  const std::string before = test::read_file(s.dat());
  auto r = change_contas(s.env(), [](std::vector<Conta>& list) -> Status {
    list.clear();
    return fail("login-empty", "");
  });
  EXPECT_FALSE(r);
  EXPECT_THROW(change_contas(s.env(), [](std::vector<Conta>&) -> Status { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(test::read_file(s.dat()), before);
  EXPECT_EQ(ids(load_contas_locked(s.env())), std::vector<std::string>{"c1"});
}

TEST(ContasLookups, FindAndPrincipal) {
  Store s;
  EXPECT_EQ(principal_login(s.env()), std::nullopt);
  EXPECT_EQ(find_conta(s.env(), "c1"), std::nullopt);
  ASSERT_TRUE(save_contas(s.env(), {conta("c1", "first"), conta("c2", "second", true)}));
  EXPECT_EQ(principal_login(s.env()), "second");
  EXPECT_EQ(find_conta(s.env(), "c1").value().conta, "first");
  EXPECT_EQ(find_conta(s.env(), "C1"), std::nullopt);
}

}  // namespace
}  // namespace zev::clients
