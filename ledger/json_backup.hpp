#pragma once
// The books as one JSON file and back: the export of one company or all (with the reading guide and the
// computed statements of the selected year), the import of such a file (checked, every company through the
// session normaliser), and the reminder shown when no backup was taken for a month.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ledger/companies.hpp"
#include "store/undo_stack.hpp"
#include "store/workspace.hpp"

namespace corvanel::ledger {

// ---------------------------------------------------------------------------------------------------------
// Export.

enum class ExportScope { company, all };
enum class ExportYears { selected, all };
enum class ExportContent { complete, analysis };

struct ExportRequest {
  ExportScope scope = ExportScope::company;
  std::string companyId;  // scope company: this one (empty: the active company)
  ExportYears years = ExportYears::all;  // selected: only the company's active fiscal year
  ExportContent content = ExportContent::complete;
  // The quick backup of the reminder: every company and year, named after the active company.
  bool quick = false;
};

struct ExportFile {
  Json record;
  std::string fileName;
  std::string text;  // indented by 2, no byte-order mark
};

// "société" / "sociétés": the plural ending when the count exceeds 1.
std::string plural(std::size_t n, std::string_view word);
// Lower-cased, every run of characters other than a-z and 0-9 replaced by "-", cut to `max` characters.
std::string fileSlug(std::string_view text, std::string_view fallback, std::size_t max);

Result<ExportFile> exportJson(const store::Workspace& ws, const ExportRequest& req, std::int64_t nowMillis,
                              std::string_view todayIso);

// An export of every company is a backup: the active company records when it was taken.
store::Workspace markBackupTaken(const store::Workspace& ws, std::int64_t nowMillis);

// ---------------------------------------------------------------------------------------------------------
// Import.

// The file's text as JSON, or "Import impossible" with why.
Result<Json> readBackupText(std::string_view text);
// The checks a file passes before anything is shown of it: "Erreur d'import", "Backup invalide : {reason}".
std::optional<Refusal> validateBackup(const Json& record);

enum class BackupKind { workspace, singleCompany };

struct BackupCompany {
  std::string id;          // the id it will have here
  std::string originalId;  // the file's, when it was unusable here and a new one was given
  std::string denomination, regimeLabel;
  std::size_t bankLines = 0, bankAccounts = 0;
  bool exists = false;     // a company of this id is already here
  bool valid = true;       // the normaliser accepted it
};

struct BackupPreview {
  BackupKind kind = BackupKind::workspace;
  std::string exportedAt;
  std::vector<BackupCompany> companies;
  std::string activeSessionId;  // the one the import activates
  // The full-replacement confirmation, its title and its text.
  std::string replaceTitle, replaceText;
  Json toJson() const;
};

// An id a company cannot keep here (not sess_ and 3 to 60 letters, digits or "_": it could not be named
// in an address nor stored in a folder vault) gets one derived from it, the same on every import.
std::string usableSessionId(const std::string& id);

// What the file holds and what the import would do.
Result<BackupPreview> previewBackup(const store::Workspace& ws, const Json& record, const OpContext& ctx);

// The word a full replacement is confirmed with.
inline constexpr const char* kReplaceWord = "REMPLACER";

enum class ImportMode {
  add,          // the file's companies join those here; one whose id is here is refused unless replaceExisting
  replaceAll,   // the file's companies replace those here, confirmed with REMPLACER
  activeCompany // a single-company file overwrites the active company, confirmed with REMPLACER
};

struct ImportRequest {
  ImportMode mode = ImportMode::add;
  bool replaceExisting = false;
  std::string confirmation;
  // True for a company held here that belongs to another owner: a full replacement keeps it. Without a
  // cloud account every company is the user's own.
  std::function<bool(const std::string& sessionId)> otherOwner;
};

struct ImportOutcome {
  store::Workspace workspace;
  std::vector<std::string> imported;  // ids here, in the file's order
  std::vector<std::string> replaced;  // those that overwrote a company of the same id
  // Companies a full replacement took out of the workspace. The folder vault must record their deletion in
  // its registry, or their files would bring them back at the next start.
  std::vector<std::string> removed;
  std::string label;  // the undo label
};

Result<ImportOutcome> importBackup(const store::Workspace& ws, const Json& record, const ImportRequest& req,
                                   const OpContext& ctx);

// The undo steps of an import: one per company it touched, each giving back that company's state before.
std::vector<store::UndoStep> importUndoSteps(const store::Workspace& before, const ImportOutcome& outcome,
                                             std::int64_t nowMillis);

// ---------------------------------------------------------------------------------------------------------
// Backup reminder.

inline constexpr const char* kEncryptedBackupSetting = "corvanel:derniereSauvegardeChiffree";

struct BackupReminder {
  bool show = false;
  bool hadBackup = false;
  std::string lastBackupAt;  // the later of the company's and the encrypted one, or empty
  // The notice in three parts: text, the action's words, the rest (empty when the action ends it).
  std::string lead, action, tail;
  Json toJson() const;
};

// Shown when a bank line of the active fiscal year is booked and the later of the active company's last
// backup and the last encrypted backup is absent or more than 30 days old (Paris calendar days).
BackupReminder backupReminder(const store::Workspace& ws, const std::optional<std::string>& lastEncrypted,
                              std::int64_t nowMillis);

}  // namespace corvanel::ledger
