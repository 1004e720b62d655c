// Updates: version order, the manifest, the fingerprint journal, minisign signatures, the check throttle,
// and the install against a loopback server (download, signature, unpacking, nothing written on refusal).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "shell/update.hpp"
#include "shell/update_client.hpp"
#include "store/device_store.hpp"
#include "tests/shell/update_stub.hpp"

namespace corvanel::shell {
namespace {

namespace fs = std::filesystem;
using corvanel::testing::base64;
using corvanel::testing::MinisignKey;
using corvanel::testing::readAll;
using corvanel::testing::tarGz;
using corvanel::testing::UpdateStub;
using corvanel::testing::writeAll;

// The same text cut into lines of `width` characters.
std::string wrapped(std::string_view s, size_t width, std::string_view lineBreak) {
  std::string out;
  // Breaks go between chunks and not after the last one, which substr cuts to what is left: 10
  // characters at width 4 give 4, 4 and 2. A width of 0 would never end.
  for (size_t i = 0; i < s.size(); i += width) {
    if (i) out += lineBreak;
    out += s.substr(i, width);
  }
  return out;
}

std::string crlf(std::string_view s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Reduces a comparison result to -1, 0 or 1, so the version test depends on the direction and not
// on the size of what compareVersions returns.
int sign(int v) { return (v > 0) - (v < 0); }

// The name must be unique within the process: a second call with the same one deletes the first
// caller's folder.
fs::path freshDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("corvanel-maj-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Every file under `dir` with its content ("-> target" for a link), to see that nothing moved.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Folders are recorded too, so an empty folder left behind changes the snapshot. The map sorts
  // by path, which makes two snapshots comparable whatever order the directory is read in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    // Tested before is_regular_file, which follows links and would record a link to a file as a
    // plain copy of its content.
    if (e.is_symlink()) out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) out[rel] = readAll(e.path());
    else out[rel] = "/";
  }
  return out;
}

// ---- versions, manifest --------------------------------------------------------------------------------

TEST(UpdateVersions, CompareOnTheirFirstThreeNumbers) {
  // `order` is the expected sign for a against b. A missing or empty part counts as 0, so "1.42"
  // is below "1.42.1" at the third number, while "2" beats "1.99.99" at the first. "v2.0.0" equals
  // "0.0.0" because its first part does not start with a digit. The last row has a number too
  // large for a signed 64-bit integer, which must still rank above 9 and not wrap.
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.42.10", "1.42.9", 1},
      {"1.43", "1.43.0", 0},
      {"1.42", "1.42.1", -1},
      {"2", "1.99.99", 1},
      {"1.42.0.9", "1.42.0", 0},      // a fourth part is not read
      {"1.42.10-rc1", "1.42.10", 0},  // leading digits of a part, as parseInt
      {"1.42.rc1", "1.42.0", 0},      // no leading digit: 0
      {"1..3", "1.0.3", 0},
      {"v2.0.0", "0.0.0", 0},
      {"", "0.0.0", 0},
      {" 1.43.0 ", "1.43.0", 0},
      {"01.002.3", "1.2.3", 0},
      {"1.42.99999999999999999999", "1.42.9", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compareVersions(c.a, c.b)), c.order) << c.a << " / " << c.b;
    // Swapping the arguments must turn the sign round, which catches a comparison that treats its
    // two sides differently.
    EXPECT_EQ(sign(compareVersions(c.b, c.a)), -c.order) << c.b << " / " << c.a;
  }
}

TEST(UpdateManifest, ReadsTheOfferAndItsOnlyPlatform) {
  auto m = readManifest(Json::parse(R"({"version":" 1.43.0 ","body":"Corrections","type":"major","min_from":"1.40.0",
    "platforms":{"linux-x86_64":{"signature":"c2ln","url":"https://exemple.fr/a.tar.gz"}}})"));
  ASSERT_TRUE(m.ok());
  // The spaces around the version in the JSON are trimmed. With no "notes" key, "body" supplies
  // the notes; the next manifest shows that "notes" wins when both are there.
  EXPECT_EQ(m.value().version, "1.43.0");
  EXPECT_EQ(m.value().notes, "Corrections");
  EXPECT_TRUE(m.value().major);
  EXPECT_EQ(m.value().minFrom, "1.40.0");
  EXPECT_EQ(m.value().platform, "linux-x86_64");
  EXPECT_EQ(m.value().signature, "c2ln");
  EXPECT_EQ(m.value().url, "https://exemple.fr/a.tar.gz");
  EXPECT_FALSE(manifestProblem(m.value()));

  auto notes = readManifest(Json::parse(R"({"version":"1.43.0","notes":"Notes","body":"Corps","type":"minor"})"));
  EXPECT_EQ(notes.value().notes, "Notes");
  EXPECT_FALSE(notes.value().major);
  EXPECT_EQ(manifestProblem(notes.value()), JournalOutcome::plateformeIndeterminee);

  auto two = readManifest(Json::parse(R"({"version":"1.43.0","platforms":{
    "linux-x86_64":{"signature":"a","url":"https://a"},"darwin-aarch64":{"signature":"b","url":"https://b"}}})"));
  EXPECT_EQ(manifestProblem(two.value()), JournalOutcome::plateformeIndeterminee);
  // With two entries neither is picked, rather than the first one.
  EXPECT_TRUE(two.value().platform.empty());

  // All three texts are valid JSON, so the refusal comes from readManifest: a blank version, a
  // document that is not an object and a version that is not a string.
  for (const char* bad : {R"({"version":"  "})", R"([])", R"({"version":143})"}) {
    auto r = readManifest(Json::parse(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.refusal().message, "Manifeste de mise à jour illisible ou incomplet.");
  }
}

// ---- fingerprint journal -------------------------------------------------------------------------------

Json manifestWith(const std::string& version, const Json& platforms) {
  return Json{{"version", version}, {"platforms", platforms}};
}

// Each row gives checkJournal a manifest, says whether a journal address is configured and what
// fetching it yields, then fixes the outcome, its text, the number of fetches and the log line.
// The manifest is judged before the journal is fetched, so rows with a manifest problem expect 0
// fetches. An unconfigured journal takes precedence over that: its row has no platform, yet the
// outcome is journalInactif.
TEST(UpdateJournal, EachOutcomeWithItsTextAndLogLine) {
  const std::string sig = "dW50cnVzdGVkIGNvbW1lbnQ6IGV4ZW1wbGUK\nUldTZXhlbXBsZQ==";
  const Json one = Json{{"linux-x86_64", Json{{"signature", sig}, {"url", "https://x/a.tar.gz"}}}};
  const Json m = manifestWith("1.43.0", one);
  // Builds a journal whose first entry is another version, so the search has to go past it, and
  // whose matching version is padded with spaces. The signature sits either inside the platform
  // map or, when platforms are a plain list, on the entry itself.
  const auto journalOf = [](const Json& plateformes, const std::string& signatureOnEntry = "") {
    Json entry{{"version", " 1.43.0 "}, {"plateformes", plateformes}};
    if (!signatureOnEntry.empty()) entry["signature"] = signatureOnEntry;
    return json::stringify(Json{{"versions", Json::array({Json{{"version", "1.42.0"}}, entry})}});
  };
  // The same characters as `sig` with breaks and spaces in other places; it matches only if
  // whitespace is ignored throughout.
  const std::string sameOtherBreaks = "dW50cnVzdGVkIGNvbW1lbnQ6\r\n  IGV4ZW1wbGUKUldTZXhlbXBsZQ==\n";

  const struct {
    const char* name;
    Json manifest;
    bool configured;
    // What the fetch returns; no value stands for a journal that could not be reached.
    std::optional<std::string> journal;
    JournalOutcome outcome;
    const char* text;
    int fetches;
  } cases[] = {
      {"conforme, platforms as a map, other line breaks", m, true,
       journalOf(Json{{"linux-x86_64", Json{{"signature", sameOtherBreaks}}}}), JournalOutcome::conforme,
       "Version publiée au journal, signature conforme.", 1},
      {"conforme, the platform's value is the signature", m, true, journalOf(Json{{"linux-x86_64", sameOtherBreaks}}),
       JournalOutcome::conforme, "Version publiée au journal, signature conforme.", 1},
      {"conforme, platforms as a list", m, true, journalOf(Json::array({"darwin-aarch64", "linux-x86_64"}), sig),
       JournalOutcome::conforme, "Version publiée au journal, signature conforme.", 1},
      {"no journal address", manifestWith("1.43.0", Json::object()), false, std::nullopt,
       JournalOutcome::journalInactif, "Vérification inactive : aucun journal d'empreintes n'est publié.", 0},
      {"no version", manifestWith(" ", one), true, std::nullopt, JournalOutcome::manifesteIllisible,
       "Manifeste de mise à jour illisible ou incomplet.", 0},
      {"no signature", manifestWith("1.43.0", Json{{"linux-x86_64", Json{{"signature", " \n"}}}}), true,
       std::nullopt, JournalOutcome::manifesteIllisible, "Manifeste de mise à jour illisible ou incomplet.", 0},
      {"two platforms", manifestWith("1.43.0", Json{{"linux-x86_64", one["linux-x86_64"]}, {"win-x64", one["linux-x86_64"]}}),
       true, std::nullopt, JournalOutcome::plateformeIndeterminee, "Plateforme de la mise à jour indéterminée.", 0},
      {"journal unreachable", m, true, std::nullopt, JournalOutcome::journalInjoignable,
       "Journal d'empreintes injoignable.", 1},
      {"journal not JSON", m, true, std::string("<html>"), JournalOutcome::journalIllisible,
       "Journal d'empreintes illisible.", 1},
      {"versions not a list", m, true, std::string(R"({"versions":{}})"), JournalOutcome::journalIllisible,
       "Journal d'empreintes illisible.", 1},
      {"version missing", m, true, std::string(R"({"versions":[{"version":"1.42.0"}]})"),
       JournalOutcome::versionAbsente, "Cette version ne figure pas au journal d'empreintes.", 1},
      {"platform missing from the map", m, true, journalOf(Json{{"darwin-aarch64", Json{{"signature", sig}}}}),
       JournalOutcome::plateformeAbsente, "Cette plateforme ne figure pas au journal pour cette version.", 1},
      {"platform missing from the list", m, true, journalOf(Json::array({"darwin-aarch64"}), sig),
       JournalOutcome::plateformeAbsente, "Cette plateforme ne figure pas au journal pour cette version.", 1},
      {"other signature", m, true, journalOf(Json{{"linux-x86_64", Json{{"signature", sig + "A"}}}}),
       JournalOutcome::signatureDivergente, "La signature publiée ne correspond pas à celle annoncée.", 1},
  };
  for (const auto& c : cases) {
    int fetches = 0;
    ::testing::internal::CaptureStderr();
    const auto d = checkJournal(c.manifest, c.configured, [&]() {
      ++fetches;
      return c.journal;
    });
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.outcome, c.outcome) << c.name;
    EXPECT_EQ(textOf(d.outcome), std::string(c.text)) << c.name;
    // Two outcomes let an update go on: a matching journal, and no journal configured. The others,
    // including an unreachable journal, block it.
    EXPECT_EQ(d.accepted(), c.outcome == JournalOutcome::conforme || c.outcome == JournalOutcome::journalInactif);
    EXPECT_EQ(fetches, c.fetches) << c.name;
    const std::string code = c.outcome == JournalOutcome::journalInactif ? "INACTIVE" : codeOf(c.outcome);
    // The log shows the trimmed version, so the blank version of the "no version" row ends the
    // line with "(v)".
    const std::string version = c.manifest["version"] == " " ? "" : c.manifest["version"].get<std::string>();
    EXPECT_EQ(log, "[maj] journal d'empreintes : " + code + " — " + c.text + " (v" + version + ")\n") << c.name;
  }
}

// ---- minisign ------------------------------------------------------------------------------------------

class UpdateSignature : public ::testing::Test {
 protected:
  // Making keys runs an external command, so both pairs are made once for all tests of the suite.
  // Without minisign the pointers stay null, which SetUp reads as the sign to skip.
  static void SetUpTestSuite() {
    if (!corvanel::testing::haveMinisign()) return;
    dir_ = new fs::path(freshDir("cles"));
    key_ = new MinisignKey(*dir_ / "a");
    other_ = new MinisignKey(*dir_ / "b");
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    // This runs without minisign as well: deleting a null pointer does nothing, but dereferencing
    // dir_ would crash, hence the test. The folder goes before the path object that names it.
    if (dir_) fs::remove_all(*dir_);
    delete dir_;
    key_ = other_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so neither the ASSERT
    // below nor a test dereferences a null key.
    if (!key_) GTEST_SKIP() << "minisign absent";
    ASSERT_TRUE(key_->ok() && other_->ok());
  }
  static fs::path* dir_;
  static MinisignKey* key_;
  static MinisignKey* other_;
};
fs::path* UpdateSignature::dir_ = nullptr;
MinisignKey* UpdateSignature::key_ = nullptr;
MinisignKey* UpdateSignature::other_ = nullptr;

TEST_F(UpdateSignature, AcceptsEachFormOfTheKeyAndTheSignature) {
  // A line break and control bytes in the data show that it is treated as raw bytes, not as text.
  const std::string data = "une archive\n\x01\x02";
  const std::string keyFile = key_->publicKeyFile();
  // The key file is a comment line followed by the key, so what comes after the first line break
  // is the bare key.
  const std::string keyLine = keyFile.substr(keyFile.find('\n') + 1);
  // Four key forms, both signature kinds and five signature forms give 40 combinations, and all
  // must pass.
  for (const std::string& key : {base64(keyFile), keyFile, keyLine, crlf(keyFile)}) {
    for (bool legacy : {false, true}) {
      const std::string minisig = key_->sign(data, legacy);
      ASSERT_FALSE(minisig.empty());
      for (const std::string& sig : {base64(minisig), wrapped(base64(minisig), 60, "\r\n"), wrapped(base64(minisig), 76, "\n"),
                                     minisig, crlf(minisig)}) {
        const auto r = verifySignature(key, sig, data);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message) << " legacy=" << legacy;
      }
    }
  }
}

// The rows start from a key, signature and data that fit together and spoil one of them. The code
// matters as well: a signature by another key must be told apart from a damaged one.
TEST_F(UpdateSignature, RefusesAnyDoubt) {
  const std::string data = "une archive";
  const std::string key = base64(key_->publicKeyFile());
  const std::string minisig = key_->sign(data);
  std::string flippedData = data;
  flippedData[3] ^= 1;
  // The trusted comment is covered by the global signature.
  std::string otherComment = minisig;
  // The text must match the one MinisignKey::sign passes with -t; if it were not found, replace
  // would throw.
  otherComment.replace(otherComment.find("corvanel test"), 13, "corvanel TEST");
  // A bit of the signature itself (the second line's base64, past "RUQ" = "ED").
  std::string flippedSig = minisig;
  // Base64 digit 20 encodes the start of byte 15 (20 * 6 / 8). In the minisign layout 2 algorithm
  // bytes and 8 key id bytes come first, so byte 15 lies in the signature proper and the key id
  // still matches.
  const size_t line2 = flippedSig.find('\n') + 1;
  // Choosing between two letters makes sure the digit changes and stays valid base64, so the text
  // is still readable and the refusal is for the signature.
  flippedSig[line2 + 20] = flippedSig[line2 + 20] == 'A' ? 'B' : 'A';

  const struct {
    const char* name;
    std::string key;
    std::string signature;
    std::string data;
    const char* code;
  } cases[] = {
      {"byte flipped in the data", key, minisig, flippedData, "SIGNATURE_INVALIDE"},
      {"legacy signature, byte flipped", key, key_->sign(data, true), flippedData, "SIGNATURE_INVALIDE"},
      {"trusted comment changed", key, otherComment, data, "SIGNATURE_INVALIDE"},
      {"signature bytes changed", key, flippedSig, data, "SIGNATURE_INVALIDE"},
      {"signed by another key", key, other_->sign(data), data, "CLE_DIFFERENTE"},
      {"no key", "  ", minisig, data, "CLE_ABSENTE"},
      {"unreadable key", "pas une clé", minisig, data, "CLE_ILLISIBLE"},
      {"unreadable signature", key, "pas une signature", data, "SIGNATURE_ILLISIBLE"},
      {"signature cut short", key, minisig.substr(0, minisig.find("trusted comment")), data, "SIGNATURE_ILLISIBLE"},
  };
  for (const auto& c : cases) {
    const auto r = verifySignature(c.key, c.signature, c.data);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.refusal().code, c.code) << c.name;
  }
}

// ---- throttle ------------------------------------------------------------------------------------------

TEST(UpdateThrottle, DueWhenTheLastCompletedCheckIsSixHoursOld) {
  const std::int64_t now = 1'800'000'000'000;
  const auto at = [](std::int64_t ms) { return std::optional<std::string>(std::to_string(ms)); };
  // The boundary is inclusive: a check exactly kCheckIntervalMs old is due, one a millisecond
  // younger is not. A time in the future is due at once, since waiting for it would put checks off
  // for as long as the clock had been ahead. Text that is not a number counts as no check at all.
  const struct {
    std::optional<std::string> last;
    bool force;
    bool due;
  } cases[] = {
      {std::nullopt, false, true},
      {at(now - kCheckIntervalMs), false, true},
      {at(now - kCheckIntervalMs + 1), false, false},
      {at(now - 60'000), false, false},
      {at(now - 60'000), true, true},
      {at(now + 3'600'000), false, true},  // clock set back
      {std::string("illisible"), false, true},
      {std::string(""), false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(checkDue(c.last, now, c.force), c.due) << c.last.value_or("(absent)");
}

// ---- against a loopback server -------------------------------------------------------------------------

class UpdateClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test, named after it. target_ is a subfolder of its own, so keys, sources and
    // archives written beside it in dir_ do not show in snapshots of the target.
    dir_ = freshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    target_ = dir_ / "programme";
    fs::create_directories(target_);
    config_.endpoint = stub_.url("/desktop/latest.json");
    config_.current = "1.42.0";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Publishes `archive` as version 1.43.0, signed by `key`, with its journal entry.
  void publish(const MinisignKey& key, const std::string& archive, const std::string& servedArchive = "") {
    // The signature covers `archive` even when other bytes are served, which is how a test gets a
    // damaged download.
    const std::string sig = base64(key.sign(archive));
    stub_.serve("/fichiers/corvanel-1.43.0.tar.gz", servedArchive.empty() ? archive : servedArchive);
    // The manifest points at /telecharger, which redirects to the file, so the hit count of
    // /telecharger tells whether a download was begun.
    stub_.redirect("/telecharger", "/fichiers/corvanel-1.43.0.tar.gz");
    manifest_ = Json{{"version", "1.43.0"},
                     {"notes", "Nouveautés"},
                     {"platforms", Json{{"linux-x86_64", Json{{"signature", sig}, {"url", stub_.url("/telecharger")}}}}}};
    stub_.serve("/desktop/latest.json", json::stringify(manifest_));
    // The journal holds the same signature cut at another width.
    stub_.serve("/journal.json", json::stringify(Json{
                                     {"versions", Json::array({Json{{"version", "1.43.0"},
                                                                    {"plateformes", Json{{"linux-x86_64", Json{{"signature", wrapped(sig, 64, "\n")}}}}}}})}}));
    config_.journal = stub_.url("/journal.json");
    config_.publicKey = base64(key.publicKeyFile());
  }

  // Public: the case tables below change them through a reference to the fixture.
 public:
  fs::path dir_, target_;
  // Google Test builds a new fixture for each test, so the hit counts start at zero.
  UpdateStub stub_;
  UpdateConfig config_;
  // The manifest last published, kept so that a case can serve an altered copy.
  Json manifest_;
};

TEST_F(UpdateClient, ACheckIsStoredOnlyWhenCompleted) {
  auto device = store::DeviceStore::open(dir_ / "donnees");
  const std::int64_t t0 = 1'800'000'000'000;

  auto failed = checkForUpdate(*device, config_, t0, false);  // nothing served yet: 404
  EXPECT_FALSE(failed.controle);
  EXPECT_FALSE(failed.erreur.empty());
  EXPECT_FALSE(device->setting(kLastCheckSetting));
  EXPECT_EQ(stub_.hits("/desktop/latest.json"), 1);

  stub_.serve("/desktop/latest.json", R"({"version":"1.43.0","type":"major","min_from":"1.42.5","notes":"N",
    "platforms":{"linux-x86_64":{"signature":"s","url":"https://x"}}})");
  device->setSetting(kDismissedSetting, "1.43.0");
  auto done = checkForUpdate(*device, config_, t0 + 1, false);
  ASSERT_TRUE(done.controle);
  EXPECT_EQ(device->setting(kLastCheckSetting), std::to_string(t0 + 1));
  const Json j = done.toJson(true);
  EXPECT_EQ(j["disponible"], true);
  EXPECT_EQ(j["version"], "1.43.0");
  EXPECT_EQ(j["majeure"], true);
  EXPECT_EQ(j["minFrom"], "1.42.5");
  // The current 1.42.0 is below min_from 1.42.5, so the update is offered but not installable.
  EXPECT_EQ(j["bloqueeMigration"], true);
  EXPECT_EQ(j["installable"], false);
  EXPECT_EQ(j["reportee"], true);
  EXPECT_EQ(j["courante"], "1.42.0");

  // The last completed check was at t0 + 1, so this one comes a millisecond too early and sends no
  // request.
  EXPECT_FALSE(checkForUpdate(*device, config_, t0 + kCheckIntervalMs, false).controle);
  EXPECT_EQ(stub_.hits("/desktop/latest.json"), 2);
  // Forcing ignores the interval and, being completed, moves the stored time to t0 +
  // kCheckIntervalMs, so the next check is due exactly one interval later.
  EXPECT_TRUE(checkForUpdate(*device, config_, t0 + kCheckIntervalMs, true).controle);
  EXPECT_TRUE(checkForUpdate(*device, config_, t0 + 2 * kCheckIntervalMs, false).controle);
  EXPECT_EQ(stub_.hits("/desktop/latest.json"), 4);

  // A failed check after a completed one leaves the stored time alone.
  stub_.serve("/desktop/latest.json", "{pas du json");
  // Three intervals have passed, so the check does run and fails on the body. As the stored time
  // does not move, the next call is still due.
  EXPECT_FALSE(checkForUpdate(*device, config_, t0 + 5 * kCheckIntervalMs, false).controle);
  EXPECT_EQ(device->setting(kLastCheckSetting), std::to_string(t0 + 2 * kCheckIntervalMs));
}

TEST_F(UpdateClient, InstallsAGoodArchiveOverTheOldFiles) {
  if (!corvanel::testing::haveMinisign()) GTEST_SKIP() << "minisign absent";
  MinisignKey key(dir_ / "cle");
  ASSERT_TRUE(key.ok());
  writeAll(target_ / "corvanel-desktop", "ancien programme");
  writeAll(target_ / "garde.txt", "rien à voir");
  // The mode set here in the source folder has to survive packing and unpacking; lib does not
  // exist in the target yet and has to be created.
  const std::string archive = tarGz(dir_, {{"corvanel-desktop", "nouveau programme"}, {"lib/extra.so", "bibliothèque"}},
                                    "&& chmod 755 corvanel-desktop");
  publish(key, archive);

  std::vector<std::pair<InstallStage, std::uint64_t>> seen;
  std::uint64_t lastTotal = 0;
  ::testing::internal::CaptureStderr();
  auto r = installUpdate(config_, target_, [&](InstallStage s, std::uint64_t received, std::uint64_t total) {
    seen.emplace_back(s, received);
    // The total is kept from the download stage alone, as it is compared with the size of the
    // archive.
    if (s == InstallStage::telechargement) lastTotal = total;
    return true;
  });
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  EXPECT_EQ(r.value().version, "1.43.0");
  EXPECT_EQ(r.value().files, 2u);
  EXPECT_THAT(log, ::testing::HasSubstr("[maj] journal d'empreintes : conforme — Version publiée au journal, signature conforme. (v1.43.0)"));

  EXPECT_EQ(readAll(target_ / "corvanel-desktop"), "nouveau programme");
  EXPECT_EQ(readAll(target_ / "lib/extra.so"), "bibliothèque");
  EXPECT_EQ(readAll(target_ / "garde.txt"), "rien à voir");
  EXPECT_NE(fs::status(target_ / "corvanel-desktop").permissions() & fs::perms::owner_exec, fs::perms::none);
  // Four entries: the program, garde.txt, lib and lib/extra.so.
  EXPECT_EQ(snapshot(target_).size(), 4u) << "no temporary folder left behind";

  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().first, InstallStage::verification);
  EXPECT_EQ(seen.back().first, InstallStage::installation);
  EXPECT_EQ(lastTotal, archive.size());
  EXPECT_EQ(stub_.hits("/telecharger"), 1);
  EXPECT_EQ(stub_.hits("/fichiers/corvanel-1.43.0.tar.gz"), 1);
}

TEST_F(UpdateClient, AFlippedByteInTheArchiveInstallsNothing) {
  if (!corvanel::testing::haveMinisign()) GTEST_SKIP() << "minisign absent";
  MinisignKey key(dir_ / "cle");
  ASSERT_TRUE(key.ok());
  writeAll(target_ / "corvanel-desktop", "ancien programme");
  const std::string archive = tarGz(dir_, {{"corvanel-desktop", "nouveau programme"}});
  std::string flipped = archive;
  // One bit changes and the length stays the same, so the size of the download does not show the
  // damage.
  flipped[flipped.size() / 2] ^= 0x10;
  publish(key, archive, flipped);
  const auto before = snapshot(target_);

  ::testing::internal::CaptureStderr();
  auto r = installUpdate(config_, target_);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().code, "SIGNATURE_INVALIDE");
  // The one hit proves that the refusal came after the download, at the signature check, and not
  // earlier.
  EXPECT_EQ(stub_.hits("/fichiers/corvanel-1.43.0.tar.gz"), 1);
  EXPECT_EQ(snapshot(target_), before);
}

TEST_F(UpdateClient, RefusedBeforeAnyDownload) {
  if (!corvanel::testing::haveMinisign()) GTEST_SKIP() << "minisign absent";
  MinisignKey key(dir_ / "cle");
  ASSERT_TRUE(key.ok());
  writeAll(target_ / "corvanel-desktop", "ancien programme");
  const std::string archive = tarGz(dir_, {{"corvanel-desktop", "nouveau programme"}});
  const auto before = snapshot(target_);

  const struct {
    const char* name;
    // Applied right after publish(), to spoil one thing in an offer that would otherwise install.
    std::function<void(UpdateClient&)> change;
    const char* message;
  } cases[] = {
      {"version missing from the journal",
       [](UpdateClient& t) { t.stub_.serve("/journal.json", R"({"versions":[{"version":"1.42.0"}]})"); },
       "Mise à jour refusée : Cette version ne figure pas au journal d'empreintes."},
      {"journal unreachable", [](UpdateClient& t) { t.stub_.serve("/journal.json", "", 503); },
       "Mise à jour refusée : Journal d'empreintes injoignable."},
      {"two platforms, no journal",
       [](UpdateClient& t) {
         // With a journal configured, two platforms would already be refused by the journal check;
         // without one, the refusal has to come from the install itself.
         t.config_.journal.clear();
         Json m = t.manifest_;
         m["platforms"]["darwin-aarch64"] = m["platforms"]["linux-x86_64"];
         t.stub_.serve("/desktop/latest.json", json::stringify(m));
       },
       "Mise à jour refusée : Plateforme de la mise à jour indéterminée."},
      {"another platform's update",
       [](UpdateClient& t) {
         t.config_.journal.clear();
         t.config_.platform = "darwin-aarch64";
       },
       "Mise à jour refusée : elle est faite pour « linux-x86_64 », pas pour cet ordinateur (« darwin-aarch64 »)."},
      {"not newer", [](UpdateClient& t) { t.config_.current = "1.43.0"; },
       "Aucune version plus récente que 1.43.0 n'est proposée."},
      {"below the migration step",
       [](UpdateClient& t) {
         Json m = t.manifest_;
         // One step above the current 1.42.0, which is enough to block the update although 1.43.0
         // is newer.
         m["min_from"] = "1.42.1";
         t.stub_.serve("/desktop/latest.json", json::stringify(m));
         t.config_.journal.clear();
       },
       "Ta version est antérieure au dernier palier de migration : réinstalle corvanel depuis le site plutôt que de "
       "mettre à jour."},
      {"no public key", [](UpdateClient& t) { t.config_.publicKey.clear(); },
       "Aucune clé publique de mise à jour n'est configurée : l'installation est refusée."},
  };
  for (const auto& c : cases) {
    // Publishing again puts back the manifest and journal that the previous case overwrote.
    publish(key, archive);
    c.change(*this);
    ::testing::internal::CaptureStderr();
    auto r = installUpdate(config_, target_);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.refusal().message, c.message) << c.name;
    // Hits add up over the whole table, so 0 here also covers the earlier cases.
    EXPECT_EQ(stub_.hits("/telecharger"), 0) << c.name;
    EXPECT_EQ(snapshot(target_), before) << c.name;
    // A fresh config drops the platform, key and journal changes of this case. publish() sets the
    // journal and key again; the other two fields are set here as in SetUp.
    config_ = UpdateConfig{};
    config_.endpoint = stub_.url("/desktop/latest.json");
    config_.current = "1.42.0";
  }
}

TEST_F(UpdateClient, OnlyRegularFilesInsideTheFolderAreUnpacked) {
  writeAll(target_ / "corvanel-desktop", "ancien programme");
  // Collides with the folder that the lib/extra.so case needs.
  writeAll(target_ / "lib", "un fichier, pas un dossier");
  const auto before = snapshot(target_);
  const std::string abs = (dir_ / "src" / "f").string();
  // The archives are all built while this table is filled; tarGz clears src each time and returns
  // the bytes, so they do not disturb one another. With -P tar keeps "../" and a leading slash in
  // names, which it would otherwise strip. Naming the same file twice makes tar store the second
  // as a hard link to the first.
  const struct {
    const char* name;
    std::string archive;
    const char* why;
  } cases[] = {
      {"climbs out", tarGz(dir_, {{"f", "x"}}, "", "-P --transform 's,^f,../f,' -C src f"), "« ../f » sort du dossier"},
      {"absolute name", tarGz(dir_, {{"f", "x"}}, "", "-P '" + abs + "'"), "sort du dossier"},
      {"symbolic link", tarGz(dir_, {{"corvanel-desktop", "x"}}, "&& ln -s /etc/passwd lien"), "« ./lien » est un lien"},
      {"hard link", tarGz(dir_, {{"corvanel-desktop", "x"}}, "", "-C src corvanel-desktop corvanel-desktop"), "« corvanel-desktop » est un lien"},
      {"named pipe", tarGz(dir_, {{"corvanel-desktop", "x"}}, "&& mkfifo tube"), "« ./tube » n'est pas un fichier ordinaire"},
      {"file where a folder stands", tarGz(dir_, {{"corvanel-desktop", "x"}, {"lib/extra.so", "y"}}), "« lib » n'est pas un dossier"},
      {"not an archive", "pas une archive", "pas un fichier .tar.gz lisible"},
      {"empty archive", tarGz(dir_, {}, "&& mkdir vide", "-C src vide"), "aucun fichier"},
  };
  for (const auto& c : cases) {
    // Called directly, without a signature, so this test runs without minisign.
    const auto r = installArchive(c.archive, target_);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.refusal().code, "ARCHIVE_REFUSEE") << c.name;
    EXPECT_THAT(r.refusal().message, ::testing::HasSubstr(c.why)) << c.name;
    // In the hard-link case a good corvanel-desktop comes before the refused entry, so no old file
    // may be replaced for good until the whole archive has been accepted.
    EXPECT_EQ(snapshot(target_), before) << c.name;
  }
}

TEST(UpdateAddress, OnlyHttpsOrThisMachine) {
  UpdateConfig c;
  // Bounds the wait if an address were contacted instead of refused.
  c.connectTimeout = std::chrono::milliseconds(200);
  for (const char* url : {"http://exemple.fr/desktop/latest.json", "ftp://exemple.fr/a", "file:///etc/passwd",
                          "https://user@exemple.fr/a", "exemple.fr/a"}) {
    const auto r = fetchBytes(url, c, 1000);
    ASSERT_FALSE(r.ok()) << url;
    // This code shows that the address itself was refused, as opposed to a failed connection.
    EXPECT_EQ(r.refusal().code, "ADRESSE_REFUSEE") << url;
  }
}

TEST_F(UpdateClient, RedirectsNeverLeadToPlainHttpElsewhere) {
  // The first address is on the loopback server and accepted, so the refusal shows that the target
  // of a redirect is checked too.
  stub_.redirect("/vers-http", "http://exemple.fr/a");
  stub_.redirect("/boucle", "/boucle");
  stub_.serve("/gros", std::string(2000, 'x'));
  auto r = fetchBytes(stub_.url("/vers-http"), config_, 1000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().code, "ADRESSE_REFUSEE");
  r = fetchBytes(stub_.url("/boucle"), config_, 1000);
  ASSERT_FALSE(r.ok());
  // The first request and three followed redirects, after which fetching gives up.
  EXPECT_EQ(stub_.hits("/boucle"), 4);
  r = fetchBytes(stub_.url("/gros"), config_, 1000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().code, "MISE_A_JOUR_TROP_VOLUMINEUSE");
}

}  // namespace
}  // namespace corvanel::shell
