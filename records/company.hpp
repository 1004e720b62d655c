#pragma once
// The company's identity (`societe`), its categorisation rules (items of `rules`) and its modification log
// (items of `journalModifs`). See records/field.hpp for how fields are held.
#include <optional>
#include <string>
#include <vector>

#include "records/field.hpp"

namespace corvanel::records {

struct CompanyIdentity {
  std::optional<std::string> denomination, regimeId, formeJuridique, regimeFiscal, modeImposition,
      dateOptionRegime, siren, siret, tvaIntra, apeCode, rcs, adresse, dateCreation, dateCloture;
  Number capital;
  Json gerants = absent(), associes = absent(), mouvementsCapital = absent();  // lists
  Json optionsModules = absent();     // capability -> on/off
  Json modeLocatifDefaut = absent();  // text or null
  Json declarations2746 = absent(), denominations = absent();
  Json extra;
  bool notObject = false;

  static CompanyIdentity fromJson(const Json& v);
  static CompanyIdentity fromJson(Json&& v);  // the stored value moved in
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();  // the stored names it models

  std::string denominationText() const { return detail::textOr(denomination, extra, "denomination"); }
  std::string regimeIdText() const { return detail::textOr(regimeId, extra, "regimeId"); }
  std::string formeJuridiqueText() const { return detail::textOr(formeJuridique, extra, "formeJuridique"); }
  std::string regimeFiscalText() const { return detail::textOr(regimeFiscal, extra, "regimeFiscal"); }
  std::string modeImpositionText() const { return detail::textOr(modeImposition, extra, "modeImposition"); }
  std::string sirenText() const { return detail::textOr(siren, extra, "siren"); }
  std::string siretText() const { return detail::textOr(siret, extra, "siret"); }
  std::string dateClotureText() const { return detail::textOr(dateCloture, extra, "dateCloture"); }
  double capitalAmount() const { return detail::numberOr(capital, extra, "capital"); }
  const Json& associeList() const { return detail::arrayOf(associes); }
  const Json& gerantList() const { return detail::arrayOf(gerants); }
  const Json& moduleOptions() const { return detail::objectOf(optionsModules); }
};

// A user rule (or a built-in one, same shape).
struct Rule {
  std::optional<std::string> id, pattern, flags;
  std::optional<std::string> account;  // or __SPLIT_LOAN__
  std::optional<std::string> label;
  std::optional<std::string> sens;  // "debit" (money out only) or "credit" (money in only)
  Json exclureMouvements = absent();  // bank-line types the rule leaves alone
  std::optional<std::string> bienId, lotId, arbitrage;
  Json ventilation = absent();
  Json par = absent();
  Json extra;
  bool notObject = false;

  static Rule fromJson(const Json& v);
  static Rule fromJson(Json&& v);  // the stored value moved in
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();  // the stored names it models

  std::string idText() const { return detail::textOr(id, extra, "id"); }
  std::string patternText() const { return detail::textOr(pattern, extra, "pattern"); }
  std::string flagsText() const { return detail::textOr(flags, extra, "flags"); }
  std::string accountText() const { return detail::textOr(account, extra, "account"); }
  std::string labelText() const { return detail::textOr(label, extra, "label"); }
  std::string sensText() const { return detail::textOr(sens, extra, "sens"); }
  std::string bienIdText() const { return detail::textOr(bienId, extra, "bienId"); }
  std::string lotIdText() const { return detail::textOr(lotId, extra, "lotId"); }
  std::string arbitrageText() const { return detail::textOr(arbitrage, extra, "arbitrage"); }
  const Json& excludedTypes() const { return detail::arrayOf(exclureMouvements); }
};

// One record of the chained modification log. Its fingerprint is taken over its stored form, so a record
// read and written back must give that form exactly.
struct LogRecord {
  std::optional<std::string> id, at;
  Json qui = absent();  // e-mail or null
  std::optional<std::string> source;
  Json par = absent();
  std::optional<std::string> cle;   // "banque {key}", "OD {id}", "exercice {year}", "creation"
  std::optional<std::string> type;  // creation, modification, suppression, reouverture
  Json avant = absent(), apres = absent();  // projections, or null
  Json cles = absent();                     // for a creation
  std::optional<std::string> motif, annulation;
  std::optional<std::string> prec, empreinte;
  Json extra;
  bool notObject = false;

  static LogRecord fromJson(const Json& v);
  static LogRecord fromJson(Json&& v);  // the stored value moved in
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();  // the stored names it models

  std::string idText() const { return detail::textOr(id, extra, "id"); }
  std::string atText() const { return detail::textOr(at, extra, "at"); }
  std::string quiText() const { return detail::textOf(qui); }
  std::string sourceText() const { return detail::textOr(source, extra, "source"); }
  std::string cleText() const { return detail::textOr(cle, extra, "cle"); }
  std::string typeText() const { return detail::textOr(type, extra, "type"); }
  std::string precText() const { return detail::textOr(prec, extra, "prec"); }
  std::string empreinteText() const { return detail::textOr(empreinte, extra, "empreinte"); }
  bool hasFingerprint() const { return empreinte.has_value() || json::member(extra, "empreinte"); }
};

}  // namespace corvanel::records
