/*
 * Parses the command line, runs the chosen command and turns its outcome into an exit status,
 * while CliContext holds what the commands share. Callbacks run inside the parse call, so usage
 * errors and command refusals arrive at the same set of handlers. Resources open on demand: the
 * device store first, then the lock on the data directory, then the workspace, and the company
 * lookups build on that. A command that does not ask for the books therefore takes no lock.
 */
#include "cli/cli.hpp"
#include "assets/views.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <regex>
#include <thread>

#include "core/version.hpp"
#include "ledger/books.hpp"
#include "ledger/session.hpp"
#include "store/device_store.hpp"

namespace corvanel::cli {

std::filesystem::path CliContext::dataDir() const {
  return globals.dataDir.empty() ? store::defaultDataDir() : std::filesystem::path(globals.dataDir);
}

store::Context& CliContext::context() {
  // Creation waits for the first use because the context object exists before parsing, when --data
  // has not been filled in yet.
  if (!ctx_) ctx_ = std::make_unique<store::Context>(dataDir());
  return *ctx_;
}

namespace {

// One program at a time works on a device's books: each holds its copy in memory and writes whole company
// rows, so two at once would overwrite each other's acknowledged changes. The lock goes with the process.
int lockDataDir(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  const auto file = dir / "corvanel.lock";
  // O_CLOEXEC keeps the descriptor out of programs started by exec; an inherited copy would hold
  // the lock after this process had ended.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;  // nowhere to put it (a full disk): nothing is written there either
  // A steady clock keeps the deadline right even if the system time is changed during the wait.
  const auto until = std::chrono::steady_clock::now() + wait;
  // LOCK_NB makes flock return at once, so the loop can apply its own deadline. The first attempt
  // comes before the deadline test, so even a zero wait tries once.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Only a lock held elsewhere or an interrupted call is worth retrying. Another error ends the
    // wait and returns the descriptor as it is, and the command goes on.
    if (errno != EWOULDBLOCK && errno != EINTR) return fd;
    // The descriptor is closed here because lockFd_ has not received it yet, so the destructor of
    // CliContext could not do it.
    if (std::chrono::steady_clock::now() >= until) {
      ::close(fd);
      throw CliRefusal(refuse("DONNEES_OCCUPEES", "Les données de cet appareil (" + dir.string() +
                                                      ") sont ouvertes par un autre programme corvanel (par exemple "
                                                      "« corvanel serve ») : rien n'a été modifié. Fermez-le, ou "
                                                      "faites la modification depuis son adresse."));
    }
    // With the ten-second wait given by books(), this pause allows about 500 attempts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fd;
}

}  // namespace

CliContext::~CliContext() {
  // The explicit reset is needed because members are destroyed after this body, when the close
  // below would already have released the lock.
  ctx_.reset();  // its last saves are made while the lock is held
  if (lockFd_ >= 0) ::close(lockFd_);
}

store::Context& CliContext::books() {
  store::Context& ctx = context();
  if (!booksOpen_) {
    // The lock comes before the workspace is read, so the copy in memory cannot be outdated by
    // another corvanel program. If openBooks throws, the descriptor is kept and booksOpen_ stays
    // false, so a later call tries again without locking twice.
    if (lockFd_ < 0) lockFd_ = lockDataDir(dataDir(), kDataLockWait);
    const auto outcome = ledger::openBooks(ctx);
    if (!outcome.corruptCopy.empty())
      std::cerr << "corvanel : les données enregistrées étaient illisibles ; une copie est gardée sous « "
                << outcome.corruptCopy << " »." << std::endl;
    booksOpen_ = true;
  }
  return ctx;
}

CliRefusal withTitle(Refusal r) {
  // run() prints the message alone, so the title has to be folded into it. The title field is left
  // in place, so applying this twice would prefix it twice.
  if (!r.title.empty()) r.message = r.title + " : " + r.message;
  return CliRefusal(std::move(r));
}

std::string CliContext::companyId() {
  // One snapshot serves both the active id and the lookup, so the two cannot disagree.
  const auto ws = books().state().snapshot();
  const std::string id = globals.company.empty() ? ws->activeSessionId : globals.company;
  if (id.empty())
    throw CliRefusal(refuse("AUCUNE_SOCIETE", "Aucune société : créez-en une avec « corvanel company create »."));
  // This covers a stored active id as well as one given with --company. Callers rely on it when
  // they dereference the result of find().
  if (!ws->find(id)) throw CliRefusal(store::refusals::unknownCompany(id));
  return id;
}

// The shared pointer keeps the session alive after the temporary snapshot is gone.
std::shared_ptr<const store::Session> CliContext::company() { return books().state().snapshot()->find(companyId()); }

void CliContext::printJson(const Json& value) const { std::cout << json::stringify(value, {2, false}) << std::endl; }

void frenchHelp(CLI::App& app) {
  app.set_help_flag("-h,--help", "Affiche cette aide");
  auto fmt = app.get_formatter();
  fmt->label("Usage", "Utilisation");
  fmt->label("OPTIONS", "OPTIONS");
  fmt->label("SUBCOMMAND", "COMMANDE");
  fmt->label("SUBCOMMANDS", "COMMANDES");
  fmt->label("REQUIRED", "OBLIGATOIRE");
  fmt->label("Positionals", "Arguments");
  fmt->label("Needs", "Requiert");
  fmt->label("Excludes", "Exclut");
  // These defaults are copied into an option when it is added, so this must run before the command
  // declares its own.
  app.option_defaults()->group("Options");
}

CLI::App* addCommand(CLI::App& parent, const std::string& name, const std::string& description) {
  CLI::App* cmd = parent.add_subcommand(name, description);
  cmd->group("Commandes");
  frenchHelp(*cmd);
  return cmd;
}

CLI::App* commandGroup(CLI::App& parent, const std::string& name, const std::string& description) {
  // With a filter, get_subcommands searches the declared commands; without one it returns those
  // found on the line, which would be none at registration time.
  for (CLI::App* sub : parent.get_subcommands([](CLI::App*) { return true; }))
    if (sub->get_name() == name) return sub;
  CLI::App* cmd = addCommand(parent, name, description);
  cmd->require_subcommand(1);
  return cmd;
}

namespace {

// The parsing library words its errors in English; the usual ones are said in French, naming what it names.
std::string usageMessage(const CLI::ParseError& e) {
  // The error's type picks the family and the patterns extract the names. When the library's
  // wording does not match, its own text is shown in brackets, so no detail is lost.
  const std::string what = e.what();
  std::smatch m;
  static const std::regex extras(R"(^The following arguments? (?:was|were) not expected: (.*)$)");
  static const std::regex required(R"(^(\S+) is required$)");
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    if (std::regex_match(what, m, extras)) return "Argument inattendu : " + m[1].str() + ".";
    return "Argument inattendu (" + what + ").";
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    // "--name is required" matches and yields "--name". "A subcommand is required" does not,
    // because the pattern allows no space before "is", and it falls to the next test.
    if (std::regex_match(what, m, required)) return "Option obligatoire manquante : " + m[1].str() + ".";
    if (what.find("subcommand") != std::string::npos) return "Commande manquante : voyez la liste des commandes.";
    return "Option ou commande obligatoire manquante (" + what + ").";
  }
  if (dynamic_cast<const CLI::ConversionError*>(&e) || dynamic_cast<const CLI::ValidationError*>(&e)) {
    static const std::regex range(R"(^(\S+): Value (.*) not in range (\S+) to (\S+)$)");
    // "--n: Value 15 not in range 1 to 12" becomes "Valeur invalide pour --n : « 15 » (attendu de
    // 1 à 12)."
    if (std::regex_match(what, m, range))
      return "Valeur invalide pour " + m[1].str() + " : « " + m[2].str() + " » (attendu de " + m[3].str() + " à " + m[4].str() + ").";
    return "Valeur invalide (" + what + ").";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) return "Nombre d'arguments incorrect (" + what + ").";
  return "Commande incorrecte (" + what + ").";
}

}  // namespace

int run(int argc, char** argv) {
  assets::installComputedLines();
  CLI::App app{"corvanel — la comptabilité des petites sociétés françaises", "corvanel"};
  frenchHelp(app);
  // Zero commands must be accepted by the parser so that `corvanel --version` works alone; a line
  // with neither is dealt with after parsing.
  app.require_subcommand(0, 1);
  // The global options are valid anywhere on the line (`corvanel fec balance F --json`): a sub-command hands the
  // options it does not know to its parent. Sub-commands inherit this when they are added.
  app.fallthrough();
  // Declared outside the try block because the handlers read globals.json. Its destructor runs on
  // each return from here and releases the lock.
  CliContext cli;
  app.add_option("--data", cli.globals.dataDir, "Dossier des données de cet appareil")->type_name("DOSSIER");
  app.add_option("--company", cli.globals.company, "Société visée (par défaut : la société active)")
      ->type_name("ID");
  app.add_flag("--json", cli.globals.json, "Sortie JSON sur la sortie standard");
  bool version = false;
  app.add_flag("--version", version, "Affiche la version");

  addServeCommand(app, cli);
  addCompanyCommands(app, cli);
  addBookCommands(app, cli);
  addJournalCommands(app, cli);
  addStatementCommands(app, cli);
  addRuleCommands(app, cli);
  addFecCommands(app, cli);
  addAssetCommands(app, cli);
  addVaultCommands(app, cli);
  addBackupCommands(app, cli);
  addUpdateCommands(app, cli);

  try {
    // The command itself runs in this call, through its callback.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // The help exceptions derive from ParseError, so they must be caught before it or a request
    // for help would end as a usage error. help() describes the sub-command selected on the line,
    // if there is one.
    std::cout << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    std::cerr << "corvanel : " << usageMessage(e) << "\nVoir « corvanel --help »." << std::endl;
    return kExitUsage;
  } catch (const CliRefusal& r) {
    // With --json the refusal goes to standard output as data, and the message still goes to
    // standard error.
    if (cli.globals.json)
      std::cout << json::stringify(r.refusal.toJson()) << std::endl;
    std::cerr << "corvanel : " << r.refusal.message << std::endl;
    return kExitRefused;
  } catch (const store::StoreError& e) {
    std::cerr << "corvanel : " << e.what() << std::endl;
    return kExitRefused;
  }
  // Tested before the missing-command case, so that --version alone ends with status 0 instead of
  // the help and status 2.
  if (version) {
    if (cli.globals.json) {
      Json j = Json::object();
      j["product"] = kProductName;
      j["version"] = kVersion;
      cli.printJson(j);
    } else {
      std::cout << kProductName << ' ' << kVersion << std::endl;
    }
    return kExitOk;
  }
  // Without a filter this lists the commands found on the line, so empty means none was given.
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace corvanel::cli
