// corvanel import ofx / export ofx.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/cli.hpp"
#include "cli/files.hpp"
#include "core/text.hpp"
#include "import/bank_names.hpp"
#include "import/ofx.hpp"
#include "import/placement.hpp"
#include "ledger/books.hpp"
#include "ledger/json_util.hpp"

namespace corvanel::cli {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::objectOr;
using ledger::jsonutil::text;
using store::Workspace;

namespace {

// Equal to 52,428,800 bytes. The refusal text passed next to it in importOfx says 50 Mo in words,
// so the two have to change together.
constexpr std::uintmax_t kMaxStatementBytes = 50u * 1024 * 1024;

// The title ends up twice in the refusal: as its own field and as the start of the message, e.g.
// "Import FEC : ce fichier est un FEC…". The message is built first because the last assignment
// moves the title away.
Refusal titled(std::string code, std::string title, std::string message) {
  Refusal r = refuse(std::move(code), title + " : " + message);
  r.title = std::move(title);
  return r;
}

// The account's name as the bank screen shows it, with its ledger number.
std::string accountName(const store::Record& session, const std::string& accountId) {
  // Counts every account from 1, including those passed over, so that an account gets the same
  // position here as in accountList. bankDisplayName receives that position with the account.
  int ordinal = 0;
  for (const auto& a : arrayOr(session, "bankAccounts")) {
    ++ordinal;
    if (text(a, "id") == accountId) return import::bankDisplayName(a, ordinal) + " (" + text(a, "compte") + ")";
  }
  // An id that is not in the record is shown as it stands, so the sentence around it still names
  // something.
  return accountId;
}

// Each entry starts with its own line break, so the result can be appended straight to a refusal
// sentence. With no bank account it is empty and the sentence ends there.
std::string accountList(const store::Record& session) {
  std::string out;
  int ordinal = 0;
  for (const auto& a : arrayOr(session, "bankAccounts"))
    out += "\n  " + text(a, "id") + "  " + import::bankDisplayName(a, ++ordinal) + " (" + text(a, "compte") + ")";
  return out;
}


// The lines of the file not read, each with its line and reason, then the warnings about the file.
void printFileReport(const Json& report) {
  // A report without this key gives an empty list, so the heading and the loop print nothing.
  const Json unread = arrayOr(report, "nonLues");
  // The three endings agree with the count: 1 gives "1 opération du fichier non lue, donc non
  // importée", 3 gives "3 opérations du fichier non lues, donc non importées".
  if (!unread.empty())
    std::cout << unread.size() << " opération" << (unread.size() > 1 ? "s" : "") << " du fichier non lue"
              << (unread.size() > 1 ? "s" : "") << ", donc non importée" << (unread.size() > 1 ? "s" : "") << " :" << std::endl;
  for (const auto& u : unread) {
    std::cout << "  ligne " << u.value("ligne", 0) << " : " << text(u, "motif");
    if (!text(u, "fitid").empty()) std::cout << " (référence bancaire " << text(u, "fitid") << ")";
    std::cout << std::endl;
  }
  for (const auto& w : arrayOr(report, "avertissements")) std::cout << "Attention : " << text(w, "message") << std::endl;
}

// Values as typed on the command line; the defaults apply when an option is left out. The strategy
// and the overlap choice stay plain text here and are checked by importOfx, so their default words
// must remain among those that strategyFrom and overlapChoiceFrom accept.
struct ImportOptions {
  std::string file, account, newAccount, strategy = "add", overlap = "tout-garder";
  bool limit = false, force = false;
};

// Runs in stages: check the words typed, read and parse the file, put the user's answers together,
// then hand everything to importStatementChange. That step can come back with a question; since
// nothing is asked interactively here, the question becomes a refusal naming the option that
// answers it. Results are printed only after checkSaved.
void importOfx(CliContext& cli, const ImportOptions& o) {
  // Both words are checked before the file is read, so a typing mistake is reported without
  // touching the file or the books.
  const auto strategy = import::strategyFrom(o.strategy);
  if (!strategy) throw CliRefusal(refuse("USAGE", "Stratégie inconnue « " + o.strategy + " » : add ou replace."));
  const auto overlapChoice = import::overlapChoiceFrom(o.overlap);
  if (!overlapChoice)
    throw CliRefusal(refuse("USAGE", "Choix inconnu « " + o.overlap + " » : remplacer, garder-fec ou tout-garder."));

  // The bytes are decoded to text once, and the FEC test, the parser and the account count below
  // all work on that same text.
  const std::string textOf = import::decodeStatementBytes(readInputFile(o.file, kMaxStatementBytes, "Erreur de lecture du fichier", "le fichier dépasse 50 Mo : ce n'est pas un relevé bancaire."));
  // The FEC test counts only when no OFX tag is found: a file that has the tag goes to the OFX
  // parser even if its text could also pass for a FEC.
  if (!import::hasOfxTag(textOf) && import::isFecText(textOf))
    throw CliRefusal(titled("FEC_DETECTE", "Import FEC", "ce fichier est un FEC : importez-le avec « corvanel import fec " + o.file + " »."));
  auto parsed = import::readOfxForImport(textOf);
  // Only this code is reworded, because here the file is neither of the two known formats. Any
  // other refusal from the parser keeps its own code and message and is thrown just below.
  if (!parsed.ok() && parsed.refusal().code == "OFX_INVALIDE")
    throw CliRefusal(titled("FORMAT_NON_RECONNU", "Format non reconnu",
                            "Ce fichier n'est ni un relevé OFX ni un FEC lisible. " + parsed.refusal().message));
  if (!parsed.ok()) throw CliRefusal(parsed.refusal());
  const Json report = parsed.value().reportJson();  // before the statement is moved out: it counts its lines
  const Json statement = std::move(parsed.value().statement);
  // Several statements in one file do not stop the import. The warning goes to the error stream,
  // so that standard output still holds nothing but the JSON when that is asked for.
  if (const auto accounts = import::statementAccounts(textOf); accounts.size() > 1) {
    std::string list;
    for (const auto& a : accounts) list += (list.empty() ? "" : ", ") + a;
    std::cerr << "corvanel : attention, ce fichier contient " << accounts.size() << " relevés (comptes " << list
              << ") : toutes leurs opérations vont dans le même compte bancaire." << std::endl;
  }

  // The company and its books are asked for only now, once the file has proved readable.
  const std::string id = cli.companyId();
  store::Context& ctx = cli.books();
  // Where the file goes: the account named, a new one, or the exact match; otherwise the user says.
  if (!o.account.empty() && !o.newAccount.empty())
    throw CliRefusal(refuse("USAGE", "Donnez --account ou --new-account, pas les deux."));
  import::StatementAnswers answers;
  // Empty when --account was not given; the target is then found by matching, or created, or asked
  // for through a question.
  answers.accountId = o.account;
  // Matching against existing accounts is turned off by --new-account; otherwise a statement whose
  // bank and number are already known could land in the old account instead of the new one.
  answers.matchAccount = o.newAccount.empty();
  answers.newLabel = o.newAccount;
  answers.strategy = *strategy;
  answers.limitToYear = o.limit;
  // A single --force answers two separate questions: this one about another company holding the
  // statement, and removalConfirmed below about entries lost by overwriting.
  answers.otherCompanyConfirmed = o.force;
  answers.overlap = overlapChoice;
  answers.removalConfirmed = o.force;
  // The record as it stood before the import. The messages about the target account and the list
  // of accounts in a refusal are read from it.
  const auto before = ctx.state().snapshot()->find(id);
  const store::Record& session = before->record;
  auto step = import::importStatementChange(ctx, id, statement, report, answers, ledger::localAuthor("import", "ligne de commande"));
  // There are two ways of not finishing: a refusal, thrown here as it is, and a step that carries
  // a question, handled further down.
  if (!step.ok()) throw CliRefusal(step.refusal());
  const import::StatementStep& done = step.value();
  // Printed before the question is looked at, so the user knows which account was matched even if
  // the command then stops. In JSON mode it is left out to keep the output a single JSON value.
  if (!done.matchedAccount.empty() && !cli.globals.json)
    std::cout << "Compte cible : " << accountName(session, done.matchedAccount) << ", même banque et même numéro que le relevé." << std::endl;
  // Each kind throws except overlap, which goes on to the save check. A new kind needs its own
  // case here, or the code below would go on as if the import had been settled.
  if (const auto& q = done.question) {
    switch (q->kind) {
      // The two counts read as a share: an overlap of 12 for 40 incoming gives "12 des 40
      // opérations".
      case import::StatementQuestionKind::otherCompany: {
        // A company without a name yet is called "la société active", so that the quotes in the
        // message are not left empty.
        std::string denomination = text(objectOr(session, "societe"), "denomination");
        if (denomination.empty()) denomination = "la société active";
        throw CliRefusal(refuse(
            "RELEVE_AUTRE_SOCIETE",
            "Relevé déjà présent dans une autre société : " + std::to_string(q->otherCompany->overlap) + " des " +
                std::to_string(q->otherCompany->incoming) + " opérations de ce fichier sont déjà importées dans « " +
                q->otherCompany->societe + " » (compte « " + q->otherCompany->accountLabel + " »). Vous êtes sur « " +
                denomination + " » : choisissez l'autre société avec --company, ou ajoutez --force pour importer quand même ici."));
      }
      // The accounts are listed with their ids, since --account takes an id and not the displayed
      // name.
      case import::StatementQuestionKind::target:
        throw CliRefusal(refuse("COMPTE_CIBLE", "Aucun compte ne correspond exactement à ce relevé : choisissez --account ID ou --new-account LIBELLÉ." +
                                                    accountList(session)));
      // The warning text comes from the import step, which knows what would be removed; only the
      // way to confirm is added here.
      case import::StatementQuestionKind::confirmRemoval:
        throw CliRefusal(refuse("CONFIRMATION_REQUISE", q->removal.replaceWarning + " Ajoutez --force pour écraser quand même."));
      case import::StatementQuestionKind::overlap:  // answered by --overlap, which has a default
        break;
    }
  }
  // Called before the counts are printed, so that if it throws, no line has yet said that
  // operations were added.
  checkSaved(ctx);
  // The account is the one named by --account or, failing that, the one matched. The sentence
  // after the arrow follows the user's choice, with tout-garder as the last case.
  if (done.overlap && !cli.globals.json)
    std::cout << import::fecOverlapMessage(*done.overlap, accountName(session, answers.accountId.empty() ? done.matchedAccount : answers.accountId))
              << "\n→ "
              << (*overlapChoice == import::OverlapChoice::replaceFec ? "la ligne FEC est remplacée par la ligne OFX (qualification conservée)."
                  : *overlapChoice == import::OverlapChoice::keepFec  ? "la ligne FEC est gardée, la ligne OFX entrante ignorée."
                                                                      : "tout est gardé (doublon assumé ; --overlap pour choisir).")
              << std::endl;
  const Json outcome = done.placed.toJson();

  // The outcome is the only thing written to standard output in this mode; everything after this
  // is text for a reader.
  if (cli.globals.json) {
    cli.printJson(outcome);
    return;
  }
  // A count that is absent or not a number is read as 0. The lines about removed entries and
  // replaced FEC lines then stay silent, while the added and skipped counts are printed even at 0.
  const auto n = [&](const char* key) { return outcome.contains(key) && outcome[key].is_number() ? outcome[key].get<long long>() : 0; };
  // Fetched again because an account created by this import has to be looked up in the record as
  // it is after the change; the earlier one would give only its id.
  const store::Record& after = ctx.state().snapshot()->find(id)->record;
  std::cout << (outcome.value("created", false) ? "Compte créé : " : "Compte : ") << accountName(after, text(outcome, "accountId")) << std::endl;
  std::cout << n("added") << " opération(s) ajoutée(s), " << n("skipped") << " déjà présente(s) ignorée(s)." << std::endl;
  if (n("entriesRemoved") > 0) std::cout << n("entriesRemoved") << " écriture(s) supprimée(s) par l'écrasement." << std::endl;
  if (n("entriesMoved") > 0) std::cout << n("entriesMoved") << " ligne(s) FEC remplacée(s), qualification conservée." << std::endl;
  for (const auto& line : arrayOr(outcome, "closedYearLines"))
    if (line.is_string()) std::cout << line.get<std::string>() << std::endl;
  // A missing key gives a null value, which is not an object, so the block is skipped. The command
  // to type is shown only when the step also gives the start and end of a year to create.
  if (const Json hors = outcome.value("horsExercice", Json()); hors.is_object()) {
    std::cout << text(hors, "message") << std::endl;
    if (const Json y = hors.value("exercice", Json()); y.is_object())
      std::cout << "Pour le créer : corvanel year create --start " << text(y, "fiscalYearStart") << " --end "
                << text(y, "fiscalYearEnd") << std::endl;
  }
  // Comes last, so that what was left out of the import is what the user reads at the end.
  printFileReport(report);
}

// An empty account means all of them, and an empty output means the file name proposed by the
// exporter, in the current directory unless that name says otherwise.
void exportOfx(CliContext& cli, const std::string& account, const std::string& output) {
  const std::string id = cli.companyId();
  store::Context& ctx = cli.books();
  const store::Record& session = ctx.state().snapshot()->find(id)->record;
  // An unknown id is refused here, before the export, with the list of ids that would have worked.
  // With no bank account at all, any id given is refused.
  if (!account.empty()) {
    bool known = false;
    for (const auto& a : arrayOr(session, "bankAccounts")) known = known || text(a, "id") == account;
    if (!known) throw CliRefusal(refuse("COMPTE_INCONNU", "Aucun compte bancaire « " + account + " »." + accountList(session)));
  }
  // The dashes are taken out for the exporter: 2025-03-14 becomes 20250314.
  std::string today = ctx.todayIso();
  std::erase(today, '-');
  const auto exported = import::exportOfx(session, account, today);
  if (!exported.ok()) throw withTitle(exported.refusal());
  const auto& written = exported.value();
  const std::string path = output.empty() ? written.fileName : output;
  // The file is written before its count is announced, in JSON as in text, so a throw from the
  // write leaves no success message behind.
  writeFileAtomically(path, written.content);
  if (cli.globals.json)
    cli.printJson(Json{{"file", path}, {"count", written.count}});
  else
    std::cout << written.count << " transaction(s) écrite(s) dans « " << path << " »." << std::endl;
}

// The trimmed name serves the label of the change and the JSON answer, while renameBankAccount
// receives the name as typed. In text mode the name shown is read back from the changed record.
void renameAccount(CliContext& cli, const std::string& account, const std::string& name) {
  store::Context& ctx = cli.books();
  const std::string id = cli.companyId();
  // Held by value from before the change, so the handler below can list the accounts whatever
  // became of the attempt.
  const store::Record session = ctx.state().snapshot()->find(id)->record;
  const std::string trimmed = text::trim(name);
  try {
    runChange(ctx, "Renommer le compte bancaire « " + trimmed + " »", id,
              [&](const Workspace& ws) { return import::renameBankAccount(ws, id, account, name); });
  } catch (CliRefusal& r) {
    // Caught by reference and rethrown with a bare throw, so the same refusal goes on with its
    // code intact and the valid ids added. Other codes pass unchanged.
    if (r.refusal.code == "COMPTE_INCONNU") r.refusal.message += " Comptes bancaires :" + accountList(session);
    throw;
  }
  const store::Record after = ctx.state().snapshot()->find(id)->record;
  if (cli.globals.json)
    cli.printJson(Json{{"id", account}, {"name", trimmed}});
  else
    std::cout << "Compte bancaire renommé : " << accountName(after, account) << "." << std::endl;
}

}  // namespace

// The option values live in shared pointers because the parser fills them after this function has
// returned. Each callback holds a copy of its pointer, which keeps the values alive as long as the
// command. The context is captured by reference and must therefore outlive the app.
void addStatementCommands(CLI::App& app, CliContext& cli) {
  auto* importCmd = commandGroup(app, "import", "Importe des données");
  {
    auto* ofx = addCommand(*importCmd, "ofx", "Relevé OFX : dans le compte qui lui correspond, un compte choisi ou un nouveau");
    auto o = std::make_shared<ImportOptions>();
    ofx->add_option("FICHIER", o->file, "Fichier OFX")->required();
    auto* account = ofx->add_option("--account", o->account, "Compte bancaire visé (identifiant)")->type_name("ID");
    auto* fresh = ofx->add_option("--new-account", o->newAccount, "Crée un nouveau compte bancaire sous ce libellé")->type_name("LIBELLÉ");
    // The parser already refuses the two together; importOfx tests it once more for options that
    // reach it by another way.
    account->excludes(fresh);
    ofx->add_option("--strategy", o->strategy, "add : ajoute sans doublons (par défaut) ; replace : écrase les transactions du compte")
        ->type_name("add|replace");
    ofx->add_flag("--limit-to-year", o->limit, "Ne garde que les transactions de l'exercice actif");
    ofx->add_option("--overlap", o->overlap,
                    "Lignes déjà importées d'un FEC (même montant, ±3 jours) : remplacer, garder-fec ou tout-garder (par défaut)")
        ->type_name("CHOIX");
    ofx->add_flag("--force", o->force,
                  "Importe même si une autre société détient déjà ce relevé, ou si l'écrasement supprime des écritures contrôlées");
    ofx->callback([&cli, o] { importOfx(cli, *o); });
  }

  auto* exportCmd = commandGroup(app, "export", "Exporte des données");
  {
    auto* ofx = addCommand(*exportCmd, "ofx", "Transactions bancaires de l'exercice actif au format OFX");
    // Two separate strings, both empty by default, which exportOfx reads as all accounts and the
    // proposed file name.
    auto account = std::make_shared<std::string>(), output = std::make_shared<std::string>();
    ofx->add_option("--account", *account, "Un seul compte bancaire (identifiant) ; par défaut tous")->type_name("ID");
    ofx->add_option("-o,--output", *output, "Fichier écrit (par défaut {société}-{fin d'exercice}.ofx)")->type_name("FICHIER");
    ofx->callback([&cli, account, output] { exportOfx(cli, *account, *output); });
  }

  auto* bank = addCommand(app, "bank", "Comptes bancaires");
  // "bank" does nothing by itself: the parser reports an error when no subcommand follows.
  bank->require_subcommand(1);
  {
    auto* rename = addCommand(*bank, "rename", "Renomme un compte bancaire (le nom de son onglet)");
    auto account = std::make_shared<std::string>(), name = std::make_shared<std::string>();
    rename->add_option("--account", *account, "Compte bancaire (identifiant)")->required()->type_name("ID");
    rename->add_option("--name", *name, "Nouveau nom")->required()->type_name("TEXTE");
    rename->callback([&cli, account, name] { renameAccount(cli, *account, *name); });
  }
}

}  // namespace corvanel::cli
