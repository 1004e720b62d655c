/*
 * Exercises a change log for accounting entries whose records are chained by SHA-256 fingerprints.
 * Entries go in through writeCollection or writeEdits, which stamp what changed and append
 * records. appendLog gives a record its id, time, author and prec, the empreinte of the last
 * fingerprinted record, and then hashes the result. verifyLog recomputes those hashes and looks up
 * the fingerprint named by prec. The builders at the top make authors, entries and a three-record
 * log, which the tests extend, merge, cut or tamper with. Time and randomness arrive through
 * LogContext, while the counter inside record ids carries on from one write to the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "ledger/journal_log.hpp"

using namespace corvanel;
using namespace corvanel::ledger;

namespace {

// The three times ascend and share one shape, UTC with milliseconds, so comparing them as text
// gives their order in time. appendLog refuses other shapes, as RefusesAWrongShapeOrTime shows.
constexpr const char* kT1 = "2025-03-02T10:00:00.000Z";
constexpr const char* kT2 = "2025-03-03T08:00:00.000Z";
constexpr const char* kT3 = "2025-03-04T09:30:00.000Z";

// Passing std::nullopt as qui stands for an author without a name, which makeStamp writes as null.
// The defaults describe an owner typing in the interface.
Author who(std::optional<std::string> qui, std::string role = "proprietaire", std::string canal = "ui",
           std::string via = "saisie") {
  Author a;
  a.qui = std::move(qui);
  a.role = std::move(role);
  a.canal = std::move(canal);
  a.via = std::move(via);
  return a;
}

// Member order matters here: ctx is built from *rng, so rng has to be declared, and therefore
// initialised, before it.
struct Fixture {
  std::unique_ptr<ids::Rng> rng = ids::seededRng(7);
  LogContext ctx{kT2, *rng, std::nullopt};
  Author author = who("a@b.fr");
};

Json line(const char* account, double debit, double credit) {
  return Json{{"account", account}, {"debit", debit}, {"credit", credit}};
}

// Builds a balanced entry of 100 on each side. The flag becomes either a timestamp or null,
// because projectEntry reduces that field to the boolean validee.
Json od(const char* id, const char* label, bool validated) {
  return Json{{"id", id},
              {"date", "2025-03-01"},
              {"label", label},
              {"lines", Json::array({line("613", 100, 0), line("512", 0, 100)})},
              {"validated", validated ? Json("2025-03-02T10:00:00.000Z") : Json(nullptr)}};
}

// Bank entries carry no id of their own: the key they are stored under identifies them. Without
// lines the entry keeps an empty array, the case that writeCollection leaves out of the log when
// it is deleted.
Json bankEntry(const char* label, bool withLines) {
  return Json{{"label", label},
              {"lines", withLines ? Json::array({line("512", 50, 0), line("706", 0, 50)}) : Json::array()},
              {"validated", nullptr}};
}

std::vector<std::string> types(const Json& log) {
  std::vector<std::string> out;
  for (const auto& e : log) out.push_back(e["type"].get<std::string>());
  return out;
}

// Three changes appended one write at a time.
Json threeChanges(Fixture& f) {
  Json log = Json::array();
  const char* times[] = {kT1, kT2, kT3};
  // A separate appendLog call with its own time is made for each record, so the chain has to be
  // picked up from the stored log rather than from a neighbour in the same call. Record i is dated
  // times[i] and keyed "OD od_i".
  for (int i = 0; i < 3; ++i) {
    LogContext c{times[i], *f.rng, std::nullopt};
    Json r{{"cle", "OD od_" + std::to_string(i)}, {"type", "modification"}, {"avant", nullptr}, {"apres", nullptr}};
    log = appendLog(log, {r}, f.author, c);
  }
  return log;
}

}  // namespace

// Expected values computed with Node: JSON.stringify with sorted keys, Math.round to the cent, crypto sha256.
TEST(JournalLogFingerprint, ProjectionMatchesNode) {
  // The amounts probe rounding to the cent. 1.005 is stored slightly below its written value, so
  // it gives 1 and not 1.01. 0.1 + 0.2 gives 0.3. -0.125 is -12.5 cents, and Math.round takes
  // halves upwards, giving -12 cents, or -0.12. A round that goes away from zero would give -0.13
  // and another fingerprint.
  const Json odEntry{{"id", "od_1"},
                     {"date", "2025-03-01"},
                     {"label", "Loyer réglé"},
                     {"validated", "2025-03-02T10:00:00.000Z"},
                     {"lines", Json::array({line("613200", 1.005, 0), line("512001", 0, 0.1 + 0.2),
                                            line("658", -0.125, 0)})}};
  // With no date in the entry, the projection leaves the key out instead of writing null, and a
  // null validated becomes false. Either difference would change the canonical text and so the
  // hash.
  const Json bank{{"label", "VIR SEPA"},
                  {"validated", nullptr},
                  {"lines", Json::array({line("512001", 1200.5, 0), line("706", 0, 1200.5)})}};
  // Comparing the text before the hash shows where a mismatch comes from. The id is dropped, keys
  // are sorted, accents stay unescaped and whole amounts print without decimals.
  EXPECT_EQ(json::canonical(projectEntry(odEntry)),
            R"({"date":"2025-03-01","label":"Loyer réglé","lignes":[["613200",1,0],["512001",0,0.3],["658",-0.12,0]],"validee":true})");
  EXPECT_EQ(hash::fingerprint(projectEntry(odEntry)), "c26781d5ae5b2395ec20c0bf241d11942f6d2afe04ad0bf7b5d45dbb8f0e162e");
  EXPECT_EQ(json::canonical(projectEntry(bank)),
            R"({"label":"VIR SEPA","lignes":[["512001",1200.5,0],["706",0,1200.5]],"validee":false})");
  EXPECT_EQ(hash::fingerprint(projectEntry(bank)), "9e6d3c20dd5fb442191df5904ff8ee5040c4899f31b6461886cfcb97c8f6cb54");
}

TEST(JournalLogFingerprint, EntryHashedWithPrecAndWithoutEmpreinteAsNode) {
  const Json par{{"qui", "a@b.fr"}, {"role", "proprietaire"}, {"canal", "ui"}, {"via", "saisie"}, {"at", kT1}};
  // The first record of a chain has an empty prec, which is still part of the hashed body. The
  // empreinte is added further down, since a fingerprint cannot cover itself.
  Json e1{{"cle", "creation"}, {"type", "creation"}, {"cles", {"OD od_1"}}, {"avant", nullptr}, {"apres", nullptr},
          {"id", "2025-03-02T10:00:00.000Z-app-1-abcde"}, {"at", kT1}, {"qui", "a@b.fr"}, {"source", "app"},
          {"par", par}, {"prec", ""}};
  // Keys are written here with validee before lignes, unlike the canonical order, so the
  // fingerprint must not depend on how the text was laid out.
  const Json avant = Json::parse(R"({"date":"2025-03-01","label":"Loyer réglé","validee":true,"lignes":[["613200",1,0],["512001",0,0.3],["658",-0.12,0]]})");
  Json apres = avant;
  apres["label"] = "Loyer mars";
  Json par2 = par;
  par2["qui"] = nullptr;
  par2["at"] = kT2;
  // The prec of this record repeats the empreinte of e1, which links the two. Its null qui must be
  // hashed as null: dropping the key would give another fingerprint.
  Json e2{{"cle", "OD od_1"}, {"type", "modification"}, {"avant", avant}, {"apres", apres},
          {"id", "2025-03-03T08:00:00.000Z-app-2-fghij"}, {"at", kT2}, {"qui", nullptr}, {"source", "app"},
          {"par", par2}, {"prec", "c5331ce6fb1eb77d5b6732ee243135c17bbb8b3c6a034294be7f50973ffdfa34"}};
  e1["empreinte"] = "c5331ce6fb1eb77d5b6732ee243135c17bbb8b3c6a034294be7f50973ffdfa34";
  e2["empreinte"] = "8aedf4efb1fef36c7d57c478e3476f1ca6b74784ea4ba52dbfe49ec02b1d9de1";
  // The fingerprints are fixed constants, so success means that the hashing here agrees with them
  // byte for byte, and not merely with itself.
  const LogCheck c = verifyLog(Json::array({e1, e2}));
  EXPECT_TRUE(c.ok) << c.toJson().dump();
}

TEST(JournalLogChain, AppendChainsEachRecordToTheLastFingerprint) {
  Fixture f;
  // A record without empreinte stands for history older than the chain. Appending after it must
  // work, and the chain then starts with an empty prec.
  Json legacy = Json::array({Json{{"id", "old"}, {"at", "2020-01-01T00:00:00.000Z"}}});
  const Json log = appendLog(legacy, {Json{{"cle", "x"}, {"type", "modification"}}, Json{{"cle", "y"}, {"type", "suppression"}}},
                             f.author, f.ctx);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1]["prec"], "");  // the legacy entry has no fingerprint
  EXPECT_EQ(log[2]["prec"], log[1]["empreinte"]);
  // Starts at 1 to skip the legacy record. The hash is recomputed on the body without empreinte
  // but with prec, so changing a link changes the fingerprint too.
  for (std::size_t i = 1; i < 3; ++i) {
    Json body = log[i];
    body.erase("empreinte");
    EXPECT_EQ(log[i]["empreinte"], hash::fingerprint(body));
    EXPECT_EQ(log[i]["at"], kT2);
    EXPECT_EQ(log[i]["qui"], "a@b.fr");
    EXPECT_EQ(log[i]["source"], "app");
    EXPECT_EQ(log[i]["par"], makeStamp(f.author, kT2));
  }
  // Both records were written with the same time and source, so the counter and the random tail
  // are what keep their ids apart. mergeLogs relies on distinct ids, as it keeps one record per
  // id.
  EXPECT_NE(log[1]["id"], log[2]["id"]);

  // A later write starts from the last fingerprinted entry, even with an unfingerprinted one after it.
  Json more = log;
  // This entry stands last but is dated 2019, before the first fingerprinted record. verifyLog
  // accepts it because of its date, whatever its position; the "late" case of the next test has a
  // date inside the chain and is reported.
  more.push_back(Json{{"id", "older"}, {"at", "2019-01-01T00:00:00.000Z"}});
  const Json longer = appendLog(more, {Json{{"cle", "z"}, {"type", "modification"}}}, f.author, f.ctx);
  EXPECT_EQ(longer.back()["prec"], log[2]["empreinte"]);
  EXPECT_TRUE(verifyLog(longer).ok);
}

TEST(JournalLogChain, VerificationFindsTampering) {
  struct Case {
    const char* name;
    // Changes the log in place, after its three records have been chained.
    std::function<void(Json&)> tamper;
    std::vector<std::string> alterees, orphelines, desenchainees;  // "#i" = id of the i-th original entry
  };
  // Changing a field breaks that record's own hash. Changing an empreinte does this too, and also
  // orphans the next record, whose prec then names a fingerprint found nowhere. Emptying prec
  // counts as an alteration, since prec is hashed, but not as an orphan. Removing the middle
  // record leaves the other hashes intact and orphans the third. Reordering passes because links
  // are found by value and not by position.
  const std::vector<Case> cases = {
      {"untouched", [](Json&) {}, {}, {}, {}},
      {"field edited", [](Json& l) { l[1]["cle"] = "OD autre"; }, {"#1"}, {}, {}},
      {"empreinte edited", [](Json& l) { l[1]["empreinte"] = std::string(64, '0'); }, {"#1"}, {"#2"}, {}},
      {"prec emptied", [](Json& l) { l[2]["prec"] = ""; }, {"#2"}, {}, {}},
      {"middle removed", [](Json& l) { l.erase(1); }, {}, {"#2"}, {}},
      {"reordered", [](Json& l) { std::swap(l[0], l[2]); }, {}, {}, {}},
      {"unfingerprinted after the chain start",
       [](Json& l) { l.push_back(Json{{"id", "late"}, {"at", kT2}, {"cle", "x"}}); }, {}, {}, {"late"}},
      {"unfingerprinted before the chain start",
       [](Json& l) { l.insert(l.begin(), Json{{"id", "early"}, {"at", "2024-12-31T23:59:59.999Z"}}); }, {}, {}, {}},
      {"empreinte removed", [](Json& l) { l[1].erase("empreinte"); }, {}, {"#2"}, {"#1"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    Json log = threeChanges(f);
    // The ids are taken before tampering, because a case may remove or move records and "#1" must
    // still mean the record that stood second.
    std::vector<std::string> idOf;
    for (const auto& e : log) idOf.push_back(e["id"].get<std::string>());
    // Turns "#1" into idOf[1] by reading the digits after the sign; a plain id such as "late" goes
    // through unchanged.
    auto resolve = [&](std::vector<std::string> v) {
      for (auto& s : v)
        if (s[0] == '#') s = idOf[std::stoul(s.substr(1))];
      return v;
    };
    c.tamper(log);
    const LogCheck r = verifyLog(log);
    EXPECT_EQ(r.alterees, resolve(c.alterees)) << c.name;
    EXPECT_EQ(r.orphelines, resolve(c.orphelines)) << c.name;
    EXPECT_EQ(r.desenchainees, resolve(c.desenchainees)) << c.name;
    // No stored head is given here, so ok depends on the three lists alone.
    EXPECT_EQ(r.ok, c.alterees.empty() && c.orphelines.empty() && c.desenchainees.empty()) << c.name;
  }
}

TEST(JournalLogChain, CutLogIsSeenOnlyAgainstAStoredHead) {
  Fixture f;
  const Json log = threeChanges(f);
  // The head keeps the number of records and the last fingerprint. Both are needed: the forged log
  // below has the right count and is caught by the fingerprint.
  const LogHead head = logHead(log);
  EXPECT_EQ(head.count, 3u);
  EXPECT_EQ(head.empreinte, log[2]["empreinte"]);

  Json cut = log;
  // Dropping the tail leaves records 0 and 1 with valid hashes and links, and nothing left in the
  // log names record 2. Without the head the cut cannot be seen; with it, 3 expected less 2
  // present gives 1 missing.
  cut.erase(2);
  EXPECT_TRUE(verifyLog(cut).ok);
  const LogCheck r = verifyLog(cut, head);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.tronque);
  EXPECT_EQ(r.manquantes, 1u);
  EXPECT_EQ(r.toJson()["tronque"], true);

  // Appending after the head was stored, or merging, is not a cut.
  const Json grown = appendLog(log, {Json{{"cle", "w"}, {"type", "modification"}}}, f.author, f.ctx);
  EXPECT_TRUE(verifyLog(grown, head).ok);
  EXPECT_TRUE(verifyLog(mergeLogs({grown, log}), head).ok);
  EXPECT_FALSE(verifyLog(log, head).toJson().contains("tronque"));

  // The last entry swapped for a forged one keeps the count but loses the head.
  Json forged = cut;
  // Two records plus a new one make three, the same count as the head, and the new record links
  // properly to record 1. What is missing is the fingerprint of the original third record, so the
  // log counts as cut.
  forged = appendLog(forged, {Json{{"cle", "forged"}, {"type", "modification"}}}, f.author, f.ctx);
  EXPECT_TRUE(verifyLog(forged).ok);
  EXPECT_TRUE(verifyLog(forged, head).tronque);
}

TEST(JournalLogWriter, ChangesToOneOdAreLoggedOnlyWhenValidatedOnEitherSide) {
  struct Case {
    const char* name;
    Json before, after;
    std::vector<std::string> types;
  };
  // The meta field is not part of the projection, so this entry differs from its earlier state
  // without counting as a change.
  Json metaOnly = od("od_1", "Loyer", true);
  metaOnly["meta"] = Json{{"key", "k"}};
  // A modification is logged when the entry is validated before or after it, so drafts can be
  // edited freely. Deletion follows another rule: the draft removed in the last row still leaves a
  // record, because it has lines.
  const std::vector<Case> cases = {
      {"label of a validated OD", od("od_1", "Loyer", true), od("od_1", "Loyer mars", true), {"modification"}},
      {"label of a never-validated OD", od("od_1", "Loyer", false), od("od_1", "Loyer mars", false), {}},
      {"validation", od("od_1", "Loyer", false), od("od_1", "Loyer", true), {"modification"}},
      {"un-validation", od("od_1", "Loyer", true), od("od_1", "Loyer", false), {"modification"}},
      {"same projection", od("od_1", "Loyer", true), metaOnly, {}},
      {"deletion of a never-validated OD", od("od_1", "Loyer", false), Json(), {"suppression"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    const Json oldOds = Json::array({c.before});
    // A null after stands for deletion and becomes an empty collection, rather than a collection
    // holding null.
    const Json newOds = c.after.is_null() ? Json::array() : Json::array({c.after});
    const Written w = writeCollection(Collection::odManuelles, oldOds, newOds, Json::array(), f.author, f.ctx);
    EXPECT_EQ(types(w.log), c.types) << c.name;
    EXPECT_EQ(w.records, static_cast<int>(c.types.size())) << c.name;
    // Records hold the projections of both states, not the whole entries, and a deletion has a
    // null apres. In the cases that log nothing the loop body does not run, which is why the count
    // is checked first.
    for (const auto& e : w.log) {
      EXPECT_EQ(e["cle"], "OD od_1") << c.name;
      EXPECT_EQ(e["avant"], projectEntry(c.before)) << c.name;
      EXPECT_EQ(e["apres"], c.after.is_null() ? Json(nullptr) : projectEntry(c.after)) << c.name;
    }
    EXPECT_TRUE(verifyLog(w.log).ok) << c.name;
  }
}

TEST(JournalLogWriter, StampsChangedEntriesAndKeepsTheOthers) {
  Fixture f;
  // Another author and an earlier time than the fixture's, so an inherited stamp cannot be
  // mistaken for a fresh one.
  const Json oldPar = makeStamp(who("x@y.fr"), kT1);
  Json kept = od("od_keep", "Gardée", true);
  kept["par"] = oldPar;
  Json reshaped = od("od_meta", "Méta", true);
  reshaped["par"] = oldPar;
  Json reshapedNew = od("od_meta", "Méta", true);  // same projection, no stamp
  reshapedNew["meta"] = Json{{"note", "n"}};
  Json edited = od("od_edit", "Avant", false);
  edited["par"] = oldPar;
  // The copy brings the old stamp along, which shows that a changed entry is stamped anew even
  // when the caller hands back a stale par.
  Json editedNew = edited;
  editedNew["label"] = "Après";
  Json closing = od("od_clo", "Clôture", false);
  // The source decides how the stamp describes the origin: "cloture-is" gives via "cloture" in
  // place of the author's own "saisie".
  closing["source"] = "cloture-is";
  Json empty = od("od_empty", "Vide", false);
  // An entry without lines counts as not yet written: it gets no stamp and is not listed as a
  // creation.
  empty["lines"] = Json::array();

  const Json oldOds = Json::array({kept, reshaped, edited});
  const Json newOds = Json::array({kept, reshapedNew, editedNew, closing, empty});
  const Written w = writeCollection(Collection::odManuelles, oldOds, newOds, Json::array(), f.author, f.ctx);
  const Json& ods = w.collection;
  // Reading with a null default turns a missing stamp into a failed comparison instead of an error
  // on a missing key.
  EXPECT_EQ(ods[0].value("par", Json()), oldPar);
  EXPECT_EQ(ods[1].value("par", Json()), oldPar);  // inherited
  EXPECT_EQ(ods[2].value("par", Json()), makeStamp(f.author, kT2));
  EXPECT_EQ(ods[3].value("par", Json()).value("via", ""), "cloture");
  EXPECT_FALSE(ods[4].contains("par"));
  // Only the OD with lines is a creation; the draft edit is not logged.
  ASSERT_EQ(w.log.size(), 1u);
  EXPECT_EQ(w.log[0]["cles"], Json::array({"OD od_clo"}));
}

TEST(JournalLogWriter, OneCreationRecordListsEveryNewEntryFirst) {
  Fixture f;
  const Json oldOds = Json::array({od("od_0", "Existante", true)});
  // The modified entry stands between the new ones on purpose. The creation record must still come
  // first and list the new keys in collection order, drafts included.
  const Json newOds = Json::array({od("od_a", "A", false), od("od_0", "Existante modifiée", true),
                                   od("od_b", "B", false), od("od_c", "C", true)});
  const Json before = threeChanges(f);
  const Written w = writeCollection(Collection::odManuelles, oldOds, newOds, before, f.author, f.ctx);
  // The count covers this write alone, while the log also holds the three earlier records: 3 + 2 =
  // 5.
  ASSERT_EQ(w.records, 2);
  ASSERT_EQ(w.log.size(), 5u);
  const Json& creation = w.log[3];
  EXPECT_EQ(creation["cle"], "creation");
  EXPECT_EQ(creation["type"], "creation");
  EXPECT_EQ(creation["cles"], Json::array({"OD od_a", "OD od_b", "OD od_c"}));
  EXPECT_TRUE(creation["avant"].is_null());
  EXPECT_TRUE(creation["apres"].is_null());
  EXPECT_EQ(creation["prec"], before[2]["empreinte"]);
  EXPECT_EQ(w.log[4]["type"], "modification");
  EXPECT_EQ(w.log[4]["prec"], creation["empreinte"]);
  EXPECT_TRUE(verifyLog(w.log).ok);
}

TEST(JournalLogWriter, BankLineEntriesAreKeyedByTheirLine) {
  struct Case {
    const char* name;
    Json before, after;
    std::vector<std::string> types;
    const char* cle;
  };
  // The collection is an object whose keys identify the bank lines, and the log puts "banque "
  // before them. An entry counts once it has lines: deleting an empty one leaves no trace, and
  // neither does filling in a draft that already existed.
  const std::vector<Case> cases = {
      {"deleting an entry without lines", Json{{"bk1::F1", bankEntry("Vide", false)}}, Json::object(), {}, ""},
      {"deleting an entry with lines", Json{{"bk1::F1", bankEntry("Vente", true)}}, Json::object(), {"suppression"},
       "banque bk1::F1"},
      {"lines added to a draft", Json{{"bk1::F1", bankEntry("Vente", false)}}, Json{{"bk1::F1", bankEntry("Vente", true)}},
       {}, ""},
      {"new entry", Json::object(), Json{{"bk1::F1", bankEntry("Vente", true)}}, {"creation"}, "creation"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Starting from a log with one old record lets the cases without a change check that it comes
    // back untouched, with nothing added or rewritten.
    const Json log = Json::array({Json{{"id", "legacy"}, {"at", kT1}}});
    const Written w = writeCollection(Collection::ecritures, c.before, c.after, log, f.author, f.ctx);
    EXPECT_EQ(w.records, static_cast<int>(c.types.size())) << c.name;
    if (c.types.empty()) {
      EXPECT_EQ(w.log, log) << c.name;
      continue;
    }
    EXPECT_EQ(w.log.back()["type"], c.types[0]) << c.name;
    EXPECT_EQ(w.log.back()["cle"], c.cle) << c.name;
  }
  Fixture f;
  // Repeats the new entry on an empty log to check what the table leaves out: the key inside cles,
  // and the stamp on the stored entry.
  const Written w = writeCollection(Collection::ecritures, Json::object(), Json{{"bk1::F1", bankEntry("Vente", true)}},
                                    Json::array(), f.author, f.ctx);
  EXPECT_EQ(w.log[0]["cles"], Json::array({"banque bk1::F1"}));
  EXPECT_EQ(w.collection["bk1::F1"]["par"]["qui"], "a@b.fr");
}

TEST(JournalLogWriter, RefusesAWrongShapeOrTime) {
  Fixture f;
  // The two collections have opposite shapes, an object for ecritures and an array for
  // odManuelles, so each is tried with the other's.
  EXPECT_THROW(writeCollection(Collection::ecritures, Json::object(), Json::array(), Json::array(), f.author, f.ctx),
               std::invalid_argument);
  EXPECT_THROW(writeCollection(Collection::odManuelles, Json::array(), Json::object(), Json::array(), f.author, f.ctx),
               std::invalid_argument);
  // The times lack milliseconds, use an offset instead of Z, are empty, or stop at the date. Mixed
  // shapes would no longer sort in time order when compared as text.
  for (const char* at : {"2025-03-02T10:00:00Z", "2025-03-02T11:00:00.000+01:00", "", "2025-03-02"}) {
    LogContext c{at, *f.rng, std::nullopt};
    EXPECT_THROW(appendLog(Json::array(), {Json{{"cle", "x"}}}, f.author, c), std::invalid_argument) << at;
  }
}

TEST(JournalLogMerge, FirstWinsThenSortedByTimeAndId) {
  // The id k occurs in both logs with different times, so the copy that is kept also decides where
  // it is sorted. The two records without id are identical and collapse into one, so seven records
  // become five.
  const Json a = Json::array({Json{{"id", "k"}, {"at", kT2}, {"v", "a"}}, Json{{"id", "b"}, {"at", kT1}, {"v", "a"}},
                              Json{{"at", kT3}, {"v", "sans id"}}});
  const Json b = Json::array({Json{{"id", "k"}, {"at", kT1}, {"v", "b"}}, Json{{"id", "a"}, {"at", kT1}, {"v", "b"}},
                              Json{{"id", "j"}, {"at", kT2}, {"v", "b"}}, Json{{"at", kT3}, {"v", "sans id"}}});
  const Json m = mergeLogs({a, b});
  std::vector<std::string> order;
  for (const auto& e : m) order.push_back(e.value("id", "-") + "/" + e["v"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"a/b", "b/a", "j/b", "k/a", "-/sans id"}));
  // With b first, k keeps its time kT1 and follows a and b, at index 2. With a first it had kT2
  // and came fourth.
  EXPECT_EQ(mergeLogs({b, a})[2]["v"], "b");  // k from the first log given
}

TEST(JournalLogStamp, StampAndItsFrenchReading) {
  // A default author has no qui and no outil. The first is written as null, while the second is
  // left out of the stamp.
  Author local;
  const Json s = makeStamp(local, kT1);
  EXPECT_TRUE(s["qui"].is_null());
  EXPECT_FALSE(s.contains("outil"));
  EXPECT_EQ(s["at"], kT1);
  // A role that makeStamp does not accept becomes null rather than being stored as given.
  Author odd = who("a@b.fr", "comptable");
  odd.outil = "outil-x";
  EXPECT_TRUE(makeStamp(odd, kT1)["role"].is_null());
  EXPECT_EQ(makeStamp(odd, kT1)["outil"], "outil-x");

  struct Case {
    Author author;
    const char* shown;
  };
  // The reading joins its parts with a middle dot and leaves out what says nothing: a "saisie"
  // origin is not shown, and an unknown role disappears. Without a name the text starts with
  // "agent" for that role and with "local" for the unknown one.
  const std::vector<Case> cases = {
      {who("a@b.fr"), "a@b.fr · propriétaire · interface"},
      {who("c@cabinet.fr", "mandataire", "ui", "import"), "c@cabinet.fr · cabinet · interface · import"},
      {who(std::nullopt, "agent", "mcp", "regle"), "agent · agent IA · MCP · règle"},
      {who(std::nullopt, "agent", "agent", "saisie"), "agent · agent"},
      {who(std::nullopt, "inconnu", "ui", "cloture"), "local · interface · clôture"},
  };
  for (const auto& c : cases) EXPECT_EQ(stampDisplay(makeStamp(c.author, kT1)), c.shown);
  EXPECT_EQ(stampDisplay(Json()), "non attribuée");
  EXPECT_EQ(stampDisplay(Json("texte")), "non attribuée");
}

TEST(JournalLogId, ShapeAndCounter) {
  auto rng = ids::seededRng(3);
  // The declaration order makes a the earlier id, which the counter comparison below depends on.
  const std::string a = logEntryId(kT1, "app", *rng), b = logEntryId(kT1, "app", *rng);
  const std::regex shape(R"(2025-03-02T10:00:00\.000Z-app-([0-9a-z]+)-[0-9a-z]{5})");
  std::smatch ma, mb;
  ASSERT_TRUE(std::regex_match(a, ma, shape)) << a;
  ASSERT_TRUE(std::regex_match(b, mb, shape)) << b;
  // The counter is written in base 36, so it is compared as a number: "z" is 35 and the next value
  // is "10", which would sort before it as text.
  EXPECT_EQ(std::stoull(mb[1].str(), nullptr, 36), std::stoull(ma[1].str(), nullptr, 36) + 1);
}

TEST(JournalLogCheck, FrenchSummary) {
  LogCheck c;
  c.ok = false;
  // The id e1 is in two lists on purpose. The title counts distinct ids, here e1 and e2, so 2,
  // while the detail gives the length of each list. With 3 missing records the title rises to 2 +
  // 3 = 5.
  c.alterees = {"e1"};
  c.orphelines = {"e1", "e2"};
  EXPECT_EQ(logCheckTitle(c), "Historique des modifications altéré (2 entrée(s))");
  EXPECT_EQ(logCheckDetail(c), "1 modifiée(s) après coup · 2 dont la précédente a disparu · 0 sans empreinte");
  c.tronque = true;
  c.manquantes = 3;
  EXPECT_EQ(logCheckTitle(c), "Historique des modifications altéré (5 entrée(s))");
  EXPECT_EQ(logCheckDetail(c),
            "1 modifiée(s) après coup · 2 dont la précédente a disparu · 0 sans empreinte · journal raccourci");
}

namespace {

// A log without what differs from one write to the next in the same process (ids carry a counter).
Json withoutIds(Json log) {
  // All three keys have to go: empreinte covers the id, and prec repeats the empreinte before it,
  // so a different id spreads down the chain. The log is taken by value, which leaves the caller's
  // copy whole.
  for (auto& e : log)
    for (const char* k : {"id", "prec", "empreinte"}) e.erase(k);
  return log;
}

}  // namespace

// The edits of a collection leave what the whole collection they lead to would: the same entries, in the same
// order, and the same records in the same order (creation first, then by the place the entries stood).
TEST(JournalLogWriter, EditsWriteWhatTheWholeCollectionWould) {
  Json dChanged = od("od_d", "D modifiée", true);
  // The lines stay balanced at 120, and the entry is a draft, so this edit changes the collection
  // without adding a record.
  Json bLines = od("od_b", "B", false);
  bLines["lines"][0]["debit"] = 120;
  bLines["lines"][1]["credit"] = 120;
  Json bank3 = bankEntry("Trois", true);
  // A value other than null is what makes the entry validated, so replacing a draft with it is
  // logged.
  bank3["validated"] = "20250302";
  struct Case {
    const char* name;
    Collection which;
    Json before;
    EntryEdits edits;
    Json after;  // the whole collection the edits lead to
  };
  // In the first row od_z and od_m are new and share one creation record, od_d is a modification
  // and od_c a deletion, which makes three records. od_a is set to what it already was and od_b is
  // a draft, so neither adds one. Removing an absent key, such as bk::9 or bk::0, has no effect.
  const std::vector<Case> cases = {
      {"ODs: new ones at the end, others in place, removals, one set to what it was",
       Collection::odManuelles,
       Json::array({od("od_d", "D", true), od("od_b", "B", false), od("od_c", "C", true), od("od_a", "A", true)}),
       EntryEdits{{{"od_z", od("od_z", "Z", true)}, {"od_b", bLines}, {"od_a", od("od_a", "A", true)},
                   {"od_m", od("od_m", "M", false)}, {"od_d", dChanged}},
                  {"od_c"}},
       Json::array({dChanged, bLines, od("od_a", "A", true), od("od_z", "Z", true), od("od_m", "M", false)})},
      {"ODs: a key set twice counts as set last, a key set and removed is removed",
       Collection::odManuelles,
       Json::array({od("od_a", "A", true), od("od_b", "B", true)}),
       EntryEdits{{{"od_b", od("od_b", "B1", true)}, {"od_n", od("od_n", "N", true)}, {"od_b", od("od_b", "B2", true)},
                   {"od_a", od("od_a", "A1", true)}},
                  {"od_a"}},
       Json::array({od("od_b", "B2", true), od("od_n", "N", true)})},
      {"bank lines: by key whatever the order given",
       Collection::ecritures,
       Json{{"bk::2", bankEntry("Deux", true)}, {"bk::4", bankEntry("Quatre", true)}},
       EntryEdits{{{"bk::3", bank3}, {"bk::1", bankEntry("Un", true)}, {"bk::2", bank3}}, {"bk::4", "bk::9"}},
       Json{{"bk::1", bankEntry("Un", true)}, {"bk::2", bank3}, {"bk::3", bank3}}},
      {"nothing that differs", Collection::ecritures, Json{{"bk::1", bankEntry("Un", true)}},
       EntryEdits{{{"bk::1", bankEntry("Un", true)}}, {"bk::0"}}, Json{{"bk::1", bankEntry("Un", true)}}},
  };
  for (const auto& c : cases) {
    Fixture f;
    const Json log = threeChanges(f);
    const Written whole = writeCollection(c.which, c.before, c.after, log, f.author, f.ctx);
    // writeEdits changes the collection and the log it is given and returns the number of records,
    // so it works on copies. writeCollection returns its results and leaves c.before and log
    // usable as the common starting point.
    Json collection = c.before;
    Json edited = log;
    const int records = writeEdits(c.which, collection, c.edits, edited, f.author, f.ctx);
    EXPECT_EQ(collection, whole.collection) << c.name;
    EXPECT_EQ(records, whole.records) << c.name;
    EXPECT_EQ(withoutIds(edited), withoutIds(whole.log)) << c.name;
    EXPECT_TRUE(verifyLog(edited).ok) << c.name;
    // The edits found from the two collections lead to the same place.
    Json again = c.before;
    // Fresh copies are needed, as the first pair already contains the edits and a second pass over
    // them would find nothing to log.
    Json againLog = log;
    writeEdits(c.which, again, editsBetween(c.which, c.before, c.after), againLog, f.author, f.ctx);
    EXPECT_EQ(again, whole.collection) << c.name;
    EXPECT_EQ(withoutIds(againLog), withoutIds(whole.log)) << c.name;
  }
}
