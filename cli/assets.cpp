// corvanel asset list|show|add|schedule|dispose.
#include <iomanip>
#include <iostream>
#include <memory>

#include "assets/buildings.hpp"
#include "assets/disposal.hpp"
#include "assets/findings.hpp"
#include "assets/views.hpp"
#include "cli/cli.hpp"
#include "core/text.hpp"
#include "ledger/books.hpp"
#include "ledger/json_util.hpp"

namespace corvanel::cli {

using ledger::jsonutil::text;
using store::Workspace;

namespace {

ledger::Author cliAuthor() { return ledger::localAuthor("saisie", "ligne de commande"); }
std::string amount(double x) { return text::formatNumber(x, 2); }
double number(const Json& o, const char* k) { return ledger::jsonutil::number(o, k, 0.0); }

ledger::YearWindow yearWindow(const store::Record& session, const std::string& year) {
  auto w = ledger::resolveYear(session, year);
  if (!w.ok()) throw CliRefusal(w.refusal());
  return std::move(w.value());
}

void printFigures(const Json& f) {
  std::cout << "Valeur brute cédée " << amount(number(f, "totalValBruteCedee")) << " · amortissements "
            << amount(number(f, "totalCumul")) << " (dont dotation de l'exercice " << amount(number(f, "totalDotationExercice"))
            << ") · VNC " << amount(number(f, "totalVnc")) << std::endl;
  std::cout << (ledger::jsonutil::truthy(f, "isPlusValue") ? "Plus-value " : "Moins-value ")
            << amount(std::fabs(number(f, "pvBrute"))) << std::endl;
}

}  // namespace

void addAssetCommands(CLI::App& app, CliContext& cli) {
  auto* asset = addCommand(app, "asset", "Biens immobiliers, composants et amortissements");
  asset->require_subcommand(1);

  {
    auto* list = addCommand(*asset, "list", "Les biens, avec leur valeur brute, leur VNC et la dotation de l'exercice");
    auto year = std::make_shared<std::string>();
    list->add_option("--year", *year, "Exercice (identifiant ou année de clôture ; par défaut l'actif)")->type_name("ANNEE");
    list->callback([&cli, year] {
      const auto s = cli.company();
      const auto view = assets::buildingsView(s->record, yearWindow(s->record, *year), cli.books().todayIso());
      if (cli.globals.json) return cli.printJson(view);
      for (const auto& row : view["buildings"]) {
        const Json& b = row["bien"];
        const Json& sum = row["summary"];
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
    show->callback([&cli, id, year] {
      const auto s = cli.company();
      auto view = assets::scheduleView(s->record, *id, yearWindow(s->record, *year), cli.books().todayIso());
      if (!view.ok()) throw CliRefusal(view.refusal());
      const Json& v = view.value();
      if (cli.globals.json)
        return cli.printJson(Json{{"bien", v["bien"]}, {"summary", v["summary"]}, {"conformite", v["conformite"]},
                                  {"travaux", v["travaux"]}, {"mobilier", v["mobilier"]}});
      const Json& b = v["bien"];
      std::cout << text(b, "label") << " (" << text(b, "id") << ")" << std::endl;
      std::cout << "  acquis le " << text(b, "acquisitionDate") << " · prix " << amount(number(b, "prix")) << " · frais "
                << amount(number(b, "frais")) << " · terrain " << text::formatNumber(number(b, "quotePartTerrain") * 100, 0)
                << " %" << std::endl;
      for (const auto& c : ledger::jsonutil::arrayRef(b, "composants"))
        std::cout << "  composant " << std::left << std::setw(44) << text(c, "label") << std::right << std::setw(6)
                  << text::formatNumber(number(c, "quotePart") * 100, 0) << " %" << std::setw(6) << text(c, "duree") << " ans"
                  << std::endl;
      for (const char* kind : {"travaux", "mobilier"})
        for (const auto& i : v[kind])
          std::cout << "  " << kind << " " << text(i, "label") << " · " << amount(number(i, "montant")) << " · "
                    << text(i, "duree") << " ans" << std::endl;
      std::cout << "  " << text(v["conformite"], "notice") << std::endl;
    });
  }

  {
    auto* add = addCommand(*asset, "add", "Crée un bien avec les composants de son type");
    auto label = std::make_shared<std::string>(), type = std::make_shared<std::string>("appartement"),
         dateOpt = std::make_shared<std::string>();
    auto price = std::make_shared<double>(0), costs = std::make_shared<double>(0);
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
      Json fields{{"label", *label}, {"typologie", *type}, {"prix", *price}, {"frais", *costs}};
      if (!dateOpt->empty()) fields["acquisitionDate"] = *dateOpt;
      if (*land) fields["quotePartTerrain"] = **land;
      std::optional<records::Building> made;
      runChange(ctx, "Création du bien « " + *label + " »", id, [&](const Workspace& ws) -> Result<Workspace> {
        CORVANEL_TRY(done, assets::createBuilding(ws, id, fields, ledger::opContext(ctx)));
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
      if (cli.globals.json)
        return cli.printJson(Json{{"schedule", v["schedule"]}, {"items", v["items"]}, {"summary", v["summary"]},
                                  {"error", v.contains("error") ? v["error"] : Json()}});
      if (v.contains("error")) throw CliRefusal(refuse("DUREE_INVALIDE", text(v, "error")));
      if (v["schedule"].empty()) std::cout << text(v, "notice") << std::endl;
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
    dispose->add_option("--mode", *mode, "vente ou rebut")->check(CLI::IsMember({"vente", "rebut"}));
    dispose->add_option("--price", *price, "Prix de cession brut");
    dispose->add_option("--costs", *costs, "Frais de cession");
    dispose->add_option("--bank", *bank, "Compte bancaire qui reçoit le prix (par défaut le principal)");
    dispose->callback([&cli, id, day, mode, price, costs, bank] {
      const std::string company = cli.companyId();
      store::Context& ctx = cli.books();
      auto input = assets::cessionInputFrom(Json{{"dateCession", *day}, {"cessionMode", *mode}, {"prixCession", *price},
                                                 {"fraisCession", *costs}, {"bankAccountId", *bank}});
      if (!input.ok()) throw CliRefusal(input.refusal());
      const auto s = cli.company();
      auto preview = assets::previewDisposal(s->record, *id, input.value());
      if (!preview.ok()) throw CliRefusal(preview.refusal());
      const std::string label = text(preview.value()["entry"], "label");
      runChange(ctx, label, company, [&](const Workspace& ws) -> Result<Workspace> {
        CORVANEL_TRY(done, assets::recordDisposal(ws, company, *id, input.value(), cliAuthor(), ledger::opContext(ctx)));
        return std::move(done.first);
      });
      if (cli.globals.json) return cli.printJson(preview.value());
      std::cout << label << std::endl;
      printFigures(preview.value()["figures"]);
    });
  }
  {
    auto* findings = addCommand(*asset, "findings", "Les constats sur les biens et leurs écritures pour un exercice");
    auto year = std::make_shared<std::string>();
    findings->add_option("--year", *year, "Exercice (identifiant ou année de clôture ; par défaut l'actif)")->type_name("ANNEE");
    findings->callback([&cli, year] {
      const auto s = cli.company();
      const auto w = yearWindow(s->record, *year);
      const auto list = assets::buildingFindings(s->record, w);
      if (cli.globals.json) return cli.printJson(assets::findingsJson(list, w));
      if (list.empty()) std::cout << "Aucun constat sur les biens." << std::endl;
      for (const auto& f : list)
        std::cout << "[" << toString(f.severite) << "] " << f.code << " — " << f.titre << std::endl
                  << "  " << f.detail << std::endl;
    });
  }
}

}  // namespace corvanel::cli
