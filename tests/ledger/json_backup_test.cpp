/*
 * Checks JSON backups of company data in both directions: export by scope, years and content, then
 * reading, previewing and importing the file again. Fixture builds a workspace with a booked
 * demonstration company, made active, and an empty second one. The ex and im helpers build
 * requests, and exported parses the produced text so that checks run on what a file would hold.
 * Imports return a new workspace with the lists of imported, replaced and removed ids, from which
 * the undo steps are derived. The last test covers the reminder that depends on the date of the
 * latest backup.
 */
#include <gtest/gtest.h>

#include "core/date.hpp"
#include "ledger/balance.hpp"
#include "ledger/demo.hpp"
#include "ledger/json_backup.hpp"

using namespace corvanel;
using namespace corvanel::ledger;
using store::Workspace;

namespace {

constexpr std::int64_t kNow = 1767225600000;  // 2026-01-01T00:00:00Z

// The generator has to be declared before ctx, which is built from it. A test's companies come
// from one fixture, so their ids draw on the same generator.
struct Fixture {
  std::unique_ptr<ids::Rng> rng = ids::seededRng(7);
  OpContext ctx{kNow, "2026-01-01", *rng};

  // The demonstration SCI (a year of booked bank lines in 2025) and a second company.
  Workspace twoCompanies(std::string* second = nullptr) {
    // The demonstration company is added first and so stands at sessions[0], with the other at
    // sessions[1]. The reminder test relies on these positions.
    auto demo = addDemoCompany(Workspace{}, ctx);
    // A function that returns a value cannot use ASSERT_TRUE, which returns without one on
    // failure, hence the non-fatal form.
    EXPECT_TRUE(demo.ok());
    NewCompany in;
    in.denomination = "Érables & Fils";
    in.regimeId = "sas_commercial_is";
    auto r = createCompany(demo.value().workspace, in, ctx);
    EXPECT_TRUE(r.ok());
    if (second) *second = r.value().id;
    Workspace ws = r.value().workspace;
    // Setting the active company explicitly matters because a request with an empty company id
    // targets the active one.
    ws.activeSessionId = kDemoSessionId;
    return ws;
  }
};

// An empty id means the active company, so most tests can leave it out. The defaults give a
// complete export of all years.
ExportRequest ex(ExportScope scope, std::string id = "", ExportYears years = ExportYears::all,
                 ExportContent content = ExportContent::complete, bool quick = false) {
  ExportRequest r;
  r.scope = scope;
  r.companyId = std::move(id);
  r.years = years;
  r.content = content;
  r.quick = quick;
  return r;
}

// The confirmation is empty unless given, so a test that replaces data has to pass the word
// itself.
ImportRequest im(ImportMode mode, bool replaceExisting = false, std::string confirmation = "") {
  ImportRequest r;
  r.mode = mode;
  r.replaceExisting = replaceExisting;
  r.confirmation = std::move(confirmation);
  return r;
}

// Parsing the text again, instead of using the returned record, also proves that the written file
// is readable JSON.
Json exported(const Workspace& ws, const ExportRequest& req) {
  auto r = exportJson(ws, req, kNow, "2026-01-01");
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message);
  return json::parse(r.value().text).value();
}

}  // namespace

TEST(JsonBackup, FileSlugs) {
  // Each run of other characters becomes one hyphen, and a leading one is kept, as "-rables-fils"
  // shows. The last argument caps the length: "exercice-2025-2026-d-cal" is exactly 24 characters,
  // so the hyphen for the final "é)" falls off. An empty name gives the fallback word.
  EXPECT_EQ(fileSlug("SCI Les Tilleuls", "societe", 30), "sci-les-tilleuls");
  EXPECT_EQ(fileSlug("Érables & Fils", "societe", 30), "-rables-fils");  // no accent folding, runs become one "-"
  EXPECT_EQ(fileSlug("", "societe", 30), "societe");
  EXPECT_EQ(fileSlug("Exercice 2025 / 2026 (décalé)", "exercice", 24), "exercice-2025-2026-d-cal");
  EXPECT_EQ(fileSlug(std::string(40, 'a'), "societe", 30), std::string(30, 'a'));
}

TEST(JsonBackup, ExportNamesAndScopes) {
  Fixture f;
  const Workspace ws = f.twoCompanies();
  struct Case {
    ExportRequest req;
    std::string name, portee;
    std::size_t sessions;
    bool statements;
  };
  // The last row is a quick export: the file is named after the active company, yet it holds both
  // companies and carries the text of a full backup. Computed statements come with single-company
  // files alone. A file limited to the selected year still holds the complete accounting data, as
  // its portee says.
  const Case cases[] = {
      {ex(ExportScope::all), "corvanel-sauvegarde-complete-2026-01-01.json",
       "Sauvegarde COMPLÈTE : toutes les sociétés et tous leurs exercices (restaurable à l'identique).", 2, false},
      {ex(ExportScope::company, "", ExportYears::all), "corvanel-sci-les-tilleuls-d-monstration-2026-01-01.json",
       "Export société : une seule société, tous ses exercices.", 1, true},
      {ex(ExportScope::company, "", ExportYears::selected), "corvanel-sci-les-tilleuls-d-monstration-exercice-2025-2026-01-01.json",
       "Export CIBLÉ : une seule société, seul l'exercice sélectionné figure dans exercises[] (les données comptables "
       "restent intégrales car partagées entre exercices).",
       1, true},
      {ex(ExportScope::all, "", ExportYears::all, ExportContent::complete, true), "corvanel-sci-les-tilleuls-d-monstration-2026-01-01.json",
       "Sauvegarde COMPLÈTE : toutes les sociétés et tous leurs exercices (restaurable à l'identique).", 2, false},
  };
  for (const auto& c : cases) {
    auto r = exportJson(ws, c.req, kNow, "2026-01-01");
    ASSERT_TRUE(r.ok()) << r.refusal().message;
    EXPECT_EQ(r.value().fileName, c.name);
    // The text must not start with a UTF-8 byte order mark, which many JSON parsers reject.
    EXPECT_NE(r.value().text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(r.value().text.substr(0, 4), "{\n  ");  // indented by 2
    const Json rec = json::parse(r.value().text).value();
    EXPECT_EQ(rec["_corvanel"], "database-export");
    EXPECT_EQ(rec["schemaVersion"], 3);
    EXPECT_EQ(rec["exportedAt"], "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(rec["activeSessionId"], kDemoSessionId);
    EXPECT_EQ(rec["sessions"].size(), c.sessions);
    EXPECT_EQ(rec["_meta"]["portee"], c.portee);
    // One regime is described for each exported company, so this count follows the number of
    // sessions.
    EXPECT_EQ(rec["_meta"]["regimes"].size(), c.sessions);
    EXPECT_EQ(rec.contains("_etatsCalcules"), c.statements);
    for (const char* key : {"app", "modele", "cles", "conventions"}) EXPECT_TRUE(rec["_meta"].contains(key)) << key;
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The multi-company introduction must appear exactly when the file has no computed statements.
    EXPECT_EQ(rec["_lisezMoi"].get<std::string>().rfind("Sauvegarde complète multi-sociétés.", 0) == 0, !c.statements);
  }
}

TEST(JsonBackup, SingleCompanyExportCarriesTheScreenBalanceAndTheRegime) {
  Fixture f;
  const Workspace ws = f.twoCompanies();
  const Json rec = exported(ws, ex(ExportScope::company, kDemoSessionId, ExportYears::selected));
  const Json& session = ws.find(kDemoSessionId)->record.toJson();
  EXPECT_EQ(rec["_meta"]["app"], "Corvanel — comptabilité SCI à l'IS");
  const Json& regime = rec["_meta"]["regimes"][kDemoSessionId];
  EXPECT_EQ(regime["regimeId"], "sci_is");
  EXPECT_EQ(regime["impot"], "is");
  EXPECT_TRUE(regime["capabilities"].is_array());
  // Only the selected year is kept, and named active.
  EXPECT_EQ(rec["sessions"][kDemoSessionId]["exercises"].size(), 1u);
  // The active year must be the one that was kept; otherwise the exported company would point at a
  // year its own file does not contain.
  EXPECT_EQ(rec["sessions"][kDemoSessionId]["activeExerciseId"], session["activeExerciseId"]);
  const Json& etats = rec["_etatsCalcules"];
  // The balance is computed again from the session and compared with the exported figures, so the
  // file cannot drift from what computeBalance gives.
  const auto balance = computeBalance(session, "", std::nullopt);
  EXPECT_EQ(etats["balance"]["totalDebit"], balance.totalDebit);
  EXPECT_EQ(etats["controles"]["balanceEquilibree"], balance.balanced);
  EXPECT_EQ(etats["exercice"]["fin"], "2025-12-31");
  EXPECT_FALSE(etats["journal"].empty());

  // With several companies the application line names the range of regimes instead of the one
  // belonging to a single company.
  const Json all = exported(ws, ex(ExportScope::all));
  EXPECT_EQ(all["_meta"]["app"], "Corvanel — comptabilité multi-régimes (SCI à l'IS, SAS/SARL commerciale, LMNP réel BIC)");
}

TEST(JsonBackup, AnalysisExport) {
  Fixture f;
  const Workspace ws = f.twoCompanies();
  auto r = exportJson(ws, ex(ExportScope::company, "", ExportYears::selected, ExportContent::analysis), kNow, "2026-01-01");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().fileName, "corvanel-analyse-sci-les-tilleuls-d-monstration-exercice-2025-2026-01-01.json");
  // An analysis file has its own marker and describes one company under societe. It has no
  // sessions, the key under which backups hold whole companies.
  EXPECT_EQ(r.value().record["_corvanel"], "analyse-ia");
  EXPECT_FALSE(r.value().record.contains("sessions"));
  EXPECT_EQ(r.value().record["societe"]["regime"]["impot"], "is");
  EXPECT_TRUE(r.value().record["_etatsCalcules"].contains("balance"));
}

TEST(JsonBackup, ExportRefusals) {
  Fixture f;
  const Workspace ws = f.twoCompanies();
  struct Case {
    Workspace ws;
    ExportRequest req;
    std::string message;
  };
  // Each case brings its own workspace, since the first refusal needs an empty one. Analysis and
  // the selected year both require a single company, and an unknown id is refused by name instead
  // of falling back to the active company.
  const Case cases[] = {
      {Workspace{}, ex(ExportScope::all), "Aucune société à exporter."},
      {ws, ex(ExportScope::all, "", ExportYears::all, ExportContent::analysis),
       "Le mode « Analyse IA » nécessite de cibler une seule société."},
      {ws, ex(ExportScope::all, "", ExportYears::selected), "L'exercice sélectionné ne s'exporte qu'avec une seule société."},
      {ws, ex(ExportScope::company, "sess_inconnue"), "Aucune société ne porte l'identifiant « sess_inconnue »."},
  };
  for (const auto& c : cases) {
    auto r = exportJson(c.ws, c.req, kNow, "2026-01-01");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.refusal().message, c.message);
  }
}

TEST(JsonBackup, EveryImportRefusal) {
  Fixture f;
  const Workspace ws = f.twoCompanies();
  struct Case {
    std::string text;
    std::string title, message;
  };
  // The table goes from unreadable text to wrong shapes and then to files that are well formed but
  // hold no company. In the deep case, 17 bytes open two objects, and 126 more brackets reach
  // level 128. The next bracket is one too many and stands at offset 17 + 126 = 143, counted from
  // zero.
  const Case cases[] = {
      {"{", "Import impossible", "Fichier JSON corrompu (parse impossible)."},
      {"[]", "Erreur d'import", "Backup invalide : Fichier JSON vide ou invalide."},
      {"{}", "Erreur d'import", "Backup invalide : Format de backup non reconnu (ni \"sessions\" ni \"ecritures\")."},
      {"null", "Erreur d'import", "Backup invalide : Fichier JSON vide ou invalide."},
      {R"({"sessions": []})", "Erreur d'import", "Backup invalide : Champ \"sessions\" invalide."},
      {R"({"sessions": {"a": 3}})", "Erreur d'import", "Backup invalide : Session \"a\" invalide."},
      {R"({"sessions": {"a": {"ecritures": []}}})", "Erreur d'import",
       "Backup invalide : Session \"a\" : champ \"ecritures\" doit être un objet."},
      {R"({"sessions": {"a": {"pcg": {}}}})", "Erreur d'import", "Backup invalide : Session \"a\" : champ \"pcg\" doit être un tableau."},
      {R"({"sessions": {"a": {"biens": 1}}})", "Erreur d'import",
       "Backup invalide : Session \"a\" : champ \"biens\" doit être un tableau."},
      {R"({"ecritures": "x"})", "Erreur d'import", "Backup invalide : Champ \"ecritures\" doit être un objet."},
      {R"({"parsed": {}, "pcg": 1})", "Erreur d'import", "Backup invalide : Champ \"pcg\" doit être un tableau."},
      {R"({"parsed": {}, "biens": {}})", "Erreur d'import", "Backup invalide : Champ \"biens\" doit être un tableau."},
      {R"({"version": 2})", "Erreur d'import", "Backup invalide : Format de backup non reconnu (ni \"sessions\" ni \"ecritures\")."},
      {R"({"sessions": {}})", "Erreur d'import", "Ce backup ne contient aucune société lisible : rien n'est importé."},
      // 3 MB nested half a million deep: refused by the reader, at the first level too many
      {R"({"sessions":{"a":)" + std::string(500'000, '[') + std::string(500'000, ']') + "}}", "Import impossible",
       "Le JSON imbrique plus de 128 niveaux de tableaux ou d'objets (octet 143) : il est refusé."},
      {R"({"_corvanel": "sauvegarde-chiffree", "v": 1})", "Import impossible",
       "Cette sauvegarde est chiffrée : elle s'ouvre avec son mot de passe depuis un compte cloud, ce que cette version "
       "ne permet pas encore."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = readBackupText(c.text);
    // Reading and importing can both refuse, so the lambda returns the refusal of whichever comes
    // first. The import uses the right word and the broadest mode, which leaves the file itself as
    // the reason. If an import succeeded, an empty refusal would make the comparisons below fail
    // too.
    const Refusal why = [&] {
      if (!parsed.ok()) return parsed.refusal();
      auto r = importBackup(ws, parsed.value(), im(ImportMode::replaceAll, false, kReplaceWord), f.ctx);
      EXPECT_FALSE(r.ok());
      return r.ok() ? Refusal{} : r.refusal();
    }();
    EXPECT_EQ(why.title, c.title);
    EXPECT_EQ(why.message, c.message);
  }
}

TEST(JsonBackup, ImportModesRefuseWhatTheyCannotDo) {
  Fixture f;
  const Workspace ws = f.twoCompanies();
  const Json file = exported(ws, ex(ExportScope::company, kDemoSessionId));
  // Data of one company stored at the top level, without sessions and without a company id, which
  // is why it can go into the active company alone.
  const Json legacy = Json{{"ecritures", Json::object()}, {"siren", "123456789"}};
  struct Case {
    Json record;
    ImportRequest req;
    std::string code, message;
  };
  // The mode has to suit the file: whole companies are added or replace everything, while
  // single-company data goes into the active one. The confirmation is compared exactly, so the
  // lowercase word is refused. An existing company is not overwritten by add unless
  // replaceExisting is set.
  const Case cases[] = {
      {file, im(ImportMode::add), "SOCIETE_EXISTANTE",
       "La société « SCI Les Tilleuls (démonstration) » (sess_demo_sci) existe déjà sur cet ordinateur : choisissez de la "
       "remplacer par celle du fichier, ou supprimez-la d'abord."},
      {file, im(ImportMode::replaceAll, false, "remplacer"), "CONFIRMATION_REQUISE",
       "Pour confirmer, tapez le mot REMPLACER en entier."},
      {file, im(ImportMode::activeCompany, false, kReplaceWord), "IMPORT_SOCIETES",
       "Ce fichier contient des sociétés entières : ajoutez-les, ou remplacez toutes les sociétés."},
      {legacy, im(ImportMode::add), "IMPORT_SOCIETE_ACTIVE",
       "Ce fichier contient les données d'une seule société : il ne peut que remplacer celles de la société active."},
      {legacy, im(ImportMode::activeCompany, false, ""), "CONFIRMATION_REQUISE",
       "Pour confirmer, tapez le mot REMPLACER en entier."},
  };
  for (const auto& c : cases) {
    auto r = importBackup(ws, c.record, c.req, f.ctx);
    ASSERT_FALSE(r.ok()) << c.code;
    EXPECT_EQ(r.refusal().code, c.code);
    EXPECT_EQ(r.refusal().message, c.message);
  }
}

TEST(JsonBackup, ExportDeleteImportGivesTheCompanyBackWhole) {
  Fixture f;
  std::string second;
  const Workspace ws = f.twoCompanies(&second);
  const Json file = exported(ws, ex(ExportScope::company, kDemoSessionId));
  // The export is taken before the deletion, so the file is the one place the company can come
  // back from.
  auto gone = deleteCompany(ws, kDemoSessionId, kConfirmationWord);
  ASSERT_TRUE(gone.ok());

  auto preview = previewBackup(gone.value(), file, f.ctx);
  ASSERT_TRUE(preview.ok());
  ASSERT_EQ(preview.value().companies.size(), 1u);
  // The preview is made against the workspace after deletion, so the company counts as new there.
  // Nothing is changed by previewing.
  EXPECT_FALSE(preview.value().companies[0].exists);
  EXPECT_EQ(preview.value().replaceText,
            "Ce backup contient 1 société. Toutes les données actuelles seront ÉCRASÉES. Cette action est irréversible.");

  auto r = importBackup(gone.value(), file, im(ImportMode::add), f.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  // The company comes back under its old id, and it also becomes the active one, though the
  // remaining company was there before it.
  EXPECT_EQ(r.value().imported, std::vector<std::string>{kDemoSessionId});
  EXPECT_TRUE(r.value().removed.empty());
  EXPECT_EQ(r.value().workspace.sessions.size(), 2u);
  EXPECT_EQ(r.value().workspace.activeSessionId, kDemoSessionId);
  // Comparing canonical text covers the whole record, so a field lost on the way out or back in
  // would show here, whatever the key order.
  EXPECT_EQ(json::canonical(r.value().workspace.find(kDemoSessionId)->record.toJson()), json::canonical(ws.find(kDemoSessionId)->record.toJson()));
  EXPECT_EQ(r.value().label, "Import d'une sauvegarde (1 société)");

  // Asked to, the same file replaces the company in place.
  auto again = importBackup(r.value().workspace, file, im(ImportMode::add, true), f.ctx);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().replaced, std::vector<std::string>{kDemoSessionId});
  EXPECT_EQ(again.value().workspace.sessions.size(), 2u);
}

TEST(JsonBackup, ReplaceAllKeepsOtherOwnersAndNamesTheRemovedForTheVault) {
  // Three companies in the file; here two own companies (one of them also in the file) and a client's.
  Fixture f;
  std::string second;
  Workspace ws = f.twoCompanies(&second);
  NewCompany in;
  in.denomination = "Client SARL";
  auto client = createCompany(ws, in, f.ctx);
  ASSERT_TRUE(client.ok());
  ws = client.value().workspace;
  const std::string clientId = client.value().id;

  Json file = exported(ws, ex(ExportScope::all));
  // The export holds three companies. Taking out two and adding two copies under new ids leaves
  // three: the demonstration company, sess_autre_1 and the one whose id must be changed.
  file["sessions"].erase(second);
  file["sessions"].erase(clientId);
  file["sessions"]["sess_autre_1"] = file["sessions"][kDemoSessionId];
  file["sessions"]["ma société"] = file["sessions"][kDemoSessionId];  // an id no address could name
  file["activeSessionId"] = "sess_autre_1";

  ImportRequest req = im(ImportMode::replaceAll, false, kReplaceWord);
  // Tells the import which companies belong to someone else. The lambda refers to clientId, which
  // outlives the import call.
  req.otherOwner = [&](const std::string& id) { return id == clientId; };
  auto r = importBackup(ws, file, req, f.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  const Workspace& out = r.value().workspace;
  // The three companies of the file plus the client's make four. The second company is absent from
  // the file and has no other owner, so it is the one removed and reported.
  EXPECT_EQ(out.sessions.size(), 4u);
  EXPECT_TRUE(out.find(clientId));
  EXPECT_FALSE(out.find(second));
  EXPECT_EQ(r.value().removed, std::vector<std::string>{second});
  EXPECT_EQ(out.activeSessionId, "sess_autre_1");
  // Calling the function again gives the same id as the import used, so the renaming depends on
  // the original id alone and can be repeated.
  const std::string renamed = usableSessionId("ma société");
  EXPECT_TRUE(isSessionIdParam(renamed));
  EXPECT_TRUE(out.find(renamed));
  EXPECT_EQ(r.value().label, "Import d'une sauvegarde (3 sociétés)");

  // Undo gives back each company touched: the removed one returns, the new ones go.
  const auto steps = importUndoSteps(ws, r.value(), kNow);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].sessionId, second);
  EXPECT_TRUE(steps[0].session);
  for (const auto& s : steps) EXPECT_EQ(s.label, "Import d'une sauvegarde (3 sociétés)");
}

TEST(JsonBackup, SingleCompanyFileOverwritesTheActiveCompanyOnly) {
  Fixture f;
  std::string second;
  const Workspace ws = f.twoCompanies(&second);
  Json legacy = ws.find(kDemoSessionId)->record.toJson();
  // Without societe, and with siren at the top level, the record takes the form of a
  // single-company file.
  legacy.erase("societe");
  legacy["siren"] = "123456789";
  legacy["lastBackupAt"] = "2025-06-01T10:00:00.000Z";
  Workspace target = ws;
  // The target is the second company while the data comes from the first, so a mix-up between the
  // two would show.
  target.activeSessionId = second;

  auto preview = previewBackup(target, legacy, f.ctx);
  ASSERT_TRUE(preview.ok());
  EXPECT_EQ(preview.value().replaceTitle, "Remplacer les données de « Érables & Fils » ?");

  auto r = importBackup(target, legacy, im(ImportMode::activeCompany, false, kReplaceWord), f.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  const Json& after = r.value().workspace.find(second)->record.toJson();
  EXPECT_EQ(after["societe"]["denomination"], "Érables & Fils");  // identity stays
  // The number at the top level of the file moves into societe of the active company, next to the
  // name it already had. The bank accounts, by contrast, come over from the file.
  EXPECT_EQ(after["societe"]["siren"], "123456789");
  EXPECT_EQ(after["lastBackupAt"], "2025-06-01T10:00:00.000Z");
  EXPECT_EQ(after["bankAccounts"].size(), ws.find(kDemoSessionId)->record["bankAccounts"].size());
  // The company the data came from is in the same workspace and must stay exactly as it was.
  EXPECT_EQ(json::canonical(r.value().workspace.find(kDemoSessionId)->record.toJson()), json::canonical(ws.find(kDemoSessionId)->record.toJson()));
  EXPECT_EQ(r.value().label, "Import d'une sauvegarde dans « Érables & Fils »");
}

TEST(JsonBackup, ReminderAfterThirtyDaysWithBookedLines) {
  Fixture f;
  Workspace ws = f.twoCompanies();
  // The demo's selected year is 2025 and its lines are booked; "now" moves, the year does not.
  const auto at = [](const char* iso) { return date::toEpochDays(date::parseIso(iso).value()) * 86400000LL + 43200000LL; };
  struct Case {
    const char* lastBackup;  // on the company, or nullptr
    std::optional<std::string> encrypted;
    const char* now;
    bool show;
    std::string action;
  };
  // From 1 December at 09:00 to 31 December at noon is 30 days and 3 hours, which does not yet
  // remind; one day later it does. In the last row the plain backup is 101 days old, but the
  // encrypted one is 21 days old, and the more recent of the two counts.
  const Case cases[] = {
      {nullptr, std::nullopt, "2026-01-10", true, "Exportez une sauvegarde JSON"},
      {"2025-12-01T09:00:00.000Z", std::nullopt, "2025-12-31", false, ""},
      {"2025-12-01T09:00:00.000Z", std::nullopt, "2026-01-01", true, "Pensez à exporter une nouvelle sauvegarde JSON."},
      {"2025-10-01T09:00:00.000Z", "2025-12-20T09:00:00.000Z", "2026-01-10", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    Workspace w = ws;
    if (c.lastBackup) {
      Json rec = w.find(kDemoSessionId)->record.toJson();
      rec["lastBackupAt"] = c.lastBackup;
      // Sessions are held through pointers to const, so the date is set by putting a new session
      // in place of the old one. The change stays in the copy w, and the next case starts again
      // from ws.
      w.sessions[0] = std::make_shared<const store::Session>(store::Session{kDemoSessionId, rec});
    }
    const auto r = backupReminder(w, c.encrypted, at(c.now));
    EXPECT_EQ(r.show, c.show);
    EXPECT_EQ(r.action, c.action);
    // The books are in this computer's device store, not in a browser's storage.
    if (!c.lastBackup && c.show) {
      EXPECT_EQ(r.tail, " pour vous protéger si cet ordinateur ou son dossier de données venait à être perdu.");
    }
  }
  // A company without booked lines is not reminded; an export of all companies resets the reminder.
  Workspace other = ws;
  other.activeSessionId = ws.sessions[1]->id;
  EXPECT_FALSE(backupReminder(other, std::nullopt, at("2026-03-01")).show);
  // Marking returns a new workspace with the date written on the companies. A day later no
  // reminder is due, whereas the same books without a backup date would bring one, as in the first
  // row above.
  const Workspace marked = markBackupTaken(ws, at("2026-03-01"));
  EXPECT_FALSE(backupReminder(marked, std::nullopt, at("2026-03-02")).show);
  EXPECT_EQ(marked.find(kDemoSessionId)->record["lastBackupAt"], "2026-03-01T12:00:00.000Z");
}
