/*
 * Turns a journal debit into a works or furniture item, lists the debits open to that, and records
 * the answer to the question a bank entry may carry about its nature. A request body becomes a
 * CapitaliseInput; capitaliseLine checks it against the company's record and builds the item, the
 * changed line and the entries that follow from it once the last refusal is passed. They are then
 * written onto successive workspace values: item list, bank entries, manual entries. The caller's
 * own workspace stays as it was, so a write that fails halfway leaves nothing behind. The listing
 * and the capitalisation share the same account and debit tests.
 */
#include "assets/capitalise.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assets/buildings.hpp"
#include "assets/disposal.hpp"
#include "assets/prorata.hpp"
#include "assets/reference.hpp"
#include "core/date.hpp"
#include "core/ids.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "ledger/entries.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/session.hpp"

namespace corvanel::assets {

using ledger::jsonutil::arrayRef;
using ledger::jsonutil::number;
using ledger::jsonutil::objectRef;
using ledger::jsonutil::text;
using ledger::jsonutil::truthy;
using store::Workspace;

namespace {

// substr cuts its length to what the string holds, so an account shorter than the prefix compares
// unequal instead of throwing.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool isFixedAsset(std::string_view account) { return startsWith(account, "21"); }
bool isInProgress(std::string_view account) { return startsWith(account, "235"); }
// Works on prefixes: "615" passes by class 6, "2184" by 21 and "235" by itself, while "2313" or
// "2813" match none of the three.
bool isCapitalisableAccount(std::string_view account) {
  return startsWith(account, "6") || isFixedAsset(account) || isInProgress(account);
}

// A debit with nothing on the credit side.
bool isDebitOnly(const Json& line) {
  const double debit = number(line, "debit"), credit = number(line, "credit");
  // The credit test is a negated comparison, so a credit that reads as NaN counts as no credit.
  // The debit gets the opposite treatment: NaN, infinity, zero and negative amounts all fail.
  return std::isfinite(debit) && debit > money::kTolerance && !(std::fabs(credit) > money::kTolerance);
}

// Where the line stands: a bank-line entry or an OD (its place in the list).
struct LinePlace {
  bool bank = false;
  Json entry;  // a copy of the entry, changed then written back
  long odIndex = -1;
  std::string date;  // ISO
};

// Bank entries are looked up first, so a key that names both a bank entry and an OD resolves to
// the bank entry. The empty key is turned away at once; it must not pair up with an OD whose id
// reads as empty.
std::optional<LinePlace> locateEntry(const store::Record& session, const std::string& key) {
  if (key.empty()) return std::nullopt;
  if (const Json* e = session.entries().find(key); e && e->is_object()) {
    LinePlace p;
    p.bank = true;
    p.entry = *e;
    const std::string day = ledger::entryDate(session, key, *e);
    // When the day does not convert from the compact form it is kept as it stands.
    p.date = date::compactToIso(day).value_or(day);
    return p;
  }
  const Json& ods = arrayRef(session, "odManuelles");
  for (std::size_t i = 0; i < ods.size(); ++i)
    if (ods[i].is_object() && text(ods[i], "id") == key) {
      LinePlace p;
      p.entry = ods[i];
      p.odIndex = static_cast<long>(i);
      p.date = text(ods[i], "date");
      return p;
    }
  return std::nullopt;
}

// Compares lot ids exactly, without trimming either side.
bool lotOfBuilding(const records::Building& b, std::string_view lot) {
  for (const auto& l : b.lotList())
    if (text(l, "id") == lot) return true;
  return false;
}

// The unit checks of a line that carries a lot, in order.
std::optional<Refusal> unitRefusal(const store::Record& session, const std::optional<records::Building>& building,
                                   const std::string& lot) {
  // A lot has no meaning without its building, so the missing building is reported first. The walk
  // over the other buildings does not change the outcome, which is a refusal either way; it only
  // picks the message, telling a lot that belongs elsewhere from one that exists nowhere.
  if (!building)
    return refuse("LOT_SANS_BIEN", "Pour affecter cette immobilisation à un lot, il faut le bien qui porte ce lot.");
  if (lotOfBuilding(*building, lot)) return std::nullopt;
  for (const auto& b : buildingsOf(session))
    if (lotOfBuilding(b, lot))
      return refuse("LOT_AUTRE_BIEN",
                    "Ce lot appartient à un autre immeuble que celui auquel l'opération est rattachée. Changez "
                    "d'abord le bien rattaché, ou choisissez un lot de cet immeuble.");
  return refuse("LOT_INCONNU", "Ce lot n'existe pas (ou plus) dans les biens de la société.");
}

// Checks the id against both item lists, because journal lines carry an `itemId` without saying
// which list it belongs to. The clock value is the same on each turn, so it is the fresh draw from
// ctx.rng that lets the loop end after a collision.
std::string uniqueItemId(const store::Record& session, std::string_view prefix, const ledger::OpContext& ctx) {
  for (;;) {
    std::string id = ids::timed(prefix, ctx.nowMillis, 4, ctx.rng);
    if (!findItem(session, id)) return id;
  }
}

// Leaves `lotId` out altogether when there is no lot, so an untied line does not gain an empty
// member.
Json tagged(Json line, const std::string& itemId, const std::string& lot) {
  line["itemId"] = itemId;
  if (!lot.empty()) line["lotId"] = lot;
  return line;
}

}  // namespace

// Checks the kind of each field but not its sense: unknown ids or an impossible date get through
// and are refused by capitaliseLine, which has the company's record at hand.
Result<CapitaliseInput> capitaliseInputFrom(const Json& body) {
  if (!body.is_object()) return refuse("REQUETE_INVALIDE", "La demande de capitalisation est illisible.");
  CapitaliseInput in;
  // A JSON null passes here like an absent field, while a number, list or object is refused before
  // anything is read.
  for (const char* k : {"key", "kind", "bienId", "label", "dateMiseEnService", "lotId", "remplaceComposantId"})
    if (body.contains(k) && !body.at(k).is_null() && !body.at(k).is_string())
      return refuse("REQUETE_INVALIDE", std::string("Le champ « ") + k + " » doit être un texte.");
  in.key = text::trim(text(body, "key"));
  in.kind = text::trim(text(body, "kind"));
  in.bienId = text::trim(text(body, "bienId"));
  in.label = text::trim(text(body, "label"));
  in.dateMiseEnService = text::trim(text(body, "dateMiseEnService"));
  in.lotId = text::trim(text(body, "lotId"));
  in.remplaceComposantId = text::trim(text(body, "remplaceComposantId"));
  // Unlike the text fields, a `lineIndex` that is present but null is refused. When the field is
  // absent the index stays at -1, which capitaliseLine rejects as out of range.
  if (body.contains("lineIndex")) {
    const Json& i = body.at("lineIndex");
    if (!i.is_number_integer() && !i.is_number_unsigned())
      return refuse("REQUETE_INVALIDE", "Le champ « lineIndex » doit être un numéro de ligne.");
    in.lineIndex = i.get<long>();
  }
  // Absent, null and blank text all mean "use the default duration", so `duree` stays empty.
  // Anything else counts as a given duration and becomes NaN when it cannot be read, so that a
  // typing error is refused rather than replaced by the default.
  if (body.contains("duree") && !body.at("duree").is_null() &&
      !(body.at("duree").is_string() && text::trim(body.at("duree").get<std::string>()).empty())) {
    // An unreadable duration is refused in its turn by capitaliseLine.
    in.duree = ledger::jsonutil::numberFrom(body.at("duree")).value_or(std::numeric_limits<double>::quiet_NaN());
  }
  return in;
}

// One item id ties the result together: it is put on the source line, on both lines of the entry
// into service and on the exit entry of a replaced component. The deletion guards later find those
// entries through it.
Result<Capitalised> capitaliseLine(const Workspace& ws, const std::string& companyId, const CapitaliseInput& in,
                                   const ledger::Author& author, const ledger::OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(companyId));
  const store::Record& session = s->record;

  // The refusals in their order; nothing is written before the last one.
  auto place = locateEntry(session, in.key);
  // The pointer leads into the copy held by `place`, and the test below reads it only after
  // `!place` has been ruled out.
  const Json* linesPtr = place ? &arrayRef(place->entry, "lines") : nullptr;
  if (!place || in.lineIndex < 0 || static_cast<std::size_t>(in.lineIndex) >= linesPtr->size() ||
      !(*linesPtr)[static_cast<std::size_t>(in.lineIndex)].is_object())
    return refuse("LIGNE_INTROUVABLE", "Aucune ligne à capitaliser.");
  const auto kind = itemKindFrom(in.kind);
  if (!kind) return refuse("NATURE_INCONNUE", "Nature inconnue : « travaux » ou « mobilier ».");
  // Still a reference into place->entry. Account and amount must be read before that entry is
  // moved out further down.
  const Json& line = (*linesPtr)[static_cast<std::size_t>(in.lineIndex)];
  const std::string account = text::trim(text(line, "account"));
  if (!isCapitalisableAccount(account) || !isDebitOnly(line))
    return refuse("LIGNE_NON_CAPITALISABLE",
                  "Cette ligne n'est pas capitalisable : il faut un débit sur un compte de charge (classe 6) ou "
                  "d'immobilisation corporelle (21x / 235).");
  // The tag is what a successful capitalisation leaves on the line, so this test keeps the same
  // debit from becoming two items.
  if (!text::trim(text(line, "itemId")).empty())
    return refuse("LIGNE_DEJA_RATTACHEE", "Cette ligne est déjà rattachée à une immobilisation.");
  // Trimmed here as well as in capitaliseInputFrom, so an input filled directly with blanks meets
  // the same refusals.
  const std::string bienId = text::trim(in.bienId), label = text::trim(in.label);
  if (bienId.empty()) return refuse("BIEN_MANQUANT", "Choisissez le bien auquel rattacher cette immobilisation.");
  if (label.empty()) return refuse("LIBELLE_MANQUANT", "Donne un libellé à l'immobilisation.");
  const std::string day = text::trim(in.dateMiseEnService);
  if (!date::parseIso(day))
    return refuse("DATE_MANQUANTE",
                  "La date de mise en service est obligatoire : c'est elle qui déclenche l'amortissement.");
  // The negated form catches the NaN that stands for an unreadable duration, along with zero,
  // negative and infinite values.
  if (in.duree && !(std::isfinite(*in.duree) && *in.duree > 0))
    return refuse("DUREE_INVALIDE", "La durée d'amortissement doit être un nombre d'années strictement positif.");
  // The building may be missing at this point. Its plain refusal comes after the unit and
  // replacement checks, which have a more precise message for the same absence.
  const auto building = findBuilding(session, bienId);
  if (!in.lotId.empty()) CORVANEL_CHECK(unitRefusal(session, building, in.lotId));
  std::optional<ReplacementFigures> replaced;
  if (!in.remplaceComposantId.empty()) {
    if (*kind != ItemKind::travaux)
      return refuse("REMPLACEMENT_MOBILIER", "Seuls des travaux remplacent un composant du bien.");
    if (!building)
      return refuse("BIEN_A_DECOMPOSER_INTROUVABLE",
                    "Le bien à décomposer est introuvable : impossible de remplacer un de ses composants.");
    // The start date of the new works is also the day the old component leaves, so the figures are
    // computed up to that day.
    CORVANEL_TRY(figures, checkComponentReplacement(session, bienId, in.remplaceComposantId, day));
    replaced = std::move(figures);
  }
  if (!building) return refuse("BIEN_INCONNU", "Aucun bien ne porte l'identifiant « " + bienId + " ».");
  // A checked entry is locked as its own screen locks it: the control comes off first.
  if (truthy(place->entry, "validated")) {
    if (place->bank) {
      // The key goes along with the refusal, so the caller can tell which entry has to be
      // released.
      Refusal r = refuse("ECRITURE_CONTROLEE", "Cette écriture est contrôlée : retirez le contrôle pour la modifier.",
                         {in.key});
      r.title = "Écriture contrôlée";
      return r;
    }
    Refusal r = refuse("OD_CONTROLEE", "Cette OD est contrôlée : retirez le contrôle (Dévalider) avant de la modifier.",
                       {in.key});
    r.title = "OD contrôlée";
    return r;
  }
  const Json& closed = objectRef(session, "closedExercises");
  // Two dates are guarded because two years may change. A line dated 2023-12-20 and put into
  // service on 2024-01-10 alters its own entry in 2023 and adds entries in 2024, so either year
  // being closed is enough to refuse.
  CORVANEL_CHECK(ledger::guardClosedYear(place->date, closed, "capitaliser cette ligne"));
  CORVANEL_CHECK(ledger::guardClosedYear(day, closed, "mettre en service cette immobilisation"));

  // The item.
  const double montant = r2(number(line, "debit"));
  const bool travaux = *kind == ItemKind::travaux;
  const std::string kindName(itemKindName(*kind));
  records::AssetItem item;
  item.id = uniqueItemId(session, travaux ? "trav_cap_" : "mob_cap_", ctx);
  const std::string itemId = *item.id;
  item.bienId = bienId;
  item.label = label;
  item.montant = montant;
  item.dateMiseEnService = day;
  // A line already on a 21x account keeps that account, even when it replaces a component.
  // Otherwise the nature of the replaced component decides, then the kind: works from a 615 line
  // go to 2135, furniture to 2184.
  if (isFixedAsset(account)) item.compteImmo = account;
  else if (replaced) item.compteImmo = accountsOf(natureOf(replaced->composantId, replaced->composantLabel)).asset;
  else item.compteImmo = travaux ? "2135" : "2184";
  if (in.duree) item.duree = *in.duree;
  else if (replaced) item.duree = replaced->duree;
  else item.duree = 10;
  item.source = kCapitalisedSource;
  if (!in.lotId.empty()) item.lotId = in.lotId;
  if (replaced) item.remplaceComposantId = in.remplaceComposantId;

  // The line: to works in progress, tagged with the item.
  Json entry = std::move(place->entry);
  // `stored` points into `entry`, so both changes to the line must be finished before the entry is
  // moved into the edits. The index was checked against these same lines above.
  Json& stored = entry["lines"][static_cast<std::size_t>(in.lineIndex)];
  if (!isFixedAsset(account) && !isInProgress(account)) stored["account"] = "235";
  stored = tagged(std::move(stored), itemId, in.lotId);

  // Bank entries and ODs live in separate collections and are written separately. The OD set can
  // hold up to three entries: the source OD itself, the entry into service and the component's
  // exit.
  ledger::EntryEdits lineEdits, odEdits;
  const std::string stamp = date::isoTimestamp(ctx.nowMillis);
  Capitalised out;
  out.itemId = itemId;
  if (place->bank) lineEdits.upsert(in.key, std::move(entry));
  else odEdits.upsert(in.key, std::move(entry));

  // Into service: 235 to the asset account at the start date.
  if (!isFixedAsset(account)) {
    const std::string compte = *item.compteImmo;
    // Works of 1200 taken from a 615 line: the line itself now debits 235 with 1200, and this
    // entry debits 2135 and credits 235 with 1200. The 235 account is back to zero and the cost
    // sits on the asset account.
    Json lines = Json::array({tagged(Json{{"account", compte}, {"debit", montant}, {"credit", 0}}, itemId, in.lotId),
                              tagged(Json{{"account", "235"}, {"debit", 0}, {"credit", montant}}, itemId, in.lotId)});
    // The id is derived from the fresh item id, and `meta.ligne` keeps the key and index of the
    // source line. The entry is stamped as checked from the start.
    Json od{{"id", "trav-mob-reclass-" + itemId},
            {"date", day},
            {"label", "Mise en service " + kindName + " « " + label + " »"},
            {"pieceRef", ""},
            {"journal", "OD"},
            {"lines", std::move(lines)},
            {"validated", stamp},
            {"createdAt", stamp},
            {"source", kReclassSource},
            {"bienId", bienId},
            {"itemId", itemId},
            {"meta", Json{{"origine", kCapitalisedSource}, {"ligne", Json{{"key", in.key}, {"index", in.lineIndex}}}}}};
    out.reclassOdId = text(od, "id");
    odEdits.upsert(out.reclassOdId, std::move(od));
  }
  if (replaced) {
    // The building is known to exist here, since its absence was refused above. componentExitEntry
    // leaves the control empty, so it is stamped like the entry into service.
    Json exit = componentExitEntry(*building, *replaced, day, itemId);
    exit["createdAt"] = stamp;
    exit["validated"] = stamp;
    out.exitOdId = text(exit, "id");
    odEdits.upsert(out.exitOdId, std::move(exit));
  }

  const char* member = travaux ? "travauxItems" : "mobilierItems";
  // Works on a copy of the list, starting a new one when the record holds none.
  Json items = arrayRef(session, member);
  if (!items.is_array()) items = Json::array();
  items.push_back(item.toJson());
  CORVANEL_TRY(next, ledger::setSessionField(ws, companyId, member, std::move(items)));
  // Both writes start from `next`. Starting again from `ws` would lose the item, or the bank line
  // just changed.
  if (!lineEdits.empty()) {
    CORVANEL_TRY(written, ledger::writeEntries(next, companyId, ledger::Collection::ecritures, std::move(lineEdits),
                                               author, ctx));
    next = std::move(written);
  }
  if (!odEdits.empty()) {
    CORVANEL_TRY(written, ledger::writeEntries(next, companyId, ledger::Collection::odManuelles, std::move(odEdits),
                                               author, ctx));
    next = std::move(written);
  }
  out.workspace = std::move(next);
  return out;
}

std::string capitaliseUndoLabel(std::string_view label) { return "Capitalisation « " + std::string(label) + " »"; }

Json capitalisableLines(const store::Record& session, const ledger::YearWindow& year) {
  std::vector<Json> found;
  const auto consider = [&](const std::string& key, const Json& entry, const std::string& day, bool bank) {
    // ISO dates sort as text in calendar order, so plain comparisons suffice; both ends of the
    // year belong to it.
    if (day < year.start || day > year.end) return;
    const Json& lines = arrayRef(entry, "lines");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Json& l = lines[i];
      // Skipped lines still count in `i`, so the `lineIndex` returned is the true position in the
      // entry and can be handed to capitaliseLine unchanged.
      if (!l.is_object()) continue;
      const std::string account = text::trim(text(l, "account"));
      // Checked entries are listed too, flagged by `controlee`, although capitaliseLine refuses
      // them until the control is taken off.
      if (!isCapitalisableAccount(account) || !isDebitOnly(l) || !text::trim(text(l, "itemId")).empty()) continue;
      Json row{{"key", key},
               {"lineIndex", i},
               {"origine", bank ? "banque" : "od"},
               {"date", day},
               {"label", text(entry, "label")},
               {"account", account},
               {"montant", r2(number(l, "debit"))},
               {"controlee", truthy(entry, "validated")}};
      // The nature is shown while the question is open; answerArbitrage erases `arbitrageNature`,
      // and the member then disappears from the row.
      if (const Json* meta = ledger::jsonutil::member(entry, "meta"); meta && meta->is_object())
        if (const Json* q = ledger::jsonutil::member(*meta, "arbitrageNature"); q && q->is_object())
          row["arbitrage"] = text(*q, "nature");
      found.push_back(std::move(row));
    }
  };
  for (const auto& v : ledger::bankLineViews(session)) {
    if (!v.entry.is_object()) continue;
    const std::string day = date::compactToIso(v.date).value_or(v.date);
    // The line's name fills a blank label on this copy alone; the stored entry keeps its own.
    Json entry = v.entry;
    if (text::trim(text(entry, "label")).empty()) entry["label"] = v.name;
    consider(v.key, entry, day, true);
  }
  for (const auto& od : arrayRef(session, "odManuelles")) {
    if (!od.is_object() || ledger::isModuleSource(text(od, "source"))) continue;
    consider(text(od, "id"), od, text(od, "date"), false);
  }
  // Stability matters for lines of the same day: they stay in the order gathered, bank lines
  // before ODs and the lines of one entry by index.
  std::stable_sort(found.begin(), found.end(),
                   [](const Json& a, const Json& b) { return text(a, "date") < text(b, "date"); });
  return Json{{"lines", std::move(found)}};
}

// ---------------------------------------------------------------------------------------------------------
// The maintenance-or-asset question.

Result<Workspace> answerArbitrage(const Workspace& ws, const std::string& companyId, const std::string& key,
                                  const std::string& reponse, const ledger::Author& author,
                                  const ledger::OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(companyId));
  const Json* stored = s->record.entries().find(key);
  // The lookups fall to null at the first level that is missing, so a single refusal covers an
  // unknown key, an entry without `meta` and a question already answered.
  const Json* meta = stored ? ledger::jsonutil::member(*stored, "meta") : nullptr;
  const Json* question = meta && meta->is_object() ? ledger::jsonutil::member(*meta, "arbitrageNature") : nullptr;
  if (!question || !question->is_object())
    return refuse("AUCUNE_QUESTION", "Cette opération n'attend aucune réponse : la question n'est pas (ou plus) posée.",
                  {key});
  if (reponse != "entretien" && reponse != "immobilisation" && reponse != "ventiler")
    return refuse("REPONSE_INCONNUE", "Réponse inconnue : « entretien », « immobilisation » ou « ventiler ».");
  // The changes go to a copy. `question` still points into the stored entry, so erasing the member
  // from the copy does not disturb it.
  Json entry = *stored;
  Json& m = entry["meta"];
  const std::string nature = text(*question, "nature");
  m.erase("arbitrageNature");
  m["natureTranchee"] = Json{{"nature", nature}, {"reponse", reponse}, {"at", date::isoTimestamp(ctx.nowMillis)}};
  ledger::EntryEdits edits;
  edits.upsert(key, std::move(entry));
  return ledger::writeEntries(ws, companyId, ledger::Collection::ecritures, std::move(edits), author, ctx);
}

// Falls back from the entry's label to the bank line's name, then to the key itself, so that an
// operation without any wording can still be told apart in the undo list.
std::string arbitrageUndoLabel(const store::Record& session, const std::string& key) {
  std::string name;
  if (const Json* e = session.entries().find(key)) name = text::trim(text(*e, "label"));
  if (name.empty())
    for (const auto& v : ledger::bankLineViews(session))
      if (v.key == key) name = text::trim(v.name);
  if (name.empty()) name = key;
  return "Nature tranchée « " + name + " »";
}

}  // namespace corvanel::assets
