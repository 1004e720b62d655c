// corvanel export json / import json.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <unistd.h>

#include "cli/cli.hpp"
#include "cli/files.hpp"
#include "ledger/books.hpp"
#include "ledger/json_backup.hpp"
#include "ledger/json_util.hpp"

namespace corvanel::cli {

using store::Workspace;
using store::WorkspacePtr;

namespace {

// 256 × 1024 × 1024 = 268,435,456 bytes, which fits in the unsigned arithmetic used here. It
// bounds what import reads; export does not use it.
constexpr std::uintmax_t kMaxBackupBytes = 256u * 1024 * 1024;

// Empty strings mean "not given": no company falls back to the global choice, and no output falls
// back to the file name proposed by the export.
struct ExportOptions {
  std::string company, output;
  bool all = false;
};

void exportJson(CliContext& cli, const ExportOptions& o) {
  store::Context& ctx = cli.books();
  ledger::ExportRequest req;
  if (o.all) {
    req.scope = ledger::ExportScope::all;
  } else {
    // --company after the sub-command, else the global one, else the active company.
    if (!o.company.empty()) cli.globals.company = o.company;
    // Must come after the override above: companyId() is asked once the global option holds the
    // company named after the sub-command.
    req.companyId = cli.companyId();
  }
  auto exported = ledger::exportJson(*ctx.state().snapshot(), req, ctx.nowMillis(), ctx.todayIso());
  if (!exported.ok()) throw withTitle(exported.refusal());
  const std::string path = o.output.empty() ? exported.value().fileName : o.output;
  // The file is written before the backup is noted, so a write that throws leaves no record of a
  // backup that does not exist.
  writeFileAtomically(path, exported.value().text);
  // Only a backup of all companies is noted. Noting it changes stored state, hence the checkSaved
  // call, which a single-company export does not need.
  if (o.all) {
    if (auto r = ledger::noteBackupTaken(ctx, req); !r.ok()) throw CliRefusal(r.refusal());
    checkSaved(ctx);
  }
  const std::size_t n = exported.value().record.contains("sessions") ? exported.value().record["sessions"].size() : 0;
  if (cli.globals.json)
    cli.printJson(Json{{"file", path}, {"companies", n}});
  else
    std::cout << n << " " << ledger::plural(n, "société") << " " << (n > 1 ? "exportées" : "exportée") << " dans « "
              << path << " »." << std::endl;
}

// replaceAll holds the confirmation word as typed, not a yes or no; an empty string means the
// option was not used.
struct ImportOptions {
  std::string file, replaceAll;
  bool replace = false;
};

// Chooses one of three modes from the options and the shape of the file, runs the import, then
// reports it. --replace-all is tested first, so it wins whatever the file contains. An object
// without sessions targets the active company, and the rest is added to the existing companies.
void importJson(CliContext& cli, const ImportOptions& o) {
  store::Context& ctx = cli.books();
  auto record = ledger::readBackupText(readInputFile(o.file, kMaxBackupBytes, "Import impossible", "le fichier dépasse 256 Mo : ce n'est pas une sauvegarde corvanel."));
  if (!record.ok()) throw withTitle(record.refusal());
  ledger::ImportRequest req;
  if (!o.replaceAll.empty()) {
    req.mode = ledger::ImportMode::replaceAll;
    req.confirmation = o.replaceAll;
  } else if (!record.value().contains("sessions") && record.value().is_object()) {
    // A file of one company's data only goes into the active company, and only when told so.
    req.mode = ledger::ImportMode::activeCompany;
    // Without --replace the confirmation is empty, so nothing on the command line has agreed to
    // overwrite the active company. With it, the flag stands in for the typed word.
    req.confirmation = o.replace ? ledger::kReplaceWord : "";
  } else {
    req.replaceExisting = o.replace;
  }
  auto r = ledger::importBackupChange(ctx, record.value(), req);
  if (!r.ok()) {
    // Works on a copy so the message can name the command-line option that answers the refusal.
    // For a missing confirmation the wording follows the mode: --replace for the active company,
    // otherwise --replace-all with its word.
    Refusal why = r.refusal();
    if (why.code == "SOCIETE_EXISTANTE") why.message += " (option --replace)";
    if (why.code == "CONFIRMATION_REQUISE")
      why.message = req.mode == ledger::ImportMode::activeCompany
                        ? "Ce fichier remplace les données de la société active : ajoutez --replace pour confirmer."
                        : "Pour remplacer toutes les sociétés, tapez le mot REMPLACER en entier : --replace-all REMPLACER.";
    throw withTitle(why);
  }
  const ledger::ImportOutcome& outcome = r.value();
  // Checked before the active company is stored on the device, so a failure raised here does not
  // leave that setting pointing at a company that was not saved.
  checkSaved(ctx);
  ctx.device().setSetting("corvanel:activeSession:local", outcome.workspace.activeSessionId);
  if (cli.globals.json) {
    cli.printJson(Json{{"imported", outcome.imported},
                       {"replaced", outcome.replaced},
                       {"removed", outcome.removed},
                       {"activeSessionId", outcome.workspace.activeSessionId}});
    return;
  }
  // Taken after the import, so the identifiers just imported can be looked up by name.
  const auto ws = ctx.state().snapshot();
  for (const auto& id : outcome.imported) {
    const bool replaced = std::find(outcome.replaced.begin(), outcome.replaced.end(), id) != outcome.replaced.end();
    const auto s = ws->find(id);
    // The identifier stands in for the name when the company is not found or has no denomination.
    std::cout << (replaced ? "Remplacée : " : "Importée : ") << (s ? ledger::jsonutil::text(ledger::jsonutil::objectOr(s->record, "societe"), "denomination", id) : id)
              << " (" << id << ")" << std::endl;
  }
  // Both words follow the count: 1 gives "1 société retirée", 3 gives "3 sociétés retirées".
  if (!outcome.removed.empty())
    std::cout << outcome.removed.size() << " " << ledger::plural(outcome.removed.size(), "société") << " retirée"
              << (outcome.removed.size() > 1 ? "s" : "") << " par le remplacement." << std::endl;
}

}  // namespace

void addBackupCommands(CLI::App& app, CliContext& cli) {
  {
    auto* exportCmd = commandGroup(app, "export", "Exporte des données");
    auto* json = addCommand(*exportCmd, "json", "Sauvegarde JSON d'une société (par défaut la société active) ou de toutes");
    auto o = std::make_shared<ExportOptions>();
    auto* company = json->add_option("--company", o->company, "Société exportée (identifiant)")->type_name("ID");
    auto* all = json->add_flag("--all", o->all, "Toutes les sociétés et tous leurs exercices");
    // --all and a named company contradict each other, so the parser rejects the pair and
    // exportJson never has to choose.
    company->excludes(all);
    json->add_option("-o,--output", o->output,
                     "Fichier écrit (par défaut corvanel-{société}-{date}.json, ou corvanel-sauvegarde-complete-{date}.json)")
        ->type_name("FICHIER");
    json->callback([&cli, o] { exportJson(cli, *o); });
  }
  {
    auto* importCmd = commandGroup(app, "import", "Importe des données");
    auto* json = addCommand(*importCmd, "json", "Sauvegarde JSON : ajoute ses sociétés à celles de cet ordinateur");
    auto o = std::make_shared<ImportOptions>();
    json->add_option("FICHIER", o->file, "Fichier JSON de sauvegarde")->required();
    auto* replace = json->add_flag("--replace", o->replace,
                                   "Remplace les sociétés du fichier déjà présentes ici (même identifiant) ; pour un fichier "
                                   "d'une seule société sans identifiant, remplace les données de la société active");
    auto* replaceAll = json->add_option("--replace-all", o->replaceAll,
                                        "Remplace TOUTES les sociétés par celles du fichier ; confirmez en tapant REMPLACER")
                           ->type_name("REMPLACER");
    // The two replacements differ in reach and in how they are confirmed, so giving both is a
    // parse error.
    replace->excludes(replaceAll);
    json->callback([&cli, o] { importJson(cli, *o); });
  }
}

}  // namespace corvanel::cli
