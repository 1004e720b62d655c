// corvanel asset list|show|add|schedule|dispose|capitalise|acquire|notary|findings, corvanel entries arbitrage.
#include <iomanip>
#include <iostream>
#include <memory>

#include "assets/acquisition.hpp"
#include "assets/buildings.hpp"
#include "assets/capitalise.hpp"
#include "assets/disposal.hpp"
#include "assets/findings.hpp"
#include "assets/views.hpp"
#include "cli/cli.hpp"
#include "cli/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "ledger/books.hpp"
#include "ledger/json_util.hpp"

namespace corvanel::cli {

using ledger::jsonutil::text;
using store::Workspace;

namespace {

// Passed to the disposal, capitalisation, arbitrage, acquisition and notary writes, so the entries
// they produce carry the same command-line author. Creating a building passes no author.
ledger::Author cliAuthor() { return ledger::localAuthor("saisie", "ligne de commande"); }
std::string amount(double x) { return text::formatNumber(x, 2); }
// Reads a numeric field with 0.0 as the fallback, which lets the tables below print a row without
// testing for each key first.
double number(const Json& o, const char* k) { return ledger::jsonutil::number(o, k, 0.0); }

// Turns the --year text into a year window and throws CliRefusal when the text cannot be resolved,
// so callbacks can use the result directly as a call argument. The text is empty when --year was
// not given; resolveYear receives it as it stands.
ledger::YearWindow yearWindow(const store::Record& session, const std::string& year) {
  auto w = ledger::resolveYear(session, year);
  if (!w.ok()) throw CliRefusal(w.refusal());
  return std::move(w.value());
}

// Prints the figures of a disposal preview on two lines. The word carries the sign of the result,
// hence the absolute value: a pvBrute of -1500 with isPlusValue false prints "Moins-value"
// followed by 1500, without a minus sign.
void printFigures(const Json& f) {
  std::cout << "Valeur brute cédée " << amount(number(f, "totalValBruteCedee")) << " · amortissements "
            << amount(number(f, "totalCumul")) << " (dont dotation de l'exercice " << amount(number(f, "totalDotationExercice"))
            << ") · VNC " << amount(number(f, "totalVnc")) << std::endl;
  std::cout << (ledger::jsonutil::truthy(f, "isPlusValue") ? "Plus-value " : "Moins-value ")
            << amount(std::fabs(number(f, "pvBrute"))) << std::endl;
}

}  // namespace

// Registers the commands; nothing here touches the books until the parser runs a callback. The
// callbacks run after this function has returned, so option values live in shared pointers that
// the lambdas copy, while cli is captured by reference and must outlive the app. The braces around
// each command let names such as id, year and label be reused.
void addAssetCommands(CLI::App& app, CliContext& cli) {
  auto* asset = addCommand(app, "asset", "Biens immobiliers, composants et amortissements");
  // Makes a bare "asset" a parse error: exactly one of its sub-commands must follow.
  asset->require_subcommand(1);

  {
    auto* list = addCommand(*asset, "list", "Les biens, avec leur valeur brute, leur VNC et la dotation de l'exercice");
    // The option writes into *year during parsing and the callback reads it later. The lambda's
    // copy of the pointer keeps the string alive in between; a plain local would be gone by then.
    auto year = std::make_shared<std::string>();
    list->add_option("--year", *year, "Exercice (identifiant ou année de clôture ; par défaut l'actif)")->type_name("ANNEE");
    list->callback([&cli, year] {
      // s is held for the whole callback, so the record stays alive while the view is built from
      // it.
      const auto s = cli.company();
      const auto view = assets::buildingsView(s->record, yearWindow(s->record, *year), cli.books().todayIso());
      // In JSON mode the whole view goes out untouched and the table is skipped, so standard
      // output holds nothing but JSON.
      if (cli.globals.json) return cli.printJson(view);
      for (const auto& row : view["buildings"]) {
        const Json& b = row["bien"];
        const Json& sum = row["summary"];
        // setw applies to the next value alone, but left and right stay in force until changed, so
        // alignment is set again on each row. The label is cut to 32 in a column of 34, which
        // leaves at least two spaces before the date.
        std::cout << std::left << std::setw(26) << text(b, "id") << std::setw(34) << text(b, "label").substr(0, 32)
                  << std::setw(12) << text(b, "acquisitionDate") << std::right << std::setw(14)
                  << amount(number(sum, "valBrute")) << std::setw(14) << amount(number(sum, "vncCurrent")) << std::setw(12)
                  << amount(number(sum, "dotationCurrent")) << (text(row, "statut") == "cede" ? "  cédé" : "") << std::endl;
      }
      std::cout << view["buildings"].size() << " bien(s)"
                << (view["amortissable"].get<bool>() ? "" : " · régime sans amortissement des immeubles") << std::endl;
    });
  }

  {
    auto* show = addCommand(*asset, "show", "Un bien : sa fiche, ses composants, ses travaux et son mobilier");
    auto id = std::make_shared<std::string>(), year = std::make_shared<std::string>();
    show->add_option("ID", *id, "Identifiant du bien")->required();
    show->add_option("--year", *year, "Exercice (par défaut l'actif)")->type_name("ANNEE");
    // Builds the same view as the schedule command, from the building, the year window and today's
    // date, but shows the description of the building rather than its yearly rows.
    show->callback([&cli, id, year] {
      const auto s = cli.company();
      auto view = assets::scheduleView(s->record, *id, yearWindow(s->record, *year), cli.books().todayIso());
      // The refusal has to be raised before value() is read, since a refused result holds no view.
      if (!view.ok()) throw CliRefusal(view.refusal());
      const Json& v = view.value();
      // JSON mode selects four parts of the view and leaves out the yearly rows. It carries the
      // whole conformite object, of which the text form prints the notice alone.
      if (cli.globals.json)
        return cli.printJson(Json{{"bien", v["bien"]}, {"summary", v["summary"]}, {"conformite", v["conformite"]},
                                  {"travaux", v["travaux"]}, {"mobilier", v["mobilier"]}});
      const Json& b = v["bien"];
      std::cout << text(b, "label") << " (" << text(b, "id") << ")" << std::endl;
      // quotePartTerrain is stored as a fraction and shown as a whole percentage: 0.15 is
      // multiplied by 100 and printed as 15 %.
      std::cout << "  acquis le " << text(b, "acquisitionDate") << " · prix " << amount(number(b, "prix")) << " · frais "
                << amount(number(b, "frais")) << " · terrain " << text::formatNumber(number(b, "quotePartTerrain") * 100, 0)
                << " %" << std::endl;
      for (const auto& c : ledger::jsonutil::arrayRef(b, "composants"))
        std::cout << "  composant " << std::left << std::setw(44) << text(c, "label") << std::right << std::setw(6)
                  << text::formatNumber(number(c, "quotePart") * 100, 0) << " %" << std::setw(6) << text(c, "duree") << " ans"
                  << std::endl;
      // Works and furniture sit beside the building in the view, not inside it as the components
      // do, so they are read from v and not from b. Both kinds share the same fields, and the key
      // itself serves as the printed word.
      for (const char* kind : {"travaux", "mobilier"})
        for (const auto& i : v[kind])
          std::cout << "  " << kind << " " << text(i, "label") << " · " << amount(number(i, "montant")) << " · "
                    << text(i, "duree") << " ans" << std::endl;
      std::cout << "  " << text(v["conformite"], "notice") << std::endl;
    });
  }

  {
    auto* add = addCommand(*asset, "add", "Crée un bien avec les composants de son type");
    // The value given to type here is the default: parsing overwrites it only when --type is
    // present.
    auto label = std::make_shared<std::string>(), type = std::make_shared<std::string>("appartement"),
         dateOpt = std::make_shared<std::string>();
    auto price = std::make_shared<double>(0), costs = std::make_shared<double>(0);
    // An optional keeps "not given" apart from 0, which is a valid land share. With --land 0 the
    // field is sent as 0; without the option it is not sent at all.
    auto land = std::make_shared<std::optional<double>>();
    add->add_option("--label", *label, "Nom du bien")->required();
    add->add_option("--type", *type, "Typologie (maison, appartement, immeuble, bureau, …)");
    add->add_option("--price", *price, "Prix net vendeur");
    add->add_option("--costs", *costs, "Frais d'acquisition capitalisés");
    add->add_option("--date", *dateOpt, "Date de l'acte (AAAA-MM-JJ)");
    add->add_option("--land", *land, "Quote-part du terrain (0 à 1 ; par défaut celle du type)");
    add->callback([&cli, label, type, dateOpt, price, costs, land] {
      const std::string id = cli.companyId();
      store::Context& ctx = cli.books();
      // The date and the land share are added below only when given, so createBuilding sees a
      // missing field rather than an empty string or a made-up zero.
      Json fields{{"label", *label}, {"typologie", *type}, {"prix", *price}, {"frais", *costs}};
      if (!dateOpt->empty()) fields["acquisitionDate"] = *dateOpt;
      if (*land) fields["quotePartTerrain"] = **land;
      std::optional<records::Building> made;
      // The lambda receives a workspace and returns the changed one, which runChange takes with
      // the undo label and the company. The new building leaves through made, captured by
      // reference. The output below reads made without testing it, so runChange must not return
      // normally unless the lambda has succeeded.
      runChange(ctx, "Création du bien « " + *label + " »", id, [&](const Workspace& ws) -> Result<Workspace> {
        CORVANEL_TRY(done, assets::createBuilding(ws, id, fields, ledger::opContext(ctx)));
        // done is a pair: the building is kept for the output, and the workspace goes back to
        // runChange.
        made = std::move(done.second);
        return std::move(done.first);
      });
      if (cli.globals.json) return cli.printJson(Json{{"bien", made->toJson()}});
      std::cout << made->idText() << std::endl;
    });
  }

  {
    auto* schedule = addCommand(*asset, "schedule", "Le tableau d'amortissement d'un bien");
    auto id = std::make_shared<std::string>(), year = std::make_shared<std::string>();
    schedule->add_option("ID", *id, "Identifiant du bien")->required();
    schedule->add_option("--year", *year, "Exercice demandé (identifiant ou année de clôture ; par défaut l'actif)")
        ->type_name("ANNEE");
    schedule->callback([&cli, id, year] {
      const auto s = cli.company();
      auto view = assets::scheduleView(s->record, *id, yearWindow(s->record, *year), cli.books().todayIso());
      if (!view.ok()) throw CliRefusal(view.refusal());
      const Json& v = view.value();
      // A schedule that cannot be computed is handled differently by mode: JSON reports it in the
      // error field, null when there is none, and still exits normally, while the text form
      // refuses just below. This branch must therefore come before that test.
      if (cli.globals.json)
        return cli.printJson(Json{{"schedule", v["schedule"]}, {"items", v["items"]}, {"summary", v["summary"]},
                                  {"error", v.contains("error") ? v["error"] : Json()}});
      if (v.contains("error")) throw CliRefusal(refuse("DUREE_INVALIDE", text(v, "error")));
      // With no rows, the notice is the whole output and the loop that follows runs zero times.
      if (v["schedule"].empty()) std::cout << text(v, "notice") << std::endl;
      // Rows come in two shapes. One with debut and fin prints as a range, such as 2025-01-01 →
      // 2025-12-31; one without debut prints its annee. The arrow at the end marks the row of the
      // requested year.
      for (const auto& r : v["schedule"])
        std::cout << (r.contains("debut") ? text(r, "debut") + " → " + text(r, "fin") : text(r, "annee")) << std::right
                  << std::setw(14) << amount(number(r, "dotation")) << std::setw(14) << amount(number(r, "cumul"))
                  << std::setw(14) << amount(number(r, "vnc")) << (ledger::jsonutil::truthy(r, "exerciceDemande") ? "  ◀" : "")
                  << std::endl;
    });
  }

  {
    auto* dispose = addCommand(*asset, "dispose", "Cède ou met au rebut un bien et écrit l'OD de cession");
    auto id = std::make_shared<std::string>(), day = std::make_shared<std::string>(),
         mode = std::make_shared<std::string>("vente"), bank = std::make_shared<std::string>();
    auto price = std::make_shared<double>(0), costs = std::make_shared<double>(0);
    dispose->add_option("ID", *id, "Identifiant du bien")->required();
    dispose->add_option("--date", *day, "Date de la cession (AAAA-MM-JJ)")->required();
    // The parser itself rejects any other mode, before the callback opens the books.
    dispose->add_option("--mode", *mode, "vente ou rebut")->check(CLI::IsMember({"vente", "rebut"}));
    dispose->add_option("--price", *price, "Prix de cession brut");
    dispose->add_option("--costs", *costs, "Frais de cession");
    dispose->add_option("--bank", *bank, "Compte bancaire qui reçoit le prix (par défaut le principal)");
    dispose->callback([&cli, id, day, mode, price, costs, bank] {
      const std::string company = cli.companyId();
      store::Context& ctx = cli.books();
      // The options are packed as JSON because cessionInputFrom reads that form. bankAccountId is
      // sent even when --bank was omitted, as an empty string.
      auto input = assets::cessionInputFrom(Json{{"dateCession", *day}, {"cessionMode", *mode}, {"prixCession", *price},
                                                 {"fraisCession", *costs}, {"bankAccountId", *bank}});
      if (!input.ok()) throw CliRefusal(input.refusal());
      const auto s = cli.company();
      // The preview is computed before the change for two reasons: its entry supplies the undo
      // label that runChange needs, and its figures are what gets printed at the end. It also lets
      // a refused disposal stop here, before any change begins.
      auto preview = assets::previewDisposal(s->record, *id, input.value());
      if (!preview.ok()) throw CliRefusal(preview.refusal());
      const std::string label = text(preview.value()["entry"], "label");
      runChange(ctx, label, company, [&](const Workspace& ws) -> Result<Workspace> {
        // Uses the same input object as the preview, so both work from identical dates, prices and
        // costs.
        CORVANEL_TRY(done, assets::recordDisposal(ws, company, *id, input.value(), cliAuthor(), ledger::opContext(ctx)));
        return std::move(done.first);
      });
      // What is shown is the preview worked out before the write; the books are not read again.
      if (cli.globals.json) return cli.printJson(preview.value());
      std::cout << label << std::endl;
      printFigures(preview.value()["figures"]);
    });
  }

  {
    auto* capitalise = addCommand(*asset, "capitalise", "Capitalise une ligne du journal en travaux ou mobilier");
    auto key = std::make_shared<std::string>(), kind = std::make_shared<std::string>(),
         bien = std::make_shared<std::string>(), label = std::make_shared<std::string>(),
         day = std::make_shared<std::string>(), lot = std::make_shared<std::string>(),
         replaces = std::make_shared<std::string>();
    // The -1 never reaches the callback, because --line is required and parsing replaces it. Line
    // numbers count from 0, so the second line of an entry is 1.
    auto line = std::make_shared<long>(-1);
    auto years = std::make_shared<std::optional<double>>();
    capitalise->add_option("KEY", *key, "Clé de la ligne bancaire ({compte}::{fitid}) ou identifiant de l'OD")->required();
    capitalise->add_option("--line", *line, "Numéro de la ligne dans l'écriture (à partir de 0)")->required();
    capitalise->add_option("--kind", *kind, "travaux ou mobilier")->required();
    capitalise->add_option("--building", *bien, "Identifiant du bien")->required();
    capitalise->add_option("--label", *label, "Libellé de l'immobilisation")->required();
    capitalise->add_option("--date", *day, "Date de mise en service (AAAA-MM-JJ)")->required();
    // A setter function fills the optional, so an omitted --years leaves it empty and in.duree
    // receives no value instead of a zero duration.
    capitalise->add_option_function<double>("--years", [years](const double& v) { *years = v; },
                                            "Durée d'amortissement en années");
    capitalise->add_option("--lot", *lot, "Lot du bien qui porte l'immobilisation");
    capitalise->add_option("--replaces", *replaces, "Composant du bien que ces travaux remplacent");
    capitalise->callback([&cli, key, kind, bien, label, day, line, years, lot, replaces] {
      const std::string company = cli.companyId();
      store::Context& ctx = cli.books();
      // The input is filled once, outside the lambda, which captures it by reference. Lot and
      // replaced component are passed as empty strings when their options are absent.
      assets::CapitaliseInput in;
      in.key = *key;
      in.lineIndex = *line;
      in.kind = *kind;
      in.bienId = *bien;
      in.label = *label;
      in.dateMiseEnService = *day;
      in.duree = *years;
      in.lotId = *lot;
      in.remplaceComposantId = *replaces;
      std::optional<assets::Capitalised> done;
      // Only the undo label uses the trimmed text; in.label keeps what was typed.
      runChange(ctx, assets::capitaliseUndoLabel(text::trim(*label)), company, [&](const Workspace& ws) -> Result<Workspace> {
        CORVANEL_TRY(made, assets::capitaliseLine(ws, company, in, cliAuthor(), ledger::opContext(ctx)));
        // The order matters: the workspace is taken out of made before made is moved into done.
        // Swapping the two lines would return a moved-from workspace to runChange. Afterwards
        // done->workspace must not be used; the output reads just the identifiers.
        Workspace next = std::move(made.workspace);
        done = std::move(made);
        return next;
      });
      // Scripts get the identifiers of the item and of both ODs, while the text form prints the
      // item's alone.
      if (cli.globals.json)
        return cli.printJson(Json{{"itemId", done->itemId}, {"reclassOdId", done->reclassOdId}, {"exitOdId", done->exitOdId}});
      std::cout << done->itemId << std::endl;
    });
  }

  // The maintenance-or-asset question of a bank line, with the entries commands.
  if (auto* entries = app.get_subcommand("entries")) {
    // Attached to the existing entries group, not to asset, so that group must be registered on
    // the app before this function is called.
    auto* arbitrage = addCommand(*entries, "arbitrage", "Répond à la question « entretien ou immobilisation ? » d'une ligne");
    auto key = std::make_shared<std::string>(), reponse = std::make_shared<std::string>();
    arbitrage->add_option("KEY", *key, "Clé de la ligne bancaire ({compte}::{fitid})")->required();
    // The parser does not check the answer against the three words; answerArbitrage receives it as
    // typed.
    arbitrage->add_option("REPONSE", *reponse, "entretien, immobilisation ou ventiler")->required();
    arbitrage->callback([&cli, key, reponse] {
      const std::string company = cli.companyId();
      store::Context& ctx = cli.books();
      // The label is taken from the record as it stands before the answer is applied, and is used
      // both for undo and for the final message.
      const std::string label = assets::arbitrageUndoLabel(cli.company()->record, *key);
      // Nothing has to be carried out of this change, so the lambda returns the result of
      // answerArbitrage directly, refusal or workspace, and needs no explicit return type.
      runChange(ctx, label, company, [&](const Workspace& ws) {
        return assets::answerArbitrage(ws, company, *key, *reponse, cliAuthor(), ledger::opContext(ctx));
      });
      if (cli.globals.json) return cli.printJson(Json{{"key", *key}, {"reponse", *reponse}});
      std::cout << label << std::endl;
    });
  }

  {
    auto* acquire = addCommand(*asset, "acquire", "Comptabilise l'acquisition d'un bien (sources de financement ventilées)");
    auto from = std::make_shared<std::string>();
    auto dry = std::make_shared<bool>(false);
    acquire->add_option("--from", *from, "Fichier JSON de l'acquisition (bien, prix, date de l'acte, sources)")->required();
    acquire->add_flag("--preview", *dry, "Montre les contrôles et les écritures sans rien écrire");
    acquire->callback([&cli, from, dry] {
      // The limit is 4u << 20, that is 4 × 1,048,576 = 4,194,304 bytes.
      const std::string bytes = readInputFile(*from, 4u << 20, "Acquisition illisible", "le fichier dépasse 4 Mo.");
      json::ParseError why;
      const auto parsed = json::parse(bytes, &why);
      if (!parsed) throw CliRefusal(refuse("JSON_INVALIDE", "« " + *from + " » n'est pas un JSON valide."));
      auto input = assets::acquisitionInputFrom(*parsed);
      if (!input.ok()) throw CliRefusal(input.refusal());
      const std::string company = cli.companyId();
      store::Context& ctx = cli.books();
      const auto s = cli.company();
      // Planning works on the current record and writes nothing, so preview and real run share
      // this step. An outright refusal stops both; a blocking check is part of the plan and is
      // treated separately below.
      auto planned = assets::planAcquisition(s->record, input.value(), ledger::opContext(ctx));
      if (!planned.ok()) throw CliRefusal(planned.refusal());
      assets::AcquisitionPlan plan = std::move(planned).value();
      if (!*dry) {
        // A blocking check stops a real run before runChange, keeping its code, message and title.
        // In a preview it does not throw, so the amounts and entries can still be shown next to
        // the reason.
        if (plan.blocking) throw CliRefusal(Refusal{plan.blocking->code, plan.blocking->message, {}, plan.blocking->titre});
        // The label comes from the building of the first plan, because it is needed before the
        // recording has produced its own.
        runChange(ctx, assets::acquisitionUndoLabel(plan.building.labelText()), company,
                  [&](const Workspace& ws) -> Result<Workspace> {
                    CORVANEL_TRY(done, assets::recordAcquisition(ws, company, input.value(), cliAuthor(),
                                                                 ledger::opContext(ctx)));
                    // Replaces the first plan with the one returned by the recording, so the
                    // amounts, entries and building identifier shown below belong to what was
                    // recorded.
                    plan = std::move(done.second);
                    return std::move(done.first);
                  });
      }
      Json answer = plan.toJson();
      // A preview creates no building, so its answer has no bienId. The last text line tests for
      // that key and prints nothing in that case.
      if (!*dry) answer["bienId"] = plan.building.idText();
      if (cli.globals.json) return cli.printJson(answer);
      if (const auto& b = plan.blocking) std::cout << b->titre << " : " << b->message << std::endl;
      std::cout << "Prix capitalisé " << amount(plan.prixCapitalise) << " · sources " << amount(plan.totalSources)
                << " · ventilé " << amount(plan.totalVentile) << std::endl;
      for (const auto& od : answer["ods"]) std::cout << text(od, "date") << "  " << text(od, "label") << std::endl;
      for (const auto& e : answer["bankEntries"]) std::cout << text(e, "key") << "  " << text(e, "label") << std::endl;
      if (answer.contains("bienId")) std::cout << text(answer, "bienId") << std::endl;
    });
  }

  {
    auto* notary = addCommand(*asset, "notary", "Comptabilise un virement au notaire comme l'acquisition d'un bien");
    auto key = std::make_shared<std::string>(), bien = std::make_shared<std::string>(),
         label = std::make_shared<std::string>(), type = std::make_shared<std::string>("appartement");
    auto price = std::make_shared<double>(0), fees = std::make_shared<double>(0), duties = std::make_shared<double>(0),
         disb = std::make_shared<double>(0);
    // Left empty unless --land-share is given, so a share of 0 stays distinct from no share.
    auto share = std::make_shared<std::optional<double>>();
    auto expense = std::make_shared<bool>(false);
    notary->add_option("KEY", *key, "Ligne de relevé ({compte}::{fitid})")->required();
    auto* existing = notary->add_option("--building", *bien, "Bien existant");
    auto* fresh = notary->add_option("--new-label", *label, "Nom du nouveau bien");
    // Naming an existing building and a new one together is a parse error. Giving neither is not:
    // both strings then reach notaryInputFrom empty.
    existing->excludes(fresh);
    notary->add_option("--type", *type, "Type du nouveau bien (par défaut appartement)");
    notary->add_option("--land-share", *share, "Quote-part du terrain du nouveau bien (0 à 1 ; par défaut celle du type)");
    notary->add_option("--price", *price, "Prix net vendeur")->required();
    notary->add_option("--fees", *fees, "Émoluments du notaire");
    notary->add_option("--duties", *duties, "Droits d'enregistrement");
    notary->add_option("--disbursements", *disb, "Débours");
    notary->add_flag("--expense", *expense, "Frais en charges de l'exercice (par défaut : immobilisés pour une société à l'IS)");
    notary->callback([&cli, key, bien, label, type, share, price, fees, duties, disb, expense] {
      Json body{{"bankLineKey", *key}, {"bienId", *bien},  {"label", *label},         {"typologie", *type},
                {"prix", *price},      {"emoluments", *fees}, {"droitsEnregistrement", *duties}, {"debours", *disb}};
      if (*share) body["quotePartTerrain"] = **share;
      // The field is sent only to say no. Without --expense it stays absent, and the choice is
      // left to the code that reads the input.
      if (*expense) body["capitaliser"] = false;
      auto input = assets::notaryInputFrom(body);
      if (!input.ok()) throw CliRefusal(input.refusal());
      const std::string company = cli.companyId();
      store::Context& ctx = cli.books();
      std::optional<assets::NotaryPlan> plan;
      // The undo label needs a name before the change starts. The new label is used when there is
      // one; otherwise the existing building is looked up and its label taken. If neither gives a
      // name, the label is built from an empty string.
      std::string name = input.value().label;
      if (const auto b = assets::findBuilding(cli.company()->record, input.value().bienId); b && name.empty())
        name = b->labelText();
      // As in the other writing commands, the plan is carried out through a captured optional and
      // read unchecked afterwards, which relies on a refusal not coming back as a normal return.
      runChange(ctx, assets::notaryUndoLabel(name), company, [&](const Workspace& ws) -> Result<Workspace> {
                  CORVANEL_TRY(done, assets::recordNotaryAcquisition(ws, company, input.value(), cliAuthor(),
                                                                     ledger::opContext(ctx)));
                  plan = std::move(done.second);
                  return std::move(done.first);
                });
      Json answer = plan->toJson();
      answer["bienId"] = plan->building.idText();
      if (cli.globals.json) return cli.printJson(answer);
      std::cout << text(plan->entry, "label") << std::endl;
      // Accounts are left-aligned and amounts right-aligned; std::left is repeated on each pass
      // because the previous line ended with std::right in force.
      for (const auto& l : plan->entry["lines"])
        std::cout << std::left << std::setw(10) << text(l, "account") << std::right << std::setw(14)
                  << amount(number(l, "debit")) << std::setw(14) << amount(number(l, "credit")) << std::endl;
      std::cout << plan->building.idText() << std::endl;
    });
  }

  {
    auto* findings = addCommand(*asset, "findings", "Les constats sur les biens et leurs écritures pour un exercice");
    auto year = std::make_shared<std::string>();
    findings->add_option("--year", *year, "Exercice (identifiant ou année de clôture ; par défaut l'actif)")->type_name("ANNEE");
    findings->callback([&cli, year] {
      const auto s = cli.company();
      // One window serves both the search and the JSON form, so the findings and the year they are
      // reported under agree.
      const auto w = yearWindow(s->record, *year);
      const auto list = assets::buildingFindings(s->record, w);
      if (cli.globals.json) return cli.printJson(assets::findingsJson(list, w));
      // An empty list gets its own sentence; the loop then has nothing to print.
      if (list.empty()) std::cout << "Aucun constat sur les biens." << std::endl;
      for (const auto& f : list)
        std::cout << "[" << toString(f.severite) << "] " << f.code << " — " << f.titre << std::endl
                  << "  " << f.detail << std::endl;
    });
  }
}

}  // namespace corvanel::cli
