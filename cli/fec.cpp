// corvanel import fec / export fec.
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "cli/cli.hpp"
#include "cli/files.hpp"
#include "core/csv.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "import/fec.hpp"
#include "import/fec_import.hpp"
#include "import/fec_takeover.hpp"
#include "ledger/balance.hpp"
#include "ledger/books.hpp"
#include "ledger/json_util.hpp"

namespace corvanel::cli {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::objectOr;
using store::Workspace;

namespace {

// This is 2,147,483,648 bytes. The ull suffix makes the product 64-bit; with plain int factors it
// would overflow. The import and the balance share the limit, and their messages quote it as "2
// Go".
constexpr std::uintmax_t kMaxFecBytes = 2ull * 1024 * 1024 * 1024;

// A missing key and a value of another type both give an empty string, so callers test empty()
// where a field is optional.
std::string str(const Json& j, const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : ""; }

// The lines of the file not read (number and reason) and the entries left out for them.
void printUnread(const Json& u) {
  // A null value or a summary without a title prints nothing, so callers can pass what they have
  // without testing it. Once there is a title, both lists below are expected to hold strings.
  if (!u.is_object() || str(u, "titre").empty()) return;
  std::cout << "  ⚠ " << str(u, "titre") << std::endl;
  for (const auto& l : u["lignes"]) std::cout << "    " << l.get<std::string>() << std::endl;
  for (const auto& e : u["ecritures"]) std::cout << "    " << e.get<std::string>() << std::endl;
}

void printPreview(const Json& p) {
  std::cout << str(p, "title") << std::endl << str(p, "subtitle") << std::endl;
  for (const auto& l : p["summary"]) std::cout << "  " << l.get<std::string>() << std::endl;
  if (!str(p, "journaux").empty()) std::cout << "  " << str(p, "journaux") << std::endl;
  for (const auto& l : p["rejets"]) std::cout << "  " << l.get<std::string>() << std::endl;
  printUnread(p.contains("nonLues") ? p["nonLues"] : Json());
  if (!str(p, "collision").empty()) std::cout << "  " << str(p, "collision") << std::endl;
  for (const auto& a : p["alerts"]) {
    std::cout << str(a, "text") << std::endl;
    if (!str(a, "detail").empty()) std::cout << "    " << str(a, "detail") << std::endl;
    if (a.contains("lines"))
      for (const auto& l : a["lines"]) std::cout << "    " << l.get<std::string>() << std::endl;
  }
}

bool ask(const std::string& question) {
  // Without a terminal the answer is no, and nothing is printed or read. A script therefore does
  // not hang on a question, and has to pass --yes to import.
  if (!::isatty(STDIN_FILENO)) return false;
  // There is no newline after the prompt, so the flush makes sure it is visible before the wait.
  std::cout << question << " [o/N] " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  // Only the first character counts, so "oui" and "yes" both accept. A bare Enter, the end of
  // input or a leading space means no.
  return !answer.empty() && (answer[0] == 'o' || answer[0] == 'O' || answer[0] == 'y' || answer[0] == 'Y');
}

void importFec(CliContext& cli, const std::string& path, const std::string& mode, bool yes) {
  // The company is settled before the file is read, so a missing or unknown one refuses without
  // loading up to 2 GB. The session held here is the state before the import, and both modes
  // compare the file with it.
  const auto s = cli.company();
  const std::string id = s->id;
  store::Context& ctx = cli.books();
  const std::string name = std::filesystem::path(path).filename().string();
  std::string bytes = readInputFile(path, kMaxFecBytes, "Erreur de lecture du fichier", "le fichier dépasse 2 Go.");

  // This block handles the takeover and returns on every path; the code after it is the
  // transcription mode.
  if (mode == "reprise") {
    // The buffer is given up here, so bytes must not be read again in this branch.
    const import::FecRead read = import::readFec(import::decodeFecBytes(std::move(bytes)));
    // A file without entries stops before either a proposal or a change is made.
    if (read.entries.empty()) throw CliRefusal(refuse("FEC_VIDE", "Aucune écriture trouvée dans le fichier."));
    auto rng = ids::systemRng();
    // With --yes the takeover is applied without showing the proposal first. The unread lines are
    // still listed, except with --json, where extra text would spoil the output.
    if (yes) {
      if (!cli.globals.json) printUnread(import::fecUnreadSummary(read));
      const auto applied = import::applyFecTakeoverChange(ctx, id, name, read, {});
      if (!applied.ok()) throw CliRefusal(applied.refusal());
      // The change was made by the import engine and not through runChange, so its save has to be
      // checked here.
      checkSaved(ctx);
      const Json result = applied.value().toJson();
      if (cli.globals.json) return cli.printJson(result);
      std::cout << result["message"].get<std::string>() << std::endl;
      return;
    }
    // Without --yes nothing is applied: the proposal is computed from the file and the current
    // record, printed, and dropped.
    Json proposal = import::takeoverProposal(read, s->record, *rng);
    // Stored inside the proposal so that the JSON output carries the unread lines too.
    proposal["nonLues"] = import::fecUnreadSummary(read);
    if (cli.globals.json) return cli.printJson(proposal);
    std::cout << "Import FEC — Reprise comptable : " << name << std::endl;
    printUnread(proposal["nonLues"]);
    std::cout << "  " << proposal["nbEcritures"] << " écritures analysées, " << proposal["comptes"].size() << " comptes"
              << std::endl;
    const Json opening = objectOr(proposal, "bilanOuverture");
    // Entries that are not numbers are skipped, and so are zero balances: amounts of 1000 and 0
    // give one line. The type test has to come before the conversion.
    for (const auto& [k, v] : opening.items())
      if (v.is_number() && v.get<double>() != 0) std::cout << "  " << k << " : " << text::formatMoney(v.get<double>()) << std::endl;
    std::cout << "  " << proposal["nbComptesOuverture"] << " compte(s) d'ouverture" << std::endl;
    std::cout << "  " << proposal["biens"].size() << " bien(s), " << proposal["prets"].size() << " prêt(s), "
              << proposal["titres"].size() << " titre(s), " << proposal["associes"].size() << " compte(s) d'associé"
              << std::endl;
    std::cout << "Rien n'a été écrit : relancez avec --yes pour appliquer la reprise (tous les postes)." << std::endl;
    return;
  }

  // Preparation reads the file and builds both the preview and the plan, without being given the
  // store. The same prepared object is applied further down, so what is imported is what was
  // shown.
  auto prepared = import::prepareFecImport(std::move(bytes), name, s->record);
  if (!prepared.ok()) throw CliRefusal(prepared.refusal());
  // This refers into the prepared result, which must stay alive until the end of the function.
  const import::FecPrepared& p = *prepared.value();
  // The preview comes before the plan's refusal is tested, so in text mode the user sees the
  // figures behind a refusal.
  if (!cli.globals.json) printPreview(p.preview);
  // A file can be prepared successfully and still have a plan that must not be applied.
  if (p.plan.refusal) throw CliRefusal(*p.plan.refusal);
  const bool doubled = p.preview.value("doubleOpening", false);
  if (!yes) {
    // The second question is put only when the preview flags a doubled opening, and only after a
    // yes to the first. --yes skips both.
    const bool go = ask("Importer les écritures ?") && (!doubled || ask("AN additionnés — confirmer ?"));
    if (!go) {
      // Declining is not an error: the function returns normally, and JSON readers must look at
      // "imported" to know the outcome.
      if (cli.globals.json) return cli.printJson(Json{{"preview", p.preview}, {"imported", false}});
      std::cout << "Rien n'a été importé (--yes pour importer sans question)." << std::endl;
      return;
    }
  }
  // The change is kept under the author "import", which tells it apart in the history from entries
  // made with "saisie".
  const auto applied = import::applyFecImportChange(ctx, id, p, ledger::localAuthor("import", "ligne de commande"));
  if (!applied.ok()) throw CliRefusal(applied.refusal());
  checkSaved(ctx);
  if (cli.globals.json) return cli.printJson(Json{{"preview", p.preview}, {"imported", true}, {"result", applied.value().toJson()}});
  std::cout << applied.value().undoLabel << " : importé." << std::endl;
  // Unread lines do not stop the import, so they are recalled at the end. The count is compared
  // with 1 to choose between singular and plural.
  if (const long long nu = p.read.unread.size(); nu > 0)
    std::cout << "⚠ " << nu << (nu > 1 ? " lignes du fichier non lues, non importées" : " ligne du fichier non lue, non importée")
              << " (listées ci-dessus)." << std::endl;
}

void exportFec(CliContext& cli, const std::string& year, const std::string& encoding, const std::string& output,
               bool withoutOpening) {
  // The shared pointer must be held for the whole function, because session is a reference into
  // it.
  const auto s = cli.company();
  const store::Record& session = s->record;
  auto resolved = ledger::resolveYear(session, year);
  if (!resolved.ok()) {
    // The refusal is copied so that a title can be added; withTitle then prints "Export FEC
    // impossible : " before the original message.
    Refusal r = resolved.refusal();
    r.title = "Export FEC impossible";
    throw withTitle(std::move(r));
  }
  // The pointer leads into resolved, so it is valid only while that result exists.
  const ledger::YearWindow* window = &resolved.value();
  import::FecWriteOptions options;
  // The parser accepts two encodings. Only the one that differs from the default needs a test;
  // "utf-8" leaves the options as they are.
  if (encoding == "iso-8859-15") options.encoding = import::FecEncoding::iso885915;
  // The content is built before a file is touched. Both refusals below come before the write, so a
  // refused export leaves an existing file as it was.
  const auto written = import::writeFec(session, *window, options);
  // The flag is not passed to writeFec; its effect here is to lift this refusal and let the result
  // be written.
  if (written.openingUnbalanced && !withoutOpening)
    throw CliRefusal(refuse("OUVERTURE_DESEQUILIBREE",
                            "Ouverture déséquilibrée : les soldes d'ouverture ne s'équilibrent pas (écart " +
                                text::formatMoney(written.openingGap) +
                                "). Corrigez l'ouverture, ou relancez avec --sans-ouverture pour écrire le FEC sans elle."));
  if (written.count == 0)
    throw CliRefusal(refuse("EXPORT_FEC_VIDE", "Export FEC impossible : aucune écriture contrôlée à exporter dans la période d'exercice."));
  const std::filesystem::path path = output.empty() ? import::fecExportFileName(session, *window) : output;
  writeFileAtomically(path, written.content);
  if (cli.globals.json) {
    Json j = written.toJson();
    // The path is returned because the caller may not have chosen it: without --output the name is
    // derived from the session and the year.
    j["file"] = path.string();
    return cli.printJson(j);
  }
  std::cout << "FEC → " << path.string() << " ✓ (" << written.count << " écritures)" << std::endl;
}

// Exact, from whole cents: "-1234,50".
std::string cents(std::int64_t c) {
  const bool negative = c < 0;
  // The sign is removed in unsigned arithmetic because the lowest 64-bit value has no positive
  // counterpart, and negating it as a signed number would overflow.
  const std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(c) : static_cast<std::uint64_t>(c);
  // For -123450, v is 123450, which splits into 1234 and 50 and gives "-1234,50". A remainder
  // below 10 needs its zero: 5 gives "0,05", not "0,5".
  const std::uint64_t frac = v % 100;
  return (negative ? "-" : "") + std::to_string(v / 100) + "," + (frac < 10 ? "0" : "") + std::to_string(frac);
}

std::string day(import::FecDate d) {
  // "20241231" becomes "31/12/2024". A text that is not eight characters long, such as that of an
  // absent date, is returned unchanged.
  const std::string t = import::fecDateText(d);
  return t.size() == 8 ? t.substr(6, 2) + "/" + t.substr(4, 2) + "/" + t.substr(0, 4) : t;
}

// The trial balance of any FEC, straight from the file: no company, no store opened.
void fecBalanceCommand(CliContext& cli, const std::string& path, bool asCsv) {
  // Mapped and summed line by line: the file is never copied and its lines never kept.
  const MappedInput file(path, kMaxFecBytes, "Erreur de lecture du fichier", "le fichier dépasse 2 Go.");
  // Declared outside the block below because text may become a view of it and is read until the
  // end of the scan.
  std::string decoded;
  std::string_view text = file.bytes();
  // Valid UTF-8, plain ASCII included, is read directly from the mapping. Other content is
  // converted into a buffer first, which costs memory in proportion to the file.
  if (!utf8::isValid(text)) {
    decoded = import::decodeFecBytes(std::string(text));
    text = decoded;
  }
  import::FecBalancer balancer(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  // The scan hands its lines to the balancer as it goes, so one pass produces both results: totals
  // in the balancer, and dates and reading errors in read. finish() must wait until the scan is
  // over.
  const import::FecRead read = import::scanFec(text, [&balancer](const import::FecLine& l) { balancer.add(l); });
  const import::FecBalance b = balancer.finish();
  // Without this test an unreadable file would print a balance of zeros. Up to six reading errors
  // are added to explain why nothing was found.
  if (b.nbLines == 0) {
    std::string why = "Aucune écriture valide trouvée dans ce fichier.";
    for (std::size_t i = 0; i < read.errors.size() && i < 6; ++i) why += "\n" + read.errors[i];
    throw CliRefusal(refuse("FEC_ILLISIBLE", "FEC illisible : " + why));
  }
  // The three output forms share the same totals, and the checks after them run for each, so the
  // exit status does not depend on the format.
  if (cli.globals.json) {
    Json accounts = Json::array();
    // Subtraction is done in whole cents and the division comes last, so a balance does not pick
    // up rounding from two decimal amounts: 123450 and 23450 give 1000.0.
    for (const auto& a : b.accounts)
      accounts.push_back(Json{{"account", a.account}, {"lib", a.lib}, {"debit", a.debitCents / 100.0},
                              {"credit", a.creditCents / 100.0}, {"solde", (a.debitCents - a.creditCents) / 100.0}});
    Json unbalanced = Json::array();
    for (const auto& u : b.unbalanced)
      unbalanced.push_back(Json{{"journalCode", u.journalCode}, {"ecritureNum", u.ecritureNum},
                                {"date", import::fecDateText(u.date)}, {"ecart", u.gapCents / 100.0}});
    Json notRead = Json::array();
    for (const auto& u : read.unread) notRead.push_back(u.toJson());
    cli.printJson(Json{{"comptes", std::move(accounts)},
                       {"debit", b.debitCents / 100.0},
                       {"credit", b.creditCents / 100.0},
                       {"nbLignes", b.nbLines},
                       {"nbEcritures", b.nbEntries},
                       {"dateMin", import::fecDateText(read.dateMin)},
                       {"dateMax", import::fecDateText(read.dateMax)},
                       {"desequilibrees", std::move(unbalanced)},
                       {"erreurs", read.errors},
                       {"lignesNonLues", std::move(notRead)}});
  } else if (asCsv) {
    csv::Writer out;
    out.row(std::vector<std::string>{"Compte", "Libellé", "Débit", "Crédit", "Solde"});
    // Account numbers and labels come from the file and go through csv::outside; amounts are
    // produced by cents() and go through csv::trusted. A new column has to follow the same split.
    for (const auto& a : b.accounts)
      out.row(std::vector<csv::Cell>{csv::outside(std::string(a.account)), csv::outside(std::string(a.lib)),
                                     csv::trusted(cents(a.debitCents)), csv::trusted(cents(a.creditCents)),
                                     csv::trusted(cents(a.debitCents - a.creditCents))});
    out.row(std::vector<std::string>{"Total", "", cents(b.debitCents), cents(b.creditCents), cents(b.debitCents - b.creditCents)});
    std::cout << out.text();
  } else {
    std::cout << "Balance du FEC " << std::filesystem::path(path).filename().string() << " · " << b.nbLines
              << " lignes · " << b.nbEntries << " écritures · période " << day(read.dateMin) << " → " << day(read.dateMax) << "\n";
    std::string lines;
    for (const auto& a : b.accounts) {
      lines += std::string(a.account) + "\t" + std::string(a.lib) + "\t" + cents(a.debitCents) + "\t" +
               cents(a.creditCents) + "\t" + cents(a.debitCents - a.creditCents) + "\n";
    }
    // Two tabs follow "Total" to leave the label column empty, so the amounts fall under the right
    // headings.
    std::cout << lines << "Total\t\t" << cents(b.debitCents) << "\t" << cents(b.creditCents) << "\t"
              << cents(b.debitCents - b.creditCents) << "\n";
  }
  // The checks go to standard error, so the balance itself stays clean for a pipe.
  for (std::size_t i = 0; i < b.unbalanced.size() && i < 10; ++i)
    std::cerr << "⚠ " << b.unbalanced[i].journalCode << " n°" << b.unbalanced[i].ecritureNum << " du "
              << day(b.unbalanced[i].date) << " déséquilibrée (écart "
              << cents(b.unbalanced[i].gapCents) << ")\n";
  for (std::size_t i = 0; i < read.errors.size() && i < 10; ++i) std::cerr << "⚠ " << read.errors[i] << "\n";
  // At most ten errors are listed. With 13, ten are printed and this line announces the other 3.
  if (read.errors.size() > 10) std::cerr << "⚠ … et " << read.errors.size() - 10 << " autre(s) ligne(s) non lue(s)\n";
  // The balance has already been printed by now, so a file that fails its checks still gives its
  // figures, but the command ends with status 1.
  if (!b.ok() || !read.errors.empty()) {
    std::string why = std::to_string(b.unbalanced.size()) + " écriture(s) déséquilibrée(s), " +
                      std::to_string(read.errors.size()) + " ligne(s) illisible(s)";
    // The gap in the totals is added only when there is one. Two entries off by 5,00 in opposite
    // directions leave equal totals, and are still counted as unbalanced above.
    if (b.debitCents != b.creditCents) why += ", total débit ≠ total crédit (écart " + cents(b.debitCents - b.creditCents) + ")";
    throw CliRefusal(refuse("FEC_NON_CONFORME", "Le FEC ne passe pas ses contrôles : " + why + "."));
  }
}

}  // namespace

void addFecCommands(CLI::App& app, CliContext& cli) {
  auto* group = addCommand(app, "fec", "Outils sur un fichier FEC");
  group->require_subcommand(1);
  auto* balance = addCommand(*group, "balance", "La balance d'un FEC, lue directement dans le fichier, avec ses contrôles");
  auto balanceFile = std::make_shared<std::string>();
  auto asCsv = std::make_shared<bool>(false);
  balance->add_option("FICHIER", *balanceFile, "Le fichier FEC")->required();
  balance->add_flag("--csv", *asCsv, "En CSV (séparateur « ; »)");
  // The context is passed for its --json setting; this command neither asks for a company nor
  // opens the books.
  balance->callback([&cli, balanceFile, asCsv] { fecBalanceCommand(cli, *balanceFile, *asCsv); });

  // The group may already have been created by another command file, so it is obtained through
  // commandGroup; adding it directly would declare "import" a second time.
  auto* importCmd = commandGroup(app, "import", "Importe des données");
  auto* fec = addCommand(*importCmd, "fec", "Importe un FEC (écritures d'un autre logiciel)");
  // The initial text is the default mode and must remain one of the values accepted below.
  auto file = std::make_shared<std::string>(), mode = std::make_shared<std::string>("transcription");
  auto yes = std::make_shared<bool>(false);
  fec->add_option("FICHIER", *file, "Le fichier FEC")->required();
  // The parser rejects other modes with a usage error, status 2, before the callback runs. That is
  // why importFec can test for "reprise" and treat the rest as transcription.
  fec->add_option("--mode", *mode, "transcription (toutes les écritures, par défaut) ou reprise (bilan N-1)")
      ->check(CLI::IsMember({"transcription", "reprise"}))
      ->type_name("MODE");
  fec->add_flag("--yes", *yes, "Importe sans demander de confirmation ; en mode reprise, applique la reprise (tous les postes)");
  fec->callback([&cli, file, mode, yes] { importFec(cli, *file, *mode, *yes); });

  auto* exportCmd = commandGroup(app, "export", "Exporte des données");
  auto* out = addCommand(*exportCmd, "fec", "Écrit le FEC d'un exercice (provisoire tant qu'il n'est pas déclaré)");
  // As with the import mode, "utf-8" is the default because the parser leaves the string alone
  // when the option is absent.
  auto year = std::make_shared<std::string>(), encoding = std::make_shared<std::string>("utf-8"),
       output = std::make_shared<std::string>();
  auto withoutOpening = std::make_shared<bool>(false);
  out->add_option("--year", *year, "Exercice (année de clôture ou identifiant) ; par défaut l'exercice actif")->type_name("AAAA");
  out->add_option("--encoding", *encoding, "utf-8 (par défaut) ou iso-8859-15")
      ->check(CLI::IsMember({"utf-8", "iso-8859-15"}))
      ->type_name("ENCODAGE");
  out->add_option("-o,--output", *output, "Fichier à écrire (par défaut {siren}FEC{fin}_PROVISOIRE.txt)")->type_name("FICHIER");
  out->add_flag("--sans-ouverture", *withoutOpening, "Écrit le FEC même si l'ouverture ne s'équilibre pas (sans elle)");
  // The option values are read when the callback runs, after parsing has filled them in; reading
  // them at registration would give the defaults.
  out->callback([&cli, year, encoding, output, withoutOpening] { exportFec(cli, *year, *encoding, *output, *withoutOpening); });
}

}  // namespace corvanel::cli
