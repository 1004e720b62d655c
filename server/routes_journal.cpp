#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <httplib.h>

#include "core/money.hpp"
#include "import/bank_names.hpp"
#include "import/facturx.hpp"
#include "core/text.hpp"
#include "ledger/balance.hpp"
#include "ledger/books.hpp"
#include "ledger/categorise.hpp"
#include "ledger/entries.hpp"
#include "ledger/json_util.hpp"
#include "server/api.hpp"

namespace corvanel::server {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::objectOr;
using ledger::jsonutil::text;
using ledger::jsonutil::truthy;
using store::Workspace;

namespace {

// The fiscal year a request names (?year=), else the active one, or the 404 to answer when there is none.
struct RequestedYear {
  Result<ledger::YearWindow> found;
  explicit operator bool() const { return found.ok(); }
  const ledger::YearWindow& operator*() const { return found.value(); }
  const ledger::YearWindow* operator->() const { return &found.value(); }
  ApiResponse refusal() const { return refused(found.refusal(), 404); }
};
RequestedYear yearOf(const store::Record& session, const ApiRequest& req) { return {ledger::resolveYear(session, req.query("year"))}; }

// An OD's label for the undo labels that quote it; an OD without one is described by its date and amount.
std::string odLabel(store::Context& ctx, const std::string& id, const std::string& odId) {
  auto s = ctx.state().snapshot()->find(id);
  if (!s) return odId;
  for (const auto& od : arrayOr(s->record, "odManuelles"))
    if (text(od, "id") == odId && !text::trim(text(od, "label")).empty()) return text(od, "label");
  return ledger::describeEntry(s->record, odId);
}

// A bank line or an OD as the user knows it (date, label, amount), never its key.
std::string entryText(store::Context& ctx, const std::string& id, const std::string& key) {
  if (auto s = ctx.state().snapshot()->find(id)) return ledger::describeEntry(s->record, key);
  return "l'écriture « " + key + " »";
}

// A bank line's entry label, else its description.
std::string bankEntryLabel(store::Context& ctx, const std::string& id, const std::string& key) {
  if (auto s = ctx.state().snapshot()->find(id))
    if (const Json* e = s->record.entries().find(key))
      if (std::string l = text::trim(text(*e, "label")); !l.empty()) return l;
  return entryText(ctx, id, key);
}

std::vector<std::string> keysOf(const ApiRequest& req) {
  std::vector<std::string> keys;
  if (req.body.is_object() && req.body.contains("keys") && req.body["keys"].is_array())
    for (const auto& k : req.body["keys"])
      if (k.is_string()) keys.push_back(k.get<std::string>());
  return keys;
}

bool matches(const std::string& haystack, const std::string& foldedNeedle) {
  return foldedNeedle.empty() || text::toLower(text::foldAccents(haystack)).find(foldedNeedle) != std::string::npos;
}

// The bank lines of a company, built once per state of the company: sessions are immutable, so the
// pointer names the state, and paging through 100 000 lines does not rebuild them on every page. The next state
// of the same company usually differs by a few entries: when its statements are the same, the views are carried
// over and only the lines whose entry differs are read again: the entries' chunks both states share are skipped.
class BankLineCache {
 public:
  std::shared_ptr<const std::vector<ledger::BankLineView>> get(const std::shared_ptr<const store::Session>& s) {
    std::lock_guard lock(mutex_);
    if (session_ == s && views_) return views_;
    // Updated in place only when no request still reads the views (the lock keeps new readers out).
    // Members the two states share are the same node: no need to compare them.
    if (session_ && views_ && views_.use_count() == 1 && session_->id == s->id &&
        (session_->record.sameMember(s->record, "bankAccounts") ||
         ledger::jsonutil::arrayRef(session_->record, "bankAccounts") == ledger::jsonutil::arrayRef(s->record, "bankAccounts"))) {
      if (!session_->record.sameMember(s->record, "ecritures"))
        session_->record.entries().forEachDifference(s->record.entries(), [&](const std::string& key, const Json*, const Json* e) {
          const auto at = byKey_.find(key);
          if (at == byKey_.end()) return;
          for (const std::size_t i : at->second) {
            auto& v = (*views_)[i];
            v.state = ledger::bankEntryState(e);
            v.entry = e ? *e : Json();
          }
        });
    } else {
      views_ = std::make_shared<std::vector<ledger::BankLineView>>(ledger::bankLineViews(s->record));
      byKey_.clear();
      for (std::size_t i = 0; i < views_->size(); ++i) byKey_[(*views_)[i].key].push_back(i);
    }
    session_ = s;
    return views_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const store::Session> session_;  // kept while its views are: the next state is compared to it
  std::shared_ptr<std::vector<ledger::BankLineView>> views_;
  std::unordered_map<std::string, std::vector<std::size_t>> byKey_;  // where each line's views stand
};

// The lines of one fiscal year of a company, assembled once per state of the company (as the bank lines
// above) and shared by the balance and the general ledger: after a change, the screens that follow it do not
// each walk 100 000 bank lines again. The computed lines depend on the state, the window and the instant the
// screens compute with (today, inside the year), so the three name a cached value.
// One value derived from a company's state and a fiscal year, built once per state (the state is immutable, so
// its pointer names it).
template <typename T>
class YearCache {
 public:
  template <typename Build>
  std::shared_ptr<const T> get(const std::shared_ptr<const store::Session>& s, const ledger::YearWindow& w, Build&& build,
                               const std::optional<std::string>& instant = std::nullopt) {
    std::lock_guard lock(mutex_);
    if (auto held = session_.lock(); held && held == s && value_ && sameWindow(w) && instant_ == instant) return value_;
    value_ = std::make_shared<const T>(build());
    session_ = s;
    window_ = w;
    instant_ = instant;
    return value_;
  }

 private:
  bool sameWindow(const ledger::YearWindow& w) const { return w.id == window_.id && w.start == window_.start && w.end == window_.end; }
  std::mutex mutex_;
  std::weak_ptr<const store::Session> session_;
  ledger::YearWindow window_;
  std::optional<std::string> instant_;
  std::shared_ptr<const T> value_;
};

struct YearLines {
  std::vector<ledger::AssembledLine> lines;
  std::vector<std::pair<std::string, std::string>> accounts;  // ledgerAccounts of the lines
};

class YearLinesCache {
 public:
  std::shared_ptr<const YearLines> get(const std::shared_ptr<const store::Session>& s, const ledger::YearWindow& w,
                                       const std::string& todayIso) {
    const auto instant = ledger::screenInstantDate(w, todayIso);
    return cache_.get(
        s, w,
        [&] {
          YearLines built;
          built.lines = ledger::assembleLines(s->record, w, instant);
          built.accounts = ledger::ledgerAccounts(s->record, built.lines);
          return built;
        },
        instant);
  }

 private:
  YearCache<YearLines> cache_;
};

// The journal screen asks for one page at a time, and scrolling asks for hundreds: the year's journal is
// numbered once per state, not once per page.
using JournalCache = YearCache<std::vector<ledger::JournalEntry>>;

std::size_t queryNumber(const ApiRequest& req, const char* name, std::size_t fallback, std::size_t max) {
  const std::string v = req.query(name);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 9) return fallback;
  return std::min<std::size_t>(std::stoul(v), max);
}

}  // namespace

void registerJournalRoutes(Api& api, store::Context& ctx) {
  auto bankLines = std::make_shared<BankLineCache>();
  auto yearLines = std::make_shared<YearLinesCache>();
  auto journals = std::make_shared<JournalCache>();
  // ---- Bank lines.
  api.get("/companies/([^/]+)/bank-accounts", [&ctx, bankLines](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    Json out = Json::array();
    const auto all = bankLines->get(s);
    const auto& views = *all;
    int ordinal = 0;
    for (const auto& a : arrayOr(s->record, "bankAccounts")) {
      const std::string id = text(a, "id");
      const auto n = std::count_if(views.begin(), views.end(), [&](const auto& v) { return v.bankAccountId == id; });
      out.push_back(Json{{"id", id},
                         {"name", import::bankDisplayName(a, ++ordinal)},
                         {"label", text(a, "label")},
                         {"compte", text(a, "compte")},
                         {"bankName", text(a, "bankName")},
                         {"accountNumber", text(a, "accountNumber")},
                         {"isPrimary", truthy(a, "isPrimary")},
                         {"lineCount", n}});
    }
    return ok(Json{{"accounts", out}});
  });

  // Lines of one account (or all), filtered and paged on the server: screens stay quick with 100 000 lines.
  api.get("/companies/([^/]+)/bank-lines", [&ctx, bankLines](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const std::string state = req.query("state");
    const std::string q = text::toLower(text::foldAccents(text::trim(req.query("q"))));
    std::string from, to;
    if (req.query("year") != "all") {
      // Without a year named and none active, every line.
      const auto w = yearOf(s->record, req);
      if (!w && !req.query("year").empty()) return w.refusal();
      if (w) {
        from = w->start;
        to = w->end;
      }
    }
    const auto all = bankLines->get(s);
    const std::string account = req.query("account");
    // Counted per state in place of a JSON member per line: the loop meets every line of the company.
    int perState[3] = {0, 0, 0};
    std::vector<const ledger::BankLineView*> kept;
    for (const auto& v : *all) {
      if (!account.empty() && v.bankAccountId != account) continue;
      if (!from.empty()) {
        const std::string iso = v.date.size() == 8 ? v.date.substr(0, 4) + "-" + v.date.substr(4, 2) + "-" + v.date.substr(6, 2) : v.date;
        if (iso < from || iso > to) continue;
      }
      if (!q.empty() && !matches(v.name + " " + v.memo + " " + text(v.entry, "label"), q)) continue;
      ++perState[static_cast<int>(v.state)];
      if (!state.empty() && ledger::stateName(v.state) != state) continue;
      kept.push_back(&v);
    }
    Json counts = Json::object();
    for (const auto st : {ledger::BankEntryState::brute, ledger::BankEntryState::preRemplie, ledger::BankEntryState::comptabilisee})
      counts[ledger::stateName(st)] = perState[static_cast<int>(st)];
    const std::size_t offset = queryNumber(req, "offset", 0, kept.size());
    const std::size_t limit = queryNumber(req, "limit", 200, 2000);
    Json lines = Json::array();
    for (std::size_t i = offset; i < kept.size() && i < offset + limit; ++i) lines.push_back(kept[i]->toJson());
    return ok(Json{{"total", kept.size()}, {"offset", offset}, {"counts", counts}, {"lines", std::move(lines)}});
  });

  api.post("/companies/([^/]+)/bank-lines/account", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], key = bodyText(req, "key"), account = bodyText(req, "account");
    const auto op = ledger::opContext(ctx);
    auto r = ctx.change("Compte " + account + " pour " + entryText(ctx, id, key), id, [&](const Workspace& ws) {
      return ledger::chooseAccount(ws, id, key, account, ledger::localAuthor(), op);
    });
    if (!r.ok()) return refused(r.refusal());
    // A choice made by hand may become a rule for the other lines of the same counterpart.
    Json answer = Json::object();
    if (auto s = ctx.state().snapshot()->find(id))
      if (auto p = ledger::proposeRuleFromChoice(s->record, key, account)) answer["ruleProposal"] = p->toJson();
    return ok(std::move(answer));
  });

  api.post("/companies/([^/]+)/bank-lines/entry", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], key = bodyText(req, "key");
    const Json entry = req.body.is_object() && req.body.contains("entry") ? req.body["entry"] : Json();
    const auto op = ledger::opContext(ctx);
    return change(ctx, "Modification de " + entryText(ctx, id, key), id, [&](const Workspace& ws) {
      return ledger::setBankEntry(ws, id, key, entry, ledger::localAuthor(), op);
    });
  });

  api.post("/companies/([^/]+)/bank-lines/validation", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0];
    const bool validated = req.body.is_object() && truthy(req.body, "validated");
    const auto keys = keysOf(req);
    if (keys.empty()) return refused(refuse("REQUETE_INVALIDE", "Aucune ligne désignée."), 400);
    const auto op = ledger::opContext(ctx);
    if (keys.size() == 1)
      return change(ctx, (validated ? "Contrôle de " : "Retrait du contrôle de ") + entryText(ctx, id, keys[0]), id,
                    [&](const Workspace& ws) { return ledger::setBankValidation(ws, id, keys[0], validated, ledger::localAuthor(), op); });
    // Several lines: each is checked on its own; the report lists the refusals.
    Json report;
    auto r = ctx.change(validated ? "Contrôle de " + std::to_string(keys.size()) + " écritures" : "Retrait du contrôle de " + std::to_string(keys.size()) + " écritures",
                        id, [&](const Workspace& ws) -> Result<Workspace> {
                          auto rep = ledger::setBankValidations(ws, id, keys, validated, ledger::localAuthor(), op);
                          report = rep.toJson();
                          // Each refusal names its line as the user knows it: the screen may not hold that row.
                          if (auto s = ws.find(id))
                            for (auto& f : report["refused"]) f["libelle"] = ledger::describeEntry(s->record, text(f, "key"));
                          return std::move(rep.workspace);
                        });
    if (!r.ok()) return refused(r.refusal());
    return ok(Json{{"report", report}});
  });

  api.post("/companies/([^/]+)/bank-lines/regenerate", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], key = bodyText(req, "key");
    const auto op = ledger::opContext(ctx);
    return change(ctx, "Régénération de l'écriture « " + bankEntryLabel(ctx, id, key) + " »", id, [&](const Workspace& ws) {
      return ledger::regenerateBankEntry(ws, id, key, ledger::localAuthor(), op);
    });
  });

  api.post("/companies/([^/]+)/bank-lines/delete-entry", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], key = bodyText(req, "key");
    const auto op = ledger::opContext(ctx);
    return change(ctx, "Suppression d'une écriture", id, [&](const Workspace& ws) {
      return ledger::deleteBankEntry(ws, id, key, ledger::localAuthor(), op);
    });
  });

  api.post("/companies/([^/]+)/bank-lines/remove", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], key = bodyText(req, "key");
    const auto op = ledger::opContext(ctx);
    return change(ctx, "Retrait d'un artefact d'import du relevé", id, [&](const Workspace& ws) {
      return ledger::removeStatementLine(ws, id, key, ledger::localAuthor(), op);
    });
  });

  // ---- ODs.
  api.get("/companies/([^/]+)/ods", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    return ok(ledger::listOds(s->record, req.query("filter"), req.query("q")).toJson());
  });

  // The books' reading of typed amounts, so that the screens' running totals are what a save stores.
  api.post("/amounts/read", [](const ApiRequest& req) {
    const Json* texts = req.body.is_object() ? ledger::jsonutil::member(req.body, "texts") : nullptr;
    if (!texts || !texts->is_array())
      return refused(refuse("TEXTES_INVALIDES", "Les montants à lire forment une liste de textes."));
    Json out = Json::array();
    for (const auto& t : *texts) {
      if (!t.is_string()) return refused(refuse("TEXTES_INVALIDES", "Les montants à lire forment une liste de textes."));
      const auto r = ledger::readAmount(t.get_ref<const std::string&>());
      out.push_back(r.ok() ? Json{{"value", r.value()}} : Json{{"message", r.refusal().message}});
    }
    return ok(Json{{"amounts", out}});
  });

  api.get("/companies/([^/]+)/ods/new", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    return ok(Json{{"od", ledger::newOd(s->record, ledger::opContext(ctx))}});
  });

  api.post("/companies/([^/]+)/ods", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0];
    const auto op = ledger::opContext(ctx);
    auto r = ctx.change("Saisie d'une OD", id, [&](const Workspace& ws) {
      return ledger::addOd(ws, id, req.body.is_object() ? req.body : Json::object(), ledger::localAuthor(), op);
    });
    if (!r.ok()) return refused(r.refusal());
    return ok(Json{{"id", r.value().second}});
  });

  api.put("/companies/([^/]+)/ods/([^/]+)", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], odId = req.params[1];
    const auto op = ledger::opContext(ctx);
    return change(ctx, "Modification de l'OD « " + odLabel(ctx, id, odId) + " »", id, [&](const Workspace& ws) {
      return ledger::updateOd(ws, id, odId, req.body, ledger::localAuthor(), op);
    });
  });

  api.del("/companies/([^/]+)/ods/([^/]+)", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], odId = req.params[1];
    const auto op = ledger::opContext(ctx);
    return change(ctx, "Suppression de l'OD « " + odLabel(ctx, id, odId) + " »", id,
                  [&](const Workspace& ws) { return ledger::deleteOd(ws, id, odId, ledger::localAuthor(), op); });
  });

  api.post("/companies/([^/]+)/ods/([^/]+)/validation", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], odId = req.params[1];
    const bool validated = req.body.is_object() && truthy(req.body, "validated");
    const bool confirmed = req.body.is_object() && truthy(req.body, "confirmed");
    const auto op = ledger::opContext(ctx);
    const std::string label = odLabel(ctx, id, odId);
    return change(ctx,
                  validated ? "Validation de l'OD « " + label + " »" + (confirmed ? " (hors exercice)" : "")
                            : "Dévalidation de l'OD « " + label + " »",
                  id, [&](const Workspace& ws) {
                    return ledger::setOdValidation(ws, id, odId, validated, confirmed, ledger::localAuthor(), op);
                  });
  });

  api.post("/companies/([^/]+)/ods/([^/]+)/reverse", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], odId = req.params[1];
    std::optional<std::string> date;
    if (const std::string d = bodyText(req, "date"); !d.empty()) date = d;
    const auto op = ledger::opContext(ctx);
    auto r = ctx.change("Extourne de l'OD « " + odLabel(ctx, id, odId) + " »", id,
                        [&](const Workspace& ws) { return ledger::reverseOd(ws, id, odId, date, ledger::localAuthor(), op); });
    if (!r.ok()) return refused(r.refusal());
    return ok(Json{{"id", r.value().second}});
  });

  // An electronic invoice (Factur-X XML, or a PDF carrying it) becomes a draft OD for the user to complete.
  api.post("/companies/([^/]+)/ods/facturx", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0];
    if (!req.http.has_file("fichier"))
      return refused(refuse("FICHIER_MANQUANT", "Choisissez le fichier de la facture (XML ou PDF Factur-X)."), 400);
    const auto upload = req.http.get_file_value("fichier");
    const auto invoice = import::readInvoice(upload.content, upload.filename);
    if (!invoice.ok()) return refused(invoice.refusal());
    Json fields = import::invoiceOd(invoice.value());
    ledger::OdOrigin origin{"", fields.contains("meta") ? fields["meta"] : Json()};
    fields.erase("meta");
    const auto op = ledger::opContext(ctx);
    auto r = ctx.change("Import de la facture « " + text(fields, "pieceRef") + " »", id, [&](const Workspace& ws) {
      return ledger::addOd(ws, id, fields, ledger::localAuthor("import"), op, origin);
    });
    if (!r.ok()) return refused(r.refusal());
    return ok(Json{{"id", r.value().second}, {"invoice", invoice.value().toJson()}});
  });

  api.post("/companies/([^/]+)/entries/validate", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0];
    const auto keys = keysOf(req);
    const auto op = ledger::opContext(ctx);
    Json report;
    auto r = ctx.change("Contrôle des écritures", id, [&](const Workspace& ws) -> Result<Workspace> {
      auto rep = ledger::validateMany(ws, id, keys, ledger::localAuthor(), op);
      report = rep.toJson();
      return std::move(rep.workspace);
    });
    if (!r.ok()) return refused(r.refusal());
    return ok(Json{{"report", report}});
  });

  // ---- Balance, ledger, exports.
  api.get("/companies/([^/]+)/balance", [&ctx, yearLines](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const auto w = yearOf(s->record, req);
    if (!w) return w.refusal();
    const auto b = ledger::balanceOfLines(s->record, *w, yearLines->get(s, *w, ctx.todayIso())->lines);
    Json classes = Json::object();
    for (char c = '1'; c <= '7'; ++c) classes[std::string(1, c)] = ledger::className(c);
    Json totals = Json::array();
    for (const auto& t : ledger::classTotals(b))
      totals.push_back(Json{{"classe", t.classe}, {"debit", t.debit}, {"credit", t.credit}, {"solde", t.solde}});
    return ok(Json{{"balance", b.toJson(false)},
                   {"classes", classes},
                   {"classTotals", totals},
                   {"ecart", money::roundCents(b.totalDebit - b.totalCredit)}});
  });

  api.get("/companies/([^/]+)/ledger", [&ctx, yearLines](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const auto w = yearOf(s->record, req);
    if (!w) return w.refusal();
    const auto year = yearLines->get(s, *w, ctx.todayIso());
    std::string account = req.query("account");
    if (account.empty()) account = ledger::defaultLedgerAccount(year->accounts);
    Json accounts = Json::array();
    for (const auto& [num, lib] : year->accounts) accounts.push_back(Json{{"num", num}, {"lib", lib}});
    return ok(Json{{"accounts", accounts}, {"ledger", ledger::generalLedger(s->record, account, year->lines).toJson()}});
  });

  // The journal of the year, numbered as in journal.csv, paged for the screen.
  api.get("/companies/([^/]+)/journal", [&ctx, journals](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const auto w = yearOf(s->record, req);
    if (!w) return w.refusal();
    const std::string q = text::toLower(text::foldAccents(text::trim(req.query("q"))));
    const std::string code = req.query("journal");
    const auto journal = journals->get(s, *w, [&] { return ledger::journalEntries(s->record, *w); });
    std::vector<const ledger::JournalEntry*> kept;
    kept.reserve(code.empty() && q.empty() ? journal->size() : 0);
    for (const auto& e : *journal) {
      if (!code.empty() && e.journalCode != code) continue;
      if (!q.empty()) {
        std::string hay = e.number + " " + e.label;
        for (const auto& l : e.lines) hay += " " + l.account;
        if (!matches(hay, q)) continue;
      }
      kept.push_back(&e);
    }
    const std::size_t offset = queryNumber(req, "offset", 0, kept.size());
    const std::size_t limit = queryNumber(req, "limit", 200, 2000);
    Json entries = Json::array();
    for (std::size_t i = offset; i < kept.size() && i < offset + limit; ++i) entries.push_back(kept[i]->toJson());
    return ok(Json{{"total", kept.size()}, {"offset", offset}, {"entries", std::move(entries)},
                   {"window", Json{{"id", w->id}, {"start", w->start}, {"end", w->end}}}});
  });

  api.get("/companies/([^/]+)/exports/journal.csv", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const auto w = yearOf(s->record, req);
    if (!w) return w.refusal();
    return file(ledger::journalCsv(s->record, *w), "text/csv; charset=utf-8", ledger::journalCsvFileName());
  });

  api.get("/companies/([^/]+)/exports/balance.csv", [&ctx, yearLines](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const auto w = yearOf(s->record, req);
    if (!w) return w.refusal();
    const auto b = ledger::balanceOfLines(s->record, *w, yearLines->get(s, *w, ctx.todayIso())->lines);
    return file(ledger::balanceCsv(b), "text/csv; charset=utf-8", ledger::balanceCsvFileName());
  });
}

}  // namespace corvanel::server
