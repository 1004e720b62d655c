#pragma once
// The schedule a loan's parameters give: constant instalment or interest only (capital at the last
// instalment), monthly to yearly, with an optional deferral and borrower insurance. Every amount is rounded
// to the cent at each step, and the last row takes whatever capital remains, so the rows repay it exactly.
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "records/loans.hpp"

namespace corvanel::assets {

inline constexpr const char* kLoanScheduleTitle = "Échéancier non généré";
inline constexpr const char* kLoanScheduleMessage =
    "Impossible de générer l'échéancier. Vérifiez le capital, le taux, la durée et la date de 1ère échéance.";
inline constexpr int kLoanMaxMonths = 1200;

// Instalments per year of a periodicity: mensuel 12, trimestriel 4, semestriel 2, annuel 1; anything else 12.
int periodsPerYear(std::string_view periodicite);

// The rows of a loan's computed schedule, or the refusal under kLoanScheduleTitle: an advance on turnover
// (its rows come from its repayments); a capital, duration (stored, 1 to 1200 months) or first instalment date
// missing or out of range; a rate outside [0, 1]; a negative insurance; a deferral as long as the loan; a
// value that is not a finite number, or amounts too large to compute. Pure.
Result<std::vector<records::LoanRow>> computeLoanSchedule(const records::Loan& loan);

}  // namespace corvanel::assets
