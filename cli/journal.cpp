/*
 * Declares the commands on bank entries, miscellaneous operations (OD), the balance, the general
 * ledger and the journal. The commands that change the books hand runChange a function from the
 * current workspace to a new one, and bring a report or an id out of it through a captured local.
 * The commands that only read take a record from the current snapshot and let the ledger functions
 * compute on it. Results go to standard output as text, JSON or CSV, and refusals leave a callback
 * as a thrown CliRefusal.
 */
#include <iomanip>
#include <iostream>

#include "cli/cli.hpp"
#include "core/text.hpp"
#include "ledger/balance.hpp"
#include "ledger/books.hpp"
#include "ledger/entries.hpp"
#include "ledger/json_util.hpp"

namespace corvanel::cli {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::text;
using store::Workspace;

namespace {

// Passed to each of the four changes made below, so they all carry the same author.
ledger::Author cliAuthor() { return ledger::localAuthor("saisie", "ligne de commande"); }

// The fiscal year named on the command line (id or end year), else the active one.
ledger::YearWindow yearWindow(const store::Record& session, const std::string& year) {
  auto w = ledger::resolveYear(session, year);
  // The refusal becomes an exception here, so callers can use the returned window without testing
  // it.
  if (!w.ok()) throw CliRefusal(w.refusal());
  return std::move(w.value());
}

std::string amount(double x) { return text::formatNumber(x, 2); }

}  // namespace

// Nothing runs at this point except the declarations: CLI11 calls the callbacks while parsing,
// after this function has returned. Option values therefore live in shared_ptrs that the callbacks
// copy, which keeps the targets bound by add_option and add_flag alive. cli is captured by
// reference and must outlive the parsing.
void addJournalCommands(CLI::App& app, CliContext& cli) {
  auto* entries = addCommand(app, "entries", "Écritures bancaires et OD");
  // Exactly one subcommand is needed: "entries" alone is a usage error.
  entries->require_subcommand(1);
  {
    auto* validate = addCommand(*entries, "validate", "Contrôle des écritures (chacune passe ses propres vérifications)");
    auto all = std::make_shared<bool>(false);
    auto keys = std::make_shared<std::vector<std::string>>();
    validate->add_flag("--all", *all, "Toutes les écritures à contrôler");
    validate->add_option("CLE", *keys, "Clés des lignes bancaires ({compte}::{fitid}) ou identifiants d'OD");
    validate->callback([&cli, all, keys] {
      // This must be refused here, because below an empty list of keys is what stands for "all
      // entries". Without the test, forgetting the keys would act like --all.
      if (!*all && keys->empty())
        throw CliRefusal(refuse("USAGE", "Donnez des clés d'écritures, ou --all pour toutes."));
      const std::string id = cli.companyId();
      store::Context& ctx = cli.books();
      Json report;
      runChange(ctx, "Contrôle des écritures", id, [&](const Workspace& ws) -> Result<Workspace> {
        // --all wins when keys are given as well: they are dropped and the empty list is passed.
        auto rep = ledger::validateMany(ws, id, *all ? std::vector<std::string>{} : *keys, cliAuthor(), ledger::opContext(ctx));
        // runChange's function can return only a workspace, so the report is copied to the outer
        // variable for printing afterwards.
        report = rep.toJson();
        return std::move(rep.workspace);
      });
      if (cli.globals.json) {
        cli.printJson(report);
      } else {
        std::cout << report["validated"].size() << " écriture(s) contrôlée(s)." << std::endl;
        for (const auto& r : report["refused"])
          std::cout << "  refusée " << text(r, "key") << " : " << text(r, "message") << std::endl;
      }
      // Thrown last, once the change has been run and the report printed, so the user sees the
      // details before the command fails. With --all, refused entries are listed but do not make
      // the command fail; with named keys, a single refused one does.
      if (!report["refused"].empty() && !*all) throw CliRefusal(refuse("REFUSEES", "Certaines écritures n'ont pas été contrôlées."));
    });
  }

  {
    auto* list = addCommand(*entries, "list", "Lignes de relevé et leurs écritures (clé, date, libellé, montant, état, compte)");
    auto state = std::make_shared<std::string>();
    list->add_option("--state", *state, "brute, pre-remplie ou comptabilisee")->type_name("ETAT");
    list->callback([&cli, state] {
      const std::string id = cli.companyId();
      const store::Record& session = cli.books().state().snapshot()->find(id)->record;
      // Starts as an array and not as null, so that a list without a match still prints [] in
      // JSON.
      Json out = Json::array();
      for (const auto& v : ledger::bankLineViews(session)) {
        // No --state means no filter. Otherwise the name must match exactly.
        if (!state->empty() && ledger::stateName(v.state) != *state) continue;
        if (cli.globals.json) {
          out.push_back(v.toJson());
          continue;
        }
        // The first account of the entry that differs from the bank account. With bank account 512
        // and lines on 512, 6262 and 44566, it is 6262: once counterpart is filled, the empty()
        // test keeps later lines from replacing it. It stays blank when no line has another
        // account.
        std::string counterpart;
        for (const auto& l : arrayOr(v.entry, "lines"))
          if (const std::string a = text(l, "account"); counterpart.empty() && a != v.bankCompte) counterpart = a;
        // setw applies to the next item only, while left and right last until changed, which is
        // why the alignment is switched around each amount. Cutting the name at 34 in a column of
        // 36 keeps a gap before the next one.
        std::cout << v.key << "  " << v.date << "  " << std::left << std::setw(36) << v.name.substr(0, 34) << std::right
                  << std::setw(14) << amount(v.amount) << "  " << std::left << std::setw(14) << ledger::stateName(v.state)
                  << counterpart << std::endl;
      }
      if (cli.globals.json) cli.printJson(out);
    });
  }
  {
    auto* account = addCommand(*entries, "account", "Choisit le compte de contrepartie d'une ligne de relevé");
    auto key = std::make_shared<std::string>(), compte = std::make_shared<std::string>();
    account->add_option("CLE", *key, "Clé de la ligne ({compte}::{fitid})")->required();
    account->add_option("COMPTE", *compte, "Compte de contrepartie")->required();
    account->callback([&cli, key, compte] {
      const std::string id = cli.companyId();
      store::Context& ctx = cli.books();
      // Described before the change runs, because the text serves both as the label of the change
      // and in the message printed afterwards.
      const std::string what = ledger::describeEntry(ctx.state().snapshot()->find(id)->record, *key);
      runChange(ctx, "Compte " + *compte + " pour " + what, id, [&](const Workspace& ws) {
        return ledger::chooseAccount(ws, id, *key, *compte, cliAuthor(), ledger::opContext(ctx));
      });
      if (cli.globals.json)
        cli.printJson(Json{{"key", *key}, {"account", *compte}});
      else
        std::cout << "Compte " << *compte << " pour " << what << "." << std::endl;
    });
  }
  {
    auto* unvalidate = addCommand(*entries, "unvalidate", "Retire le contrôle de lignes de relevé");
    auto keys = std::make_shared<std::vector<std::string>>();
    // required() already guarantees at least one key, so the callback needs no test for an empty
    // list as in validate.
    unvalidate->add_option("CLE", *keys, "Clés des lignes bancaires ({compte}::{fitid})")->required();
    unvalidate->callback([&cli, keys] {
      const std::string id = cli.companyId();
      store::Context& ctx = cli.books();
      Json report;
      runChange(ctx, "Retrait du contrôle de " + std::to_string(keys->size()) + " écriture(s)", id,
                [&](const Workspace& ws) -> Result<Workspace> {
                  // The false asks for the validation to be withdrawn. The report has the same
                  // shape as for validate, so here its "validated" list is what gets counted as
                  // set back.
                  auto rep = ledger::setBankValidations(ws, id, *keys, false, cliAuthor(), ledger::opContext(ctx));
                  report = rep.toJson();
                  return std::move(rep.workspace);
                });
      if (cli.globals.json) {
        cli.printJson(report);
      } else {
        std::cout << report["validated"].size() << " écriture(s) remise(s) à traiter." << std::endl;
        for (const auto& r : report["refused"])
          std::cout << "  refusée " << text(r, "key") << " : " << text(r, "message") << std::endl;
      }
      // There is no --all here: the keys were all named by the user, so one refused key is enough
      // to make the command fail, after the report is printed.
      if (!report["refused"].empty()) throw CliRefusal(refuse("REFUSEES", "Certaines écritures n'ont pas été remises à traiter."));
    });
  }

  auto* od = addCommand(app, "od", "Opérations diverses");
  od->require_subcommand(1);
  {
    auto* add = addCommand(*od, "add", "Saisit une OD (brouillon)");
    auto dateOpt = std::make_shared<std::string>(), label = std::make_shared<std::string>(),
         piece = std::make_shared<std::string>();
    auto lines = std::make_shared<std::vector<std::string>>();
    add->add_option("--date", *dateOpt, "Date (AAAA-MM-JJ ou JJ/MM/AAAA)")->required()->type_name("DATE");
    add->add_option("--label", *label, "Libellé")->required()->type_name("TEXTE");
    add->add_option("--piece", *piece, "Référence de pièce")->type_name("TEXTE");
    add->add_option("--line", *lines, "Ligne COMPTE:DEBIT:CREDIT (montants « 12,50 » acceptés)")->required()->type_name("LIGNE");
    add->callback([&cli, dateOpt, label, piece, lines] {
      Json parsed = Json::array();
      for (const auto& l : *lines) {
        // Finds the two colons. If the first is missing, the second search starts at npos and
        // finds nothing either, so both tests below hold. For "6262:12,50:", a is 4 and b is 10,
        // giving account "6262", debit "12,50" and an empty credit. Colons after the second stay
        // in the credit text.
        const auto a = l.find(':'), b = l.find(':', a == std::string::npos ? a : a + 1);
        if (a == std::string::npos || b == std::string::npos)
          throw CliRefusal(refuse("LIGNE_ILLISIBLE", "Ligne illisible « " + l + " » : attendu COMPTE:DEBIT:CREDIT."));
        // Amounts are kept as typed, in text form; no number is parsed here.
        parsed.push_back(Json{{"account", l.substr(0, a)}, {"debit", l.substr(a + 1, b - a - 1)}, {"credit", l.substr(b + 1)}});
      }
      // The company is looked up only after every line has been split, so a malformed one is
      // reported first.
      const std::string id = cli.companyId();
      store::Context& ctx = cli.books();
      std::string odId;
      runChange(ctx, "Saisie d'une OD", id, [&](const Workspace& ws) -> Result<Workspace> {
        auto r = ledger::addOd(ws, id, Json{{"date", *dateOpt}, {"label", *label}, {"pieceRef", *piece}, {"lines", parsed}},
                               cliAuthor(), ledger::opContext(ctx));
        // A refusal is handed back as runChange's result, not thrown from inside the change. odId
        // is set only when the OD was added.
        if (!r.ok()) return r.refusal();
        odId = r.value().second;
        return std::move(r.value().first);
      });
      if (cli.globals.json)
        cli.printJson(Json{{"id", odId}});
      else
        std::cout << odId << std::endl;
    });
  }

  {
    auto* list = addCommand(*od, "list", "Les OD, les plus récentes d'abord, avec le total de leurs lignes");
    auto filter = std::make_shared<std::string>(), search = std::make_shared<std::string>();
    // The parser rejects other values, so listOds receives one of these three words or, without
    // the option, an empty string.
    list->add_option("--filter", *filter, "brouillons, controlees ou exercice (datées dans l'exercice actif)")
        ->check(CLI::IsMember({"brouillons", "controlees", "exercice"}))
        ->type_name("FILTRE");
    list->add_option("--search", *search, "Texte cherché dans le libellé et la pièce")->type_name("TEXTE");
    list->callback([&cli, filter, search] {
      const std::string id = cli.companyId();
      const auto s = cli.books().state().snapshot()->find(id);
      const ledger::OdList ods = ledger::listOds(s->record, *filter, *search);
      if (cli.globals.json) return cli.printJson(ods.toJson());
      for (const auto& o : ods.ods) {
        // These totals cover the lines of one OD; the closing line uses the totals that listOds
        // computed.
        const auto t = ledger::lineTotals(arrayOr(o, "lines"));
        std::cout << text(o, "date") << "  " << std::left << std::setw(24) << text(o, "id") << std::setw(40)
                  << text(o, "label").substr(0, 38) << std::right << std::setw(14) << amount(t.debit) << std::setw(14)
                  << amount(t.credit) << "  " << (ledger::jsonutil::truthy(o, "validated") ? "contrôlée" : "brouillon")
                  << std::endl;
      }
      std::cout << ods.ods.size() << " OD · total débit " << amount(ods.totalDebit) << " · total crédit "
                << amount(ods.totalCredit) << std::endl;
    });
  }

  {
    auto* balance = addCommand(app, "balance", "Balance générale de l'exercice");
    auto year = std::make_shared<std::string>();
    auto csv = std::make_shared<bool>(false);
    balance->add_option("--year", *year, "Exercice (identifiant ou année de clôture ; par défaut l'actif)")->type_name("ANNEE");
    balance->add_flag("--csv", *csv, "Écrit " + ledger::balanceCsvFileName() + " sur la sortie standard");
    balance->callback([&cli, year, csv] {
      const std::string id = cli.companyId();
      store::Context& ctx = cli.books();
      const store::Record& session = ctx.state().snapshot()->find(id)->record;
      const auto w = yearWindow(session, *year);
      // The date is derived from the year window and today's date. The ledger command derives it
      // the same way, so both commands stop at the same date for a given year and day.
      const auto b = ledger::computeBalance(session, w.id, ledger::screenInstantDate(w, ctx.todayIso()));
      // Tested before the JSON flag, so --csv wins when both are given.
      if (*csv) {
        std::cout << ledger::balanceCsv(b);
        return;
      }
      if (cli.globals.json) {
        Json lines = Json::array();
        for (const auto& l : b.lines) lines.push_back(l.toJson());
        cli.printJson(lines);
        return;
      }
      std::cout << "Balance " << w.start << " → " << w.end << std::endl;
      for (const auto& l : b.lines)
        std::cout << std::left << std::setw(9) << l.account << std::setw(44) << l.lib.substr(0, 42) << std::right
                  << std::setw(16) << amount(l.debit) << std::setw(16) << amount(l.credit) << std::setw(16) << amount(l.solde)
                  << std::endl;
      std::cout << "Total débit " << amount(b.totalDebit) << " · total crédit " << amount(b.totalCredit) << " · "
                << (b.balanced ? "équilibrée" : "NON équilibrée") << std::endl;
    });
  }

  {
    auto* ledgerCmd = addCommand(app, "ledger", "Grand livre d'un compte");
    auto account = std::make_shared<std::string>(), year = std::make_shared<std::string>();
    ledgerCmd->add_option("COMPTE", *account, "Numéro de compte")->required();
    ledgerCmd->add_option("--year", *year, "Exercice (par défaut l'actif)")->type_name("ANNEE");
    ledgerCmd->callback([&cli, account, year] {
      const std::string id = cli.companyId();
      store::Context& ctx = cli.books();
      const store::Record& session = ctx.state().snapshot()->find(id)->record;
      const auto w = yearWindow(session, *year);
      // The lines of the whole year window are assembled first, then generalLedger works on them
      // for the one account asked for.
      const auto l = ledger::generalLedger(session, *account, ledger::assembleLines(session, w, ledger::screenInstantDate(w, ctx.todayIso())));
      if (cli.globals.json) {
        cli.printJson(l.toJson());
        return;
      }
      std::cout << l.account << " " << l.lib << std::endl;
      for (const auto& line : l.lines)
        std::cout << line.date << "  " << std::left << std::setw(4) << line.journal << std::setw(40) << line.label.substr(0, 38)
                  << std::right << std::setw(14) << amount(line.debit) << std::setw(14) << amount(line.credit) << std::setw(14)
                  << amount(line.soldeCumule) << "  " << line.lettre << std::endl;
      std::cout << "Solde " << amount(l.solde) << std::endl;
    });
  }

  {
    auto* journal = addCommand(app, "journal", "Journal de l'exercice");
    auto csv = std::make_shared<bool>(false);
    auto year = std::make_shared<std::string>();
    // Being required, the flag makes a plain "journal" fail at parsing, before the callback runs.
    journal->add_flag("--csv", *csv, "Écrit " + ledger::journalCsvFileName() + " sur la sortie standard")->required();
    journal->add_option("--year", *year, "Exercice (par défaut l'actif)")->type_name("ANNEE");
    journal->callback([&cli, year, csv] {
      (void)csv;  // the flag only states the format: the journal is written as CSV
      const std::string id = cli.companyId();
      const store::Record& session = cli.books().state().snapshot()->find(id)->record;
      // Only the year window is passed, without the date derived from today that balance and
      // ledger use. The global JSON flag is not consulted: the output is CSV either way.
      std::cout << ledger::journalCsv(session, yearWindow(session, *year));
    });
  }
}

}  // namespace corvanel::cli
