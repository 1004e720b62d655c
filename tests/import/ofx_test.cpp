/*
 * Runs statement text through the OFX reader and writer and compares results with tables written
 * by hand. Bytes from a fixture go through decodeStatementBytes and then parseOfx, which yields
 * the statement alone, or readOfx, which also yields unread blocks, warnings and a block count;
 * readOfxForImport adds the decision to refuse. writeOfx takes accounts holding such statements,
 * and its text is checked literally, read back, or handed to the external ofxdump program. Most
 * reader cases are built with ofxWith and block, whose fixed line layout is what the expected line
 * numbers rest on.
 */
#include "import/ofx.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <cmath>
#include <tuple>
#include <string>
#include <vector>
#include <algorithm>
#include <random>

#include "core/date.hpp"

using namespace corvanel;
using namespace corvanel::import;

namespace {

// The build must define CORVANEL_SOURCE_DIR as a string literal. The path is therefore independent
// of the directory the test binary is started from.
std::string fixturePath(const std::string& name) {
  return std::string(CORVANEL_SOURCE_DIR) + "/tests/import/fixtures/ofx/" + name;
}

std::string ofxFixture(const std::string& name) {
  // Binary mode hands over the line ends and the single-byte accented characters exactly as
  // stored, which the charset decoding needs. A file that cannot be opened leaves the stream
  // empty, so the check below fails with the file name instead of letting a later comparison fail
  // obscurely.
  std::ifstream in(fixturePath(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << name;
  return ss.str();
}

// A refusal is recorded as a failure but does not stop the caller, which then receives a default
// Json. Callers that index the result after a possible refusal should first assert that it is an
// object, as EveryFixtureImportsWithItsValues does.
Json parsedOk(std::string_view text) {
  const auto r = parseOfx(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message);
  return r.ok() ? r.value() : Json();
}

// A minimal statement around the given transaction blocks.
std::string ofxWith(const std::string& body) {
  return "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\n\n<OFX>\n<BANKMSGSRSV1><STMTTRNRS><STMTRS>\n"
         "<BANKACCTFROM>\n<BANKID>30002\n<ACCTID>123\n</BANKACCTFROM>\n<BANKTRANLIST>\n" +
         body + "\n</BANKTRANLIST>\n</STMTRS></STMTTRNRS></BANKMSGSRSV1>\n</OFX>\n";
}

std::string block(const std::string& fitid, const std::string& date, const std::string& amount,
                  const std::string& extra = "") {
  return "<STMTTRN>\n<TRNTYPE>DEBIT\n<DTPOSTED>" + date + "\n<TRNAMT>" + amount + "\n<FITID>" + fitid + "\n" +
         extra + "</STMTTRN>\n";
}

// Keeps the statement's own order, so comparing the result with a list also checks how the reader
// sorted the transactions.
std::vector<std::string> fitids(const Json& statement) {
  std::vector<std::string> out;
  for (const auto& t : statement["transactions"]) out.push_back(t["fitid"].get<std::string>());
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Fixtures written the way French banks export them.

struct TxExpect {
  std::string fitid, type, date;
  double amount;
  std::string name, memo;
};

struct FixtureCase {
  // The table below fills these members by position. Nearly all are strings, so swapping two of
  // them here would still compile and silently change what each row expects.
  std::string file;
  std::string bankId, bankName, branch, account, type;
  std::string start, end;
  Json balance;
  std::string balanceDate;
  std::vector<TxExpect> transactions;
};

// Built once on first use and shared by the tests that walk the fixtures. Transactions are listed
// by date and then FITID, because they are compared index by index. The Société Générale row names
// a single account although its file holds two: the bank block comes from the first, 00050112233.
// The card row shows what a statement without a bank code gives: an empty id and type, and a dash
// for the bank's name.
const std::vector<FixtureCase>& fixtureCases() {
  static const std::vector<FixtureCase> cases{
      {"credit_agricole_102_1252.ofx", "17806", "Crédit Agricole", "00100", "00012345678", "CHECKING",
       "20240101", "20240131", 2418.70, "20240131",
       {{"2024010500001", "DEBIT", "20240105", -62.40, "PRLV SEPA ÉLECTRICITÉ DE FRANCE",
         "Échéance janvier — réf. 4471"},
        {"2024011200001", "DEBIT", "20240112", -18.90, "CB BOULANGERIE FRANÇOISE", "CARTE 4970XXXXXXXX1234 11/01"},
        {"2024011200002", "CREDIT", "20240112", 1500.00, "VIR SEPA SARL CRÉMERIE DU LAC", "Facture n° 2023-118"}}},
      {"bnp_102_latin1_lf.ofx", "30004", "BNP Paribas", "00813", "00010987654", "CHECKING", "20240201",
       "20240229", 12450.30, "20240229",
       {{"0G7T8K2W1", "CHECK", "20240207", -250.00, "CHEQUE 0001234", ""},
        {"0G7T8K2W2", "DIRECTDEP", "20240215", 3200.50, "VIR SEPA RECU /DE SOCIÉTÉ ÉPÉE",
         "Acompte 30 € sur commande"}}},
      {"banque_postale_102_entities.ofx", "20041", "La Banque Postale", "01005", "0123456A020", "CHECKING",
       "20240301", "20240331", -310.45, "20240331",
       {{"LBP20240304A", "DEBIT", "20240304", -1234.56, "PRELEVEMENT DE DUPONT & FILS", "LOYER <MARS> ATELIER"},
        {"LBP20240320B", "CREDIT", "20240320", 89.90, "REMISE CHÈQUE N° 7781", ""}}},
      {"societe_generale_102_two_accounts.ofx", "30003", "Société Générale", "02150", "00050112233", "CHECKING",
       "20240401", "20240430", 5210.12, "20240430",
       {{"SG0402A", "CREDIT", "20240402", 700.00, "VIR PERM DE M. LÉGER", ""},
        {"SG0410A", "DEBIT", "20240410", -45.00, "COTISATION JAZZ PRO", ""},
        {"SG0430L", "INT", "20240430", 12.34, "INTÉRÊTS CRÉDITEURS", ""}}},
      {"qonto_220_xml.ofx", "16958", "Qonto", "00001", "FR7616958000015544332211090", "CHECKING", "20240501",
       "20240531", 18325.47, "20240531",
       {{"4f1c2a9e-7d1b-4e0a-9c55-0b8d7e6f5a41", "POS", "20240503", -29.99, "Café & Thé – Lyon",
         "Carte *4821 · déjeuner client"},
        {"9a0b7c6d-1e2f-4a3b-8c4d-5e6f7a8b9c0d", "CREDIT", "20240527", 2400.00, "Virement de Bérénice Studio",
         "Facture F-2024-031"}}},
      {"card_102_ccstmt.ofx", "", "Banque \xE2\x80\x94", "", "4970XXXXXXXX5678", "", "20240601", "20240630", -96.10,
       "20240630",
       {{"CB240603001", "DEBIT", "20240603", -12.00, "PARKING INDIGO", ""},
        {"CB240614001", "DEBIT", "20240614", -84.10, "SNCF VOYAGES – PARIS", "Déplacement client Nantes"}}},
  };
  return cases;
}

TEST(OfxFixtures, EveryFixtureImportsWithItsValues) {
  for (const auto& c : fixtureCases()) {
    // Adds the file name to any failure raised in this pass of the loop, including those recorded
    // inside parsedOk, which does not know which fixture it was given.
    SCOPED_TRACE(c.file);
    const std::string text = decodeStatementBytes(ofxFixture(c.file));
    EXPECT_TRUE(hasOfxTag(text));
    EXPECT_FALSE(isFecText(text));
    const Json s = parsedOk(text);
    ASSERT_TRUE(s.is_object());
    // Comparing the whole object also catches a missing or an extra key. The parentheses are
    // needed because the preprocessor would otherwise split the macro's arguments at the commas
    // inside the braces.
    EXPECT_EQ(s["bank"], (Json{{"id", c.bankId}, {"name", c.bankName}, {"branch", c.branch}, {"account", c.account},
                               {"type", c.type}}));
    EXPECT_EQ(s["period"], (Json{{"start", c.start}, {"end", c.end}}));
    EXPECT_EQ(s["balance"], c.balance);
    EXPECT_EQ(s["balanceDate"], c.balanceDate);
    EXPECT_EQ(s["currency"], "EUR");
    // Must stop here on a mismatch, since the loop indexes the statement's transactions by
    // positions taken from the expected list.
    ASSERT_EQ(s["transactions"].size(), c.transactions.size());
    for (std::size_t i = 0; i < c.transactions.size(); ++i) {
      const auto& e = c.transactions[i];
      // An absent name or memo is expected as an empty string, not as a missing key, in these
      // fixtures. The comparison by position also fixes the sort order: the two operations of
      // 20240112 in the first fixture must come out by FITID.
      EXPECT_EQ(s["transactions"][i], (Json{{"fitid", e.fitid}, {"type", e.type}, {"date", e.date},
                                            {"amount", e.amount}, {"name", e.name}, {"memo", e.memo}}))
          << i;
    }
  }
}

TEST(OfxFixtures, SeveralStatementsAreFusedAndTheirAccountsListed) {
  const std::string two = decodeStatementBytes(ofxFixture("societe_generale_102_two_accounts.ofx"));
  // Accounts come back in the order of the file, and a card statement contributes its card number
  // in the same way as a bank account number.
  EXPECT_EQ(statementAccounts(two), (std::vector<std::string>{"00050112233", "00050998877"}));
  EXPECT_EQ(statementAccounts(decodeStatementBytes(ofxFixture("card_102_ccstmt.ofx"))),
            std::vector<std::string>{"4970XXXXXXXX5678"});
  // A transfer names its other account inside the transaction: that is not a second statement.
  const std::string transfer = ofxWith(block("T1", "20240101", "-5", "<BANKACCTTO>\n<BANKID>30003\n<ACCTID>999\n"
                                                                     "<ACCTTYPE>SAVINGS\n</BANKACCTTO>\n"));
  EXPECT_EQ(statementAccounts(transfer), std::vector<std::string>{"123"});
  // A lower-case tag yields no account at all, in line with parseOfx, which refuses such a text.
  // hasOfxTag, by contrast, accepts it.
  EXPECT_TRUE(statementAccounts("<ofx><BANKACCTFROM><ACCTID>1").empty());
}

// ofxdump (libofx) reads every fixture, and what we write, with the same FITIDs, dates and amounts.
struct DumpedTx {
  // Eight digits, as in the statement, or empty when the dump gave no date that could be parsed.
  std::string date;
  double amount = 0;
};

// Runs ofxdump, gathers its whole output, then walks it line by line: a header line starts a
// transaction, the date and amount lines fill the two variables, and the line with the identifier
// stores them. The identifier must therefore come after the date and amount in the dump. The map
// is empty if the pipe cannot be opened, and a repeated FITID overwrites its entry, which the size
// check in expectSameAsOfxdump then reveals.
std::map<std::string, DumpedTx> ofxdumpTransactions(const std::string& path) {
  std::map<std::string, DumpedTx> out;
  // The fixed time zone makes the printed dates independent of the machine's own setting, which
  // could move an operation to a neighbouring day. Diagnostics are discarded so that just the dump
  // itself is parsed.
  FILE* pipe = ::popen(("TZ=UTC /usr/bin/ofxdump '" + path + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  std::string all;
  char buf[4096];
  // The count is assigned by the condition before it is read, and a result of 0, at the end or on
  // an error, ends the loop. Appending with a length keeps the text correct although the buffer
  // has no terminating zero.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) all.append(buf, n);
  ::pclose(pipe);
  std::istringstream lines(all);
  std::string line, date;
  double amount = 0;
  // Captures the line by reference, so each call searches the line just read. It accepts the key
  // anywhere in the line because the dump may indent it, and returns what follows.
  const auto after = [&line](const std::string& key) -> std::optional<std::string> {
    const auto at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    return line.substr(at + key.size());
  };
  while (std::getline(lines, line)) {
    if (line.find("ofx_proc_transaction():") != std::string::npos) {
      // Without this reset, a transaction lacking a date or an amount would inherit the previous
      // one's values and could match by accident.
      date.clear();
      amount = 0;
    } else if (const auto d = after("Date posted: ")) {
      std::tm tm{};
      // Turns a text such as "Fri Jan 05 11:59:00 2024" into "20240105". On a mismatch strptime
      // returns null and the date stays empty, which then differs from the statement's date
      // instead of stopping the parse.
      if (::strptime(d->c_str(), "%a %b %d %H:%M:%S %Y", &tm) != nullptr) {
        char ymd[16];
        std::strftime(ymd, sizeof ymd, "%Y%m%d", &tm);
        date = ymd;
      }
    } else if (const auto a = after("Total money amount: ")) {
      // Reads the leading number and ignores what follows it on the line. It throws when there is
      // no number, which ends the running test as a failure.
      amount = std::stod(*a);
    } else if (const auto f = after("Financial institution's ID for this transaction: ")) {
      out[*f] = {date, amount};
    }
  }
  return out;
}

void expectSameAsOfxdump(const std::string& path, const Json& statement) {
  const auto dumped = ofxdumpTransactions(path);
  // Equal sizes, together with finding each statement FITID in the map, mean that neither side
  // holds an operation the other lacks. A failed ASSERT leaves this helper only, so the caller
  // goes on to its next fixture.
  ASSERT_EQ(dumped.size(), statement["transactions"].size());
  for (const auto& t : statement["transactions"]) {
    const auto it = dumped.find(t["fitid"].get<std::string>());
    ASSERT_NE(it, dumped.end()) << t["fitid"];
    EXPECT_EQ(it->second.date, t["date"]) << t["fitid"];
    EXPECT_DOUBLE_EQ(it->second.amount, t["amount"].get<double>()) << t["fitid"];
  }
}

TEST(OfxFixtures, OfxdumpReadsTheSameTransactions) {
  // The program is external to the build, so its absence skips the test instead of failing it.
  if (std::ifstream("/usr/bin/ofxdump").fail()) GTEST_SKIP() << "ofxdump (package ofx) is not installed";
  for (const auto& c : fixtureCases()) {
    SCOPED_TRACE(c.file);
    expectSameAsOfxdump(fixturePath(c.file), parsedOk(decodeStatementBytes(ofxFixture(c.file))));
  }
  // Our own output too.
  const Json statement = parsedOk(decodeStatementBytes(ofxFixture("credit_agricole_102_1252.ofx")));
  // The writer expects an array of accounts, each carrying its statement under "parsed". The empty
  // arguments that follow select all accounts and set no date bounds.
  const Json accounts = Json::array({Json{{"id", "bank_ca"}, {"label", "CA"}, {"parsed", statement}}});
  const std::string path = ::testing::TempDir() + "corvanel_written.ofx";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before ofxdump opens it.
  std::ofstream(path, std::ios::binary) << writeOfx(accounts, "", "", "", "20240201").content;
  expectSameAsOfxdump(path, statement);
  std::remove(path.c_str());
}

TEST(OfxFixtures, WritingThenReadingGivesBackTheTransactions) {
  for (const auto& c : fixtureCases()) {
    SCOPED_TRACE(c.file);
    const Json statement = parsedOk(decodeStatementBytes(ofxFixture(c.file)));
    const Json accounts = Json::array({Json{{"id", "bank_x"}, {"label", "X"}, {"parsed", statement}}});
    // Names survive the trip unchanged because none in the fixtures exceeds the 32 characters the
    // writer keeps; a fixture with a longer one would break the comparison below. Type and period
    // are left out on purpose of the comparison: an empty type is written as CHECKING, and without
    // bounds the period shrinks to the transactions' own dates, 20240105 to 20240112 for the first
    // fixture instead of the whole month.
    const OfxWritten written = writeOfx(accounts, "", "", "", "20250101");
    EXPECT_EQ(written.count, statement["transactions"].size());
    const Json back = parsedOk(decodeStatementBytes(written.content));
    EXPECT_EQ(back["transactions"], statement["transactions"]);
    EXPECT_EQ(back["bank"]["id"], statement["bank"]["id"]);
    EXPECT_EQ(back["bank"]["account"], statement["bank"]["account"]);
    EXPECT_EQ(back["balance"], statement["balance"]);
    EXPECT_EQ(back["balanceDate"], statement["balanceDate"]);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Decoding and routing.

TEST(StatementDecoding, CharsetSniffingAndFallbacks) {
  // Pushes the CHARSET field past the part of the text that is searched for it. Byte A4 then comes
  // out as ¤ from windows-1252, where a field that had been seen would have given €.
  const std::string pad(300, ' ');
  struct Case {
    const char* what;
    std::string bytes, text;
  };
  // Two bytes tell the charsets apart: A4 is € in ISO-8859-15 but ¤ in windows-1252, and 80 is €
  // in windows-1252 but a control character in true Latin-1. Text that is declared or assumed to
  // be UTF-8 and is ill-formed falls back to windows-1252 as a whole. Bytes that charset leaves
  // undefined become the control of the same number, so 81 turns into U+0081, written C2 81.
  const std::vector<Case> cases{
      {"1252 declared", "CHARSET:1252\n\xE9t\xE9 \x80", "CHARSET:1252\nété €"},
      {"lower-case field", "charset:cp1252\n\x9C", "charset:cp1252\nœ"},
      {"blank after the colon", "CHARSET: 1252\n\xE9", "CHARSET: 1252\né"},
      {"UTF-8 without charset", "<OFX>\xC3\xA9t\xC3\xA9", "<OFX>été"},
      {"Latin-1 without charset falls back to windows-1252", "<OFX>\xE9t\xE9 \x80", "<OFX>été €"},
      {"NONE is UTF-8", "CHARSET:NONE\n\xC3\xA9", "CHARSET:NONE\né"},
      {"NONE with Latin-1 bytes", "CHARSET:NONE\n\xE9", "CHARSET:NONE\né"},
      {"UTF-8 declared but ill-formed", "CHARSET:UTF-8\n\xE9\x81", "CHARSET:UTF-8\né\xC2\x81"},
      {"8859-15 before 8859-1", "CHARSET:ISO-8859-15\n\xA4\xBD", "CHARSET:ISO-8859-15\n€œ"},
      {"LATIN9", "CHARSET:latin9\n\xA4", "CHARSET:latin9\n€"},
      {"LATIN-9", "CHARSET:LATIN-9\n\xA4", "CHARSET:LATIN-9\n€"},
      {"8859-1 reads as windows-1252", "CHARSET:ISO-8859-1\n\xA4\x80", "CHARSET:ISO-8859-1\n¤€"},
      {"LATIN-1", "CHARSET:LATIN-1\n\x80", "CHARSET:LATIN-1\n€"},
      {"USASCII reads as windows-1252", "CHARSET:USASCII\n\x80", "CHARSET:USASCII\n€"},
      {"only CHARSET counts", "ENCODING:USASCII\nCHARSET:NONE\n\xC3\xA9", "ENCODING:USASCII\nCHARSET:NONE\né"},
      {"1252 wins over 8859 in one word", "CHARSET:8859-15-1252\n\xA4", "CHARSET:8859-15-1252\n¤"},
      {"beyond 300 bytes it is not seen", pad + "CHARSET:8859-15\n\xA4", pad + "CHARSET:8859-15\n¤"},
      {"byte-order mark removed", "\xEF\xBB\xBF<OFX>", "<OFX>"},
      {"C1 bytes kept as controls", "CHARSET:1252\n\x81\x8D", "CHARSET:1252\n\xC2\x81\xC2\x8D"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeStatementBytes(c.bytes), c.text) << c.what;
}

TEST(StatementDecoding, FecSniffing) {
  struct Case {
    std::string text;
    bool fec;
  };
  // The rows fix the rule: the first line, split by one separator among tab, bar and semicolon,
  // must hold at least two known column names, compared without regard to case or surrounding
  // blanks. "JournalCode|EcritureNum\tMontant" fails because splitting at the bar leaves one known
  // name and splitting at the tab leaves none. The literal starting with É is cut in two because
  // the hex escape would otherwise take in the letter c.
  const std::vector<Case> cases{
      {"JournalCode\tJournalLib\tEcritureNum\tEcritureDate\tCompteNum\r\nVT\tVentes", true},
      {"\xEF\xBB\xBFJournalCode|EcritureNum|Montant\n", true},
      {"\xC3\x89" "critureDate;CompteNum;Montant", true},
      {" comptenum ; ECRITURELIB ", true},
      {"CompteNum;Montant;Sens", false},
      {"journalcode,ecriturenum", false},
      {"JournalCode|EcritureNum\tMontant", false},
      {"Date;Montant\nCompteNum;EcritureLib", false},
      {"OFXHEADER:100\nDATA:OFXSGML", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isFecText(c.text), c.fec) << c.text;
}

// The tag must be complete, with its closing bracket and no blank. Passing here does not mean that
// the file can be read, since parseOfx insists on capitals.
TEST(StatementDecoding, OfxTagForRoutingInAnyCase) {
  EXPECT_TRUE(hasOfxTag("xx<OFX>"));
  EXPECT_TRUE(hasOfxTag("<ofx>"));
  EXPECT_TRUE(hasOfxTag("<<oFx>"));
  EXPECT_FALSE(hasOfxTag("<OFX "));
  EXPECT_FALSE(hasOfxTag("</OFX>"));
  EXPECT_FALSE(hasOfxTag("<OFX"));
}

// ---------------------------------------------------------------------------------------------------------------
// The reader's rules.

TEST(OfxReader, CapitalOfxTagRequired) {
  // Four different defects, a lower-case tag, no text, an unfinished tag and a text of another
  // format, must give one and the same refusal.
  for (const std::string& text : {std::string("<ofx>\n<STMTTRN><FITID>1<DTPOSTED>20240101</STMTTRN>"),
                                 std::string(""), std::string("<OFX"), std::string("CompteNum|EcritureLib")}) {
    const auto r = parseOfx(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.refusal().code, "OFX_INVALIDE");
    EXPECT_EQ(r.refusal().message, "Format OFX invalide.");
  }
  // The opening tag alone is enough for a valid, empty statement. Each key is still present, so
  // users of the record need not test for absence: strings are empty, the balance is null instead
  // of 0 and the currency falls back to EUR.
  const Json empty = parsedOk("<OFX>");
  EXPECT_EQ(empty, (Json{{"bank", {{"id", ""}, {"name", "Banque \xE2\x80\x94"}, {"branch", ""}, {"account", ""},
                                   {"type", ""}}},
                         {"period", {{"start", ""}, {"end", ""}}},
                         {"balance", nullptr},
                         {"balanceDate", ""},
                         {"currency", "EUR"},
                         {"transactions", Json::array()}}));
}

// Counterpart of parsedOk that keeps the unread blocks, the warnings and the block count. The
// local is not const so that the value can be moved out of it. After a refusal the caller receives
// an empty OfxRead.
OfxRead readOk(std::string_view text) {
  auto r = readOfx(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message);
  return r.ok() ? std::move(r.value()) : OfxRead{};
}

TEST(OfxReader, TransactionAmountsAreReadOrReported) {
  // Spaces removed, the first comma a point: the two ways French banks write an amount.
  const std::vector<std::pair<std::string, double>> read{
      {"-1 234,56", -1234.56}, {"+12.5", 12.5}, {"  7  ", 7}, {"-0", 0},      {"1e3", 1000},
      {"-.5", -0.5},           {"3.", 3},       {"1\xC2\xA0" "234,50", 1234.5}, {"- 4,2", -4.2},
      {"12.500", 12.5},        {"-0,10", -0.1}, {"999999999999.99", 999999999999.99},
  };
  // "- 4,2" loses its blank and its comma becomes a point, giving -4.2. "12.500" is accepted
  // although it has three decimals, because the extra digit is a zero and changes nothing; "1.234"
  // in the next table is not.
  for (const auto& [raw, amount] : read) {
    const OfxRead r = readOk(ofxWith(block("F1", "20240101", raw)));
    ASSERT_EQ(r.statement["transactions"].size(), 1u) << raw;
    EXPECT_TRUE(r.unread.empty()) << raw;
    const Json& a = r.statement["transactions"][0]["amount"];
    EXPECT_DOUBLE_EQ(a.get<double>(), amount) << raw;
    if (amount == 0) {
      // EXPECT_DOUBLE_EQ treats -0.0 and 0.0 as equal, so the sign needs a check of its own. "-0"
      // is the row that exercises it.
      EXPECT_FALSE(std::signbit(a.get<double>())) << raw << " is never -0";
    }
  }
  // Never guessed into 0: the other decimal style, typing slips, non-finite numbers, sub-cent digits.
  const std::vector<std::pair<std::string, std::string>> reported{
      {"-1.234,56", "montant illisible « -1.234,56 »"}, {"-1,234.56", "montant illisible « -1,234.56 »"},
      {"12,5O", "montant illisible « 12,5O »"},         {"abc", "montant illisible « abc »"},
      {"1,234,5", "montant illisible"},                  {"12abc", "montant illisible"},
      {"NaN", "montant illisible « NaN »"},              {"-inf", "montant illisible"},
      {"Infinity", "montant illisible"},                 {"0x10", "montant illisible"},
      {"++1", "montant illisible"},                      {"1e", "montant illisible"},
      {"1e400", "montant hors limites « 1e400 »"},       {"-1e308", "montant hors limites"},
      {"1e12", "montant hors limites"},                  {"1.234", "montant ambigu « 1.234 » : plus de deux décimales"},
      {"0,001", "montant ambigu"},                       {"12345678901.234", "montant ambigu"},
      {"", "montant absent"},
  };
  // Only the first comma turns into a point, so "-1,234.56" becomes "-1.234.56", which is no
  // number. "1.234" is a valid number, but it could also mean 1234 with a thousands separator,
  // hence its own reason. The limit lies between the accepted 999999999999.99 and 1e12. Some rows
  // give just the start of the message, which is why it is searched and not compared.
  for (const auto& [raw, reason] : reported) {
    // The readable block beside the bad one shows that a rejected operation neither hides its
    // neighbour nor slips into the statement with a default amount.
    const OfxRead r = readOk(ofxWith(block("OK", "20240102", "5") + block("BAD", "20240101", raw)));
    EXPECT_EQ(fitids(r.statement), std::vector<std::string>{"OK"}) << raw;
    ASSERT_EQ(r.unread.size(), 1u) << raw;
    EXPECT_EQ(r.unread[0].fitid, "BAD");
    EXPECT_NE(r.unread[0].reason.find(reason), std::string::npos) << raw << " → " << r.unread[0].reason;
  }
}

TEST(OfxReader, ImpossibleDatesAndIncompleteBlocksAreReportedWithTheirLine) {
  // ofxWith puts the first block on line 12, the next one on line 18.
  const std::string ok = block("OK", "20240105", "1");
  struct Case {
    std::string body;
    std::string reason;
    std::size_t line;
  };
  const std::vector<Case> cases{
      {block("X", "00000000", "1") + ok, "date impossible « 00000000 »", 12},
      {block("X", "20250230", "1") + ok, "date impossible « 20250230 »", 12},
      {block("X", "20251301", "1") + ok, "date impossible « 20251301 »", 12},
      {block("X", "20230229120000", "1") + ok, "date impossible « 20230229120000 »", 12},
      {block("X", "2024-01-05", "1") + ok, "date impossible", 12},
      {block("X", "18991231", "1") + ok, "date impossible", 12},
      {ok + block("X", "2024", "1"), "date impossible « 2024 »", 18},
      {"<STMTTRN>\n<FITID>X\n<TRNAMT>1\n</STMTTRN>\n" + ok, "date absente", 12},
      {"<STMTTRN>\n<FITID>X\n<DTPOSTED>\n<TRNAMT>1\n</STMTTRN>\n" + ok, "date absente", 12},
      {"<STMTTRN>\n<FITID>X\n<DTPOSTED>20240101\n</STMTTRN>\n" + ok, "montant absent", 12},
      {ok + "<STMTTRN>\n<DTPOSTED>20240101\n<TRNAMT>1\n<FITID>X\n", "pas de balise de fin </STMTTRN>", 18},
      {"<STMTTRN>\n<DTPOSTED>20240101\n<FITID>X\n" + ok, "pas de balise de fin </STMTTRN>", 12},
  };
  for (const auto& c : cases) {
    const OfxRead r = readOk(ofxWith(c.body));
    EXPECT_EQ(fitids(r.statement), std::vector<std::string>{"OK"}) << c.body;
    ASSERT_EQ(r.unread.size(), 1u) << c.body;
    // A block counts from its opening tag, even when it never closes. That is what lets read and
    // unread blocks be added up and compared with this number.
    EXPECT_EQ(r.blocks, 2u);
    EXPECT_EQ(r.unread[0].line, c.line) << c.body;
    EXPECT_NE(r.unread[0].reason.find(c.reason), std::string::npos) << c.body << " → " << r.unread[0].reason;
    EXPECT_EQ(r.reportJson()["nonLues"][0]["ligne"], c.line);
  }
  // A stray closing tag is no transaction at all.
  const OfxRead stray = readOk(ofxWith("</STMTTRN>\n" + ok + "</STMTTRN>\n"));
  EXPECT_EQ(fitids(stray.statement), std::vector<std::string>{"OK"});
  EXPECT_TRUE(stray.unread.empty());
  // Line numbers count CR, LF and CRLF alike.
  const OfxRead crlf = readOk("<OFX>\r\n\r<STMTTRN>\r\n<FITID>X</STMTTRN>\n</OFX>");
  ASSERT_EQ(crlf.unread.size(), 1u);
  EXPECT_EQ(crlf.unread[0].line, 3u);
}

TEST(OfxReader, LinesWithoutFitidGetAStableIdentifier) {
  const std::string noFitid = "<STMTTRN>\n<DTPOSTED>20240103\n<TRNAMT>-12,50\n<NAME>CB BOULANGERIE\n</STMTTRN>\n";
  const std::string emptyFitid = "<STMTTRN>\n<DTPOSTED>20240104\n<TRNAMT>8\n<FITID>\n<NAME>VIR\n</STMTTRN>\n";
  const std::string file = ofxWith(noFitid + block("A", "20240102", "1") + noFitid + emptyFitid);
  const OfxRead r = readOk(file);
  EXPECT_TRUE(r.unread.empty());
  const std::vector<std::string> ids = fitids(r.statement);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], "A");
  // The identifier comes from the content of the operation and not from its place in the file: the
  // two identical blocks share the same base, and the second adds "-2".
  EXPECT_EQ(ids[1].rfind("SANS-FITID-", 0), 0u) << ids[1];
  EXPECT_EQ(ids[2], ids[1] + "-2") << "the same movement twice in one file stays two lines";
  EXPECT_EQ(ids[3].rfind("SANS-FITID-", 0), 0u);
  // Compares just the length of the base, so that an identifier differing from the other by its
  // suffix alone would not pass as distinct.
  EXPECT_NE(ids[3].substr(0, ids[1].size()), ids[1]);
  EXPECT_EQ(fitids(readOk(file).statement), ids) << "the same file gives the same identifiers";
  // The blocks are gathered into one warning that lists their lines in file order, instead of one
  // warning per block.
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].code, "SANS_FITID");
  EXPECT_EQ(r.warnings[0].lines, (std::vector<std::size_t>{12, 23, 28}));
  EXPECT_NE(r.warnings[0].message.find("3 opérations sans identifiant bancaire (FITID), lignes 12, 23, 28"),
            std::string::npos)
      << r.warnings[0].message;
}

TEST(OfxReader, ACutFileIsPointedOut) {
  const std::string whole = ofxWith(block("A", "20240102", "1") + block("B", "20240103", "2"));
  EXPECT_TRUE(readOk(whole).warnings.empty());
  // <TRNAMT> has eight characters, so adding 7 ends the text inside the tag, just before its
  // bracket. The amount 2 singles out the second block. Its FITID line comes later and is lost,
  // hence the empty identifier expected at the end of this test.
  const std::size_t cut = whole.find("<TRNAMT>2") + 7;
  // The second cut falls right before the first transaction, which starts beyond position 100, and
  // leaves no block at all. The third loses nothing but the end of the file: both operations are
  // read and the warning must still appear.
  for (const std::string& text : {whole.substr(0, cut), whole.substr(0, whole.find("<STMTTRN>", 100)),
                                  whole.substr(0, whole.find("</OFX>"))}) {
    const OfxRead r = readOk(text);
    ASSERT_FALSE(r.warnings.empty()) << text;
    // The warning about a cut file is expected last in the list, after any others.
    EXPECT_EQ(r.warnings.back().code, "FICHIER_TRONQUE");
    EXPECT_EQ(r.warnings.back().message.rfind("Le fichier s'arrête avant la fin du relevé", 0), 0u);
    EXPECT_EQ(r.statement["transactions"].size() + r.unread.size(), r.blocks) << text;
  }
  const OfxRead half = readOk(whole.substr(0, cut));
  EXPECT_EQ(fitids(half.statement), std::vector<std::string>{"A"});
  ASSERT_EQ(half.unread.size(), 1u);
  EXPECT_EQ(half.unread[0].fitid, "");
}

// Builds a bank's reply with a chosen sign-on status, followed by whatever message sets are
// passed. Status and statement are independent, so a failed sign-on can be combined with an empty
// reply.
std::string answer(const std::string& signonStatus, const std::string& statement) {
  return "OFXHEADER:100\n\n<OFX>\n<SIGNONMSGSRSV1><SONRS>\n" + signonStatus +
         "\n<DTSERVER>20250101\n<LANGUAGE>FRA\n</SONRS></SIGNONMSGSRSV1>\n" + statement + "\n</OFX>\n";
}
const std::string kOk = "<STATUS><CODE>0<SEVERITY>INFO</STATUS>";

// If the marker is absent, find returns npos and the whole text comes back uncut, so callers must
// pass one that occurs.
std::string cutBefore(const std::string& text, const std::string& where) { return text.substr(0, text.find(where)); }

// readOfxForImport refuses a file when not one bank operation could be read from it, and picks the
// code by what was found: a status in error, securities, blocks that were all unreadable, or
// nothing.
TEST(OfxImport, FilesThatHoldNoBankLineAreRefusedSayingWhatTheyHold) {
  const std::string bank = "<BANKMSGSRSV1><STMTTRNRS><TRNUID>1\n";
  const std::string noStatement = "</STMTTRNRS></BANKMSGSRSV1>";
  // Two security operations of different kinds, each with its own INVTRAN, which gives the count
  // of 2 in the refusal. Their FITIDs must not make them bank transactions.
  const std::string invest =
      "<INVSTMTMSGSRSV1><INVSTMTTRNRS>" + kOk + "<INVSTMTRS><INVTRANLIST>"
      "<BUYSTOCK><INVBUY><INVTRAN><FITID>T1<DTTRADE>20240105</INVTRAN><UNITS>10<TOTAL>-500</INVBUY></BUYSTOCK>"
      "<INCOME><INVTRAN><FITID>T2<DTTRADE>20240110</INVTRAN><TOTAL>12</INCOME>"
      "</INVTRANLIST></INVSTMTRS></INVSTMTTRNRS></INVSTMTMSGSRSV1>";
  struct Case {
    std::string text, code, title, words;
  };
  // The words column is searched inside the message, so a row may hold the whole of it or the part
  // that matters. In the last row the first 60 characters end just after <BANKMSGSRSV1>: there is
  // no transaction, and the message has to add that the file seems cut.
  const std::vector<Case> cases{
      {answer("<STATUS><CODE>15500<SEVERITY>ERROR<MESSAGE>Invalid signon</STATUS>", ""), "OFX_ERREUR_BANQUE",
       "Relevé refusé par la banque",
       "La banque a répondu par une erreur à la connexion : code 15500, identifiant ou mot de passe refusé (« Invalid signon »). "
       "Ce fichier ne contient aucun relevé : rien n'a été importé."},
      {answer(kOk, bank + "<STATUS><CODE>2000<SEVERITY>ERROR</STATUS>" + noStatement), "OFX_ERREUR_BANQUE",
       "Relevé refusé par la banque", "pour le relevé : code 2000, erreur générale."},
      {answer(kOk, bank + "<STATUS><CODE>2003</STATUS>" + noStatement), "OFX_ERREUR_BANQUE", "Relevé refusé par la banque",
       "code 2003, compte introuvable."},
      {answer(kOk, invest), "OFX_TITRES", "Relevé de titres",
       "relevé de compte-titres : 2 opérations sur titres et aucune opération bancaire"},
      {answer(kOk, bank + kOk + "<STMTRS><BANKTRANLIST></BANKTRANLIST></STMTRS>" + noStatement), "OFX_AUCUNE_OPERATION",
       "Relevé vide", "aucune opération bancaire"},
      {ofxWith(block("A", "20250230", "1") + block("B", "20240101", "NaN")), "OFX_ILLISIBLE", "Relevé illisible",
       "Aucune des 2 opérations de ce fichier n'a pu être lue ; rien n'a été importé.\nLigne 12 : date impossible « 20250230 ».\nLigne 18 : montant illisible « NaN »."},
      {cutBefore(ofxWith(block("A", "20240101", "1")), "<TRNAMT>"), "OFX_ILLISIBLE", "Relevé illisible",
       "pas de balise de fin </STMTTRN>.\nLe fichier s'arrête avant la fin du relevé"},
      {ofxWith("").substr(0, 60), "OFX_AUCUNE_OPERATION", "Relevé vide", "il a sans doute été coupé"},
  };
  for (const auto& c : cases) {
    const auto r = readOfxForImport(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.refusal().code, c.code) << c.text;
    EXPECT_EQ(r.refusal().title, c.title);
    EXPECT_NE(r.refusal().message.find(c.words), std::string::npos) << r.refusal().message;
    // The refusal belongs to the import step alone. The same text stays readable through readOfx,
    // which returns it with no transactions.
    EXPECT_TRUE(readOfx(c.text).ok()) << "the reader itself still reads it";
  }
  // Readable lines are imported even beside a status the bank flags, which is then said.
  const auto mixed = readOfxForImport(answer("<STATUS><CODE>1<SEVERITY>WARN<MESSAGE>Partiel</STATUS>",
                                             bank + kOk + "<STMTRS><BANKTRANLIST>" + block("A", "20240101", "1") +
                                                 "</BANKTRANLIST></STMTRS>" + noStatement + invest));
  ASSERT_TRUE(mixed.ok()) << mixed.refusal().message;
  EXPECT_EQ(fitids(mixed.value().statement), std::vector<std::string>{"A"});
  std::vector<std::string> codes;
  for (const auto& w : mixed.value().warnings) codes.push_back(w.code);
  // The order is part of the contract: the bank's status comes before the note on securities, and
  // the message check below relies on the first position.
  EXPECT_EQ(codes, (std::vector<std::string>{"STATUT_BANQUE", "OPERATIONS_TITRES"}));
  EXPECT_EQ(mixed.value().warnings[0].message, "Avis de la banque à la connexion : code 1 (« Partiel »).");
}

// Statements generated by the thousand, good and bad transactions mixed in every way: every STMTTRN block
// is read into a line with its own date and amount, or reported at its own line; none is lost in between.
TEST(OfxReader, EveryBlockIsReadOrReported) {
  // The seed is fixed and the standard defines the sequence of mt19937, so a failure can be
  // reproduced. Values are taken with a modulo because the results of the library's distributions
  // vary between implementations.
  std::mt19937 rng(20261219);
  const auto pick = [&rng](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  const std::vector<std::string> goodDates{"20240101", "20240229", "20241231120000", "20230615000000.000[+1:CET]"};
  const std::vector<std::string> badDates{"00000000", "20250230", "20251301", "2024", "", "20230229", "abcdefgh"};
  const std::vector<std::pair<std::string, double>> goodAmounts{{"-12,50", -12.5}, {"1 000.00", 1000}, {"+3", 3},
                                                                 {"0", 0}, {"-0.01", -0.01}, {"45.6", 45.6}};
  const std::vector<std::string> badAmounts{"NaN", "inf", "1e400", "-1.234,56", "12,5O", "", "1.234", "--1"};
  for (int file = 0; file < 300; ++file) {
    std::string body;
    struct Expected {
      bool read;
      std::string fitid, date;
      double amount;
    };
    std::vector<Expected> expected;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      const std::string fitid = "T" + std::to_string(file) + "-" + std::to_string(i);
      const int kind = static_cast<int>(rng() % 6);  // 0-2 good, 3 bad date, 4 bad amount, 5 no closing tag
      // Each faulty block has exactly one defect, so a block that is wrongly accepted points at
      // the rule that missed it.
      const std::string dateRaw = kind == 3 ? pick(badDates) : pick(goodDates);
      const auto amount = goodAmounts[rng() % goodAmounts.size()];
      const std::string amountRaw = kind == 4 ? pick(badAmounts) : amount.first;
      std::string b = "<STMTTRN>\n<TRNTYPE>OTHER\n";
      // For an empty date the tag itself is written about half the time, which covers both a
      // missing DTPOSTED and one without a value. Other dates are always written, without drawing
      // a number.
      if (!dateRaw.empty() || rng() % 2) b += "<DTPOSTED>" + dateRaw + "\n";
      b += "<TRNAMT>" + amountRaw + "\n<FITID>" + fitid + "\n<NAME>Ligne " + std::to_string(i) + "\n";
      if (rng() % 3 == 0) b += "<MEMO>m\n";
      // An unclosed block ends at the next opening tag or, for the last one, at the end of the
      // list. Only this block may be lost, not the one after it.
      if (kind != 5) b += "</STMTTRN>\n";
      body += b;
      // "20241231120000" is expected as "20241231". For blocks that are not read, the date and
      // amount stored here are never compared.
      expected.push_back({kind <= 2, fitid, dateRaw.substr(0, 8), amount.second});
    }
    const OfxRead r = readOk(ofxWith(body));
    ASSERT_EQ(r.blocks, static_cast<std::size_t>(n));
    ASSERT_EQ(r.read() + r.unread.size(), r.blocks) << body;
    // FITIDs are unique within a file, being built from the file and block numbers, so neither map
    // loses an entry by overwriting.
    std::map<std::string, Json> byFitid;
    for (const auto& t : r.statement["transactions"]) byFitid[t["fitid"].get<std::string>()] = t;
    std::map<std::string, std::size_t> unreadByFitid;
    for (const auto& u : r.unread) unreadByFitid[u.fitid] = u.line;
    // Tracks the line on which the current block opens, starting with the first line of the body
    // in ofxWith.
    std::size_t line = 12;
    for (const auto& e : expected) {
      if (e.read) {
        ASSERT_TRUE(byFitid.count(e.fitid)) << e.fitid << "\n" << body;
        EXPECT_EQ(byFitid[e.fitid]["date"], e.date);
        EXPECT_DOUBLE_EQ(byFitid[e.fitid]["amount"].get<double>(), e.amount);
      } else {
        ASSERT_TRUE(unreadByFitid.count(e.fitid)) << e.fitid << "\n" << body;
        EXPECT_EQ(unreadByFitid[e.fitid], line) << e.fitid << "\n" << body;
      }
      // Finds the block's FITID, then the next opening tag, and counts the newlines before it. A
      // closed block with a date and no memo has seven lines, so the second block starts on 12 + 7
      // = 19. The newline in the search keeps "T0-1" from matching "T0-10". After the last block
      // nothing is found and the line no longer matters.
      const std::size_t at = body.find("<STMTTRN>", body.find("<FITID>" + e.fitid + "\n"));
      if (at != std::string::npos)
        line = 12 + static_cast<std::size_t>(std::count(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    }
    for (const auto& t : r.statement["transactions"]) {
      EXPECT_TRUE(std::isfinite(t["amount"].get<double>()));
      EXPECT_TRUE(date::parseCompact(t["date"].get<std::string>()).has_value()) << t.dump();
    }
  }
}

TEST(OfxReader, BalanceIsReadStrictlyAfterTheFirstLedgerBalance) {
  const std::vector<std::pair<std::string, Json>> amounts{
      {"1 234,5", 1234.5}, {"1.234,56", nullptr}, {"abc", nullptr}, {"-0,5", -0.5},
      {"+5", nullptr},     {"12.345", 12.35},     {"", nullptr},    {"1\xE2\x80\xAF" "000", 1000},
  };
  // The balance follows rules other than those for transactions: "+5" is refused here, while
  // "12.345" is rounded to 12.35 where a transaction would be reported as ambiguous. The blank in
  // the last row is U+202F, a narrow no-break space. The date is kept even when the amount gives
  // null.
  for (const auto& [raw, balance] : amounts) {
    const Json s = parsedOk("<OFX><LEDGERBAL><BALAMT>" + raw + "\n<DTASOF>20240131235959\n</LEDGERBAL>");
    EXPECT_EQ(s["balance"], balance) << raw;
    EXPECT_EQ(s["balanceDate"], "20240131") << raw;
  }
  // An available balance written first is not the ledger balance; a missing one gives null and no date.
  EXPECT_EQ(parsedOk("<OFX><AVAILBAL><BALAMT>1<DTASOF>20240101</AVAILBAL><LEDGERBAL><BALAMT>2<DTASOF>20240202")
                ["balance"],
            2);
  const Json none = parsedOk("<OFX><AVAILBAL><BALAMT>1<DTASOF>20240101</AVAILBAL>");
  EXPECT_EQ(none["balance"], nullptr);
  EXPECT_EQ(none["balanceDate"], "");
  // The amount before LEDGERBAL must not be borrowed: the search starts at that tag, and an empty
  // block leaves the balance null.
  EXPECT_EQ(parsedOk("<OFX><BALAMT>1<LEDGERBAL>\n</LEDGERBAL>")["balance"], nullptr);
}

TEST(OfxReader, ValuesTagsAndEntities) {
  // When a tag is repeated in a transaction the last value wins, and <Name> is ignored because
  // tags are case-sensitive. A value ends at the next "<", which turns "a<b" into "a". Entities
  // are decoded once, so "&amp;lt;" becomes "&lt;" and not "<".
  const Json s = parsedOk(ofxWith(
      "<STMTTRN>\n<TRNTYPE>DEBIT\n<DTPOSTED>20240115120000.000[+1:CET]\n<TRNAMT>-3\n<FITID> F&amp;1 \n"
      "<NAME>first\n<NAME>  D&amp;lt;C &quot;x&quot; &apos;y&apos; &lt;b&gt;  \n"
      "<MEMO>memo<X.TAG>ignored\n<Name>lower\n</STMTTRN>\n"
      "<STMTTRN><DTPOSTED>20240101</DTPOSTED><TRNAMT>2</TRNAMT><FITID>one-line</FITID><NAME>a<b</NAME></STMTTRN>"));
  ASSERT_EQ(s["transactions"].size(), 2u);
  // The transaction written second comes first because of its earlier date. It has no TRNTYPE and
  // therefore no "type" key at all, whereas a missing memo is given as an empty string.
  EXPECT_EQ(s["transactions"][0], (Json{{"fitid", "one-line"}, {"date", "20240101"}, {"amount", 2}, {"name", "a"},
                                        {"memo", ""}}));
  EXPECT_EQ(s["transactions"][1], (Json{{"fitid", "F&1"}, {"type", "DEBIT"}, {"date", "20240115"}, {"amount", -3},
                                        {"name", "D&lt;C \"x\" 'y' <b>"}, {"memo", "memo"}}));
  EXPECT_EQ(s["bank"]["id"], "30002");
  EXPECT_EQ(s["bank"]["name"], "LCL");
  EXPECT_EQ(s["bank"]["account"], "123");
  EXPECT_EQ(parsedOk("<OFX><BANKID>99999")["bank"]["name"], "Banque 99999");
  // For the currency the first tag wins, unlike a NAME repeated inside a transaction.
  EXPECT_EQ(parsedOk("<OFX><CURDEF>USD<CURDEF>EUR")["currency"], "USD");
  // Period bounds are cut to eight characters but not checked as dates: "2024" stays as it is.
  EXPECT_EQ(parsedOk("<OFX><DTSTART>2024<DTEND>20241231235959")["period"],
            (Json{{"start", "2024"}, {"end", "20241231"}}));
  // What comes before <OFX> is the header and is not read.
  EXPECT_EQ(parsedOk("<BANKID>30004\n<OFX>\n<BANKID>30003")["bank"]["id"], "30003");
}

TEST(OfxReader, SortedByDateThenFitidInByteOrder) {
  const Json s = parsedOk(ofxWith(block("b", "20240102", "1") + block("a", "20240102", "1") +
                                  block("B", "20240102", "1") + block("z", "20240101", "1") +
                                  block("\xC3\xA9", "20240102", "1")));
  // Within one day the order follows the bytes: B is 42, a is 61, b is 62 and é starts with C3. A
  // sort by locale or without case would place B and é elsewhere.
  EXPECT_EQ(fitids(s), (std::vector<std::string>{"z", "B", "a", "b", "\xC3\xA9"}));
}

TEST(OfxReader, HostileInputStaysLinearAndValid) {
  // Unclosed blocks by the thousand: each is dropped when the next one opens.
  std::string many = "<OFX>";
  // No time is measured, but a reader that searched to the end of the text for each missing
  // closing tag would do quadratic work here and make the test visibly slow.
  for (int i = 0; i < 50000; ++i) many += "<STMTTRN><FITID>" + std::to_string(i) + "<DTPOSTED>20240101";
  const OfxRead unclosed = readOk(many);
  EXPECT_TRUE(unclosed.statement["transactions"].empty());
  EXPECT_EQ(unclosed.unread.size(), 50000u);
  // Invalid UTF-8 never reaches the JSON record.
  const Json s = parsedOk(ofxWith(block("\xFF\xFE", "20240101\xE9", "1", "<NAME>caf\xE9\n")));
  EXPECT_EQ(s["transactions"][0]["fitid"], "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(s["transactions"][0]["name"], "caf\xEF\xBF\xBD");
  EXPECT_NO_THROW((void)s.dump());
}

// ---------------------------------------------------------------------------------------------------------------
// The writer.

std::string crlf(const std::vector<std::string>& lines) {
  // The last line is terminated too, and an empty string gives the blank line that ends the
  // header.
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Each account sets up different branches of the writer: bank_a has an operation before the year
// and one without a type, bank_b has no statement, bank_c has nothing in 2024, and bank_d has its
// own account number, no balance, unsorted dates and an operation without a date.
Json writerAccounts() {
  return Json::array({
      {{"id", "bank_a"},
       {"label", "Courant"},
       {"accountNumber", ""},
       {"parsed",
        {{"bank", {{"id", "30004"}, {"name", "BNP Paribas"}, {"branch", "00813"}, {"account", "00010987654"},
                   {"type", "CHECKING"}}},
         {"currency", "EUR"},
         {"balance", 1520.5},
         {"balanceDate", "20240630"},
         {"transactions",
          Json::array({{{"fitid", "A1"}, {"type", "DEBIT"}, {"date", "20231231"}, {"amount", -5}, {"name", "Avant"}},
                       {{"fitid", "A2"}, {"type", "DEBIT"}, {"date", "20240110"}, {"amount", -62.4},
                        {"name", "PRLV EDF"}, {"memo", "Facture <janvier> & taxes"}},
                       {{"fitid", "A3"}, {"date", "20240215"}, {"amount", 1500}, {"name", "VIR CLIENT"},
                        {"memo", ""}}})}}}},
      {{"id", "bank_b"}, {"label", "Sans relevé"}, {"parsed", nullptr}},
      {{"id", "bank_c"},
       {"label", "Hors période"},
       {"parsed", {{"bank", {{"id", "30003"}}}, {"transactions", Json::array({{{"fitid", "C1"}, {"date", "20250105"},
                                                                              {"amount", 3}}})}}}},
      {{"id", "bank_d"},
       {"accountNumber", "FR7630003000010000000000042"},
       {"parsed",
        {{"bank", {{"id", ""}, {"branch", ""}, {"account", "X"}, {"type", ""}}},
         {"currency", ""},
         {"balance", nullptr},
         {"balanceDate", ""},
         {"transactions",
          Json::array({{{"fitid", "D2"}, {"date", "20240302"}, {"amount", 0.125}},
                       {{"fitid", "D1"}, {"type", ""}, {"date", "20240301"}, {"amount", -0.125},
                        {"name", "Prêt n° 12 & <assurance> — échéance de mars 2024"}},
                       {{"fitid", "D3"}, {"date", ""}, {"amount", 9}}})}}}},
  });
}

// The DTSERVER line holds the last argument of writeOfx followed by 120000, so tests that use this
// header must pass "20250115". The list ends with <BANKMSGSRSV1> still open, and what is appended
// has to close it.
const std::vector<std::string> kHeader{
    "OFXHEADER:100", "DATA:OFXSGML",     "VERSION:102",     "SECURITY:NONE",   "ENCODING:UTF-8",
    "CHARSET:NONE",  "COMPRESSION:NONE", "OLDFILEUID:NONE", "NEWFILEUID:NONE", "",
    "<OFX>",         "<SIGNONMSGSRSV1>", "<SONRS>",         "<STATUS><CODE>0<SEVERITY>INFO</STATUS>",
    "<DTSERVER>20250115120000",          "<LANGUAGE>FRA",   "</SONRS>",        "</SIGNONMSGSRSV1>",
    "<BANKMSGSRSV1>"};

// The left operand is taken by value, so joining lines to kHeader works on a copy and leaves the
// shared constant unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(OfxWriter, ExactTextForAFiscalYear) {
  const OfxWritten w = writeOfx(writerAccounts(), "", "20240101", "20241231", "20250115");
  // The four are A2, A3, D2 and D1. A1 and C1 fall outside the year, and D3 has no date.
  EXPECT_EQ(w.count, 4u);
  // A missing or empty type follows the sign of the amount, and operations keep their given order,
  // D2 before D1. An empty branch drops its line while an empty bank code keeps it. The name is
  // cut to 32 characters before escaping, so entities do not count towards the limit. A null
  // balance is written as 0.00 at the end of the period, whereas a known balance keeps its own
  // date.
  const std::string expected = crlf(
      kHeader +
      std::vector<std::string>{
          "<STMTTRNRS>", "<TRNUID>1", "<STATUS><CODE>0<SEVERITY>INFO</STATUS>", "<STMTRS>", "<CURDEF>EUR",
          "<BANKACCTFROM>", "<BANKID>30004", "<BRANCHID>00813", "<ACCTID>00010987654", "<ACCTTYPE>CHECKING",
          "</BANKACCTFROM>", "<BANKTRANLIST>", "<DTSTART>20240101", "<DTEND>20241231",
          "<STMTTRN>", "<TRNTYPE>DEBIT", "<DTPOSTED>20240110", "<TRNAMT>-62.40", "<FITID>A2", "<NAME>PRLV EDF",
          "<MEMO>Facture &lt;janvier&gt; &amp; taxes", "</STMTTRN>",
          "<STMTTRN>", "<TRNTYPE>CREDIT", "<DTPOSTED>20240215", "<TRNAMT>1500.00", "<FITID>A3",
          "<NAME>VIR CLIENT", "</STMTTRN>",
          "</BANKTRANLIST>", "<LEDGERBAL>", "<BALAMT>1520.50", "<DTASOF>20240630", "</LEDGERBAL>", "</STMTRS>",
          "</STMTTRNRS>",
          // bank_c was taken (position 2) but has nothing in the year; bank_d is the third.
          "<STMTTRNRS>", "<TRNUID>3", "<STATUS><CODE>0<SEVERITY>INFO</STATUS>", "<STMTRS>", "<CURDEF>EUR",
          "<BANKACCTFROM>", "<BANKID>", "<ACCTID>FR7630003000010000000000042", "<ACCTTYPE>CHECKING",
          "</BANKACCTFROM>", "<BANKTRANLIST>", "<DTSTART>20240101", "<DTEND>20241231",
          "<STMTTRN>", "<TRNTYPE>CREDIT", "<DTPOSTED>20240302", "<TRNAMT>0.13", "<FITID>D2", "</STMTTRN>",
          "<STMTTRN>", "<TRNTYPE>DEBIT", "<DTPOSTED>20240301", "<TRNAMT>-0.13", "<FITID>D1",
          "<NAME>Prêt n° 12 &amp; &lt;assurance&gt; — échéa", "</STMTTRN>",
          "</BANKTRANLIST>", "<LEDGERBAL>", "<BALAMT>0.00", "<DTASOF>20241231", "</LEDGERBAL>", "</STMTRS>",
          "</STMTTRNRS>",
          "</BANKMSGSRSV1>", "</OFX>"});
  EXPECT_EQ(w.content, expected);
}

TEST(OfxWriter, SelectedAccountWithoutBoundsUsesItsOwnDates) {
  // Numbering starts at 1 among the accounts selected, although bank_d is fourth in the array.
  // Without bounds the period spans the smallest to the largest date, whatever the order of the
  // operations, and the latest date stands in for the missing balance date.
  const OfxWritten w = writeOfx(writerAccounts(), "bank_d", "", "", "20250115");
  EXPECT_EQ(w.count, 2u);
  EXPECT_NE(w.content.find("<TRNUID>1\r\n"), std::string::npos);
  EXPECT_NE(w.content.find("<DTSTART>20240301\r\n<DTEND>20240302\r\n"), std::string::npos);
  EXPECT_NE(w.content.find("<DTASOF>20240302\r\n"), std::string::npos);
  EXPECT_EQ(w.content.find("<FITID>D3"), std::string::npos);

  // An account without a statement gives a complete file with no statement inside, not an error.
  // Input that is not an array is likewise counted as 0 operations.
  const OfxWritten none = writeOfx(writerAccounts(), "bank_b", "", "", "20250115");
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.content, crlf(kHeader + std::vector<std::string>{"</BANKMSGSRSV1>", "</OFX>"}));
  EXPECT_EQ(writeOfx(Json::object(), "", "", "", "20250115").count, 0u);
  EXPECT_EQ(writeOfx(writerAccounts(), "", "20260101", "", "20250115").count, 0u);
  // Only the upper bound: everything dated up to it, the day itself included.
  EXPECT_EQ(writeOfx(writerAccounts(), "", "", "20240301", "20250115").count, 4u);
}

TEST(OfxWriter, LineEndsInsideValuesDoNotBreakTheFile) {
  const Json accounts = Json::array(
      {{{"id", "x"},
        {"parsed", {{"transactions", Json::array({{{"fitid", "L1"}, {"date", "20240101"}, {"amount", 1},
                                                    {"memo", "ligne 1\r\nligne 2\n"}}})}}}}});
  const OfxWritten w = writeOfx(accounts, "", "", "", "20240101");
  // CR and LF each become one blank, so a CRLF leaves two and the final LF leaves one before the
  // end of the line. The reader trims that last one, which is why the memo read back below is
  // shorter than the one written.
  EXPECT_NE(w.content.find("<MEMO>ligne 1  ligne 2 \r\n"), std::string::npos);
  // Counts line feeds that do not follow a carriage return, the trace that a line end inside a
  // value would leave in the file.
  std::size_t bareLineFeeds = 0;
  for (std::size_t i = 0; i < w.content.size(); ++i)
    bareLineFeeds += w.content[i] == '\n' && (i == 0 || w.content[i - 1] != '\r');
  EXPECT_EQ(bareLineFeeds, 0u);
  EXPECT_EQ(parsedOk(w.content)["transactions"][0]["memo"], "ligne 1  ligne 2");
}

TEST(OfxWriter, AmountsWithTwoDecimalsAsToFixed) {
  // Rounding applies to the stored binary value: 1.005 and 2.675 are held slightly below their
  // decimal form and go down. 0.125 is held exactly, and the tie goes away from zero to 0.13,
  // where printf would usually give 0.12. Negative zero loses its sign, and 1e21 is written in
  // digits without an exponent.
  const std::vector<std::pair<double, std::string>> cases{
      {1.005, "1.00"},   {0.125, "0.13"},  {-0.125, "-0.13"}, {2.675, "2.67"},
      {-62.4, "-62.40"}, {0, "0.00"},      {-0.0, "0.00"},    {1e21, "1000000000000000000000.00"},
  };
  for (const auto& [amount, text] : cases) {
    const Json accounts = Json::array(
        {{{"id", "x"}, {"parsed", {{"transactions", Json::array({{{"fitid", "T"}, {"date", "20240101"},
                                                                   {"amount", amount}}})}}}}});
    EXPECT_NE(writeOfx(accounts, "", "", "", "20240101").content.find("<TRNAMT>" + text + "\r\n"),
              std::string::npos)
        << text;
  }
  // Far beyond any bank's amounts: still written in full, and reported when read back, never made 0.
  const Json huge = Json::array(
      {{{"id", "x"},
        {"parsed", {{"balance", -2.5e89}, {"transactions", Json::array({{{"fitid", "T"}, {"date", "20240101"},
                                                                         {"amount", -2.5e89}}})}}}}});
  const OfxRead back = readOk(writeOfx(huge, "", "", "", "20240101").content);
  EXPECT_TRUE(back.statement["transactions"].empty());
  ASSERT_EQ(back.unread.size(), 1u);
  EXPECT_EQ(back.unread[0].reason.rfind("montant hors limites", 0), 0u);
  // The limit on transaction amounts does not apply to the balance, so this value comes back
  // through the file intact.
  EXPECT_DOUBLE_EQ(back.statement["balance"].get<double>(), -2.5e89);
}

TEST(OfxWriter, FileName) {
  // Letters are put in lower case, and a run of characters outside a-z and 0-9 becomes one dash,
  // so both bytes of é give a single dash. The name is then cut to 30 characters, which can leave
  // a dash at the end, as in "des-" before the separator. A blank name becomes "releve". In the
  // date part each such character gives its own dash: the six of "../../" plus the separator make
  // seven.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"SARL Dupont & Fils", "20241231", "sarl-dupont-fils-20241231.ofx"},
      {"Café Léa", "20241231", "caf-l-a-20241231.ofx"},
      {"", "20240630", "releve-20240630.ofx"},
      {"   ", "20240630", "releve-20240630.ofx"},
      {"Société Civile Immobilière des Quatre Saisons", "20241231", "soci-t-civile-immobili-re-des--20241231.ofx"},
      {"  SAS 42  ", "20241231", "-sas-42--20241231.ofx"},
      {"ÉTUDE", "20241231", "-tude-20241231.ofx"},
      {"Dupont", "../../x", "dupont-------x.ofx"},
  };
  for (const auto& [denomination, end, name] : cases) EXPECT_EQ(ofxFileName(denomination, end), name) << denomination;
}

}  // namespace
