/*
 * Puts commands for fiscal years, the change log and undo on the command line. Registering them
 * does no work on the books: it declares options and stores callbacks, which run later while the
 * arguments are parsed. A callback reads the company from a snapshot of the workspace, and a
 * change goes through the shared helpers that turn a refusal or a failed save into a CliRefusal.
 * That exception travels up to run(), which prints it and sets the exit status, so the callbacks
 * here return no status of their own.
 */
#include <iomanip>
#include <iostream>

#include "cli/cli.hpp"
#include "ledger/balance.hpp"
#include "ledger/books.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/undo.hpp"

namespace corvanel::cli {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::text;
using store::Workspace;

namespace {

// A status other than the two tested, an empty one included, reads as "Ouvert".
const char* statusText(const std::string& s) {
  return s == "declare" ? "Déclaré" : s == "cloture" ? "Clôturé" : "Ouvert";
}

// A year named by its id, or by its end year when that is unambiguous.
std::string resolveYear(const store::Record& session, const std::string& ref) {
  // The ledger:: prefix matters: this function has the same name and parameters, so an unqualified
  // call would find it again.
  auto w = ledger::resolveYear(session, ref);
  if (!w.ok()) throw CliRefusal(w.refusal());
  return w.value().id;
}

}  // namespace

void addBookCommands(CLI::App& app, CliContext& cli) {
  auto* year = addCommand(app, "year", "Exercices : lister, créer, choisir, rouvrir");
  year->require_subcommand(1);

  addCommand(*year, "list", "Liste les exercices de la société (* : l'exercice actif)")->callback([&cli] {
    const std::string id = cli.companyId();
    // companyId() has already refused an id the workspace does not hold, which is why the result
    // of find() is used without a null test.
    const auto s = cli.books().state().snapshot()->find(id);
    const std::string active = text(s->record, "activeExerciseId");
    const auto views = ledger::yearList(s->record);
    if (cli.globals.json) {
      Json list = Json::array();
      for (const auto& v : views)
        list.push_back(Json{{"id", text(v.year, "id")},
                            {"label", text(v.year, "label")},
                            {"fiscalYearStart", text(v.year, "fiscalYearStart")},
                            {"fiscalYearEnd", text(v.year, "fiscalYearEnd")},
                            {"status", v.status},
                            {"active", text(v.year, "id") == active}});
      cli.printJson(list);
      return;
    }
    // setw applies to the next item written and then resets, so it is repeated for each padded
    // column, while std::left stays in force.
    for (const auto& v : views)
      std::cout << (text(v.year, "id") == active ? "* " : "  ") << std::left << std::setw(18) << text(v.year, "id")
                << text(v.year, "fiscalYearStart") << " → " << text(v.year, "fiscalYearEnd") << "  "
                << std::setw(20) << text(v.year, "label") << statusText(v.status) << std::endl;
  });

  {
    auto* create = addCommand(*year, "create", "Crée un exercice et le rend actif");
    // The parser keeps a reference to each of these strings and fills it after this function has
    // returned. Shared ownership, copied into the callback, keeps them alive until then; plain
    // locals would dangle.
    auto start = std::make_shared<std::string>(), end = std::make_shared<std::string>(),
         label = std::make_shared<std::string>();
    create->add_option("--start", *start, "Date d'ouverture (AAAA-MM-JJ)")->required()->type_name("DATE");
    create->add_option("--end", *end, "Date de clôture (AAAA-MM-JJ)")->required()->type_name("DATE");
    create->add_option("--label", *label, "Nom de l'exercice")->type_name("TEXTE");
    create->callback([&cli, start, end, label] {
      const std::string id = cli.companyId();
      store::Context& ctx = cli.books();
      const auto op = ledger::opContext(ctx);
      // A closing date of 2024-12-31 gives the label "Création exercice 2024". The label is built
      // before createYear sees the date, and substr from position 0 accepts a shorter text, so a
      // malformed date reaches createYear instead of throwing here.
      runChange(ctx, "Création exercice " + end->substr(0, 4), id,
                [&](const Workspace& ws) { return ledger::createYear(ws, id, *start, *end, *label, op); });
      // The change yields a workspace, not an id, so the new id is read back from a fresh
      // snapshot. This relies on createYear making the new year the active one.
      const auto s = ctx.state().snapshot()->find(id);
      const std::string created = text(s->record, "activeExerciseId");
      if (cli.globals.json)
        cli.printJson(Json{{"id", created}});
      else
        std::cout << created << std::endl;
    });
  }

  {
    auto* use = addCommand(*year, "use", "Rend un exercice actif (identifiant ou année de clôture)");
    auto ref = std::make_shared<std::string>();
    use->add_option("EXERCICE", *ref, "Identifiant ou année")->required();
    use->callback([&cli, ref] {
      const std::string id = cli.companyId();
      store::Context& ctx = cli.books();
      // The year is resolved before the change starts, so an unknown or ambiguous reference
      // refuses without touching the books. switchYear receives the resolved id, while the undo
      // label keeps what the user typed.
      const std::string yearId = resolveYear(ctx.state().snapshot()->find(id)->record, *ref);
      runChange(ctx, "Bascule vers exercice " + *ref, id, [&](const Workspace& ws) { return ledger::switchYear(ws, id, yearId); });
    });
  }

  {
    auto* reopen = addCommand(*year, "reopen", "Rouvre un exercice clôturé (le motif est inscrit à l'historique)");
    auto key = std::make_shared<std::string>(), motif = std::make_shared<std::string>();
    reopen->add_option("ANNEE", *key, "Année de clôture de l'exercice")->required();
    reopen->add_option("--motif", *motif, "Motif de la réouverture")->required()->type_name("TEXTE");
    reopen->callback([&cli, key, motif] {
      const std::string id = cli.companyId();
      store::Context& ctx = cli.books();
      const auto op = ledger::opContext(ctx);
      // Unlike `use`, the key is passed on as typed, without going through resolveYear.
      runChange(ctx, "Réouverture de l'exercice " + *key, id, [&](const Workspace& ws) {
        return ledger::reopenYear(ws, id, *key, *motif, ledger::localAuthor("saisie", "ligne de commande"), op);
      });
    });
  }

  auto* log = addCommand(app, "log", "Historique des modifications");
  log->require_subcommand(1);
  addCommand(*log, "verify", "Vérifie le chaînage de l'historique (statut 1 s'il est altéré)")->callback([&cli] {
    const std::string id = cli.companyId();
    store::Context& ctx = cli.books();
    const auto s = ctx.state().snapshot()->find(id);
    // The entries come from the company's record and the expected head from the device store, so
    // the check compares two separately kept values.
    const auto check = ledger::verifyLog(arrayOr(s->record, "journalModifs"), ledger::storedLogHead(ctx.device(), id));
    // The JSON report is printed before the result is judged, so a failed check still delivers its
    // details.
    if (cli.globals.json) cli.printJson(check.toJson());
    if (!check.ok) throw CliRefusal(refuse("HISTORIQUE_ALTERE", ledger::logCheckTitle(check) + " : " + ledger::logCheckDetail(check)));
    if (!cli.globals.json)
      std::cout << "Historique intègre : " << arrayOr(s->record, "journalModifs").size() << " entrée(s)." << std::endl;
  });

  addCommand(app, "undo", "Annule la dernière action enregistrée")->callback([&cli] {
    // undoLast works on the context directly and not through runChange, hence the refusal test and
    // checkSaved here. No company id is passed, so --company does not choose what is undone.
    auto r = ledger::undoLast(cli.books(), ledger::localAuthor("saisie", "ligne de commande"));
    if (!r.ok()) throw CliRefusal(r.refusal());
    checkSaved(cli.books());
    const std::string& label = r.value();
    if (cli.globals.json)
      cli.printJson(Json{{"label", label}});
    else
      std::cout << "Annulé : " << label << std::endl;
  });
}

}  // namespace corvanel::cli
