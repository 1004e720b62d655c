/*
 * Books the purchase of a property into a company's ledger by two routes: one statement debit
 * split over price and costs, or a wizard that gathers several financing sources. On both routes a
 * request is read into an input struct, a plan is computed from the session without writing
 * anything, and a record step applies that plan, first the building and then the entries. The
 * wizard marks what it writes with the building's id, so a later run can replace its earlier
 * entries and the context query can rebuild the sources from the stored lines. That rebuilding
 * relies on the order of lines inside an entry, so the writing and reading sides must change
 * together.
 */
#include "assets/acquisition.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "assets/buildings.hpp"
#include "assets/reference.hpp"
#include "core/date.hpp"
#include "core/ids.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "ledger/balance.hpp"
#include "ledger/chart.hpp"
#include "ledger/entries.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/regimes.hpp"
#include "ledger/session.hpp"

namespace corvanel::assets {

using ledger::jsonutil::arrayRef;
using ledger::jsonutil::objectRef;
using ledger::jsonutil::text;
using ledger::jsonutil::truthy;
using store::Workspace;

namespace {

double r2(double x) { return money::roundCents(x); }
// Amounts are doubles, so zero and tolerance tests compare whole cents; otherwise binary rounding
// noise could turn a balanced split into a refused one.
std::int64_t cents(double x) { return money::toCents(x); }
std::string money(double x) { return text::formatMoney(r2(x)); }

Json line(const std::string& account, double debit, double credit) {
  return Json{{"account", account}, {"debit", r2(debit)}, {"credit", r2(credit)}};
}
// A signed amount as a line: positive debits, negative credits.
Json signedLine(const std::string& account, double amount) {
  // Zero comes out as a debit of 0. Callers that must not write empty lines test the amount in
  // cents before calling.
  return amount >= 0 ? line(account, amount, 0) : line(account, 0, -amount);
}

// ----- reading the request ---------------------------------------------------------------------------------


Refusal badRequest(const std::string& message) { return refuse("REQUETE_INVALIDE", message); }

// A finite amount, typed or a number; absent or blank gives nullopt.
Result<std::optional<double>> amountField(const Json& o, const char* key, const std::string& what) {
  // An absent amount and a typed 0 stay distinct: the first gives nullopt, the second a value. The
  // wizard relies on this to tell a missing price from a typed one, and the share reader to keep a
  // share of 0.
  if (!o.is_object() || !o.contains(key) || o[key].is_null()) return std::optional<double>();
  const Json& v = o[key];
  if (v.is_number()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return badRequest("Montant illisible : " + what + ".");
    return std::optional<double>(d);
  }
  if (v.is_string()) {
    if (text::trim(v.get<std::string>()).empty()) return std::optional<double>();
    auto r = ledger::readAmount(v.get<std::string>());
    if (!r.ok()) return r.refusal();
    return std::optional<double>(r.value());
  }
  // Reached by a boolean, an array or an object: these are refused, not read as zero.
  return badRequest("Montant illisible : " + what + ".");
}

// An absent or blank date gives an empty string, which callers take as "use the fallback date".
// Text that does not parse as an ISO date is refused, so a non-empty result can be compared with
// other ISO dates as plain text.
Result<std::string> dateField(const Json& o, const char* key, const std::string& what) {
  const std::string d = text::trim(text(o, key));
  if (d.empty()) return std::string();
  if (!date::parseIso(d)) return badRequest("Date impossible (" + what + ") : « " + d + " ».");
  return d;
}

// The share is a fraction, not a percentage: 0.15 passes and 15 is refused. Both bounds are
// accepted, and an absent share stays nullopt so that the building's own share or its type's
// default can apply.
Result<std::optional<double>> shareField(const Json& o, const char* key) {
  CORVANEL_TRY(v, amountField(o, key, "quote-part du terrain"));
  if (v && (*v < 0 || *v > 1))
    return refuse("QUOTE_PART_INVALIDE", "La quote-part du terrain se donne entre 0 et 1.");
  return v;
}

// ----- the books -------------------------------------------------------------------------------------------

std::string bankDateIso(std::string_view stored) {
  // The rest of the code compares and guards days as ISO text, so a compact statement date is
  // converted first. A date that does not convert is passed on as stored.
  if (auto iso = date::compactToIso(stored)) return *iso;
  return std::string(stored);
}

// Rebuilds the list of statement lines on each call and scans it for the key; the first match
// wins. The result is a copy of the line, and nullopt means that no bank account of the session
// holds that key.
std::optional<ledger::StatementLine> bankLine(const store::Record& session, std::string_view key) {
  for (auto& l : ledger::statementLines(arrayRef(session, "bankAccounts")))
    if (l.key == key) return l;
  return std::nullopt;
}

// The primary bank account's chart account, else the first one's, else 512000.
std::string primaryBankAccount(const store::Record& session) {
  const Json& accounts = arrayRef(session, "bankAccounts");
  // Two passes, so that a primary account placed later in the list still beats an ordinary one
  // placed before it. A primary account without a chart account is passed over like one that is
  // absent.
  for (const auto& a : accounts)
    if (truthy(a, "isPrimary") && !text(a, "compte").empty()) return text(a, "compte");
  for (const auto& a : accounts)
    if (!text(a, "compte").empty()) return text(a, "compte");
  return "512000";
}

// The account when the company's chart has it, else the fallback.
std::string accountOr(const ledger::Chart& chart, const std::string& wanted, const std::string& fallback) {
  // With an empty chart there is nothing to check against, so the wanted account stands and the
  // fallback is not used.
  if (chart.empty()) return wanted;
  for (const auto& a : chart)
    if (a.num == wanted) return wanted;
  return fallback;
}

ledger::Chart chartOf(const store::Record& session) {
  return ledger::chartFromJson(session.contains("pcg") ? session["pcg"] : Json());
}

// Returns a position and not a pointer, because the record functions use it to replace the
// building in a copy of the same list.
std::optional<std::size_t> buildingIndex(const store::Record& session, std::string_view bienId) {
  const Json& list = arrayRef(session, "biens");
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].is_object() && text(list[i], "id") == bienId) return i;
  return std::nullopt;
}

Refusal unknownBuilding(const std::string& bienId) {
  return refuse("BIEN_INCONNU", "Bien introuvable : « " + bienId + " ».");
}

// A new building of that type: its template components (else the single fallback component).
records::Building newBuilding(const std::string& label, const std::string& typologie, std::optional<double> share,
                              const std::string& acquisitionDate, const ledger::OpContext& ctx) {
  records::Building b;
  // The id is drawn from the clock and the random source, so two plans for the same new building
  // get different ids. The record functions therefore plan once and use that plan's building for
  // both the list and the entries.
  b.id = ids::timed("bien_", ctx.nowMillis, 4, ctx.rng);
  b.label = label;
  const Typology& type = typology(typologie.empty() ? "appartement" : typologie);
  b.typologie = typologie.empty() ? std::string("appartement") : typologie;
  b.prix = 0;
  b.frais = 0;
  b.acquisitionDate = acquisitionDate;
  // Tests whether a share was given, not its value: a typed 0 is kept and puts nothing on land,
  // while an absent share takes the default of the type.
  b.quotePartTerrain = share ? *share : type.land;
  b.dateCession = nullptr;
  b.composants = templateRecords(type.id, b.fallbackYears());
  return b;
}

std::string bienName(const records::Building& b) {
  const std::string l = text::trim(b.labelText());
  return l.empty() ? b.idText() : l;
}

// The closed-year guard over every date, before anything is written.
std::optional<Refusal> guardDates(const store::Record& session, const std::vector<std::string>& dates,
                                  const std::string& action) {
  // The first date that falls in a closed year decides the refusal. Empty dates are skipped, since
  // they name no year to check.
  const Json& closed = objectRef(session, "closedExercises");
  for (const auto& d : dates)
    if (!d.empty())
      if (auto r = ledger::guardClosedYear(d, closed, action)) return r;
  return std::nullopt;
}

Refusal checkedLine(const std::string& key) {
  return refuse("ECRITURE_CONTROLEE", "Cette écriture est contrôlée : retirez le contrôle pour la modifier.", {key});
}

// Rewriting an entry replaces it whole, so the attached documents and the partner's name would be
// lost without this copy. Keys the new entry already has are left alone, and a null old entry
// means there is nothing to carry.
void carryDocuments(Json& entry, const Json* old) {
  if (old && old->is_object())
    for (const char* k : {"documents", "associeName"})
      if (old->contains(k) && !entry.contains(k)) entry[k] = (*old)[k];
}

}  // namespace

std::string acquisitionUndoLabel(std::string_view bien) {
  return "Comptabilisation acquisition « " + std::string(bien) + " »";
}
std::string notaryUndoLabel(std::string_view bien) { return "Acquisition notariale « " + std::string(bien) + " »"; }

// ---------------------------------------------------------------------------------------------------------
// The notarial quick path.

Result<NotaryInput> notaryInputFrom(const Json& body) {
  if (!body.is_object()) return badRequest("Une acquisition notariale se décrit par un objet.");
  NotaryInput in;
  in.bankLineKey = text::trim(text(body, "bankLineKey"));
  in.bienId = text::trim(text(body, "bienId"));
  in.label = text::trim(text(body, "label"));
  if (const std::string t = text::trim(text(body, "typologie")); !t.empty()) in.typologie = t;
  CORVANEL_TRY(share, shareField(body, "quotePartTerrain"));
  in.quotePartTerrain = share;
  // Each request key is paired with the field it fills, so the four amounts share one rule: blank
  // counts as 0, negative is refused. The keys also serve as the names shown in the error message.
  const std::pair<const char*, double*> amounts[] = {
      {"prix", &in.prix}, {"emoluments", &in.emoluments}, {"droitsEnregistrement", &in.droits}, {"debours", &in.debours}};
  for (const auto& [key, out] : amounts) {
    CORVANEL_TRY(v, amountField(body, key, key));
    if (v && *v < 0) return refuse("MONTANT_NEGATIF", "Les montants de l'acte se saisissent positifs.");
    *out = v.value_or(0);
  }
  // Only a real boolean sets the choice. Anything else leaves it unset, and the plan then takes
  // the default from the company's regime.
  if (body.contains("capitaliser") && body["capitaliser"].is_boolean()) in.capitaliser = body["capitaliser"].get<bool>();
  return in;
}

// Costs are capitalised by default exactly when the tax profile of the company's resolved regime
// has paieIS set.
bool capitaliseByDefault(const store::Record& session) {
  const Json& societe = objectRef(session, "societe");
  return ledger::taxProfile(ledger::resolveRegime(ledger::resolveRegimeId(societe)).impot).paieIS;
}

Json NotaryPlan::toJson() const {
  return Json{{"bien", building.toJson()}, {"isNew", isNew},         {"bankLineKey", bankLineKey},
              {"montant", montant},        {"total", r2(total)},     {"ecart", r2(ecart)},
              {"capitaliser", capitaliser}, {"entry", entry}};
}

// Computes the building and the entry for one statement debit without writing. The line must
// exist, be a debit, be unchecked and fall in an open year. The share in the input serves only a
// new building; an existing one keeps its own.
Result<NotaryPlan> planNotaryAcquisition(const store::Record& session, const NotaryInput& input,
                                         const ledger::OpContext& ctx) {
  const auto found = bankLine(session, input.bankLineKey);
  if (!found) return refuse("LIGNE_INCONNUE", "Ligne de relevé introuvable : « " + input.bankLineKey + " ».");
  const Json& t = *found->transaction;
  // A missing amount reads as 0 and is then refused along with the credits, since only a strictly
  // negative amount is a payment out.
  const double amount = ledger::jsonutil::number(t, "amount", 0);
  if (amount >= 0)
    return refuse("ACQUISITION_CREDIT", "L'acquisition notariale se comptabilise depuis un débit (le virement au notaire).",
                  {input.bankLineKey});
  const Json* old = session.entries().find(input.bankLineKey);
  if (old && truthy(*old, "validated")) return checkedLine(input.bankLineKey);
  const std::string day = bankDateIso(found->date);
  if (auto r = guardDates(session, {day}, "comptabiliser une acquisition")) return *r;

  NotaryPlan p;
  p.bankLineKey = input.bankLineKey;
  p.montant = r2(std::fabs(amount));
  p.capitaliser = input.capitaliser.value_or(capitaliseByDefault(session));
  const double costs = input.emoluments + input.droits + input.debours;
  p.total = r2(input.prix + costs);
  p.ecart = r2(p.montant - p.total);
  // A gap of up to 0.50 inclusive is accepted. With a price of 200000, fees of 2000, duties of
  // 11600 and disbursements of 399.70, the total is 213999.70; a transfer of 214000 leaves a gap
  // of 0.30, which passes and is added to the costs below.
  if (std::llabs(cents(p.ecart)) > 50)
    return refuseTitled("VENTILATION_NON_EQUILIBREE", "Ventilation non équilibrée",
                  "Le total saisi (" + money(p.total) + ") ne correspond pas au montant du virement (" +
                      money(p.montant) + "). Écart : " + money(p.ecart) + ".",
                  {input.bankLineKey});
  if (input.prix <= 0) return refuse("PRIX_MANQUANT", "Prix du bien manquant : saisissez le prix net vendeur du bien.");

  // The building: the one named, else a new one of the type typed.
  std::optional<std::size_t> index;
  // A named building must exist: an unknown id is refused and does not create a new building.
  // Without an id a label is required, as the new building would otherwise have no name.
  if (!input.bienId.empty()) {
    index = buildingIndex(session, input.bienId);
    if (!index) return unknownBuilding(input.bienId);
    p.building = records::Building::fromJson(arrayRef(session, "biens")[*index]);
  } else {
    if (input.label.empty())
      return refuse("BIEN_SANS_NOM", "Nom du bien manquant : donnez un nom au bien (son adresse, par exemple).");
    p.building = newBuilding(input.label, input.typologie, input.quotePartTerrain, day, ctx);
    p.isNew = true;
  }
  records::Building& b = p.building;
  if (b.acquisitionDateText().empty()) b.acquisitionDate = day;
  // A line booked here before gave its capitalised costs to this building: they leave before the new ones.
  double earlier = 0;
  // Prevents costs from piling up when the same line is booked twice for one building. If the
  // first booking capitalised 14000 and the second does not capitalise, the building's costs go
  // 14000 - 14000 + 0 = 0. The figure is the one an earlier run left in the entry's meta.
  if (old && text(*old, "source") == kNotarySource && text(*old, "bienId") == b.idText())
    earlier = ledger::jsonutil::number(objectRef(*old, "meta"), "fraisCapitalises", 0);

  // The difference, at most 0.50, goes onto the costs (the notary's fees) so that the bank line is the
  // statement's amount.
  const double fees = r2(input.emoluments + p.ecart);
  // Carries the gap as the fees do, so price plus costs equals the transfer exactly. In the
  // example above the costs become 13999.70 + 0.30 = 14000.00.
  const double allCosts = r2(costs + p.ecart);
  const double share = b.landShare();
  const ledger::Chart chart = chartOf(session);
  const std::string land = accountOr(chart, "2115", "2110"), built = accountOr(chart, "2131", "2130");
  // Capitalised, the asset takes price and costs together: 214000 at a land share of 0.15 gives
  // 32100 on land and 181900 on the building. Otherwise it takes the price alone and the costs go
  // to expense accounts.
  const double capitalised = p.capitaliser ? r2(input.prix + allCosts) : r2(input.prix);
  const double landPart = r2(capitalised * share);
  Json lines = Json::array();
  if (cents(landPart) != 0) lines.push_back(line(land, landPart, 0));
  // The building part is what remains after the rounded land part, not a second rounded product,
  // so the two always add up to the capitalised amount.
  if (cents(capitalised - landPart) != 0) lines.push_back(line(built, capitalised - landPart, 0));
  if (!p.capitaliser) {
    // Uses the adjusted fees and not the typed ones; with the typed ones the debits would miss the
    // bank credit by the gap.
    const std::pair<std::string, double> each[] = {{accountOr(chart, "6226", "622"), fees},
                                                   {accountOr(chart, "6354", "635100"), input.droits},
                                                   {accountOr(chart, "6228", "622"), input.debours}};
    for (const auto& [acc, v] : each)
      if (cents(v) != 0) lines.push_back(signedLine(acc, v));
  }
  // A statement line whose bank has no chart account falls back to 512000, so the credit line
  // always has an account.
  std::string bank = text::trim(found->bankCompte);
  if (bank.empty()) bank = "512000";
  lines.push_back(line(bank, 0, p.montant));

  b.prix = r2(input.prix);
  // Costs the building already carried from elsewhere stay in; only the share booked earlier from
  // this same line is taken out before the new costs are added.
  b.frais = r2(b.costs() - earlier + (p.capitaliser ? allCosts : 0));
  // The typed amounts are kept beside the lines, because the fees line includes the gap and the
  // asset lines merge price and costs. The capitalised costs must be stored here: the next booking
  // of the same line subtracts them.
  Json meta{{"prixBien", r2(input.prix)},
            {"emoluments", r2(input.emoluments)},
            {"droitsEnregistrement", r2(input.droits)},
            {"debours", r2(input.debours)},
            {"capitaliser", p.capitaliser},
            {"quotePartTerrain", share},
            {"ecartFrais", p.ecart},
            {"fraisCapitalises", p.capitaliser ? allCosts : 0.0}};
  // The entry is written unchecked, so the same line can be booked again later; once someone
  // checks it, the plan refuses to touch it.
  p.entry = Json{{"label", "Acquisition notariale " + bienName(b)},
                 {"lines", std::move(lines)},
                 {"validated", nullptr},
                 {"source", kNotarySource},
                 {"bienId", b.idText()},
                 {"meta", std::move(meta)}};
  carryDocuments(p.entry, old);
  return p;
}

// Applies the plan in two steps, each giving a new workspace built on the previous one. The
// caller's workspace is const, so if the second step is refused the building change is dropped
// with the intermediate result.
Result<std::pair<Workspace, NotaryPlan>> recordNotaryAcquisition(const Workspace& ws, const std::string& companyId,
                                                                  const NotaryInput& input, const ledger::Author& author,
                                                                  const ledger::OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(companyId));
  const store::Record& session = s->record;
  CORVANEL_TRY(plan, planNotaryAcquisition(session, input, ctx));
  Json biens = ledger::jsonutil::arrayOr(session, "biens");
  if (plan.isNew) {
    biens.push_back(plan.building.toJson());
  } else {
    // A plan that is not new took its building from this same session, so the lookup by id is
    // dereferenced without a test.
    biens[*buildingIndex(session, plan.building.idText())] = plan.building.toJson();
  }
  CORVANEL_TRY(withBuilding, ledger::setSessionField(ws, companyId, "biens", std::move(biens)));
  ledger::EntryEdits edits;
  // The entry is copied and not moved, because the plan is returned to the caller with its entry
  // intact.
  edits.upsert(plan.bankLineKey, plan.entry);
  CORVANEL_TRY(written, ledger::writeEntries(withBuilding, companyId, ledger::Collection::ecritures, std::move(edits),
                                             author, ctx));
  return std::pair<Workspace, NotaryPlan>{std::move(written), std::move(plan)};
}

// ---------------------------------------------------------------------------------------------------------
// The acquisition wizard.

namespace {

const char* kindName(SourceKind k) {
  switch (k) {
    case SourceKind::cca: return "cca";
    case SourceKind::ccaExistante: return "cca-existante";
    case SourceKind::virement: return "virement";
    case SourceKind::emprunt: return "emprunt";
    case SourceKind::remboursement: return "remboursement";
  }
  // Reached only by a value outside the enumeration; the switch covers the five named kinds.
  return "cca";
}

// Compares against the names given by kindName, so reading and naming cannot drift apart. A new
// kind must be added to this list as well as to the switch, or requests using it are refused as
// unknown.
std::optional<SourceKind> kindFrom(std::string_view s) {
  for (SourceKind k : {SourceKind::cca, SourceKind::ccaExistante, SourceKind::virement, SourceKind::emprunt,
                       SourceKind::remboursement})
    if (s == kindName(k)) return k;
  return std::nullopt;
}

// A text shorter than the prefix does not match, because substr stops at the end of the text.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Groups of the breakdown accounts.
bool isPrice(std::string_view a) { return startsWith(a, "2115") || startsWith(a, "2131") || a == "2110" || a == "2130"; }
bool is238(std::string_view a) { return startsWith(a, "238"); }

// Adds the signed amounts of the lines whose account the predicate accepts; a null predicate
// accepts them all. The result is not rounded.
double sumOf(const std::vector<BreakdownLine>& v, bool (*pick)(std::string_view)) {
  double t = 0;
  for (const auto& l : v)
    if (!pick || pick(l.compte)) t += l.signedAmount();
  return t;
}

// The wizard's own entries of a building: its ODs and the bank lines it wrote.
bool ownedBy(const Json& e, std::string_view bienId) {
  // Both id fields are tested, and the source mark is required too. A partner OD that the wizard
  // only linked keeps its own source, so it is not owned here and is found through its meta mark
  // instead.
  return text(e, "source") == kWizardSource && (text(e, "linkedBienId") == bienId || text(e, "bienId") == bienId);
}

// Net 238 balance of the stored entries up to the deed date, leaving out those in `skip`.
double earlier238(const store::Record& session, const std::string& until, const std::set<std::string>& skip) {
  double total = 0;
  const auto add = [&](const Json& e, const std::string& day) {
    // Days are ISO text, so comparing them as strings follows the calendar. The deed day itself
    // counts, and an empty limit means no limit.
    if (!until.empty() && day > until) return;
    for (const auto& l : arrayRef(e, "lines"))
      if (is238(text(l, "account")))
        total += ledger::jsonutil::number(l, "debit", 0) - ledger::jsonutil::number(l, "credit", 0);
  };
  for (const auto& o : arrayRef(session, "odManuelles"))
    if (o.is_object() && !skip.count(text(o, "id"))) add(o, text(o, "date"));
  for (auto& l : ledger::statementLines(arrayRef(session, "bankAccounts"))) {
    // A statement line holds the date while its accounting lines sit in the entry stored under the
    // same key, so the two are joined here. Bank lines not yet booked have no entry and add
    // nothing.
    if (skip.count(l.key)) continue;
    if (const Json* e = session.entries().find(l.key)) add(*e, bankDateIso(l.date));
  }
  return r2(total);
}

const Json* odById(const store::Record& session, std::string_view id) {
  for (const auto& o : arrayRef(session, "odManuelles"))
    if (o.is_object() && text(o, "id") == id) return &o;
  return nullptr;
}

// Credits less debits on accounts starting with 4551. A result above zero means that the OD brings
// partner money in, which is the test for offering it or accepting it as a financing source.
double credit4551(const Json& od) {
  double t = 0;
  for (const auto& l : arrayRef(od, "lines"))
    if (startsWith(text(l, "account"), "4551"))
      t += ledger::jsonutil::number(l, "credit", 0) - ledger::jsonutil::number(l, "debit", 0);
  return r2(t);
}

void addLines(Json& lines, const std::vector<BreakdownLine>& v, double scale = 1) {
  // A line that rounds to no cents is left out, so a breakdown row of 0 produces no accounting
  // line.
  for (const auto& l : v)
    if (cents(l.signedAmount() * scale) != 0) lines.push_back(signedLine(l.compte, l.signedAmount() * scale));
}

}  // namespace

Json AcquisitionCheck::toJson() const { return Json{{"code", code}, {"titre", titre}, {"message", message}}; }

// Reads and checks only the form of the request. Whether the building, the ODs and the bank lines
// exist, and whether the totals agree, is left to the plan, which has the session.
Result<AcquisitionInput> acquisitionInputFrom(const Json& body) {
  if (!body.is_object()) return badRequest("Une acquisition se décrit par un objet.");
  AcquisitionInput in;
  in.bienId = text::trim(text(body, "bienId"));
  in.label = text::trim(text(body, "label"));
  in.typologie = text::trim(text(body, "typologie"));
  CORVANEL_TRY(prix, amountField(body, "prix", "prix du bien"));
  in.prix = prix;
  CORVANEL_TRY(deed, dateField(body, "dateActe", "date de l'acte"));
  in.dateActe = deed;
  CORVANEL_TRY(share, shareField(body, "quotePartTerrain"));
  in.quotePartTerrain = share;
  const Json& sources = arrayRef(body, "sources");
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Json& src = sources[i];
    // Sources are numbered from 1 in messages, matching the order in the request.
    const std::string n = "source " + std::to_string(i + 1);
    FinancingSource f;
    const auto kind = kindFrom(text(src, "type"));
    if (!kind) return badRequest("Type de source inconnu (" + n + ") : « " + text(src, "type") + " ».");
    f.kind = *kind;
    f.associeName = text::trim(text(src, "associeName"));
    f.odId = text::trim(text(src, "odId"));
    f.bankLineKey = text::trim(text(src, "bankLineKey"));
    f.label = text::trim(text(src, "label"));
    f.linkedPretId = text::trim(text(src, "linkedPretId"));
    f.solder = truthy(src, "solder");
    CORVANEL_TRY(m, amountField(src, "montant", "montant de la " + n));
    f.montant = m;
    CORVANEL_TRY(d, dateField(src, "date", n));
    f.date = d;
    for (const auto& l : arrayRef(src, "ventilation")) {
      BreakdownLine b;
      b.compte = text::trim(text(l, "compte"));
      CORVANEL_TRY(v, amountField(l, "montant", "ventilation de la " + n));
      b.montant = v.value_or(0);
      // A negative amount is turned positive and its sign flipped: -50 with "+" becomes 50 with
      // "-", and -50 with "-" becomes 50 with "+". From here on the amount is never negative and
      // the plus flag alone gives the direction.
      b.plus = text(l, "signe") != "-";
      if (b.montant < 0) {
        b.montant = -b.montant;
        b.plus = !b.plus;
      }
      // A fully blank row is ignored, whereas an amount without an account is refused, since
      // dropping it would change the total unnoticed.
      if (b.compte.empty() && cents(b.montant) == 0) continue;
      if (b.compte.empty()) return badRequest("Compte manquant dans la ventilation de la " + n + ".");
      if (!std::all_of(b.compte.begin(), b.compte.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return badRequest("Compte illisible dans la ventilation de la " + n + " : « " + b.compte + " ».");
      f.ventilation.push_back(std::move(b));
    }
    in.sources.push_back(std::move(f));
  }
  return in;
}

Json AcquisitionPlan::toJson() const {
  Json sources = Json::array();
  // The ventilations and the source amounts are parallel lists that the plan fills together, so
  // one index serves both.
  for (std::size_t i = 0; i < ventilations.size(); ++i) {
    Json v = Json::array();
    for (const auto& l : ventilations[i])
      v.push_back(Json{{"compte", l.compte}, {"montant", r2(l.montant)}, {"signe", l.plus ? "+" : "-"}});
    sources.push_back(Json{{"montant", r2(sourceAmounts[i])}, {"ventilation", std::move(v)}});
  }
  Json odList = Json::array(), bankList = Json::array();
  for (const auto& [k, e] : ods.upserts) odList.push_back(e);
  for (const auto& [k, e] : bankEntries.upserts) {
    // A bank entry does not hold its own key, unlike an OD with its id, so the key is added to a
    // copy for display and the planned entry stays unchanged.
    Json x = e;
    x["key"] = k;
    bankList.push_back(std::move(x));
  }
  // Not "ok": a false "ok" reads as a refusal to the clients.
  return Json{{"controlesPasses", ok},
              {"blocking", blocking ? blocking->toJson() : Json()},
              {"bien", building.toJson()},
              {"isNew", isNew},
              {"totalSources", r2(totalSources)},
              {"totalVentile", r2(totalVentile)},
              {"prixCapitalise", r2(prixCapitalise)},
              {"solde238Anterieur", r2(solde238Anterieur)},
              {"reclass238", r2(reclass238)},
              {"sources", std::move(sources)},
              {"ods", std::move(odList)},
              {"bankEntries", std::move(bankList)},
              {"removed", Json(ods.removals)},
              {"untagged", Json(bankEntries.removals)}};
}

// Has three outcomes. A reference or amount that cannot be used gives a refusal; figures that do
// not agree give a plan with its blocking check set and its totals filled in; otherwise ok is set
// at the very end. A plan that is not ok always has a blocking check, which the record step
// dereferences.
Result<AcquisitionPlan> planAcquisition(const store::Record& session, const AcquisitionInput& input,
                                        const ledger::OpContext& ctx) {
  AcquisitionPlan p;
  const auto block = [&](const char* code, const char* titre, std::string message) {
    p.blocking = AcquisitionCheck{code, titre, std::move(message)};
    return p;
  };

  // The building, with what was typed.
  if (!input.bienId.empty()) {
    const auto idx = buildingIndex(session, input.bienId);
    if (!idx) return unknownBuilding(input.bienId);
    p.building = records::Building::fromJson(arrayRef(session, "biens")[*idx]);
  } else {
    p.building = newBuilding(input.label, input.typologie, input.quotePartTerrain, "", ctx);
    p.isNew = true;
  }
  records::Building& b = p.building;
  // On an existing building only what was typed replaces the stored values; blank fields leave
  // them as they are.
  if (!input.label.empty()) b.label = input.label;
  if (!input.typologie.empty()) b.typologie = input.typologie;
  if (input.quotePartTerrain) b.quotePartTerrain = *input.quotePartTerrain;
  std::string deed = input.dateActe;
  // The deed date is the typed one, then the building's, then the end of the fiscal year window,
  // then today. It is therefore set in all cases, and serves as the default date of the sources
  // and as the limit for earlier advances.
  if (deed.empty()) deed = b.acquisitionDateText();
  if (deed.empty())
    if (const auto w = ledger::fiscalYearWindow(session, "")) deed = w->end;
  if (deed.empty()) deed = ctx.todayIso;
  b.acquisitionDate = deed;
  const std::string bienId = b.idText();
  const std::string name = bienName(b);
  const double share = b.landShare();

  // The first refusals, given once the sources are read (the screen still gets their breakdowns).
  std::optional<AcquisitionCheck> early;
  // The first failing check is the one kept, in the order name, price, financing.
  if (text::trim(b.labelText()).empty())
    early = {"BIEN_SANS_NOM", "Nom du bien manquant", "Donnez un nom au bien (son adresse, par exemple)."};
  else if (!input.prix || cents(*input.prix) <= 0)
    early = {"PRIX_MANQUANT", "Prix du bien manquant", "Saisissez le prix net vendeur du bien."};
  else if (input.sources.empty())
    early = {"FINANCEMENT_MANQUANT", "Financement manquant",
             "Ajoutez au moins une source de financement (CCA, banque ou emprunt)."};

  // The entries the wizard wrote before for this building, and those the new sources take over.
  std::set<std::string> previousOds, previousLines, usedLines, usedOds;
  // These sets serve three times: to leave the old entries out of the 238 balance, to tell an edit
  // from a first booking, and to find at the end what this run no longer produces.
  for (const auto& o : arrayRef(session, "odManuelles"))
    if (o.is_object() && ownedBy(o, bienId)) previousOds.insert(text(o, "id"));
  for (const auto& [key, e] : session.entries().items())
    if (ownedBy(e, bienId)) previousLines.insert(key);
  p.editing = !previousOds.empty() || !previousLines.empty();

  // Each source: its amount and its breakdown as applied.
  std::vector<std::string> dates{deed};
  double sources = 0, broken = 0, price = 0, lines238 = 0, refund238 = 0;
  for (std::size_t i = 0; i < input.sources.size(); ++i) {
    const FinancingSource& src = input.sources[i];
    const std::string n = "source " + std::to_string(i + 1);
    double amount = src.montant.value_or(0);
    std::string day = src.date.empty() ? deed : src.date;
    // For an OD already in the books, the amount and the date come from the OD itself; those in
    // the request are ignored.
    if (src.kind == SourceKind::ccaExistante) {
      const Json* od = odById(session, src.odId);
      if (!od || credit4551(*od) <= 0)
        return refuse("OD_CCA_INCONNUE", "OD d'apport introuvable ou sans crédit 4551 (" + n + ") : « " + src.odId + " ».");
      // A checked OD may still be used when it already belongs or is linked to this building;
      // otherwise booking the acquisition a second time would refuse its own source.
      if (truthy(*od, "validated") && !ownedBy(*od, bienId) && text(*od, "linkedBienId") != bienId)
        return refuse("ECRITURE_CONTROLEE", "L'OD d'apport « " + text(*od, "label") +
                                                "» est contrôlée : retirez le contrôle pour la rattacher.", {src.odId});
      amount = credit4551(*od);
      day = text(*od, "date");
      usedOds.insert(src.odId);
    } else if ((src.kind == SourceKind::virement && !src.bankLineKey.empty()) || src.kind == SourceKind::remboursement) {
      const auto l = bankLine(session, src.bankLineKey);
      if (!l) return refuse("LIGNE_INCONNUE", "Ligne de relevé introuvable (" + n + ") : « " + src.bankLineKey + " ».");
      const double a = ledger::jsonutil::number(*l->transaction, "amount", 0);
      // The sign of the line must fit the kind: strictly negative for a transfer, strictly
      // positive for a refund. Zero is refused for both.
      if (src.kind == SourceKind::virement ? a >= 0 : a <= 0)
        return refuse("SENS_LIGNE", src.kind == SourceKind::virement
                                        ? "Un virement au notaire est un débit du relevé (" + n + ")."
                                        : "Un remboursement du notaire est un crédit du relevé (" + n + ").");
      const Json* e = session.entries().find(src.bankLineKey);
      if (e && truthy(*e, "validated") && !ownedBy(*e, bienId))
        return refuse("ECRITURE_CONTROLEE", "La ligne du relevé est contrôlée : retirez le contrôle pour l'utiliser (" + n + ").",
                      {src.bankLineKey});
      amount = r2(std::fabs(a));
      day = bankDateIso(l->date);
      usedLines.insert(src.bankLineKey);
    } else if (cents(amount) <= 0) {
      return refuse("MONTANT_SOURCE", "Montant manquant (" + n + ").");
    }
    std::vector<BreakdownLine> v = src.ventilation;
    // With no breakdown and no request to settle the rest, the whole amount is treated as an
    // advance on 238; the reclassification entry moves it to the asset accounts later.
    if (v.empty() && !src.solder) v.push_back(BreakdownLine{"238", amount, true});
    // Puts what is left on the property. A source of 200000 with 5000 typed on 6226 and a land
    // share of 0.15 leaves 195000: 29250 on 2115 and 165750 on 2131. If the typed lines exceed the
    // amount, the rest is negative and the added lines carry a minus sign.
    if (src.solder) {
      const double rest = r2(amount - sumOf(v, nullptr));
      if (cents(rest) != 0) {
        const double landPart = r2(rest * share);
        if (cents(landPart) != 0) v.push_back(BreakdownLine{"2115", std::fabs(landPart), landPart > 0});
        if (cents(rest - landPart) != 0) v.push_back(BreakdownLine{"2131", std::fabs(r2(rest - landPart)), rest - landPart > 0});
      }
    }
    // A refund counts against the other sources: a transfer of 200000 and a refund of 500 make
    // total sources of 199500. Its breakdown is typed in positive amounts, so the same factor
    // applies to it.
    const double sign = src.kind == SourceKind::remboursement ? -1 : 1;
    sources += sign * amount;
    broken += sign * sumOf(v, nullptr);
    price += sign * sumOf(v, isPrice);
    if (src.kind == SourceKind::remboursement)
      refund238 += sumOf(v, is238);
    else
      lines238 += sumOf(v, is238);
    // The deed sits at index 0, so the day of source i is at i + 1, where the writing loop reads
    // it. Nothing else may be pushed before that loop has run.
    dates.push_back(day);
    p.sourceAmounts.push_back(amount);
    p.ventilations.push_back(std::move(v));
  }

  // What this run replaces or reuses must not count as an earlier advance. Its 238 amounts are
  // already in the breakdowns, and adding the stored lines would count them twice.
  std::set<std::string> skip = previousOds;
  skip.insert(previousLines.begin(), previousLines.end());
  skip.insert(usedLines.begin(), usedLines.end());
  skip.insert(usedOds.begin(), usedOds.end());
  p.solde238Anterieur = earlier238(session, deed, skip);
  p.totalSources = r2(sources);
  p.totalVentile = r2(broken);
  const double net238Lines = lines238 - refund238;
  // Advances count towards the price before they are moved: 180000 on price accounts plus an
  // earlier 238 balance of 20000 gives 200000. Negative balances are held at zero in this sum.
  p.prixCapitalise = r2(price + std::max(0.0, p.solde238Anterieur) + std::max(0.0, net238Lines));

  // The totals and breakdowns are ready by now, so the screen can show them beside the message.
  // This return must stay ahead of the price comparison below, which dereferences the typed price.
  if (early) {
    p.blocking = std::move(early);
    return p;
  }
  const double reste = r2(p.totalSources - p.totalVentile);
  // Tested over the sources together and not one by one. A difference of 0.49 passes and 0.50
  // blocks.
  if (std::llabs(cents(reste)) >= 50)
    return block("VENTILATION_INCOMPLETE", "Ventilation incomplète",
                 "Le total ventilé (" + money(p.totalVentile) + ") ne recolle pas au total des sources de financement (" +
                     money(p.totalSources) + ") — reste à ventiler " + money(reste) +
                     ". Complétez la ventilation ou soldez-la par le prix du bien.");
  if (cents(p.prixCapitalise) <= 50)
    return block("RIEN_A_L_ACTIF", "Rien n'entre à l'actif",
                 "Aucun montant ne va au prix du bien (2115, 2131) ni en acompte (238) : rien ne serait immobilisé.");
  const double gap = r2(p.prixCapitalise - *input.prix);
  // The same limit as above, half a unit excluded. A positive gap means that more was capitalised
  // than typed, a negative one less, and the advice in the message follows that sign.
  if (std::llabs(cents(gap)) >= 50)
    return block("PRIX_DIFFERENT", "Prix saisi ≠ prix capitalisé",
                 "Le prix saisi (" + money(*input.prix) + ") diffère du prix capitalisé (" + money(p.prixCapitalise) +
                     ") de " + money(std::fabs(gap)) + "." +
                     (gap > 0 ? " Comptabilisez le surplus en frais (6226, 6354) ou ajoutez-les au prix du bien."
                              : " Ventilez le complément sur le prix du bien (2115, 2131)."));

  // What would be written.
  const std::string stamp = date::isoTimestamp(ctx.nowMillis);
  // The day with its dashes removed. Bank entries take it as their validated mark, while ODs take
  // the full timestamp.
  const std::string today = [&] {
    std::string d = ctx.todayIso;
    d.erase(std::remove(d.begin(), d.end(), '-'), d.end());
    return d;
  }();
  const std::string bank = primaryBankAccount(session);
  const std::string prefix = "Acquisition « " + name + " » — ";
  // Collects the keys produced by this run; the cleanup further down spares them and treats the
  // other earlier entries as dropped.
  std::set<std::string> written;
  // Sets the marks that ownedBy looks for, plus the type that the context query uses to tell the
  // sources apart. Other keys already in meta are kept.
  const auto tag = [&](Json& e, const char* type) {
    e["source"] = kWizardSource;
    e["bienId"] = bienId;
    e["linkedBienId"] = bienId;
    Json meta = e.contains("meta") && e["meta"].is_object() ? e["meta"] : Json::object();
    meta["type"] = type;
    e["meta"] = std::move(meta);
  };
  const auto addOd = [&](std::string id, const std::string& day, const std::string& label, Json lines, const char* type) {
    Json od{{"id", id},      {"date", day},          {"label", label}, {"journal", "OD"},
            {"lines", lines}, {"validated", stamp},  {"createdAt", stamp}};
    tag(od, type);
    // An OD written again under the same id keeps its first creation time.
    if (const Json* old = odById(session, id); old && old->contains("createdAt")) od["createdAt"] = (*old)["createdAt"];
    written.insert(id);
    p.ods.upsert(id, std::move(od));
    // The pointer leads into the list of upserts, so callers finish with it before adding another
    // OD, which may move the elements.
    return &p.ods.upserts.back().second;
  };
  for (std::size_t i = 0; i < input.sources.size(); ++i) {
    const FinancingSource& src = input.sources[i];
    const auto& v = p.ventilations[i];
    const double amount = p.sourceAmounts[i];
    const std::string day = dates[i + 1];
    // The id depends on the building and the position of the source, so booking again overwrites
    // the earlier ODs in place. If there are now fewer sources, the ids beyond the last are no
    // longer written and get removed below.
    const std::string key = "wiz_" + bienId + "_" + std::to_string(i + 1);
    switch (src.kind) {
      case SourceKind::cca: {
        Json lines = Json::array();
        addLines(lines, v);
        // The source's own line must come last: the context query reads its credit as the amount
        // and the lines before it as the breakdown. The transfer and loan entries follow the same
        // order.
        lines.push_back(line("455100", 0, amount));
        const std::string who = src.associeName.empty() ? std::string("associé") : src.associeName;
        Json* od = addOd(key, day, prefix + "apport CCA " + who, std::move(lines), "cca");
        (*od)["associeName"] = src.associeName;
        break;
      }
      case SourceKind::ccaExistante: {
        Json od = *odById(session, src.odId);
        Json lines = Json::array();
        addLines(lines, v);
        // The partner's 4551 lines are kept as they stand and the other lines give way to the
        // breakdown, so the contribution itself does not change.
        for (const auto& l : arrayRef(od, "lines"))
          if (startsWith(text(l, "account"), "4551")) lines.push_back(l);
        od["lines"] = std::move(lines);
        od["linkedBienId"] = bienId;
        od["bienId"] = bienId;
        Json meta = od.contains("meta") && od["meta"].is_object() ? od["meta"] : Json::object();
        // This mark, not the wizard source, is what later identifies the OD: the context query
        // lists it as an existing contribution, and the cleanup below unlinks it once it is no
        // longer used.
        meta["acquisitionBienId"] = bienId;
        od["meta"] = std::move(meta);
        if (!truthy(od, "validated")) od["validated"] = stamp;
        written.insert(src.odId);
        p.ods.upsert(src.odId, std::move(od));
        break;
      }
      case SourceKind::virement: {
        if (src.bankLineKey.empty()) {
          Json lines = Json::array();
          addLines(lines, v);
          lines.push_back(line(bank, 0, amount));
          addOd(key, day, prefix + "virement banque SCI au notaire", std::move(lines), "banque");
          break;
        }
        // The first loop already refused unknown lines, so the result is dereferenced directly
        // here and in the refund case.
        const auto l = bankLine(session, src.bankLineKey);
        const std::string acc = l->bankCompte.empty() ? std::string("512000") : l->bankCompte;
        Json lines = Json::array();
        addLines(lines, v);
        lines.push_back(line(acc, 0, amount));
        const Json* old = session.entries().find(src.bankLineKey);
        Json e{{"label", prefix + "virement notaire"}, {"lines", std::move(lines)}, {"validated", today}};
        tag(e, "virement");
        carryDocuments(e, old);
        written.insert(src.bankLineKey);
        p.bankEntries.upsert(src.bankLineKey, std::move(e));
        break;
      }
      case SourceKind::emprunt: {
        Json lines = Json::array();
        addLines(lines, v);
        lines.push_back(line("164100", 0, amount));
        const std::string loan = src.label.empty() ? std::string("emprunt") : "emprunt « " + src.label + " »";
        Json* od = addOd(key, day, prefix + loan + " débloqué au notaire", std::move(lines), "emprunt");
        if (!src.linkedPretId.empty()) (*od)["linkedPretId"] = src.linkedPretId;
        if (!src.label.empty()) (*od)["meta"]["pret"] = src.label;
        break;
      }
      case SourceKind::remboursement: {
        const auto l = bankLine(session, src.bankLineKey);
        const std::string acc = l->bankCompte.empty() ? std::string("512000") : l->bankCompte;
        // The breakdown scaled to the line, the last line taking the rounding.
        const double total = sumOf(v, nullptr);
        const double scale = cents(total) != 0 ? amount / total : 1;
        // A refund debits the bank first and then credits the accounts that the breakdown names.
        // The context query skips this first line when it reads the entry back.
        Json lines = Json::array({line(acc, amount, 0)});
        double left = amount;
        for (std::size_t k = 0; k < v.size(); ++k) {
          // With 100.00 received and a breakdown of 66.60 and 33.00, the scale is 100 / 99.60; the
          // first part becomes 66.87 and the last takes the remaining 33.13. Scaling the last one
          // too could leave the entry a cent out of balance.
          const double part = k + 1 == v.size() ? r2(left) : r2(v[k].signedAmount() * scale);
          left -= part;
          if (cents(part) != 0) lines.push_back(signedLine(v[k].compte, -part));
        }
        const Json* old = session.entries().find(src.bankLineKey);
        Json e{{"label", "Trop-perçu remboursé par notaire — « " + name + " »"},
               {"lines", std::move(lines)},
               {"validated", today}};
        tag(e, "remboursement");
        carryDocuments(e, old);
        written.insert(src.bankLineKey);
        p.bankEntries.upsert(src.bankLineKey, std::move(e));
        break;
      }
    }
  }
  // The advances reach the asset accounts on the deed date.
  p.reclass238 = r2(p.solde238Anterieur + net238Lines);
  // The balance is already rounded, so this means at least one cent; a zero or negative balance
  // writes no entry. With 20000 of advances and a share of 0.15, 2115 gets 3000, 2131 gets 17000
  // and 238 is credited 20000.
  if (p.reclass238 > 0.005) {
    const double landPart = r2(p.reclass238 * share);
    Json lines = Json::array();
    if (cents(landPart) != 0) lines.push_back(line("2115", landPart, 0));
    if (cents(p.reclass238 - landPart) != 0) lines.push_back(line("2131", p.reclass238 - landPart, 0));
    lines.push_back(line("238", 0, p.reclass238));
    Json* od = addOd("wiz_" + bienId + "_238", deed,
                     "Acte authentique « " + name + " » — réclassement acompte 238 en immobilisation", std::move(lines),
                     "reclass-final-238");
    (*od)["meta"]["montant"] = p.reclass238;
  }
  // Earlier entries no longer produced go; bank lines no longer used lose their tags.
  // Every earlier entry's date counts, even one whose key is written again.
  for (const auto& id : previousOds) {
    // The date of the old version is guarded even when the OD is rewritten on another day, because
    // replacing it changes the year it leaves.
    if (const Json* o = odById(session, id)) dates.push_back(text(*o, "date"));
    if (!written.count(id)) p.ods.remove(id);
  }
  for (const auto& o : arrayRef(session, "odManuelles")) {
    const std::string id = text(o, "id");
    if (!o.is_object() || written.count(id) || text(o, "linkedBienId") != bienId) continue;
    // The link alone is not enough. Only ODs that carry the mark set by an earlier run are
    // unlinked, so a link made some other way is not disturbed.
    if (text(objectRef(o, "meta"), "acquisitionBienId") != bienId) continue;
    Json untagged = o;  // a relinked partner OD no longer a source keeps its lines, not the link
    untagged.erase("linkedBienId");
    untagged.erase("bienId");
    untagged["meta"].erase("acquisitionBienId");
    p.ods.upsert(id, std::move(untagged));
    dates.push_back(text(o, "date"));
  }
  for (const auto& key : previousLines) {
    if (const auto l = bankLine(session, key)) dates.push_back(bankDateIso(l->date));
    if (written.count(key)) continue;
    // The key came from this session's entries, so the entry exists. Only the wizard's marks are
    // erased from the copy; the accounting lines stay, because the bank movement itself still took
    // place.
    Json e = *session.entries().find(key);
    for (const char* k : {"source", "bienId", "linkedBienId"}) e.erase(k);
    if (e.contains("meta") && e["meta"].is_object()) e["meta"].erase("type");
    p.bankEntries.upsert(key, std::move(e));
  }
  // Adds the dates of the ODs as they will be written, including those of the reclassification
  // entry and of the unlinked ODs.
  for (const auto& [k, e] : p.ods.upserts) dates.push_back(text(e, "date"));

  // The building stores the capitalised price and not the typed one; the check above keeps them
  // less than 0.50 apart.
  b.prix = p.prixCapitalise;
  if (p.isNew) b.frais = 0;
  p.touchedDates = std::move(dates);
  p.ok = true;
  return p;
}

namespace {

// A breakdown read back from written lines: a debit is `+`, a credit `-`.
Json breakdownOf(const Json& lines, std::size_t from, std::size_t to, bool flip = false) {
  Json v = Json::array();
  // The end is also held to the number of lines, so an empty entry gives an empty breakdown.
  for (std::size_t i = from; i < to && i < lines.size(); ++i) {
    const double d = ledger::jsonutil::number(lines[i], "debit", 0) - ledger::jsonutil::number(lines[i], "credit", 0);
    if (cents(d) == 0) continue;
    // A refund is stored as credits but typed as positive amounts, so flip reverses the sign: a
    // credit of 300 on 6226 reads as 300 with "+", the form in which the plan expects it again.
    v.push_back(Json{{"compte", text(lines[i], "account")}, {"montant", r2(std::fabs(d))}, {"signe", (d > 0) != flip ? "+" : "-"}});
  }
  return v;
}

}  // namespace

// Gives the screen the partner ODs that can serve as a source and, for a known building, the
// sources of its earlier acquisition in the shape that acquisitionInputFrom reads. The earlier
// part stays null when the building is unknown or has no such sources.
Json acquisitionContext(const store::Record& session, std::string_view bienId) {
  Json ccaOds = Json::array();
  for (const auto& o : arrayRef(session, "odManuelles")) {
    if (!o.is_object() || credit4551(o) <= 0) continue;
    // ODs written by the wizard are left out, as they already come back as sources of their own
    // building.
    if (text(o, "source") == kWizardSource) continue;
    ccaOds.push_back(Json{{"id", text(o, "id")},
                          {"date", text(o, "date")},
                          {"label", text(o, "label")},
                          {"montant", credit4551(o)},
                          {"associeName", text(o, "associeName")},
                          {"linkedBienId", text(o, "linkedBienId")}});
  }
  Json answer{{"earlier", nullptr}, {"ccaOds", std::move(ccaOds)}};
  const auto idx = bienId.empty() ? std::nullopt : buildingIndex(session, bienId);
  if (!idx) return answer;
  const auto b = records::Building::fromJson(arrayRef(session, "biens")[*idx]);
  Json sources = Json::array();
  for (const auto& o : arrayRef(session, "odManuelles")) {
    if (!o.is_object()) continue;
    const Json& lines = arrayRef(o, "lines");
    const std::string type = text(objectRef(o, "meta"), "type");
    // Tested before ownership, because a linked partner OD keeps its own source and would
    // otherwise be skipped. Its 4551 lines may stand anywhere in the entry, so they are filtered
    // out by account and not by position.
    if (text(objectRef(o, "meta"), "acquisitionBienId") == bienId && text(o, "source") != kWizardSource) {
      Json v = Json::array();
      for (const auto& l : lines)
        if (!startsWith(text(l, "account"), "4551")) v.push_back(l);
      sources.push_back(Json{{"type", "cca-existante"}, {"odId", text(o, "id")}, {"ventilation", breakdownOf(v, 0, v.size())}});
      continue;
    }
    // The reclassification OD is derived from the 238 amounts and the plan builds it again, so
    // returning it as a source would count the advances twice.
    if (!ownedBy(o, bienId) || lines.empty() || type == "reclass-final-238") continue;
    // The last line is the source's own (4551, 164100 or the bank), the others its breakdown.
    const Json& own = lines[lines.size() - 1];
    Json src{{"date", text(o, "date")},
             {"montant", ledger::jsonutil::number(own, "credit", 0)},
             {"ventilation", breakdownOf(lines, 0, lines.size() - 1)}};
    if (type == "cca") {
      src["type"] = "cca";
      src["associeName"] = text(o, "associeName");
    } else if (type == "emprunt") {
      src["type"] = "emprunt";
      src["label"] = text(objectRef(o, "meta"), "pret");
      if (!text(o, "linkedPretId").empty()) src["linkedPretId"] = text(o, "linkedPretId");
    } else {
      // An OD of neither type is a bank transfer booked without a statement line, so no line key
      // is given and the amount and date above stand in for it.
      src["type"] = "virement";
    }
    sources.push_back(std::move(src));
  }
  for (const auto& [key, e] : session.entries().items()) {
    if (!ownedBy(e, bienId)) continue;
    const Json& lines = arrayRef(e, "lines");
    const std::string type = text(objectRef(e, "meta"), "type");
    // The two bank entries differ in layout: a refund has its bank line first and its breakdown
    // after it, with signs reversed; a transfer has its breakdown first and its bank line last.
    if (type == "remboursement")  // the bank first, then what the refund gives back
      sources.push_back(Json{{"type", "remboursement"}, {"bankLineKey", key}, {"ventilation", breakdownOf(lines, 1, lines.size(), true)}});
    else if (!lines.empty())
      sources.push_back(Json{{"type", "virement"}, {"bankLineKey", key}, {"ventilation", breakdownOf(lines, 0, lines.size() - 1)}});
  }
  if (sources.empty()) return answer;
  answer["earlier"] = Json{{"bienId", b.idText()},
                           {"label", b.labelText()},
                           {"typologie", b.typologieText()},
                           {"prix", b.price()},
                           {"dateActe", b.acquisitionDateText()},
                           {"quotePartTerrain", b.landShare()},
                           {"sources", std::move(sources)}};
  return answer;
}

// Plans, guards the dates, then writes the building, the ODs and the bank entries, each step
// starting from the workspace returned by the one before. A refusal at any step returns no
// workspace, and the one passed in is const.
Result<std::pair<Workspace, AcquisitionPlan>> recordAcquisition(const Workspace& ws, const std::string& companyId,
                                                            const AcquisitionInput& input, const ledger::Author& author,
                                                            const ledger::OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(companyId));
  const store::Record& session = s->record;
  CORVANEL_TRY(plan, planAcquisition(session, input, ctx));
  // A blocking check, which the plan hands to the screen as data, becomes a real refusal here, so
  // nothing is written from a plan that failed its checks.
  if (!plan.ok)
    return refuseTitled(plan.blocking->code, plan.blocking->titre, plan.blocking->message);
  // Every date, the earlier entries' included, before the first write: never half an edit.
  if (auto r = guardDates(session, plan.touchedDates,
                          plan.editing ? "recomptabiliser cette acquisition" : "comptabiliser une acquisition"))
    return *r;
  Json biens = ledger::jsonutil::arrayOr(session, "biens");
  // The building list was copied from the session the plan was made from, so the position found by
  // id is valid in the copy.
  if (plan.isNew)
    biens.push_back(plan.building.toJson());
  else
    biens[*buildingIndex(session, plan.building.idText())] = plan.building.toJson();
  CORVANEL_TRY(next, ledger::setSessionField(ws, companyId, "biens", std::move(biens)));
  // The edits are passed as copies, since the plan is returned to the caller whole. A collection
  // without edits is skipped and the workspace passes through unchanged.
  if (!plan.ods.empty()) {
    CORVANEL_TRY(w, ledger::writeEntries(next, companyId, ledger::Collection::odManuelles, plan.ods, author, ctx));
    next = std::move(w);
  }
  if (!plan.bankEntries.empty()) {
    CORVANEL_TRY(w, ledger::writeEntries(next, companyId, ledger::Collection::ecritures, plan.bankEntries,
                                         author, ctx));
    next = std::move(w);
  }
  return std::pair<Workspace, AcquisitionPlan>{std::move(next), std::move(plan)};
}

}  // namespace corvanel::assets
