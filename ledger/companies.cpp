/*
 * Company-level operations on a workspace: creating, switching, renaming, resetting and deleting
 * companies, and editing their identity, modules and chart of accounts. The changing operations
 * take the workspace as const and return either a refusal or a new workspace, so a refused request
 * leaves nothing half changed. They copy the company's record, edit the copy and put it back under
 * the same id. Creation and reset instead build a default session and pass it through the
 * normaliser. Deleting a company or removing an account first runs its refusal function, which
 * callers can also use alone to learn beforehand whether the action is possible.
 */
#include "ledger/companies.hpp"

#include <algorithm>
#include <array>

#include "core/date.hpp"
#include "core/text.hpp"
#include "ledger/chart.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/regimes.hpp"

namespace corvanel::ledger {

using namespace jsonutil;
using store::Session;
using store::Workspace;

namespace {

// Shared by reset and deletion, so that both ask for the same word in the same terms. Both compare
// the typed text exactly: another case or a surrounding space is refused.
Refusal notConfirmed() {
  return refuse("CONFIRMATION_REQUISE",
                std::string("Pour confirmer, tapez le mot ") + kConfirmationWord + " en entier.");
}

std::string denominationOf(const store::Record& session) {
  return text(objectOr(session, "societe"), "denomination");
}

// Key used to decide that two companies have the same name: "  Société Été " and "societe ete"
// both give "societe ete". It serves comparisons only; what is stored and shown keeps its accents
// and capitals.
std::string comparable(const std::string& name) { return text::toLower(text::foldAccents(text::trim(name))); }

// A copy of the workspace with one session replaced.
Workspace withSession(const Workspace& ws, const std::string& id, store::Record record) {
  return store::withRecord(ws, id, std::move(record));
}

// Removes only the usual separators (space, dot, hyphen), not every non-digit. A letter typed by
// mistake therefore stays in the result and is caught by allDigits, instead of vanishing and
// leaving a shorter number that looks right.
std::string onlyDigits(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '.' && c != '-') out.push_back(c);
  return out;
}

// True for an empty string as well, so a caller that needs at least one digit must test the length
// itself, as addAccount does. An empty SIREN or SIRET passes, which lets updateIdentity clear the
// field.
bool allDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks and cleans one identity field; nullopt with the refusal set when the value is not acceptable.
std::optional<Json> cleanIdentityField(const std::string& key, const Json& value, Refusal& why) {
  // Text is taken as is and any other JSON value through its serialised form, so a SIREN sent as
  // the number 123456789 is handled like the string "123456789".
  const auto str = [&]() { return value.is_string() ? value.get<std::string>() : json::stringify(value); };
  if (key == "siren" || key == "siret") {
    const std::size_t max = key == "siren" ? 9 : 14;
    const std::string d = onlyDigits(text::trim(str()));
    // The size is an upper bound only, so a number still being filled in is accepted. It is
    // measured after the separators are gone: "123 456 789" has 11 characters but counts as 9.
    if (!allDigits(d) || d.size() > max) {
      why = refuse("IDENTITE_INVALIDE", std::string(key == "siren" ? "Le SIREN" : "Le SIRET") + " ne contient que des chiffres (" +
                                            std::to_string(max) + " au plus).");
      return std::nullopt;
    }
    return Json(d);
  }
  // Inner spaces go too, not just those at the ends, so "62.01 z" is stored as "62.01Z". The
  // format itself is not checked.
  if (key == "tvaIntra" || key == "apeCode") {
    std::string t = text::toUpper(text::trim(str()));
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    return Json(t);
  }
  if (key == "formeJuridique") {
    const auto& forms = legalForms();
    // The comparison is exact, without trimming or case folding: the value must be one of the
    // entries of legalForms().
    if (std::find(forms.begin(), forms.end(), str()) == forms.end()) {
      why = refuse("IDENTITE_INVALIDE", "Forme juridique inconnue : « " + str() + " ».");
      return std::nullopt;
    }
    return Json(str());
  }
  if (key == "regimeFiscal") {
    const auto& list = regimesFiscaux();
    if (std::find(list.begin(), list.end(), str()) == list.end()) {
      why = refuse("IDENTITE_INVALIDE", "Régime fiscal inconnu : « " + str() + " ».");
      return std::nullopt;
    }
    return Json(str());
  }
  if (key == "capital") {
    const auto n = numberFrom(value);
    if (!n || *n < 0) {
      why = refuse("IDENTITE_INVALIDE", "Le capital est un montant positif ou nul.");
      return std::nullopt;
    }
    return Json(*n);
  }
  if (key == "dateCreation") {
    const std::string t = text::trim(str());
    // An empty date is accepted and clears the field; anything else must parse as an ISO date.
    if (!t.empty() && !date::parseIso(t)) {
      why = refuse("IDENTITE_INVALIDE", "Date de création invalide : format attendu AAAA-MM-JJ.");
      return std::nullopt;
    }
    return Json(t);
  }
  if (key == "dateCloture") {
    const std::string t = text::trim(str());
    // Only day and month are stored, so a year is added just to let the date parser check them:
    // "31/12" is tested as "31/12/2024". The parsed date is then dropped and the trimmed text
    // kept.
    const auto d = date::parseFr(t + "/2024");  // a leap year accepts 29/02
    if (!d) {
      why = refuse("IDENTITE_INVALIDE", "Date de clôture invalide : format attendu JJ/MM.");
      return std::nullopt;
    }
    return Json(t);
  }
  if (key == "gerants") {
    // Elements that are not text, or are blank, are dropped without a refusal, and a value that is
    // not an array gives an empty list.
    Json out = Json::array();
    if (value.is_array())
      for (const auto& g : value)
        if (g.is_string() && !text::trim(g.get<std::string>()).empty()) out.push_back(text::trim(g.get<std::string>()));
    return out;
  }
  if (key == "rcs" || key == "adresse") return Json(text::trim(str()));
  // Every key without a branch above ends here, so a new identity field stays refused until it
  // gets its own rule.
  why = refuse("IDENTITE_INVALIDE", "Ce champ de l'identité ne se modifie pas ici : « " + key + " ».");
  return std::nullopt;
}

// The only keys setPlugin accepts, in the order pluginStates lists them. The key is what the
// record stores under "plugins". A new entry also needs a branch in inferredPlugin if it should
// show as on before anyone has set it.
constexpr std::array<std::pair<const char*, const char*>, 5> kPlugins{{
    {"pspVentilation", "Ventilation PSP e-commerce"},
    {"margeTva", "TVA sur marge"},
    {"ca3Import", "Import de déclarations CA3"},
    {"stockSync", "Synchronisation de stock (ERP)"},
    {"erpQualif", "Qualifications comptables depuis un ERP"},
}};

// The two flags choose where to look: bankLines for the session's entries, ods for the manual ones
// under "odManuelles". One match is enough.
bool anyEntryWithSource(const store::Record& session, std::string_view source, bool bankLines, bool ods) {
  if (bankLines) {
    const auto& entries = session.entries();
    for (const auto& [k, e] : entries.items())
      if (text(e, "source") == source) return true;
  }
  if (ods)
    for (const auto& od : arrayOr(session, "odManuelles"))
      if (text(od, "source") == source) return true;
  return false;
}

// Guesses from the company's data whether a plugin is in use. pluginStates relies on it only when
// no explicit choice is stored, so a saved "off" wins over whatever is found here.
bool inferredPlugin(const store::Record& session, std::string_view key) {
  if (key == "pspVentilation") {
    static constexpr std::array<std::string_view, 8> kFundHolders{"paypal", "stripe", "sumup",   "mollie",
                                                                  "shopify", "lydia", "revolut", "wise"};
    for (const auto& a : arrayOr(session, "bankAccounts")) {
      // The account's label, its bank name and the name and id read from the parsed statement are
      // joined into one lower-case text, so a provider named in just one of them is still found.
      std::string joined = text(a, "label") + " " + text(a, "bankName");
      if (const Json* p = member(a, "parsed"); p && p->is_object()) {
        const Json bank = objectOr(*p, "bank");
        joined += " " + text(bank, "name") + " " + text(bank, "id");
      }
      joined = text::toLower(joined);
      for (auto t : kFundHolders)
        if (joined.find(t) != std::string::npos) return true;
    }
    return anyEntryWithSource(session, "ventilation-psp", true, true);
  }
  if (key == "margeTva")
    return !objectOr(session, "margeTags").empty() || anyEntryWithSource(session, "tva-marge", true, true);
  if (key == "erpQualif") return anyEntryWithSource(session, "erp-qualif", true, false);
  if (key == "stockSync") return objectOrNull(session, "stockInventory").is_object();
  return false;  // ca3Import is never inferred
}

}  // namespace

// Checks run from regime to name, identity and then year dates, and the first failure is returned.
// The workspace is copied only after all of them have passed.
Result<Created> createCompany(const Workspace& ws, const NewCompany& input, const OpContext& ctx) {
  // An empty regime falls back to "sci_is" before trimming. A regime made only of spaces is
  // therefore not defaulted: it becomes empty, matches nothing in the catalogue and is refused.
  const std::string regimeId = text::trim(input.regimeId.empty() ? std::string("sci_is") : input.regimeId);
  const auto& catalogue = regimeCatalogue();
  if (std::none_of(catalogue.begin(), catalogue.end(), [&](const Regime& r) { return r.id == regimeId; })) {
    std::string ids;
    for (const auto& r : catalogue) ids += (ids.empty() ? "" : ", ") + r.id;
    return refuse("REGIME_INCONNU", "Régime inconnu : « " + regimeId + " ». Régimes possibles : " + ids + ".");
  }
  Json session = buildDefaultSession(input.denomination, regimeId, input.modeImposition, ctx.todayIso);
  // The name is read back from the built session rather than from the input, so the duplicate
  // check bears on the name that will really be stored.
  const std::string name = text(objectRef(session, "societe"), "denomination");
  for (const auto& s : ws.sessions)
    if (comparable(denominationOf(s->record)) == comparable(name))
      return refuse("SOCIETE_EN_DOUBLE", "Une société porte déjà ce nom : « " + name + " ». Choisissez un autre nom.");
  if (input.identity.is_object()) {
    for (const auto& [k, v] : input.identity.items()) {
      // A null or blank field counts as not filled in: the default already in the session stays.
      // updateIdentity has no such skip, so there a blank reaches cleanIdentityField.
      if (v.is_null() || (v.is_string() && text::trim(v.get<std::string>()).empty())) continue;
      Refusal why;
      auto clean = cleanIdentityField(k, v, why);
      if (!clean) return why;
      session["societe"][k] = *clean;
    }
  }
  // One bound is enough to enter this block, and both must then form a valid window. Only after
  // that check are the bounds cut by position: an end of "2025-06-30" gives the closing day
  // "30/06". As this comes after the identity fields, it replaces a "dateCloture" given there.
  if (!input.yearStart.empty() || !input.yearEnd.empty()) {
    const YearDuration d = yearDuration(input.yearStart, input.yearEnd, true);
    if (!d.validWindow) return refuse("EXERCICE_DATES", d.windowError);
    // The normaliser builds the first year from these bounds.
    session["fiscalYearStart"] = input.yearStart;
    session["fiscalYearEnd"] = input.yearEnd;
    // The closing day follows the year chosen, so that later years end on it too.
    session["societe"]["dateCloture"] = input.yearEnd.substr(8, 2) + "/" + input.yearEnd.substr(5, 2);
  }
  // Must come after the identity and the year bounds are in place, since the stored record is the
  // normalised result and not the session built above.
  auto normalised = normaliseSession(session, ctx.load());
  Workspace out = ws;
  std::string id;
  // Draws again until no company of the workspace has the id, because every other operation finds
  // its company by id alone.
  do {
    id = newSessionId(ctx.nowMillis, ctx.rng);
  } while (ws.find(id));
  out.sessions.push_back(std::make_shared<const Session>(Session{id, std::move(*normalised)}));
  out.activeSessionId = id;
  return Created{std::move(out), id};
}

Result<Workspace> switchCompany(const Workspace& ws, const std::string& id) {
  if (!ws.find(id)) return store::refusals::unknownCompany(id);
  Workspace out = ws;
  out.activeSessionId = id;
  return out;
}

// Goes through the same name comparison as creation. The company itself is left out of it, so
// changing only capitals or accents, "societe ete" to "Société Été", is allowed.
Result<Workspace> renameCompany(const Workspace& ws, const std::string& id, const std::string& name) {
  CORVANEL_TRY(s, ws.company(id));
  const std::string trimmed = text::trim(name);
  if (trimmed.empty()) return refuse("NOM_VIDE", "Le nom de la société ne peut pas être vide.");
  for (const auto& other : ws.sessions)
    if (other->id != id && comparable(denominationOf(other->record)) == comparable(trimmed))
      return refuse("SOCIETE_EN_DOUBLE", "Une société porte déjà ce nom : « " + trimmed + " ». Choisissez un autre nom.");
  store::Record record = s->record;
  record.mut("societe")["denomination"] = trimmed;
  return withSession(ws, id, std::move(record));
}

// All or nothing: the fields are written to a local copy of the record, and the first refused one
// returns before that copy reaches the workspace, even if earlier fields were valid.
Result<Workspace> updateIdentity(const Workspace& ws, const std::string& id, const Json& fields) {
  CORVANEL_TRY(s, ws.company(id));
  if (!fields.is_object()) return refuse("REQUETE_INVALIDE", "Les champs de l'identité sont attendus.");
  store::Record record = s->record;
  for (const auto& [k, v] : fields.items()) {
    // Renaming has to go through renameCompany, which holds the checks for empty and duplicate
    // names.
    if (k == "denomination") return refuse("IDENTITE_INVALIDE", "Le nom se change par « Renommer la société ».");
    if (k == "regimeId")
      return refuse("IDENTITE_INVALIDE", "Le régime est choisi à la création de la société et ne se modifie pas ensuite.");
    Refusal why;
    auto clean = cleanIdentityField(k, v, why);
    if (!clean) return why;
    record.mut("societe")[k] = *clean;
  }
  return withSession(ws, id, std::move(record));
}

// Starts the company again from a default session under the same id. Only the name, the regime and
// the tax mode are carried over; they must be read from the old record before it is replaced.
Result<Workspace> resetCompany(const Workspace& ws, const std::string& id, const std::string& confirmation,
                               const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  if (confirmation != kConfirmationWord) return notConfirmed();
  const Json societe = objectOr(s->record, "societe");
  std::string name = denominationOf(s->record);
  if (text::trim(name).empty()) name = "Ma société";
  // Stays unset when the record holds no mode, so buildDefaultSession can tell "none chosen" from
  // a chosen value.
  std::optional<std::string> mode;
  if (!text(societe, "modeImposition").empty()) mode = text(societe, "modeImposition");
  Json fresh = buildDefaultSession(name, resolveRegimeId(societe), mode, ctx.todayIso);
  auto normalised = normaliseSession(fresh, ctx.load());
  return withSession(ws, id, std::move(*normalised));
}

// An unknown id is reported before the last-company rule, so a wrong id gets the right message
// even when one company remains.
std::optional<Refusal> companyDeletionRefusal(const Workspace& ws, const std::string& id) {
  if (!ws.find(id)) return store::refusals::unknownCompany(id);
  if (ws.sessions.size() <= 1) {
    Refusal r = refuse("DERNIERE_SOCIETE", "Vous ne pouvez pas supprimer la dernière société. Créez-en une autre d'abord.");
    r.title = "Impossible de supprimer";
    return r;
  }
  return std::nullopt;
}

Result<Workspace> deleteCompany(const Workspace& ws, const std::string& id, const std::string& confirmation) {
  if (auto refusal = companyDeletionRefusal(ws, id)) return *refusal;
  if (confirmation != kConfirmationWord) return notConfirmed();
  Workspace out = ws;
  out.sessions.erase(std::remove_if(out.sessions.begin(), out.sessions.end(), [&](const auto& s) { return s->id == id; }),
                     out.sessions.end());
  // Deleting the active company moves the selection to the first one left; deleting another leaves
  // the selection alone. The first element exists because the refusal above requires at least two
  // companies.
  if (!out.find(out.activeSessionId)) out.activeSessionId = out.sessions.front()->id;
  return out;
}

Result<Workspace> setModuleOption(const Workspace& ws, const std::string& id, const std::string& name,
                                  std::optional<bool> value) {
  CORVANEL_TRY(s, ws.company(id));
  if (name != "gestionLocative" && name != "tva")
    return refuse("MODULE_INCONNU", "Seuls « Gestion locative » et « TVA sur option » s'allument ou s'éteignent à la main.");
  store::Record record = s->record;
  record["societe"] = withModuleOption(objectOr(record, "societe"), name, value);
  return withSession(ws, id, std::move(record));
}

// Stores an explicit choice, on or off, which from then on takes precedence over the inference in
// pluginStates. Only this key's entry is replaced; the other plugins keep theirs.
Result<Workspace> setPlugin(const Workspace& ws, const std::string& id, const std::string& key, bool enabled,
                            const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  if (std::none_of(kPlugins.begin(), kPlugins.end(), [&](const auto& p) { return key == p.first; }))
    return refuse("MODULE_INCONNU", "Module optionnel inconnu : « " + key + " ».");
  store::Record record = s->record;
  if (!record.get("plugins").is_object()) record["plugins"] = Json::object();
  record.mut("plugins")[key] = Json{{"enabled", enabled}, {"updatedAt", date::isoTimestamp(ctx.nowMillis)}};
  return withSession(ws, id, std::move(record));
}

std::vector<PluginState> pluginStates(const store::Record& session) {
  std::vector<PluginState> out;
  const Json plugins = objectOr(session, "plugins");
  for (const auto& [key, label] : kPlugins) {
    const Json* p = member(plugins, key);
    const Json* enabled = p ? member(*p, "enabled") : nullptr;
    // Only a real boolean counts as a choice. A missing entry, or one whose "enabled" has another
    // type, falls back to inference, and the last value of the state tells the two cases apart.
    if (enabled && enabled->is_boolean())
      out.push_back({key, label, enabled->get<bool>(), true});
    else
      out.push_back({key, label, inferredPlugin(session, key), false});
  }
  return out;
}

// Gathers everything that refers to an account, for accountRemovalRefusal. Numbers are compared as
// exact text, without normalisation, so lines on 512000 do not count as use of 512.
AccountUse accountUse(const store::Record& session, const std::string& num) {
  AccountUse use;
  const auto count = [&](const Json& entry) {
    for (const auto& l : arrayOr(entry, "lines"))
      if (text(l, "account") == num) ++use.lines;
  };
  const auto& entries = session.entries();
  for (const auto& [k, e] : entries.items()) count(e);
  for (const auto& od : arrayOr(session, "odManuelles")) count(od);
  const auto hasOpening = [&](const Json& bilan) {
    const Json* soldes = member(bilan, "soldesComptesOuverture");
    if (!soldes || !soldes->is_object()) return false;
    const Json* v = member(*soldes, num);
    // A balance that is zero or cannot be read as a number does not count as use: an opening entry
    // of 0 does not hold the account back.
    return v && numberFrom(*v).value_or(0) != 0;
  };
  use.opening = hasOpening(objectOr(session, "bilanOuverture"));
  // Opening balances exist both at session level and in each exercise; a non-zero one in any of
  // them is enough.
  for (const auto& ex : arrayOr(session, "exercises")) use.opening = use.opening || hasOpening(objectOr(ex, "bilanOuverture"));
  for (const auto& a : arrayOr(session, "bankAccounts")) use.bankAccount = use.bankAccount || text(a, "compte") == num;
  for (const char* list : {"rules", "reglesQualif"})
    for (const auto& r : arrayOr(session, list))
      if (text(r, "account") == num) ++use.rules;
  return use;
}

Result<Workspace> addAccount(const Workspace& ws, const std::string& id, const std::string& num, const std::string& lib) {
  CORVANEL_TRY(s, ws.company(id));
  const std::string n = text::trim(num), l = text::trim(lib);
  if (n.empty() || l.empty()) return refuse("COMPTE_INCOMPLET", "Indiquez le numéro et le libellé du compte.");
  if (!allDigits(n) || n.size() < 2 || n.size() > 8)
    return refuse("COMPTE_INVALIDE", "Un numéro de compte s'écrit avec des chiffres seulement (2 à 8).");
  store::Record record = s->record;
  // A chart that is missing or not an array starts as an empty one, so that the duplicate search
  // and the append below have an array to work on.
  if (!record.get("pcg").is_array()) record["pcg"] = Json::array();
  for (const auto& a : record.get("pcg"))
    if (text(a, "num") == n) return refuse("COMPTE_EXISTANT", "Le compte " + n + " existe déjà au plan comptable (« " + text(a, "lib") + " »).");
  record.mut("pcg").push_back(Json{{"num", n}, {"lib", l}});
  return withSession(ws, id, std::move(record));
}

Result<Workspace> renameAccount(const Workspace& ws, const std::string& id, const std::string& num,
                                const std::string& lib) {
  CORVANEL_TRY(s, ws.company(id));
  const std::string l = text::trim(lib);
  if (l.empty()) return refuse("COMPTE_INCOMPLET", "Le libellé du compte ne peut pas être vide.");
  store::Record record = s->record;
  bool found = false;
  // The loop does not stop at the first match: if the number appears several times, each
  // occurrence gets the new label.
  for (auto& a : record.mut("pcg"))
    if (text(a, "num") == num) {
      a["lib"] = l;
      found = true;
    }
  if (!found) return refuse("COMPTE_INCONNU", "Le compte " + num + " n'est pas dans le plan comptable.");
  return withSession(ws, id, std::move(record));
}

// Says why an account cannot be removed, or nothing when it can. Existence is tested first, so an
// unknown number is never described as unused.
std::optional<Refusal> accountRemovalRefusal(const store::Record& record, const std::string& num) {
  const Json pcg = arrayOr(record, "pcg");
  if (std::none_of(pcg.begin(), pcg.end(), [&](const Json& a) { return text(a, "num") == num; }))
    return refuse("COMPTE_INCONNU", "Le compte " + num + " n'est pas dans le plan comptable.");
  const AccountUse use = accountUse(record, num);
  if (use.any()) {
    std::string where;
    // Joins the reasons with commas: three entry lines and one rule give "3 lignes d'écriture, 1
    // règle".
    const auto add = [&](const std::string& w) { where += (where.empty() ? "" : ", ") + w; };
    if (use.lines) add(std::to_string(use.lines) + (use.lines > 1 ? " lignes d'écriture" : " ligne d'écriture"));
    if (use.opening) add("un solde d'ouverture");
    if (use.bankAccount) add("un compte bancaire");
    if (use.rules) add(std::to_string(use.rules) + (use.rules > 1 ? " règles" : " règle"));
    Refusal r = refuse("COMPTE_UTILISE", "Le compte " + num + " est utilisé (" + where +
                                             ") : il reste au plan comptable tant que quelque chose s'y rapporte.");
    r.title = "Compte utilisé";
    return r;
  }
  return std::nullopt;
}

Result<Workspace> removeAccount(const Workspace& ws, const std::string& id, const std::string& num) {
  CORVANEL_TRY(s, ws.company(id));
  store::Record record = s->record;
  if (auto refusal = accountRemovalRefusal(record, num)) return *refusal;
  // The chart is rebuilt without the number, which removes every occurrence of it and keeps the
  // order of the others.
  Json kept = Json::array();
  for (const auto& a : arrayOr(record, "pcg"))
    if (text(a, "num") != num) kept.push_back(a);
  record["pcg"] = kept;
  return withSession(ws, id, std::move(record));
}

// Replaces the whole field with the value as given, without merging it into the old one. The only
// check made here is that the company exists.
Result<Workspace> setSessionField(const Workspace& ws, const std::string& id, const std::string& field, Json value) {
  CORVANEL_TRY(s, ws.company(id));
  store::Record record = s->record;
  record[field] = std::move(value);
  return withSession(ws, id, std::move(record));
}

}  // namespace corvanel::ledger
