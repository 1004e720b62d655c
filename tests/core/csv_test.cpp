/*
 * Pins the exact text the CSV code produces, first for single cells through formatCell, then for
 * whole documents through Writer. A leading formula character gets an apostrophe when the cell was
 * built by outside() and stays as it is when built by trusted(), while the options settle the
 * separator and the quotes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/csv.hpp"

using namespace corvanel::csv;

TEST(CsvCell, GuardAndQuoting) {
  const Options semicolon;
  Options comma;
  comma.separator = ',';
  Options all;
  all.quoteAll = true;
  // The guard's apostrophe does not replace quoting: outside "\rcaché" gains the apostrophe and,
  // still holding a carriage return, is quoted as well.
  const struct {
    Cell cell;
    const Options& options;
    const char* out;
  } cases[] = {
      {trusted("plain"), semicolon, "plain"},
      {trusted(""), semicolon, ""},
      {trusted("a;b"), semicolon, "\"a;b\""},
      {trusted("a;b"), comma, "a;b"},
      {trusted("1,5"), comma, "\"1,5\""},
      {trusted("dit \"oui\""), semicolon, "\"dit \"\"oui\"\"\""},
      {trusted("ligne\nsuite"), semicolon, "\"ligne\nsuite\""},
      {trusted("fin\r"), semicolon, "\"fin\r\""},
      {trusted("x"), all, "\"x\""},
      {trusted(""), all, "\"\""},
      // Formula guard: only on outside data, and only on the first character.
      {trusted("-1 234,50"), semicolon, "-1 234,50"},
      {trusted("=SUM(A1)"), semicolon, "=SUM(A1)"},
      {outside("=SUM(A1)"), semicolon, "'=SUM(A1)"},
      {outside("+33 1 23"), semicolon, "'+33 1 23"},
      {outside("-VIR SEPA"), semicolon, "'-VIR SEPA"},
      {outside("@cmd"), semicolon, "'@cmd"},
      {outside("\tcaché"), semicolon, "'\tcaché"},
      {outside("\rcaché"), semicolon, "\"'\rcaché\""},
      {outside("=HYPERLINK(\"x\";\"y\")"), semicolon, "\"'=HYPERLINK(\"\"x\"\";\"\"y\"\")\""},
      {outside("a=b"), semicolon, "a=b"},
      {outside(" =1"), semicolon, " =1"},
      {outside(""), semicolon, ""},
      {outside("'déjà"), semicolon, "'déjà"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatCell(c.cell, c.options), c.out) << c.cell.value;
}

TEST(CsvWriter, RowsLineEndsAndBom) {
  Writer plain;
  plain.row(std::vector<std::string>{"Date", "Libellé", "Montant"});
  plain.row({trusted("2024-01-31"), outside("=1+1"), trusted("-12,50")});
  // A row without cells still writes its line end, hence the last \r\n expected below.
  plain.row(std::vector<Cell>{});
  EXPECT_EQ(plain.text(), "Date;Libellé;Montant\r\n2024-01-31;'=1+1;-12,50\r\n\r\n");

  Options o;
  o.byteOrderMark = true;
  o.lineEnd = "\n";
  o.separator = ',';
  Writer bom(o);
  bom.row(std::vector<std::string>{"a", "b,c"});
  bom.row(std::vector<std::string>{"d"});
  // The literal is split after \xBF because a hex escape swallows the hex digits that follow, here
  // the a.
  EXPECT_EQ(bom.take(), "\xEF\xBB\xBF" "a,\"b,c\"\nd\n");
}
