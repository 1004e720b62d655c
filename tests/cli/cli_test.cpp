// The command line as a user runs it: the real executable on a data folder of its own, its output, its exit status.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "tests/support/programs.hpp"

namespace fs = std::filesystem;
using corvanel::Json;
using corvanel::testing::corvanelExecutable;
using corvanel::testing::readWholeFile;
using corvanel::testing::runToEnd;

namespace {

const fs::path kFecFixtures = fs::path(CORVANEL_SOURCE_DIR) / "tests/import/fixtures/fec";

struct Outcome {
  int status = -1;
  std::string out, err;
  Json json() const {
    auto j = corvanel::json::parse(out);
    return j ? *j : Json();
  }
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(corvanelExecutable())) GTEST_SKIP() << "build the corvanel target first";
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = fs::temp_directory_path() / ("corvanel-cli-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // corvanel --data {data} args…
  Outcome run(const std::vector<std::string>& args, const std::string& data = "data") {
    std::vector<std::string> argv{corvanelExecutable().string(), "--data", (dir_ / data).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome r;
    r.status = runToEnd(argv, dir_ / "out.txt", dir_ / "err.txt");
    r.out = readWholeFile(dir_ / "out.txt");
    r.err = readWholeFile(dir_ / "err.txt");
    return r;
  }

  fs::path dir_;
};

// account → {debit, credit}, from `balance --json` or `fec balance --json`.
std::map<std::string, std::pair<double, double>> byAccount(const Json& lines) {
  std::map<std::string, std::pair<double, double>> m;
  for (const auto& l : lines) m[l["account"].get<std::string>()] = {l["debit"].get<double>(), l["credit"].get<double>()};
  return m;
}

}  // namespace

TEST_F(CliTest, ExitStatusesAndFrenchMessages) {
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("1.42.0"), std::string::npos);

  const Outcome usage = run({"balance", "--nope"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("Argument inattendu : --nope."), std::string::npos) << usage.err;
  EXPECT_NE(usage.err.find("Voir « corvanel --help »."), std::string::npos) << usage.err;
  const Outcome missing = run({"year", "create", "--end", "2026-12-31"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("Option obligatoire manquante : --start."), std::string::npos) << missing.err;

  // No company yet: a refusal, said in French, with its JSON form on the standard output when asked.
  const Outcome refused = run({"--json", "balance"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("corvanel : ", 0), 0u) << refused.err;
  EXPECT_EQ(refused.json()["ok"], false) << refused.out;
}

// The first year is the one asked for; a statement outside it says where its lines are and how to create their year.
TEST_F(CliTest, FirstYearAskedAndLinesOutsideEveryYear) {
  const Outcome inverted = run({"company", "create", "--name", "SCI Lac", "--start", "2026-07-01", "--end", "2026-01-01"});
  EXPECT_EQ(inverted.status, 1);
  EXPECT_NE(inverted.err.find("La date de clôture doit être postérieure à la date d'ouverture."), std::string::npos) << inverted.err;
  ASSERT_EQ(run({"company", "create", "--name", "SCI Lac", "--start", "2026-07-01", "--end", "2027-06-30"}).status, 0);
  const Json years = run({"--json", "year", "list"}).json();
  ASSERT_EQ(years.size(), 1u) << years;
  EXPECT_EQ(years[0]["fiscalYearStart"], "2026-07-01") << years;
  EXPECT_EQ(years[0]["fiscalYearEnd"], "2027-06-30") << years;

  const fs::path ofx = fs::path(CORVANEL_SOURCE_DIR) / "e2e/fixtures/releve_bnp_janvier_2026.ofx";
  const Outcome imported = run({"import", "ofx", ofx.string(), "--new-account", "BNP"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_NE(imported.out.find("12 opérations importées, du 02/01/2026 au 30/01/2026, n'appartiennent à aucun exercice"),
            std::string::npos)
      << imported.out;
  EXPECT_NE(imported.out.find("Pour le créer : corvanel year create --start 2025-07-01 --end 2026-06-30"), std::string::npos)
      << imported.out;
}

// --json, --data and --company are read wherever they stand on the line.
TEST_F(CliTest, GlobalOptionsAfterTheCommand) {
  const std::string fec = (kFecFixtures / "pipe_18_columns.txt").string();
  const Outcome before = run({"--json", "fec", "balance", fec});
  const Outcome after = run({"fec", "balance", fec, "--json"});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, before.out);

  ASSERT_EQ(run({"company", "create", "--name", "SCI Partout", "--regime", "sci_is"}).status, 0);
  const Outcome list = run({"company", "list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.json()[0]["denomination"], "SCI Partout") << list.out;
  const Outcome unknown = run({"balance", "--company", "inconnue"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("Aucune société ne porte l'identifiant « inconnue »."), std::string::npos) << unknown.err;
  // A command's own option of the same name is still its own.
  const Outcome exported = run({"export", "json", "--company", "inconnue", "-o", (dir_ / "x.json").string()});
  EXPECT_EQ(exported.status, 1) << exported.err;
}

// Files written by other programs, taken in, then written out again: the FEC we write sums to the trial
// balance account by account, and keeps the file's totals.
TEST_F(CliTest, FecImportedThenExportedKeepsTheTrialBalance) {
  for (const char* file : {"pipe_18_columns.txt", "tab_22_columns_cp1252.txt", "semicolon_montant_sens.csv"}) {
    SCOPED_TRACE(file);
    const std::string data = std::string("data-") + file;
    const fs::path source = kFecFixtures / file;
    const Outcome read = run({"--json", "fec", "balance", source.string()});
    ASSERT_EQ(read.status, 0) << read.err;
    const Json original = read.json();
    const std::string year = original["dateMin"].get<std::string>().substr(0, 4);

    ASSERT_EQ(run({"company", "create", "--name", "SCI Reprise", "--regime", "sci_is"}, data).status, 0);
    ASSERT_EQ(run({"year", "create", "--start", year + "-01-01", "--end", year + "-12-31"}, data).status, 0);
    const Outcome imported = run({"import", "fec", source.string(), "--yes"}, data);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.out.find("importé"), std::string::npos) << imported.out;

    const Outcome balance = run({"--json", "balance"}, data);
    ASSERT_EQ(balance.status, 0) << balance.err;
    const fs::path written = dir_ / (std::string("export-") + file);
    const Outcome exported = run({"export", "fec", "--year", year, "-o", written.string()}, data);
    ASSERT_EQ(exported.status, 0) << exported.err;
    const Outcome reread = run({"--json", "fec", "balance", written.string()});
    ASSERT_EQ(reread.status, 0) << reread.err;
    const Json back = reread.json();

    ASSERT_FALSE(byAccount(balance.json()).empty()) << balance.out;
    EXPECT_EQ(byAccount(balance.json()), byAccount(back["comptes"]));
    // Each bank account of the file is one account of the books: its opening, its movements and its other
    // entries, whatever number the books give it.
    const auto banks = [](const std::map<std::string, std::pair<double, double>>& m) {
      std::vector<std::pair<double, double>> out;
      for (const auto& [account, sides] : m)
        if (account.rfind("512", 0) == 0) out.push_back(sides);
      return out;
    };
    EXPECT_EQ(banks(byAccount(balance.json())), banks(byAccount(original["comptes"]))) << balance.out;
    EXPECT_TRUE(back["desequilibrees"].empty()) << back["desequilibrees"];
    EXPECT_TRUE(back["erreurs"].empty()) << back["erreurs"];
    EXPECT_DOUBLE_EQ(back["debit"].get<double>(), original["debit"].get<double>());
    EXPECT_DOUBLE_EQ(back["credit"].get<double>(), original["credit"].get<double>());
  }
}

// A company exported to JSON, imported into another data folder, comes back with the same balance; `undo`
// takes back the import of a FEC.
TEST_F(CliTest, JsonRoundTripAndUndo) {
  const fs::path fec = kFecFixtures / "pipe_18_columns.txt";
  ASSERT_EQ(run({"company", "create", "--name", "SCI Voyage", "--regime", "sci_is"}).status, 0);
  ASSERT_EQ(run({"year", "create", "--start", "2024-01-01", "--end", "2024-12-31"}).status, 0);
  ASSERT_EQ(run({"import", "fec", fec.string(), "--yes"}).status, 0);
  const Json before = run({"--json", "balance"}).json();
  ASSERT_FALSE(before.empty());

  const fs::path backup = dir_ / "sauvegarde.json";
  const Outcome exported = run({"export", "json", "--all", "-o", backup.string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::string text = readWholeFile(backup);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");  // no byte-order mark

  const Outcome imported = run({"import", "json", backup.string()}, "other");
  ASSERT_EQ(imported.status, 0) << imported.err;
  const Json companies = run({"--json", "company", "list"}, "other").json();
  ASSERT_EQ(companies.size(), 1u) << companies;
  EXPECT_EQ(companies[0]["denomination"], "SCI Voyage");
  ASSERT_EQ(run({"year", "use", "2024"}, "other").status, 0);
  EXPECT_EQ(byAccount(run({"--json", "balance"}, "other").json()), byAccount(before));

  const Outcome undone = run({"undo"});
  ASSERT_EQ(undone.status, 0) << undone.err;
  EXPECT_NE(undone.out.find("Import FEC"), std::string::npos) << undone.out;
  EXPECT_TRUE(run({"--json", "balance"}).json().empty());
}

// A device opens a vault that already holds another device's company: its own companies are kept and written
// into the vault, beside the other one.
TEST_F(CliTest, VaultOpenKeepsTheCompaniesOfThisDevice) {
  const fs::path folder = dir_ / "coffre";
  fs::create_directories(folder);
  ASSERT_EQ(run({"company", "create", "--name", "SCI Alpha", "--regime", "sci_is"}, "a").status, 0);
  ASSERT_EQ(run({"vault", "open", folder.string()}, "a").status, 0);
  ASSERT_EQ(run({"company", "create", "--name", "SCI Beta", "--regime", "sci_is"}, "b").status, 0);
  const Outcome opened = run({"vault", "open", folder.string()}, "b");
  ASSERT_EQ(opened.status, 0) << opened.err;
  const auto names = [&](const std::string& data) {
    std::vector<std::string> out;
    for (const auto& c : run({"--json", "company", "list"}, data).json()) out.push_back(c["denomination"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> both{"SCI Alpha", "SCI Beta"};
  EXPECT_EQ(names("b"), both);
  EXPECT_EQ(names("a"), both);  // the other device finds it in the vault
  std::size_t files = 0;
  for (const auto& f : fs::directory_iterator(folder / "corvanel/societes")) files += f.path().extension() == ".json";
  EXPECT_EQ(files, 2u);
}

// The rule tester names the rule that books a tax itself, before the tax office's holding account.
TEST_F(CliTest, RuleTesterNamesTheSpecificTaxRule) {
  ASSERT_EQ(run({"company", "create", "--name", "SCI Les Tilleuls", "--regime", "sci_is"}).status, 0);
  const Outcome tf = run({"rules", "test", "PRLV TAXE FONCIERE DGFIP"});
  ASSERT_EQ(tf.status, 0) << tf.err;
  EXPECT_EQ(tf.out.substr(0, tf.out.find('\n')), "✓ Appliquée : Taxe foncière → 635100 (règle intégrée)");
  const Json j = run({"--json", "rules", "test", "PRLV TAXE FONCIERE DGFIP"}).json();
  EXPECT_EQ(j["rules"][j["winner"].get<int>()]["id"], "b-tf") << j;
  const Outcome other = run({"rules", "test", "PRLV DGFIP IMPOT REVENU"});
  EXPECT_EQ(other.out.substr(0, other.out.find('\n')), "✓ Appliquée : Impôts (à préciser) → 447 (règle intégrée)");
}

// A rule from plain words: --contains builds the pattern, --pattern keeps a regular expression, not both.
TEST_F(CliTest, RuleAddTakesPlainWordsOrARegularExpression) {
  ASSERT_EQ(run({"company", "create", "--name", "SCI Les Tilleuls", "--regime", "sci_is"}).status, 0);
  const Outcome words = run({"--json", "rules", "add", "--contains", "taxe foncière", "--account", "635100"});
  ASSERT_EQ(words.status, 0) << words.err;
  EXPECT_EQ(words.json()["pattern"], "t[aàâäáãå]x[eéèêë]\\s+f[oôöóòõ][nñ][cç][iîïíì][eéèêë]r[eéèêë]");
  const Json t = run({"--json", "rules", "test", "PRLV TAXE FONCIERE DGFIP"}).json();
  EXPECT_EQ(t["rules"][t["winner"].get<int>()]["id"], words.json()["ruleId"]) << t;
  EXPECT_NE(run({"rules", "add", "--contains", "a", "--pattern", "b", "--account", "635100"}).status, 0);
  const Outcome none = run({"rules", "add", "--account", "635100"});
  EXPECT_NE(none.status, 0);
  EXPECT_NE(none.err.find("Motif requis"), std::string::npos) << none.err;
}

// A statement with a line the reader cannot take: the import says which and why, in the text and in --json;
// a file of which nothing can be read exits 1 and creates no account.
TEST_F(CliTest, OfxImportListsTheLinesNotReadAndRefusesAFileWithNone) {
  const auto ofx = [](const std::string& transactions) {
    return "OFXHEADER:100\nDATA:OFXSGML\n\n<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS>\n<BANKACCTFROM><BANKID>30004\n<ACCTID>123\n"
           "</BANKACCTFROM><BANKTRANLIST>\n" + transactions + "</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n";
  };
  const std::string good = "<STMTTRN>\n<DTPOSTED>20240105\n<TRNAMT>-12,50\n<FITID>A\n</STMTTRN>\n";
  const std::string nan = "<STMTTRN>\n<DTPOSTED>20240106\n<TRNAMT>NaN\n<FITID>B\n</STMTTRN>\n";
  const std::string month13 = "<STMTTRN>\n<DTPOSTED>20241301\n<TRNAMT>4\n<FITID>C\n</STMTTRN>\n";
  const auto write = [this](const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  };
  ASSERT_EQ(run({"company", "create", "--name", "SCI Relevé", "--regime", "sci_is"}).status, 0);

  const Outcome nothing = run({"--json", "import", "ofx", write("vide.ofx", ofx(nan + month13)), "--new-account", "BNP"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.json()["code"], "OFX_ILLISIBLE") << nothing.out;
  EXPECT_NE(nothing.err.find("Ligne 8 : montant illisible « NaN »."), std::string::npos) << nothing.err;
  EXPECT_NE(nothing.err.find("Ligne 13 : date impossible « 20241301 »."), std::string::npos) << nothing.err;

  const Outcome text = run({"import", "ofx", write("janvier.ofx", ofx(good + nan)), "--new-account", "BNP"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("Compte créé : BNP (512001)\n1 opération(s) ajoutée(s)"), std::string::npos)
      << "the refused file created no account before this one: " << text.out;
  EXPECT_NE(text.out.find("1 opération du fichier non lue, donc non importée :\n  ligne 13 : montant illisible « NaN » (référence bancaire B)\n"),
            std::string::npos)
      << text.out;

  const Outcome again = run({"--json", "import", "ofx", write("mars.ofx", ofx(month13 + good)), "--new-account", "Autre"});
  ASSERT_EQ(again.status, 0) << again.err;
  const Json report = again.json()["lecture"];
  ASSERT_EQ(report["nonLues"].size(), 1u) << again.out;
  EXPECT_EQ(report["nonLues"][0]["ligne"], 8);
  EXPECT_EQ(report["nonLues"][0]["motif"], "date impossible « 20241301 »");
  EXPECT_EQ(report["blocs"], 2);
  EXPECT_EQ(report["lues"], 1);
  EXPECT_EQ(again.json()["unread"], 1);
}

// An account named "Compte 1" at import takes a real name; its chart label follows, a blank name is refused.
TEST_F(CliTest, ABankAccountIsRenamed) {
  const fs::path ofx = fs::path(CORVANEL_SOURCE_DIR) / "tests/import/fixtures/ofx/qonto_220_xml.ofx";
  ASSERT_EQ(run({"company", "create", "--name", "SCI Nom", "--regime", "sci_is"}).status, 0);
  const std::string account = run({"--json", "import", "ofx", ofx.string(), "--new-account", "Compte 1"}).json()["accountId"];

  const Outcome renamed = run({"bank", "rename", "--account", account, "--name", "  Compte courant  "});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "Compte bancaire renommé : Compte courant (512001).\n");
  EXPECT_NE(run({"--json", "chart"}).out.find("\"Banque - Compte courant\""), std::string::npos);

  const Outcome blank = run({"--json", "bank", "rename", "--account", account, "--name", " "});
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.json()["code"], "NOM_VIDE") << blank.out;
  const Outcome unknown = run({"bank", "rename", "--account", "bank_x", "--name", "A"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find(account + "  Compte courant (512001)"), std::string::npos) << unknown.err;
}

// A checked bank line is locked from the command line as from the screen: its control is withdrawn first.
TEST_F(CliTest, ACheckedBankLineChangesOnlyOnceItsControlIsWithdrawn) {
  const fs::path ofx = fs::path(CORVANEL_SOURCE_DIR) / "tests/import/fixtures/ofx/qonto_220_xml.ofx";
  ASSERT_EQ(run({"company", "create", "--name", "SCI Contrôle", "--regime", "sci_is"}).status, 0);
  ASSERT_EQ(run({"import", "ofx", ofx.string()}).status, 0);
  const Json lines = run({"--json", "entries", "list"}).json();
  ASSERT_FALSE(lines.empty()) << lines;
  const std::string key = lines[0]["key"];

  const Outcome chosen = run({"entries", "account", key, "616000"});
  ASSERT_EQ(chosen.status, 0);
  EXPECT_EQ(chosen.out.rfind("Compte 616000 pour la ligne du ", 0), 0u) << chosen.out;  // the line's date, never its key
  EXPECT_EQ(chosen.out.find(key), std::string::npos) << chosen.out;
  ASSERT_EQ(run({"entries", "validate", key}).status, 0);
  const Outcome refused = run({"--json", "entries", "account", key, "622"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.json()["code"], "ECRITURE_CONTROLEE") << refused.out;
  EXPECT_NE(refused.err.find("Cette écriture est contrôlée : retirez le contrôle pour la modifier."), std::string::npos)
      << refused.err;

  ASSERT_EQ(run({"entries", "unvalidate", key}).status, 0);
  ASSERT_EQ(run({"entries", "account", key, "622"}).status, 0);
  ASSERT_EQ(run({"entries", "validate", key}).status, 0);
  const Json after = run({"--json", "entries", "list", "--state", "comptabilisee"}).json();
  ASSERT_EQ(after.size(), 1u) << after;
  EXPECT_EQ(after[0]["key"], key);
  EXPECT_NE(corvanel::json::stringify(after[0]["entry"]["lines"]).find("\"622\""), std::string::npos) << after;
}

// A FEC with lines that cannot be read: `fec balance` flags them (an impossible date among them) and fails;
// the import lists each with its line number and reason, in text and in JSON, and leaves their entries out.
TEST_F(CliTest, FecLinesNotReadAreListedAndTheirEntriesLeftOut) {
  const fs::path source = kFecFixtures / "impossible_date_and_unreadable_amount.txt";
  const Outcome balance = run({"fec", "balance", source.string()});
  EXPECT_EQ(balance.status, 1);
  EXPECT_NE(balance.err.find("Ligne 4 : date invalide « 20250230 »."), std::string::npos) << balance.err;
  // The balance, then the refusal, each as its own JSON document.
  const std::string out = run({"--json", "fec", "balance", source.string()}).out;
  const Json read = corvanel::json::parse(out.substr(0, out.find("\n}\n") + 2)).value_or(Json());
  EXPECT_EQ(read["lignesNonLues"][0], (Json{{"ligne", 4}, {"raison", "Ligne 4 : date invalide « 20250230 »."}}));

  ASSERT_EQ(run({"company", "create", "--name", "SCI Lignes", "--regime", "sci_is"}).status, 0);
  ASSERT_EQ(run({"year", "create", "--start", "2025-01-01", "--end", "2025-12-31"}).status, 0);
  const Outcome imported = run({"import", "fec", source.string(), "--yes"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  for (const char* line : {"3 lignes du fichier non lues, donc non importées, et 2 écritures incomplètes écartées :",
                           "Ligne 4 : date invalide « 20250230 ».", "Ligne 7 : montant Credit illisible « 1 200,00- ».",
                           "Ligne 8 ignorée : 12 colonnes seulement.",
                           "OD n°2 du 28/02/2025 : Écriture incomplète : ligne 4 non lue"})
    EXPECT_NE(imported.out.find(line), std::string::npos) << line << "\n" << imported.out;
  // Only entry 1 is booked: nothing of the 30 February, nothing read as 0,00.
  const auto booked = byAccount(run({"--json", "balance"}).json());
  EXPECT_EQ(booked, (std::map<std::string, std::pair<double, double>>{{"471000", {5000, 0}}, {"627000", {0, 5000}}}));

  // The takeover reads the same file and says the same.
  const Outcome takeover = run({"import", "fec", source.string(), "--mode", "reprise"});
  EXPECT_NE(takeover.out.find("Ligne 4 : date invalide « 20250230 »."), std::string::npos) << takeover.out;

  ASSERT_EQ(run({"undo"}).status, 0);
  const Json again = run({"--json", "import", "fec", source.string(), "--yes"}).json();
  EXPECT_EQ(again["result"]["nonLues"]["nb"], 3) << again;
  EXPECT_EQ(again["result"]["nbRejets"], 2) << again;
  EXPECT_EQ(again["preview"]["nonLues"]["lignes"][1], "Ligne 7 : montant Credit illisible « 1 200,00- ».");
}

// A disk with no room left: the books are still read, and every change says the disk is full and exits 1.
TEST_F(CliTest, AFullDiskIsReadAndRefusesEveryChange) {
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount(p.c_str()); }
  } unmount{disk};
  ASSERT_EQ(run({"company", "create", "--name", "Avant"}, "disk/data").status, 0);
  const auto backup = run({"--json", "export", "json", "--all", "-o", (dir_ / "backup.json").string()}, "disk/data");
  ASSERT_EQ(backup.status, 0) << backup.err;
  {
    std::error_code ec;
    std::ofstream(disk / "filler") << std::string(fs::space(disk, ec).available, 'x');
  }
  const auto list = run({"--json", "company", "list"}, "disk/data");
  ASSERT_EQ(list.status, 0) << list.err;
  ASSERT_EQ(list.json().size(), 1u);
  const std::vector<std::vector<std::string>> changes{
      {"company", "create", "--name", "Après"},
      {"import", "json", (dir_ / "backup.json").string(), "--replace"},
      {"export", "json", "--all", "-o", (dir_ / "again.json").string()},
  };
  for (const auto& change : changes) {
    const auto r = run(change, "disk/data");
    EXPECT_EQ(r.status, 1) << change[0] << " " << change[1] << ": " << r.out;
    EXPECT_NE(r.err.find("Le disque est plein"), std::string::npos) << r.err;
  }
  fs::remove(disk / "filler");
  EXPECT_EQ(run({"--json", "company", "list"}, "disk/data").json().size(), 1u);
}

// The vault's disk fills up: the change stays on this device (the command says it was not written to the
// vault), the log head stored with it is not taken for tampering, and the vault gets the change once there is room.
TEST_F(CliTest, AFullVaultKeepsTheChangeAndTheLogIntact) {
  const fs::path vault = dir_ / "vault";
  fs::create_directories(vault);
  if (::mount("tmpfs", vault.c_str(), "tmpfs", 0, "size=512k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount(p.c_str()); }
  } unmount{vault};
  ASSERT_EQ(run({"company", "create", "--name", "Coffre plein"}).status, 0);
  ASSERT_EQ(run({"vault", "open", vault.string()}).status, 0);
  ASSERT_EQ(run({"od", "add", "--date", "2026-03-01", "--label", "Avant", "--line", "512:100:0", "--line", "101:0:100"}).status, 0);
  {
    std::error_code ec;
    std::ofstream(vault / "filler") << std::string(fs::space(vault, ec).available, 'x');
  }
  const auto od = run({"od", "add", "--date", "2026-03-02", "--label", "Pendant", "--line", "512:50:0", "--line", "101:0:50"});
  EXPECT_EQ(od.status, 1) << od.err;
  EXPECT_NE(od.err.find("le disque est plein"), std::string::npos) << od.err;
  for (bool full : {true, false}) {
    if (!full) fs::remove(vault / "filler");
    const auto verify = run({"log", "verify"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("2 entrée(s)"), std::string::npos) << verify.out;
  }
  ASSERT_EQ(run({"export", "json", "-o", (dir_ / "after.json").string()}).status, 0);
  EXPECT_NE(readWholeFile(dir_ / "after.json").find("Pendant"), std::string::npos);
}

// Another program holds the company's vault lock: the change is kept on this device, the command says the vault
// could not be written yet, and the next command writes it to the vault once the lock is gone.
TEST_F(CliTest, AChangeTheVaultLockRefusedIsSaidAndWrittenLater) {
  const fs::path vault = dir_ / "vault";
  fs::create_directories(vault);
  const auto created = run({"company", "create", "--name", "Verrouillée"});
  ASSERT_EQ(created.status, 0);
  const std::string id = created.out.substr(0, created.out.find('\n'));
  ASSERT_EQ(run({"vault", "open", vault.string()}).status, 0);
  const fs::path lock = vault / "corvanel/.verrous" / (id + ".lock");
  { std::ofstream(lock) << "{}"; }
  const auto od = run({"od", "add", "--date", "2026-03-01", "--label", "Sous verrou", "--line", "512:10:0", "--line", "101:0:10"});
  EXPECT_EQ(od.status, 0) << od.err;
  EXPECT_NE(od.err.find("le coffre est verrouillé par un autre programme"), std::string::npos) << od.err;
  const fs::path file = vault / "corvanel/societes" / (id + ".json");
  EXPECT_EQ(readWholeFile(file).find("Sous verrou"), std::string::npos);
  fs::remove(lock);
  const auto list = run({"company", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.err.find("verrouillé"), std::string::npos) << list.err;
  EXPECT_NE(readWholeFile(file).find("Sous verrou"), std::string::npos);
}

// Commands run at the same time on one data folder: each waits for the other instead of writing its company over
// the other's, so every change acknowledged is kept.
TEST_F(CliTest, CommandsAtTheSameTimeOnOneDeviceKeepEveryChange) {
  ASSERT_EQ(run({"company", "create", "--name", "SCI Ensemble"}).status, 0);
  const std::string data = (dir_ / "data").string();
  std::vector<std::string> acked;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::pair<pid_t, std::string>> running;
    for (int i = 0; i < 6; ++i) {
      const std::string pattern = "ENSEMBLE" + std::to_string(round) + "X" + std::to_string(i);
      running.emplace_back(corvanel::testing::spawnProgram({corvanelExecutable().string(), "--data", data, "rules", "add",
                                                            "--pattern", pattern, "--account", "606100"},
                                                           "/dev/null"),
                           pattern);
    }
    for (const auto& [pid, pattern] : running) {
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) acked.push_back(pattern);
    }
  }
  EXPECT_EQ(acked.size(), 18u);
  const auto list = run({"rules", "list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  const Json rules = list.json();
  std::vector<std::string> kept;
  for (const auto& r : rules["user"]) kept.push_back(r.value("pattern", ""));
  for (const auto& p : acked) EXPECT_NE(std::find(kept.begin(), kept.end(), p), kept.end()) << p << " was acknowledged";
}

// With the vault on, undoing a company's creation removes it from the vault too: the next commands, which load
// the books from the vault, do not bring it back.
TEST_F(CliTest, AnUndoneCreationStaysUndoneWithTheVault) {
  const fs::path vault = dir_ / "vault";
  fs::create_directories(vault);
  ASSERT_EQ(run({"company", "create", "--name", "SCI Reste"}).status, 0);
  ASSERT_EQ(run({"vault", "open", vault.string()}).status, 0);
  const auto created = run({"company", "create", "--name", "SCI Annulée"});
  ASSERT_EQ(created.status, 0);
  const std::string id = created.out.substr(0, created.out.find('\n'));
  ASSERT_EQ(run({"undo"}).status, 0);
  for (int i = 0; i < 2; ++i) {
    const auto list = run({"company", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("SCI Reste"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("SCI Annulée"), std::string::npos) << list.out;
  }
  EXPECT_FALSE(fs::exists(vault / "corvanel/societes" / (id + ".json")));
}

// The ODs as the screen lists them, with the same totals; a year that does not exist is refused by name.
TEST_F(CliTest, OdListAndTheYearNamed) {
  ASSERT_EQ(run({"company", "create", "--name", "SCI Liste", "--regime", "sci_is"}).status, 0);
  ASSERT_EQ(run({"year", "create", "--start", "2025-01-01", "--end", "2025-12-31"}).status, 0);
  ASSERT_EQ(run({"od", "add", "--date", "2025-03-01", "--label", "Honoraires", "--line", "622:0,10:", "--line", "401::0,10"}).status, 0);
  ASSERT_EQ(run({"od", "add", "--date", "2025-04-01", "--label", "Loyer", "--line", "706::0,20", "--line", "411:0,20:"}).status, 0);
  const Json list = run({"--json", "od", "list", "--filter", "brouillons"}).json();
  ASSERT_EQ(list["ods"].size(), 2u) << list;
  EXPECT_EQ(list["ods"][0]["label"], "Loyer");
  EXPECT_EQ(list["totalDebit"], 0.3);
  const Outcome text = run({"od", "list", "--search", "honor"});
  EXPECT_NE(text.out.find("1 OD · total débit 0,10"), std::string::npos) << text.out;
  const Outcome unknown = run({"ledger", "622", "--year", "2031"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("Aucun exercice « 2031 » dans cette société."), std::string::npos) << unknown.err;
}

// A bank line capitalised from the command line; a line that asks nothing has no question to answer.
TEST_F(CliTest, ABankLineCapitalisedIntoWorks) {
  const fs::path ofx = fs::path(CORVANEL_SOURCE_DIR) / "e2e/fixtures/releve_bnp_janvier_2026.ofx";
  ASSERT_EQ(run({"company", "create", "--name", "SCI Ormes", "--start", "2026-01-01", "--end", "2026-12-31"}).status, 0);
  ASSERT_EQ(run({"import", "ofx", ofx.string(), "--new-account", "BNP"}).status, 0);
  const Json bien = run({"--json", "asset", "add", "--label", "Maison", "--type", "maison", "--price", "200000", "--date",
                         "2026-01-05"}).json();
  const std::string bienId = bien["bien"]["id"];
  std::string key;
  for (const auto& l : run({"--json", "entries", "list"}).json())
    if (l["name"].get<std::string>().find("LEROY MERLIN") != std::string::npos) key = l["key"];
  ASSERT_FALSE(key.empty());

  const Outcome done = run({"--json", "asset", "capitalise", key, "--line", "0", "--kind", "travaux", "--building", bienId,
                            "--label", "Peinture", "--date", "2026-02-01", "--years", "5"});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.json()["itemId"].get<std::string>().rfind("trav_cap_", 0), 0u) << done.out;
  EXPECT_FALSE(done.json()["reclassOdId"].get<std::string>().empty());
  const Outcome again = run({"--json", "asset", "capitalise", key, "--line", "0", "--kind", "travaux", "--building", bienId,
                             "--label", "Peinture", "--date", "2026-02-01"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.json()["code"], "LIGNE_DEJA_RATTACHEE") << again.out;

  const Outcome none = run({"--json", "entries", "arbitrage", key, "entretien"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.json()["code"], "AUCUNE_QUESTION") << none.out;
}

// The buildings' findings: a building declared without its acquisition entry is reported, as text and JSON.
TEST_F(CliTest, AssetFindings) {
  ASSERT_EQ(run({"company", "create", "--name", "SCI Constats", "--regime", "sci_is", "--start", "2025-01-01", "--end", "2025-12-31"}).status, 0);
  const Json none = run({"--json", "asset", "findings"}).json();
  EXPECT_TRUE(none["findings"].empty()) << none;
  ASSERT_EQ(run({"asset", "add", "--label", "Maison A", "--type", "maison", "--price", "100000", "--date", "2025-01-01"}).status, 0);
  const Json seen = run({"--json", "asset", "findings", "--year", "2025"}).json();
  ASSERT_EQ(seen["findings"].size(), 1u) << seen;
  EXPECT_EQ(seen["findings"][0]["code"], "IMMO_BALANCE_VS_METADONNEES");
  const Outcome text = run({"asset", "findings"});
  EXPECT_NE(text.out.find("Immobilisations : balance 21x ≠ biens déclarés"), std::string::npos) << text.out;
}
