/*
 * Drives the bank statement routes over HTTP, from reading an uploaded OFX file to storing its
 * lines, replacing them and exporting them again. An upload only reads the file and returns a
 * pendingId; preview and confirm then take that id, and bank accounts change only once confirm
 * answers "placed". The fixture creates one company before each test, and the tests read the
 * outcome back through the bank-accounts, bank-lines and undo routes. Tests that place a statement
 * start from kOfx or from an altered copy of it, so their expected counts all derive from its
 * three movements.
 */
#include <string>

#include "tests/server/api_fixture.hpp"

using namespace corvanel;

namespace {

// Three movements of January 2026 at BNP Paribas, in OFX 1.x with unclosed tags.
const std::string kOfx =
    "OFXHEADER:100\r\nDATA:OFXSGML\r\nVERSION:102\r\nCHARSET:NONE\r\n\r\n"
    "<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><CURDEF>EUR\r\n"
    "<BANKACCTFROM><BANKID>30004\r\n<ACCTID>00012345678\r\n<ACCTTYPE>CHECKING\r\n</BANKACCTFROM>\r\n"
    "<BANKTRANLIST><DTSTART>20260101\r\n<DTEND>20260131\r\n"
    "<STMTTRN><TRNTYPE>DEBIT\r\n<DTPOSTED>20260105\r\n<TRNAMT>-45.90\r\n<FITID>F1\r\n<NAME>PRLV ORANGE\r\n</STMTTRN>\r\n"
    "<STMTTRN><TRNTYPE>CREDIT\r\n<DTPOSTED>20260110\r\n<TRNAMT>1200.00\r\n<FITID>F2\r\n<NAME>VIR LOYER &amp; CHARGES\r\n</STMTTRN>\r\n"
    "<STMTTRN><TRNTYPE>DEBIT\r\n<DTPOSTED>20260115\r\n<TRNAMT>-9.50\r\n<FITID>F3\r\n<NAME>FRAIS\r\n</STMTTRN>\r\n"
    "</BANKTRANLIST><LEDGERBAL><BALAMT>1144.60\r\n<DTASOF>20260131\r\n</LEDGERBAL></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\r\n";

class StatementsApi : public corvanel::testing::ApiFixture {
 protected:
  // The order matters: the clock must be set before the company is created, because the new
  // company's fiscal year depends on the date at that moment. The base SetUp runs first since
  // these lines already use ctx_ and the server.
  void SetUp() override {
    ApiFixture::SetUp();
    // Mid-2026, so that the new company's active fiscal year holds the statement.
    ctx_->setClock([] { return std::int64_t{1781539200000}; });  // 2026-06-15
    id_ = call("POST", "/api/companies", Json{{"denomination", "SCI Les Érables"}})["id"];
    base_ = "/api/companies/" + id_;
  }
  // Sends the content as one multipart part named "fichier", the way a browser form would, which
  // is why the fixture's JSON call() is not used. The HTTP status goes out through the pointer, so
  // refusals can be examined as well as successes.
  Json upload(const std::string& content, const std::string& name, int* status) {
    httplib::Client c("127.0.0.1", srv_->port());
    c.set_bearer_token_auth(srv_->token().c_str());
    const httplib::MultipartFormDataItems items{{"fichier", content, name, "application/octet-stream"}};
    auto r = c.Post((base_ + "/statements").c_str(), items);
    EXPECT_TRUE(r);
    *status = r->status;
    // A body that is not JSON becomes a null value, so the checks of the calling test fail instead
    // of the parsing.
    return json::parse(r->body).value_or(Json());
  }
  std::string id_, base_;
};

// Follows one file through two rounds. The first creates the account and adds 3 lines; the second
// recognises the account and adds 0, because the same three FITIDs are already there.
TEST_F(StatementsApi, FirstAccountThenTheSameFileAddsNothing) {
  int status = 0;
  const Json read = upload(kOfx, "janvier.ofx", &status);
  ASSERT_EQ(status, 200) << read.dump();
  EXPECT_EQ(read["count"], 3);
  EXPECT_TRUE(read["duplicate"].is_null());
  // The company has no bank account yet, so the reply offers none to choose from and proposes a
  // first one instead.
  EXPECT_TRUE(read["accounts"].empty());
  ASSERT_TRUE(read["firstAccount"].is_object());
  // Only the prefix is fixed; the rest of the proposed number is left free.
  EXPECT_EQ(read["firstAccount"]["compte"].get<std::string>().substr(0, 3), "512");
  EXPECT_EQ(read["header"], "Fichier : BNP Paribas · n° 00012345678 · période 2026-01-01 → 2026-01-31 · 3 transactions");
  EXPECT_EQ(read["fiscalYear"]["start"], "20260101");

  // An empty accountId together with firstAccount asks for the account to be created. The label is
  // padded on purpose: it must come back trimmed as "BNP pro" in the accounts list.
  Json placed = call("POST", base_ + "/statements/confirm",
                     Json{{"pendingId", read["pendingId"]}, {"accountId", ""}, {"firstAccount", true}, {"label", "  BNP pro  "}}, &status);
  ASSERT_EQ(status, 200) << placed.dump();
  ASSERT_EQ(placed["outcome"], "placed");
  EXPECT_EQ(placed["result"]["added"], 3);
  EXPECT_EQ(placed["result"]["created"], true);
  const std::string account = placed["result"]["accountId"];
  // The file is placed once: the same id no longer names anything.
  call("POST", base_ + "/statements/confirm", Json{{"pendingId", read["pendingId"]}, {"accountId", ""}}, &status);
  EXPECT_EQ(status, 404);

  const Json accounts = call("GET", base_ + "/bank-accounts")["accounts"];
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["name"], "BNP pro");
  EXPECT_EQ(accounts[0]["lineCount"], 3);
  const Json lines = call("GET", base_ + "/bank-lines?account=" + account)["lines"];
  ASSERT_EQ(lines.size(), 3u);
  // The file holds "&amp;"; the stored name has the entity decoded. The index relies on the lines
  // coming back in date order, F2 being the second.
  EXPECT_EQ(lines[1]["name"], "VIR LOYER & CHARGES");
  // The import is one step of the undo history.
  EXPECT_TRUE(call("GET", "/api/undo")["label"].is_string());

  // Again: the account is suggested as an exact match, and nothing is new.
  const Json again = upload(kOfx, "janvier.ofx", &status);
  ASSERT_EQ(status, 200);
  // With an account in place no first one is proposed; the account number in the file now leads to
  // a suggestion.
  EXPECT_TRUE(again["firstAccount"].is_null());
  EXPECT_EQ(again["suggestion"]["accountId"], account);
  EXPECT_EQ(again["suggestion"]["exact"], true);
  EXPECT_EQ(again["accounts"][0]["txCount"], 3);
  // Preview counts without storing and leaves the pendingId usable: the confirm below sends the
  // same id and still succeeds.
  const Json preview = call("POST", base_ + "/statements/preview",
                            Json{{"pendingId", again["pendingId"]}, {"accountId", account}, {"strategy", "add"}}, &status);
  ASSERT_EQ(status, 200) << preview.dump();
  EXPECT_EQ(preview["nouvelles"], 0);
  EXPECT_EQ(preview["dejaPresentes"], 3);
  placed = call("POST", base_ + "/statements/confirm",
                Json{{"pendingId", again["pendingId"]}, {"accountId", account}, {"strategy", "add"}}, &status);
  ASSERT_EQ(status, 200) << placed.dump();
  EXPECT_EQ(placed["result"]["added"], 0);
  EXPECT_EQ(placed["result"]["skipped"], 3);
  EXPECT_EQ(call("GET", base_ + "/bank-accounts")["accounts"][0]["lineCount"], 3);
  // The log must still verify after an import that added lines and another that added none.
  EXPECT_EQ(call("GET", base_ + "/log/verify")["check"]["ok"], true);
}

// The bank screen's rename: the accounts list (the tabs) and the undo history follow; a blank name is refused.
TEST_F(StatementsApi, ABankAccountIsRenamedAndTheTabsFollow) {
  int status = 0;
  const Json read = upload(kOfx, "janvier.ofx", &status);
  const std::string account = call("POST", base_ + "/statements/confirm",
                                   Json{{"pendingId", read["pendingId"]}, {"accountId", ""}, {"firstAccount", true}})["result"]["accountId"];
  // The padded name checks trimming in two places at once, the accounts list and the undo label,
  // which must both show "Courant" without its spaces.
  call("POST", base_ + "/bank-accounts/" + account + "/rename", Json{{"name", " Courant "}}, &status);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(call("GET", base_ + "/bank-accounts")["accounts"][0]["name"], "Courant");
  EXPECT_EQ(ctx_->undo().topLabel().value_or(""), "Renommer le compte bancaire « Courant »");
  const Json blank = call("POST", base_ + "/bank-accounts/" + account + "/rename", Json{{"name", "  "}}, &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(blank["message"], "Le nom du compte ne peut pas être vide.");
}

// Replacing a statement may drop lines the user has already validated, so confirm works in two
// steps here: the first call only reports what would be lost, and the second, carrying
// removalConfirmed, does it.
TEST_F(StatementsApi, OverwritingCheckedEntriesIsConfirmedFirst) {
  int status = 0;
  Json read = upload(kOfx, "janvier.ofx", &status);
  const std::string account = call("POST", base_ + "/statements/confirm",
                                   Json{{"pendingId", read["pendingId"]}, {"accountId", ""}, {"firstAccount", true}})["result"]["accountId"];
  // A bank line is addressed by its account id and its FITID, joined by "::".
  const std::string key = account + "::F3";
  // F3 is given an account and then validated, which makes it the one checked entry that the
  // shorter file will remove.
  call("POST", base_ + "/bank-lines/account", Json{{"key", key}, {"account", "627000"}}, &status);
  ASSERT_EQ(status, 200);
  call("POST", base_ + "/bank-lines/validation", Json{{"keys", Json::array({key})}, {"validated", true}}, &status);
  ASSERT_EQ(status, 200);

  // The same statement without its third line, and a second statement fused into it.
  std::string shorter = kOfx;
  // The date is part of the searched text because the first movement is a DEBIT too; the type
  // alone would match F1.
  const auto third = shorter.find("<STMTTRN><TRNTYPE>DEBIT\r\n<DTPOSTED>20260115");
  // The length runs from the third movement to the end of the list, so exactly that block goes and
  // F1 and F2 stay.
  shorter.erase(third, shorter.find("</BANKTRANLIST>") - third);
  shorter.insert(shorter.find("</OFX>"), "<STMTRS><BANKACCTFROM><BANKID>30004\r\n<ACCTID>00099999999\r\n</BANKACCTFROM></STMTRS>");
  read = upload(shorter, "fevrier.ofx", &status);
  ASSERT_EQ(status, 200) << read.dump();
  // Both account numbers are reported, in file order, even though the second statement has no
  // movements.
  EXPECT_EQ(read["statementAccounts"], Json::array({"00012345678", "00099999999"}));
  const Json ask = Json{{"pendingId", read["pendingId"]}, {"accountId", account}, {"strategy", "replace"}};
  // The question comes back with status 200 and its own outcome, not as an error, so a caller has
  // to read "outcome" to know whether anything was stored.
  Json answer = call("POST", base_ + "/statements/confirm", ask, &status);
  ASSERT_EQ(status, 200) << answer.dump();
  ASSERT_EQ(answer["outcome"], "confirm-removal");
  EXPECT_EQ(answer["removal"]["validated"], 1);
  EXPECT_FALSE(answer["removal"]["message"].get<std::string>().empty());
  EXPECT_EQ(call("GET", base_ + "/bank-accounts")["accounts"][0]["lineCount"], 3);  // nothing changed yet

  // The same request is sent again with one more field. The pendingId is still valid because the
  // unanswered question did not use it up.
  Json confirmed = ask;
  confirmed["removalConfirmed"] = true;
  answer = call("POST", base_ + "/statements/confirm", confirmed, &status);
  ASSERT_EQ(status, 200) << answer.dump();
  EXPECT_EQ(answer["outcome"], "placed");
  EXPECT_EQ(answer["result"]["validatedRemoved"], 1);
  // Three lines less the validated F3 leaves two.
  EXPECT_EQ(call("GET", base_ + "/bank-accounts")["accounts"][0]["lineCount"], 2);
}

// Each refusal must carry the title and message shown to the user, so both are compared in full.
// The checks do not stop the loop, and they print the content to tell which case failed.
TEST_F(StatementsApi, FilesThatAreNotStatementsAreRefusedWithTheirDialog) {
  struct Case {
    std::string content, title, message;
  };
  const std::vector<Case> cases = {
      {"", "Erreur de lecture du fichier", "Le fichier est vide."},
      {"bonjour", "Format non reconnu", "Ce fichier n'est ni un relevé OFX ni un FEC lisible.\n\nFormat OFX invalide."},
      {"<ofx><stmttrn><fitid>1</stmttrn></ofx>", "Format non reconnu", "Ce fichier n'est ni un relevé OFX ni un FEC lisible.\n\nFormat OFX invalide."},
      {"JournalCode|JournalLib|EcritureNum|EcritureDate|CompteNum\r\nBQ|Banque|1|20260105|512000\r\n", "Import FEC",
       "Ce fichier est un FEC : il s'importe par l'import FEC, qui reprend ses écritures."},
  };
  for (const auto& c : cases) {
    int status = 0;
    const Json r = upload(c.content, "fichier.txt", &status);
    EXPECT_EQ(status, 422) << c.content;
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["title"], c.title) << c.content;
    EXPECT_EQ(r["message"], c.message) << c.content;
  }
  // An id that no upload returned is answered like one already used: 404.
  int status = 0;
  call("POST", base_ + "/statements/preview", Json{{"pendingId", "ofx_inconnu"}, {"accountId", ""}}, &status);
  EXPECT_EQ(status, 404);
}

// One unreadable movement must not block the others. Of three blocks, F2 has 30 February as its
// date and is left out, while the third only lacks its FITID and is kept with a warning, hence 2
// read and 1 not.
TEST_F(StatementsApi, LinesNotReadAreListedAndFilesWithoutLinesCreateNothing) {
  // A second line with an impossible date, a third without FITID.
  std::string bad = kOfx;
  // The replaced text is 18 characters, 10 for the tag and 8 for the date; the next line removes
  // 11, line ending included.
  bad.replace(bad.find("<DTPOSTED>20260110"), 18, "<DTPOSTED>20260230");
  bad.replace(bad.find("<FITID>F3\r\n"), 11, "");
  int status = 0;
  const Json read = upload(bad, "janvier.ofx", &status);
  ASSERT_EQ(status, 200) << read.dump();
  EXPECT_EQ(read["count"], 2);
  const Json& lecture = read["lecture"];
  EXPECT_EQ(lecture["blocs"], 3);
  ASSERT_EQ(lecture["nonLues"].size(), 1u);
  // Counted from the first header line, 19 is where the second movement's block opens, not the
  // line that holds its date.
  EXPECT_EQ(lecture["nonLues"][0]["ligne"], 19);
  EXPECT_EQ(lecture["nonLues"][0]["fitid"], "F2");
  EXPECT_EQ(lecture["nonLues"][0]["motif"], "date impossible « 20260230 »");
  ASSERT_EQ(lecture["avertissements"].size(), 1u);
  EXPECT_EQ(lecture["avertissements"][0]["code"], "SANS_FITID");

  const Json placed = call("POST", base_ + "/statements/confirm",
                           Json{{"pendingId", read["pendingId"]}, {"accountId", ""}, {"firstAccount", true}}, &status);
  ASSERT_EQ(status, 200) << placed.dump();
  EXPECT_EQ(placed["result"]["added"], 2);
  EXPECT_EQ(placed["result"]["unread"], 1);
  // The reading report from the upload comes back unchanged with the result, so the user sees the
  // same list after placing.
  EXPECT_EQ(placed["result"]["lecture"], lecture);
  const Json lines = call("GET", base_ + "/bank-lines?account=" + placed["result"]["accountId"].get<std::string>())["lines"];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["date"], "20260105");
  EXPECT_EQ(lines[1]["date"], "20260115");

  // The bank's error answer, a securities statement: said, and no account is created.
  const std::string error =
      "<OFX><SIGNONMSGSRSV1><SONRS><STATUS><CODE>15500<SEVERITY>ERROR</STATUS></SONRS></SIGNONMSGSRSV1></OFX>";
  const std::string titres =
      "<OFX><INVSTMTMSGSRSV1><INVSTMTTRNRS><INVSTMTRS><INVTRANLIST><BUYSTOCK><INVBUY><INVTRAN><FITID>T1"
      "</INVTRAN></INVBUY></BUYSTOCK></INVTRANLIST></INVSTMTRS></INVSTMTTRNRS></INVSTMTMSGSRSV1></OFX>";
  for (const auto& [content, title] : std::vector<std::pair<std::string, std::string>>{
           {error, "Relevé refusé par la banque"}, {titres, "Relevé de titres"}}) {
    const Json r = upload(content, "reponse.ofx", &status);
    EXPECT_EQ(status, 422) << r.dump();
    EXPECT_EQ(r["title"], title);
  }
  // The single account is the one placed above; neither refused file added another.
  EXPECT_EQ(call("GET", base_ + "/bank-accounts")["accounts"].size(), 1u);
}

TEST_F(StatementsApi, ExportWritesTheYearsLinesOrSaysThereAreNone) {
  int status = 0;
  // Asked before any import, so the fiscal year holds no line and the export is refused instead of
  // producing an empty file.
  Json refusal = call("GET", base_ + "/statements/export.ofx", Json(), &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(refusal["title"], "Export OFX impossible");
  EXPECT_EQ(refusal["message"], "Aucune transaction bancaire à exporter dans la période d'exercice.");

  const Json read = upload(kOfx, "janvier.ofx", &status);
  ASSERT_EQ(status, 200);
  call("POST", base_ + "/statements/confirm", Json{{"pendingId", read["pendingId"]}, {"accountId", ""}, {"firstAccount", true}}, &status);
  ASSERT_EQ(status, 200);

  // raw() is used because this reply is a file: its headers and exact bytes matter, not a JSON
  // value.
  const auto r = raw("GET", base_ + "/statements/export.ofx");
  ASSERT_EQ(r->status, 200) << r->body;
  // The name is made from the company's: lower case, hyphens for spaces, and the accented É
  // dropped, so "SCI Les Érables" gives "sci-les-rables". The date is the end of the fiscal year.
  EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"sci-les-rables-20261231.ofx\"");
  const std::string& body = r->body;
  EXPECT_EQ(body.rfind("OFXHEADER:100\r\n", 0), 0u);  // no byte-order mark
  EXPECT_NE(body.find("<FITID>F2\r\n"), std::string::npos);
  // The ampersand, stored decoded, has to be escaped again on the way out.
  EXPECT_NE(body.find("<NAME>VIR LOYER &amp; CHARGES\r\n"), std::string::npos);
  // The period written is the whole fiscal year, although the imported statement covered January
  // only.
  EXPECT_NE(body.find("<DTSTART>20260101\r\n<DTEND>20261231\r\n"), std::string::npos);
  // One account asked by an id it does not have: nothing to write.
  refusal = call("GET", base_ + "/statements/export.ofx?account=bank_inconnu", Json(), &status);
  EXPECT_EQ(refusal["title"], "Export OFX impossible");
}

}  // namespace
