/*
 * Builds CSV text in memory, one row at a time. Both row overloads pass each cell through
 * formatCell, which applies the formula guard and the quoting, and append to one buffer that the
 * caller reads or takes at the end.
 */
#include "core/csv.hpp"

namespace corvanel::csv {

namespace {

// Characters that make a spreadsheet read the cell as a formula (or hide one behind a control character).
bool looksLikeFormula(std::string_view v) {
  if (v.empty()) return false;
  switch (v.front()) {
    case '=': case '+': case '-': case '@': case '\t': case '\r':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string formatCell(const Cell& cell, const Options& options) {
  // The apostrophe goes in before quoting, so it ends up inside the quotes. An untrusted "-12"
  // becomes "'-12", while a trusted one stays a number.
  std::string v = cell.untrusted && looksLikeFormula(cell.value) ? "'" + cell.value : cell.value;
  const bool quote = options.quoteAll || v.find_first_of(std::string{options.separator, '"', '\r', '\n'}) !=
                                             std::string::npos;
  if (!quote) return v;
  std::string out;
  out.reserve(v.size() + 2);
  out.push_back('"');
  for (char c : v) {
    // A quote inside the cell is doubled, so a"b is written as "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Writer::Writer(Options options) : opt_(std::move(options)) {
  // Written once at construction, since the mark only counts as the first bytes of the text.
  if (opt_.byteOrderMark) out_ = "\xEF\xBB\xBF";
}

void Writer::row(const std::vector<Cell>& cells) {
  for (std::size_t k = 0; k < cells.size(); ++k) {
    if (k > 0) out_.push_back(opt_.separator);
    out_ += formatCell(cells[k], opt_);
  }
  out_ += opt_.lineEnd;
}

void Writer::row(const std::vector<std::string>& cells) {
  for (std::size_t k = 0; k < cells.size(); ++k) {
    if (k > 0) out_.push_back(opt_.separator);
    out_ += formatCell(Cell{cells[k], false}, opt_);
  }
  out_ += opt_.lineEnd;
}

}  // namespace corvanel::csv
