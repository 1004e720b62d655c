/*
 * Drives the journal through its routes: ODs typed, checked and reversed, amounts read from text,
 * electronic invoices, bank lines and the numbered journal. Two rules run through the tests: a
 * checked entry or a closed year refuses changes, and a text shown to the user names an entry by
 * date and label instead of its key. Several tests end by verifying the log, which must still hold
 * after reversals, undos and withdrawn controls. Most start from the demonstration company because
 * it already has bank lines.
 */
#include <fstream>
#include <iterator>

#include "ledger/demo.hpp"
#include "tests/server/api_fixture.hpp"

using namespace corvanel;
using JournalApi = corvanel::testing::ApiFixture;

TEST_F(JournalApi, OdTypedValidatedReversedAndSeenInTheBalance) {
  const std::string id = call("POST", "/api/companies", Json{{"denomination", "SCI Journal"}})["id"];
  const std::string base = "/api/companies/" + id;
  int status = 0;
  // The two sides are written differently, with a space between thousands and with a single
  // decimal, yet both read as 1200.5. The empty sides count as nothing.
  const Json lines = Json::parse(R"([{"account":"622","debit":"1 200,50","credit":""},{"account":"401","debit":"","credit":"1200,5"}])");
  const std::string od = call("POST", base + "/ods", Json{{"date", "2026-03-01"}, {"label", "Honoraires"}, {"lines", lines}}, &status)["id"];
  ASSERT_EQ(status, 200);
  // An amount that cannot be read refuses the whole OD instead of counting as zero.
  call("POST", base + "/ods", Json{{"date", "2026-03-01"}, {"label", "X"}, {"lines", Json::parse(R"([{"account":"622","debit":"douze"}])")}}, &status);
  EXPECT_EQ(status, 422);

  call("POST", base + "/ods/" + od + "/validation", Json{{"validated", true}}, &status);
  ASSERT_EQ(status, 200);
  Json balance = call("GET", base + "/balance")["balance"];
  // The total is 1200.5 and not more, so the refused OD left nothing in the balance.
  EXPECT_EQ(balance["totalDebit"], 1200.5);
  EXPECT_EQ(balance["balanced"], true);

  // The reversal is a second OD, with its own id and date; the first one stays as it was.
  const std::string ext = call("POST", base + "/ods/" + od + "/reverse", Json{{"date", "2026-03-31"}})["id"];
  EXPECT_EQ(ext.rfind("od_ext_", 0), 0u);
  // An OD can be reversed once only; a second reversal would leave the opposite amounts in the
  // balance.
  const Json again = call("POST", base + "/ods/" + od + "/reverse", Json{{"date", "2026-03-31"}}, &status);
  EXPECT_EQ(status, 422);
  balance = call("GET", base + "/balance")["balance"];
  // The accounts keep their lines, but each solde returns to zero: 1200.5 on one side and the same
  // on the other.
  for (const auto& l : balance["lines"]) EXPECT_EQ(l["solde"], 0) << l["account"];

  // The history names each entry by its date, label and amount, never by its id.
  bool described = false;
  const Json log = call("GET", base + "/log")["entries"];
  for (const auto& e : log) {
    // A record about several entries has the lists cles and libelles, matched by position; the
    // default covers records that have no such list.
    const Json texts = e.value("libelles", Json::array());
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (e["cles"][i] == "OD " + ext) {  // the reversal is created validated
        EXPECT_EQ(texts[i].get<std::string>().rfind("l'OD du 31/03/2026 « ", 0), 0u) << texts[i];
        described = true;
      }
    if (e["cle"] == "OD " + od) {
      // The amount is written with a narrow no-break space between thousands and a no-break space
      // before the euro sign, so ordinary spaces would not match.
      EXPECT_EQ(e["libelle"], "l'OD du 01/03/2026 « Honoraires » (1\u202f200,50\u00a0€)");
    }
  }
  // Without this flag the test would pass even if no record spoke of the reversal, as the check
  // inside the loop would never run.
  EXPECT_TRUE(described);

  auto csv = raw("GET", base + "/exports/journal.csv");
  EXPECT_EQ(csv->get_header_value("Content-Disposition"), "attachment; filename=\"journal.csv\"");
  EXPECT_NE(csv->body.find("Honoraires"), std::string::npos);
  EXPECT_EQ(call("GET", base + "/log/verify")["check"]["ok"], true);
}

TEST_F(JournalApi, AmountsAreReadAsASaveReadsThem) {
  // The answers keep the order of the texts. "1,200.00" reads as 1200 because the point marks the
  // decimals, while in "200,555" the comma does and leaves three of them, one too many for
  // centimes. An empty text is zero, not an error.
  const Json got = call("POST", "/api/amounts/read", Json{{"texts", {"1,200.00", "200,555", "", "douze"}}})["amounts"];
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]["value"], 1200);
  EXPECT_EQ(got[1]["message"], "Montant au-delà du centime : « 200,555 ».");
  EXPECT_EQ(got[2]["value"], 0);
  EXPECT_EQ(got[3]["message"], "Montant illisible : « douze ».");
  int status = 0;
  // A single text in place of a list is refused, even though "12" is a readable amount.
  call("POST", "/api/amounts/read", Json{{"texts", "12"}}, &status);
  EXPECT_EQ(status, 422);

  const std::string id = call("POST", "/api/companies", Json{{"denomination", "SCI Montants"}})["id"];
  // The same two spellings now go through a save: the first is accepted and the refusal speaks of
  // the second, as the reading route announced.
  const Json lines = Json::parse(R"([{"account":"622","debit":"1,200.00"},{"account":"401","credit":"200,555"}])");
  const Json refusal = call("POST", "/api/companies/" + id + "/ods", Json{{"date", "2026-03-01"}, {"label", "X"}, {"lines", lines}}, &status);
  EXPECT_EQ(status, 422);
  EXPECT_NE(refusal.dump().find("Montant au-delà du centime"), std::string::npos) << refusal.dump();
}

TEST_F(JournalApi, TheWriterRefusesAClosedYearThroughTheApi) {
  const std::string id = call("POST", "/api/demo")["id"];
  const std::string base = "/api/companies/" + id;
  // The years list says beforehand why a year cannot be deleted, as the deletion would answer.
  const auto deleteRefusals = [&] {
    Json out = Json::array();
    const Json years = call("GET", base + "/years")["years"];
    for (const auto& y : years) out.push_back(y["deleteRefusal"]);
    return out;
  };
  EXPECT_EQ(deleteRefusals(), Json::array({"Impossible de supprimer le dernier exercice."}));
  // Lock 2025 the way a closing does, then open 2026.
  int status = 0;
  // A body without a date opens the year after the existing one.
  call("POST", base + "/years", Json(), &status);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(ctx_->undo().topLabel().value_or(""), "Création exercice 2026");
  // Sessions are shared and const, so nothing is edited in place: the workspace is copied, the one
  // session is rebuilt from its changed JSON, and the result is handed over through next. Those
  // who still hold the earlier snapshot keep seeing it unchanged.
  ctx_->state().update([&](const store::WorkspacePtr& cur, store::WorkspacePtr& next) -> Result<Done> {
    auto ws = std::make_shared<store::Workspace>(*cur);
    for (auto& s : ws->sessions)
      if (s->id == id) {
        Json r = s->record.toJson();
        r["closedExercises"]["2025"] = Json{{"closedAt", "2026-02-01T00:00:00.000Z"}, {"fiscalYearStart", "2025-01-01"},
                                            {"fiscalYearEnd", "2025-12-31"}, {"exerciceId", "exo_2025_demo"}};
        s = std::make_shared<const store::Session>(store::Session{id, r});
      }
    next = ws;
    return Done{};
  });
  // 2025 is refused because it is closed, no longer because it is the last one; 2026 has nothing
  // against it and answers null.
  EXPECT_EQ(deleteRefusals(), Json::array({"Exercice clôturé — rouvre-le d'abord (Déclaration → Clôture).", nullptr}));
  const Json lines = call("GET", base + "/bank-lines?year=2025&limit=1")["lines"];
  ASSERT_EQ(lines.size(), 1u);
  const std::string key = lines[0]["key"];
  const Json refusal = call("POST", base + "/bank-lines/account", Json{{"key", key}, {"account", "6228"}}, &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(refusal["title"], "Exercice 2025 clôturé");
  // The code tells that the line can still be corrected, which the corrections route then does
  // from the open year.
  EXPECT_EQ(refusal["code"], "EXERCICE_CLOS_CORRIGEABLE");
  const Json corr = call("POST", base + "/corrections", Json{{"key", key}}, &status);
  ASSERT_EQ(status, 200);
  const Json ods = call("GET", base + "/ods")["ods"];
  ASSERT_EQ(ods.size(), 1u);
  EXPECT_EQ(ods[0]["id"], corr["odId"]);
  // The correction is dated the first day of the open year, so 2025 keeps its figures.
  EXPECT_EQ(ods[0]["date"], "2026-01-01");
  // Undo takes the correction back; the log keeps both records.
  const std::string undoLabel = call("POST", "/api/undo")["label"];
  EXPECT_EQ(undoLabel.rfind("Correction dans l'exercice ouvert de la ligne du ", 0), 0u) << undoLabel;
  EXPECT_EQ(undoLabel.find(key), std::string::npos) << undoLabel;
  EXPECT_EQ(call("GET", base + "/ods")["ods"].size(), 0u);
  EXPECT_EQ(call("GET", base + "/log/verify")["check"]["ok"], true);
}

TEST_F(JournalApi, ElectronicInvoiceBecomesADraftOd) {
  const std::string id = call("POST", "/api/companies", Json{{"denomination", "SARL Factures"}, {"regimeId", "sas_commercial_is"}})["id"];
  // The invoice is opened as binary so that its bytes are sent exactly as stored, and from the
  // source directory so that the test does not depend on where it runs.
  std::ifstream in(std::string(CORVANEL_SOURCE_DIR) + "/tests/import/fixtures/en16931_two_rates.xml", std::ios::binary);
  // The extra parentheses around the first argument are needed: without them the line would
  // declare a function instead of a string.
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  httplib::Client c("127.0.0.1", srv_->port());
  c.set_bearer_token_auth(srv_->token().c_str());
  const httplib::MultipartFormDataItems items{{"fichier", xml, "facture.xml", "application/xml"}};
  auto r = c.Post(("/api/companies/" + id + "/ods/facturx").c_str(), items);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const Json ods = call("GET", "/api/companies/" + id + "/ods")["ods"];
  ASSERT_EQ(ods.size(), 1u);
  // A draft has no validated value at all, so null is expected here and not false.
  EXPECT_TRUE(ods[0]["validated"].is_null());
  EXPECT_TRUE(ods[0]["meta"]["facturx"].is_object());
  EXPECT_EQ(ods[0]["lines"].back()["account"], "401");

  // The name and the type say PDF but the content is plain text, so the upload is refused on what
  // it holds, with ok set to false.
  const httplib::MultipartFormDataItems junk{{"fichier", "ceci n'est pas une facture", "x.pdf", "application/pdf"}};
  r = c.Post(("/api/companies/" + id + "/ods/facturx").c_str(), junk);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(json::parse(r->body).value_or(Json())["ok"], false);
}

TEST_F(JournalApi, JournalScreenPagesTheNumberedEntries) {
  const std::string id = call("POST", "/api/demo")["id"];
  // The limit shortens the page but not the total, which counts all the entries found.
  const Json page = call("GET", "/api/companies/" + id + "/journal?limit=5");
  EXPECT_GT(page["total"].get<int>(), 40);
  ASSERT_EQ(page["entries"].size(), 5u);
  EXPECT_EQ(page["entries"][0]["number"], "BQ000001");
  EXPECT_EQ(page["entries"][0]["debit"], page["entries"][0]["credit"]);
  const Json loyers = call("GET", "/api/companies/" + id + "/journal?q=loyer&journal=BQ");
  EXPECT_GT(loyers["total"].get<int>(), 0);
  // The filters must narrow the list: a total equal to the first one would mean they were ignored.
  EXPECT_LT(loyers["total"].get<int>(), page["total"].get<int>());
}

// A checked bank line is refused every change of account or lines, as a checked OD is; once its control is
// withdrawn it changes, and several lines are checked or unchecked in one request.
TEST_F(JournalApi, ACheckedBankLineIsLockedUntilItsControlIsWithdrawn) {
  const std::string id = call("POST", "/api/demo")["id"];
  const std::string base = "/api/companies/" + id;
  int status = 0;
  const Json checked = call("GET", base + "/bank-lines?state=comptabilisee&limit=2")["lines"];
  ASSERT_EQ(checked.size(), 2u);
  const std::string key = checked[0]["key"];
  // The entry is kept as the server gave it, with one debit changed, so that the entry route
  // receives a real modification.
  Json entry = checked[0]["entry"];
  entry["lines"][0]["debit"] = 1;

  const std::pair<std::string, Json> edits[] = {
      {"/bank-lines/account", Json{{"key", key}, {"account", "6228"}}},
      {"/bank-lines/entry", Json{{"key", key}, {"entry", entry}}},
      {"/bank-lines/regenerate", Json{{"key", key}}},
  };
  // The three routes must refuse with the same code, title and message; path is printed to tell
  // which one differs.
  for (const auto& [path, body] : edits) {
    const Json refusal = call("POST", base + path, body, &status);
    EXPECT_EQ(status, 422) << path;
    EXPECT_EQ(refusal["code"], "ECRITURE_CONTROLEE") << path;
    EXPECT_EQ(refusal["title"], "Écriture contrôlée") << path;
    EXPECT_EQ(refusal["message"], "Cette écriture est contrôlée : retirez le contrôle pour la modifier.") << path;
  }

  const std::vector<std::string> both{key, checked[1]["key"]};
  // The same route checks and unchecks, and in both directions report["validated"] lists the keys
  // it handled, in the order sent.
  Json report = call("POST", base + "/bank-lines/validation", Json{{"keys", both}, {"validated", false}}, &status)["report"];
  ASSERT_EQ(status, 200);
  EXPECT_EQ(report["validated"], Json(both));
  // This is the request refused above, unchanged: only the withdrawn control makes it pass.
  call("POST", base + "/bank-lines/account", Json{{"key", key}, {"account", "6228"}}, &status);
  EXPECT_EQ(status, 200);
  // The undo names the line by its date, not by its key.
  const std::string date = checked[0]["date"];
  const std::string label = ctx_->undo().topLabel().value_or("");
  // The line's date is stored as eight digits, year first, so the pieces are taken at 6, 4 and 0
  // to write it day first: 20250301 would read 01/03/2025.
  EXPECT_EQ(label.rfind("Compte 6228 pour la ligne du " + date.substr(6, 2) + "/" + date.substr(4, 2) + "/" + date.substr(0, 4) + " « ", 0), 0u)
      << label;
  EXPECT_EQ(label.find(key), std::string::npos) << label;
  report = call("POST", base + "/bank-lines/validation", Json{{"keys", both}, {"validated", true}}, &status)["report"];
  EXPECT_EQ(report["validated"], Json(both));
  EXPECT_TRUE(report["refused"].empty());
  EXPECT_EQ(call("GET", base + "/log/verify")["check"]["ok"], true);

  // A refusal in a report names its line by date and words: the screen may not hold that row.
  call("POST", base + "/bank-lines/validation", Json{{"keys", Json::array({key})}, {"validated", false}}, &status);
  // The entry is read again because the change to 6228 has replaced the one fetched at the start.
  // With its control withdrawn, the line is now among the pre-filled ones.
  const Json drafts = call("GET", base + "/bank-lines?state=pre-remplie&limit=2000")["lines"];
  for (const auto& l : drafts)
    if (l["key"] == key) entry = l["entry"];
  entry["lines"][0]["debit"] = entry["lines"][0]["debit"].get<double>() + 1;  // no longer balanced
  // An unbalanced entry may be saved as long as it is unchecked; the balance is required only when
  // it is checked.
  call("POST", base + "/bank-lines/entry", Json{{"key", key}, {"entry", entry}}, &status);
  ASSERT_EQ(status, 200);
  report = call("POST", base + "/bank-lines/validation", Json{{"keys", both}, {"validated", true}}, &status)["report"];
  // Only the unbalanced line is refused. The other, still checked from before, is not counted as a
  // refusal, and the request as a whole is answered with a report.
  ASSERT_EQ(report["refused"].size(), 1u) << report;
  const std::string d = checked[0]["date"];
  EXPECT_EQ(report["refused"][0]["libelle"].get<std::string>().rfind("la ligne du " + d.substr(6, 2) + "/" + d.substr(4, 2) + "/" + d.substr(0, 4), 0), 0u)
      << report;
}
