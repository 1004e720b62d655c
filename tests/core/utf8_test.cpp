#include <gtest/gtest.h>

#include "core/utf8.hpp"

using namespace corvanel;

TEST(Utf8, IsValidWhereverTheFaultSitsInTheText) {
  // The long ASCII runs put the fault after, across and inside the eight-byte steps.
  const std::string run = "JournalCode|Libellé du compte 512000|";
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {run + run, true},
      {run + "\xEF\xBF\xBD", true},             // a real U+FFFD
      {run + "\xE9t\xE9", false},               // windows-1252 "été"
      {"abcdefg\xC3", false},                   // cut in the last byte
      {"abcdefgh\xC3\xA9", true},               // starts right after a full step
      {"abcdefgh" + run + "\xC0\xAF", false},   // overlong "/"
      {"abcdefgh" + run + "\xED\xA0\x80", false},  // a lone surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::isValid(c.text), c.valid) << c.text;
}
