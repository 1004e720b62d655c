/*
 * Provides the commands that create, list, show and choose companies, print a chart of accounts
 * and normalise a workspace read from standard input. It also holds the path that other command
 * files use to change the books: the change is applied first, then the outcome of its save is
 * checked. Reading commands take one snapshot and print it as JSON or as text. Choosing or
 * creating a company also records it in the device settings, after the save has been checked.
 */
#include <algorithm>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <iterator>

#include "cli/cli.hpp"
#include "core/date.hpp"
#include "ledger/books.hpp"
#include "ledger/chart.hpp"
#include "ledger/companies.hpp"
#include "ledger/json_util.hpp"
#include "ledger/regimes.hpp"

namespace corvanel::cli {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::objectOr;
using ledger::jsonutil::text;
using store::Workspace;
using store::WorkspacePtr;

namespace {

}  // namespace

// Runs a change on the books, kept in the undo history under `label`; a refusal stops with status 1.
void runChange(store::Context& ctx, const std::string& label, const std::string& sessionId,
               const std::function<Result<store::Workspace>(const store::Workspace&)>& fn) {
  // Two failures are told apart: a change the engine refuses, and an accepted change whose save
  // fails. The second can only be asked about once the first is ruled out.
  auto r = ctx.change(label, sessionId, fn);
  if (!r.ok()) throw CliRefusal(r.refusal());
  checkSaved(ctx);
}

void checkSaved(store::Context& ctx) {
  // By now the change has been accepted, so this error means that it was not stored, and the
  // command must not end with success.
  if (const std::string err = ctx.lastSaveError(); !err.empty()) throw CliRefusal(refuse("ENREGISTREMENT", err));
  const auto cycle = ctx.saveCycle();
  // saveCycle() may give a null pointer, in which case nothing is waiting.
  const auto waiting = cycle ? cycle->waitingForTransport() : std::vector<std::string>{};
  // Companies still waiting are not a failure: the function prints a notice and returns normally,
  // so the command can end with status 0.
  if (waiting.empty()) return;
  std::string ids;
  // The separator goes before each id but the first, so "a" and "b" give "a, b".
  for (const auto& id : waiting) ids += (ids.empty() ? "" : ", ") + id;
  std::cerr << "corvanel : le coffre est verrouillé par un autre programme ; la modification est enregistrée sur cet "
               "appareil et sera écrite dans le coffre à la prochaine commande ("
            << ids << ")." << std::endl;
}

namespace {

Json companyLine(const store::Session& s, bool active) {
  const Json societe = objectOr(s.record, "societe");
  // The id and label shown are those of the resolved regime and not the stored text, so the two
  // agree with each other even if the stored id differs.
  const auto& regime = ledger::resolveRegime(text(societe, "regimeId"));
  return Json{{"id", s.id},
              {"denomination", text(societe, "denomination")},
              {"regimeId", regime.id},
              {"regime", regime.label},
              {"formeJuridique", text(societe, "formeJuridique")},
              {"active", active}};
}

}  // namespace

void addCompanyCommands(CLI::App& app, CliContext& cli) {
  auto* company = addCommand(app, "company", "Sociétés : créer, lister, afficher, choisir");
  company->require_subcommand(1);

  {
    auto* create = addCommand(*company, "create", "Crée une société et la rend active (affiche son identifiant)");
    auto name = std::make_shared<std::string>();
    // The parser overwrites this string only when --regime is given, so the initial value serves
    // as the default.
    auto regime = std::make_shared<std::string>("sci_is");
    auto forme = std::make_shared<std::string>();
    auto mode = std::make_shared<std::string>();
    auto start = std::make_shared<std::string>();
    auto end = std::make_shared<std::string>();
    create->add_option("--name", *name, "Dénomination")->required()->type_name("TEXTE");
    // The ids in this help text are not enforced by the parser: a value is passed as typed to
    // createCompanyChange. A new regime needs this text updated by hand.
    create->add_option("--regime", *regime, "Régime (sci_is, sas_commercial_is, lmnp_reel_bic, sci_ir_foncier, foncier_direct_ir)")
        ->type_name("ID");
    create->add_option("--forme", *forme, "Forme juridique (SCI, SARL, SAS…)")->type_name("TEXTE");
    create->add_option("--mode", *mode, "Mode d'imposition (reel ou micro)")->type_name("MODE");
    create->add_option("--start", *start, "Ouverture du premier exercice (AAAA-MM-JJ ; défaut : 1er janvier)")->type_name("DATE");
    create->add_option("--end", *end, "Clôture du premier exercice (AAAA-MM-JJ ; défaut : 31 décembre)")->type_name("DATE");
    create->callback([&cli, name, regime, forme, mode, start, end] {
      store::Context& ctx = cli.books();
      ledger::NewCompany input;
      input.denomination = *name;
      input.regimeId = *regime;
      // A mode or legal form left out is not copied, so the input keeps its own initial state for
      // it. The dates below are copied even when empty.
      if (!mode->empty()) input.modeImposition = *mode;
      if (!forme->empty()) input.identity["formeJuridique"] = *forme;
      input.yearStart = *start;
      input.yearEnd = *end;
      // This does not go through runChange because the new company's id is needed from the result,
      // so the refusal test and the save check are repeated here.
      auto r = ledger::createCompanyChange(ctx, input);
      if (!r.ok()) throw CliRefusal(r.refusal());
      const std::string id = r.value();
      checkSaved(ctx);
      // The order matters: checkSaved throws if the save failed, so the setting is not pointed at
      // a company that was not stored.
      ctx.device().setSetting("corvanel:activeSession:local", id);
      if (cli.globals.json)
        cli.printJson(Json{{"id", id}});
      else
        std::cout << id << std::endl;
    });
  }

  addCommand(*company, "list", "Liste les sociétés (* : la société active)")->callback([&cli] {
    // The list and the active id come from the same snapshot, so the marker matches the companies
    // shown.
    const auto ws = cli.books().state().snapshot();
    if (cli.globals.json) {
      Json list = Json::array();
      for (const auto& s : ws->sessions) list.push_back(companyLine(*s, s->id == ws->activeSessionId));
      cli.printJson(list);
      return;
    }
    // Only the text form needs a sentence for an empty workspace; JSON has already printed an
    // empty array.
    if (ws->sessions.empty()) {
      std::cout << "Aucune société." << std::endl;
      return;
    }
    for (const auto& s : ws->sessions) {
      const Json l = companyLine(*s, s->id == ws->activeSessionId);
      std::cout << (s->id == ws->activeSessionId ? "* " : "  ") << s->id << "  " << text(l, "denomination") << "  ("
                << text(l, "regime") << ")" << std::endl;
    }
  });

  addCommand(*company, "show", "Affiche l'identité de la société (--company, sinon l'active)")->callback([&cli] {
    const std::string id = cli.companyId();
    const auto ws = cli.books().state().snapshot();
    const auto s = ws->find(id);
    const Json societe = objectOr(s->record, "societe");
    const auto& regime = ledger::resolveRegime(text(societe, "regimeId"));
    if (cli.globals.json) {
      // The JSON form starts from the same object as `list`, then adds the whole identity and the
      // capabilities. The text form below shows a chosen set of fields.
      Json j = companyLine(*s, id == ws->activeSessionId);
      j["societe"] = societe;
      j["capabilities"] = ledger::effectiveCapabilities(societe).toJson();
      cli.printJson(j);
      return;
    }
    const auto row = [](const char* label, const std::string& value) {
      // An empty value prints a dash, so a missing field can be told from a cut-off line.
      std::cout << std::left << std::setw(20) << label << (value.empty() ? "—" : value) << std::endl;
    };
    row("Identifiant", id);
    row("Dénomination", text(societe, "denomination"));
    row("Régime", regime.label);
    row("Forme juridique", text(societe, "formeJuridique"));
    row("Régime fiscal", text(societe, "regimeFiscal"));
    row("SIREN", text(societe, "siren"));
    row("Adresse", text(societe, "adresse"));
    row("Clôture", text(societe, "dateCloture"));
  });

  {
    auto* use = addCommand(*company, "use", "Rend une société active");
    auto id = std::make_shared<std::string>();
    use->add_option("ID", *id, "Identifiant de la société")->required();
    use->callback([&cli, id] {
      store::Context& ctx = cli.books();
      // The id is not looked up beforehand: if switchCompany refuses it, runChange throws and the
      // setting below keeps its former value.
      runChange(ctx, "", *id, [&](const Workspace& ws) { return ledger::switchCompany(ws, *id); });
      // The key is the one `create` writes; the two must stay the same.
      ctx.device().setSetting("corvanel:activeSession:local", *id);
    });
  }

  addCommand(app, "chart", "Plan comptable de la société (--company, sinon l'active)")->callback([&cli] {
    const std::string id = cli.companyId();
    const auto s = cli.books().state().snapshot()->find(id);
    // Sorting is done on this local chart, so the stored order of the accounts is not changed.
    ledger::Chart chart = ledger::chartFromJson(arrayOr(s->record, "pcg"));
    // A stable sort keeps accounts with equal numbers in their stored order.
    std::stable_sort(chart.begin(), chart.end(), [](const auto& a, const auto& b) { return a.num < b.num; });
    if (cli.globals.json) {
      cli.printJson(ledger::chartToJson(chart));
      return;
    }
    for (const auto& a : chart) std::cout << std::left << std::setw(10) << a.num << a.lib << std::endl;
  });

  auto* workspace = addCommand(app, "workspace", "Espace de travail : outils sur les données enregistrées");
  workspace->require_subcommand(1);
  // The callback captures nothing: it works from standard input alone, so it opens no books and
  // takes no lock.
  addCommand(*workspace, "normalise",
             "Lit un espace de travail enregistré sur l'entrée standard et écrit sa forme normalisée")
      ->callback([] {
        // The extra brackets around the first iterator are needed; without them the line would
        // declare a function instead of a string.
        const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        json::ParseError why;
        const auto parsed = json::parse(input, &why);
        // Excessive nesting is tested first because the general test below would also catch it and
        // call the input invalid JSON.
        if (!parsed && why.tooDeep) throw CliRefusal(refuse("JSON_TROP_IMBRIQUE", why.message()));
        if (!parsed) throw CliRefusal(refuse("JSON_INVALIDE", "L'entrée n'est pas un JSON valide."));
        auto rng = ids::systemRng();
        // The instant is turned into a calendar date in Paris, which can differ from the UTC one:
        // 23:30 UTC on 31 December is already 1 January there.
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        const auto ws = ledger::normaliseWorkspace(
            *parsed, ledger::LoadContext{date::toIso(date::parisDateOfInstant(now)), *rng});
        // Input can be valid JSON and still not be a workspace, for instance an array or a number.
        if (!ws) throw CliRefusal(refuse("PAS_UN_ESPACE", "L'entrée n'est pas un objet : rien à normaliser."));
        std::cout << json::stringify(store::toJson(*ws), {2, false}) << std::endl;
      });
}

}  // namespace corvanel::cli
