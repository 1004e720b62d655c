// corvanel vault open DIR / vault status / snapshot: the folder vault of this device.
#include <iostream>

#include "cli/cli.hpp"
#include "store/vault.hpp"

namespace corvanel::cli {

namespace {

// Joins the state of the last save with that of the vault. A folder can be chosen and yet not be
// in use, hence two tests: "folder" is null only when there is no transport, and "coffre" is added
// only while the transport is active.
Json statusJson(store::Context& ctx) {
  store::Persistence& p = ctx.persistence();
  Json j = ctx.saveStatus().toJson();
  j["mode"] = store::toString(p.mode());
  j["folder"] = p.transport() ? Json(p.transport()->folder()) : Json(nullptr);
  if (p.transportActive()) j["coffre"] = p.transport()->status();
  return j;
}

// The JSON form prints everything; the text form goes case by case and stops at the first that
// settles the matter.
void printStatus(CliContext& cli, store::Context& ctx) {
  const Json j = statusJson(ctx);
  if (cli.globals.json) {
    cli.printJson(j);
    return;
  }
  // This case and the refused one return before "coffre" is read, because that key is missing when
  // the transport is not active and a constant Json cannot create it on access.
  if (j["folder"].is_null()) {
    std::cout << "Aucun dossier de coffre choisi : les sociétés sont enregistrées sur cet appareil seulement." << std::endl;
    return;
  }
  std::cout << "Coffre : " << j["folder"].get<std::string>() << std::endl;
  if (j["state"] == "refused") {
    std::cout << "Refusé : " << j["message"].get<std::string>()
              << "\nLes sociétés sont enregistrées sur cet appareil seulement, jusqu'au choix d'un autre dossier." << std::endl;
    return;
  }
  const Json& c = j["coffre"];
  // Missing counts are shown as 0, and a last backup that is not a string as "aucune".
  std::cout << "Sociétés : " << c.value("nbSocietes", 0) << "\nSauvegardes locales : " << c.value("nbSauvegardes", 0)
            << "\nDernière sauvegarde : "
            << (c["derniereSauvegarde"].is_string() ? c["derniereSauvegarde"].get<std::string>() : std::string("aucune"))
            << std::endl;
  // Printed after the counts, since the vault can be open and filled while the latest changes have
  // not reached it.
  if (j["state"] == "error" || j["state"] == "disk-full")
    std::cout << "Modifications non enregistrées dans le dossier local : " << j["message"].get<std::string>() << std::endl;
}

}  // namespace

// The order inside "open" matters: probe the folder, load the present books, keep the choice,
// reopen, then flush. A folder refused by the probe leaves the setting as it was.
void addVaultCommands(CLI::App& app, CliContext& cli) {
  auto* vault = addCommand(app, "vault", "Coffre : les sociétés dans un dossier choisi (clé USB, dossier synchronisé)");
  vault->require_subcommand(1);

  auto* open = addCommand(*vault, "open", "Choisit le dossier du coffre et y enregistre les sociétés");
  auto folder = std::make_shared<std::string>();
  open->add_option("DOSSIER", *folder, "Dossier choisi (le coffre est son sous-dossier « corvanel »)")->required();
  open->callback([&cli, folder] {
    std::error_code ec;
    // The path is made absolute because it is kept as a setting: a relative one would point
    // elsewhere when a later run starts from another directory.
    const auto abs = std::filesystem::absolute(*folder, ec);
    if (ec || !std::filesystem::is_directory(abs))
      throw CliRefusal(refuse("DOSSIER_INTROUVABLE", "Le dossier « " + *folder + " » n'existe pas."));
    // Checked before the choice is kept: a folder we refuse is never written to.
    store::Vault probe(abs, [&cli] { return cli.context().nowMillis(); });
    // Only the vault's own errors become this refusal; any other exception goes up unchanged.
    try {
      probe.open();
    } catch (const store::VaultError& e) {
      throw CliRefusal(refuse("COFFRE_REFUSE", e.what()));
    }
    // The books as this device keeps them now, then opened again from the vault: as on the desktop, the
    // companies that lived only on this device are carried into a vault that holds others.
    store::Context& ctx = cli.books();
    if (!ctx.device().setSetting(store::kVaultFolderSetting, abs.string()))
      throw CliRefusal(refuse("REGLAGE", "Le choix du dossier n'a pas pu être gardé sur cet appareil."));
    // The probe having passed does not settle it: reopening gives its own verdict, which is tested
    // next. By then the choice of folder has already been kept.
    const auto outcome = ctx.reopenBooks();
    if (!outcome.vaultRefusal.empty()) throw CliRefusal(refuse("COFFRE_REFUSE", outcome.vaultRefusal));
    // Both conditions are needed: a flush that returns false without leaving an error text does
    // not stop the command, and the status printed next shows the state reached.
    if (!ctx.flushSaves() && !ctx.lastSaveError().empty())
      throw CliRefusal(refuse("COFFRE_ECRITURE", "Modifications non enregistrées dans le dossier local : " + ctx.lastSaveError()));
    printStatus(cli, ctx);
  });

  auto* status = addCommand(*vault, "status", "État du coffre et de l'enregistrement");
  status->callback([&cli] {
    store::Context& ctx = cli.books();
    // Pending changes are pushed out first, so the status describes the books after saving. The
    // result is not tested, because printStatus reports the save state itself.
    ctx.flushSaves();
    printStatus(cli, ctx);
  });

  auto* snapshot = addCommand(app, "snapshot", "Pose maintenant une sauvegarde locale du coffre (les 12 dernières sont gardées)");
  snapshot->callback([&cli] {
    store::Context& ctx = cli.books();
    // Two different situations: no folder was ever chosen, or one was chosen but is not in use, in
    // which case the reason kept by the persistence layer is given.
    if (!ctx.persistence().transport()) throw CliRefusal(refuse("COFFRE_ABSENT", "Aucun dossier de coffre choisi."));
    if (!ctx.persistence().transportActive()) throw CliRefusal(refuse("COFFRE_REFUSE", ctx.persistence().refusal()));
    // Flushed before the snapshot is taken, so that changes still waiting have their chance to be
    // part of it.
    ctx.flushSaves();
    const auto path = ctx.saveCycle()->snapshot(true);
    // An empty result is treated as a failure here, so the command does not end quietly without a
    // backup.
    if (!path) throw CliRefusal(refuse("SAUVEGARDE_IMPOSSIBLE", "Aucune sauvegarde posée : le coffre ne contient aucune société ou n'a pas pu être écrit."));
    if (cli.globals.json) cli.printJson(Json{{"path", path->string()}});
    else std::cout << "Sauvegarde posée : " << path->string() << std::endl;
  });
}

}  // namespace corvanel::cli
