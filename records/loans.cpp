/*
 * Binds loans and their schedule rows to their stored names through two tables, and derives the
 * values that need more than one field. Reading, writing and listing names all walk the same
 * table, so the three stay in step. The account readers and the amount used for matching build on
 * the field readers, so they also see values that were kept in extra.
 */
#include "records/loans.hpp"

#include <initializer_list>
#include <utility>

#include "core/money.hpp"

namespace corvanel::records {
namespace {

using detail::Field;

// A member left out of this table would stay in extra when read, and its typed field would never
// be written.
constexpr auto kRow = std::make_tuple(
    Field{"num", &LoanRow::num}, Field{"date", &LoanRow::date}, Field{"annee", &LoanRow::annee},
    Field{"mensualite", &LoanRow::mensualite}, Field{"assurance", &LoanRow::assurance},
    Field{"interets", &LoanRow::interets}, Field{"capital", &LoanRow::capital}, Field{"crd", &LoanRow::crd},
    Field{"phase", &LoanRow::phase});

// The schedule entry pulls in the row table: its items go through LoanRow::fromJson one by one,
// and an item that is no object becomes a notObject row in its place, so positions are kept.
constexpr auto kLoan = std::make_tuple(
    Field{"id", &Loan::id}, Field{"label", &Loan::label}, Field{"numero", &Loan::numero},
    Field{"bienId", &Loan::bienId}, Field{"mode", &Loan::mode}, Field{"type", &Loan::type},
    Field{"capitalInitial", &Loan::capitalInitial}, Field{"tauxAnnuel", &Loan::tauxAnnuel},
    Field{"dureeMois", &Loan::dureeMois}, Field{"dateFirstEcheance", &Loan::dateFirstEcheance},
    Field{"periodicite", &Loan::periodicite}, Field{"differeType", &Loan::differeType},
    Field{"differeMois", &Loan::differeMois}, Field{"assuranceMode", &Loan::assuranceMode},
    Field{"assuranceMensuelle", &Loan::assuranceMensuelle},
    Field{"assuranceTauxAnnuel", &Loan::assuranceTauxAnnuel}, Field{"coutFinancement", &Loan::coutFinancement},
    Field{"tauxPrelevement", &Loan::tauxPrelevement}, Field{"dureeMaxMois", &Loan::dureeMaxMois},
    Field{"schedule", &Loan::schedule}, Field{"dateDisbursement", &Loan::dateDisbursement},
    Field{"bankAccountId", &Loan::bankAccountId}, Field{"disbursementFitids", &Loan::disbursementFitids},
    Field{"compteEmprunt", &Loan::compteEmprunt}, Field{"compte", &Loan::compte},
    Field{"compteInterets", &Loan::compteInterets}, Field{"compteAssurance", &Loan::compteAssurance},
    Field{"pattern", &Loan::pattern}, Field{"driveScheduleFile", &Loan::driveScheduleFile});

// Unlike textOr, this skips a text that is present but empty.
std::string firstText(std::initializer_list<std::string> texts, const char* fallback) {
  for (const std::string& t : texts)
    if (!t.empty()) return t;
  return fallback;
}

}  // namespace

LoanRow LoanRow::fromJson(const Json& v) { return detail::read<LoanRow>(v, kRow); }
LoanRow LoanRow::fromJson(Json&& v) { return detail::read<LoanRow>(std::move(v), kRow); }
Json LoanRow::toJson() const { return detail::write(*this, kRow); }
std::vector<std::string_view> LoanRow::fieldNames() { return detail::names(kRow); }

// Capital 500, interest 100 and insurance 20 give 620, whatever the stored instalment. With all
// three at 0 the sum is not above the tolerance, so the instalment is returned.
double LoanRow::matchAmount() const {
  const double parts = capitalAmount() + interest() + insurance();
  return parts > money::kTolerance ? parts : instalment();
}

Loan Loan::fromJson(const Json& v) { return detail::read<Loan>(v, kLoan); }
// std::move selects the moving branch of read, which empties the members it takes out of v.
Loan Loan::fromJson(Json&& v) { return detail::read<Loan>(std::move(v), kLoan); }
Json Loan::toJson() const { return detail::write(*this, kLoan); }
std::vector<std::string_view> Loan::fieldNames() { return detail::names(kLoan); }

// Order matters: "" in compteEmprunt with "164200" in compte gives "164200", and the default comes
// last.
std::string Loan::loanAccountText() const {
  return firstText({detail::textOr(compteEmprunt, extra, "compteEmprunt"), detail::textOr(compte, extra, "compte")},
                   "164100");
}
std::string Loan::interestAccountText() const {
  return firstText({detail::textOr(compteInterets, extra, "compteInterets")}, "661100");
}
std::string Loan::insuranceAccountText() const {
  return firstText({detail::textOr(compteAssurance, extra, "compteAssurance")}, "616000");
}

// A schedule stored as something other than a list stays in extra and reads as no rows here. The
// reference to a present schedule lasts as long as the loan and that list do.
const std::vector<LoanRow>& Loan::rows() const {
  static const std::vector<LoanRow> none;
  return schedule ? *schedule : none;
}

}  // namespace corvanel::records
