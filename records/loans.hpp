#pragma once
// Loans (items of `prets`) and the rows of their schedule (items of a loan's `schedule`). See
// records/field.hpp for how fields are held. The readers give a new loan's defaults for what is not stored.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/field.hpp"

namespace corvanel::records {

// One instalment of a loan's schedule. Imported rows have no `phase`.
struct LoanRow {
  Number num;  // 1-based
  std::optional<std::string> date;  // YYYY-MM-DD
  Number annee;
  Number mensualite, assurance, interets, capital, crd;  // crd: outstanding capital after the row
  // differe-partiel | differe-total | amort | inFine | inFine-final | avance
  std::optional<std::string> phase;
  Json extra;
  bool notObject = false;

  static LoanRow fromJson(const Json& v);
  static LoanRow fromJson(Json&& v);
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();

  double number() const { return detail::numberOr(num, extra, "num"); }
  std::string dateText() const { return detail::textOr(date, extra, "date"); }
  double year() const { return detail::numberOr(annee, extra, "annee"); }
  double instalment() const { return detail::numberOr(mensualite, extra, "mensualite"); }
  double insurance() const { return detail::numberOr(assurance, extra, "assurance"); }
  double interest() const { return detail::numberOr(interets, extra, "interets"); }
  double capitalAmount() const { return detail::numberOr(capital, extra, "capital"); }
  double outstanding() const { return detail::numberOr(crd, extra, "crd"); }
  std::string phaseText() const { return detail::textOr(phase, extra, "phase"); }
  // What a bank debit is matched against: capital + interest + insurance when that is above half a cent,
  // else the instalment (rows of a total deferral, imported rows without a breakdown).
  double matchAmount() const;
};

struct Loan {
  std::optional<std::string> id, label, numero;
  std::optional<std::string> bienId;  // null when no building
  std::optional<std::string> mode;    // auto | imported | avance
  std::optional<std::string> type;    // amortissable | inFine | avanceCA
  Number capitalInitial, tauxAnnuel, dureeMois;
  std::optional<std::string> dateFirstEcheance;
  std::optional<std::string> periodicite;  // mensuel | trimestriel | semestriel | annuel
  std::optional<std::string> differeType;  // aucun | partiel | total
  Number differeMois;
  std::optional<std::string> assuranceMode;  // fixe | crd
  Number assuranceMensuelle, assuranceTauxAnnuel;
  Number coutFinancement, tauxPrelevement, dureeMaxMois;  // advance on turnover
  std::optional<std::vector<LoanRow>> schedule;
  std::optional<std::string> dateDisbursement;
  std::optional<std::string> bankAccountId;  // a bank account id, or direct-notaire
  Json disbursementFitids = absent();        // keys "bank account id::operation id"
  std::optional<std::string> compteEmprunt, compte;  // `compte`: the older name of the loan account
  std::optional<std::string> compteInterets, compteAssurance;
  std::optional<std::string> pattern;   // case-insensitive regular expression on bank labels
  Json driveScheduleFile = absent();    // where the exported schedule was saved
  Json extra;
  bool notObject = false;

  static Loan fromJson(const Json& v);
  static Loan fromJson(Json&& v);
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();

  std::string idText() const { return detail::textOr(id, extra, "id"); }
  std::string labelText() const { return detail::textOr(label, extra, "label"); }
  std::string numeroText() const { return detail::textOr(numero, extra, "numero"); }
  std::string bienIdText() const { return detail::textOr(bienId, extra, "bienId"); }
  std::string modeText() const { return detail::textOr(mode, extra, "mode", "auto"); }
  std::string typeText() const { return detail::textOr(type, extra, "type", "amortissable"); }
  double capitalAmount() const { return detail::numberOr(capitalInitial, extra, "capitalInitial"); }
  double annualRate() const { return detail::numberOr(tauxAnnuel, extra, "tauxAnnuel"); }
  double durationMonths() const { return detail::numberOr(dureeMois, extra, "dureeMois", 240); }
  std::string firstDueDateText() const { return detail::textOr(dateFirstEcheance, extra, "dateFirstEcheance"); }
  std::string periodicityText() const { return detail::textOr(periodicite, extra, "periodicite", "mensuel"); }
  std::string deferralTypeText() const { return detail::textOr(differeType, extra, "differeType", "aucun"); }
  double deferralMonths() const { return detail::numberOr(differeMois, extra, "differeMois"); }
  std::string insuranceModeText() const { return detail::textOr(assuranceMode, extra, "assuranceMode", "fixe"); }
  double monthlyInsurance() const { return detail::numberOr(assuranceMensuelle, extra, "assuranceMensuelle"); }
  double insuranceRate() const { return detail::numberOr(assuranceTauxAnnuel, extra, "assuranceTauxAnnuel"); }
  double financingCost() const { return detail::numberOr(coutFinancement, extra, "coutFinancement"); }
  double withholdingRate() const { return detail::numberOr(tauxPrelevement, extra, "tauxPrelevement"); }
  double maxMonths() const { return detail::numberOr(dureeMaxMois, extra, "dureeMaxMois"); }
  std::string disbursementDateText() const { return detail::textOr(dateDisbursement, extra, "dateDisbursement"); }
  std::string bankAccountIdText() const { return detail::textOr(bankAccountId, extra, "bankAccountId"); }
  // `compteEmprunt`, else the older `compte`, else 164100 (an empty text counts as none).
  std::string loanAccountText() const;
  std::string interestAccountText() const;     // 661100 when none
  std::string insuranceAccountText() const;    // 616000 when none
  std::string patternText() const { return detail::textOr(pattern, extra, "pattern"); }
  const Json& disbursementKeys() const { return detail::arrayOf(disbursementFitids); }
  const std::vector<LoanRow>& rows() const;
};

}  // namespace corvanel::records
