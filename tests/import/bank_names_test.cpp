/*
 * Checks how a bank account gets the name shown to the user. The first test covers the lookups by
 * bank code and by provider; the second gives whole account objects to bankDisplayName, which has
 * to choose between the several names an account may carry. Each case is independent and is
 * described by a short text printed on failure.
 */
#include "import/bank_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace corvanel;
using namespace corvanel::import;

namespace {

TEST(BankNames, CodesAndProviders) {
  EXPECT_EQ(bankNameForCode("30002"), "LCL");
  EXPECT_EQ(bankNameForCode("10907"), "Caisse d'Épargne");
  EXPECT_EQ(bankNameForCode("12579"), "Crédit Mutuel");
  EXPECT_EQ(bankNameForCode("99999"), "Banque 99999");
  // An empty code shows a dash, written here as UTF-8 bytes.
  EXPECT_EQ(bankNameForCode(""), "Banque \xE2\x80\x94");
  EXPECT_EQ(knownBankName("3000"), "");
  EXPECT_EQ(providerDisplayName("shopify"), "Shopify Payments");
  EXPECT_EQ(providerDisplayName(" GoCardless "), "GoCardless");
  // An unknown provider gives an empty string, not its raw id, so the caller can try another
  // source.
  EXPECT_EQ(providerDisplayName("revolut"), "");
}

TEST(BankNames, DisplayName) {
  struct Case {
    const char* what;
    Json account;
    std::optional<int> ordinal;
    std::string name;
  };
  // The cases follow the order of preference: a real label, the provider, a bank name, the name
  // for the bank code, then "Compte" with the ordinal if there is one. A name such as "Banque
  // 30003" merely repeats a code, so it gives way to the code's name. In a French IBAN the code is
  // the five digits after the first four characters: FR76 20041 gives 20041, La Banque Postale.
  const std::vector<Case> cases{
      {"label", {{"label", "BNP Compte courant"}, {"bankName", "BNP Paribas"}}, 2, "BNP Compte courant"},
      {"placeholder label gives way to the bank",
       {{"label", "Compte principal"}, {"bankName", "Crédit Agricole"}}, std::nullopt, "Crédit Agricole"},
      {"placeholder in any case", {{"label", "COMPTE 2"}, {"bankName", "LCL"}}, std::nullopt, "LCL"},
      {"not a placeholder", {{"label", "compte 2b"}, {"bankName", "LCL"}}, std::nullopt, "compte 2b"},
      {"not a placeholder either", {{"label", "Compte pro"}}, std::nullopt, "Compte pro"},
      {"provider before the bank",
       {{"label", "compte 3"}, {"bankName", "Banque 16958"}, {"apiSync", {{"provider", "qonto"}}}}, std::nullopt,
       "Qonto"},
      {"unknown provider", {{"apiSync", {{"provider", "revolut"}}}, {"bankName", "Revolut"}}, std::nullopt,
       "Revolut"},
      {"statement's bank name", {{"parsed", {{"bank", {{"id", "X"}, {"name", "Boursorama"}}}}}}, std::nullopt,
       "Boursorama"},
      {"code-only name: the code's name",
       {{"bankName", "Banque 30003"}, {"parsed", {{"bank", {{"id", "30003"}, {"name", "Banque 30003"}}}}}},
       std::nullopt, "Société Générale"},
      {"unknown code", {{"bankName", "Banque 12345"}, {"parsed", {{"bank", {{"id", "12345"}}}}}}, 4, "Compte 4"},
      {"code from the IBAN",
       {{"accountNumber", "fr76 2004 1010 0501 2345 6A02 068"},
        {"parsed", {{"bank", {{"id", ""}, {"name", "Banque \xE2\x80\x94"}}}}}},
       std::nullopt, "La Banque Postale"},
      {"code from the statement's IBAN", {{"parsed", {{"bank", {{"id", "ABC"}, {"account", "FR7630004000"}}}}}},
       std::nullopt, "BNP Paribas"},
      {"foreign IBAN", {{"accountNumber", "DE89370400440532013000"}}, std::nullopt, "Compte"},
      {"nothing at all", Json::object(), 2, "Compte 2"},
      {"not even an object", Json(nullptr), std::nullopt, "Compte"},
  };
  for (const auto& c : cases) EXPECT_EQ(bankDisplayName(c.account, c.ordinal), c.name) << c.what;
}

}  // namespace
