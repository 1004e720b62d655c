#pragma once
// The journal's records: a line, a bank-line entry (a value of `ecritures`) and an OD (an item of
// `odManuelles`). See records/field.hpp for how fields are held.
#include <optional>
#include <string>
#include <vector>

#include "records/field.hpp"

namespace corvanel::records {

struct Line {
  std::optional<std::string> account;  // may be "" while an entry is typed
  Number debit, credit;
  std::optional<std::string> label;  // overrides the entry's label in ledgers
  std::optional<std::string> compAuxNum, compAuxLib, lotId, itemId, lettrage;
  Json extra;
  bool notObject = false;

  static Line fromJson(const Json& v);
  static Line fromJson(Json&& v);  // the stored value moved in
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();  // the stored names it models

  std::string accountText() const { return detail::textOr(account, extra, "account"); }
  // Amounts as the engine reads them: a number, or French text ("1 234,56"), else 0.
  double debitAmount() const { return detail::numberOr(debit, extra, "debit"); }
  double creditAmount() const { return detail::numberOr(credit, extra, "credit"); }
  std::string labelText() const { return detail::textOr(label, extra, "label"); }
  std::string compAuxNumText() const { return detail::textOr(compAuxNum, extra, "compAuxNum"); }
  std::string compAuxLibText() const { return detail::textOr(compAuxLib, extra, "compAuxLib"); }
  std::string lotIdText() const { return detail::textOr(lotId, extra, "lotId"); }
  std::string itemIdText() const { return detail::textOr(itemId, extra, "itemId"); }
  std::string lettrageText() const { return detail::textOr(lettrage, extra, "lettrage"); }
};

// Keyed `{bankAccountId}::{fitid}` in `ecritures`.
struct BankEntry {
  std::optional<std::string> label;
  std::optional<std::vector<Line>> lines;
  Json validated = absent();  // null, or the validation date or time as text
  std::optional<std::string> source;  // absent for the bank screen's entries; "fec", "mcp-qualif", …
  std::optional<std::string> linkedPretId, bienId, lotId, dividendeTitreId, associeName, fecImportId;
  Json meta = absent();
  Json par = absent();  // attribution stamp
  Json justificatifs = absent();
  Json justifFacultatif = absent();
  Json extra;
  bool notObject = false;

  static BankEntry fromJson(const Json& v);
  static BankEntry fromJson(Json&& v);  // the stored value moved in
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();  // the stored names it models

  std::string labelText() const { return detail::textOr(label, extra, "label"); }
  bool isValidated() const { return detail::truthyOf(validated); }
  std::string validatedText() const { return detail::textOf(validated); }
  std::string sourceText() const { return detail::textOr(source, extra, "source"); }
  std::string linkedPretIdText() const { return detail::textOr(linkedPretId, extra, "linkedPretId"); }
  std::string bienIdText() const { return detail::textOr(bienId, extra, "bienId"); }
  std::string lotIdText() const { return detail::textOr(lotId, extra, "lotId"); }
  std::string dividendeTitreIdText() const { return detail::textOr(dividendeTitreId, extra, "dividendeTitreId"); }
  std::string associeNameText() const { return detail::textOr(associeName, extra, "associeName"); }
  std::string fecImportIdText() const { return detail::textOr(fecImportId, extra, "fecImportId"); }
  const Json& metaObject() const { return detail::objectOf(meta); }
  std::size_t lineCount() const { return lines ? lines->size() : 0; }
};

struct Od {
  std::optional<std::string> id, date, label, pieceRef, journal;
  std::optional<std::vector<Line>> lines;
  Json validated = absent();  // null, or an ISO time
  std::optional<std::string> source;  // absent or "manuel" when typed by the user, else the generating module
  std::optional<std::string> createdAt, fecImportId, journalCode, ca3Periode;
  Json meta = absent();
  Json par = absent();
  Json justificatifs = absent();
  // Links to the records an OD was generated from.
  std::optional<std::string> linkedBienId, linkedPretId, linkedTitreId, linkedAcompteId, linkedClotureYear,
      linkedMouvementId, linkedTravauxItemId, linkedMobilierItemId, linkedExerciseEnd, linkedPeriode, itemId,
      bienId, dividendeTitreId, linkedEcritureId, linkedDistributionId;
  Json extra;
  bool notObject = false;

  static Od fromJson(const Json& v);
  static Od fromJson(Json&& v);  // the stored value moved in
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();  // the stored names it models

  std::string idText() const { return detail::textOr(id, extra, "id"); }
  std::string dateText() const { return detail::textOr(date, extra, "date"); }
  std::string labelText() const { return detail::textOr(label, extra, "label"); }
  std::string pieceRefText() const { return detail::textOr(pieceRef, extra, "pieceRef"); }
  std::string journalText() const { return detail::textOr(journal, extra, "journal"); }
  bool isValidated() const { return detail::truthyOf(validated); }
  std::string validatedText() const { return detail::textOf(validated); }
  std::string sourceText() const { return detail::textOr(source, extra, "source"); }
  std::string fecImportIdText() const { return detail::textOr(fecImportId, extra, "fecImportId"); }
  std::string linkedClotureYearText() const { return detail::textOr(linkedClotureYear, extra, "linkedClotureYear"); }
  std::string linkedEcritureIdText() const { return detail::textOr(linkedEcritureId, extra, "linkedEcritureId"); }
  std::string bienIdText() const { return detail::textOr(bienId, extra, "bienId"); }
  std::string linkedBienIdText() const { return detail::textOr(linkedBienId, extra, "linkedBienId"); }
  const Json& metaObject() const { return detail::objectOf(meta); }
  std::size_t lineCount() const { return lines ? lines->size() : 0; }
};

}  // namespace corvanel::records
