/*
 * Checks the text of a FEC against the layout it must have and returns its faults as French
 * sentences, an empty list meaning none was found. One pass cuts the content into lines, compares
 * the header, then tests each data line field by field while adding its amounts to its entry.
 * Balance and numbering are judged after that pass, since the lines of an entry need not follow
 * one another. Amounts are compared as whole cents, so no rounding enters the balance test. A
 * fault does not stop the reading, except that a file without lines returns at once.
 */
#include "import/fec_check.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/date.hpp"

namespace corvanel::import {

namespace {

// Both the expected header, matched exactly and in this order, and the column names quoted in
// faults.
constexpr std::array<std::string_view, 18> kColumns = {
    "JournalCode", "JournalLib", "EcritureNum", "EcritureDate", "CompteNum",   "CompteLib",
    "CompAuxNum",  "CompAuxLib", "PieceRef",    "PieceDate",    "EcritureLib", "Debit",
    "Credit",      "EcritureLet", "DateLet",    "ValidDate",    "Montantdevise", "Idevise"};
// Positions in kColumns: the two lists must keep the same order. The last two columns have no
// constant because no check reads them.
enum : std::size_t {
  kJournalCode, kJournalLib, kEcritureNum, kEcritureDate, kCompteNum, kCompteLib, kCompAuxNum, kCompAuxLib,
  kPieceRef, kPieceDate, kEcritureLib, kDebit, kCredit, kEcritureLet, kDateLet, kValidDate
};
// Fields every line must fill.
constexpr std::size_t kMandatory[] = {kJournalCode, kJournalLib, kEcritureNum, kEcritureDate, kCompteNum, kCompteLib,
                                      kPieceRef,    kPieceDate,  kEcritureLib, kDebit,        kCredit,    kValidDate};

// The loop runs one step past the end so that the last field is pushed too: n separators give n +
// 1 fields, and an empty line gives one empty field. The fields are views into the line.
std::vector<std::string_view> split(std::string_view line, char sep) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= line.size(); ++i)
    if (i == line.size() || line[i] == sep) {
      out.push_back(line.substr(from, i - from));
      from = i + 1;
    }
  return out;
}

// The length is tested first, so "2024-12-31" is refused whatever the parser would accept.
bool validDate(std::string_view s) { return s.size() == 8 && date::parseCompact(s).has_value(); }

// Cents of an amount written with a decimal comma ("1234,56", "0,5", "12"); -1 when malformed or negative.
std::int64_t amountCents(std::string_view s) {
  if (s.empty() || s.size() > 18) return -1;
  std::int64_t units = 0, cents = 0;
  std::size_t i = 0;
  int intDigits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++intDigits) units = units * 10 + (s[i] - '0');
  if (intDigits == 0) return -1;
  if (i == s.size()) return units * 100;
  // A decimal point, a blank or a sign ends up refused: "1 234,56" stops at the blank, and "-5"
  // has already failed for want of a leading digit.
  if (s[i] != ',') return -1;
  ++i;
  int frac = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++frac) cents = cents * 10 + (s[i] - '0');
  if (i != s.size() || frac == 0 || frac > 2) return -1;
  // A single decimal counts tenths: "0,5" reads 5, which becomes 50 cents.
  if (frac == 1) cents *= 10;
  return units * 100 + cents;
}

// Trailing digits of an entry number ("BQ000012" -> 12); -1 without any.
long long trailingNumber(std::string_view s) {
  std::size_t i = s.size();
  while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
  // Seventeen digits at most keep the value, and the value plus one, within a long long; a longer
  // run counts as no number.
  if (i == s.size() || s.size() - i > 17) return -1;
  long long v = 0;
  for (; i < s.size(); ++i) v = v * 10 + (s[i] - '0');
  return v;
}

std::string euros(std::int64_t cents) {
  const bool neg = cents < 0;
  // The sign is taken off first because the remainder of a negative number is negative: -5 gives
  // "-0,05".
  if (neg) cents = -cents;
  std::string f = std::to_string(cents % 100);
  if (f.size() < 2) f.insert(0, "0");
  return (neg ? "-" : "") + std::to_string(cents / 100) + "," + f;
}

}  // namespace

std::vector<std::string> checkFec(std::string_view content, std::string_view yearStart, std::string_view yearEnd,
                                  std::size_t maxFaults) {
  std::vector<std::string> faults;
  std::size_t more = 0;
  const auto fault = [&](std::string f) {
    if (faults.size() < maxFaults) faults.push_back(std::move(f));
    else ++more;
  };
  if (content.substr(0, 3) == "\xEF\xBB\xBF") {
    fault("Le fichier commence par une marque d'ordre des octets (BOM).");
    // Left in place, the mark would stick to the first column name and make the header fail as
    // well.
    content.remove_prefix(3);
  }
  std::vector<std::string_view> lines;
  for (std::size_t from = 0; from < content.size();) {
    std::size_t e = content.find('\n', from);
    if (e == std::string_view::npos) e = content.size();
    std::string_view l = content.substr(from, e - from);
    // Lines ending in CR LF and in LF alone thus read the same.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    from = e + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return {"Fichier vide : ni en-tête ni écriture."};

  // Tab is chosen when the header holds a tab and no "|"; the header's choice then applies to
  // every line.
  const char sep = lines[0].find('\t') != std::string_view::npos && lines[0].find('|') == std::string_view::npos ? '\t' : '|';
  const auto header = split(lines[0], sep);
  bool headerOk = header.size() == kColumns.size();
  for (std::size_t i = 0; headerOk && i < header.size(); ++i) headerOk = header[i] == kColumns[i];
  if (!headerOk) {
    std::string expected;
    for (auto c : kColumns) expected += (expected.empty() ? "" : "|") + std::string(c);
    fault("En-tête non conforme : les 18 colonnes attendues, dans cet ordre, sont " + expected + ".");
  }
  if (lines.size() < 2) fault("Aucune écriture après l'en-tête.");

  struct EntrySums {
    std::int64_t debit = 0, credit = 0;
    std::size_t firstLine = 0;
  };
  // Keyed by journal code and entry number without the date, unlike groupFecEntries: lines of one
  // number on two dates are summed together.
  std::map<std::pair<std::string, std::string>, EntrySums> entries;
  // Keys in order of first appearance, so that balance faults follow the file rather than the
  // map's sorting.
  std::vector<std::pair<std::string, std::string>> order;
  std::map<std::string, std::vector<std::pair<std::string, std::size_t>>> numbersByJournal;

  for (std::size_t n = 1; n < lines.size(); ++n) {
    // Counts every line of the file, the header being 1. Blank lines count too, unlike in
    // FecLine::lineNumber.
    const std::string at = "Ligne " + std::to_string(n + 1) + " : ";
    if (lines[n].empty()) {
      fault(at + "ligne vide.");
      continue;
    }
    const auto f = split(lines[n], sep);
    if (f.size() != kColumns.size()) {
      fault(at + std::to_string(f.size()) + " champs au lieu de 18.");
      continue;
    }
    // An empty mandatory field is reported here once; the checks below skip empty fields so as not
    // to report it again.
    for (std::size_t c : kMandatory)
      if (f[c].empty()) fault(at + "champ " + std::string(kColumns[c]) + " vide.");
    if (!f[kEcritureDate].empty()) {
      if (!validDate(f[kEcritureDate])) {
        fault(at + "EcritureDate invalide « " + std::string(f[kEcritureDate]) + " ».");
      } else if ((!yearStart.empty() && f[kEcritureDate] < yearStart) ||
                 (!yearEnd.empty() && f[kEcritureDate] > yearEnd)) {
        fault(at + "EcritureDate " + std::string(f[kEcritureDate]) + " hors de l'exercice.");
      }
    }
    for (std::size_t c : {kPieceDate, kValidDate, kDateLet})
      if (!f[c].empty() && !validDate(f[c]))
        fault(at + std::string(kColumns[c]) + " invalide « " + std::string(f[c]) + " ».");
    // Three outcomes: -1 for an unreadable amount, 0 for an empty or zero one, else the cents.
    const std::int64_t d = f[kDebit].empty() ? 0 : amountCents(f[kDebit]);
    const std::int64_t k = f[kCredit].empty() ? 0 : amountCents(f[kCredit]);
    if (d < 0) fault(at + "montant Debit non conforme « " + std::string(f[kDebit]) + " » (positif, virgule décimale).");
    if (k < 0) fault(at + "montant Credit non conforme « " + std::string(f[kCredit]) + " » (positif, virgule décimale).");
    if (d > 0 && k > 0) fault(at + "montant au débit et au crédit sur la même ligne.");
    // Asks for both fields to be filled, since an empty one already has its own fault.
    if (d == 0 && k == 0 && !f[kDebit].empty() && !f[kCredit].empty()) fault(at + "ligne sans montant.");

    std::pair<std::string, std::string> key{std::string(f[kJournalCode]), std::string(f[kEcritureNum])};
    auto [it, inserted] = entries.try_emplace(key, EntrySums{0, 0, n + 1});
    // An entry's number is noted at its first line alone, so its further lines do not look like
    // repeats in the numbering check.
    if (inserted) {
      order.push_back(key);
      numbersByJournal[key.first].emplace_back(key.second, n + 1);
    }
    // An unreadable amount adds nothing to the sums, so its entry may be reported as unbalanced
    // too.
    it->second.debit += d > 0 ? d : 0;
    it->second.credit += k > 0 ? k : 0;
  }

  for (const auto& key : order) {
    const EntrySums& s = entries[key];
    if (s.debit != s.credit)
      fault("Écriture " + key.first + " " + key.second + " (ligne " + std::to_string(s.firstLine) +
            ") déséquilibrée : débit " + euros(s.debit) + ", crédit " + euros(s.credit) + ".");
  }
  for (const auto& [journal, numbers] : numbersByJournal) {
    // -1 means there is no number to follow: a journal may start at any number, and the one after
    // an unnumbered entry is accepted as it comes.
    long long previous = -1;
    for (const auto& [num, line] : numbers) {
      const long long v = trailingNumber(num);
      if (v < 0) {
        fault("Journal " + journal + " : numéro d'écriture « " + num + " » sans numéro d'ordre (ligne " +
              std::to_string(line) + ").");
        previous = -1;
        continue;
      }
      if (previous >= 0 && v != previous + 1)
        fault("Journal " + journal + " : numérotation discontinue, « " + num + " » (ligne " + std::to_string(line) +
              ") suit le numéro " + std::to_string(previous) + ".");
      // Moves on even after a break, so one gap gives one fault: with 1, 2, 5, 6 the 5 is reported
      // and the 6 is not.
      previous = v;
    }
  }
  // Added past the cap, so the list can hold maxFaults + 1 texts.
  if (more) faults.push_back("… et " + std::to_string(more) + " autre(s) anomalie(s).");
  return faults;
}

}  // namespace corvanel::import
