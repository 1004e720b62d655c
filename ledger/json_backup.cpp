/*
 * Turns a workspace of companies into JSON export files and turns such files back into a
 * workspace. On the way in, text goes through readBackupText, then previewBackup shows what would
 * change and importBackup builds the new workspace; both run validateBackup first and share
 * incomingSessions and activeOfFile, so they agree on ids and on the active company. Workspaces
 * are taken by const reference and a changed copy is returned, which the caller has to store for
 * the import to take effect. importUndoSteps needs the workspace as it was before the import. The
 * same code stamps the active company after a backup and decides when to remind the user to take
 * one.
 */
#include "ledger/json_backup.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "core/date.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "ledger/balance.hpp"
#include "ledger/entries.hpp"
#include "ledger/json_util.hpp"
#include "ledger/regimes.hpp"

namespace corvanel::ledger {

using namespace jsonutil;
using store::Session;
using store::Workspace;

namespace {

// Goes into `_lisezMoi` when every company is exported. Such a file has no `_etatsCalcules` block,
// so the text sends the reader to a single-company export for the computed statements.
constexpr const char* kGuideSources =
    "Sauvegarde complète multi-sociétés. `sessions` = données sources brutes ; les amortissements / à-nouveaux / "
    "reclassements sont calculés au runtime (non stockés dans les écritures). Pour obtenir les états calculés "
    "(journal complet, balance, plan d'amortissement, CR, bilan), réexporter en ciblant une seule société (bloc "
    "`_etatsCalcules`).";

// The guide of a file that carries the computed statements: whoever reads it (a person, an assistant) must
// rely on them rather than recompute, or they raise false alarms.
constexpr const char* kGuideAnalysis =
    "Guide d'analyse. Appuyez-vous UNIQUEMENT sur le bloc `_etatsCalcules` : ce sont les états que corvanel "
    "calcule pour l'exercice sélectionné (balance, journal). Règles pour éviter les fausses alertes :\n"
    "1. Les écritures calculées (à-nouveaux, dotations aux amortissements, reclassements, intérêts courus) ne "
    "figurent pas dans les écritures stockées (`sessions[id].ecritures`, `odManuelles`) : elles sont produites à la "
    "volée et présentes dans les états calculés.\n"
    "2. Ne sommez jamais à la main les écritures bancaires : le solde comptable d'un compte bancaire est son "
    "`soldeOuverture` plus les lignes validées qui le mouvementent, déjà repris dans la balance.\n"
    "3. Utilisez les libellés de comptes du fichier (plan comptable de la société), pas ceux d'un plan générique.\n"
    "4. Les immeubles s'amortissent par composants ; le terrain ne s'amortit pas.\n"
    "5. Le prorata de la première année d'amortissement se compte en mois entiers.\n"
    "6. Des paramètres d'emprunt incomplets ne sont pas une erreur : l'échéancier manque simplement.\n"
    "7. Chaque bien porte ses références légales ; fiez-vous à elles.\n"
    "8. Les montants de la liasse fiscale sont en euros entiers.\n"
    "9. Les durées des composants se jugent au regard des fourchettes officielles portées par le fichier.";

constexpr const char* kModele =
    "Une entrée de `sessions` par société, sous son identifiant. Les données comptables (relevés, écritures, "
    "opérations diverses, biens, emprunts) sont partagées entre les exercices ; un exercice est une fenêtre de "
    "dates avec ses propres soldes d'ouverture et ses acomptes d'impôt.";

// Used as `_meta.app` when every company is exported; a single-company export builds its own text
// from that company's regime label instead.
constexpr const char* kAppMulti =
    "Corvanel — comptabilité multi-régimes (SCI à l'IS, SAS/SARL commerciale, LMNP réel BIC)";

// Explains the record's keys to whoever opens the file. The import does not read it back, but the
// paths are plain text, so renaming a key of the session record means changing it here as well.
Json metaKeys() {
  return Json{
      {"sessions[id].societe", "Identité de la société : dénomination, forme juridique, SIREN, régime, modules."},
      {"sessions[id].bankAccounts[]",
       "Comptes bancaires : numéro de compte 512, solde d'ouverture (`soldeOuverture`), relevé importé (`parsed`)."},
      {"sessions[id].ecritures",
       "Écritures des lignes bancaires, par clé « {identifiant du compte bancaire}::{fitid} » : lignes débit/crédit et "
       "validation."},
      {"sessions[id].odManuelles[]", "Opérations diverses saisies : date, journal, lignes, pièce, validation."},
      {"sessions[id].exercises[]", "Exercices : bornes de dates, soldes d'ouverture, acomptes ; `activeExerciseId` désigne l'exercice sélectionné."},
      {"sessions[id].biens[] / prets[] / titresFinanciers[] / mouvementsCca[]",
       "Immobilisations et leurs composants, emprunts, titres financiers, mouvements de compte courant d'associé."},
      {"sessions[id].closedExercises", "Exercices clôturés ou déclarés, par année : ils ne se modifient plus."},
      {"_etatsCalcules", "États calculés de l'exercice sélectionné (export d'une seule société) : balance, journal, contrôles."},
  };
}

Json metaConventions() {
  return Json::array({
      "Une société par entrée de `sessions`.",
      "Les données comptables sont partagées entre exercices ; un exercice est une fenêtre de dates avec ses propres "
      "soldes d'ouverture et acomptes d'impôt.",
      "Montants en euros.",
      "Les clés des écritures bancaires commencent par l'identifiant du compte bancaire.",
      "Le solde comptable d'un compte bancaire est son `soldeOuverture` plus les lignes validées qui le mouvementent.",
      "Les amortissements, les à-nouveaux et les reclassements sont calculés à la volée et absents des écritures "
      "stockées.",
  });
}

// Adds a title to the refusal that refuse() builds. `entries` carries the list behind a message
// that gives just a count, as importBackup does when several companies clash.
Refusal titled(std::string code, std::string title, std::string message, std::vector<std::string> entries = {}) {
  Refusal r = refuse(std::move(code), std::move(message), std::move(entries));
  r.title = std::move(title);
  return r;
}

Refusal invalid(const std::string& reason) {
  return titled("BACKUP_INVALIDE", "Erreur d'import", "Backup invalide : " + reason);
}

std::string denominationOf(const Json& session) { return text(objectOr(session, "societe"), "denomination"); }

// The company's selected fiscal year: its activeExerciseId, else its first.
const Json* selectedExercise(const Json& session) {
  const Json* years = member(session, "exercises");
  if (!years || !years->is_array() || years->empty()) return nullptr;
  const std::string active = text(session, "activeExerciseId");
  for (const auto& y : *years)
    if (!active.empty() && text(y, "id") == active) return &y;
  return &(*years)[0];
}

// exportJson reads `regimeId`, `label`, `impot` and `liasse` back out of this object, so a renamed
// key has to change in both places. The capabilities are computed from the company's own identity
// record and written by name rather than by index.
Json regimeOf(const Json& session) {
  const Json societe = objectOr(session, "societe");
  const Regime& regime = resolveRegime(resolveRegimeId(societe));
  const Capabilities caps = effectiveCapabilities(societe);
  Json names = Json::array();
  for (std::size_t i = 0; i < kCapabilityCount; ++i)
    if (caps.on[i]) names.push_back(std::string(capabilityName(static_cast<Capability>(i))));
  return Json{{"regimeId", regime.id}, {"label", regime.label}, {"impot", regime.impot}, {"liasse", regime.liasse},
              {"capabilities", std::move(names)}};
}

// The computed statements of the company's selected year; a failure is named rather than thrown.
Json computedStatements(const Json& session, std::string_view todayIso) {
  try {
    // A year without dates gives no window, and both the balance and the journal depend on one, so
    // the function stops here with a named error.
    const auto window = fiscalYearWindow(session, "");
    if (!window) return Json{{"_error", "Échec du calcul des états dérivés : l'exercice sélectionné n'a pas de dates."}};
    const auto instant = screenInstantDate(*window, todayIso);
    const BalanceResult balance = computeBalance(session, window->id, instant);
    Json journal = Json::array();
    for (const auto& e : journalEntries(session, *window)) journal.push_back(e.toJson());
    // The window supplies the id and the bounds; the year's own record is looked up just for its
    // label, which stays empty when no year is found.
    const Json* year = selectedExercise(session);
    return Json{
        {"_referentiel", "Plan comptable général ; montants en euros, arrondis au centime."},
        {"_note", "États calculés par corvanel pour l'exercice sélectionné, à la date `instant` quand l'exercice est en "
                  "cours. La balance reprend les à-nouveaux, les lignes bancaires validées, les opérations diverses "
                  "validées et les écritures calculées."},
        {"exercice", Json{{"id", window->id},
                          {"label", year ? text(*year, "label") : std::string()},
                          {"debut", window->start},
                          {"fin", window->end}}},
        {"instant", instant ? Json(*instant) : Json()},
        {"controles", Json{{"balanceEquilibree", balance.balanced}}},
        {"balance", balance.toJson(false)},
        {"journal", std::move(journal)},
    };
  } catch (const std::exception& e) {
    return Json{{"_error", std::string("Échec du calcul des états dérivés : ") + e.what()}};
  }
}

std::string indented(const Json& record) { return json::stringify(record, {2, false}); }

// A key set to null counts as absent, so a file may carry `"pcg": null` and still pass
// recordProblem.
bool present(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  return v && !v->is_null();
}

// The checks of one company record; `prefix` names it ("Session "x" : " or nothing).
std::optional<std::string> recordProblem(const Json& rec, const std::string& prefix) {
  // With the prefix `Session "x" : ` the message reads `Session "x" : champ "pcg" doit être un
  // tableau.`; without one it starts with a capital, `Champ "pcg" ...`. The first problem found is
  // the one reported.
  const std::string champ = prefix.empty() ? "Champ" : prefix + "champ";
  // present() has to come first: the subscript on a const record may be used only with a key that
  // exists.
  if (present(rec, "ecritures") && !rec["ecritures"].is_object()) return champ + " \"ecritures\" doit être un objet.";
  if (present(rec, "pcg") && !rec["pcg"].is_array()) return champ + " \"pcg\" doit être un tableau.";
  if (present(rec, "biens") && !rec["biens"].is_array()) return champ + " \"biens\" doit être un tableau.";
  return std::nullopt;
}

std::size_t bankLineCount(const Json& session) {
  std::size_t n = 0;
  for (const auto& a : arrayOr(session, "bankAccounts")) n += arrayOr(objectOr(a, "parsed"), "transactions").size();
  return n;
}

// One entry of the file's `sessions`, kept even when unreadable so that the preview can list it as
// not valid.
struct Incoming {
  // `id` is what the company will be called here; `originalId` stays empty unless the file's key
  // had to be replaced.
  std::string id, originalId;
  std::optional<Json> record;  // normalised, nullopt when refused by the normaliser
};

// Expects a record that validateBackup has accepted, since it walks `sessions` as an object
// without checking. Every key yields an entry, in the order of the file's object, and a bad one
// does not stop the others.
std::vector<Incoming> incomingSessions(const Json& record, const LoadContext& load) {
  std::vector<Incoming> out;
  for (const auto& [id, value] : record["sessions"].items()) {
    Incoming in;
    in.id = usableSessionId(id);
    if (in.id != id) in.originalId = id;
    try {
      // The normaliser can refuse in two ways, by returning nothing or by throwing; both end as an
      // empty `record`, the single sign of an unreadable company that later code tests.
      in.record = normaliseSession(value, load);
    } catch (const std::exception&) {
      in.record = std::nullopt;  // a session the normaliser cannot read is left out, as at load
    }
    out.push_back(std::move(in));
  }
  return out;
}

// Chooses among readable companies, so the result never points at one that will be left out. It is
// empty when none is readable, which is why both callers refuse such a file before they use it.
std::string activeOfFile(const Json& record, const std::vector<Incoming>& incoming) {
  const std::string wanted = text(record, "activeSessionId");
  for (const auto& in : incoming)
    if (in.record && !wanted.empty() && (in.id == wanted || in.originalId == wanted)) return in.id;
  for (const auto& in : incoming)
    if (in.record) return in.id;
  return {};
}

std::string replaceText(std::size_t n) {
  return "Ce backup contient " + std::to_string(n) + " " + plural(n, "société") +
         ". Toutes les données actuelles seront ÉCRASÉES. Cette action est irréversible.";
}

Refusal notConfirmed() {
  return refuse("CONFIRMATION_REQUISE", std::string("Pour confirmer, tapez le mot ") + kReplaceWord + " en entier.");
}

Refusal emptyBackup() {
  return titled("BACKUP_VIDE", "Erreur d'import", "Ce backup ne contient aucune société lisible : rien n'est importé.");
}

// Fields a single-company file gives to the active company.
constexpr const char* kLegacyFields[] = {
    "bankAccounts", "parsed",        "ecritures",       "pcg",          "rules",          "fiscalYearStart",
    "fiscalYearEnd", "biens",        "travauxItems",    "mobilierItems", "titresFinanciers", "prets",
    "mouvementsCca", "odManuelles",  "resultatFiscal",  "bilanOuverture", "exercises",     "activeExerciseId",
    "closedExercises", "acomptesIS",
};

}  // namespace

// French keeps the singular for zero as well as one: 0 société, 1 société, 2 sociétés.
std::string plural(std::size_t n, std::string_view word) { return std::string(word) + (n > 1 ? "s" : ""); }

// Every run of bytes other than a-z and 0-9 becomes one dash: "SCI  Les Pins & Co" gives
// "sci-les-pins-co", the double space and the " & " each leaving a single dash. Dashes at the ends
// are not trimmed, so "Dupont (SARL)" gives "dupont-sarl-". The fallback replaces an empty value.
std::string fileSlug(std::string_view value, std::string_view fallback, std::size_t max) {
  const std::string lower = text::toLower(value.empty() ? fallback : value);
  std::string out;
  bool inRun = false;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
      inRun = false;
    } else if (!inRun) {
      out.push_back('-');
      inRun = true;
    }
  }
  // The cut can come last because the slug holds plain ASCII by now, so it cannot split a
  // multi-byte character.
  if (out.size() > max) out.resize(max);
  return out;
}

// An id that is not acceptable is replaced by "sess_imp_" and the first 16 hex digits of its
// SHA-256, 25 characters in all. The same key gives the same id each time, so importing a file
// twice finds the company brought in the first time instead of adding a second one.
std::string usableSessionId(const std::string& id) {
  if (isSessionIdParam(id)) return id;
  return "sess_imp_" + hash::sha256Hex(id).substr(0, 16);
}

Result<ExportFile> exportJson(const Workspace& ws, const ExportRequest& req, std::int64_t nowMillis,
                              std::string_view todayIso) {
  if (ws.sessions.empty()) return refuse("AUCUNE_SOCIETE", "Aucune société à exporter.");
  // A quick export covers every company whatever scope was asked for.
  const bool all = req.quick || req.scope == ExportScope::all;
  if (all && req.content == ExportContent::analysis)
    return refuse("ANALYSE_UNE_SOCIETE", "Le mode « Analyse IA » nécessite de cibler une seule société.");
  // A quick export is exempt from this refusal: it ignores the choice of years, because
  // `selectedYear` below is false whenever all companies are exported.
  if (all && req.years == ExportYears::selected && !req.quick)
    return refuse("EXERCICE_UNE_SOCIETE", "L'exercice sélectionné ne s'exporte qu'avec une seule société.");

  // Holds at least one company from here on, since an empty workspace and an unknown id have both
  // been refused; the later chosen.front() calls rely on it.
  std::vector<std::shared_ptr<const Session>> chosen;
  if (all) {
    chosen = ws.sessions;
  } else {
    const std::string id = req.companyId.empty() ? ws.activeSessionId : req.companyId;
    auto s = ws.find(id);
    if (!s) return refuse("SOCIETE_INCONNUE", "Aucune société ne porte l'identifiant « " + id + " ».");
    chosen.push_back(s);
  }
  const bool selectedYear = !all && req.years == ExportYears::selected;
  const std::string exportedAt = date::isoTimestamp(nowMillis);
  const std::string today(todayIso);

  ExportFile out;
  // This file is for reading, not for restoring: it has no `sessions`, `parsed` or `ecritures`, so
  // validateBackup would refuse it as an unknown format.
  if (req.content == ExportContent::analysis) {
    const Json& session = chosen.front()->record;
    const Json societe = objectOr(session, "societe");
    const Json regime = regimeOf(session);
    const Json* year = selectedExercise(session);
    out.record = Json{{"_corvanel", "analyse-ia"},
                      {"schemaVersion", Workspace::kSchemaVersion},
                      {"exportedAt", exportedAt},
                      {"_lisezMoi", kGuideAnalysis},
                      {"societe", Json{{"denomination", text(societe, "denomination")},
                                       {"siren", text(societe, "siren")},
                                       {"formeJuridique", text(societe, "formeJuridique")},
                                       {"regimeId", regime["regimeId"]},
                                       {"regime", Json{{"label", regime["label"]}, {"impot", regime["impot"]}, {"liasse", regime["liasse"]}}}}},
                      {"_etatsCalcules", computedStatements(session, todayIso)}};
    out.fileName = "corvanel-analyse-" + fileSlug(denominationOf(session), "societe", 30) + "-" +
                   fileSlug(year ? text(*year, "label") : std::string(), "exercice", 24) + "-" + today + ".json";
    out.text = indented(out.record);
    return out;
  }

  Json sessions = Json::object();
  Json regimes = Json::object();
  for (const auto& s : chosen) {
    Json record = s->record;
    if (selectedYear) {
      // The year is looked up in the stored record, not in the copy being changed, so overwriting
      // the copy's list cannot invalidate the pointer.
      if (const Json* year = selectedExercise(s->record)) {
        const Json kept = *year;
        record["exercises"] = Json::array({kept});
        // Points the active id at the one year left in the list; when the stored id matched
        // nothing, the first year was kept and the old id would lead nowhere.
        record["activeExerciseId"] = text(kept, "id");
      }
    }
    // The regime comes from the stored record and is filed under the session id, which `_meta.app`
    // uses just below to find the label.
    regimes[s->id] = regimeOf(s->record);
    sessions[s->id] = std::move(record);
  }
  Json active;
  // Has to run before `sessions` is moved into the record. When a single company other than the
  // active one is exported, the active id is not in the file, so the exported company is named
  // instead.
  if (ws.find(ws.activeSessionId) && sessions.contains(ws.activeSessionId)) active = ws.activeSessionId;
  else active = chosen.front()->id;

  // The order of these entries matters: `app` reads a label from `regimes`, and the next entry
  // moves `regimes` away. Braced lists are evaluated left to right, so the read comes first.
  Json meta{{"app", all ? std::string(kAppMulti) : "Corvanel — comptabilité " + regimes[chosen.front()->id]["label"].get<std::string>()},
            {"regimes", std::move(regimes)},
            {"portee", all ? "Sauvegarde COMPLÈTE : toutes les sociétés et tous leurs exercices (restaurable à l'identique)."
                       : selectedYear
                           ? "Export CIBLÉ : une seule société, seul l'exercice sélectionné figure dans exercises[] (les "
                             "données comptables restent intégrales car partagées entre exercices)."
                           : "Export société : une seule société, tous ses exercices."},
            {"modele", kModele},
            {"cles", metaKeys()},
            {"conventions", metaConventions()}};

  out.record = Json{{"_corvanel", "database-export"},
                    {"schemaVersion", Workspace::kSchemaVersion},
                    {"exportedAt", exportedAt},
                    {"activeSessionId", std::move(active)},
                    {"sessions", std::move(sessions)},
                    {"_meta", std::move(meta)}};
  // The computed statements accompany a single company's export, together with the guide that
  // tells the reader to rely on them. They are informative: importBackup does not read that block.
  if (all) {
    out.record["_lisezMoi"] = kGuideSources;
  } else {
    out.record["_lisezMoi"] = kGuideAnalysis;
    out.record["_etatsCalcules"] = computedStatements(chosen.front()->record, todayIso);
  }

  // A quick export holds all the companies but is named after the active one, or "societe" when
  // there is none.
  if (req.quick) {
    const auto a = ws.active();
    out.fileName = "corvanel-" + fileSlug(a ? denominationOf(a->record) : std::string(), "societe", 30) + "-" + today + ".json";
  } else if (all) {
    out.fileName = "corvanel-sauvegarde-complete-" + today + ".json";
  } else {
    const Json& session = chosen.front()->record;
    const std::string slug = fileSlug(denominationOf(session), "societe", 30);
    if (selectedYear) {
      const Json* year = selectedExercise(session);
      out.fileName = "corvanel-" + slug + "-" + fileSlug(year ? text(*year, "label") : std::string(), "exercice", 24) +
                     "-" + today + ".json";
    } else {
      out.fileName = "corvanel-" + slug + "-" + today + ".json";
    }
  }
  // Written last, so that the text includes the guide and the computed statements added after the
  // record was first built.
  out.text = indented(out.record);
  return out;
}

// Stamps the active company alone, even after an export of every company. Sessions are shared and
// const, so the stamped one is replaced by a new object while the others stay shared with `ws`,
// which is left as it was.
Workspace markBackupTaken(const Workspace& ws, std::int64_t nowMillis) {
  Workspace out = ws;
  for (auto& s : out.sessions)
    if (s->id == ws.activeSessionId) {
      Json record = s->record;
      record["lastBackupAt"] = date::isoTimestamp(nowMillis);
      s = std::make_shared<const Session>(Session{s->id, std::move(record)});
    }
  return out;
}

// Turns text into JSON and no more; whether the result is a backup is for validateBackup to say.
// Excessive nesting has its own refusal because the text may be well-formed JSON all the same.
Result<Json> readBackupText(std::string_view content) {
  // Files written by other tools may start with a byte-order mark.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  json::ParseError why;
  auto parsed = json::parse(content, &why);
  if (!parsed && why.tooDeep) return titled("JSON_TROP_IMBRIQUE", "Import impossible", why.message());
  if (!parsed) return titled("JSON_CORROMPU", "Import impossible", "Fichier JSON corrompu (parse impossible).");
  return std::move(*parsed);
}

// Returns nothing when the record may go on. It checks shapes, not contents: an empty `sessions`
// object passes here and is refused later as a backup with no readable company.
std::optional<Refusal> validateBackup(const Json& record) {
  if (!record.is_object()) return invalid("Fichier JSON vide ou invalide.");
  // Tested before the format checks, so that an encrypted backup is named for what it is rather
  // than reported as damaged or unknown.
  if (text(record, "_corvanel") == "sauvegarde-chiffree")
    return titled("SAUVEGARDE_CHIFFREE", "Import impossible",
                  "Cette sauvegarde est chiffrée : elle s'ouvre avec son mot de passe depuis un compte cloud, ce que "
                  "cette version ne permet pas encore.");
  if (const Json* sessions = member(record, "sessions")) {
    if (!sessions->is_object()) return invalid("Champ \"sessions\" invalide.");
    for (const auto& [id, s] : sessions->items()) {
      if (!s.is_object()) return invalid("Session \"" + id + "\" invalide.");
      if (auto why = recordProblem(s, "Session \"" + id + "\" : ")) return invalid(*why);
    }
    return std::nullopt;
  }
  // Without `sessions`, either of these fields is enough to take the record for the older layout,
  // in which one company's fields sit at the top level.
  if (present(record, "parsed") || present(record, "ecritures")) {
    if (auto why = recordProblem(record, "")) return invalid(*why);
    return std::nullopt;
  }
  return invalid("Format de backup non reconnu (ni \"sessions\" ni \"ecritures\").");
}

// Empty strings for `originalId` and `exportedAt` are sent as null, so the receiver can tell
// "none" from a value.
Json BackupPreview::toJson() const {
  Json list = Json::array();
  for (const auto& c : companies)
    list.push_back(Json{{"id", c.id},
                        {"originalId", c.originalId.empty() ? Json() : Json(c.originalId)},
                        {"denomination", c.denomination},
                        {"regimeLabel", c.regimeLabel},
                        {"bankLines", c.bankLines},
                        {"bankAccounts", c.bankAccounts},
                        {"exists", c.exists},
                        {"valid", c.valid}});
  return Json{{"kind", kind == BackupKind::workspace ? "sessions" : "societe"},
              {"exportedAt", exportedAt.empty() ? Json() : Json(exportedAt)},
              {"companies", std::move(list)},
              {"activeSessionId", activeSessionId},
              {"replaceTitle", replaceTitle},
              {"replaceText", replaceText}};
}

// Changes nothing: it reports what importBackup would find, using the same ids and the same choice
// of active company.
Result<BackupPreview> previewBackup(const Workspace& ws, const Json& record, const OpContext& ctx) {
  if (auto why = validateBackup(record)) return *why;
  BackupPreview p;
  p.exportedAt = text(record, "exportedAt");
  const auto describe = [](BackupCompany& c, const Json& session) {
    c.denomination = denominationOf(session);
    c.regimeLabel = resolveRegime(resolveRegimeId(objectOr(session, "societe"))).label;
    c.bankAccounts = arrayOr(session, "bankAccounts").size();
    c.bankLines = bankLineCount(session);
  };
  if (member(record, "sessions")) {
    const auto incoming = incomingSessions(record, ctx.load());
    for (const auto& in : incoming) {
      BackupCompany c;
      c.id = in.id;
      c.originalId = in.originalId;
      c.valid = in.record.has_value();
      if (in.record) describe(c, *in.record);
      // Looked up by the id the company would have here, not by the file's key, which is also how
      // importBackup detects a clash.
      c.exists = ws.find(in.id) != nullptr;
      p.companies.push_back(std::move(c));
    }
    // One readable company is enough to continue; a file whose `sessions` is empty also ends here.
    if (std::none_of(p.companies.begin(), p.companies.end(), [](const auto& c) { return c.valid; })) return emptyBackup();
    p.activeSessionId = activeOfFile(record, incoming);
    p.replaceTitle = "Remplacer toutes les sociétés ?";
    p.replaceText = replaceText(p.companies.size());
    return p;
  }
  p.kind = BackupKind::singleCompany;
  const auto active = ws.active();
  if (!active)
    return titled("AUCUNE_SOCIETE", "Erreur d'import",
                  "Ce fichier contient les données d'une seule société : créez ou ouvrez d'abord la société qui doit les recevoir.");
  BackupCompany c;
  c.id = active->id;
  c.exists = true;
  const auto normalised = normaliseSession(record, ctx.load());
  if (normalised) describe(c, *normalised);
  // Replaces the name that describe() took from the file, because importing this kind of file
  // leaves the active company's own name in place.
  c.denomination = denominationOf(active->record);
  p.companies.push_back(std::move(c));
  p.activeSessionId = active->id;
  p.replaceTitle = "Remplacer les données de « " + denominationOf(active->record) + " » ?";
  p.replaceText =
      "Ce backup va ÉCRASER toutes les données de la société active. Les autres sociétés ne sont pas affectées. Action "
      "irréversible.";
  return p;
}

// Builds the outcome from `ws` without touching it, so a refusal at any point leaves the caller's
// workspace intact. The file's layout and the requested mode must match: a single company can go
// only into the active one, whole companies can only be added or replace the lot.
Result<ImportOutcome> importBackup(const Workspace& ws, const Json& record, const ImportRequest& req, const OpContext& ctx) {
  if (auto why = validateBackup(record)) return *why;
  const bool hasSessions = member(record, "sessions") != nullptr;
  if (!hasSessions && req.mode != ImportMode::activeCompany)
    return titled("IMPORT_SOCIETE_ACTIVE", "Erreur d'import",
                  "Ce fichier contient les données d'une seule société : il ne peut que remplacer celles de la société active.");
  if (hasSessions && req.mode == ImportMode::activeCompany)
    return titled("IMPORT_SOCIETES", "Erreur d'import",
                  "Ce fichier contient des sociétés entières : ajoutez-les, ou remplacez toutes les sociétés.");
  // Comes after the mode checks, so nobody is asked to confirm an import that cannot happen.
  // Adding needs no word, since companies already here are protected by `replaceExisting`; the
  // other modes want an exact match.
  if (req.mode != ImportMode::add && req.confirmation != kReplaceWord) return notConfirmed();

  ImportOutcome out;
  if (!hasSessions) {
    const auto active = ws.active();
    if (!active)
      return titled("AUCUNE_SOCIETE", "Erreur d'import",
                    "Ce fichier contient les données d'une seule société : créez ou ouvrez d'abord la société qui doit les recevoir.");
    const auto normalised = normaliseSession(record, ctx.load());
    if (!normalised) return titled("BACKUP_INVALIDE", "Erreur d'import", "Fichier de sauvegarde invalide.");
    // Starts from the active company's record and lays the file's fields over it, so whatever is
    // not in kLegacyFields survives.
    Json merged = active->record;
    for (const char* field : kLegacyFields)
      if (normalised->contains(field)) merged[field] = (*normalised)[field];
    // Takes the date carried by the file, or null, rather than keeping the current one: that date
    // described the data being overwritten.
    merged["lastBackupAt"] = member(record, "lastBackupAt") && record["lastBackupAt"].is_string() ? record["lastBackupAt"] : Json();
    if (present(record, "siren")) {
      // The subscript below needs `societe` to be an object, so one is created when it is missing
      // or has another type.
      if (!merged.contains("societe") || !merged["societe"].is_object()) merged["societe"] = Json::object();
      merged["societe"]["siren"] = text(record, "siren");
    }
    // Normalised a second time because the merged record mixes fields from two sources, each of
    // which was checked without the other.
    auto again = normaliseSession(merged, ctx.load());
    if (!again) return titled("BACKUP_INVALIDE", "Erreur d'import", "Fichier de sauvegarde invalide.");
    out.workspace = ws;
    for (auto& s : out.workspace.sessions)
      if (s->id == active->id) s = std::make_shared<const Session>(Session{active->id, std::move(*again)});
    out.imported = {active->id};
    out.replaced = {active->id};
    out.label = "Import d'une sauvegarde dans « " + denominationOf(active->record) + " »";
    return out;
  }

  const auto incoming = incomingSessions(record, ctx.load());
  std::vector<const Incoming*> valid;
  for (const auto& in : incoming)
    if (in.record) valid.push_back(&in);
  if (valid.empty()) return emptyBackup();
  const std::string active = activeOfFile(record, incoming);
  out.label = "Import d'une sauvegarde (" + std::to_string(incoming.size()) + " " + plural(incoming.size(), "société") + ")";

  if (req.mode == ImportMode::add) {
    // Clashes are gathered in full before anything is built, so a refusal names them together. One
    // clash is named in the message; several are counted there and listed in the refusal's
    // entries.
    std::vector<std::string> clashes;
    for (const auto* in : valid)
      if (auto here = ws.find(in->id)) clashes.push_back("« " + denominationOf(here->record) + " » (" + in->id + ")");
    if (!clashes.empty() && !req.replaceExisting) {
      if (clashes.size() == 1)
        return titled("SOCIETE_EXISTANTE", "Erreur d'import",
                      "La société " + clashes.front() +
                          " existe déjà sur cet ordinateur : choisissez de la remplacer par celle du fichier, ou supprimez-la d'abord.");
      return titled("SOCIETE_EXISTANTE", "Erreur d'import",
                    std::to_string(clashes.size()) +
                        " sociétés du fichier existent déjà sur cet ordinateur : choisissez de les remplacer par celles du "
                        "fichier, ou supprimez-les d'abord.",
                    clashes);
    }
    out.workspace = ws;
    for (const auto* in : valid) {
      auto session = std::make_shared<const Session>(Session{in->id, *in->record});
      bool replaced = false;
      // A replaced company keeps its place in the list; a new one goes to the end.
      for (auto& s : out.workspace.sessions)
        if (s->id == in->id) {
          s = session;
          replaced = true;
        }
      if (replaced) out.replaced.push_back(in->id);
      else out.workspace.sessions.push_back(session);
      out.imported.push_back(in->id);
    }
  } else {
    // The file's companies come first, in the file's order, followed by those kept from the
    // current workspace.
    std::set<std::string> inFile;
    for (const auto* in : valid) inFile.insert(in->id);
    for (const auto* in : valid) {
      out.workspace.sessions.push_back(std::make_shared<const Session>(Session{in->id, *in->record}));
      out.imported.push_back(in->id);
      if (ws.find(in->id)) out.replaced.push_back(in->id);
    }
    for (const auto& s : ws.sessions) {
      if (inFile.count(s->id)) continue;
      // A company absent from the file is removed unless the callback says that it belongs to
      // another owner; without a callback, every absent company is removed. The kept ones are not
      // reported in `removed`, so they get no undo step.
      if (req.otherOwner && req.otherOwner(s->id)) out.workspace.sessions.push_back(s);
      else out.removed.push_back(s->id);
    }
  }
  // Adding companies also switches to the file's active one, so the user lands on what was just
  // imported.
  out.workspace.activeSessionId = active;
  return out;
}

// `before` must be the workspace from before the import. Each step holds one company's former
// state, and the steps share a label and a timestamp. `replaced` is not walked because
// importBackup also puts those ids in `imported`.
std::vector<store::UndoStep> importUndoSteps(const Workspace& before, const ImportOutcome& outcome, std::int64_t nowMillis) {
  std::vector<store::UndoStep> steps;
  std::set<std::string> seen;
  const auto add = [&](const std::string& id) {
    // An id gets one step at most, however many times it is listed.
    if (!seen.insert(id).second) return;
    store::UndoStep step;
    step.label = outcome.label;
    step.timestamp = nowMillis;
    step.sessionId = id;
    // Null for a company the import has just created, which marks that there was nothing before
    // it.
    step.session = before.find(id);
    step.activeSessionId = before.activeSessionId;
    steps.push_back(std::move(step));
  };
  for (const auto& id : outcome.removed) add(id);
  for (const auto& id : outcome.imported) add(id);
  return steps;
}

Json BackupReminder::toJson() const {
  return Json{{"show", show},
              {"hadBackup", hadBackup},
              {"lastBackupAt", lastBackupAt.empty() ? Json() : Json(lastBackupAt)},
              {"lead", lead},
              {"action", action},
              {"tail", tail}};
}

// Stays silent without an active company, when the last backup is recent enough, or when the
// current year has no booked bank line. `hadBackup` and `lastBackupAt` are filled before the last
// two tests, so they are usable even when `show` is false.
BackupReminder backupReminder(const Workspace& ws, const std::optional<std::string>& lastEncrypted, std::int64_t nowMillis) {
  BackupReminder r;
  const auto active = ws.active();
  if (!active) return r;
  const Json& session = active->record;

  // The later of the two backups, compared by their Paris dates.
  std::optional<date::Date> last;
  // A stamp that is empty or cannot be read as a date is passed over. When both fall on the same
  // day, the company's own stamp stays, as it is looked at first.
  for (const std::string& stamp : {text(session, "lastBackupAt"), lastEncrypted.value_or(std::string())}) {
    const auto d = stamp.empty() ? std::nullopt : date::parisDateOfTimestamp(stamp);
    if (d && (!last || date::daysBetween(*last, *d) > 0)) {
      last = d;
      r.lastBackupAt = stamp;
    }
  }
  r.hadBackup = last.has_value();
  const date::Date today = date::parisDateOfInstant(nowMillis);
  // The limit is inclusive: after a backup on 1 March, 31 March is 30 days later and stays quiet,
  // while 1 April is 31 days later and goes on to the next tests.
  if (last && date::daysBetween(*last, today) <= 30) return r;

  const auto window = fiscalYearWindow(session, "");
  if (!window) return r;
  bool booked = false;
  for (const auto& line : bankLineViews(session)) {
    if (line.state != BankEntryState::comptabilisee) continue;
    const auto d = date::parseAny(line.date);
    const std::string iso = d ? date::toIso(*d) : std::string();
    // ISO dates sort as text in calendar order, so plain string comparison works, with both bounds
    // included. A date that could not be parsed gives an empty string and does not count.
    if (!iso.empty() && iso >= window->start && iso <= window->end) {
      booked = true;
      break;
    }
  }
  if (!booked) return r;
  r.show = true;
  if (r.hadBackup) {
    r.lead = "Votre dernière sauvegarde date de plus de 30 jours. ";
    r.action = "Pensez à exporter une nouvelle sauvegarde JSON.";
  } else {
    r.lead = "Vous avez des écritures contrôlées mais aucune sauvegarde enregistrée. ";
    r.action = "Exportez une sauvegarde JSON";
    // The books live in the device store of this computer: a backup guards against losing it.
    r.tail = " pour vous protéger si cet ordinateur ou son dossier de données venait à être perdu.";
  }
  return r;
}

}  // namespace corvanel::ledger
