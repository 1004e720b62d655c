// A day of work on the demonstration company, from choosing an account to a closed-year correction, replayed
// with a fixed clock and seeded ids: the entries and the modification log it leaves are compared with the ones
// recorded in tests/ledger/fixtures. Any change in what the entry writer stamps, logs or in which order shows
// up here. CORVANEL_RECORD_FIXTURES=1 writes the fixtures again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "import/fec_import.hpp"
#include "import/placement.hpp"
#include "ledger/categorise.hpp"
#include "ledger/demo.hpp"
#include "ledger/entries.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/journal_log.hpp"

using namespace corvanel;
using namespace corvanel::ledger;
using store::Workspace;

namespace {

constexpr std::int64_t kStart = 1765792800000;  // 2025-12-15T10:00:00.000Z
const std::string kFixtures = std::string(CORVANEL_SOURCE_DIR) + "/tests/ledger/fixtures/";

// A FEC of 2025: one bank movement on a new bank account and one journal entry.
const char* kFec =
    "JournalCode|JournalLib|EcritureNum|EcritureDate|CompteNum|CompteLib|CompAuxNum|CompAuxLib|PieceRef|PieceDate|"
    "EcritureLib|Debit|Credit|EcritureLet|DateLet|ValidDate|Montantdevise|Idevise\n"
    "BQ|Banque|BQ1|20250310|51220000|Banque Postale|||VIR-1|20250310|Virement Martin|300,00|0,00|||20250331||\n"
    "BQ|Banque|BQ1|20250310|70600000|Prestations de services|||VIR-1|20250310|Virement Martin|0,00|300,00|||20250331||\n"
    "OD|Opérations diverses|OD1|20250331|62260000|Honoraires|||H-1|20250331|Honoraires mars|450,00|0,00|||20250331||\n"
    "OD|Opérations diverses|OD1|20250331|40100000|Fournisseurs|||H-1|20250331|Honoraires mars|0,00|450,00|||20250331||\n"
    "OD|Opérations diverses|OD0|20250228|62260000|Honoraires|||H-0|20250228|Honoraires février|120,00|0,00|||20250228||\n"
    "OD|Opérations diverses|OD0|20250228|40100000|Fournisseurs|||H-0|20250228|Honoraires février|0,00|120,00|||20250228||\n";

struct Day {
  std::unique_ptr<ids::Rng> rng = ids::seededRng(2025);
  std::int64_t now = kStart;
  Author me;
  Workspace ws;
  std::string id;

  OpContext ctx() { return OpContext{now, "2025-12-15", *rng}; }
  // Each step a minute after the last: log records are told apart by their time.
  void tick() { now += 60000; }
  const store::Record& session() const { return ws.find(id)->record; }
  template <typename T>
  T take(Result<T> r, const char* what) {
    EXPECT_TRUE(r.ok()) << what << ": " << (r.ok() ? "" : r.refusal().message);
    if (!r.ok()) throw std::runtime_error(what);
    return std::move(r).value();
  }
  void step(Result<Workspace> r, const char* what) {
    ws = take(std::move(r), what);
    tick();
  }
  std::string key(const std::string& month, const std::string& name) const {
    for (const auto& v : bankLineViews(session()))
      if (v.date.rfind(month, 0) == 0 && v.name.find(name) != std::string::npos) return v.key;
    ADD_FAILURE() << "no line " << month << " " << name;
    return {};
  }
  void edit(const std::function<void(Json&)>& fn) {
    Json r = session().toJson();
    fn(r);
    for (auto& s : ws.sessions)
      if (s->id == id) s = std::make_shared<const store::Session>(store::Session{id, r});
  }
};

Json line(const std::string& account, double debit, double credit) {
  return Json{{"account", account}, {"debit", debit}, {"credit", credit}};
}

// Log ids carry a process-wide counter: they are numbered again from 1 in log order and the chain is
// fingerprinted again, so the fixture does not depend on the tests that ran before.
Json renumbered(Json log) {
  std::string prec;
  std::uint64_t n = 0;
  for (Json& r : log) {
    std::string id = r.value("id", "");
    const auto last = id.rfind('-');
    const auto counter = last == std::string::npos ? std::string::npos : id.rfind('-', last - 1);
    if (counter != std::string::npos)
      r["id"] = id.substr(0, counter + 1) + ids::base36(++n) + id.substr(last);
    if (!r.contains("empreinte")) continue;
    r.erase("empreinte");
    r["prec"] = prec;
    prec = hash::fingerprint(r);
    r["empreinte"] = prec;
  }
  return log;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Workspace playTheDay(Day& d) {
  auto created = d.take(addDemoCompany(Workspace{}, d.ctx()), "demo");
  d.ws = created.workspace;
  d.id = created.id;
  d.tick();

  // Bank lines: choose, check, uncheck, regenerate, delete.
  const std::string frais = d.key("202512", "FRAIS TENUE");
  const std::string cfe = d.key("202512", "DGFIP CFE");
  d.step(chooseAccount(d.ws, d.id, frais, "627", d.me, d.ctx()), "choose");
  d.step(setBankValidation(d.ws, d.id, frais, true, d.me, d.ctx()), "validate");
  d.step(setBankValidation(d.ws, d.id, frais, false, d.me, d.ctx()), "unvalidate");
  d.step(regenerateBankEntry(d.ws, d.id, frais, d.me, d.ctx()), "regenerate");
  d.step(deleteBankEntry(d.ws, d.id, cfe, d.me, d.ctx()), "delete bank entry");
  // The same entry again: no change, no record.
  d.step(setBankValidation(d.ws, d.id, frais, false, d.me, d.ctx()), "unvalidate again");

  // ODs: add, update, check, reverse, and one added then deleted.
  const Json fields{{"date", "2025-12-10"},
                    {"label", "Honoraires expert"},
                    {"pieceRef", "F-12"},
                    {"lines", Json::array({line("6226", 600, 0), line("401", 0, 600)})}};
  auto added = d.take(addOd(d.ws, d.id, fields, d.me, d.ctx()), "add od");
  d.ws = added.first;
  d.tick();
  const std::string od = added.second;
  d.step(updateOd(d.ws, d.id, od, Json{{"label", "Honoraires expert-comptable"}}, d.me, d.ctx()), "update od");
  d.step(setOdValidation(d.ws, d.id, od, true, false, d.me, d.ctx()), "validate od");
  auto reversed = d.take(reverseOd(d.ws, d.id, od, std::string("2025-12-20"), d.me, d.ctx()), "reverse od");
  d.ws = reversed.first;
  d.tick();
  auto draft = d.take(addOd(d.ws, d.id, Json{{"date", "2025-12-11"}, {"label", "Brouillon"},
                                           {"lines", Json::array({line("6063", 40, 0), line("512001", 0, 40)})}},
                            d.me, d.ctx()),
                      "add draft");
  d.ws = draft.first;
  d.tick();
  auto drafted = d.take(addOd(d.ws, d.id, Json{{"date", "2025-12-12"}, {"label", "Second brouillon"},
                                             {"lines", Json::array({line("6063", 15, 0), line("512001", 0, 15)})}},
                              d.me, d.ctx()),
                        "add second draft");
  d.ws = drafted.first;
  d.tick();
  d.step(setOdValidation(d.ws, d.id, drafted.second, true, false, d.me, d.ctx()), "validate second draft");
  d.step(deleteOd(d.ws, d.id, draft.second, d.me, d.ctx()), "delete draft");

  // A rule, and the lines nobody booked proposed again.
  auto rule = d.take(addRule(d.ws, d.id, NewRule{"DGFIP", "63511", "", "", "", ""}, d.me, d.ctx()), "rule");
  d.ws = rule.first;
  d.tick();
  d.ws = d.take(recategorise(d.ws, d.id, d.me, d.ctx()), "recategorise").workspace;
  d.tick();

  // A statement with three new lines merged into the demonstration account.
  const Json statement{{"bank", Json{{"id", "16807"}, {"name", "Banque Populaire Auvergne Rhône Alpes"},
                                     {"branch", "00083"}, {"account", "31219876542"}, {"type", "CHECKING"}}},
                       {"period", Json{{"start", "20251201"}, {"end", "20251231"}}},
                       {"balance", nullptr},
                       {"balanceDate", ""},
                       {"currency", "EUR"},
                       {"transactions",
                        Json::array({Json{{"fitid", "GOLD1"}, {"type", "DEBIT"}, {"date", "20251229"},
                                          {"amount", -12.5}, {"name", "PRLV DGFIP TAXE"}, {"memo", ""}},
                                     Json{{"fitid", "GOLD2"}, {"type", "CREDIT"}, {"date", "20251230"},
                                          {"amount", 80}, {"name", "VIR CLIENT DURAND"}, {"memo", "Facture 88"}},
                                     Json{{"fitid", "GOLD0"}, {"type", "DEBIT"}, {"date", "20251231"},
                                          {"amount", -7}, {"name", "PRLV DGFIP AMENDE"}, {"memo", ""}}})}};
  d.ws = d.take(import::mergeStatement(d.ws, d.id, "bank_demo", statement, import::Strategy::add, false,
                                       std::nullopt, d.me, d.ctx()),
                "merge statement")
             .workspace;
  d.tick();

  // A FEC imported, then its lot removed; imported again to stay.
  for (int round = 0; round < 2; ++round) {
    auto prepared = d.take(import::prepareFecImport(kFec, "golden.txt", d.session()), "prepare fec");
    auto applied = d.take(import::applyFecImport(d.ws, d.id, *prepared, d.me, d.ctx()), "apply fec");
    d.ws = applied.workspace;
    d.tick();
    if (round == 0) d.step(import::removeFecLot(d.ws, d.id, applied.fecImportId, d.me, d.ctx()), "remove lot");
  }

  // "Tout contrôler", then the year closed and an entry of it corrected in the next one.
  d.ws = validateMany(d.ws, d.id, {}, d.me, d.ctx()).workspace;
  d.tick();
  d.step(createNextYear(d.ws, d.id, d.ctx()), "next year");
  d.edit([](Json& r) {
    r["closedExercises"]["2025"] = Json{{"closedAt", "2026-01-31T00:00:00.000Z"},
                                        {"fiscalYearStart", "2025-01-01"},
                                        {"fiscalYearEnd", "2025-12-31"}};
  });
  // Refused: the entry is dated in the closed year; nothing is written.
  EXPECT_FALSE(chooseAccount(d.ws, d.id, frais, "6227", d.me, d.ctx()).ok());
  EXPECT_FALSE(updateOd(d.ws, d.id, od, Json{{"label", "Trop tard"}}, d.me, d.ctx()).ok());
  auto correction = d.take(prepareCorrection(d.ws, d.id, frais, d.me, d.ctx()), "correction");
  d.ws = correction.workspace;
  d.tick();
  const auto last = validateMany(d.ws, d.id, {}, d.me, d.ctx());
  for (const auto& [k, r] : last.refused) ADD_FAILURE() << k << " " << r.message;
  d.ws = last.workspace;
  return d.ws;
}

}  // namespace

TEST(EntryWriterGolden, ADayOfWorkLeavesTheRecordedEntriesAndLog) {
  Day d;
  playTheDay(d);
  const store::Record& s = d.session();
  const Json log = renumbered(s.at("journalModifs"));
  ASSERT_TRUE(verifyLog(log).ok);
  ASSERT_GT(log.size(), 10u);

  Json summary = Json::object();
  summary["ecritures"] = hash::fingerprint(s.at("ecritures"));
  summary["odManuelles"] = hash::fingerprint(s.at("odManuelles"));
  summary["journalModifs"] = hash::fingerprint(log);
  const std::string logText = log.dump(1) + "\n";
  const std::string odText = s.at("odManuelles").dump(1) + "\n";
  const std::string summaryText = summary.dump(1) + "\n";
  if (std::getenv("CORVANEL_RECORD_FIXTURES")) {
    std::ofstream(kFixtures + "golden_day_log.json", std::ios::binary) << logText;
    std::ofstream(kFixtures + "golden_day_ods.json", std::ios::binary) << odText;
    std::ofstream(kFixtures + "golden_day.json", std::ios::binary) << summaryText;
  }
  // The readable files first: a difference shows where it starts.
  EXPECT_EQ(logText, readFile(kFixtures + "golden_day_log.json"));
  EXPECT_EQ(odText, readFile(kFixtures + "golden_day_ods.json"));
  EXPECT_EQ(summaryText, readFile(kFixtures + "golden_day.json"));
}
