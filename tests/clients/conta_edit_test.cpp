#include "clients/conta_edit.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/test_state.hpp"

namespace zev::clients {
namespace {

namespace fs = std::filesystem;

// "c" + 3 without the concatenation that g++ 12 warns about falsely.
std::string numbered(std::string prefix, int n) {
  prefix.append(std::to_string(n));
  return prefix;
}

struct Accounts {
  test::TestState ts;
  const Env& env() const { return *ts.state; }
  std::string stored() const {
    auto p = contas_path(ts.dir.path());
    return fs::exists(p) ? test::read_file(p) : std::string("(none)");
  }
  std::vector<Conta> list() const { return load_contas_locked(env()); }
};

ContaEdit edit(std::optional<std::string> id, std::string login, std::optional<std::string> senha,
               std::string apelido = "", bool principal = false) {
  ContaEdit e;
  e.id = std::move(id);
  e.conta = std::move(login);
  e.senha = std::move(senha);
  e.apelido = std::move(apelido);
  e.perfil = "normal";
  e.principal = principal;
  return e;
}

// Saves new accounts with the given logins (password "pw").
void seed(Accounts& a, const std::vector<std::string>& logins) {
  for (const auto& l : logins) ASSERT_TRUE(save_conta(a.env(), edit(std::nullopt, l, "pw"))) << l;
}

std::vector<std::string> logins(const std::vector<Conta>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.conta);
  return out;
}

TEST(ContaSalvar, RulesInTheirOrder) {
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    const char* name;
    int stored;  // accounts saved first: "player", then "p2", "p3" ...
    ContaEdit e;
    std::string code, detail;
  };
  const std::vector<Case> cases = {
      {"blank login", 1, edit(std::nullopt, " \t ", "pw"), "login-empty", ""},
      {"blank login before a missing id", 1, edit("nope", "  ", std::nullopt), "login-empty", ""},
      {"space inside the login", 1, edit(std::nullopt, "pla yer", "pw"), "login-account", ""},
      {"login too long", 1, edit(std::nullopt, std::string(33, 'a'), "pw"), "login-account", ""},
      {"non-ASCII login", 1, edit(std::nullopt, "jos\xC3\xA9", "pw"), "login-account", ""},
      {"login rule before the duplicate", 1, edit(std::nullopt, "pla yer", std::nullopt), "login-account", ""},
      {"duplicate by letter case", 1, edit(std::nullopt, "  Player ", "pw"), "conta-repetida", "Player"},
      {"duplicate before the limit", 10, edit(std::nullopt, "PLAYER", std::nullopt), "conta-repetida", "PLAYER"},
      {"duplicate of another account when editing", 2, edit("c1", "P2", "pw"), "conta-repetida", "P2"},
      {"limit before the password", 10, edit(std::nullopt, "new", std::nullopt), "contas-cheias", "10"},
      {"new account without a password", 1, edit(std::nullopt, "new", std::nullopt), "login-empty", ""},
      {"new account with an empty password", 1, edit(std::nullopt, "new", ""), "login-empty", ""},
      {"new account with a bad password character", 1, edit(std::nullopt, "new", "a" + euro), "login-char", ""},
      {"new account with a long password", 1, edit(std::nullopt, "new", std::string(65, 'a')), "login-empty", ""},
      {"editing a missing id", 1, edit("c9", "new", "pw"), "conta-sumiu", "c9"},
      {"ids compare exactly", 1, edit("C1", "fresh", "pw"), "conta-sumiu", "C1"},
      {"an edit under another id is a duplicate", 1, edit("C1", "player", std::nullopt), "conta-repetida", "player"},
      {"changed login without a password", 1, edit("c1", "other", std::nullopt), "login-empty", ""},
      {"changed login with an empty password", 1, edit("c1", "other", ""), "login-empty", ""},
      {"edit with a bad password character", 1, edit("c1", "player", euro), "login-char", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Accounts a;
    std::vector<std::string> seeded = {"player"};
    for (int i = 2; i <= c.stored; ++i) seeded.push_back(numbered("p", i));
    seed(a, seeded);
    const std::string before = a.stored();
    auto r = save_conta(a.env(), c.e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::make(c.code, c.detail));
    EXPECT_EQ(a.stored(), before) << "nothing written";
  }
}

TEST(ContaSalvar, NewAccounts) {
  Accounts a;
  auto first = save_conta(a.env(), edit(std::nullopt, "  Player ", "segredo", "   "));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (ContaView{"c1", "Player", "Player", true, "normal", false, false, false, true}))
      << "first account is principal, blank name becomes the login";
  auto list = a.list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].hash, hash_password("segredo").value());

  ContaEdit e = edit(std::nullopt, "second", "pw",
                     "  Nome\tcom\x7F"
                     "controle\xC2\x85 e mais letras aqui  ");
  e.perfil = "leve";
  e.reabrir = true;
  auto second = save_conta(a.env(), e);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, "c2");
  EXPECT_EQ(second->apelido, "Nomecomcontrole e mais l");
  EXPECT_EQ(second->perfil, "leve");
  EXPECT_TRUE(second->reabrir);
  EXPECT_FALSE(second->principal);

  e = edit(std::nullopt, "third", "pw", std::string(30, 'x'));
  e.perfil = "LEVE";
  auto third = save_conta(a.env(), e);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->apelido, std::string(24, 'x'));
  EXPECT_EQ(third->perfil, "normal");
  // 24 characters, not bytes.
  std::string accents;
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
  auto fourth = save_conta(a.env(), edit(std::nullopt, "fourth", "pw", accents));
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->apelido, accents.substr(0, 48));

  EXPECT_EQ(logins(a.list()), (std::vector<std::string>{"Player", "second", "third", "fourth"}));
}

TEST(ContaSalvar, IdsFillGaps) {
  Accounts a;
  seed(a, {"a", "b", "c", "d"});
  ASSERT_TRUE(remove_conta(a.env(), "c3"));
  EXPECT_EQ(save_conta(a.env(), edit(std::nullopt, "e", "pw")).value().id, "c3");
}

TEST(ContaSalvar, Edits) {
  Accounts a;
  seed(a, {"player", "other"});
  // Only the letter case of its own login: no password needed.
  auto r = save_conta(a.env(), edit("c1", "PLAYER", std::nullopt, "Eu", true));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->conta, "PLAYER");
  EXPECT_EQ(r->apelido, "Eu");
  const std::string old_hash = a.list()[0].hash;
  EXPECT_EQ(old_hash, hash_password("pw").value());

  // A wrong-password mark, then a new login with a new password clears it.
  ASSERT_TRUE(change_contas(a.env(), [](std::vector<Conta>& l) -> Status {
    l[0].senhaErrada = true;
    l[0].marcada = true;
    return {};
  }));
  EXPECT_FALSE(list_contas(a.env())[0].temSenha) << "a refused password is no password";
  EXPECT_TRUE(list_contas(a.env())[0].senhaErrada);
  r = save_conta(a.env(), edit("c1", "renamed", "novo", "", true));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->senhaErrada);
  EXPECT_TRUE(r->temSenha);
  EXPECT_TRUE(r->marcada) << "saving leaves the tick";
  EXPECT_EQ(r->apelido, "renamed");
  EXPECT_EQ(a.list()[0].hash, hash_password("novo").value());

  // A password given without a new login replaces the hash too.
  ASSERT_TRUE(save_conta(a.env(), edit("c2", "other", "outra")));
  EXPECT_EQ(a.list()[1].hash, hash_password("outra").value());
}

TEST(ContaSalvar, Principal) {
  struct Case {
    const char* name;
    int count;
    std::string target;
    bool principal;
    std::vector<bool> expected;
  };
  const std::vector<Case> cases = {
      {"ticking makes the only principal", 3, "c3", true, {false, false, true}},
      {"unticking the principal passes it to the first other", 3, "c1", false, {false, true, false}},
      {"unticking another account changes nothing", 3, "c2", false, {true, false, false}},
      {"a sole account stays principal", 1, "c1", false, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Accounts a;
    std::vector<std::string> names;
    for (int i = 1; i <= c.count; ++i) names.push_back(numbered("login", i));
    seed(a, names);
    ASSERT_TRUE(save_conta(a.env(), edit(c.target, "login" + c.target.substr(1), std::nullopt, "", c.principal)));
    std::vector<bool> got;
    for (const auto& x : a.list()) got.push_back(x.principal);
    EXPECT_EQ(got, c.expected);
  }
  // The principal edited away from first place: the first other account takes it.
  Accounts a;
  seed(a, {"l1", "l2", "l3"});
  ASSERT_TRUE(save_conta(a.env(), edit("c2", "l2", std::nullopt, "", true)));
  ASSERT_TRUE(save_conta(a.env(), edit("c2", "l2", std::nullopt, "", false)));
  EXPECT_TRUE(a.list()[0].principal);
}

TEST(ContaSalvar, TheLimitIsTen) {
  Accounts a;
  std::vector<std::string> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back(numbered("p", i));
  seed(a, ten);
  auto eleventh = save_conta(a.env(), edit(std::nullopt, "eleven", "pw"));
  ASSERT_FALSE(eleventh);
  EXPECT_EQ(eleventh.error(), AppError::make("contas-cheias", "10"));
  // Editing still works at the limit.
  EXPECT_TRUE(save_conta(a.env(), edit("c10", "p10", "new")));
  EXPECT_EQ(a.list().size(), 10u);
}

TEST(ContaSalvar, AFailedWriteAnswersItsErrorAndKeepsTheStore) {
  Accounts a;
  seed(a, {"player"});
  const std::string before = a.stored();
  a.ts.files.fail_name(test::FileOp::WriteAtomic, "contas.dat", ENOSPC);
  auto r = save_conta(a.env(), edit(std::nullopt, "new", "pw"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "space");
  EXPECT_EQ(a.stored(), before);
}

TEST(ContaSalvar, AReadErrorStopsEveryChange) {
  Accounts a;
  seed(a, {"one", "two", "three"});
  const std::string before = a.stored();
  a.ts.files.fail_name(test::FileOp::Read, "contas.dat", EIO);
  EXPECT_TRUE(list_contas(a.env()).empty());
  auto saved = save_conta(a.env(), edit(std::nullopt, "four", "pw"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "io");
  for (const Status& s : {remove_conta(a.env(), "c1"), mark_contas(a.env(), {"c2"})}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, "io");
  }
  EXPECT_EQ(a.stored(), before);
}

TEST(ContaRemover, RemovesAndPassesThePrincipalOn) {
  Accounts a;
  seed(a, {"a", "b", "c"});
  ASSERT_TRUE(remove_conta(a.env(), "c1"));
  auto list = a.list();
  EXPECT_EQ(logins(list), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(list[0].principal);

  // An unknown id rewrites the store and answers null.
  const std::string before = a.stored();
  ASSERT_TRUE(remove_conta(a.env(), "C2"));
  EXPECT_NE(a.stored(), before) << "sealed again with a fresh nonce";
  EXPECT_EQ(logins(a.list()), (std::vector<std::string>{"b", "c"}));

  ASSERT_TRUE(remove_conta(a.env(), "c2"));
  ASSERT_TRUE(remove_conta(a.env(), "c3"));
  EXPECT_TRUE(a.list().empty());
  EXPECT_EQ(list_contas(a.env()), std::vector<ContaView>{});
}

TEST(ContasMarcar, TicksExactlyTheListed) {
  Accounts a;
  seed(a, {"a", "b", "c"});
  ASSERT_TRUE(mark_contas(a.env(), {"c3", "c1", "c1", "zz", "C2"}));
  std::vector<bool> got;
  for (const auto& v : list_contas(a.env())) got.push_back(v.marcada);
  EXPECT_EQ(got, (std::vector<bool>{true, false, true}));
  ASSERT_TRUE(mark_contas(a.env(), {}));
  for (const auto& v : list_contas(a.env())) EXPECT_FALSE(v.marcada);
}

TEST(ContaView, JsonHasNoHash) {
  Conta c;
  c.id = "c1";
  c.apelido = "N\"ome";
  c.conta = "login";
  c.hash = std::string(64, 'F');
  c.principal = true;
  c.perfil = "leve";
  EXPECT_EQ(conta_view_to_json(conta_view(c)),
            R"({"id":"c1","apelido":"N\"ome","conta":"login","principal":true,"perfil":"leve","reabrir":false,)"
            R"("marcada":false,"senhaErrada":false,"temSenha":true})");
  c.hash.clear();
  EXPECT_FALSE(conta_view(c).temSenha);
  EXPECT_EQ(conta_views_to_json({}), "[]");
}

}  // namespace
}  // namespace zev::clients
