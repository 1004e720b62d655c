// corvanel rules list|add|test, corvanel categorise.
#include <iostream>
#include <memory>

#include "cli/cli.hpp"
#include "core/text.hpp"
#include "import/placement.hpp"
#include "ledger/books.hpp"
#include "ledger/categorise.hpp"
#include "ledger/entries.hpp"
#include "ledger/json_util.hpp"

namespace corvanel::cli {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::text;
using store::Workspace;

namespace {

ledger::Author cliAuthor() { return ledger::localAuthor("saisie", "ligne de commande"); }

// Any value other than the two known ones, including none, gives an empty string, which the caller
// takes as "print no restriction".
std::string direction(const std::string& sens) {
  if (sens == "debit") return "sorties seules";
  if (sens == "credit") return "entrées seules";
  return "";
}

void printIssues(const Json& issues) {
  for (const auto& i : issues)
    std::cout << "  ⚠ règle " << text(i, "ruleId") << " (" << text(i, "pattern") << ") : " << text(i, "message") << std::endl;
}

// Shared by "rules add" and "categorise". Prints nothing when the report says the pass did not
// run, or lacks the "ran" field.
void printRecategorised(const Json& report) {
  if (!report.value("ran", false)) return;
  std::cout << report["updated"].size() << " opération(s) recatégorisée(s)." << std::endl;
  printIssues(report["issues"]);
}

}  // namespace

// Declares the commands and returns; the callbacks run later, during parsing, and hold their
// option values through shared_ptrs. The two that change data follow one order: call
// changeRulesChange, throw if it refused, call checkSaved, and only then report success.
void addRuleCommands(CLI::App& app, CliContext& cli) {
  auto* rules = addCommand(app, "rules", "Règles de catégorisation des opérations bancaires");
  rules->require_subcommand(1);

  auto* list = addCommand(*rules, "list", "Les règles de la société, puis les règles intégrées");
  list->callback([&cli] {
    const auto s = cli.company();
    const store::Record& session = s->record;
    // Built for both output modes: printed as it is in JSON, or walked below to produce the text.
    // The user's rules come first, then the shared pack, then the company's.
    Json out{{"user", arrayOr(session, "rules")}, {"packs", Json::array()}};
    for (const ledger::RulePack* pack : {&ledger::sharedRulePack(), &ledger::companyRulePack(session)})
      out["packs"].push_back(Json{{"id", pack->id}, {"title", pack->title}, {"rules", pack->rules}});
    if (cli.globals.json) return cli.printJson(out);
    const auto print = [&](const Json& r) {
      const std::string account = text(r, "account");
      // An account equal to kSplitLoan is a marker and not an account number, so it is shown in
      // words.
      std::cout << "  " << text(r, "id") << "  /" << text(r, "pattern") << "/  → "
                << (account == ledger::kSplitLoan ? "split prêt" : account) << "  " << text(r, "label");
      if (const std::string d = direction(text(r, "sens")); !d.empty()) std::cout << "  (" << d << ")";
      std::cout << std::endl;
    };
    std::cout << "Mes règles — appliquées en premier · " << out["user"].size() << std::endl;
    for (const auto& r : out["user"]) print(r);
    for (const auto& p : out["packs"]) {
      std::cout << p["title"].get<std::string>() << std::endl;
      for (const auto& r : p["rules"]) print(r);
    }
  });

  auto* add = addCommand(*rules, "add", "Ajoute une règle (appliquée avant les règles intégrées)");
  auto pattern = std::make_shared<std::string>(), account = std::make_shared<std::string>(),
       label = std::make_shared<std::string>(), sens = std::make_shared<std::string>(),
       contains = std::make_shared<std::string>();
  auto* byPattern =
      add->add_option("--pattern", *pattern, "Motif (expression régulière, insensible à la casse)")->type_name("REGEX");
  auto* byWords = add->add_option("--contains", *contains,
                                  "Mots cherchés tels quels, sans distinction de casse ni d'accents (ex : \"taxe foncière\")")
                      ->type_name("TEXTE");
  // Giving both options is a parsing error. Giving neither, or an empty text, gets past the parser
  // and is caught in the callback.
  byPattern->excludes(byWords);
  add->add_option("--account", *account, "Compte de contrepartie")->required()->type_name("NUM");
  add->add_option("--label", *label, "Libellé des écritures (par défaut celui du compte)")->type_name("TEXTE");
  add->add_option("--sens", *sens, "debit : sorties seules ; credit : entrées seules")
      ->check(CLI::IsMember({"debit", "credit"}))
      ->type_name("SENS");
  add->callback([&cli, pattern, account, label, sens, contains] {
    const std::string id = cli.companyId();
    store::Context& ctx = cli.books();
    if (pattern->empty() && contains->empty())
      throw CliRefusal(refuse("REGLE_INCOMPLETE", "Motif requis : --contains TEXTE ou --pattern REGEX."));
    // Pattern and contains are both passed, and the one that was not typed is empty.
    auto changed = import::changeRulesChange(
        ctx, id, import::RuleEdit{import::RuleEditKind::add, "", ledger::NewRule{*pattern, *account, *label, "", "", *sens, *contains}, {}},
        cliAuthor());
    // Must come before value() is read: a refused change has no rule id or report to show.
    if (!changed.ok()) throw CliRefusal(changed.refusal());
    checkSaved(ctx);
    const std::string& ruleId = changed.value().ruleId;
    const Json report = changed.value().pass.toJson();
    // Rebuilds the expression to display: words given with --contains go through containsPattern,
    // while a pattern is shown as typed.
    const std::string stored = pattern->empty() ? ledger::containsPattern(*contains) : *pattern;
    if (cli.globals.json)
      return cli.printJson(Json{{"ruleId", ruleId}, {"pattern", stored}, {"recategorised", report}});
    std::cout << "Règle ajoutée : " << ruleId << "  /" << stored << "/" << std::endl;
    printRecategorised(report);
  });

  auto* test = addCommand(*rules, "test", "Teste un libellé de transaction contre les règles");
  // The initial "debit" is the default: it stays in place when --sens is absent.
  auto typed = std::make_shared<std::string>(), testSens = std::make_shared<std::string>("debit");
  test->add_option("TEXTE", *typed, "Libellé à tester")->required();
  test->add_option("--sens", *testSens, "debit (sortie, par défaut) ou credit (entrée)")
      ->check(CLI::IsMember({"debit", "credit"}))
      ->type_name("SENS");
  test->callback([&cli, typed, testSens] {
    const auto s = cli.company();
    const ledger::RuleTest t = ledger::testRules(s->record, *typed, *testSens);
    if (cli.globals.json) return cli.printJson(t.toJson());
    std::cout << t.verdict << std::endl;
    if (!t.others.empty()) std::cout << t.others << std::endl;
    // Errors are shown whatever the verdict, for each tested rule that carries one; rules without
    // an error are not listed.
    for (const auto& r : t.rules)
      if (!r.error.empty()) std::cout << "  ⚠ " << r.id << " : " << r.error << std::endl;
  });

  auto* categorise = addCommand(app, "categorise", "Propose à nouveau un compte pour les opérations sans écriture");
  categorise->callback([&cli] {
    const std::string id = cli.companyId();
    store::Context& ctx = cli.books();
    // Goes through the same function as "rules add", but with a default edit that names no rule,
    // since only the recategorising pass is wanted.
    auto changed = import::changeRulesChange(ctx, id, import::RuleEdit{}, cliAuthor());
    if (!changed.ok()) throw CliRefusal(changed.refusal());
    checkSaved(ctx);
    const Json report = changed.value().pass.toJson();
    if (cli.globals.json) return cli.printJson(report);
    // printRecategorised would stay silent in this case, so the reason is told here. In JSON the
    // report has already been printed, with its "ran" field as it stands.
    if (!report.value("ran", false)) {
      std::cout << "Aucune règle personnelle : les règles intégrées ne s'appliquent qu'à l'import." << std::endl;
      return;
    }
    printRecategorised(report);
  });
}

}  // namespace corvanel::cli
