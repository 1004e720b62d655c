/*
 * Exercises the cloud client against a local BankSyncStub. A JSON fixture tells the stub which
 * key, tokens, sessions and failures to know; BackendTest starts a stub before a test and stops it
 * afterwards, and backend() builds clients aimed at its address. Calls return a Result holding
 * either a value or a refusal, so the tests check ok() before reading the value. Where the fixture
 * sets no answer, the stub echoes table, procedure and function requests, which lets the tests
 * inspect what was sent. The BackendConfigTest cases need no stub.
 */
#include "cloud/backend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/bank_sync.hpp"
#include "tools/bank_sync_stub/stub_server.hpp"

namespace corvanel::cloud {
namespace {

constexpr const char* kKey = "cle-publique-essai";

// The account matters beyond the bank block: for a statement sent without a wrapper it becomes the
// external id.
Json statement(const std::string& account, const std::string& fitid, double amount) {
  return Json{{"bank", {{"id", "16958"}, {"account", account}}},
              {"currency", "EUR"},
              {"transactions", Json::array({{{"fitid", fitid}, {"date", "20261201"}, {"amount", amount}, {"name", "VIREMENT"}}})}};
}

// The session entry under "*" serves ids that have no entry of their own, which is how sess_a and
// sess_b both find data. Tests depend on these literals, so a change here must be matched in their
// expectations.
Json fixture() {
  Json results = Json::object();
  // The wrapped form of a result: external id and IBAN stand beside the statement instead of being
  // derived from it.
  results["qonto"] = Json::array({{{"externalId", "qonto:acc-1"}, {"iban", "FR7616958000010000000000001"}, {"statement", statement("FR7616958000010000000000001", "q1", 12.5)}}});
  // A bare statement: the external id comes from its account.
  results["paypal"] = Json::array({statement("PP-42", "p1", -3)});
  // Stripe's null sync time covers the never-synchronised case, which the client must turn into an
  // empty string.
  Json star{{"connections", Json::array({{{"provider", "qonto"}, {"last_sync_at", "2026-12-14T08:00:00Z"}, {"iban_masked", "FR76 •••• 0001"}},
                                          {{"provider", "stripe"}, {"last_sync_at", nullptr}}})},
            {"results", results}};
  return Json{{"publicKey", kKey},
              {"tokens", Json::array({"jeton-utilisateur"})},
              {"readOnlySessions", Json::array({"sess_lecture"})},
              {"failingProviders", {{"mollie", "Mollie indisponible"}}},
              {"answers", {{"declarer_exercice", {{"declared_at", "2026-12-15T10:00:00Z"}, {"declared_by", "u1"}}}}},
              {"sessions", {{"*", star}}}};
}

// Googletest builds a new fixture object for each test, so sync times and connections changed in
// one stub do not reach the next test.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is frozen at 2026-12-15T10:00:00Z, so the sync time the stub records can be
    // compared exactly.
    stub_ = std::make_unique<tools::BankSyncStub>(fixture(), [] { return std::int64_t{1'797'328'800'000}; });
    // A failed bind is fatal here, so the test body is skipped instead of running without a
    // server.
    ASSERT_TRUE(stub_->bind());
    stub_->start();
  }
  void TearDown() override { stub_->stop(); }
  // The address is read from the running stub at call time. The key is a parameter so that a test
  // can present a wrong one.
  Backend backend(std::string key = kKey) const {
    BackendConfig c;
    c.url = stub_->url();
    c.publicKey = std::move(key);
    return Backend(c);
  }
  std::unique_ptr<tools::BankSyncStub> stub_;
};

TEST(BackendConfigTest, DeviceSettingWinsOverTheEnvironment) {
  ::setenv(kUrlVariable, "https://env.example", 1);
  ::setenv(kKeyVariable, "cle-env", 1);
  // The variables belong to the whole process, so they are unset before the test ends; the last
  // two checks confirm that nothing is cached from the earlier reads.
  auto fromEnv = configFromEnvironment();
  EXPECT_EQ(fromEnv.url, "https://env.example");
  EXPECT_EQ(fromEnv.publicKey, "cle-env");
  // The lookup returns nullopt for a setting that does not exist. A found value is trimmed before
  // it is judged, so the padded address wins while the blank key counts as absent and cle-env
  // remains.
  auto overridden = configFromEnvironment([](std::string_view k) -> std::optional<std::string> {
    if (k == kUrlSetting) return "  https://reglage.example  ";
    if (k == kKeySetting) return "   ";  // blank: the environment stays
    return std::nullopt;
  });
  EXPECT_EQ(overridden.url, "https://reglage.example");
  EXPECT_EQ(overridden.publicKey, "cle-env");
  ::unsetenv(kUrlVariable);
  ::unsetenv(kKeyVariable);
  EXPECT_TRUE(configFromEnvironment().url.empty());
  EXPECT_TRUE(configFromEnvironment().publicKey.empty());
}

TEST(BackendConfigTest, WithoutAnAddressEveryCallIsRefused) {
  Backend b(BackendConfig{});
  EXPECT_FALSE(b.configured());
  // One call per entry point, so a path that skipped the configuration check would show up here.
  const std::vector<Result<Json>> calls{
      b.select(Table::profiles),
      b.insert(Table::consentements, Json::object()),
      b.call(Procedure::apercuSuppression, Json::object()),
      b.invoke(Function::viesCheck, Json::object()),
      b.bankSync(Json{{"action", "list"}}),
  };
  for (const auto& r : calls) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.refusal().code, kNotConfigured);
    EXPECT_EQ(r.refusal().message, "Aucun serveur de synchronisation n'est configuré.");
  }
  // The helper built on top of Backend must pass the refusal code through unchanged.
  auto list = listConnections(b, "sess_a");
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.refusal().code, kNotConfigured);
}

TEST(BackendConfigTest, KeysTravelOverHttpsOrStayOnThisMachine) {
  struct Case {
    const char* url;
    bool accepted;  // reaches the network (and fails there: nothing listens)
  };
  // The host is compared whole, not by prefix: 127.0.0.1.example.com is a different host and is
  // refused over plain http. An address with user information or without a scheme is refused too,
  // even when it points at this machine.
  const Case cases[] = {
      {"http://example.com", false},        {"ftp://127.0.0.1:1", false},   {"127.0.0.1:1", false},
      {"http://user@127.0.0.1:1", false},   {"http://127.0.0.1:1", true},   {"http://localhost:1/base/", true},
      {"http://127.0.0.1.example.com", false},
  };
  for (const auto& c : cases) {
    BackendConfig cfg;
    cfg.url = c.url;
    // Keeps the accepted addresses from holding up the test if the connection attempt does not
    // fail at once.
    cfg.connectTimeout = std::chrono::milliseconds(500);
    auto r = Backend(cfg).select(Table::profiles);
    ASSERT_FALSE(r.ok()) << c.url;
    // Both outcomes are failures, so only the code tells them apart: kBadAddress means the address
    // was rejected, kUnreachable that it was accepted and the connection failed.
    EXPECT_EQ(r.refusal().code, c.accepted ? kUnreachable : kBadAddress) << c.url;
  }
}

TEST_F(BackendTest, ListsTheConnectionsOfACompany) {
  auto r = listConnections(backend(), "sess_a");
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_EQ(r.value()[0].provider, "qonto");
  EXPECT_EQ(r.value()[0].lastSyncAt, "2026-12-14T08:00:00Z");
  EXPECT_EQ(r.value()[0].ibanMasked, "FR76 •••• 0001");
  // The fixture gives no such field, so this value is a default.
  EXPECT_EQ(r.value()[0].portee, "prive");
  EXPECT_EQ(r.value()[1].provider, "stripe");
  EXPECT_EQ(r.value()[1].lastSyncAt, "");
}

TEST_F(BackendTest, SyncFetchesEachProviderAndIsolatesAFailure) {
  const auto b = backend();
  // Mollie is placed in the middle on purpose: paypal must still be fetched after the failure. The
  // provider list keeps all three requested names, while results holds only the two that
  // succeeded, in request order.
  auto out = syncProviders(b, "sess_a", {"qonto", "mollie", "paypal"});
  EXPECT_EQ(out.providers, (std::vector<std::string>{"qonto", "mollie", "paypal"}));
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0].provider, "mollie");
  // Searched for, not compared, because the message may carry more than the provider's own text.
  EXPECT_NE(out.errors[0].message.find("Mollie indisponible"), std::string::npos) << out.errors[0].message;
  ASSERT_EQ(out.results.size(), 2u);
  EXPECT_EQ(out.results[0].provider, "qonto");
  EXPECT_EQ(out.results[0].externalId, "qonto:acc-1");
  EXPECT_EQ(out.results[0].iban, "FR7616958000010000000000001");
  EXPECT_EQ(out.results[0].statement["transactions"][0]["fitid"], "q1");
  EXPECT_EQ(out.results[1].provider, "paypal");
  // Paypal's bare statement names no external id, so its account PP-42 is used, and the IBAN stays
  // unset instead of being guessed from that account.
  EXPECT_EQ(out.results[1].externalId, "PP-42");
  EXPECT_FALSE(out.results[1].iban.has_value());
  EXPECT_EQ(out.results[1].statement["bank"]["account"], "PP-42");

  // The server remembers the synchronisation.
  auto list = listConnections(b, "sess_a");
  ASSERT_TRUE(list.ok());
  // The fixture started at 2026-12-14T08:00:00Z; the new value is the stub's frozen clock, written
  // with milliseconds.
  EXPECT_EQ(list.value()[0].lastSyncAt, "2026-12-15T10:00:00.000Z");
}

TEST_F(BackendTest, AccessRulesRefusalsAreDroitRefuse) {
  struct Case {
    const char* what;
    std::string key;
    std::string token;
    std::string session;
  };
  // Each row spoils one thing and keeps the rest acceptable, so a refusal can be traced to that
  // cause. An empty token is not itself a reason for refusal: the other tests sync without one.
  const Case cases[] = {
      {"read-only member", kKey, "", "sess_lecture"},
      {"wrong public key", "autre-cle", "", "sess_a"},
      {"unknown access token", kKey, "jeton-inconnu", "sess_a"},
  };
  for (const auto& c : cases) {
    auto b = backend(c.key);
    b.setAccessToken(c.token);
    auto r = syncProvider(b, c.session, "qonto");
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.refusal().code, kDenied) << c.what;
    EXPECT_EQ(r.refusal().message, "Droit refusé") << c.what;
  }
  // The counterpart of the rows above: a token listed in the fixture is accepted with the right
  // key and a writable session.
  auto b = backend();
  b.setAccessToken("jeton-utilisateur");
  EXPECT_TRUE(syncProvider(b, "sess_a", "qonto").ok());
}

TEST_F(BackendTest, ConnectAddsTheConnectionAndRefusesAnUnknownProvider) {
  const auto b = backend();
  auto accounts = connectProvider(b, "sess_b", "qonto", "login", "secret");
  ASSERT_TRUE(accounts.ok()) << accounts.refusal().message;
  // Only the external id comes back; the IBAN and statement of the same fixture entry are left
  // out.
  EXPECT_EQ(accounts.value(), Json::array({{{"externalId", "qonto:acc-1"}}}));
  // Stripe appears among the listed connections, yet it cannot be connected through this call.
  auto unknown = connectProvider(b, "sess_b", "stripe", "login", "secret");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.refusal().code, "FOURNISSEUR_INCONNU");
}

// Every table, procedure and function reaches its own address with the expected verb and body.
TEST_F(BackendTest, EveryCallOfTheListReachesItsAddress) {
  const auto b = backend();
  // Looping over allTables, and likewise over the procedures and functions below, brings a newly
  // listed entry under test without editing this code.
  for (Table t : allTables()) {
    const std::string name = nameOf(t);
    // The space and ampersand check the escaping: sent raw, the ampersand would end the value and
    // start another query parameter. The echo must return it whole.
    const std::vector<Filter> where{{"session_id", "eq", "sess a&b"}};
    // The requests run while this list is being built; the loop below only examines their echoes.
    // Insert and upsert share POST, so the verb alone does not distinguish them.
    const std::vector<std::pair<const char*, Result<Json>>> calls{
        {"GET", b.select(t, Query{where, "id,updated_at", "updated_at.desc", 5})},
        {"POST", b.insert(t, Json::array({{{"x", 1}}}))},
        {"POST", b.upsert(t, Json::array({{{"x", 1}}}), "id")},
        {"PATCH", b.update(t, where, Json{{"x", 2}})},
        {"DELETE", b.remove(t, where)},
    };
    for (const auto& [method, r] : calls) {
      ASSERT_TRUE(r.ok()) << name << " " << method << ": " << r.refusal().message;
      ASSERT_TRUE(r.value().is_array()) << name;
      const Json& e = r.value()[0];
      EXPECT_EQ(e["kind"], "table");
      EXPECT_EQ(e["name"], name);
      EXPECT_EQ(e["method"], method);
    }
    const auto again = b.select(t, Query{where, "id,updated_at", "updated_at.desc", 5});
    // This reference points into the result, so again must stay alive for the checks that follow.
    const Json& read = again.value()[0];
    EXPECT_EQ(read["query"]["session_id"], "eq.sess a&b");
    EXPECT_EQ(read["query"]["order"], "updated_at.desc");
    EXPECT_EQ(read["query"]["limit"], "5");
    // An empty filter list would address the whole table, so update and remove must refuse it.
    EXPECT_FALSE(b.update(t, {}, Json::object()).ok()) << "a write names its rows";
    EXPECT_FALSE(b.remove(t, {}).ok()) << "a deletion names its rows";
  }
  for (Procedure p : allProcedures()) {
    if (p == Procedure::declarerExercice) continue;  // answered by the fixture
    auto r = b.call(p, Json{{"p_x", 1}});
    ASSERT_TRUE(r.ok()) << nameOf(p);
    EXPECT_EQ(r.value()["kind"], "procedure");
    EXPECT_EQ(r.value()["name"], nameOf(p));
    EXPECT_EQ(r.value()["body"], (Json{{"p_x", 1}}));
  }
  for (Function f : allFunctions()) {
    if (f == Function::bankSync) continue;  // served for real
    auto r = b.invoke(f, Json{{"a", "b"}});
    ASSERT_TRUE(r.ok()) << nameOf(f);
    EXPECT_EQ(r.value()["kind"], "function");
    EXPECT_EQ(r.value()["name"], nameOf(f));
  }
  // The typed procedures name their parameters as the backend expects.
  EXPECT_EQ(b.verifierBasculeE2e("sess_a", Json{{"k", 1}}).value()["body"], (Json{{"p_id", "sess_a"}, {"p_state", {{"k", 1}}}}));
  EXPECT_EQ(b.repondreDemandeMandat("d1", true).value()["body"], (Json{{"p_demande", "d1"}, {"p_accepte", true}}));
  EXPECT_EQ(b.supprimerMonCompte("SUPPRIMER").value()["body"], (Json{{"p_confirmation", "SUPPRIMER"}}));
  EXPECT_EQ(b.enregistrerPush({"https://push", "k", "a", "ua"}).value()["body"],
            (Json{{"p_endpoint", "https://push"}, {"p_p256dh", "k"}, {"p_auth", "a"}, {"p_user_agent", "ua"}}));
  // The fixture answers this procedure, so the check covers how the reply is read into declaredAt
  // and declaredBy, not the parameters sent.
  auto attestation = b.declarerExercice("sess_a", 2025, std::string(64, 'a'));
  ASSERT_TRUE(attestation.ok());
  EXPECT_EQ(attestation.value().declaredAt, "2026-12-15T10:00:00Z");
  EXPECT_EQ(attestation.value().declaredBy, "u1");
}

TEST_F(BackendTest, AnOversizedAnswerIsCutShort) {
  BackendConfig c;
  c.url = stub_->url();
  c.publicKey = kKey;
  // The fixture's connection list is longer than 64 bytes, so the limit is hit on a valid answer.
  // The client reports a refusal instead of handing over a partial list.
  c.maxResponseBytes = 64;
  auto r = listConnections(Backend(c), "sess_a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().code, kUnreachable);
}

TEST_F(BackendTest, AStoppedServerIsUnreachable) {
  // Built before the stop, while the stub can still give its address. TearDown then stops the same
  // stub again, so stop() has to accept a second call.
  const auto b = backend();
  stub_->stop();
  auto r = listConnections(b, "sess_a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().code, kUnreachable);
  EXPECT_EQ(r.refusal().message, "Le serveur de synchronisation ne répond pas.");
}

}  // namespace
}  // namespace corvanel::cloud
