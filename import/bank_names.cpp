/*
 * Finds a readable name for a bank account held as JSON, going from the account's own label to its
 * sync provider, its stored bank name, its bank code and at last a generic word. Placeholder
 * labels and names made from a code are passed over so that a later source can do better. Fields
 * are read as text through textAt, where a missing or mistyped one counts as empty and simply
 * leads to the next source.
 */
#include "import/bank_names.hpp"

#include <array>
#include <cctype>
#include <utility>


namespace corvanel::import {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kBanks{{
    {"10907", "Caisse d'Épargne"},
    {"11808", "BNP Paribas"},
    {"12548", "Crédit Mutuel"},
    {"12579", "Crédit Mutuel"},
    {"16958", "Qonto"},
    {"17806", "Crédit Agricole"},
    {"20041", "La Banque Postale"},
    {"30001", "Banque de France"},
    {"30002", "LCL"},
    {"30003", "Société Générale"},
    {"30004", "BNP Paribas"},
    {"30056", "HSBC"},
    {"40978", "Banque Populaire"},
}};

// Identifiers must be in lower case, because providerDisplayName lowers its argument before
// comparing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kProviders{{
    {"qonto", "Qonto"},
    {"shopify", "Shopify Payments"},
    {"mollie", "Mollie"},
    {"paypal", "PayPal"},
    {"stripe", "Stripe"},
    {"sumup", "SumUp"},
    {"gocardless", "GoCardless"},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for the negative values a plain char can take on
  // accented bytes.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

std::string textAt(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "compte principal" or "compte {digits}", any case: a label that names nothing.
bool isPlaceholderLabel(std::string_view label) {
  const std::string l = lower(trim(label));
  if (l == "compte principal") return true;
  constexpr std::string_view prefix = "compte ";
  // "Compte 12" is a placeholder, while "Compte 12a" is kept as a real label.
  return l.size() > prefix.size() && l.compare(0, prefix.size(), prefix) == 0 &&
         allDigits(std::string_view(l).substr(prefix.size()));
}

// "Banque" followed only by digits or dashes (blanks between them allowed): a name made from a code.
bool isCodeOnlyBankName(std::string_view name) {
  // The match on "Banque" is case-sensitive. "Banque 30004" qualifies, "Banque Populaire" stops at
  // the P, and "Banque" alone fails because no code character was seen.
  const std::string n = trim(name);
  if (n.rfind("Banque", 0) != 0) return false;
  bool any = false;
  for (std::size_t i = 6; i < n.size(); ++i) {
    const char c = n[i];
    if (c == ' ') continue;
    if (isDigit(c) || c == '-') {
      any = true;
      continue;
    }
    // "—" (U+2014) stands for a missing code.
    if (n.compare(i, 3, "\xE2\x80\x94") == 0) {
      any = true;
      // The loop's own increment skips the third byte of the dash.
      i += 2;
      continue;
    }
    return false;
  }
  return any;
}

// The bank code inside a French IBAN: the five digits after "FR" and the two check digits.
std::string codeFromIban(std::string_view accountNumber) {
  std::string compact;
  for (char c : accountNumber)
    if (c != ' ') compact += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Nine characters are the country code, two check digits and the five-digit bank code: "FR76
  // 3000 4000" compacts to "FR7630004000" and gives "30004".
  if (compact.size() < 9 || compact.compare(0, 2, "FR") != 0) return {};
  const std::string_view code = std::string_view(compact).substr(4, 5);
  return allDigits(std::string_view(compact).substr(2, 2)) && allDigits(code) ? std::string(code) : std::string();
}

}  // namespace

std::string knownBankName(std::string_view code) {
  for (const auto& [c, name] : kBanks)
    if (c == code) return std::string(name);
  return {};
}

std::string bankNameForCode(std::string_view code) {
  if (code.empty()) return "Banque \xE2\x80\x94";
  const std::string known = knownBankName(code);
  // An unlisted code such as 99999 gives "Banque 99999", a form isCodeOnlyBankName recognises, so
  // bankDisplayName does not take it for a real name.
  return known.empty() ? "Banque " + std::string(code) : known;
}

std::string providerDisplayName(std::string_view provider) {
  const std::string p = lower(trim(provider));
  for (const auto& [id, name] : kProviders)
    if (id == p) return std::string(name);
  return {};
}

std::string bankDisplayName(const Json& account, std::optional<int> ordinal) {
  const std::string label = trim(textAt(account, "label"));
  if (!label.empty() && !isPlaceholderLabel(label)) return label;

  if (account.is_object() && account.contains("apiSync")) {
    const std::string provider = providerDisplayName(textAt(account["apiSync"], "provider"));
    // An unlisted provider does not end the search; the bank fields are tried next.
    if (!provider.empty()) return provider;
  }

  // Null stands in for an absent object, so the textAt calls below need no further checks.
  const Json parsed = account.is_object() && account.contains("parsed") ? account["parsed"] : Json();
  const Json bank = parsed.is_object() && parsed.contains("bank") ? parsed["bank"] : Json();
  std::string name = trim(textAt(account, "bankName"));
  if (name.empty()) name = trim(textAt(bank, "name"));
  if (!name.empty() && !isCodeOnlyBankName(name)) return name;

  std::string code = textAt(bank, "id");
  // The stored id is used only when it is five digits; otherwise the code comes from the IBAN. A
  // five-digit id missing from kBanks does not fall back to the IBAN.
  if (!(code.size() == 5 && allDigits(code))) {
    std::string number = textAt(account, "accountNumber");
    if (number.empty()) number = textAt(bank, "account");
    code = codeFromIban(number);
  }
  const std::string known = code.empty() ? std::string() : knownBankName(code);
  if (!known.empty()) return known;

  // Reached when no source gave a name: ordinal 2 gives "Compte 2".
  return ordinal ? "Compte " + std::to_string(*ordinal) : std::string("Compte");
}

}  // namespace corvanel::import
