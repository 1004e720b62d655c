/*
 * Turns a loan's terms into dated repayment rows, or a refusal with a code and a French message.
 * The terms are checked first, then converted from months and a yearly rate into periods. One loop
 * carries the outstanding capital from row to row through the deferral and then the repayment,
 * rounding amounts to the cent. Overflow is checked along the way and once more on the finished
 * rows, so a result holds finite amounts.
 */
#include "assets/loans.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/date.hpp"
#include "core/json_read.hpp"
#include "core/money.hpp"

namespace corvanel::assets {
namespace {

using money::roundCents;

// Gives the refusals of this schedule one title, with a general message unless the caller supplies
// a more precise one.
Refusal refuseSchedule(std::string code, std::string message = kLoanScheduleMessage) {
  return refuseTitled(std::move(code), kLoanScheduleTitle, std::move(message));
}

// A typed number set to infinity or NaN would be read as 0 by the readers; it is refused instead.
bool anyNonFinite(const records::Loan& loan) {
  for (const records::Number* n : {&loan.capitalInitial, &loan.tauxAnnuel, &loan.dureeMois, &loan.differeMois,
                                   &loan.assuranceMensuelle, &loan.assuranceTauxAnnuel})
    if (n->has_value() && !std::isfinite(n->value())) return true;
  return false;
}

// The duration as stored: a new loan shows 240 months, but a loan whose duration was never stored (or was
// emptied) has none to schedule.
std::optional<double> storedDuration(const records::Loan& loan) {
  // The typed field wins; otherwise a raw `dureeMois` left in `extra` is read as a number. An
  // empty result is refused later as an invalid duration.
  if (loan.dureeMois.has_value()) return loan.dureeMois.value();
  if (const Json* v = json::member(loan.extra, "dureeMois")) return json::numberFrom(*v);
  return std::nullopt;
}

records::LoanRow row(int num, date::Date d, double mensualite, double assurance, double interets, double capital,
                     double crd, const char* phase) {
  records::LoanRow r;
  r.num = num;
  r.date = date::toIso(d);
  r.annee = date::yearOf(d);
  r.mensualite = mensualite;
  r.assurance = assurance;
  r.interets = interets;
  r.capital = capital;
  r.crd = std::max(0.0, crd) + 0.0;  // never -0
  r.phase = phase;
  return r;
}

Refusal tooLarge() {
  return refuseSchedule("PRET_MONTANTS_HORS_LIMITES",
                        "Impossible de générer l'échéancier : les montants sont trop grands pour être calculés.");
}

}  // namespace

// An empty or unknown periodicity is treated as monthly.
int periodsPerYear(std::string_view periodicite) {
  if (periodicite == "trimestriel") return 4;
  if (periodicite == "semestriel") return 2;
  if (periodicite == "annuel") return 1;
  return 12;
}

Result<std::vector<records::LoanRow>> computeLoanSchedule(const records::Loan& loan) {
  if (loan.typeText() == "avanceCA")
    return refuseSchedule("PRET_AVANCE_SANS_ECHEANCIER",
                          "Une avance sur chiffre d'affaires n'a pas d'échéancier calculé : ses lignes viennent de "
                          "ses remboursements.");
  if (anyNonFinite(loan))
    return refuseSchedule("PRET_VALEUR_NON_FINIE",
                          "Impossible de générer l'échéancier : le capital, le taux, la durée ou l'assurance n'est "
                          "pas un nombre.");
  const double capital = roundCents(loan.capitalAmount());
  const double rate = loan.annualRate();
  const std::optional<double> months = storedDuration(loan);
  const auto first = date::parseIso(loan.firstDueDateText());
  if (capital <= 0) return refuseSchedule("PRET_CAPITAL_INVALIDE");
  if (!months || *months <= 0 || *months > kLoanMaxMonths) return refuseSchedule("PRET_DUREE_INVALIDE");
  if (!first) return refuseSchedule("PRET_DATE_INVALIDE");
  // The rate is a fraction, 0.04 for 4 %, so anything above 1 is refused.
  if (rate < 0 || rate > 1) return refuseSchedule("PRET_TAUX_INVALIDE");
  const bool insuranceOnCrd = loan.insuranceModeText() == "crd";
  const double monthlyInsurance = loan.monthlyInsurance(), insuranceRate = loan.insuranceRate();
  if (monthlyInsurance < 0 || insuranceRate < 0)
    return refuseSchedule("PRET_ASSURANCE_INVALIDE",
                          "Impossible de générer l'échéancier : l'assurance ne peut pas être négative.");

  const int m = periodsPerYear(loan.periodicityText());
  // Months per period. A quarterly loan of 240 months at 0.04 gives m = 4, f = 3, h = 0.01 and n =
  // 80.
  const int f = 12 / m;
  const double h = rate / m;
  // Rounds to whole periods, with at least one: 20 months paid quarterly is 6.67 periods, so 7
  // rows.
  const int n = std::max(1, static_cast<int>(money::jsRound(*months / f)));
  const std::string deferral = loan.deferralTypeText();
  const bool total = deferral == "total";
  int d = 0;
  if ((total || deferral == "partiel") && loan.deferralMonths() > 0)
    d = static_cast<int>(std::min<double>(n, money::jsRound(loan.deferralMonths() / f)));
  const int k = n - d;
  if (k <= 0)
    return refuseSchedule("PRET_DIFFERE_TROP_LONG",
                          "Impossible de générer l'échéancier : le différé couvre toute la durée du prêt, le capital "
                          "ne serait jamais remboursé.");
  // Checks the last due date before any row is built, as the ISO form has four digits for the
  // year.
  if (date::yearOf(date::addMonths(*first, (n - 1) * f)) > 9999) return refuseSchedule("PRET_DATE_INVALIDE");

  const bool inFine = loan.typeText() == "inFine";
  std::vector<records::LoanRow> rows;
  rows.reserve(static_cast<std::size_t>(n));
  double crd = capital;
  double instalment = 0;  // constant, not rounded: computed once on the capital left after the deferral
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(crd)) return tooLarge();
    const date::Date when = date::addMonths(*first, i * f);
    // Based on the capital owed before this period's repayment, or else a flat monthly amount
    // times the months in the period: 15 a month makes 45 a quarter.
    const double insurance = insuranceOnCrd ? roundCents(crd * insuranceRate / m) : roundCents(monthlyInsurance * f);
    const double interest = roundCents(crd * h);
    if (!std::isfinite(crd * h) || !std::isfinite(insurance) || !std::isfinite(interest)) return tooLarge();
    if (i < d) {
      if (total) {  // nothing paid: the interest joins the capital
        // With 100,000 owed and h = 0.01, the balance grows to 101,000 and the next period bears
        // interest on that. Insurance isn't charged in these rows.
        crd = roundCents(crd + interest);
        rows.push_back(row(i + 1, when, 0, 0, interest, 0, crd, "differe-total"));
      } else {
        rows.push_back(row(i + 1, when, roundCents(interest + insurance), insurance, interest, 0, crd,
                           "differe-partiel"));
      }
      continue;
    }
    const bool last = i == n - 1;
    if (inFine) {
      // The capital falls due whole in the last row, including interest added by a total deferral.
      const double repaid = last ? crd : 0;
      crd = roundCents(crd - repaid);
      rows.push_back(row(i + 1, when, roundCents(repaid + interest + insurance), insurance, interest, repaid, crd,
                         last ? "inFine-final" : "inFine"));
      continue;
    }
    // Zero interest needs its own branch, since the annuity formula would divide 0 by 0. For 1,000
    // over 2 periods at 0.01 the instalment is 507.5124: the first row repays 497.51 after 10 of
    // interest, and the last repays the remaining 502.49.
    if (i == d) instalment = h == 0 ? crd / k : crd * h / (1 - std::pow(1 + h, -k));
    // Never more than what is owed, so the rows add up to the capital whatever the rounding did.
    const double repaid = last ? crd : std::min(crd, roundCents(instalment - interest));
    crd = roundCents(crd - repaid);
    rows.push_back(row(i + 1, when, roundCents(repaid + interest + insurance), insurance, interest, repaid, crd,
                       "amort"));
  }
  // The loop tests the balance at the start of each turn, so the value left by the final one is
  // tested here.
  if (!std::isfinite(crd)) return tooLarge();
  // Finite parts can still overflow when added into an instalment, so the stored amounts are
  // tested as well.
  for (const auto& r : rows)
    for (const records::Number* v : {&r.mensualite, &r.assurance, &r.interets, &r.capital})
      if (!std::isfinite(v->value())) return tooLarge();
  return rows;
}

}  // namespace corvanel::assets
