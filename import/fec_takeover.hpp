#pragma once
// Applying a balance-sheet takeover: the proposal that fecTakeover computed from last year's FEC becomes the
// opening of the next fiscal year and the records of the assets, loans, securities and partner accounts.
// Each part can be left out; taking the same file over twice adds nothing twice.
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "import/fec.hpp"
#include "ledger/companies.hpp"
#include "store/context.hpp"
#include "store/workspace.hpp"

namespace corvanel::import {

// Which parts are applied; all of them unless switched off.
struct TakeoverParts {
  bool ouverture = true;        // opening record and detailed openings of the target year
  bool exercice = true;         // the year after the file's last date, created when absent, made active
  bool biens = true;            // real-estate assets
  bool immobilisations = true;  // works and furniture items, attached to their building
  bool prets = true;
  bool titres = true;
  bool associes = true;  // partners' opening movements
  // Keys as above; an absent key (or anything but false) leaves the part on.
  static TakeoverParts fromJson(const Json& j);
};

// The year a takeover opens: the one after the file's last date (existing, or to be created: `id` empty).
struct TakeoverYear {
  std::string id, label, start, end;
  Json toJson() const;  // {id | null, label, start, end, cree}
};
TakeoverYear takeoverYear(const store::Record& session, const std::string& lastDate);

// The opening balances applying `proposal` writes: its detailed openings and the balances of the accounts
// the asset, loan and securities records describe (the proposal's `nbComptesOuverture` counts them).
Json takeoverOpeningBalances(const Json& proposal);

struct TakeoverApplied {
  Json session;
  // {nbEcritures, exercice {id, label, start, end, cree} | null, ouverture {nbComptes} | null,
  //  biens/immobilisations/prets/titres/associes {ajoutes, ignores [labels]} | null,
  //  immobilisationsRefusees [{label, raison}]}; a part switched off is null.
  Json report;
  std::string message;  // "✓ Reprise FEC appliquée ({n} écritures analysées)" then what was done
};

// Applies `proposal` (fecTakeover's answer) to a session record. The target year is the year after the file's
// last date (or, with `exercice` off, the active year); it is refused when closed. Pure: `ctx` gives the
// random ids and today's date, nothing is stored.
Result<TakeoverApplied> applyFecTakeover(const store::Record& session, const Json& proposal, const TakeoverParts& parts,
                                         const ledger::OpContext& ctx);

struct FecTakeoverOutcome {
  store::Workspace workspace;
  std::string undoLabel;  // Import FEC « {file} » : {n} écritures
  std::string message;
  Json report;
  Json toJson() const;  // {undoLabel, message, report}
};

// What the tool shows before applying: fecTakeover's proposal on the company as it is, with the year it would
// open (`exerciceCible`) and the number of accounts its opening writes (`nbComptesOuverture`).
Json takeoverProposal(const FecRead& read, const store::Record& session, ids::Rng& rng);

// The takeover of `read` applied to a company of the workspace, its proposal computed on the books as they are.
Result<FecTakeoverOutcome> applyFecTakeover(const store::Workspace& ws, const std::string& sessionId,
                                            const std::string& fileName, const FecRead& read,
                                            const TakeoverParts& parts, const ledger::OpContext& ctx);
// The same as one change of the books, kept in the undo history under the outcome's label.
Result<FecTakeoverOutcome> applyFecTakeoverChange(store::Context& ctx, const std::string& sessionId,
                                                  const std::string& fileName, const FecRead& read,
                                                  const TakeoverParts& parts);

}  // namespace corvanel::import
