/*
 * Tests the whole life of a FEC, the French accounting entries file, in the books. Bytes go
 * through decodeFecBytes and readFec, lines are gathered by groupFecEntries, buildImportPlan turns
 * the groups into a plan, and applyImportPlan returns new books; removeFecLot undoes a lot. The
 * other way, writeFec produces text that checkFec judges and readFec can read again. The helpers
 * build rows and reduce books or files to one balance per account, which is how the two directions
 * are compared. The last tests cover the balance-sheet takeover and hundreds of generated files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/date.hpp"
#include "core/hash.hpp"
#include "core/money.hpp"
#include "core/ids.hpp"
#include "core/utf8.hpp"
#include "import/fec.hpp"
#include "import/fec_check.hpp"
#include "ledger/balance.hpp"
#include "ledger/demo.hpp"
#include "ledger/entries.hpp"
#include "ledger/json_util.hpp"
#include "ledger/session.hpp"

using namespace corvanel;
using namespace corvanel::import;

namespace {

// Eighteen columns, in the order row() fills them. checkFec refuses another order, while readFec
// looks for the names and accepts further columns at the end.
const std::string kHeader =
    "JournalCode|JournalLib|EcritureNum|EcritureDate|CompteNum|CompteLib|CompAuxNum|CompAuxLib|PieceRef|"
    "PieceDate|EcritureLib|Debit|Credit|EcritureLet|DateLet|ValidDate|Montantdevise|Idevise";

// Opened in binary so that CR LF and windows-1252 bytes reach the decoder as they are stored. A
// file that cannot be opened gives an empty string, which then fails the assertions on the number
// of entries.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(CORVANEL_SOURCE_DIR) + "/tests/import/fixtures/fec/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One FEC line from its journal, number, date, account, debit and credit.
std::string row(const std::string& j, const std::string& n, const std::string& d, const std::string& account,
                const std::string& debit, const std::string& credit, const std::string& label = "Libellé",
                const std::string& accountLib = "") {
  // Fills the 18 columns: the date serves as entry, piece and validation date, and the piece is
  // "P" and the entry number. Nothing is escaped, so a "|" inside an argument shifts the columns
  // after it, and the quotes some tests pass in reach the reader as written.
  return j + "|" + j + " lib|" + n + "|" + d + "|" + account + "|" + accountLib + "|||P" + n + "|" + d + "|" + label +
         "|" + debit + "|" + credit + "|||" + d + "||";
}

std::string fec(const std::vector<std::string>& rows) {
  std::string s = kHeader + "\n";
  for (const auto& r : rows) s += r + "\n";
  return s;
}

FecGrouping grouped(const std::string& text) { return groupFecEntries(readFec(text)); }

// Per-account balances of a session's year, without zero lines.
std::map<std::string, double> balances(const Json& session, const ledger::ComputedLineHooks& hooks = {}) {
  std::map<std::string, double> out;
  for (const auto& l : ledger::computeBalance(session, "", std::nullopt, hooks).lines)
    if (std::abs(l.solde) >= 0.005) out[l.account] = l.solde;
  return out;
}

// Per-account balances of a FEC's text.
std::map<std::string, double> fecBalances(const std::string& content) {
  // Adds doubles line by line and rounds at the end, because a sum such as 0,10 + 0,20 is not
  // exactly 0,30 and the maps are compared with ==. The range-for keeps the temporary FecRead
  // alive, as entries is a data member of it.
  std::map<std::string, double> out;
  for (const auto& l : readFec(content).entries) out[std::string(l.compteNum)] += l.debit - l.credit;
  for (auto it = out.begin(); it != out.end();) {
    it->second = std::round(it->second * 100) / 100;
    it = std::abs(it->second) < 0.005 ? out.erase(it) : std::next(it);
  }
  return out;
}

ledger::YearWindow demoWindow(const Json& s) { return *ledger::fiscalYearWindow(s, ""); }

Json bank(const std::string& id, const std::string& compte, const Json& txs = Json::array()) {
  return Json{{"id", id}, {"label", "Compte " + compte}, {"compte", compte},
              {"parsed", Json{{"transactions", txs}}}};
}

const Json kChart = Json::array({Json{{"num", "512000"}, {"lib", "Banque"}}, Json{{"num", "627000"}, {"lib", "Frais"}},
                                 Json{{"num", "101000"}, {"lib", "Capital"}}});


}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Reading.

TEST(FecRead, AmountsAsSoftwareWritesThem) {
  // When both marks occur, the last one is the decimal mark and the other groups thousands:
  // 1.234,56 and 1,234.56 are both 1234,56. A single dot is decimal, so 1.234 is not a thousand.
  // Unreadable text gives 0 here; readFecAmount, tested below, is the one that tells it from a
  // real zero. The literals are split after the no-break spaces, since a hexadecimal escape would
  // swallow the digits that follow.
  const std::vector<std::pair<std::string, double>> cases = {
      {"1 234,56", 1234.56},     {"1.234,56", 1234.56},   {"1,234.56", 1234.56},  {"1\xC2\xA0" "234,56", 1234.56},
      {"1\xE2\x80\xAF" "234,56", 1234.56}, {"-", 0},      {"+", 0},               {"", 0},
      {"-50", -50},              {"+7,5", 7.5},           {"1.234", 1.234},       {"12abc", 0},
      {"0,00", 0},               {"  42  ", 42},          {"1.000.000,10", 1000000.10}};
  for (const auto& [in, want] : cases) EXPECT_DOUBLE_EQ(parseFecAmount(in), want) << in;
}

TEST(FecRead, DatesAndTheTwoDigitYearPivot) {
  // Dates are numbers of the form yyyymmdd, with 0 for unreadable. Two-digit years turn at 80: 79
  // is 2079, 80 is 1980. A year of three digits, a missing day or seven digits in a row give 0.
  const std::vector<std::pair<std::string, FecDate>> cases = {
      {"20241231", 20241231}, {"2024-12-31", 20241231}, {"2024/1/5", 20240105}, {"31/12/2024", 20241231},
      {"5.1.2024", 20240105}, {"31/12/24", 20241231},   {"01/01/85", 19850101}, {"01/01/79", 20790101},
      {"01/01/80", 19800101}, {"2024-12", 0},           {"31/12/124", 0},       {"hier", 0},
      {"", 0},                {"2024123", 0}};
  for (const auto& [in, want] : cases) EXPECT_EQ(parseFecDate(in), want) << in;
}

TEST(FecRead, SeparatorChoiceAndThreshold) {
  std::string semi = kHeader;
  std::replace(semi.begin(), semi.end(), '|', ';');
  std::string line = row("BQ", "1", "20240105", "512000", "10,00", "0,00");
  std::replace(line.begin(), line.end(), '|', ';');
  const FecRead r = readFec(semi + "\n" + line + "\n");
  EXPECT_EQ(r.separator, ';');
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].compteNum, "512000");

  const FecRead narrow = readFec("a|b|c|d|e|f|g|h|i|j\n1|2|3|4|5|6|7|8|9|10\n");
  ASSERT_EQ(narrow.errors.size(), 1u);
  EXPECT_EQ(narrow.errors[0], "Fichier non-FEC : séparateur '|' détecté avec seulement 10 colonnes, attendu ≥ 17");
  const FecRead tabs = readFec("a\tb\tc\nx\ty\tz\n");
  EXPECT_EQ(tabs.errors.at(0), "Fichier non-FEC : séparateur 'tab' détecté avec seulement 3 colonnes, attendu ≥ 17");
}

TEST(FecRead, FileLevelFailures) {
  EXPECT_EQ(readFec("").errors, std::vector<std::string>{"Fichier vide ou invalide"});
  EXPECT_EQ(readFec("\xEF\xBB\xBF" + kHeader + "\r\n\r\n  \r\n").errors,
            std::vector<std::string>{"Aucune ligne de données (au moins en-tête + 1 ligne requis)"});
  // The header comes back normalised in the message, in lower case and without accents.
  // ÉcritureDate is thus recognised as ecrituredate, and neither the date nor the account is what
  // is missing here: no column gives an amount.
  const std::string noAmounts =
      "JournalCode|JournalLib|EcritureNum|ÉcritureDate|CompteNum|a|b|c|d|e|f|g|h|i|j\n1|2|3|4|5|6|7|8|9|10|11|12|13|14|15\n";
  EXPECT_EQ(readFec(noAmounts).errors,
            std::vector<std::string>{"Colonnes obligatoires manquantes (CompteNum, EcritureDate, et Debit+Credit ou "
                                     "Montant+Sens). En-tête lu : journalcode | journallib | ecriturenum | "
                                     "ecrituredate | comptenum | a | b | c | d | e | f | g | h | i | j"});
}

TEST(FecRead, LineErrorsAreCollectedAndTheRestKept) {
  const FecRead r = readFec(fec({row("BQ", "1", "20240105", "512000", "10,00", "0,00"), "BQ|x|y",
                                 row("BQ", "1", "32/13", "627000", "0,00", "10,00"),
                                 row("BQ", "1", "20240105", "", "0,00", "10,00"), "",
                                 row("BQ", "1", "20240105", "627000", "0,00", "10,00")}));
  EXPECT_EQ(r.errors, (std::vector<std::string>{"Ligne 3 ignorée : 3 colonnes seulement.",
                                                "Ligne 4 : date invalide « 32/13 ».", "Ligne 5 : CompteNum vide."}));
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[1].lineNumber, 6u);  // the blank line is not counted
  std::vector<std::uint32_t> unread;
  for (const auto& u : r.unread) unread.push_back(u.lineNumber);
  EXPECT_EQ(unread, (std::vector<std::uint32_t>{3, 4, 5}));
  // Entry BQ 1 lost lines 4 and 5 (line 3 names no entry it can be matched with): it is not imported.
  const FecGrouping g = groupFecEntries(r);
  ASSERT_EQ(g.rejected.size(), 1u);
  EXPECT_EQ(g.rejected[0].raison(), "Écriture incomplète : lignes 4, 5 non lues");
  EXPECT_EQ(readFec(fec({"BQ|x|y"})).errors.back(), "Aucune écriture valide trouvée.");
}

TEST(FecRead, ImpossibleCalendarDatesAreNotDates) {
  // Most of these have the right shape and fail on the calendar: 2023 has no 29 February, and
  // months 00 and 13 do not exist. 18991231 is a real day, yet too early to be accepted. Below,
  // 2000 is a leap year because it divides by 400.
  for (const char* bad : {"20250230", "20251301", "20250001", "20250100", "00000000", "20230229", "30/02/2024",
                          "2024-13-01", "31/04/24", "32/01/2024", "18991231"})
    EXPECT_EQ(parseFecDate(bad), 0u) << bad;
  EXPECT_EQ(parseFecDate("20240229"), 20240229u);  // a leap year
  EXPECT_EQ(parseFecDate("29/02/2000"), 20000229u);
}

TEST(FecRead, UnreadableAmountsAreNeverZero) {
  // An empty optional is the refusal; an empty cell or a lone "-" is a real 0. The difference
  // matters because a wrong 0 would pass for an amount and the entry would be judged on it.
  // Exponents are refused, 1e3 included, and so are brackets and a trailing minus.
  for (const char* bad : {"abc", "5,00-", "(5,00)", "NaN", "nan", "inf", "1e400", "1e3", "\xEF\xBC\x95,00", "12,5O",
                          "--5", "5 000 €", "1e15", "0x10"})
    EXPECT_FALSE(readFecAmount(bad).has_value()) << bad;
  for (const auto& [in, want] : std::vector<std::pair<const char*, double>>{{"", 0}, {"-", 0}, {"0,00", 0}, {"-5,00", -5}})
    EXPECT_EQ(readFecAmount(in), std::optional<double>(want)) << in;

  // In a file: the line is reported with its number and the cell, and its entry of 5 000 € is not imported.
  const std::string text = fec({row("OD", "1", "20240105", "471", "5000,00", "0,00"),
                                row("OD", "1", "20240105", "627000", "0,00", "5000,00"),
                                row("OD", "2", "20240105", "471", "5000,00", "0,00"),
                                row("OD", "2", "20240105", "627000", "0,00", "abc"),
                                row("OD", "2", "20240105", "628000", "0,00", "0,00")});
  const FecRead r = readFec(text);
  ASSERT_EQ(r.unread.size(), 1u);
  EXPECT_EQ(r.unread[0].lineNumber, 5u);
  EXPECT_EQ(r.unread[0].raison, "Ligne 5 : montant Credit illisible « abc ».");
  EXPECT_EQ(r.errors, std::vector<std::string>{"Ligne 5 : montant Credit illisible « abc »."});
  const FecGrouping g = groupFecEntries(r);
  ASSERT_EQ(g.rejected.size(), 1u);
  EXPECT_EQ(g.rejected[0].ecritureNum, "2");
  EXPECT_EQ(g.rejected[0].raison(), "Écriture incomplète : ligne 5 non lue");
  const FecPlan p = buildImportPlan(g, kChart, Json::array(), Json::array(), "fec-1");
  ASSERT_EQ(p.odsToAdd.size(), 1u);
  EXPECT_EQ(p.odsToAdd[0]["meta"]["ecritureNum"], "1");
  EXPECT_EQ(p.skipped[0]["kind"], "incomplete");
}

TEST(FecRead, AnImpossibleDateIsReportedAndItsEntryLeftOut) {
  // The two lines of 28 February balance, 10 against 10, and would be booked if the unread line
  // were forgotten. Entry 2 has no readable line, so it gives an error but no group: that leaves
  // one rejection and no balanced entry.
  const FecRead r = readFec(fec({row("OD", "1", "20250230", "471", "10,00", "0,00"),
                                 row("OD", "1", "20250228", "471", "0,00", "10,00"),
                                 row("OD", "1", "20250228", "627000", "10,00", "0,00"),
                                 row("OD", "2", "20251301", "471", "0,00", "0,00")}));
  EXPECT_EQ(r.errors, (std::vector<std::string>{"Ligne 2 : date invalide « 20250230 ».",
                                                "Ligne 5 : date invalide « 20251301 »."}));
  EXPECT_EQ(r.dateMax, 20250228u);
  // The line of 30 February may belong to any day of entry 1: that entry is left out, never booked.
  const FecGrouping g = groupFecEntries(r);
  EXPECT_EQ(g.nbEquilibrees, 0);
  ASSERT_EQ(g.rejected.size(), 1u);
  EXPECT_EQ(g.rejected[0].kind, FecRejectKind::incomplete);
}

TEST(FecRead, QuotedFieldsAreFieldsWithTheirSeparatorsInside) {
  std::string header = kHeader;
  std::replace(header.begin(), header.end(), '|', ';');
  // Quotes enclose a field, and a doubled quote inside stands for one: Facture ""A; B"" reads as
  // Facture "A; B". The last row opens a quote that does not close, so its separators cannot be
  // told from text and the whole line is reported.
  const std::string text =
      header + "\n" +
      "\"OD\";\"Divers; achats\";\"1\";\"20240105\";\"471\";\"Attente\";;;\"P1\";\"20240105\";"
      "\"Facture \"\"A; B\"\"\";\"5 000,00\";\"0,00\";;;\"20240105\";;\n" +
      "OD;Divers;1;20240105;627000;Frais;;;P1;20240105;Facture;0,00;5000,00;;;20240105;;\n" +
      "OD;Divers;2;20240105;627000;Frais;;;P2;20240105;\"Ouvert;0,00;5,00;;;20240105;;\n";
  const FecRead r = readFec(text);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].journalLib, "Divers; achats");
  EXPECT_EQ(r.entries[0].ecritureLib, "Facture \"A; B\"");
  EXPECT_EQ(r.entries[0].debit, 5000);
  EXPECT_EQ(r.entries[0].validDate, 20240105u);
  EXPECT_EQ(r.errors, std::vector<std::string>{"Ligne 4 : guillemet non refermé ou suivi d'autre chose que le séparateur."});
  EXPECT_EQ(groupFecEntries(r).nbEquilibrees, 1);
  (void)r.toJson().dump();
}

TEST(FecRead, MontantAndSensWhenDebitAndCreditAreEmpty) {
  const std::string header = kHeader + "|Montant|Sens";
  // Leaves Debit and Credit at 0,00, which is what makes the reader turn to the two added columns;
  // the line then has 20 fields.
  const auto line = [](const std::string& montant, const std::string& sens) {
    return row("OD", "1", "20240105", "471", "0,00", "0,00") + "|" + montant + "|" + sens;
  };
  // A negative amount changes side: -50 on D becomes a credit of 50 and -20 on C a debit of 20, so
  // none of these lines is read with a negative debit or credit. Spaces around the side do not
  // matter, and " débit " counts as D.
  const FecRead r = readFec(header + "\n" + line("-50", "D") + "\n" + line("50", " débit ") + "\n" + line("50", "C") +
                            "\n" + line("-20", "C") + "\n");
  ASSERT_EQ(r.entries.size(), 4u);
  EXPECT_EQ(r.entries[0].debit, 0);
  EXPECT_EQ(r.entries[0].credit, 50);
  EXPECT_EQ(r.entries[1].debit, 50);
  EXPECT_EQ(r.entries[2].credit, 50);
  EXPECT_EQ(r.entries[3].debit, 20);
  // A line that stops before the Montant and Sens columns the header names is reported, not read as 0.
  const FecRead cut = readFec(header + "\n" + line("50", "D") + "\n" + line("50", "D").substr(0, line("50", "D").size() - 2) +
                              "\n" + row("OD", "1", "20240105", "471", "0,00", "0,00") + "\n");
  EXPECT_EQ(cut.errors, (std::vector<std::string>{"Ligne 3 ignorée : 19 colonnes seulement.",
                                                  "Ligne 4 ignorée : 18 colonnes seulement."}));
  // No side that can be read: the line is reported, never taken for a credit.
  const FecRead bad = readFec(header + "\n" + line("50", "") + "\n" + line("50", "X") + "\n" + line("0", "") + "\n");
  EXPECT_EQ(bad.errors, (std::vector<std::string>{"Ligne 2 : sens illisible «  » (D ou C attendu).",
                                                  "Ligne 3 : sens illisible « X » (D ou C attendu)."}));
  // The line kept is the one with a zero amount and no side: with nothing to place, the side does
  // not matter.
  EXPECT_EQ(bad.entries.size(), 1u);
}

TEST(FecRead, FilesAsOtherSoftwareWritesThem) {
  const FecRead pipe = readFec(decodeFecBytes(fixture("pipe_18_columns.txt")));
  EXPECT_TRUE(pipe.errors.empty());
  ASSERT_EQ(pipe.entries.size(), 6u);
  EXPECT_EQ(pipe.entries[0].journalCode, "AN");  // the byte-order mark is gone
  EXPECT_EQ(pipe.entries[2].compAuxNum, "C0001");
  EXPECT_EQ(pipe.entries[2].ecritureLet, "AA");
  EXPECT_EQ(pipe.entries[2].dateLet, 20240210u);
  EXPECT_EQ(pipe.journals.at("AN"), "À-nouveaux");
  EXPECT_EQ(pipe.dateMin, 20240101u);
  EXPECT_EQ(pipe.dateMax, 20240210u);

  // Tab-separated, 22 columns, windows-1252, CR LF, a blank line, dates DD/MM/YYYY.
  const FecRead tab = readFec(decodeFecBytes(fixture("tab_22_columns_cp1252.txt")));
  EXPECT_EQ(tab.separator, '\t');
  EXPECT_TRUE(tab.errors.empty());
  ASSERT_EQ(tab.entries.size(), 4u);
  EXPECT_EQ(tab.entries[0].journalCode, "À-NOUVEAUX");
  EXPECT_EQ(tab.entries[0].debit, 2500);
  EXPECT_EQ(tab.entries[2].compteLib, "Électricité");
  EXPECT_EQ(tab.entries[2].ecritureLib, "Électricité été €");
  EXPECT_EQ(tab.entries[3].compAuxLib, "EDF Électricité");
  EXPECT_EQ(tab.entries[2].validDate, 20240331u);

  const FecRead semi = readFec(decodeFecBytes(fixture("semicolon_montant_sens.csv")));
  EXPECT_TRUE(semi.errors.empty());
  ASSERT_EQ(semi.entries.size(), 4u);
  EXPECT_EQ(semi.entries[2].credit, 12.5);
  EXPECT_EQ(semi.entries[3].debit, 12.5);
  EXPECT_EQ(semi.dateMax, 20241231u);
}

// Every field quoted, ";" inside quotes, an "ANO" opening, "0" as the number of every entry, sub-cent
// amounts and a line of 30 February: all read or reported, none turned into something else.
TEST(FecRead, AQuotedExportWithTheSameNumberEverywhere) {
  const FecRead r = readFec(decodeFecBytes(fixture("quoted_semicolon_ano.csv")));
  EXPECT_EQ(r.separator, ';');
  ASSERT_EQ(r.entries.size(), 6u);
  EXPECT_EQ(r.entries[2].journalLib, "Divers; achats");
  EXPECT_EQ(r.entries[2].ecritureLib, "Facture \"A; B\"");
  EXPECT_EQ(r.entries[2].debit, 12.35);  // 12,345 to the cent
  EXPECT_EQ(r.errors, std::vector<std::string>{"Ligne 8 : date invalide « 20250230 »."});
  const FecGrouping g = groupFecEntries(r);
  ASSERT_EQ(g.entries.size(), 3u);  // ANO, and OD "0" on two days
  EXPECT_TRUE(g.rejected.empty());   // the unread line is of an entry (OD 9) the file has no other line of
  // Opening lines go to anSoldes as one signed balance per account, so two of the three groups are
  // left as journal entries, one for each day on which number 0 occurs.
  const FecPlan p = buildImportPlan(g, kChart, Json::array(), Json::array(), "fec-q");
  EXPECT_EQ(p.anSoldes, (Json{{"101000", -1000.0}, {"512000", 1000.0}}));
  ASSERT_EQ(p.odsToAdd.size(), 2u);
  EXPECT_EQ(p.odsToAdd[0]["date"], "2025-01-05");
  EXPECT_EQ(p.odsToAdd[1]["date"], "2025-03-01");
}

TEST(FecRead, DecodingKeepsUtf8AndReadsTheRestAsWindows1252) {
  // Text that is valid UTF-8 passes unchanged. Otherwise the bytes are read one by one as
  // windows-1252, in which 0xE9 is é and 0x80 the euro.
  EXPECT_EQ(decodeFecBytes("Réglé"), "Réglé");
  EXPECT_EQ(decodeFecBytes("R\xE9gl\xE9 \x80"), "Réglé €");
  // A euro at 0xA4 and nothing of windows-1252's own range: ISO-8859-15, as our export writes it.
  EXPECT_EQ(decodeFecBytes("5 \xA4 c\xBDur \xBCuvre"), "5 € cœur Œuvre");
  // Byte 0x80 is the euro in windows-1252 and a control code in ISO-8859-15, so it settles the
  // reading and 0xA4 stays ¤. The last example has no 0xA4 to point to ISO-8859-15, under which
  // 0xB4 would be Ž and 0xBD œ.
  EXPECT_EQ(decodeFecBytes("\x80 et \xA4 \xBD"), "€ et ¤ ½");
  EXPECT_EQ(decodeFecBytes("l\xB4immeuble \xBD"), "l´immeuble ½");
}

// ---------------------------------------------------------------------------------------------------------
// Grouping and the lot identifier.

TEST(FecGroup, ByJournalNumberAndDateInOrderOfAppearance) {
  // BQ1 with 0 and BQ with 10 would both give BQ10 if journal and number were simply joined. The
  // lines of these two entries are interleaved, and groups come in the order of their first line.
  // A rejected entry stays among the entries, which is why nbEntries is 3 with one rejected. Its
  // gap is debit less credit, 0,10 - 0,11.
  const FecGrouping g = grouped(fec({row("BQ1", "0", "20240110", "512000", "10,00", "0,00"),
                                     row("BQ", "10", "20240105", "512000", "0,00", "20,00"),
                                     row("BQ1", "0", "20240110", "627000", "0,00", "10,00"),
                                     row("BQ", "10", "20240105", "401", "20,00", "0,00"),
                                     row("OD", "3", "20240105", "471", "0,10", "0,00"),
                                     row("OD", "3", "20240105", "472", "0,00", "0,11")}));
  ASSERT_EQ(g.entries.size(), 3u);
  EXPECT_EQ(g.entries[0].journalCode, "BQ1");
  EXPECT_EQ(g.entries[0].date, 20240110u);
  EXPECT_EQ(g.entries[0].lines.size(), 2u);
  EXPECT_EQ(g.entries[1].ecritureNum, "10");
  EXPECT_FALSE(g.entries[2].equilibree);
  ASSERT_EQ(g.rejected.size(), 1u);
  EXPECT_EQ(g.rejected[0].toJson(), (Json{{"journalCode", "OD"}, {"ecritureNum", "3"}, {"date", "20240105"},
                                          {"ecart", -0.01}, {"kind", "desequilibre"},
                                          {"raison", "Écriture déséquilibrée (Σdébit ≠ Σcrédit)"},
                                          {"lignes", Json::array({6, 7})}}));
  EXPECT_EQ(g.toJson()["stats"], (Json{{"nbEntries", 3}, {"nbLines", 6}, {"nbEquilibrees", 2}, {"nbRejected", 1}}));
}

// Software that numbers every line "0": one entry per journal and day, each line keeping its date, in the
// books and in the FEC written back.
TEST(FecGroup, TheSameNumberOnEveryLineStaysOneEntryPerDay) {
  const std::string text = fec({row("OD", "0", "20240105", "471", "10,00", "0,00"),
                                row("OD", "0", "20240105", "627000", "0,00", "10,00"),
                                row("OD", "0", "20240320", "471", "25,00", "0,00"),
                                row("OD", "0", "20240320", "627000", "0,00", "25,00"),
                                row("OD", "0", "20241130", "471", "7,00", "0,00"),
                                row("OD", "0", "20241130", "627000", "0,00", "7,00")});
  const FecGrouping g = grouped(text);
  ASSERT_EQ(g.entries.size(), 3u);
  EXPECT_TRUE(g.rejected.empty());
  // The day is added to the id when a number returns on several days; an entry whose number occurs
  // once has an id without it, such as fec_fec-1_VIR_1 further down. Without the day the three
  // would share one id and could not be kept apart in the books.
  const FecPlan p = buildImportPlan(g, kChart, Json::array(), Json::array(), "fec-1");
  ASSERT_EQ(p.odsToAdd.size(), 3u);
  EXPECT_EQ(p.odsToAdd[0]["id"], "fec_fec-1_OD_0_20240105");
  EXPECT_EQ(p.odsToAdd[2]["date"], "2024-11-30");

  const Json books = applyImportPlan(p, Json::object());
  ASSERT_EQ(books["odManuelles"].size(), 3u);  // none replaced another
  const Json session{{"pcg", books["pcg"]}, {"odManuelles", books["odManuelles"]},
                     {"fiscalYearStart", "2024-01-01"}, {"fiscalYearEnd", "2024-12-31"}};
  std::multiset<std::string> in, out;
  for (const auto& l : readFec(text).entries) in.insert(fecDateText(l.ecritureDate) + " " + std::string(l.compteNum));
  for (const auto& l : readFec(writeFec(session, demoWindow(session)).content).entries)
    out.insert(fecDateText(l.ecritureDate) + " " + std::string(l.compteNum));
  EXPECT_EQ(in, out);
}

// Amounts with more than two decimals are read to the cent, line by line: an entry that balanced only
// before rounding is not imported, and says why.
TEST(FecGroup, SubCentAmountsAreRoundedPerLineAndAnEntryThatNoLongerBalancesIsRejected) {
  // Two debits of 0,004 round to 0,00 each while the credit of 0,008 rounds to 0,01, so entry 1,
  // exact before rounding, ends 0,01 short. Entry 2 goes the other way: 10,004 rounds to 10,00 and
  // balances.
  const FecGrouping g = grouped(fec({row("OD", "1", "20240105", "471", "0,004", "0,00"),
                                     row("OD", "1", "20240105", "472", "0,004", "0,00"),
                                     row("OD", "1", "20240105", "627000", "0,00", "0,008"),
                                     row("OD", "2", "20240105", "471", "10,004", "0,00"),
                                     row("OD", "2", "20240105", "627000", "0,00", "10,00")}));
  ASSERT_EQ(g.entries.size(), 2u);
  EXPECT_EQ(g.entries[0].lines[0].debit, 0.0);
  EXPECT_EQ(g.entries[0].lines[2].credit, 0.01);
  EXPECT_TRUE(g.entries[1].imported());  // 10,00 against 10,00 once rounded
  ASSERT_EQ(g.rejected.size(), 1u);
  EXPECT_EQ(g.rejected[0].ecart, -0.01);
  EXPECT_EQ(g.rejected[0].raison(),
            "Écriture déséquilibrée une fois ses montants arrondis au centime (Σdébit ≠ Σcrédit)");
  const FecPlan p = buildImportPlan(g, kChart, Json::array(), Json::array(), "fec-1");
  ASSERT_EQ(p.odsToAdd.size(), 1u);
  for (const auto& od : p.odsToAdd) {
    double d = 0, c = 0;
    for (const auto& l : od["lines"]) d += l["debit"].get<double>(), c += l["credit"].get<double>();
    EXPECT_NEAR(d, c, 1e-9);
  }
}

// The three calls give one id. The byte-order mark is not counted, and replacing the last x by é
// changes nothing: é is two bytes in UTF-8 but one UTF-16 code unit, so the length is still 1 234.
// Counting bytes would give 1 235 instead.
TEST(FecGroup, ImportIdHashesUtf16CodeUnits) {
  // Values worked out apart, over the UTF-16 code units of the text.
  EXPECT_EQ(fecImportId("Relevé.txt", std::string(1234, 'x'), 20240101, 20241231), "fec-a97297f0");
  EXPECT_EQ(fecImportId("Relevé.txt", "\xEF\xBB\xBF" + std::string(1234, 'x'), 20240101, 20241231), "fec-a97297f0");
  EXPECT_EQ(fecImportId("Relevé.txt", std::string(1233, 'x') + "é", 20240101, 20241231), "fec-a97297f0");
}

TEST(FecGroup, OpeningJournalNames) {
  // A short code has to match as a whole, not by its beginning: AN and ANOUV are openings but ANX
  // is not, and Ouv is one while OUVR is not. Case, the accent of À and the hyphen make no
  // difference.
  for (const char* yes : {"AN", "an", "ANO", "AD", "RAN", "ANOUV", "Ouv", "OUVERTURE", "À-NOUVEAUX", "A NOUVEAU 2024",
                          "REPORT", "A-Nouv", "ANOUVEAU"})
    EXPECT_TRUE(isOpeningJournal(yes)) << yes;
  for (const char* no : {"ANX", "OUVR", "BQ", "", "OD", "ADM", "ACH"}) EXPECT_FALSE(isOpeningJournal(no)) << no;
  // By its label when its code says nothing.
  EXPECT_TRUE(isOpeningJournal("J00", "À-nouveaux"));
  EXPECT_TRUE(isOpeningJournal("X", "Report à nouveau"));
  EXPECT_FALSE(isOpeningJournal("OD", "Opérations diverses"));
  EXPECT_FALSE(isOpeningJournal("OD", "Ouverture de compte"));

  // An opening written "ANO" or "AD" goes to the opening balances, not into the journal.
  for (const char* code : {"ANO", "AD"}) {
    // A debit of 800 and a credit of 800 become +800 on 512100 and -800 on 101000. The bank list
    // stays empty too: an opening on a 512 account is not a movement of money.
    const FecGrouping g = grouped(fec({row(code, "1", "20240101", "512100", "800,00", "0,00"),
                                       row(code, "1", "20240101", "101000", "0,00", "800,00")}));
    const FecPlan p = buildImportPlan(g, kChart, Json::array(), Json::array(), "fec-1");
    EXPECT_EQ(p.anSoldes, (Json{{"101000", -800.0}, {"512100", 800.0}})) << code;
    EXPECT_TRUE(p.odsToAdd.empty()) << code;
    EXPECT_TRUE(p.bankTxToAdd.empty()) << code;
  }
}

// ---------------------------------------------------------------------------------------------------------
// The plan.


TEST(FecPlan, BankMovementsJournalEntriesAndOpenings) {
  // Six entries with different fates: AN feeds the opening balances, BQ 7 is a bank movement, VIR
  // moves money between two 512 accounts and belongs to neither alone, IS and AFF become journal
  // entries with a type of their own, and BAD, a lone debit, is skipped. The four in between make
  // nbEcritures.
  const FecGrouping g = grouped(fec({
      row("AN", "1", "20240101", "512100", "800,00", "0,00", "Ouverture", "Banque pro"),
      row("AN", "1", "20240101", "101000", "0,00", "800,00", "Ouverture"),
      row("BQ", "7", "20240115", "512100", "0,00", "12,50", "Frais", "Banque pro"),
      row("BQ", "7", "20240115", "627000", "12,50", "0,00", "Frais"),
      row("VIR", "1", "20240116", "512100", "0,00", "100,00", "Virement"),  // between banks: an OD
      row("VIR", "1", "20240116", "512200", "100,00", "0,00", "Virement"),
      row("IS", "1", "20241231", "695", "300,00", "0,00", "IS"),
      row("IS", "1", "20241231", "444", "0,00", "300,00", "IS"),
      row("AFF", "1", "20241231", "120000", "500,00", "0,00", "Affectation"),
      row("AFF", "1", "20241231", "110000", "0,00", "500,00", "Affectation"),
      row("BAD", "1", "20241231", "471", "1,00", "0,00"),
  }));
  const FecPlan p = buildImportPlan(g, kChart, Json::array(), Json::array(), "fec-1a2b");
  EXPECT_EQ(p.anSoldes, (Json{{"101000", -800.0}, {"512100", 800.0}}));
  ASSERT_EQ(p.bankTxToAdd.size(), 1u);
  const Json& m = p.bankTxToAdd[0];
  // The name is derived from journal, number, day and signed amount, the amount without trailing
  // zeros, so the same movement gets the same name at the next import. The first 16 hexadecimal
  // digits of the SHA-256 are kept.
  const std::string fitid = "FEC-" + hash::sha256Hex("BQ|7|20240115|-12.5").substr(0, 16);
  EXPECT_EQ(m["tx"], (Json{{"fitid", fitid}, {"date", "20240115"}, {"amount", -12.5}, {"name", "Frais"},
                           {"memo", "P7"}, {"type", "FEC"}}));
  EXPECT_TRUE(m["createAccount"].get<bool>());
  EXPECT_EQ(m["ecriture"]["validated"], "20240115");
  EXPECT_EQ(m["ecriture"]["meta"]["ecritureNum"], "7");
  // No bank account in the company: the file's 512 accounts are created (the one of the movement only).
  EXPECT_EQ(p.bankAccountsToCreate, (Json::array({Json{{"compte", "512100"}, {"label", "Banque pro"}}})));
  ASSERT_EQ(p.odsToAdd.size(), 3u);
  EXPECT_EQ(p.odsToAdd[0]["id"], "fec_fec-1a2b_VIR_1");
  EXPECT_EQ(p.odsToAdd[0]["date"], "2024-01-16");
  EXPECT_EQ(p.odsToAdd[1]["meta"]["type"], "is-cloture");
  EXPECT_EQ(p.odsToAdd[2]["source"], "cloture-affectation");
  EXPECT_EQ(p.odsToAdd[2]["meta"]["type"], "affectation-cloture");
  EXPECT_EQ(p.skipped.size(), 1u);
  EXPECT_EQ(p.report["nbEcritures"], 4);
  EXPECT_EQ(p.report["nbAnComptes"], 2);
  EXPECT_EQ(p.report["parJournal"]["AN"], 1);
  // New accounts come in order of appearance. 101000 and 627000 are in the chart already, and 471
  // is absent because its entry was rejected.
  std::vector<std::string> added;
  for (const auto& a : p.pcgToAdd) added.push_back(a["num"]);
  EXPECT_EQ(added, (std::vector<std::string>{"512100", "512200", "695", "444", "120000", "110000"}));
  EXPECT_EQ(p.pcgToAdd[0], (Json{{"num", "512100"}, {"lib", "Banque pro"}}));
  EXPECT_FALSE(p.refusal.has_value());
  EXPECT_TRUE(p.collisions.is_null());
}

TEST(FecPlan, UnknownBankNumberIsOnlyReportedWhenTheCompanyHasABank) {
  // The company's own line of 17 January at -12,50 is matched twice. The movement of the 15th, on
  // the unknown 512100, lies two days away and counts in favour of b1 as the account behind that
  // number. The one of the 20th, on 512000 itself, lies three days away, the limit, and is
  // reported as an overlap though it stays in the plan.
  const Json txs = Json::array({Json{{"fitid", "X1"}, {"date", "20240117"}, {"amount", -12.5}}});
  const FecGrouping g = grouped(fec({row("BQ", "7", "20240115", "512100", "0,00", "12,50"),
                                     row("BQ", "7", "20240115", "627000", "12,50", "0,00"),
                                     row("BQ", "8", "20240120", "512000", "0,00", "12,50"),
                                     row("BQ", "8", "20240120", "627000", "12,50", "0,00")}));
  const FecPlan p = buildImportPlan(g, kChart, Json::array({bank("b1", "512000", txs)}), Json::array(), "fec-1");
  EXPECT_TRUE(p.bankAccountsToCreate.empty());
  ASSERT_EQ(p.bankTxToAdd.size(), 1u);
  EXPECT_EQ(p.bankTxToAdd[0]["bankAccountId"], "b1");
  ASSERT_EQ(p.comptesBancairesCandidats.size(), 1u);
  const Json& c = p.comptesBancairesCandidats[0];
  EXPECT_EQ(c["compte"], "512100");
  EXPECT_EQ(c["nbOperations"], 1);
  EXPECT_EQ(c["candidats"][0]["nbRecouvrements"], 1);  // 12,50 two days apart
  // The movement on 512000 lands three days from an existing line of any kind: an overlap.
  ASSERT_EQ(p.recouvrements.size(), 1u);
  EXPECT_EQ(p.recouvrements[0]["count"], 1);
  EXPECT_EQ(p.recouvrements[0]["raison"],
            "1 mouvement(s) du FEC tombent sur des mouvements DÉJÀ présents sur ce compte (montant exact, date ±3 j). "
            "Les transcrire les doublerait.");
  EXPECT_EQ(p.report["comptesEnAttente"], 1);
  EXPECT_EQ(p.report["nbRecouvrements"], 1);
}

TEST(FecPlan, AnyEntryInAClosedYearRefusesTheImport) {
  // Years are tested entry by entry: 31 December 2023 falls in the closed year although the file's
  // last date is in 2024. One such entry is enough for a refusal, and exercicesClos counts the
  // entries concerned and gives their first date.
  const Json closed = Json{{"2023", Json{{"start", "2023-01-01"}, {"end", "2023-12-31"}}}};
  const FecGrouping g = grouped(fec({row("OD", "1", "20231231", "471", "5,00", "0,00"),
                                     row("OD", "1", "20231231", "472", "0,00", "5,00"),
                                     row("OD", "2", "20240115", "471", "5,00", "0,00"),
                                     row("OD", "2", "20240115", "472", "0,00", "5,00")}));
  const FecPlan p = buildImportPlan(g, kChart, Json::array(), Json::array(), "fec-1", closed);
  ASSERT_TRUE(p.refusal.has_value());  // the last date is open, the first is not
  EXPECT_EQ(p.refusal->title, "Exercice 2023 clôturé");
  EXPECT_EQ(p.exercicesClos, (Json::array({Json{{"annee", "2023"}, {"nbEcritures", 1}, {"premiereDate", "20231231"}}})));
}

TEST(FecPlan, ApplyingTwiceReplacesTheLotWithoutDuplicates) {
  // The file's bank number, and the number the books keep for it.
  for (const auto& [fileBank, booksBank] : std::vector<std::pair<std::string, std::string>>{
           {"512100", "512100"}, {"51210000", "512001"}}) {
    SCOPED_TRACE(fileBank);
    const std::string text = fec({row("AN", "1", "20240101", fileBank, "800,00", "0,00"),
                                  row("AN", "1", "20240101", "101000", "0,00", "800,00"),
                                  row("BQ", "7", "20240115", fileBank, "0,00", "12,50"),
                                  row("BQ", "7", "20240115", "627000", "12,50", "0,00"),
                                  row("OD", "1", "20240120", "471", "5,00", "0,00"),
                                  row("OD", "1", "20240120", "472", "0,00", "5,00")});
    const FecGrouping g = grouped(text);
    const std::string lot = fecImportId("a.txt", text, g.dateMin, g.dateMax);
    // An entry and an opening of the user's own are there from the start. The entry must survive
    // both passes, and the -100 on 101000 is added to rather than replaced: -100 - 800 = -900.
    Json books{{"bankAccounts", Json::array()}, {"ecritures", Json::object()},
               {"odManuelles", Json::array({Json{{"id", "mine"}}})}, {"pcg", kChart},
               {"soldesComptesOuverture", Json{{"101000", -100}}}};
    const FecPlan first = buildImportPlan(g, books["pcg"], books["bankAccounts"], books["odManuelles"], lot);
    books = applyImportPlan(first, books);
    ASSERT_EQ(books["bankAccounts"].size(), 1u);
    const Json& b = books["bankAccounts"][0];
    EXPECT_EQ(b["id"], "fec_bank_" + fileBank);
    EXPECT_EQ(b["compte"], booksBank);  // 51210000 is no bank account number: the books give it 512001
    for (const auto& [key, e] : books["ecritures"].items())
      EXPECT_EQ(e["lines"][0]["account"], booksBank) << key;
    EXPECT_EQ(b["isPrimary"], true);
    EXPECT_EQ(b["parsed"]["currency"], "EUR");
    EXPECT_EQ(books["soldesComptesOuverture"], (Json{{"101000", -900.0}, {booksBank, 800.0}}));
    EXPECT_EQ(books["odManuelles"].size(), 2u);

    const FecPlan again = buildImportPlan(g, books["pcg"], books["bankAccounts"], books["odManuelles"], lot);
    ASSERT_FALSE(again.collisions.is_null());
    // The user's own entry is not in the lot, so the collision counts just the OD of the first
    // pass. The bank account created then is found again, even when the books gave it a number
    // other than the file's.
    EXPECT_EQ(again.collisions["nbExisting"], 1);
    EXPECT_EQ(again.bankTxToAdd[0]["bankAccountId"], "fec_bank_" + fileBank);
    books = applyImportPlan(again, books);
    EXPECT_EQ(books["bankAccounts"].size(), 1u);
    EXPECT_EQ(books["bankAccounts"][0]["parsed"]["transactions"].size(), 1u);
    EXPECT_EQ(books["ecritures"].size(), 1u);
    EXPECT_EQ(books["odManuelles"].size(), 2u);
    EXPECT_EQ(books["soldesComptesOuverture"][booksBank], 1600.0);  // openings add up: the screen asks first
    // The three accounts added are the bank's, 471 and 472; the second pass finds them in the
    // chart.
    EXPECT_EQ(books["pcg"].size(), kChart.size() + 3);
  }
}

TEST(FecPlan, RemovingALotLeavesTheRestAndRespectsClosedYears) {
  const std::string text = fec({row("BQ", "7", "20240115", "512100", "0,00", "12,50"),
                                row("BQ", "7", "20240115", "627000", "12,50", "0,00"),
                                row("OD", "1", "20240120", "471", "5,00", "0,00"),
                                row("OD", "1", "20240120", "472", "0,00", "5,00")});
  const FecGrouping g = grouped(text);
  const Json mine = Json{{"fitid", "OFX1"}, {"date", "20240201"}, {"amount", 3}};
  // Everything but the chart here is the user's and not the lot's. b1 already has the number
  // 512100, so the imported movement joins it beside OFX1, and the removal has to separate the two
  // again.
  Json books{{"bankAccounts", Json::array({bank("b1", "512100", Json::array({mine}))})},
             {"ecritures", Json{{"b1::OFX1", Json{{"label", "à moi"}}}}},
             {"odManuelles", Json::array({Json{{"id", "mine"}}})},
             {"pcg", kChart},
             {"soldesComptesOuverture", Json::object()}};
  books = applyImportPlan(buildImportPlan(g, books["pcg"], books["bankAccounts"], books["odManuelles"], "fec-7"), books);
  ASSERT_EQ(books["ecritures"].size(), 2u);

  const auto refused =
      removeFecLot(books, "fec-7", Json{{"2024", Json{{"start", "2024-01-01"}, {"end", "2024-12-31"}}}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.refusal().title, "Ce lot d'import FEC ne se vide pas");

  const auto removed = removeFecLot(books, "fec-7", Json::object());
  ASSERT_TRUE(removed.ok());
  const Json& after = removed.value();
  EXPECT_EQ(after["ecritures"], (Json{{"b1::OFX1", Json{{"label", "à moi"}}}}));
  EXPECT_EQ(after["bankAccounts"][0]["parsed"]["transactions"], Json::array({mine}));
  EXPECT_EQ(after["odManuelles"], Json::array({Json{{"id", "mine"}}}));
}

// ---------------------------------------------------------------------------------------------------------
// Names of the bank movements.

namespace {

// Two entry numbers whose movements ("BQ", day, amount) had the same 32-bit name, found by a birthday search.
// The numbers are scattered (hexadecimal of a multiplicative mix): on consecutive decimal numbers FNV-1a
// collides late.
std::pair<std::string, std::string> numbersCollidingOn32Bits(const std::string& day, const std::string& amount) {
  // A 32-bit hash is expected to repeat after about 80 000 tries, so the search is short.
  // Multiplying by an odd number and keeping 40 bits gives a different number for each i until far
  // beyond that, so a repeated hash means two distinct numbers. emplace keeps the first number and
  // gives access to it when the hash is already there.
  std::unordered_map<std::uint32_t, std::string> seen;
  for (std::uint64_t i = 1;; ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%llx", static_cast<unsigned long long>((i * 2654435761u) & 0xffffffffffULL));
    const auto [it, added] = seen.emplace(hash::fnv1a32("BQ|" + std::string(number) + "|" + day + "|" + amount), number);
    if (!added) return {it->second, number};
  }
}

// A fee of 12,50 paid from 512100, as entry `n` of journal `j` on 15 January 2024.
std::vector<std::string> fee(const std::string& j, const std::string& n) {
  // The label is "Frais " and the number; a later test cuts the first six characters to get the
  // number back, so the two must change together.
  return {row(j, n, "20240115", "512100", "0,00", "12,50", "Frais " + n), row(j, n, "20240115", "627000", "12,50", "0,00")};
}

std::string fecOf(const std::vector<std::vector<std::string>>& entries) {
  std::vector<std::string> rows;
  for (const auto& e : entries) rows.insert(rows.end(), e.begin(), e.end());
  return fec(rows);
}

Json emptyBooks() {
  return Json{{"bankAccounts", Json::array()}, {"ecritures", Json::object()}, {"odManuelles", Json::array()},
              {"pcg", kChart}, {"soldesComptesOuverture", Json::object()}};
}

// The lot is "fec-1" whatever the text, so a second call replaces what the first imported. The
// plan is moved to the caller after it has been applied; moved earlier, it would leave nothing
// dependable to apply.
Json imported(const std::string& text, const Json& books, FecPlan* plan = nullptr) {
  const FecGrouping g = grouped(text);
  FecPlan p = buildImportPlan(g, books["pcg"], books["bankAccounts"], books["odManuelles"], "fec-1");
  Json out = applyImportPlan(p, books);
  if (plan) *plan = std::move(p);
  return out;
}

// Entry number of every bank line of the account, by fitid.
std::map<std::string, std::string> numbersByFitid(const Json& books) {
  // Looks at the first bank account, which must exist. An entry is keyed by account id, "::" and
  // fitid; a line without an entry gives "", so a lost entry shows up in the comparison rather
  // than stopping the test.
  std::map<std::string, std::string> out;
  const Json& b = books["bankAccounts"][0];
  for (const auto& t : b["parsed"]["transactions"]) {
    const std::string key = b["id"].get<std::string>() + "::" + t["fitid"].get<std::string>();
    out[t["fitid"]] = books["ecritures"].contains(key) ? books["ecritures"][key]["meta"]["ecritureNum"].get<std::string>() : "";
  }
  return out;
}

std::set<std::string> values(const std::map<std::string, std::string>& m) {
  std::set<std::string> out;
  for (const auto& [k, v] : m) out.insert(v);
  return out;
}

}  // namespace

TEST(FecImportNames, MovementsWhoseNamesCollideAreAllImportedAndAgainOnlyOnce) {
  const auto [a, b] = numbersCollidingOn32Bits("20240115", "-12.5");
  ASSERT_NE(a, b);
  // A tab-separated file may hold "|" in a field: "BQ|1"/"2" and "BQ"/"1|2" say the same journal, number, day
  // and amount once joined, yet they are two entries.
  std::string sameSeed = fecOf({fee("BQ@1", "2"), fee("BQ", "1@2")});
  // The order matters: separators become tabs first, then @ becomes a "|" inside a field. The
  // other way round, those new bars would be turned into tabs as well and add columns.
  std::replace(sameSeed.begin(), sameSeed.end(), '|', '\t');
  std::replace(sameSeed.begin(), sameSeed.end(), '@', '|');
  const struct {
    std::string name, text;
    std::set<std::string> numbers;
  } cases[] = {
      {"32-bit names collide", fecOf({fee("BQ", a), fee("BQ", "other"), fee("BQ", b)}), {a, "other", b}},
      {"same journal, number, day and amount once joined", sameSeed, {"2", "1|2"}},
  };
  // In the second case the joined text is BQ|1|2|20240115|-12.5 for both entries, so even a longer
  // hash gives them one name and the import has to tell them apart by other means. The second pass
  // must find the names given in the first, whatever was done to keep them distinct.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FecPlan plan;
    Json books = imported(c.text, emptyBooks(), &plan);
    EXPECT_EQ(plan.report["nbOpsBancaires"], c.numbers.size());
    const auto first = numbersByFitid(books);
    EXPECT_EQ(values(first), c.numbers);  // one line each, each with its own entry
    EXPECT_EQ(books["ecritures"].size(), c.numbers.size());
    // Importing the file again finds every movement where it is.
    books = imported(c.text, books, &plan);
    EXPECT_EQ(numbersByFitid(books), first);
    EXPECT_EQ(books["ecritures"].size(), c.numbers.size());
    EXPECT_EQ(plan.report["nbOpsBancairesDejaPresentes"], c.numbers.size());
  }
}

TEST(FecImportNames, LinesNamedBeforeAreRecognisedAndAMovementLostThenComesBack) {
  const auto [a, b] = numbersCollidingOn32Bits("20240115", "-12.5");
  // Books as they were imported with the 32-bit names: the movements of `a` and of "other" under their former
  // names, the one of `b` lost behind the one of `a`.
  Json books = imported(fecOf({fee("BQ", a), fee("BQ", "other")}), emptyBooks());
  // A reference into books, so the names are changed in place. Each old key is read while t still
  // holds its present fitid, and the fitid is replaced last; the entries collected in renamed then
  // take the place of the old map as a whole.
  Json& account = books["bankAccounts"][0];
  Json renamed = Json::object();
  for (auto& t : account["parsed"]["transactions"]) {
    const std::string number = t["name"].get<std::string>().substr(6);  // "Frais {n}"
    const std::string former = "FEC-" + hash::hex8(hash::fnv1a32("BQ|" + number + "|20240115|-12.5"));
    renamed[account["id"].get<std::string>() + "::" + former] =
        books["ecritures"][account["id"].get<std::string>() + "::" + t["fitid"].get<std::string>()];
    t["fitid"] = former;
  }
  books["ecritures"] = renamed;
  const std::string formerA = "FEC-" + hash::hex8(hash::fnv1a32("BQ|" + a + "|20240115|-12.5"));
  const std::string formerOther = "FEC-" + hash::hex8(hash::fnv1a32("BQ|other|20240115|-12.5"));

  // The name derived in the old way is the same for a and b. The existing line belongs to a, so b
  // cannot take it and is added under a new name: three lines, of which two were there already.
  FecPlan plan;
  const std::string text = fecOf({fee("BQ", a), fee("BQ", "other"), fee("BQ", b)});
  books = imported(text, books, &plan);
  const auto after = numbersByFitid(books);
  EXPECT_EQ(after.size(), 3u);
  EXPECT_EQ(after.at(formerA), a);  // kept its line and name, the entry replaced
  EXPECT_EQ(after.at(formerOther), "other");
  EXPECT_EQ(values(after), (std::set<std::string>{a, "other", b}));
  EXPECT_EQ(books["ecritures"].size(), 3u);
  EXPECT_EQ(plan.report["nbOpsBancairesDejaPresentes"], 2);
  // And once more: nothing moves.
  books = imported(text, books);
  EXPECT_EQ(numbersByFitid(books), after);
}

TEST(FecImportNames, ALineOfTheAccountThatIsAnotherMovementKeepsItsName) {
  // The account holds, under the name the file's movement would take, a line of another day: the movement
  // takes a name of its own, the line and its entry stay.
  const std::string text = fecOf({fee("BQ", "7")});
  // A trial import into empty books gives the name the movement would take, without repeating here
  // how it is derived.
  const std::string name = imported(text, emptyBooks())["bankAccounts"][0]["parsed"]["transactions"][0]["fitid"];
  Json books = emptyBooks();
  books["bankAccounts"] = Json::array(
      {bank("b1", "512100", Json::array({Json{{"fitid", name}, {"date", "20240301"}, {"amount", -12.5}}}))});
  books["ecritures"] = Json{{"b1::" + name, Json{{"label", "à moi"}}}};
  FecPlan plan;
  books = imported(text, books, &plan);
  const Json& txs = books["bankAccounts"][0]["parsed"]["transactions"];
  // Same name and same amount, but 1 March is not 15 January: the existing line is not taken for
  // the movement. The suffix -2 makes a free name, and as nothing was recognised the count of
  // movements already present is 0.
  ASSERT_EQ(txs.size(), 2u);
  EXPECT_EQ(txs[1]["fitid"], name);  // 1 March sorts after 15 January
  EXPECT_EQ(txs[0]["fitid"], name + "-2");
  EXPECT_EQ(books["ecritures"]["b1::" + name], (Json{{"label", "à moi"}}));
  EXPECT_EQ(books["ecritures"]["b1::" + name + "-2"]["meta"]["ecritureNum"], "7");
  EXPECT_EQ(plan.report["nbOpsBancairesDejaPresentes"], 0);
}

TEST(FecImportNames, JournalEntriesWhoseIdsMeetAreAllKept) {
  // Both ids read "fec_fec-1_A_B_1" once the space is replaced.
  const std::string text = fec({row("A B", "1", "20240120", "471", "5,00", "0,00"), row("A B", "1", "20240120", "472", "0,00", "5,00"),
                                row("A_B", "1", "20240121", "471", "7,00", "0,00"), row("A_B", "1", "20240121", "472", "0,00", "7,00")});
  // The two journals differ by a space against an underscore. With one id for both, the entry of
  // 7,00 and the one of 5,00 could not both be kept; the suffix separates them, in file order.
  Json books = imported(text, emptyBooks());
  ASSERT_EQ(books["odManuelles"].size(), 2u);
  EXPECT_EQ(books["odManuelles"][0]["id"], "fec_fec-1_A_B_1");
  EXPECT_EQ(books["odManuelles"][1]["id"], "fec_fec-1_A_B_1-2");
  EXPECT_EQ(books["odManuelles"][1]["lines"][0]["debit"], 7.0);
  books = imported(text, books);  // the lot replaced, nothing doubled
  EXPECT_EQ(books["odManuelles"].size(), 2u);
}

// Each bank movement of the file is counted once: imported (new, or already in its account and then replaced),
// left out on an unknown bank number, or rejected with its unbalanced entry; and the lines the account gains
// are exactly the new ones.
TEST(FecImportNames, EveryBankMovementIsCountedOnce) {
  const auto [a, b] = numbersCollidingOn32Bits("20240115", "-12.5");
  // Four fees on the known account, two of them with colliding 32-bit names, one movement on
  // 512999, which no account has, and one entry of 4 against 3. First run: 4 + 1 + 1 = 6 entries.
  // The second run adds a fee: 5 imported, of which 4 are already there, so 5 + 1 + 1 = 7 and the
  // account gains one line.
  const std::vector<std::vector<std::string>> file = {
      fee("BQ", a), fee("BQ", b), fee("BQ", "1"), fee("BQ", "2"),
      {row("BQ", "3", "20240116", "512999", "0,00", "4,00"), row("BQ", "3", "20240116", "627000", "4,00", "0,00")},
      {row("BQ", "4", "20240117", "512100", "0,00", "4,00"), row("BQ", "4", "20240117", "627000", "3,00", "0,00")},
  };
  Json books = emptyBooks();
  books["bankAccounts"] = Json::array({bank("b1", "512100", Json::array({Json{{"fitid", "OFX1"}, {"date", "20240102"}, {"amount", 9}}}))});
  const struct {
    std::vector<std::vector<std::string>> entries;
    int imported, alreadyThere;
  } runs[] = {{file, 4, 0}, {[&] { auto f = file; f.push_back(fee("BQ", "5")); return f; }(), 5, 4}};
  for (const auto& run : runs) {
    const std::size_t before = books["bankAccounts"][0]["parsed"]["transactions"].size();
    FecPlan plan;
    books = imported(fecOf(run.entries), books, &plan);
    const Json& r = plan.report;
    EXPECT_EQ(r["nbOpsBancaires"], run.imported);
    EXPECT_EQ(r["nbOpsBancairesDejaPresentes"], run.alreadyThere);
    EXPECT_EQ(r["nbOpsBancairesEnAttente"], 1);
    EXPECT_EQ(r["nbRejets"], 1);
    EXPECT_EQ(r["nbOpsBancaires"].get<int>() + r["nbOpsBancairesEnAttente"].get<int>() + r["nbRejets"].get<int>(),
              static_cast<int>(run.entries.size()));
    EXPECT_EQ(books["bankAccounts"][0]["parsed"]["transactions"].size() - before,
              static_cast<std::size_t>(run.imported - run.alreadyThere));
  }
}

// ---------------------------------------------------------------------------------------------------------
// Writing.

TEST(FecWrite, TheDemoCompanyWritesAConformingFecEqualToItsBalance) {
  // Three separate views must agree: checkFec on the form, the header bytes, and balances computed
  // from the file against those of the books. Lines end with CR LF, and the text holds no
  // byte-order mark. Entry numbers are the journal code followed by six digits.
  const Json s = ledger::demoSession();
  const auto w = demoWindow(s);
  const FecWriteResult r = writeFec(s, w);
  EXPECT_TRUE(r.openingWritten);
  EXPECT_EQ(checkFec(r.content, "20250101", "20251231"), std::vector<std::string>{});
  EXPECT_EQ(r.content.substr(0, kHeader.size() + 2), kHeader + "\r\n");
  EXPECT_EQ(r.content.find("\xEF\xBB\xBF"), std::string::npos);
  EXPECT_EQ(fecBalances(r.content), balances(s));
  // December's entries are proposed, not validated: in neither.
  EXPECT_EQ(r.content.find("|20251205|"), std::string::npos);
  EXPECT_NE(r.content.find("|BQ000001|"), std::string::npos);
  EXPECT_NE(r.content.find("AN|À-nouveaux|AN000001|20250101|101000|"), std::string::npos);
}

// A bank-line entry reads as its bank line in the journal, its CSV, the general ledger and the FEC, with the
// rule's label while the rule's counterpart stays: after a change of counterpart by hand too, and for an
// entry stored with the former rule's label.
TEST(FecWrite, BankEntriesCarryTheBankLineTextAfterAChangeOfCounterpart) {
  auto rng = ids::seededRng(3);
  const ledger::OpContext ctx{1762000000000, "2025-11-01", *rng};
  auto created = ledger::addDemoCompany(store::Workspace{}, ctx);
  store::Workspace ws = created.value().workspace;
  const std::string id = created.value().id;
  // Finds a bank line by the beginning of its date and part of its name. It holds ws by reference,
  // so it sees the workspace as it is at the call. When nothing matches it records a failure and
  // returns an empty key, since an ASSERT cannot be used in a function that returns a value.
  const auto keyOf = [&](const std::string& day, const std::string& name) {
    for (const auto& v : ledger::bankLineViews(ws.find(id)->record))
      if (v.date.rfind(day, 0) == 0 && v.name.find(name) != std::string::npos) return v.key;
    ADD_FAILURE() << name;
    return std::string();
  };
  const std::string taxe = keyOf("202510", "TAXE FONCIERE"), assurance = keyOf("202501", "MMA"),
                    loyer = keyOf("202501", "DUPONT");
  // The counterpart comes first and the bank second. Money in debits 512001 and credits the
  // counterpart; money out does the reverse, so the two lines carry the same amount on opposite
  // sides.
  const auto simple = [](const char* label, const char* account, double amount, bool in) {
    const Json bank{{"account", "512001"}, {"debit", in ? amount : 0}, {"credit", in ? 0 : amount}};
    const Json other{{"account", account}, {"debit", in ? 0 : amount}, {"credit", in ? amount : 0}};
    return Json{{"label", label}, {"validated", "20251101"}, {"lines", Json::array({other, bank})}};
  };
  {
    // Stored sessions are shared pointers to const, so the record is copied to JSON, changed, and
    // put back as a new Session in place of the old one. The three entries are one about to change
    // counterpart, one moved earlier that kept its old label, and one still on its rule's account.
    Json r = ws.find(id)->record.toJson();
    r["ecritures"][taxe] = simple("Impôts (à préciser)", "447", 1682, false);  // as the tax office's rule left it
    r["ecritures"][assurance] = simple("Impôts (à préciser)", "616000", 96.4, false);  // moved before, stored so
    r["ecritures"][loyer] = simple("Loyer perçu", "706", 850, true);
    for (auto& sess : ws.sessions)
      if (sess->id == id) sess = std::make_shared<const store::Session>(store::Session{id, r});
  }
  // A checked entry is locked: its control is withdrawn, the counterpart chosen, then it is checked again.
  const auto setValidated = [&](const Json& v) {
    Json r = ws.find(id)->record.toJson();
    r["ecritures"][taxe]["validated"] = v;
    for (auto& sess : ws.sessions)
      if (sess->id == id) sess = std::make_shared<const store::Session>(store::Session{id, r});
  };
  setValidated(nullptr);
  auto chosen = ledger::chooseAccount(ws, id, taxe, "635100", ledger::Author{}, ctx);
  ASSERT_TRUE(chosen.ok()) << chosen.refusal().message;
  ws = chosen.value();
  setValidated("20251101");
  const Json& s = ws.find(id)->record.toJson();
  EXPECT_EQ(s["ecritures"][taxe]["label"], "PRLV SEPA DGFIP TAXE FONCIERE 2025");

  // The first two show the bank text alone, because the stored label came from a rule whose
  // counterpart is gone. The rent still has the counterpart of its rule, so its label stays in
  // front, joined to the bank text by a dash.
  const std::map<std::string, std::string> expected = {
      {taxe, "PRLV SEPA DGFIP TAXE FONCIERE 2025 AVIS 2025 REF 69383 0412587"},
      {assurance, "PRLV SEPA MMA ASSURANCE PNO CONTRAT 4471203 ECHEANCE T1 2025"},
      {loyer, "Loyer perçu — VIR SEPA M. DUPONT LOYER LOYER 01/2025 APPT T3 2E ETAGE"},
  };
  const auto w = demoWindow(s);
  std::map<std::string, std::string> journal;
  for (const auto& e : ledger::journalEntries(s, w))
    if (expected.count(e.key)) journal[e.key] = e.label;
  EXPECT_EQ(journal, expected);

  const std::string csv = ledger::journalCsv(s, w);
  const std::string fecText = writeFec(s, w).content;
  for (const auto& [key, label] : expected) {
    EXPECT_NE(csv.find(";" + label + ";"), std::string::npos) << label;
    // The FEC's label column, on the lines whose piece is the bank line.
    const std::string piece = ledger::splitEntryKey(key).second;
    // The second half of an entry key is the bank line's own id, which the FEC carries as the
    // piece reference, its ninth column. The size is tested before f[8] and f[10] are read, as a
    // short row would otherwise be read past its end. Two lines are expected for each entry:
    // counterpart and bank.
    int lines = 0;
    std::istringstream in(fecText);
    for (std::string row; std::getline(in, row);) {
      std::vector<std::string> f;
      std::stringstream cells(row);
      for (std::string c; std::getline(cells, c, '|');) f.push_back(c);
      if (f.size() < 11 || f[8] != piece) continue;
      EXPECT_EQ(f[10], label);
      ++lines;
    }
    EXPECT_EQ(lines, 2) << label;
  }
  EXPECT_EQ(csv.find("à préciser"), std::string::npos);
  EXPECT_EQ(fecText.find("à préciser"), std::string::npos);
  const ledger::AccountLedger tf = ledger::generalLedger(s, w, "635100");
  ASSERT_EQ(tf.lines.size(), 1u);
  EXPECT_EQ(tf.lines[0].label, expected.at(taxe));

  // A label the user typed stays through a change of counterpart, the bank text beside it.
  {
    // The control is withdrawn in the same step as the label is typed, because a checked entry
    // refuses a new counterpart. A typed label is not the rule's, so it is kept, and the bank text
    // follows it.
    Json r = s;
    r["ecritures"][taxe]["label"] = "TF 2025 lot A";
    r["ecritures"][taxe]["validated"] = nullptr;
    for (auto& sess : ws.sessions)
      if (sess->id == id) sess = std::make_shared<const store::Session>(store::Session{id, r});
  }
  ws = ledger::chooseAccount(ws, id, taxe, "6311", ledger::Author{}, ctx).value();
  setValidated("20251101");
  for (const auto& e : ledger::journalEntries(ws.find(id)->record, w))
    if (e.key == taxe) {
      EXPECT_EQ(e.label, "TF 2025 lot A — " + expected.at(taxe));
    }
}

// A validated bank-line entry of a single line balances nothing: the trial balance, the journal and the FEC
// all leave it out, as they leave out a one-line OD.
TEST(FecWrite, AOneLineEntryIsInNeitherTheBalanceNorTheJournalNorTheFec) {
  Json s = ledger::demoSession();
  const auto w = demoWindow(s);
  const std::map<std::string, double> before = balances(s);
  std::string key;
  // The loop ends on the last entry that is not validated and has lines. Its lines are replaced by
  // a single debit of 9,50 and it is then validated: a validated entry would normally count, so
  // its absence comes from the missing counterpart.
  for (const auto& [k, e] : s["ecritures"].items())
    if (e["validated"].is_null() && !e["lines"].empty()) key = k;  // one of December's, not validated yet
  ASSERT_FALSE(key.empty());
  s["ecritures"][key]["lines"] = Json::array({Json{{"account", "627000"}, {"debit", 9.5}, {"credit", 0}}});
  s["ecritures"][key]["validated"] = "20251230";
  s["odManuelles"].push_back(Json{{"id", "od_seule"}, {"date", "2025-12-30"}, {"label", "Seule"},
                                  {"validated", "2025-12-30T00:00:00.000Z"},
                                  {"lines", Json::array({Json{{"account", "627000"}, {"debit", 4}, {"credit", 0}}})}});

  EXPECT_EQ(balances(s), before);
  for (const auto& e : ledger::journalEntries(s, w)) EXPECT_NE(e.key, key);
  const FecWriteResult r = writeFec(s, w);
  EXPECT_EQ(fecBalances(r.content), balances(s));
  const auto ledger627 = ledger::generalLedger(s, w, "627000");
  for (const auto& l : ledger627.lines) EXPECT_NE(l.ref, ledger::splitEntryKey(key).second);
}

TEST(FecWrite, ComputedLinesAreWrittenAsEntries) {
  const Json s = ledger::demoSession();
  ledger::ComputedLineHooks hooks;
  // Returns one balanced pair dated at the year's end, 4 800 debited to 6811 and credited to 2813,
  // both under amort-2131. The pair is in no stored entry, so the balance compared with the file
  // must be given the same hooks or it would lack these amounts.
  hooks.depreciation = [](const store::Record&, const ledger::YearWindow& w, const std::optional<std::string>&) {
    ledger::AssembledLine d{w.end, "6811", 4800, 0, "Dotation", "", "", "", "amort-2131", "", ""};
    ledger::AssembledLine c{w.end, "2813", 0, 4800, "Dotation", "", "", "", "amort-2131", "", ""};
    return std::vector<ledger::AssembledLine>{d, c};
  };
  FecWriteOptions o;
  o.hooks = hooks;
  const FecWriteResult r = writeFec(s, demoWindow(s), o);
  EXPECT_EQ(checkFec(r.content, "20250101", "20251231"), std::vector<std::string>{});
  EXPECT_EQ(fecBalances(r.content), balances(s, hooks));
  EXPECT_NE(r.content.find("|6811|"), std::string::npos);
}

TEST(FecWrite, RoundTripIntoAnEmptyCompanyGivesTheSameBalance) {
  const Json demo = ledger::demoSession();
  const auto w = demoWindow(demo);
  const FecWriteResult written = writeFec(demo, w);
  const FecRead read = readFec(written.content);
  ASSERT_TRUE(read.errors.empty()) << read.errors.front();
  const FecGrouping g = groupFecEntries(read);
  EXPECT_TRUE(g.rejected.empty());

  // Keeps the demo company's years and chart but takes out its bank accounts, entries and detailed
  // openings, the company's and each year's, so that the balance found afterwards has to come from
  // the file.
  Json empty = demo;
  empty["bankAccounts"] = Json::array();
  empty["ecritures"] = Json::object();
  empty["odManuelles"] = Json::array();
  empty["bilanOuverture"]["soldesComptesOuverture"] = Json::object();
  for (auto& y : empty["exercises"]) y["bilanOuverture"]["soldesComptesOuverture"] = Json::object();
  const std::string lot = fecImportId("851274381FEC20251231_PROVISOIRE.txt", written.content, g.dateMin, g.dateMax);
  const FecPlan plan = buildImportPlan(g, empty["pcg"], empty["bankAccounts"], empty["odManuelles"], lot);
  EXPECT_TRUE(plan.comptesBancairesCandidats.empty());
  const Json books = applyImportPlan(
      plan, Json{{"bankAccounts", empty["bankAccounts"]}, {"ecritures", empty["ecritures"]},
                 {"odManuelles", empty["odManuelles"]}, {"pcg", empty["pcg"]}, {"soldesComptesOuverture", Json::object()}});
  Json after = empty;
  for (const char* k : {"bankAccounts", "ecritures", "odManuelles", "pcg"}) after[k] = books[k];
  for (auto& y : after["exercises"]) y["bilanOuverture"]["soldesComptesOuverture"] = books["soldesComptesOuverture"];
  EXPECT_EQ(balances(after), balances(demo));
  // And the books it gives write the same FEC balances again.
  EXPECT_EQ(fecBalances(writeFec(after, w).content), fecBalances(written.content));
}

TEST(FecWrite, NothingToWriteAndAnUnbalancedOpening) {
  Json s = ledger::demoSession();
  // Each source of an opening has to be emptied: bank opening balances, detailed balances and
  // dividend advances, then the copy in each year. One left over could give an opening to write,
  // and count would not be 0.
  s["ecritures"] = Json::object();
  s["odManuelles"] = Json::array();
  for (auto& b : s["bankAccounts"]) b["soldeOuverture"] = 0;
  s["bilanOuverture"]["soldesComptesOuverture"] = Json::object();
  s["bilanOuverture"]["acomptesDividendes"] = 0;
  for (auto& y : s["exercises"]) y["bilanOuverture"] = s["bilanOuverture"];
  EXPECT_EQ(writeFec(s, demoWindow(s)).count, 0);

  for (auto& y : s["exercises"])
    y["bilanOuverture"]["soldesComptesOuverture"] = Json{{"101000", -1000}, {"512001", 1000.01}};
  // 1 000,01 against 1 000 leaves a gap of one cent. The opening is held back whole rather than
  // written unbalanced, and the gap is reported.
  const FecWriteResult r = writeFec(s, demoWindow(s));
  EXPECT_FALSE(r.openingWritten);
  EXPECT_TRUE(r.openingUnbalanced);
  EXPECT_DOUBLE_EQ(r.openingGap, 0.01);
  EXPECT_EQ(r.count, 0);
}

TEST(FecWrite, OpeningLinesNameTheirAccountFamily) {
  Json s = ledger::demoSession();
  s["ecritures"] = Json::object();
  s["odManuelles"] = Json::array();
  for (auto& b : s["bankAccounts"]) b["soldeOuverture"] = 0;
  // The amounts sum to zero (-1 + 2 + 3 + 4 + 5 - 13), without which the opening would not be
  // written. An account with no known family is named by its first two characters: 990 gives
  // Compte 99, and é12 gives Compte é1, two characters although é alone takes two bytes.
  for (auto& y : s["exercises"])
    y["bilanOuverture"] = Json{{"soldesComptesOuverture", Json{{"106100", -1}, {"120900", 2}, {"445660", 3},
                                                               {"370000", 4}, {"990", 5}, {"\xC3\xA9" "12", -13}}}};
  const FecWriteResult r = writeFec(s, demoWindow(s));
  ASSERT_TRUE(r.openingWritten);
  EXPECT_TRUE(utf8::isValid(r.content));
  for (const char* want : {"|1061|Réserve légale|||AN|20250101|À-nouveau Réserve légale|",  // folded as the balance folds it
                           "|À-nouveau Acomptes sur dividendes|", "|À-nouveau État — TVA|",
                           "|À-nouveau Stocks de marchandises|", "|990|990|||AN|20250101|À-nouveau Compte 99|",
                           "|À-nouveau Compte \xC3\xA9" "1|"})
    EXPECT_NE(r.content.find(want), std::string::npos) << want;
}

TEST(FecWrite, FieldsValidDatesAndEncoding) {
  Json s = ledger::demoSession();
  // One entry gathers the awkward values. "|", tab, CR and LF each become a space; the piece is
  // cut to 20 characters; the validation at 23:30 UTC on 31 December is already 1 January in
  // France, hence 20250101; the real date is added to the label; the line with no account and no
  // amount is left out. 4712 has no label to show, so its number is repeated.
  s["odManuelles"] = Json::array({Json{{"id", "od_1"},
                                       {"date", "2025-03-01"},
                                       {"label", "Écart | avec\ttab\r\n et €—"},
                                       {"validated", "2024-12-31T23:30:00Z"},
                                       {"pieceRef", "PIECE-0123456789-ABCDEFGHIJ"},
                                       {"meta", Json{{"dateReelle", "20250227"}}},
                                       {"lines", Json::array({Json{{"account", "4712"}, {"debit", 10}, {"credit", 0},
                                                                   {"compAuxNum", "C1"}, {"compAuxLib", "Client 1"}},
                                                              Json{{"account", "627000"}, {"debit", 0}, {"credit", 10}},
                                                              Json{{"account", ""}, {"debit", 0}, {"credit", 0}}})}}});
  const FecWriteResult r = writeFec(s, demoWindow(s));
  EXPECT_EQ(checkFec(r.content, "20250101", "20251231"), std::vector<std::string>{});
  const std::string expected = "OD|Opérations Diverses|OD000001|20250301|4712|4712|C1|Client 1|PIECE-0123456789-ABC|"
                               "20250301|Écart   avec tab   et €— (opération du 27/02/2025)|10,00|0,00|||20250101||\r\n";
  EXPECT_NE(r.content.find(expected), std::string::npos) << r.content.substr(r.content.find("OD|"), 200);

  FecWriteOptions latin;
  latin.encoding = FecEncoding::iso885915;
  // ISO-8859-15 has the euro, at 0xA4, but no long dash, which is written as "?". Reading the
  // bytes back gives é and € again, while the dash stays lost.
  const std::string l9 = writeFec(s, demoWindow(s), latin).content;
  EXPECT_NE(l9.find("\xC9" "cart   avec tab   et \xA4? (op\xE9ration"), std::string::npos);
  EXPECT_NE(decodeFecBytes(l9).find("Écart   avec tab   et €? (opération"), std::string::npos);  // read back as written
}

TEST(FecWrite, ATextOpeningWithAQuoteIsReadBackAsItStands) {
  Json s = ledger::demoSession();
  // A quote at the start of a field would open a quoted field for the reader. Label and piece must
  // come back with their quotes, on both lines of the entry, so found is 2.
  s["odManuelles"] = Json::array({Json{{"id", "od_1"},
                                       {"date", "2025-03-01"},
                                       {"label", "\"Vente\" X"},
                                       {"validated", "2025-03-01T10:00:00Z"},
                                       {"pieceRef", "\"P1"},
                                       {"lines", Json::array({Json{{"account", "471000"}, {"debit", 10}, {"credit", 0}},
                                                              Json{{"account", "627000"}, {"debit", 0}, {"credit", 10}}})}}});
  const FecWriteResult w = writeFec(s, demoWindow(s));
  EXPECT_EQ(checkFec(w.content, "20250101", "20251231"), std::vector<std::string>{});
  const FecRead r = readFec(w.content);
  EXPECT_TRUE(r.unread.empty()) << (r.errors.empty() ? "" : r.errors[0]);
  int found = 0;
  for (const FecLine& l : r.entries)
    if (l.ecritureLib == "\"Vente\" X") {
      EXPECT_EQ(l.pieceRef, "\"P1");
      ++found;
    }
  EXPECT_EQ(found, 2);
}

TEST(FecWrite, FileNames) {
  // Spaces are taken out of the SIREN. A number that is missing or not a SIREN gives nine X, so
  // text such as ../../x does not reach the file name.
  EXPECT_EQ(fecFileName("851 274 381", "20251231", false), "851274381FEC20251231.txt");
  EXPECT_EQ(fecFileName("", "20251231", true), "XXXXXXXXXFEC20251231_PROVISOIRE.txt");
  EXPECT_EQ(fecFileName("../../x", "20251231", true), "XXXXXXXXXFEC20251231_PROVISOIRE.txt");
  // The export's own name: the company's SIREN and the year's end.
  EXPECT_EQ(fecExportFileName(Json{{"societe", Json{{"siren", "851 274 381"}}}}, ledger::YearWindow{"e25", "2025-01-01", "2025-06-30", 2025}),
            "851274381FEC20250630_PROVISOIRE.txt");
}

// ---------------------------------------------------------------------------------------------------------
// Conformity.

TEST(FecCheck, CatchesBrokenFiles) {
  // Builds a row that conforms, so that a case below can spoil one thing in it. ok1 and ok2 form
  // one balanced entry; the check without fault on that pair shows that the faults found later
  // come from the change made.
  const auto line = [](const std::string& j, const std::string& n, const std::string& d, const std::string& acc,
                       const std::string& debit, const std::string& credit) {
    return j + "|Journal|" + n + "|" + d + "|" + acc + "|Compte|||P1|" + d + "|Libellé|" + debit + "|" + credit +
           "|||" + d + "||";
  };
  const std::string ok1 = line("OD", "OD000001", "20250105", "471", "10,00", "0,00");
  const std::string ok2 = line("OD", "OD000001", "20250105", "472", "0,00", "10,00");
  const auto file = [&](const std::vector<std::string>& rows) {
    std::string s = kHeader + "\r\n";
    for (const auto& r : rows) s += r + "\r\n";
    return s;
  };
  EXPECT_EQ(checkFec(file({ok1, ok2}), "20250101", "20251231"), std::vector<std::string>{});

  struct Case {
    std::string content, fault;
  };
  std::string swapped = kHeader;
  swapped.replace(swapped.find("Debit|Credit"), 12, "Credit|Debit");
  const std::vector<Case> cases = {
      {swapped + "\r\n" + ok1 + "\r\n" + ok2 + "\r\n", "En-tête non conforme"},
      {file({line("OD", "OD000001", "20250105", "471", "10.00", "0,00"), ok2}), "montant Debit non conforme « 10.00 »"},
      {file({line("OD", "OD000001", "20250105", "471", "-10,00", "0,00"), ok2}), "montant Debit non conforme"},
      {file({line("OD", "OD000001", "20250105", "471", "10,00", "10,00"), ok2}), "au débit et au crédit"},
      {file({line("OD", "OD000001", "20250105", "471", "10,01", "0,00"), ok2}), "déséquilibrée : débit 10,01"},
      {file({line("OD", "OD000001", "20250230", "471", "10,00", "0,00"), ok2}), "EcritureDate invalide « 20250230 »"},
      {file({line("OD", "OD000001", "20240105", "471", "10,00", "0,00"), ok2}), "hors de l'exercice"},
      {file({line("OD", "OD000001", "20250105", "", "10,00", "0,00"), ok2}), "champ CompteNum vide"},
      {file({ok1, ok2, line("OD", "OD000003", "20250105", "471", "1,00", "0,00"),
             line("OD", "OD000003", "20250105", "472", "0,00", "1,00")}),
       "numérotation discontinue"},
      {file({ok1 + "|x", ok2}), "19 champs au lieu de 18"},
      {"\xEF\xBB\xBF" + file({ok1, ok2}), "marque d'ordre des octets"},
  };
  // A single change can raise several faults, such as a wrong amount that also unbalances the
  // entry, so the expected one is searched for in all of them joined together.
  for (const auto& c : cases) {
    const auto faults = checkFec(c.content, "20250101", "20251231");
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    EXPECT_NE(all.find(c.fault), std::string::npos) << "want: " << c.fault << "\ngot:\n" << all;
  }
  std::string pieceDateMissing = ok1;
  pieceDateMissing.replace(pieceDateMissing.find("P1|20250105"), 11, "P1|");
  // The year's bounds are left out here, so the check can run without them. front() needs at least
  // one fault in the list.
  EXPECT_NE(checkFec(file({pieceDateMissing, ok2})).front().find("champ PieceDate vide"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------------
// Balance-sheet takeover.

TEST(FecTakeover, ClosingBalancesBecomeOpeningRecordStubsAndDetailedOpenings) {
  // The accounts share one entry number, CLO 1, and the sign chooses the side: -30000 becomes a
  // credit of 30000,00. snprintf writes a point, replaced by the comma used in the file. The day
  // defaults to the closing; some assets get an earlier date, from which their age is counted.
  const auto d = [](const std::string& acc, const std::string& lib, double solde, const std::string& day = "20241231") {
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.2f", std::abs(solde));
    std::string a = amount;
    std::replace(a.begin(), a.end(), '.', ',');
    return row("CLO", "1", day, acc, solde > 0 ? a : "0,00", solde < 0 ? a : "0,00", "Clôture", lib);
  };
  const FecRead read = readFec(fec({
      d("211000", "Terrain", 50000, "20190401"), d("213100", "Immeuble Lyon", 150000, "20190401"),
      d("281310", "Amortissements immeuble", -30000), d("213500", "", 10000, "20200601"),
      d("281350", "Amortissements agencements", -2000), d("218400", "Mobilier", 5000),
      d("281840", "Amortissements mobilier", -1000), d("164100", "Emprunt CIC", -120000),
      d("261000", "Titres SARL Filiale", 8000), d("411000", "Clients", 2000), d("445660", "TVA", 300),
      d("447000", "Impôts", -500), d("455110", "Jean Martin", -15000), d("455120", "Marie Durand", -5000),
      d("512000", "Banque", 20000), d("530000", "Caisse", 200), d("101000", "Capital", -1000),
      d("106100", "Réserve légale", -3000), d("110000", "Report à nouveau", -55600), d("401000", "Fournisseurs", -1500),
      d("616000", "Assurance", 1000), d("706000", "Loyers", -12000), d("471000", "Attente", 100)}));
  const Json session{{"societe", Json{{"associes", Json::array({Json{{"name", "JEAN MARTIN"}}})}}}};
  const auto rng = ids::seededRng(1);
  const Json t = fecTakeover(read, session, *rng);

  // 706000 at -12 000 and 616000 at 1 000 give the result. In the summary liabilities are
  // positive: the carry-forward is 55 600 + 11 000 = 66 600, whereas the detailed openings hold
  // the same amount as -66 600 on 110000.
  EXPECT_EQ(t["resultat"], -11000.0);
  EXPECT_EQ(t["capital"], 1000.0);
  EXPECT_EQ(t["bilanOuverture"],
            (Json{{"creancesClients", 2000.0}, {"autresCreancesActif", 300.0}, {"autresDettesPassif", 500.0},
                  {"vmpDisponibilites", 0.0}, {"soldeBanqueOuverture", 20000.0}, {"caisse", 200.0},
                  {"chargesConstateesAvance", 0.0}, {"produitsConstatesAvance", 0.0}, {"reserves", 3000.0},
                  {"reportANouveau", 66600.0}, {"acomptesDividendes", 0.0}, {"fournisseurs", 1500.0},
                  {"provisionsRisques", 0.0}, {"notes", "Reprise FEC du 2024-12-31"}}));

  ASSERT_EQ(t["biens"].size(), 1u);  // the land joins the single building
  const Json& b = t["biens"][0];
  EXPECT_EQ(b["prix"], 200000.0);
  EXPECT_EQ(b["quotePartTerrain"], 0.25);
  EXPECT_EQ(b["acquisitionDate"], "2019-04-01");
  EXPECT_EQ(b["amortissementsCumules"], 30000.0);  // 2813 less 28135
  EXPECT_EQ(b["dureeAmortissement"], 28.76);       // 150 000 × 5.75 years / 30 000
  EXPECT_EQ(b["id"].get<std::string>().rfind("b_fec_213100_", 0), 0u);

  ASSERT_EQ(t["immobilisationsLiees"].size(), 2u);
  EXPECT_EQ(t["immobilisationsLiees"][0]["label"], "Agencements (compte 213500)");
  EXPECT_EQ(t["immobilisationsLiees"][0]["amortissementsCumules"], 2000.0);
  EXPECT_EQ(t["immobilisationsLiees"][1]["kind"], "mobilier");
  EXPECT_EQ(t["immobilisationsLiees"][1]["amortissementsCumules"], 1000.0);

  ASSERT_EQ(t["prets"].size(), 1u);
  EXPECT_EQ(t["prets"][0]["capitalInitial"], 120000.0);
  EXPECT_EQ(t["prets"][0]["mode"], "imported");
  ASSERT_EQ(t["titres"].size(), 1u);
  EXPECT_EQ(t["titres"][0]["nature"], "participation");
  EXPECT_EQ(t["titres"][0]["filiale"]["denomination"], "Titres SARL Filiale");

  ASSERT_EQ(t["associes"].size(), 2u);
  // Partners are matched by name without regard to case. The second account's holder is not among
  // the company's partners: the account is still listed, with null for the name.
  EXPECT_EQ(t["associes"][0]["solde"], 15000.0);
  EXPECT_EQ(t["associes"][0]["associeName"], "JEAN MARTIN");
  EXPECT_TRUE(t["associes"][1]["associeName"].is_null());

  // Accounts described by a record (213100, 164100) and those of the result (706000) are not in
  // the detailed openings. 471000 matches no heading and is listed in nonMappes, so that its 100
  // is not lost from sight.
  const Json& o = t["soldesComptesOuverture"];
  EXPECT_EQ(o["110000"], -66600.0);  // the year's profit, carried forward on the file's own account
  EXPECT_FALSE(o.contains("110"));
  EXPECT_FALSE(o.contains("213100"));
  EXPECT_FALSE(o.contains("164100"));
  EXPECT_FALSE(o.contains("706000"));
  EXPECT_EQ(t["nonMappes"], (Json::array({Json{{"account", "471000"}, {"lib", "Attente"}, {"solde", 100.0}}})));
}

// ---------------------------------------------------------------------------------------------------------
// Differential: many generated files, good and bad lines mixed. Every line of the file is either read into
// an entry or reported; what is imported adds up, account by account, to the entries that were whole.

namespace {

struct GeneratedFec {
  std::string text;
  std::set<std::uint32_t> good, bad;  // data line numbers (among non-blank lines, header = 1)
};

GeneratedFec generateFec(std::mt19937& rng) {
  const auto pick = [&](std::initializer_list<const char*> xs) {
    return std::string(*(xs.begin() + std::uniform_int_distribution<std::size_t>(0, xs.size() - 1)(rng)));
  };
  const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  const auto cents = [&] {
    const int c = std::uniform_int_distribution<int>(1, 900000)(rng);
    return std::to_string(c / 100) + "," + (c % 100 < 10 ? "0" : "") + std::to_string(c % 100);
  };
  GeneratedFec g;
  std::vector<std::pair<std::string, bool>> lines;  // text, good
  const int entries = std::uniform_int_distribution<int>(1, 12)(rng);
  for (int e = 0; e < entries; ++e) {
    // So few journals, numbers and dates are offered that entries can share all three, which makes
    // them one group for the reader; since each balances alone, the merged group still does.
    const std::string j = pick({"OD", "BQ", "AN", "ANO", "VT", "HA"}), n = pick({"0", "1", "2", "17"});
    const std::string d = pick({"20240105", "20240229", "20241231", "05/03/2024", "2024-07-14"});
    std::string amount = chance(10) ? pick({"0,004", "12,345", "0,005"}) : cents();
    const std::string a = pick({"512000", "512100", "627000", "411000"}), b = pick({"706000", "101000", "401000"});
    // With two parts the first credit takes the whole amount and the second is a 0,00 line, so the
    // entry balances either way.
    const int parts = std::uniform_int_distribution<int>(1, 2)(rng);
    lines.emplace_back(row(j, n, d, a, amount, "0,00"), true);
    for (int k = 0; k < parts; ++k)
      lines.emplace_back(row(j, n, d, b, "0,00", parts == 1 ? amount : k == 0 ? amount : "0,00"), true);
    if (chance(40)) {
      // A bad line of the same entry, or of none.
      switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
        // Cases 0 to 5 each spoil a line in one way: date, amount, number of columns, account, an
        // unclosed quote, text after a closing quote. Case 6 is readable, with the separator and
        // doubled quotes inside a quoted label, but it brings no counterpart, so it tends to leave
        // its entry out of balance.
        case 0: lines.emplace_back(row(j, n, pick({"20240230", "20241301", "00000000", "31/04/2024"}), a, cents(), "0,00"), false); break;
        case 1: lines.emplace_back(row(j, n, d, a, pick({"abc", "5,00-", "(5,00)", "NaN", "1e400", "\xEF\xBC\x95"}), "0,00"), false); break;
        case 2: lines.emplace_back(j + "|" + j + "|" + n + "|" + d + "|" + a + "|x|" + cents(), false); break;
        case 3: lines.emplace_back(row(j, n, d, "", cents(), "0,00"), false); break;
        case 4: lines.emplace_back(row(j, n, d, a, "0,00", "\"" + cents()), false); break;
        case 5: lines.emplace_back(row(j, n, d, a, "\"" + cents() + "\"", "0,00", "\"a|b\" c"), false); break;
        case 6: lines.emplace_back(row(j, n, d, a, "\"" + cents() + "\"", "0,00", "\"Vente | \"\"X\"\"\""), true); break;
        default: lines.emplace_back("garbage line without separators", false); break;
      }
    }
  }
  // Shuffled once the entries are built, so the lines of an entry may lie far apart and cannot be
  // grouped by being neighbours. Numbers are given afterwards: no starts at the header's 1 and is
  // raised before use, so the first data line is 2.
  std::shuffle(lines.begin(), lines.end(), rng);
  g.text = kHeader + "\n";
  std::uint32_t no = 1;
  for (const auto& [l, good] : lines) {
    if (chance(5)) g.text += "   \n";  // blank lines are not counted
    g.text += l + (chance(50) ? "\r\n" : "\n");
    (good ? g.good : g.bad).insert(++no);
  }
  return g;
}

// Works in whole cents, rounded line by line, so that totals can be compared exactly. into is
// taken by value and returned: the caller passes its running map and assigns the result back to
// it.
std::map<std::string, std::int64_t> centsPerAccount(const Json& lines, std::map<std::string, std::int64_t> into = {}) {
  for (const auto& l : lines)
    into[l["account"].get<std::string>()] += std::llround(l["debit"].get<double>() * 100) -
                                             std::llround(l["credit"].get<double>() * 100);
  return into;
}

}  // namespace

TEST(FecDifferential, EveryLineIsReadIntoAnEntryOrReported) {
  // The seed is fixed, so a failure comes back on the same standard library; the distributions and
  // the shuffle may give other files on another one.
  std::mt19937 rng(20241231);
  int rejectedSeen = 0, unreadSeen = 0;
  for (int run = 0; run < 400; ++run) {
    const GeneratedFec gen = generateFec(rng);
    SCOPED_TRACE(gen.text);
    const FecRead r = readFec(gen.text);
    std::set<std::uint32_t> read, unread;
    for (const auto& l : r.entries) {
      // insert reports false for a number already present, so a line read twice fails here, as an
      // unread line reported twice does below. Equal sets then mean that each data line is on
      // exactly one side.
      EXPECT_TRUE(read.insert(l.lineNumber).second);
      EXPECT_TRUE(date::parseCompact(fecDateText(l.ecritureDate)).has_value());
    }
    for (const auto& u : r.unread) EXPECT_TRUE(unread.insert(u.lineNumber).second);
    EXPECT_EQ(read, gen.good);
    EXPECT_EQ(unread, gen.bad);
    unreadSeen += static_cast<int>(unread.size());

    const FecGrouping g = groupFecEntries(r);
    std::size_t grouped = 0;
    int notImported = 0;
    std::map<std::string, std::int64_t> whole;
    for (const auto& e : g.entries) {
      grouped += e.lines.size();
      for (const auto& l : e.lines) EXPECT_EQ(l.ecritureDate, e.date);
      if (!e.imported()) {
        ++notImported;
        continue;
      }
      for (const auto& l : e.lines) whole[std::string(l.compteNum)] += money::toCents(l.debit) - money::toCents(l.credit);
      // No imported entry is missing a line the reader could not read.
      for (const auto& u : r.unread) {
        // An unread line with a readable date concerns the entry of that day, so it may share
        // journal and number with an imported entry of another day. With date 0 it may belong to
        // any day: the expression then compares e.date with itself and fails, as no entry of that
        // number should have been imported.
        if (u.known && u.carriesAmount && u.journalCode == e.journalCode && u.ecritureNum == e.ecritureNum) {
          EXPECT_NE(u.date == 0 ? e.date : u.date, e.date) << u.raison;
        }
      }
    }
    EXPECT_EQ(grouped, r.entries.size());
    EXPECT_EQ(static_cast<int>(g.rejected.size()), notImported);
    rejectedSeen += notImported;

    const FecPlan p = buildImportPlan(g, Json::array(), Json::array(), Json::array(), "fec-x");
    EXPECT_EQ(p.skipped.size(), g.rejected.size());
    std::map<std::string, std::int64_t> planned;
    // The plan spreads the imported entries over three places, journal entries, bank movements and
    // openings; their sum must give back whole. With no bank account in the company, the 512
    // numbers lead to accounts being created, so no movement is left waiting outside the sum.
    for (const auto& od : p.odsToAdd) {
      planned = centsPerAccount(od["lines"], planned);
      EXPECT_TRUE(date::parseIso(od["date"].get<std::string>()).has_value());
    }
    for (const auto& m : p.bankTxToAdd) {
      planned = centsPerAccount(m["ecriture"]["lines"], planned);
      EXPECT_TRUE(date::parseCompact(m["tx"]["date"].get<std::string>()).has_value());
    }
    for (const auto& [account, amount] : p.anSoldes.items()) planned[account] += std::llround(amount.get<double>() * 100);
    // Zero balances are removed from both maps because an account may be present on one side at 0
    // and absent from the other.
    std::erase_if(planned, [](const auto& kv) { return kv.second == 0; });
    std::erase_if(whole, [](const auto& kv) { return kv.second == 0; });
    EXPECT_EQ(planned, whole);
    const Json books = applyImportPlan(p, Json::object());
    EXPECT_EQ(books["odManuelles"].size(), p.odsToAdd.size());  // no entry replaced another
    // Stops at the first file that fails, whose text SCOPED_TRACE prints, instead of repeating the
    // failure over hundreds of files.
    if (HasFailure()) return;
  }
  // These thresholds guard the generator: if it stopped producing bad lines, the checks above
  // would pass without having met a rejection.
  EXPECT_GT(rejectedSeen, 20);
  EXPECT_GT(unreadSeen, 50);
}
