#pragma once
// CSV text for exports. Cells that come from outside data (bank labels, file names, partner names) are
// guarded against spreadsheet formulas: a text starting with = + - @, a tab or a carriage return gets a
// leading apostrophe.
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::csv {

struct Cell {
  std::string value;
  bool untrusted = false;  // true: the formula guard applies
};

inline Cell trusted(std::string v) { return Cell{std::move(v), false}; }
inline Cell outside(std::string v) { return Cell{std::move(v), true}; }

struct Options {
  char separator = ';';
  std::string lineEnd = "\r\n";
  bool byteOrderMark = false;  // UTF-8 BOM first, for spreadsheets that need it
  bool quoteAll = false;       // quote every cell, not only those that need it
};

class Writer {
 public:
  explicit Writer(Options options = {});
  void row(const std::vector<Cell>& cells);
  // Convenience for rows of trusted text (headers, formatted amounts).
  void row(const std::vector<std::string>& cells);
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  Options opt_;
  std::string out_;
};

// One cell as written: guard, then quotes when it holds the separator, a quote, CR or LF.
std::string formatCell(const Cell& cell, const Options& options);

}  // namespace corvanel::csv
