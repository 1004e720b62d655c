// corvanel update check: the update decision, headless (the same check as the desktop program's, with the
// fingerprint-journal check it runs before installing).
#include <iostream>
#include <memory>
#include <optional>

#include "cli/cli.hpp"
#include "shell/update_client.hpp"

namespace corvanel::cli {

namespace {

// An empty address means that the device's configuration is kept; only a filled one replaces it.
struct CheckOptions {
  std::string endpoint;
  std::string journal;
  bool force = false;
};

// Turns a journal code into the style of the refusal codes: "abc-def" becomes "ABC_DEF". Only
// ASCII letters change, whatever the locale; other bytes are copied as they are.
std::string upperCode(std::string_view code) {
  std::string out;
  for (char c : code) out += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

// Asks for the manifest, then, if a version is available, for the journal's verdict on it. Output
// starts only once both answers are known, so a version the journal rejects ends in a refusal and
// is not announced.
void check(CliContext& cli, const CheckOptions& o) {
  store::Context& ctx = cli.context();
  shell::UpdateConfig config = shell::updateConfig(ctx.device());
  if (!o.endpoint.empty()) config.endpoint = o.endpoint;
  if (!o.journal.empty()) config.journal = o.journal;
  // Tested after the command line has had its say, so --endpoint is enough on a device with
  // nothing configured.
  if (config.endpoint.empty())
    throw CliRefusal(refuse("MISE_A_JOUR_NON_CONFIGUREE",
                            "Aucun serveur de mise à jour n'est configuré (--endpoint ou CORVANEL_UPDATE_ENDPOINT)."));

  const auto c = shell::checkForUpdate(ctx.device(), config, ctx.nowMillis(), o.force);
  // No check with an error text means that the attempt failed. No check without one means that it
  // was skipped because the last is too recent, which is a normal answer handled just below.
  if (!c.controle && !c.erreur.empty()) throw CliRefusal(refuse("MISE_A_JOUR_INJOIGNABLE", c.erreur));
  Json j = c.toJson(false);
  j.erase("installable");
  if (!c.controle) {
    if (cli.globals.json) cli.printJson(j);
    else std::cout << "Dernier contrôle il y a moins de 6 h : aucune demande envoyée (--force pour contrôler quand même)." << std::endl;
    return;
  }

  // The journal is asked only about a version that would be offered.
  std::optional<shell::JournalDecision> journal;
  if (c.disponible) journal = shell::checkJournalOnline(c.manifestJson, config);
  // An empty verdict means that no version was available, not that the journal refused; only a
  // verdict that exists can stop the command.
  if (journal && !journal->accepted())
    throw CliRefusal(refuse(upperCode(shell::codeOf(journal->outcome)),
                            std::string("Mise à jour refusée : ") + shell::textOf(journal->outcome) + " (version " +
                                c.manifest.version + ")"));
  // The key is absent when the journal was not asked, so a JSON reader can tell that case from an
  // accepted version.
  if (journal) j["journal"] = Json{{"code", shell::codeOf(journal->outcome)}, {"texte", shell::textOf(journal->outcome)}};

  if (cli.globals.json) {
    cli.printJson(j);
    return;
  }
  // This return also guards the last lines of the function: past it a version is available, so the
  // journal has been asked and its verdict can be read without a test.
  if (!c.disponible) {
    std::cout << "corvanel " << c.courante << " est à jour (dernière version publiée : " << c.manifest.version << ")."
              << std::endl;
    return;
  }
  std::cout << "Version " << c.manifest.version << " disponible (installée : v" << c.courante << ")"
            << (c.manifest.major ? ", version majeure" : "") << (c.reportee ? ", reportée sur cet appareil" : "") << "."
            << std::endl;
  // Advice only: a major version or a missed migration step adds a line here but does not turn the
  // command into a failure.
  if (c.manifest.major)
    std::cout << "Version majeure : le format de l'état comptable change. Exporte une sauvegarde avant." << std::endl;
  if (c.bloqueeMigration)
    std::cout << "Ta version est antérieure au dernier palier de migration : réinstalle corvanel depuis le site plutôt "
                 "que de mettre à jour."
              << std::endl;
  if (!c.manifest.notes.empty()) std::cout << c.manifest.notes << std::endl;
  std::cout << "Journal d'empreintes : " << shell::codeOf(journal->outcome) << " — " << shell::textOf(journal->outcome)
            << std::endl;
}

}  // namespace

// The callback shares ownership of the options, which the parser fills after this function has
// returned; the context is held by reference and must outlive the app.
void addUpdateCommands(CLI::App& app, CliContext& cli) {
  auto* update = addCommand(app, "update", "Mises à jour du programme de bureau");
  update->require_subcommand(1);

  auto* checkCmd = addCommand(*update, "check", "Cherche une version plus récente et la vérifie au journal d'empreintes");
  auto o = std::make_shared<CheckOptions>();
  checkCmd->add_option("--endpoint", o->endpoint, "Adresse du manifeste (…/desktop/latest.json)")->type_name("URL");
  checkCmd->add_option("--journal", o->journal, "Adresse du journal d'empreintes")->type_name("URL");
  checkCmd->add_flag("--force", o->force, "Contrôle même si le dernier date de moins de 6 h");
  checkCmd->callback([&cli, o] { check(cli, *o); });
}

}  // namespace corvanel::cli
