#pragma once
// Entering the books: a building bought through the notary. The quick path books one bank debit as the whole
// purchase (price and costs); the acquisition wizard gathers every source of financing (partner
// contributions, bank transfers, loans released to the notary, refunds) with their breakdown, checks them
// and writes all the entries of the purchase at once.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ledger/companies.hpp"
#include "ledger/journal_log.hpp"
#include "records/assets.hpp"
#include "store/workspace.hpp"

namespace corvanel::assets {

inline constexpr const char* kNotarySource = "acquisition-notaire";
inline constexpr const char* kWizardSource = "wizard-acquisition";

// ---------------------------------------------------------------------------------------------------------
// The notarial quick path: one bank debit.

struct NotaryInput {
  std::string bankLineKey;
  std::string bienId;  // an existing building; empty: a new one from the three fields below
  std::string label, typologie = "appartement";
  std::optional<double> quotePartTerrain;  // new building: default the type's
  double prix = 0, emoluments = 0, droits = 0, debours = 0;
  std::optional<bool> capitaliser;  // default: on for a company at corporate tax
};
// {bankLineKey, bienId | (label, typologie, quotePartTerrain), prix, emoluments, droitsEnregistrement, debours,
// capitaliser}; amounts that are no finite numbers are refused.
Result<NotaryInput> notaryInputFrom(const Json& body);

// Whether the costs are capitalised when the user does not say: yes for a company paying corporate tax.
bool capitaliseByDefault(const store::Record& session);

struct NotaryPlan {
  records::Building building;  // as it will be stored
  bool isNew = false;
  std::string bankLineKey;
  double montant = 0;  // the bank debit
  double total = 0;    // what was typed
  double ecart = 0;    // montant - total, at most 0.50 either way, booked onto the costs
  bool capitaliser = true;
  Json entry;  // the bank line's entry, not validated
  Json toJson() const;
};
// The checks and the entry, nothing written. The bank line must be an unchecked debit in an open year; the
// typed total must equal the debit within 0.50 ("Ventilation non équilibrée"), the difference going onto
// the costs so that the bank line of the entry always equals the statement. A new building gets its type's
// template and the bank date as acquisition date.
Result<NotaryPlan> planNotaryAcquisition(const store::Record& session, const NotaryInput& input,
                                         const ledger::OpContext& ctx);
// Writes the building and the bank line's entry in one change. Returns what was written.
Result<std::pair<store::Workspace, NotaryPlan>> recordNotaryAcquisition(const store::Workspace& ws,
                                                                         const std::string& companyId,
                                                                         const NotaryInput& input,
                                                                         const ledger::Author& author,
                                                                         const ledger::OpContext& ctx);

// ---------------------------------------------------------------------------------------------------------
// The acquisition wizard.

// One line of a source's breakdown: `+` to pay (a debit), `-` to deduct (a credit).
struct BreakdownLine {
  std::string compte;
  double montant = 0;
  bool plus = true;
  double signedAmount() const { return plus ? montant : -montant; }
};

enum class SourceKind { cca, ccaExistante, virement, emprunt, remboursement };

struct FinancingSource {
  SourceKind kind = SourceKind::cca;
  std::string associeName;       // cca
  std::string odId;              // ccaExistante: the OD crediting 4551 to relink
  std::string bankLineKey;       // virement (or manual when empty), remboursement
  std::optional<double> montant;  // cca, manual virement, emprunt
  std::string date;              // default the deed date
  std::string label;             // emprunt: the loan's name
  std::string linkedPretId;      // emprunt, optional
  std::vector<BreakdownLine> ventilation;  // empty: one line on 238 for the source amount
  bool solder = false;  // "Solder par prix bien": the rest goes onto land and building
};

struct AcquisitionInput {
  std::string bienId;  // existing building; empty: a new one
  std::string label, typologie;
  std::optional<double> prix;
  std::string dateActe;
  std::optional<double> quotePartTerrain;
  std::vector<FinancingSource> sources;
};
// The wizard's JSON: {bienId?, label, typologie, prix, dateActe, quotePartTerrain, sources: [{type: cca |
// cca-existante | virement | emprunt | remboursement, associeName, odId, bankLineKey, montant, date, label,
// linkedPretId, solder, ventilation: [{compte, montant, signe}]}]}.
Result<AcquisitionInput> acquisitionInputFrom(const Json& body);

// One blocking check: {code, titre, message}.
struct AcquisitionCheck {
  std::string code, titre, message;
  Json toJson() const;
};

struct AcquisitionPlan {
  bool ok = false;
  std::optional<AcquisitionCheck> blocking;
  records::Building building;  // as it will be stored
  bool isNew = false;
  bool editing = false;  // the wizard wrote entries of this building before
  double totalSources = 0, totalVentile = 0;
  double prixCapitalise = 0;  // price lines + earlier 238 balance + 238 lines
  double solde238Anterieur = 0;
  double reclass238 = 0;
  std::vector<double> sourceAmounts;
  std::vector<std::vector<BreakdownLine>> ventilations;  // as applied (default line, "solder")
  ledger::EntryEdits ods, bankEntries;  // what would be written
  std::vector<std::string> touchedDates;
  Json toJson() const;
};
// Every check, then what would be written, nothing written.
Result<AcquisitionPlan> planAcquisition(const store::Record& session, const AcquisitionInput& input,
                                        const ledger::OpContext& ctx);
// Removes the building's earlier wizard entries, writes the new ones (validated) and the building in one
// change; every date (earlier entries included) is checked against closed years before anything is
// written. Refused with the first blocking check. Returns what was written.
Result<std::pair<store::Workspace, AcquisitionPlan>> recordAcquisition(const store::Workspace& ws,
                                                                   const std::string& companyId,
                                                                   const AcquisitionInput& input,
                                                                   const ledger::Author& author,
                                                                   const ledger::OpContext& ctx);

// What the wizard opens on: `earlier`, the wizard's input rebuilt from the building's earlier wizard entries
// (null when it has none), and `ccaOds`, the ODs crediting 4551 a source may relink ({id, date, label,
// montant, associeName, linkedBienId}).
Json acquisitionContext(const store::Record& session, std::string_view bienId);

std::string acquisitionUndoLabel(std::string_view bien);  // "Comptabilisation acquisition « {bien} »"
std::string notaryUndoLabel(std::string_view bien);       // "Acquisition notariale « {bien} »"

}  // namespace corvanel::assets
