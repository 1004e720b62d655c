/*
 * Runs the fiscal year operations, the entry writer and the undo of steps on a small in-memory
 * company, and checks the returned workspace or the code, title and text of the refusal. The
 * operations take a workspace and hand back a result holding a new one, so a test moves on only
 * when it assigns that result to `ws`; a refused or unassigned call leaves the fixture as it was.
 * Closings, declarations and missing years are put straight into the company's JSON, past the
 * writer and its checks. The merge test also passes its steps through a store on disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/undo.hpp"
#include "store/device_store.hpp"
#include "store/undo_stack.hpp"

using namespace corvanel;
using namespace corvanel::ledger;
using store::Workspace;

namespace {

// One company in a workspace, with a fixed seed and clock so that runs repeat. `rng` has to stay
// declared above `ctx`: members are initialised in declaration order and the initialiser of `ctx`
// dereferences it. The millisecond value and the date string name the same day, 2026-01-01 at
// midnight UTC, and should be changed together.
struct Books {
  std::unique_ptr<ids::Rng> rng = ids::seededRng(5);
  OpContext ctx{1767225600000, "2026-01-01", *rng};
  Author me;
  Workspace ws;
  std::string id;

  Books() {
    NewCompany in;
    in.denomination = "SCI Test";
    auto r = createCompany(Workspace{}, in, ctx);
    ws = r.value().workspace;
    id = r.value().id;
  }
  // Changes the company through a copy: snapshots held elsewhere keep the old state.
  template <typename F>
  void edit(F fn) {
    // Nothing here goes through the writer, so closed years don't block the change and no log
    // record is added. That lets a test build states the writer would refuse.
    Json r = ws.find(id)->record.toJson();
    fn(r);
    for (auto& s : ws.sessions)
      if (s->id == id) s = std::make_shared<const store::Session>(store::Session{id, r});
  }
  // The reference points into the session currently held by `ws`. Replacing that session, by
  // `edit` or by assigning `ws`, can free it, so take a copy of whatever must outlive the change.
  const store::Record& session() const { return ws.find(id)->record; }
  // Two years: 2024 closed, 2025 open.
  void closedAndOpen() {
    // The closing is keyed "2024" and carries both its bounds and the id e24, while od_a is a
    // validated OD dated inside those bounds. It has to be planted this way, since the writer
    // refuses to add an OD to a closed year.
    edit([](Json& r) {
    r["exercises"] = Json::parse(R"([{"id":"e24","label":"Exercice 2024","fiscalYearStart":"2024-01-01","fiscalYearEnd":"2024-12-31"},
                                     {"id":"e25","label":"Exercice 2025","fiscalYearStart":"2025-01-01","fiscalYearEnd":"2025-12-31"}])");
    r["activeExerciseId"] = "e25";
    r["closedExercises"] = Json::parse(R"({"2024":{"closedAt":"2025-02-01T00:00:00.000Z","fiscalYearStart":"2024-01-01","fiscalYearEnd":"2024-12-31","exerciceId":"e24"}})");
    r["odManuelles"] = Json::parse(R"([{"id":"od_a","date":"2024-05-10","label":"Frais","validated":"2024-05-11T00:00:00.000Z",
        "lines":[{"account":"622","debit":100,"credit":0},{"account":"512001","debit":0,"credit":100}]}])");
    });
  }
};

// A balanced OD, not validated: the same amount is debited on the first line and credited on the
// second.
Json od(const std::string& id, const std::string& date, double amount) {
  return Json{{"id", id}, {"date", date}, {"label", "OD " + id}, {"validated", nullptr},
              {"lines", Json::array({Json{{"account", "622"}, {"debit", amount}, {"credit", 0}},
                                     Json{{"account", "401"}, {"debit", 0}, {"credit", amount}}})}};
}

}  // namespace

TEST(FiscalYears, ClosedYearLookupUsesBoundsFirst) {
  // The key and the bounds disagree on purpose. 2024-09-15 lies between 2024-07-01 and 2025-06-30,
  // so it belongs to "2025"; 2025-08-01 shares its calendar year with that key but falls after the
  // end, so it belongs to none.
  const Json closed = Json::parse(R"({"2025": {"fiscalYearStart": "2024-07-01", "fiscalYearEnd": "2025-06-30"},
                                      "2022": {"closedAt": "x"}})");
  EXPECT_EQ(closedYearOf("2024-09-15", closed).value_or(""), "2025");
  // The compact form of the date must find the same year as the dashed one.
  EXPECT_EQ(closedYearOf("20240915", closed).value_or(""), "2025");
  EXPECT_FALSE(closedYearOf("2025-08-01", closed).has_value());
  EXPECT_EQ(closedYearOf("2022-03-01", closed).value_or(""), "2022");  // no bounds: by the key
}

TEST(FiscalYears, DurationsAndTheirWarnings) {
  // `earliest` drops only the warning about a non-standard length. The limits of 6 and 23 months
  // still apply: 13 months passes without a warning when the flag is set, while 3,9 and 23,9
  // months keep theirs.
  const struct {
    const char* start;
    const char* end;
    bool earliest;
    const char* text;
  } cases[] = {
      {"2025-01-01", "2025-12-31", false, "Durée : 12 mois"},
      {"2025-01-01", "2026-12-31", false, "Durée : 23,9 mois ⚠ supérieur à 23 mois — non conforme ⚠ durée non standard (attendu 12 mois)"},
      {"2025-01-01", "2026-12-31", true, "Durée : 23,9 mois ⚠ supérieur à 23 mois — non conforme"},
      {"2025-01-01", "2025-04-30", false, "Durée : 3,9 mois ⚠ inférieur à 6 mois ⚠ durée non standard (attendu 12 mois)"},
      {"2025-01-01", "2026-01-31", false, "Durée : 13 mois ⚠ durée non standard (attendu 12 mois)"},
      {"2025-01-01", "2026-01-31", true, "Durée : 13 mois"},
      {"2025-01-01", "2025-04-30", true, "Durée : 3,9 mois ⚠ inférieur à 6 mois"},
  };
  for (const auto& c : cases) EXPECT_EQ(yearDuration(c.start, c.end, c.earliest).text, c.text) << c.end;
  // An end before the start is reported through `validWindow`, not through the text.
  EXPECT_FALSE(yearDuration("2025-12-31", "2025-01-01", false).validWindow);
}

TEST(FiscalYears, CreateEditDeleteAndTheirRefusals) {
  Books b;
  // The company starts with a single year. The new one begins on 2027-01-01 and becomes the active
  // year at once.
  b.ws = createNextYear(b.ws, b.id, b.ctx).value();
  auto views = yearList(b.session());
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(jsonutil::text(views[1].year, "fiscalYearStart"), "2027-01-01");
  EXPECT_EQ(b.session()["activeExerciseId"], views[1].year["id"]);

  const std::string y27 = jsonutil::text(views[1].year, "id");
  // 2026-06-01 falls inside the first year, hence the overlap refusal. The next call starts on
  // 2027-01-01, right after that year, and its eighteen months are accepted.
  EXPECT_EQ(editYear(b.ws, b.id, y27, "", "2026-06-01", "2027-12-31").refusal().code, "EXERCICE_CHEVAUCHE");
  b.ws = editYear(b.ws, b.id, y27, "Exercice long", "2027-01-01", "2028-06-30").value();
  EXPECT_EQ(yearList(b.session())[1].year["label"], "Exercice long");

  // y27 is the active year at this point, and that doesn't prevent its deletion. Being the only
  // year left does, as the next call shows.
  b.ws = deleteYear(b.ws, b.id, y27).value();
  EXPECT_EQ(yearList(b.session()).size(), 1u);
  auto last = deleteYear(b.ws, b.id, jsonutil::text(yearList(b.session())[0].year, "id"));
  EXPECT_EQ(last.refusal().title, "Suppression impossible");
  EXPECT_EQ(last.refusal().message, "Impossible de supprimer le dernier exercice.");
}

TEST(FiscalYears, TheWriterRefusesClosedYearsAndOffersTheCorrection) {
  Books b;
  b.closedAndOpen();
  Json ods = b.session()["odManuelles"];
  ods[0]["label"] = "Frais modifiés";
  // The writer receives edits, not a new array: `editsBetween` derives them from the stored ODs
  // and the wanted ones. Here only a label differs, which is enough to be refused in a closed
  // year. The code says the entry can be corrected, because e25 is open to take the correction.
  auto refused = writeEntries(b.ws, b.id, Collection::odManuelles, editsBetween(Collection::odManuelles, jsonutil::arrayRef(b.session(), "odManuelles"), ods), b.me, b.ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.refusal().title, "Exercice 2024 clôturé");
  EXPECT_EQ(refused.refusal().code, "EXERCICE_CLOS_CORRIGEABLE");
  EXPECT_EQ(refused.refusal().message,
            "Modification : cette OD appartient à un exercice clôturé. Sa correction se passe dans l'exercice ouvert, liée à elle.");
  // An empty target array turns od_a into a removal, so the message opens with "Suppression"
  // instead of "Modification".
  EXPECT_EQ(writeEntries(b.ws, b.id, Collection::odManuelles, editsBetween(Collection::odManuelles, jsonutil::arrayRef(b.session(), "odManuelles"), Json::array()), b.me, b.ctx).refusal().message,
            "Suppression : cette OD appartient à un exercice clôturé. Sa correction se passe dans l'exercice ouvert, liée à elle.");
  // Moving an OD into the closed year is refused as well, saying why no correction is offered.
  Json moved = b.session()["odManuelles"];
  // The date is the last day of the closed year, which also pins that the end bound is inclusive.
  moved.push_back(od("od_new", "2024-12-31", 10));
  EXPECT_EQ(writeEntries(b.ws, b.id, Collection::odManuelles, editsBetween(Collection::odManuelles, jsonutil::arrayRef(b.session(), "odManuelles"), moved), b.me, b.ctx).refusal().message,
            "Ajout : cette OD appartient à un exercice clôturé. Corrige dans l'exercice ouvert, ou rouvre l'exercice (Déclaration → Clôture).");
  {
    Books lone;  // no open year after the closed one: the reason is the missing year
    lone.closedAndOpen();
    // Index 1 is e25. The active id moves to e24 so that it still names a year in the list.
    lone.edit([](Json& r) { r["exercises"].erase(1); r["activeExerciseId"] = "e24"; });
    Json edited = lone.session()["odManuelles"];
    edited[0]["label"] = "Frais modifiés";
    const auto r = writeEntries(lone.ws, lone.id, Collection::odManuelles, editsBetween(Collection::odManuelles, jsonutil::arrayRef(lone.session(), "odManuelles"), edited), lone.me, lone.ctx);
    EXPECT_EQ(r.refusal().code, "EXERCICE_CLOS");
    EXPECT_EQ(r.refusal().message, "Modification : cette OD appartient à un exercice clôturé. Aucun exercice ouvert après l'exercice "
                                   "clos : crée l'exercice suivant pour y passer la correction.");
  }
  // Closed-year edits of dates are refused too.
  EXPECT_EQ(editYear(b.ws, b.id, "e24", "", "2024-01-01", "2024-11-30").refusal().code, "EXERCICE_CLOS");
  // e25 would remain after this deletion, so the refusal comes from the closing and not from the
  // rule about the last year.
  EXPECT_EQ(deleteYear(b.ws, b.id, "e24").refusal().title, "Suppression impossible");

  auto prepared = prepareCorrection(b.ws, b.id, "od_a", b.me, b.ctx);
  ASSERT_TRUE(prepared.ok());
  const Json& s = prepared.value().workspace.find(b.id)->record.toJson();
  // The correction is appended, so it follows od_a at index 1. It's dated 2025-01-01, the first
  // day of the open year, and od_a itself stays in place.
  const Json& corr = s["odManuelles"][1];
  EXPECT_EQ(corr["id"], prepared.value().odId);
  EXPECT_EQ(corr["date"], "2025-01-01");
  EXPECT_EQ(corr["label"], "Correction de « Frais » du 10/05/2024");
  EXPECT_EQ(corr["lines"][0]["credit"], 100);  // debit and credit swapped
  EXPECT_EQ(corr["linkedEcritureId"], "od_a");
  EXPECT_EQ(corr["meta"]["exerciceOrigine"], "2024");
  EXPECT_EQ(s["journalModifs"].back()["type"], "creation");
  // Asking again reuses the pending correction.
  auto again = prepareCorrection(prepared.value().workspace, b.id, "od_a", b.me, b.ctx);
  EXPECT_TRUE(again.value().reused);
  EXPECT_EQ(again.value().odId, prepared.value().odId);
  EXPECT_NE(prepareCorrection(b.ws, b.id, "od_zz", b.me, b.ctx).ok(), true);
}

TEST(FiscalYears, ReopenNeedsAReasonAndIsLogged) {
  Books b;
  b.closedAndOpen();
  // A reason made only of spaces counts as missing.
  EXPECT_EQ(reopenYear(b.ws, b.id, "2024", "  ", b.me, b.ctx).refusal().code, "MOTIF_REQUIS");
  b.ws = reopenYear(b.ws, b.id, "2024", "Facture oubliée", b.me, b.ctx).value();
  // Reopening removes the closing from the company. Its former content survives in the log record,
  // under "avant", beside the reason given.
  EXPECT_FALSE(b.session()["closedExercises"].contains("2024"));
  const Json& rec = b.session()["journalModifs"].back();
  EXPECT_EQ(rec["type"], "reouverture");
  EXPECT_EQ(rec["cle"], "exercice 2024");
  EXPECT_EQ(rec["motif"], "Facture oubliée");
  EXPECT_EQ(rec["avant"]["fiscalYearEnd"], "2024-12-31");
  EXPECT_TRUE(verifyLog(b.session()["journalModifs"]).ok);
  // Declared years never reopen.
  Books d;
  d.closedAndOpen();
  // The declaration is stored inside the closing. A reason is supplied below, so the refusal can
  // only come from the declaration.
  d.edit([](Json& r) { r["closedExercises"]["2024"]["declaration"] = Json{{"declaredAt", "2025-05-01"}, {"sha256", "ab"}}; });
  EXPECT_EQ(reopenYear(d.ws, d.id, "2024", "x", d.me, d.ctx).refusal().code, "EXERCICE_DECLARE");
}

TEST(Undo, RestoresOnlyTheStepsCompanyAndLogsTheDifference) {
  Books b;
  NewCompany other;
  other.denomination = "Autre";
  auto created = createCompany(b.ws, other, b.ctx);
  b.ws = created.value().workspace;
  const std::string otherId = created.value().id;

  // The step: an OD typed in the first company.
  const store::UndoStep step{"Saisie OD", 0, b.id, b.ws.find(b.id), b.ws.activeSessionId};
  Json ods = Json::array({od("od_1", "2026-03-01", 50)});
  ods[0]["validated"] = "2026-03-02T00:00:00.000Z";
  b.ws = writeEntries(b.ws, b.id, Collection::odManuelles, editsBetween(Collection::odManuelles, jsonutil::arrayRef(b.session(), "odManuelles"), ods), b.me, b.ctx).value();
  // Later, the other company changes on its own.
  b.ws = renameCompany(b.ws, otherId, "Autre renommée").value();

  // The step is applied to the present workspace, which includes the later rename. Going back to a
  // whole earlier workspace would lose the other company's new name.
  const Workspace undone = applyUndo(b.ws, step, b.me, b.ctx).value();
  EXPECT_EQ(undone.find(b.id)->record["odManuelles"], Json::array());
  EXPECT_EQ(undone.find(otherId)->record["societe"]["denomination"], "Autre renommée");
  const Json& log = undone.find(b.id)->record["journalModifs"];
  ASSERT_EQ(log.size(), 2u);  // the creation, then its undoing
  EXPECT_EQ(log[1]["type"], "suppression");
  // The record written by the undo carries the label of the undone step.
  EXPECT_EQ(log[1]["annulation"], "Saisie OD");
  EXPECT_TRUE(verifyLog(log).ok);
}

TEST(Undo, DeclarationsAndClosingsStandInTheWay) {
  Books b;
  // Taken before the closing. `edit` swaps in a new session, so this snapshot never sees the
  // closed year.
  const store::UndoStep step{"Avant", 0, b.id, b.ws.find(b.id), b.ws.activeSessionId};
  b.closedAndOpen();
  auto closed = applyUndo(b.ws, step, b.me, b.ctx);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.refusal().code, "CLOTURE_DEPUIS");
  // The year is now both closed and declared, and the declaration is the reason reported.
  b.edit([](Json& r) { r["closedExercises"]["2024"]["declaration"] = Json{{"declaredAt", "2025-05-01"}, {"sha256", "ab"}}; });
  auto declared = applyUndo(b.ws, step, b.me, b.ctx);
  EXPECT_EQ(declared.refusal().title, "Annulation impossible");
  EXPECT_EQ(declared.refusal().message, "Un exercice a été déclaré depuis : la déclaration est irréversible.");
}

// A closing or a declaration can arrive by a merge, outside any undo step. A step stored as a patch rebuilds
// the company from its state now, closing included: the step must still not cross it.
TEST(Undo, AStepNeverCrossesAClosingThatArrivedByAMerge) {
  // The process id keeps parallel runs apart, and the removal clears anything left under the same
  // name.
  const auto dir = std::filesystem::temp_directory_path() / ("corvanel-test-undo-merge-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto device = store::DeviceStore::open(dir);

  Books b;
  b.edit([](Json& r) { r["odManuelles"] = Json::array({od("od_1", "2025-03-01", 80)}); });
  const auto before = b.ws.find(b.id);
  Json validated = b.session()["odManuelles"];
  validated[0]["validated"] = "2025-03-02T00:00:00.000Z";
  b.ws = writeEntries(b.ws, b.id, Collection::odManuelles, editsBetween(Collection::odManuelles, jsonutil::arrayRef(b.session(), "odManuelles"), validated), b.me, b.ctx).value();
  {
    // This stack ends with the block. The one opened later on the same device therefore has to
    // read the steps back from the store.
    store::UndoStack undo(*device);
    undo.push(store::UndoStep{"Validation", 0, b.id, before, b.ws.activeSessionId}, b.ws.find(b.id));
    // The same step is pushed twice because each pop takes one away, and the test needs one for
    // the closing and one for the declaration.
    undo.push(store::UndoStep{"Validation", 0, b.id, before, b.ws.activeSessionId}, b.ws.find(b.id));
  }
  // Another device closed 2025, then declared it; the merge brought both here.
  b.edit([](Json& r) {
    r["closedExercises"]["2025"] = Json{{"closedAt", "2026-02-01T00:00:00.000Z"}, {"fiscalYearStart", "2025-01-01"}, {"fiscalYearEnd", "2025-12-31"}};
  });
  // A copy, as the next `edit` replaces the session. The final comparison shows that the refused
  // undos left the ODs alone.
  const Json odsBefore = b.session()["odManuelles"];

  store::UndoStack undo(*device);
  auto step = undo.pop(&b.ws);
  ASSERT_TRUE(step && step->session);
  const auto closed = applyUndo(b.ws, *step, b.me, b.ctx);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.refusal().code, "CLOTURE_DEPUIS");
  EXPECT_NE(closed.refusal().message.find("2025"), std::string::npos);

  // A step stored before the closed years were kept with it is judged on the entries it would change.
  step->closedBefore.reset();
  const auto byEntry = applyUndo(b.ws, *step, b.me, b.ctx);
  ASSERT_FALSE(byEntry.ok());
  EXPECT_EQ(byEntry.refusal().code, "CLOTURE_DEPUIS");

  b.edit([](Json& r) { r["closedExercises"]["2025"]["declaration"] = Json{{"declaredAt", "2026-05-01"}, {"sha256", "ab"}}; });
  // Popped after the declaration was added, so the step is rebuilt from a state that has it. Both
  // ways of judging, with and without the recorded closed years, must then name the declaration.
  auto second = undo.pop(&b.ws);
  ASSERT_TRUE(second && second->session);
  EXPECT_EQ(applyUndo(b.ws, *second, b.me, b.ctx).refusal().code, "DECLARATION_DEPUIS");
  second->closedBefore.reset();
  EXPECT_EQ(applyUndo(b.ws, *second, b.me, b.ctx).refusal().code, "DECLARATION_DEPUIS");
  EXPECT_EQ(b.session()["odManuelles"], odsBefore);
  std::filesystem::remove_all(dir);
}
