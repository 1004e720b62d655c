#pragma once
// A journal line turned into a works or furniture item (the line moves to works in progress, 235, and the
// item enters service from it), and the maintenance-or-asset question a categorisation rule attaches to a
// bank line, answered.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ledger/balance.hpp"
#include "ledger/companies.hpp"
#include "ledger/journal_log.hpp"
#include "store/workspace.hpp"

namespace corvanel::assets {

inline constexpr const char* kReclassSource = "trav-mob-reclass-final";
inline constexpr const char* kCapitalisedSource = "capitalisation-ligne";

// The line: one line of a bank-line entry (key {account}::{fitid}) or of an OD (its id), by index.
struct CapitaliseInput {
  std::string key;
  long lineIndex = -1;
  std::string kind;  // travaux | mobilier
  std::string bienId, label, dateMiseEnService;
  std::optional<double> duree;  // default: the replaced component's, else 10
  std::string lotId, remplaceComposantId;
};
// {key, lineIndex, kind, bienId, label, dateMiseEnService, duree?, lotId?, remplaceComposantId?}: a field of the
// wrong kind is refused (REQUETE_INVALIDE); missing fields are left to capitaliseLine's refusals.
Result<CapitaliseInput> capitaliseInputFrom(const Json& body);

struct Capitalised {
  store::Workspace workspace;
  std::string itemId;
  std::string reclassOdId;  // empty when the line was already on a 21x account
  std::string exitOdId;     // empty unless a component is replaced
};
// Checks everything in order before writing, then in one change: the item (`trav_cap_`/`mob_cap_`, amount =
// the line's debit, source capitalisation-ligne), the line re-pointed to 235 (unless on 21x or 235) and tagged
// with the item (and the unit), the entry into service 235 -> asset account at the start date (unless the line
// was on 21x), and for a replacement the old component's exit entry. A checked entry is refused as its own
// screen refuses it (ECRITURE_CONTROLEE, OD_CONTROLEE); closed years by the closed-year guard.
Result<Capitalised> capitaliseLine(const store::Workspace& ws, const std::string& companyId,
                                   const CapitaliseInput& input, const ledger::Author& author,
                                   const ledger::OpContext& ctx);
// "Capitalisation « {label} »"
std::string capitaliseUndoLabel(std::string_view label);

// The debit lines of the year on class 6, 21x or 235 not yet tied to an item, by date: {lines: [{key,
// lineIndex, origine (banque|od), date, label, account, montant, controlee, arbitrage?}]}. ODs written by a
// module are left out.
Json capitalisableLines(const store::Record& session, const ledger::YearWindow& year);

// ---------------------------------------------------------------------------------------------------------
// The maintenance-or-asset question.

// Answers the question a bank line carries (`meta.arbitrageNature`) with entretien, immobilisation or
// ventiler: the question leaves, `meta.natureTranchee` {nature, reponse, at} stays; nothing else changes.
// Refused when the line carries no question or the answer is none of the three.
Result<store::Workspace> answerArbitrage(const store::Workspace& ws, const std::string& companyId,
                                         const std::string& key, const std::string& reponse,
                                         const ledger::Author& author, const ledger::OpContext& ctx);
// "Nature tranchée « {opération} »", the operation named by its entry's label, else the line's name.
std::string arbitrageUndoLabel(const store::Record& session, const std::string& key);

}  // namespace corvanel::assets
