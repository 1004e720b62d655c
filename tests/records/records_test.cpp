// The typed records against what is stored: every record read and written back is the value it was read
// from (canonical form and number kinds), over the demonstration company, the JSON written in the test
// sources, books built by the FEC and statement imports, and a table of hand-made edge cases; and the
// records' readers answer what the engine's readers answer on the same stored objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/ids.hpp"
#include "core/json.hpp"
#include "import/fec_import.hpp"
#include "import/ofx.hpp"
#include "import/placement.hpp"
#include "ledger/books.hpp"
#include "ledger/companies.hpp"
#include "ledger/demo.hpp"
#include "ledger/entries.hpp"
#include "ledger/json_backup.hpp"
#include "ledger/json_util.hpp"
#include "records/bank.hpp"
#include "records/company.hpp"
#include "records/entries.hpp"
#include "records/assets.hpp"
#include "records/loans.hpp"
#include "records/round_trip.hpp"
#include "records/years.hpp"
#include "store/workspace.hpp"

using namespace corvanel;
using records::Kind;
namespace fs = std::filesystem;
namespace ju = corvanel::ledger::jsonutil;

namespace {

// Belongs with the day "2025-06-15" passed beside it in Books and in the export call; move both
// together.
constexpr std::int64_t kNow = 1749981600000;  // 2025-06-15T10:00:00.000Z

// Binary mode keeps line ends and non-UTF-8 bytes as they are on disk, which the statement decoder
// needs. A file that cannot be opened gives an empty text, not an error.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Shows the first five faults and cuts each value at 400 bytes, since one broken field can spoil
// thousands of records. The cut may fall inside a UTF-8 character, which matters little in a
// message.
std::string describe(const std::vector<records::RoundTripFault>& faults) {
  std::string out;
  for (std::size_t i = 0; i < faults.size() && i < 5; ++i)
    out += std::string(records::kindName(faults[i].kind)) + " at " + faults[i].path + "\n  stored  " +
           faults[i].stored.substr(0, 400) + "\n  written " + faults[i].written.substr(0, 400) + "\n";
  return out;
}

// Every record of the tree holds; returns how many were checked.
std::size_t expectTreeHolds(const Json& tree, const std::string& what) {
  // The count goes back to the caller because a tree in which no record is recognised has no
  // faults either. Callers compare it with a minimum so that an empty check cannot pass.
  std::size_t checked = 0;
  const auto faults = records::checkTree(tree, &checked);
  EXPECT_TRUE(faults.empty()) << what << ": " << faults.size() << " record(s) changed\n" << describe(faults);
  return checked;
}

// Books the engine builds, as a test of the import would.
struct Books {
  // Comes before ctx, which is built from *rng: members are initialised in the order of
  // declaration.
  std::unique_ptr<ids::Rng> rng = ids::seededRng(11);
  ledger::OpContext ctx{kNow, "2025-06-15", *rng};
  ledger::Author me = ledger::localAuthor("import");
  store::Workspace ws;
  std::string id;

  Books() {
    ledger::NewCompany in;
    in.denomination = "Essai";
    auto r = ledger::createCompany(ws, in, ctx);
    // EXPECT rather than ASSERT, because the ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(r.ok());
    ws = r.value().workspace;
    id = r.value().id;
  }
  const store::Record& record() const { return ws.find(id)->record; }
};

// The JSON texts written in the test sources (raw string literals) that read as a JSON object or list.
std::vector<std::pair<std::string, Json>> jsonInTestSources() {
  std::vector<std::pair<std::string, Json>> out;
  // The walk covers the whole tests folder, this source included, so JSON written in a new test
  // joins the round trips and the reader checks without being listed anywhere.
  for (const auto& e : fs::recursive_directory_iterator(fs::path(CORVANEL_SOURCE_DIR) / "tests")) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    const std::string text = readFile(e.path());
    const std::string name = fs::relative(e.path(), CORVANEL_SOURCE_DIR).string();
    if (ext == ".json") {
      // A fixture that does not parse is passed over, as some may be broken on purpose. Unlike the
      // literals below, a .json file is kept even when it holds a single text or number.
      if (auto v = json::parse(text)) out.emplace_back(name, std::move(*v));
      continue;
    }
    if (ext != ".cpp" && ext != ".hpp") continue;
    // This is a plain text search, not a C++ parser: R" may also be the end of an ordinary string,
    // and the checks below drop most such hits. The search goes on just after the hit, not after
    // the literal, so a false start cannot swallow a real literal behind it.
    for (std::size_t at = text.find("R\""); at != std::string::npos; at = text.find("R\"", at + 2)) {
      const std::size_t open = text.find('(', at + 2);
      // Between the quote and the parenthesis stands the delimiter, which C++ limits to 16
      // characters. For R"( the parenthesis is at at + 2, so the length is 0; a longer gap means
      // that this is no raw string.
      if (open == std::string::npos || open - at - 2 > 16) continue;
      // The closing mark repeats the delimiter: R"x( ends at )x", and R"( ends at )". A plain )"
      // inside a literal with a delimiter therefore does not cut it short.
      const std::string close = ")" + text.substr(at + 2, open - at - 2) + "\"";
      const std::size_t end = text.find(close, open + 1);
      if (end == std::string::npos) continue;
      // Takes the text strictly between the parentheses: with open at 10 and end at 15, the four
      // characters 11 to 14.
      auto v = json::parse(std::string_view(text).substr(open + 1, end - open - 1));
      // Literals that hold FEC lines, OFX or other text fail to parse and are dropped, as is a
      // bare number or string. The offset in the name tells apart several literals of one source.
      if (v && v->is_structured()) out.emplace_back(name + "@" + std::to_string(at), std::move(*v));
    }
  }
  return out;
}

// Values of every kind a stored member may hold.
std::vector<Json> edgeValues() {
  // The numbers are picked to break careless conversions. 9007199254740993 is 2^53 + 1, which a
  // double cannot hold, so a detour through double would give ...992. The largest uint64 does not
  // fit an int64, -0.0 loses its sign if it is turned into an integer, and 0.1 + 0.2 needs all 17
  // digits to come back the same. The texts mix a French amount, a numeric text and multi-byte
  // characters, and the last values nest lists and objects.
  return {
      Json(),  // null
      Json(""),
      Json::array(),
      Json::object(),
      Json(true),
      Json(false),
      Json(0),
      Json(-0.0),
      Json(1e21),
      Json(0.1 + 0.2),
      Json(5e-324),
      Json(std::numeric_limits<double>::max()),
      Json(std::int64_t{9007199254740993}),
      Json(std::numeric_limits<std::int64_t>::min()),
      Json(std::numeric_limits<std::uint64_t>::max()),
      Json(12),
      Json(-12.5),
      Json("1 234,56"),
      Json("0"),
      Json("abc"),
      Json("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"),
      Json::array({nullptr, 1, "x", Json::array(), Json::object()}),
      Json::array({Json{{"account", 512000}, {"debit", "1 234,56"}, {"credit", Json::array()}}}),
      Json{{"a", Json{{"b", Json::array({1, Json{{"c", nullptr}}})}}}, {"\xE6\x97\xA5", -0.0}},
  };
}

// Every name a record models, across all of them, plus names none models.
std::vector<std::string> allFieldNames() {
  std::vector<std::string> names{"", "zz", "\xC3\xA9", "\xF0\x9F\x98\x80", "_autre"};
  // A name shared by several kinds, such as "label", is added once for each. The repeats only cost
  // time, so they are not removed.
  for (Kind k : records::kAllKinds)
    for (std::string_view n : records::fieldNames(k)) names.emplace_back(n);
  return names;
}

// {name: value} for every name and edge value, and a few records with many fields wrong at once.
std::vector<Json> edgeObjects() {
  std::vector<Json> out;
  const auto values = edgeValues();
  // One member per object keeps the cause clear: when a record changes, the name and the value in
  // the message are the whole case. Each kind later reads these objects, so a name is also tried
  // on records that do not model it.
  for (const std::string& name : allFieldNames())
    for (const Json& v : values) out.push_back(Json{{name, v}});
  // A stored list may hold a null or a number where a record is expected, so the bare values are
  // tried as records too.
  for (const Json& v : values) out.push_back(v);  // no object at all
  // An entry whose lines mix objects with a text, a number and a null. The strangers have to keep
  // their places in the list, and the unknown members of meta their depth.
  out.push_back(Json{{"lines", Json::array({Json{{"account", ""}, {"debit", 0}, {"credit", 0.0}},
                                            Json{{"account", nullptr}, {"debit", -0.0}, {"credit", 1e21}},
                                            "ligne", 7, nullptr})},
                     {"validated", "20250110"},
                     {"meta", Json{{"origin", "fec"}, {"deep", Json::array({Json::array({Json::object()})})}}},
                     {"label", 42},
                     {"\xE2\x82\xAC", "euro"}});
  // A bank account in which the nested records are wrong as well: a numeric fitid, an amount as
  // text, a list among the transactions and a text where the bank object belongs. isPrimary is 1
  // instead of true.
  out.push_back(Json{{"id", "bank_a"},
                     {"parsed", Json{{"balance", nullptr},
                                     {"transactions", Json::array({Json{{"fitid", 123}, {"amount", "12,50"}},
                                                                   Json{{"fitid", "a"}, {"amount", 0.1 + 0.2}},
                                                                   Json::array()})},
                                     {"bank", "BNP"}}},
                     {"isPrimary", 1},
                     {"soldeOuverture", "1 000,5"}});
  // Year settings in which the amounts are texts, the manual flag is a word and the closing date
  // is a number.
  out.push_back(Json{{"bilanOuverture", Json{{"caisse", "12,5"}, {"_manual", "oui"}, {"notes", nullptr}}},
                     {"acomptesIS", nullptr},
                     {"fiscalYearEnd", 20251231}});
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Round trips.

TEST(RecordsRoundTrip, DemonstrationCompanyAsBuiltAndOpened) {
  Books b;
  auto added = ledger::addDemoCompany(b.ws, b.ctx);
  ASSERT_TRUE(added.ok());
  const Json raw = ledger::demoSession();
  // The floor of 50 records proves that the walk found the company's contents and not just its
  // outer object.
  EXPECT_GT(expectTreeHolds(raw, "demoSession"), 50u);
  EXPECT_GT(expectTreeHolds(store::toJson(added.value().workspace), "demonstration workspace"), 50u);
}

TEST(RecordsRoundTrip, BackupOfTheDemonstrationWrittenAndImported) {
  Books b;
  auto added = ledger::addDemoCompany(b.ws, b.ctx);
  ASSERT_TRUE(added.ok());
  ledger::ExportRequest all;
  // Exports every company instead of a selection, so the file takes the shape of a full backup.
  all.scope = ledger::ExportScope::all;
  auto file = ledger::exportJson(added.value().workspace, all, kNow, "2025-06-15");
  ASSERT_TRUE(file.ok()) << file.refusal().message;
  // Reads the written text back instead of reusing the value in memory, so number formatting and
  // escaping are part of the trip.
  auto read = ledger::readBackupText(file.value().text);
  ASSERT_TRUE(read.ok()) << read.refusal().message;
  EXPECT_GT(expectTreeHolds(read.value(), "backup file"), 50u);
  // Imports into an empty workspace, so no company already present can be merged with or renamed
  // against the demonstration.
  auto imported = ledger::importBackup(store::Workspace{}, read.value(), ledger::ImportRequest{}, b.ctx);
  ASSERT_TRUE(imported.ok()) << imported.refusal().message;
  EXPECT_GT(expectTreeHolds(store::toJson(imported.value().workspace), "imported backup"), 50u);
}

TEST(RecordsRoundTrip, JsonOfTheTestSources) {
  const auto found = jsonInTestSources();
  // Stops here if the scanner finds almost nothing, since the loop below would then pass without
  // checking much.
  ASSERT_GT(found.size(), 20u);
  std::size_t checked = 0;
  for (const auto& [where, value] : found) checked += expectTreeHolds(value, where);
  EXPECT_GT(checked, 100u);
}

TEST(RecordsRoundTrip, BooksBuiltByTheFecImport) {
  std::size_t imported = 0, checked = 0;
  for (const auto& e : fs::directory_iterator(fs::path(CORVANEL_SOURCE_DIR) / "tests/import/fixtures/fec")) {
    // New books for each file, so that one import cannot affect how the next is planned.
    Books b;
    auto prepared = import::prepareFecImport(readFile(e.path()), e.path().filename().string(), b.record());
    // There are two ways to be turned down: the file cannot be prepared at all, or it is prepared
    // and its plan carries a refusal. Fixtures of either sort are skipped, because this test is
    // about the books that result from an import.
    if (!prepared.ok() || prepared.value()->plan.refusal) continue;
    auto applied = import::applyFecImport(b.ws, b.id, *prepared.value(), b.me, b.ctx);
    if (!applied.ok()) continue;
    ++imported;
    checked += expectTreeHolds(store::toJson(applied.value().workspace), e.path().filename().string());
  }
  // Refused files are skipped silently, so this minimum is what notices when the import starts to
  // refuse everything.
  EXPECT_GE(imported, 3u);
  EXPECT_GT(checked, 50u);
}

TEST(RecordsRoundTrip, BooksBuiltByStatementImports) {
  std::size_t imported = 0, checked = 0;
  for (const auto& e : fs::directory_iterator(fs::path(CORVANEL_SOURCE_DIR) / "tests/import/fixtures/ofx")) {
    // The raw bytes go through the decoder first, because statement files come in several
    // encodings and the reader works on decoded text.
    auto read = import::readOfxForImport(import::decodeStatementBytes(readFile(e.path())));
    if (!read.ok()) continue;
    Books b;
    auto created = import::createAccountFromStatement(b.ws, b.id, read.value().statement, "",
                                                      import::LabelRule::firstAccount, false, b.me, b.ctx);
    if (!created.ok()) continue;
    // The same file again: every line is already there.
    auto merged = import::mergeStatement(created.value().workspace, b.id, created.value().accountId,
                                         read.value().statement, import::Strategy::add, false, std::nullopt, b.me,
                                         b.ctx);
    ASSERT_TRUE(merged.ok()) << merged.refusal().message;
    // Then checked, and an OD typed, checked and reversed: validation dates, stamps and log records.
    auto report = ledger::validateMany(merged.value().workspace, b.id, {}, b.me, b.ctx);
    // The two sides are both 10.5, so the entry balances; the fraction makes the stored amounts
    // floats, next to the integer zeros.
    const Json od{{"date", "2025-03-01"},
                  {"label", "Essai"},
                  {"lines", Json::array({Json{{"account", "606100"}, {"debit", 10.5}, {"credit", 0}},
                                         Json{{"account", "401"}, {"debit", 0}, {"credit", 10.5}}})}};
    // The result is a pair, the new workspace and the id given to the entry. The later steps need
    // both, and each of them starts from the workspace returned by the one before.
    auto added = ledger::addOd(report.workspace, b.id, od, b.me, b.ctx);
    ASSERT_TRUE(added.ok()) << added.refusal().message;
    auto checkedOd = ledger::setOdValidation(added.value().first, b.id, added.value().second, true, true, b.me, b.ctx);
    ASSERT_TRUE(checkedOd.ok()) << checkedOd.refusal().message;
    // The reversal is dated at the end of the month, after the entry it cancels.
    auto reversed = ledger::reverseOd(checkedOd.value(), b.id, added.value().second, "2025-03-31", b.me, b.ctx);
    ASSERT_TRUE(reversed.ok()) << reversed.refusal().message;
    const Json books = store::toJson(reversed.value().first);
    // Makes sure that the steps above did write log records; without them that kind would go
    // unchecked here.
    EXPECT_FALSE(books["sessions"][b.id]["journalModifs"].empty());
    ++imported;
    checked += expectTreeHolds(books, e.path().filename().string());
  }
  // Counts only the files that went through every step, since unreadable or refused ones are
  // skipped.
  EXPECT_GE(imported, 4u);
  EXPECT_GT(checked, 50u);
}

TEST(RecordsRoundTrip, EdgeCasesAsEveryRecord) {
  std::vector<records::RoundTripFault> faults;
  std::size_t n = 0;
  // Each value is read as each kind, even where it makes no sense for it: a record must give back
  // whatever it was given, known shape or not.
  for (const Json& v : edgeObjects())
    for (Kind k : records::kAllKinds) {
      records::checkRecord(k, v, json::canonical(v).substr(0, 80), faults);
      ++n;
    }
  // One check after the loops, so a common fault gives one message with a total and five samples,
  // not thousands of failures.
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << n << " changed\n" << describe(faults);
}

// ---------------------------------------------------------------------------------------------------------
// What the typed fields hold.

TEST(RecordsFields, AbsentNullEmptyAndOtherKindsStayApart) {
  // A typed field is filled only when the stored value has the expected type. Anything else
  // present is kept in extra, and an absent member leaves no trace in either place.
  const auto absent = records::Line::fromJson(Json::object());
  EXPECT_FALSE(absent.account.has_value());
  EXPECT_TRUE(absent.extra.is_null());  // nothing to keep, no map

  // An empty text is a value of the right type, so it fills the field and is not treated as
  // absent.
  const auto empty = records::Line::fromJson(Json{{"account", ""}});
  ASSERT_TRUE(empty.account.has_value());
  EXPECT_EQ(*empty.account, "");

  // A stored null leaves the field empty, as absence does, but extra remembers it, so writing
  // gives the null back.
  const auto null = records::Line::fromJson(Json{{"account", nullptr}});
  EXPECT_FALSE(null.account.has_value());
  EXPECT_TRUE(null.extra.at("account").is_null());

  // Values of the wrong type leave the fields empty, yet the readers still convert them from
  // extra: 512000 becomes "512000" and "1 234,56" becomes 1234.56. Writing gives back the stored
  // number and text, not the converted ones.
  const auto number = records::Line::fromJson(Json{{"account", 512000}, {"debit", "1 234,56"}});
  EXPECT_FALSE(number.account.has_value());
  EXPECT_EQ(number.accountText(), "512000");
  EXPECT_FALSE(number.debit.has_value());
  EXPECT_EQ(number.debitAmount(), 1234.56);
  EXPECT_EQ(json::stringify(number.toJson()), R"({"account":512000,"debit":"1 234,56"})");

  const auto noLines = records::BankEntry::fromJson(Json{{"label", "x"}});
  const auto emptyLines = records::BankEntry::fromJson(Json{{"lines", Json::array()}});
  // Despite the variable's name, an object stands where the list is expected. It goes to extra
  // whole, which differs from both no lines and an empty list.
  const auto listInLines = records::BankEntry::fromJson(Json{{"lines", Json::object()}});
  EXPECT_FALSE(noLines.lines.has_value());
  ASSERT_TRUE(emptyLines.lines.has_value());
  EXPECT_TRUE(emptyLines.lines->empty());
  EXPECT_FALSE(listInLines.lines.has_value());
  EXPECT_TRUE(listInLines.extra.at("lines").is_object());
}

TEST(RecordsFields, NumbersKeepTheirKind) {
  // 100 and 100.0 are equal as numbers but are written differently, so the record has to remember
  // which one was stored. The third value is 2^64 - 1, beyond any signed 64-bit integer, under a
  // name that Line does not model.
  const Json stored{{"debit", 100}, {"credit", 100.0}, {"big", std::uint64_t{18446744073709551615u}}};
  const auto l = records::Line::fromJson(stored);
  EXPECT_TRUE(l.debit.isInteger());
  EXPECT_FALSE(l.credit.isInteger());
  const Json back = l.toJson();
  EXPECT_TRUE(back.at("debit").is_number_integer());
  EXPECT_TRUE(back.at("credit").is_number_float());
  EXPECT_TRUE(back.at("big").is_number_unsigned());
  const auto negativeZero = records::Line::fromJson(Json{{"debit", -0.0}}).toJson();
  // -0.0 == 0.0 is true, so only the sign bit can show that the minus survived.
  EXPECT_TRUE(std::signbit(negativeZero.at("debit").get<double>()));
}

TEST(RecordsFields, NoObjectIsKeptAsStoredAndATypedFieldSetLaterWins) {
  // A list stored in place of an object is kept whole and written back as it was, while the
  // readers answer as for an empty record.
  const auto list = records::Od::fromJson(Json::array({1, 2}));
  EXPECT_TRUE(list.notObject);
  EXPECT_EQ(list.toJson(), Json::array({1, 2}));
  EXPECT_EQ(list.idText(), "");
  const auto null = records::BankEntry::fromJson(Json());
  EXPECT_TRUE(null.notObject);
  EXPECT_TRUE(null.toJson().is_null());

  auto l = records::Line::fromJson(Json{{"debit", "12,5"}, {"memo", Json::array()}});
  // The stored "12,5" sits in extra because it is text. On writing, the number set here must
  // replace it, while the untouched memo stays; otherwise an edit would be lost behind the old
  // value.
  l.debit = 3;
  l.account = "512001";
  EXPECT_EQ(json::canonical(l.toJson()), R"({"account":"512001","debit":3,"memo":[]})");

  records::BankEntry fresh;
  fresh.label = "Loyer";
  // Assigning null is not the same as leaving the field alone: the member is written as null,
  // whereas fields never set do not appear at all.
  fresh.validated = nullptr;
  EXPECT_EQ(json::canonical(fresh.toJson()), R"({"label":"Loyer","validated":null})");
}

// ---------------------------------------------------------------------------------------------------------
// The readers against the engine's.

namespace {

// A table for one record type R, pairing each stored member name with the typed reader that
// answers for it. The three lists are compared with ju::text, ju::number and ju::truthy in turn,
// so the list an entry is in decides which engine reader it must match.
template <class R>
struct Readers {
  std::vector<std::pair<const char*, std::function<std::string(const R&)>>> texts;
  std::vector<std::pair<const char*, std::function<double(const R&)>>> numbers;
  std::vector<std::pair<const char*, std::function<bool(const R&)>>> flags;
};

template <class R>
void expectSameReads(const Json& stored, const Readers<R>& readers, std::size_t& compared) {
  const R r = R::fromJson(stored);
  // Used in messages only, and cut short because some stored records are large.
  const std::string what = json::canonical(stored).substr(0, 200);
  for (const auto& [key, read] : readers.texts) EXPECT_EQ(read(r), ju::text(stored, key)) << key << " in " << what;
  for (const auto& [key, read] : readers.numbers) {
    const double ours = read(r), theirs = ju::number(stored, key, 0);
    // EXPECT_EQ takes -0.0 and 0.0 for equal, so the sign is compared on its own before the value.
    EXPECT_EQ(std::signbit(ours), std::signbit(theirs)) << key << " in " << what;
    EXPECT_EQ(ours, theirs) << key << " in " << what;
  }
  for (const auto& [key, read] : readers.flags) EXPECT_EQ(read(r), ju::truthy(stored, key)) << key << " in " << what;
  // Counts readers rather than records, which is what the minimum in the test below is measured
  // against.
  compared += readers.texts.size() + readers.numbers.size() + readers.flags.size();
}

// Both macros expand to the same text. The list they stand in sets the std::function type, and so
// whether the answer is a text or a number; the two names only show which is meant.
#define TEXT(R, key, fn) {key, [](const R& rec) { return rec.fn(); }}
#define NUMBER(R, key, fn) {key, [](const R& rec) { return rec.fn(); }}

// The braces hold texts, numbers and flags in that order, an empty pair meaning none. A key paired
// with the wrong reader does show up: on an object holding only a debit of 12, a creditAmount
// listed under "debit" would answer 0 against 12.
const Readers<records::Line> kLineReaders{
    {TEXT(records::Line, "account", accountText), TEXT(records::Line, "label", labelText),
     TEXT(records::Line, "compAuxNum", compAuxNumText), TEXT(records::Line, "compAuxLib", compAuxLibText),
     TEXT(records::Line, "lotId", lotIdText), TEXT(records::Line, "itemId", itemIdText),
     TEXT(records::Line, "lettrage", lettrageText)},
    {NUMBER(records::Line, "debit", debitAmount), NUMBER(records::Line, "credit", creditAmount)},
    {}};

// "validated" is listed twice on purpose: as a text it gives the stored date, as a flag it only
// says whether the entry counts as validated.
const Readers<records::BankEntry> kBankEntryReaders{
    {TEXT(records::BankEntry, "label", labelText), TEXT(records::BankEntry, "validated", validatedText),
     TEXT(records::BankEntry, "source", sourceText), TEXT(records::BankEntry, "linkedPretId", linkedPretIdText),
     TEXT(records::BankEntry, "bienId", bienIdText), TEXT(records::BankEntry, "lotId", lotIdText),
     TEXT(records::BankEntry, "dividendeTitreId", dividendeTitreIdText),
     TEXT(records::BankEntry, "associeName", associeNameText),
     TEXT(records::BankEntry, "fecImportId", fecImportIdText)},
    {},
    {{"validated", [](const records::BankEntry& r) { return r.isValidated(); }}}};

const Readers<records::Od> kOdReaders{
    {TEXT(records::Od, "id", idText), TEXT(records::Od, "date", dateText), TEXT(records::Od, "label", labelText),
     TEXT(records::Od, "pieceRef", pieceRefText), TEXT(records::Od, "journal", journalText),
     TEXT(records::Od, "validated", validatedText), TEXT(records::Od, "source", sourceText),
     TEXT(records::Od, "fecImportId", fecImportIdText),
     TEXT(records::Od, "linkedClotureYear", linkedClotureYearText),
     TEXT(records::Od, "linkedEcritureId", linkedEcritureIdText), TEXT(records::Od, "bienId", bienIdText),
     TEXT(records::Od, "linkedBienId", linkedBienIdText)},
    {},
    {{"validated", [](const records::Od& r) { return r.isValidated(); }}}};

const Readers<records::BankTransaction> kTransactionReaders{
    {TEXT(records::BankTransaction, "fitid", fitidText), TEXT(records::BankTransaction, "type", typeText),
     TEXT(records::BankTransaction, "date", dateText), TEXT(records::BankTransaction, "name", nameText),
     TEXT(records::BankTransaction, "memo", memoText),
     TEXT(records::BankTransaction, "dateReelle", dateReelleText),
     TEXT(records::BankTransaction, "fitidOrigine", fitidOrigineText)},
    {NUMBER(records::BankTransaction, "amount", amountValue)},
    {}};

// The bank's code, name and account lie one level deeper, out of reach of a plain member name, so
// the Kind::statement case below compares them by hand.
const Readers<records::Statement> kStatementReaders{
    {TEXT(records::Statement, "balanceDate", balanceDateText), TEXT(records::Statement, "currency", currencyText)},
    {NUMBER(records::Statement, "balance", balanceAmount)},
    {}};

// isPrimary is compared by truthiness, not by type, so a stored 1 must get the same answer from
// both sides.
const Readers<records::BankAccount> kAccountReaders{
    {TEXT(records::BankAccount, "id", idText), TEXT(records::BankAccount, "label", labelText),
     TEXT(records::BankAccount, "compte", compteText), TEXT(records::BankAccount, "bankName", bankNameText),
     TEXT(records::BankAccount, "accountNumber", accountNumberText),
     TEXT(records::BankAccount, "ownershipStart", ownershipStartText),
     TEXT(records::BankAccount, "ownershipEnd", ownershipEndText)},
    {NUMBER(records::BankAccount, "soldeOuverture", openingBalance)},
    {{"isPrimary", [](const records::BankAccount& r) { return r.isPrimaryAccount(); }}}};

// Built by a function because the amounts share one reader, amount(name), and their entries are
// added in a loop. "zz" is a name that no record models and has to read as the engine reads it.
Readers<records::Opening> openingReaders() {
  Readers<records::Opening> r{{TEXT(records::Opening, "notes", notesText)},
                              {},
                              {{"_manual", [](const records::Opening& o) { return o.isManual(); }}}};
  // The lambda copies name, since the loop variable is gone by the time it runs. The pointer
  // itself stays valid because it leads to a string literal.
  for (const char* name : {"creancesClients", "autresCreancesActif", "vmpDisponibilites", "soldeBanqueOuverture",
                           "caisse", "chargesConstateesAvance", "reserves", "reportANouveau", "fournisseurs",
                           "autresDettesPassif", "produitsConstatesAvance", "provisionsRisques", "isNMoinsUn",
                           "zz"})
    r.numbers.emplace_back(name, [name](const records::Opening& o) { return o.amount(name); });
  return r;
}

const Readers<records::FiscalYear> kFiscalYearReaders{
    {TEXT(records::FiscalYear, "id", idText), TEXT(records::FiscalYear, "label", labelText),
     TEXT(records::FiscalYear, "fiscalYearStart", startText), TEXT(records::FiscalYear, "fiscalYearEnd", endText)},
    {},
    {}};

// The declaration is compared as a flag only, whatever it contains.
const Readers<records::ClosedYear> kClosedYearReaders{
    {TEXT(records::ClosedYear, "closedAt", closedAtText), TEXT(records::ClosedYear, "fiscalYearStart", startText),
     TEXT(records::ClosedYear, "fiscalYearEnd", endText), TEXT(records::ClosedYear, "exerciceId", exerciceIdText)},
    {NUMBER(records::ClosedYear, "soldeIS", soldeISAmount)},
    {{"declaration", [](const records::ClosedYear& r) { return r.isDeclared(); }}}};

const Readers<records::Rule> kRuleReaders{
    {TEXT(records::Rule, "id", idText), TEXT(records::Rule, "pattern", patternText),
     TEXT(records::Rule, "flags", flagsText), TEXT(records::Rule, "account", accountText),
     TEXT(records::Rule, "label", labelText), TEXT(records::Rule, "sens", sensText),
     TEXT(records::Rule, "bienId", bienIdText), TEXT(records::Rule, "lotId", lotIdText),
     TEXT(records::Rule, "arbitrage", arbitrageText)},
    {},
    {}};

const Readers<records::LogRecord> kLogReaders{
    {TEXT(records::LogRecord, "id", idText), TEXT(records::LogRecord, "at", atText),
     TEXT(records::LogRecord, "qui", quiText), TEXT(records::LogRecord, "source", sourceText),
     TEXT(records::LogRecord, "cle", cleText), TEXT(records::LogRecord, "type", typeText),
     TEXT(records::LogRecord, "prec", precText), TEXT(records::LogRecord, "empreinte", empreinteText)},
    {},
    {}};

const Readers<records::CompanyIdentity> kCompanyReaders{
    {TEXT(records::CompanyIdentity, "denomination", denominationText),
     TEXT(records::CompanyIdentity, "regimeId", regimeIdText),
     TEXT(records::CompanyIdentity, "formeJuridique", formeJuridiqueText),
     TEXT(records::CompanyIdentity, "regimeFiscal", regimeFiscalText),
     TEXT(records::CompanyIdentity, "modeImposition", modeImpositionText),
     TEXT(records::CompanyIdentity, "siren", sirenText), TEXT(records::CompanyIdentity, "siret", siretText),
     TEXT(records::CompanyIdentity, "dateCloture", dateClotureText)},
    {NUMBER(records::CompanyIdentity, "capital", capitalAmount)},
    {}};

// Reader names and stored names differ here, for example disposalDateText for "dateCession" and
// crl for "crlAssujetti". The stored name on the left is the one the engine reads.
const Readers<records::Building> kBuildingReaders{
    {TEXT(records::Building, "id", idText), TEXT(records::Building, "label", labelText),
     TEXT(records::Building, "typologie", typologieText),
     TEXT(records::Building, "acquisitionDate", acquisitionDateText),
     TEXT(records::Building, "dateCession", disposalDateText)},
    {NUMBER(records::Building, "prix", price), NUMBER(records::Building, "frais", costs),
     NUMBER(records::Building, "prixCession", salePrice), NUMBER(records::Building, "fraisCession", saleCosts)},
    {{"crlAssujetti", [](const records::Building& r) { return r.crl(); }}}};

const Readers<records::Component> kComponentReaders{
    {TEXT(records::Component, "id", idText), TEXT(records::Component, "label", labelText)},
    {NUMBER(records::Component, "quotePart", share), NUMBER(records::Component, "duree", years)},
    {}};

// accountText reads "compteImmo" here but "account" on a Line; the same method name does not mean
// the same stored member.
const Readers<records::AssetItem> kAssetItemReaders{
    {TEXT(records::AssetItem, "id", idText), TEXT(records::AssetItem, "bienId", bienIdText),
     TEXT(records::AssetItem, "label", labelText), TEXT(records::AssetItem, "dateMiseEnService", inServiceText),
     TEXT(records::AssetItem, "compteImmo", accountText), TEXT(records::AssetItem, "source", sourceText),
     TEXT(records::AssetItem, "lotId", lotIdText), TEXT(records::AssetItem, "remplaceComposantId", replacesText)},
    {NUMBER(records::AssetItem, "montant", amount)},
    {}};

// Members for which the loan supplies a default, such as its duration or accounts, are left out:
// ju::text and ju::number are called without those defaults and would differ on an empty loan.
// ALoanReadsTheDefaultsOfANewLoan covers them.
const Readers<records::Loan> kLoanReaders{
    {TEXT(records::Loan, "id", idText), TEXT(records::Loan, "label", labelText),
     TEXT(records::Loan, "numero", numeroText), TEXT(records::Loan, "bienId", bienIdText),
     TEXT(records::Loan, "dateFirstEcheance", firstDueDateText),
     TEXT(records::Loan, "dateDisbursement", disbursementDateText),
     TEXT(records::Loan, "bankAccountId", bankAccountIdText), TEXT(records::Loan, "pattern", patternText)},
    {NUMBER(records::Loan, "capitalInitial", capitalAmount), NUMBER(records::Loan, "tauxAnnuel", annualRate),
     NUMBER(records::Loan, "differeMois", deferralMonths),
     NUMBER(records::Loan, "assuranceMensuelle", monthlyInsurance),
     NUMBER(records::Loan, "assuranceTauxAnnuel", insuranceRate),
     NUMBER(records::Loan, "coutFinancement", financingCost),
     NUMBER(records::Loan, "tauxPrelevement", withholdingRate), NUMBER(records::Loan, "dureeMaxMois", maxMonths)},
    {}};

const Readers<records::LoanRow> kLoanRowReaders{
    {TEXT(records::LoanRow, "date", dateText), TEXT(records::LoanRow, "phase", phaseText)},
    {NUMBER(records::LoanRow, "num", number), NUMBER(records::LoanRow, "annee", year),
     NUMBER(records::LoanRow, "mensualite", instalment), NUMBER(records::LoanRow, "assurance", insurance),
     NUMBER(records::LoanRow, "interets", interest), NUMBER(records::LoanRow, "capital", capitalAmount),
     NUMBER(records::LoanRow, "crd", outstanding)},
    {}};

#undef TEXT
#undef NUMBER

// Picks the table for a kind known only at run time. The calls inside pass a Json first instead of
// a Kind, so they resolve to the template above and not back to this function.
void expectSameReads(Kind k, const Json& v, std::size_t& compared) {
  // Static, so the table is built on the first call only; this function runs once for every pair
  // of value and kind.
  static const auto kOpeningReaders = openingReaders();
  // There is no default branch, so a compiler that checks enum switches can point out a kind added
  // later. Such a kind needs a table and a case here before its readers are compared.
  switch (k) {
    case Kind::line: return expectSameReads(v, kLineReaders, compared);
    case Kind::bankEntry: return expectSameReads(v, kBankEntryReaders, compared);
    case Kind::od: return expectSameReads(v, kOdReaders, compared);
    case Kind::bankTransaction: return expectSameReads(v, kTransactionReaders, compared);
    case Kind::statement: {
      const auto s = records::Statement::fromJson(v);
      // The edge cases include a bank stored as a plain text, where both sides still have to give
      // the same answer.
      EXPECT_EQ(s.bankCodeText(), ju::text(ju::objectRef(v, "bank"), "id"));
      EXPECT_EQ(s.bankNameText(), ju::text(ju::objectRef(v, "bank"), "name"));
      EXPECT_EQ(s.bankAccountText(), ju::text(ju::objectRef(v, "bank"), "account"));
      return expectSameReads(v, kStatementReaders, compared);
    }
    case Kind::bankAccount: return expectSameReads(v, kAccountReaders, compared);
    case Kind::fiscalYear: return expectSameReads(v, kFiscalYearReaders, compared);
    case Kind::closedYear: return expectSameReads(v, kClosedYearReaders, compared);
    case Kind::opening: return expectSameReads(v, kOpeningReaders, compared);
    case Kind::rule: return expectSameReads(v, kRuleReaders, compared);
    case Kind::logRecord: return expectSameReads(v, kLogReaders, compared);
    case Kind::companyIdentity: return expectSameReads(v, kCompanyReaders, compared);
    case Kind::building: return expectSameReads(v, kBuildingReaders, compared);
    case Kind::component: return expectSameReads(v, kComponentReaders, compared);
    case Kind::assetItem: return expectSameReads(v, kAssetItemReaders, compared);
    case Kind::loan: return expectSameReads(v, kLoanReaders, compared);
    case Kind::loanRow: return expectSameReads(v, kLoanRowReaders, compared);
  }
}

}  // namespace

TEST(RecordsReaders, AnswerWhatTheEngineReadsOnTheSameValues) {
  std::size_t compared = 0;
  // The edge cases as every record.
  for (const Json& v : edgeObjects())
    for (Kind k : records::kAllKinds) expectSameReads(k, v, compared);
  // Every record of the demonstration company and of the JSON in the test sources.
  Books b;
  auto added = ledger::addDemoCompany(b.ws, b.ctx);
  ASSERT_TRUE(added.ok());
  std::vector<Json> trees{ledger::demoSession(), store::toJson(added.value().workspace)};
  for (auto& [where, v] : jsonInTestSources()) trees.push_back(std::move(v));
  // Filled from the stored trees only. The edge cases above use every kind by construction and
  // would make the last check meaningless.
  std::set<Kind> seen;
  for (const Json& tree : trees)
    records::forEachRecord(tree, [&](Kind k, const Json& v, const std::string&) {
      seen.insert(k);
      // The callback gets each nested record with its kind, so lines inside entries and rows
      // inside loans are compared on their own.
      expectSameReads(k, v, compared);
    });
  // Fails if the tables or the sources of values shrink until the comparison proves little, even
  // though each single read agrees.
  EXPECT_GT(compared, 100000u);
  // Asks for at least one real sample of each kind. A newly added kind needs stored JSON in the
  // demonstration or the test sources, and the message names the one that is missing.
  for (Kind k : records::kAllKinds) EXPECT_TRUE(seen.count(k)) << "no stored " << records::kindName(k) << " read";
}

TEST(RecordsReaders, ALoanReadsTheDefaultsOfANewLoan) {
  // An empty object stands for a loan with nothing filled in, so each answer below is the reader's
  // own default and not a stored value.
  const auto bare = records::Loan::fromJson(Json::object());
  EXPECT_EQ(bare.modeText(), "auto");
  EXPECT_EQ(bare.typeText(), "amortissable");
  EXPECT_EQ(bare.durationMonths(), 240);
  EXPECT_EQ(bare.periodicityText(), "mensuel");
  EXPECT_EQ(bare.deferralTypeText(), "aucun");
  EXPECT_EQ(bare.insuranceModeText(), "fixe");
  EXPECT_EQ(bare.loanAccountText(), "164100");
  EXPECT_EQ(bare.interestAccountText(), "661100");
  EXPECT_EQ(bare.insuranceAccountText(), "616000");
  EXPECT_TRUE(bare.rows().empty());
  EXPECT_TRUE(bare.disbursementKeys().empty());
  // The older name of the loan account, an empty text passed over, French numbers.
  const auto old = records::Loan::fromJson(
      Json{{"compteEmprunt", ""}, {"compte", "164200"}, {"dureeMois", "180"}, {"capitalInitial", "1 234,5"}});
  // The empty compteEmprunt does not count as an answer. The reader goes on to the older compte,
  // and would end at the default 164100 only if that gave nothing either.
  EXPECT_EQ(old.loanAccountText(), "164200");
  EXPECT_EQ(old.durationMonths(), 180);
  EXPECT_EQ(old.capitalAmount(), 1234.5);
  // A row's amount for matching: its parts, else its instalment.
  EXPECT_EQ(records::LoanRow::fromJson(Json{{"capital", 100}, {"interets", 20.5}, {"mensualite", 1}}).matchAmount(),
            120.5);
  // With a capital of 0 and no interest the parts come to 0, so the instalment of 99.9 is used.
  EXPECT_EQ(records::LoanRow::fromJson(Json{{"capital", 0}, {"mensualite", 99.9}}).matchAmount(), 99.9);
}
