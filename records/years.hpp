#pragma once
// Fiscal years (items of `exercises`), their opening records (`bilanOuverture`) and closed years (values of
// `closedExercises`). See records/field.hpp for how fields are held.
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "records/field.hpp"

namespace corvanel::records {

// Opening balances, of the session (older records) or of one fiscal year.
struct Opening {
  Number creancesClients, autresCreancesActif, vmpDisponibilites, soldeBanqueOuverture, caisse,
      chargesConstateesAvance, reserves, reportANouveau, fournisseurs, autresDettesPassif, produitsConstatesAvance,
      provisionsRisques, isNMoinsUn;
  std::optional<std::string> notes;
  Json soldesComptesOuverture = absent();  // account number -> opening balance
  std::optional<bool> manual;              // stored as `_manual`: the user edited it
  Json extra;
  bool notObject = false;

  static Opening fromJson(const Json& v);
  static Opening fromJson(Json&& v);  // the stored value moved in
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();  // the stored names it models

  // The amount stored under one of the numeric field names above ("caisse", "reserves", …), as the engine
  // reads it; any other name reads what `extra` kept under it.
  double amount(std::string_view field) const;
  std::string notesText() const { return detail::textOr(notes, extra, "notes"); }
  bool isManual() const { return detail::truthyOr(manual, extra, "_manual"); }
  const Json& accountBalances() const { return detail::objectOf(soldesComptesOuverture); }
};

struct FiscalYear {
  std::optional<std::string> id, label;
  std::optional<std::string> fiscalYearStart, fiscalYearEnd;  // YYYY-MM-DD
  std::optional<Opening> bilanOuverture;
  Json acomptesIS = absent();      // {active, entries}
  Json resultatFiscal = absent();  // per-year tax data
  Json extra;
  bool notObject = false;

  static FiscalYear fromJson(const Json& v);
  static FiscalYear fromJson(Json&& v);  // the stored value moved in
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();  // the stored names it models

  std::string idText() const { return detail::textOr(id, extra, "id"); }
  std::string labelText() const { return detail::textOr(label, extra, "label"); }
  std::string startText() const { return detail::textOr(fiscalYearStart, extra, "fiscalYearStart"); }
  std::string endText() const { return detail::textOr(fiscalYearEnd, extra, "fiscalYearEnd"); }
};

// Keyed by the end year (as text) in `closedExercises`.
struct ClosedYear {
  std::optional<std::string> closedAt;
  Json closedBy = absent();  // {via, userId, email} or null
  std::optional<std::string> fiscalYearStart, fiscalYearEnd, exerciceId;
  Json lockedOdIds = absent();
  Json affectationResultat = absent();  // or null
  Number soldeIS;
  Json snapshot = absent();
  Json declaration = absent();  // once declared
  Json extra;
  bool notObject = false;

  static ClosedYear fromJson(const Json& v);
  static ClosedYear fromJson(Json&& v);  // the stored value moved in
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();  // the stored names it models

  std::string closedAtText() const { return detail::textOr(closedAt, extra, "closedAt"); }
  std::string startText() const { return detail::textOr(fiscalYearStart, extra, "fiscalYearStart"); }
  std::string endText() const { return detail::textOr(fiscalYearEnd, extra, "fiscalYearEnd"); }
  std::string exerciceIdText() const { return detail::textOr(exerciceId, extra, "exerciceId"); }
  const Json& lockedOdIdList() const { return detail::arrayOf(lockedOdIds); }
  double soldeISAmount() const { return detail::numberOr(soldeIS, extra, "soldeIS"); }
  bool isDeclared() const { return detail::truthyOf(declaration); }
};

}  // namespace corvanel::records
