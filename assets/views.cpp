/*
 * Turns a company record into the JSON shown for its buildings, and turns the JSON typed by a user
 * into checked inputs for a disposal or for replacement works. Both views build one
 * `YearSchedules` for the fiscal year, compute schedules through it and add the status, tax mode
 * and year bounds. The input readers stop at the first invalid field and return a refusal with a
 * code and a French message. The disposal preview passes its input to the planner and returns only
 * the figures and the entry. The depreciation lines reach the ledger only after the hook at the
 * end has been installed.
 */
#include "assets/views.hpp"

#include <cmath>
#include <mutex>

#include "assets/buildings.hpp"
#include "assets/payments.hpp"
#include "assets/reference.hpp"
#include "core/date.hpp"
#include "core/text.hpp"
#include "ledger/company.hpp"
#include "ledger/json_util.hpp"
#include "ledger/regimes.hpp"

namespace corvanel::assets {

using ledger::jsonutil::arrayRef;
using ledger::jsonutil::objectRef;

// The options point to this object's own two lists, which is why it cannot be copied: a copy would
// still read the lists of the original. It must outlive every use of its options.
YearSchedules::YearSchedules(const store::Record& session, const ledger::YearWindow& window, std::string today)
    : works(itemsOf(session, ItemKind::travaux)), furniture(itemsOf(session, ItemKind::mobilier)) {
  options.works = &works;
  options.furniture = &furniture;
  options.referenceYear = window.year;
  options.fiscalYearStart = window.start;
  options.fiscalYearEnd = window.end;
  options.today = std::move(today);
  // The flag stays false unless the year is closed; for a closed year, its bounds and closing time
  // decide whether the calendar rows are kept.
  const auto closed = ledger::Company(session).closedYears();
  if (const auto it = closed.find(std::to_string(window.year)); it != closed.end())
    options.mailleHistorique = keepsCalendarMesh(window.start, window.end, it->second.closedAtText());
}

// Applies the same test as the one that guards the depreciation lines. Keep the two in step, or
// the screen would announce a depreciation that the books do not carry, or the reverse.
bool depreciatesBuildings(const store::Record& session) {
  const Json& societe = objectRef(session, "societe");
  return ledger::taxProfile(ledger::resolveRegime(ledger::resolveRegimeId(societe)).impot).immeubleAmortissable;
}

Json typologiesJson() {
  Json out = Json::array();
  for (const auto& t : typologies()) {
    Json comps = Json::array();
    for (const auto& c : t.components)
      comps.push_back(Json{{"id", c.id}, {"label", c.label}, {"quotePart", c.quotePart}, {"duree", c.duree}});
    out.push_back(Json{{"id", t.id}, {"label", t.label}, {"land", t.land}, {"components", std::move(comps)}});
  }
  return out;
}

namespace {

Json yearJson(const ledger::YearWindow& w) { return Json{{"id", w.id}, {"start", w.start}, {"end", w.end}}; }

// Dates written YYYY-MM-DD sort as text in calendar order, so a plain comparison is enough. A sale
// on the last day of the year already counts as "cede", while a sale after it leaves the building
// "actif" for this year.
std::string statusOf(const records::Building& b, const ledger::YearWindow& w) {
  const std::string sold = b.disposalDateText();
  return !sold.empty() && sold <= w.end ? "cede" : "actif";
}

}  // namespace

// The works, furniture and options are read once and shared by all the schedules. A schedule error
// is attached to its own building and does not stop the list; entries that are not objects are
// skipped.
Json buildingsView(const store::Record& session, const ledger::YearWindow& window, std::string_view today) {
  const YearSchedules year(session, window, std::string(today));
  Json list = Json::array();
  for (const auto& v : arrayRef(session, "biens")) {
    const auto b = records::Building::fromJson(v);
    if (b.notObject) continue;
    const Schedule s = year.of(b);
    Json row{{"bien", v}, {"statut", statusOf(b, window)}, {"summary", s.summary.toJson()}};
    if (s.error) row["error"] = *s.error;
    list.push_back(std::move(row));
  }
  const Json& societe = objectRef(session, "societe");
  return Json{{"buildings", std::move(list)},
              {"travauxItems", arrayRef(session, "travauxItems")},
              {"mobilierItems", arrayRef(session, "mobilierItems")},
              {"itemStatus", itemStatuses(session)},
              {"typologies", typologiesJson()},
              {"amortissable", depreciatesBuildings(session)},
              {"impot", ledger::resolveRegime(ledger::resolveRegimeId(societe)).impot},
              {"year", yearJson(window)}};
}

// An unknown building is the only refusal made here. A schedule that failed is still a successful
// answer, with its error carried by the schedule's own JSON, to which the other keys are added.
Result<Json> scheduleView(const store::Record& session, std::string_view bienId, const ledger::YearWindow& window,
                          std::string_view today) {
  const auto b = findBuilding(session, bienId);
  if (!b) return refuse("BIEN_INCONNU", "Aucun bien ne porte l'identifiant « " + std::string(bienId) + " ».");
  const YearSchedules year(session, window, std::string(today));
  const Schedule s = year.of(*b);
  Json out = s.toJson();
  out["bien"] = b->toJson();
  out["statut"] = statusOf(*b, window);
  out["fiscalMesh"] = s.fiscalMesh;
  out["conformite"] = checkConformity(*b, s).toJson();
  out["amortissable"] = depreciatesBuildings(session);
  out["year"] = yearJson(window);
  // The notice asks for missing details, so it is held back when the schedule already explains its
  // lack of rows with an error.
  if (s.rows.empty() && !s.error) out["notice"] = kScheduleIncompleteNotice;
  // `year` holds the items of the whole company, so the lists are read again with the building's
  // id.
  Json works = Json::array(), furniture = Json::array();
  for (const auto& i : itemsOf(session, ItemKind::travaux, bienId)) works.push_back(i.toJson());
  for (const auto& i : itemsOf(session, ItemKind::mobilier, bienId)) furniture.push_back(i.toJson());
  out["travaux"] = std::move(works);
  out["mobilier"] = std::move(furniture);
  return out;
}

// Checks the body, then the date, the amounts and the furniture list, in that order, so a form
// with several mistakes reports only the first. An empty mode becomes "vente".
Result<CessionInput> cessionInputFrom(const Json& body) {
  if (!body.is_object()) return refuse("CESSION_ILLISIBLE", "La cession envoyée est illisible.");
  CessionInput in;
  in.dateCession = text::trim(ledger::jsonutil::text(body, "dateCession"));
  if (in.dateCession.empty()) return refuse("CESSION_SANS_DATE", "Pas de date de cession.");
  if (!date::parseIso(in.dateCession))
    return refuse("DATE_INVALIDE", "La date « " + in.dateCession + " » n'est pas une date réelle au format AAAA-MM-JJ.");
  const std::string mode = ledger::jsonutil::text(body, "cessionMode");
  in.mode = mode.empty() ? "vente" : mode;
  // Both amounts follow the same rules, so each key is paired with its French wording and the
  // field to fill. A missing or null amount leaves the field at its default; zero is accepted,
  // while a negative or unreadable amount is refused.
  for (auto [key, what, out] : {std::tuple{"prixCession", "Le prix de cession", &in.prixCession},
                                std::tuple{"fraisCession", "Les frais de cession", &in.fraisCession}}) {
    if (!body.contains(key) || body.at(key).is_null()) continue;
    const auto v = ledger::jsonutil::numberFrom(body.at(key));
    if (!v || !std::isfinite(*v) || *v < 0)
      return refuse("MONTANT_ILLISIBLE", std::string(what) + " doit être un montant positif ou nul.");
    *out = *v;
  }
  // A missing or null list leaves the field untouched, whereas an empty array assigns an empty
  // list. One entry that is not a string refuses the whole disposal.
  if (body.contains("cessionMobiliersInclus") && !body.at("cessionMobiliersInclus").is_null()) {
    const Json& ids = body.at("cessionMobiliersInclus");
    if (!ids.is_array()) return refuse("CESSION_ILLISIBLE", "Le mobilier inclus doit être une liste.");
    std::vector<std::string> kept;
    for (const auto& i : ids) {
      if (!i.is_string()) return refuse("CESSION_ILLISIBLE", "Le mobilier inclus doit être une liste d'identifiants.");
      kept.push_back(i.get<std::string>());
    }
    in.mobiliersInclus = std::move(kept);
  }
  in.bankAccountId = ledger::jsonutil::text(body, "bankAccountId");
  return in;
}

// Only the amount is mandatory: an empty label becomes "Travaux", and an empty date passes through
// unchecked for the code that uses the result.
Result<ReplacementWorks> replacementWorksFrom(const Json& body) {
  if (!body.is_object()) return refuse("TRAVAUX_ILLISIBLES", "Les travaux envoyés sont illisibles.");
  ReplacementWorks w;
  w.label = text::trim(ledger::jsonutil::text(body, "label"));
  if (w.label.empty()) w.label = "Travaux";
  // A missing amount and an unreadable one end in the same refusal. Unlike the disposal amounts,
  // zero is refused too.
  const auto amount = body.contains("montant") ? ledger::jsonutil::numberFrom(body.at("montant")) : std::nullopt;
  if (!amount || !std::isfinite(*amount) || *amount <= 0)
    return refuse("MONTANT_NEGATIF", "Le montant de l'immobilisation doit être strictement positif.");
  w.montant = *amount;
  w.dateMiseEnService = text::trim(ledger::jsonutil::text(body, "dateMiseEnService"));
  if (!w.dateMiseEnService.empty() && !date::parseIso(w.dateMiseEnService))
    return refuse("DATE_INVALIDE", "La date « " + w.dateMiseEnService + " » n'est pas une date réelle au format AAAA-MM-JJ.");
  // Null and a blank string both mean that no duration was typed, and `duree` keeps its default.
  // Otherwise it must be a whole number of years: 10 is accepted, 7.5 and 0 are refused.
  if (body.contains("duree") && !body.at("duree").is_null() && !(body.at("duree").is_string() && text::trim(body.at("duree").get<std::string>()).empty())) {
    const auto years = ledger::jsonutil::numberFrom(body.at("duree"));
    if (!years || !std::isfinite(*years) || *years <= 0 || std::floor(*years) != *years)
      return refuse("DUREE_INVALIDE", "La durée d'amortissement doit être un nombre entier d'années strictement positif.");
    w.duree = *years;
  }
  w.compteImmo = text::trim(ledger::jsonutil::text(body, "compteImmo"));
  w.lotId = text::trim(ledger::jsonutil::text(body, "lotId"));
  return w;
}

// A refusal from the planner is handed back to the caller unchanged.
Result<Json> previewDisposal(const store::Record& session, std::string_view bienId, const CessionInput& input) {
  CORVANEL_TRY(planned, planDisposal(session, std::string(bienId), input));
  return Json{{"figures", planned.figures.toJson()}, {"entry", planned.entry}};
}

}  // namespace corvanel::assets

namespace corvanel::assets {
// Starts from the hooks already installed and replaces only the depreciation one, so the others
// survive. Further calls do nothing, even from several threads; hooks installed later by other
// code must likewise start from the current set to keep this one.
void installComputedLines() {
  static std::once_flag once;
  std::call_once(once, [] {
    ledger::ComputedLineHooks hooks = ledger::installedComputedLines();
    hooks.depreciation = depreciationLines;
    ledger::installComputedLines(std::move(hooks));
  });
}
}  // namespace corvanel::assets
