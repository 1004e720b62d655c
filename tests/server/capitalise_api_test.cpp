/*
 * Follows one journal line from a typed OD to a building item through the capitalisation routes.
 * The OD's id and the index of its line identify the line in the offered list and in the request
 * that capitalises it. Two bad requests come first and must leave the line usable, since the good
 * one that follows expects to succeed. The list is read before and after, which shows that a
 * capitalised line is withdrawn from the offer.
 */
#include <chrono>

#include "core/date.hpp"
#include "tests/server/api_fixture.hpp"

using namespace corvanel;
using CapitaliseApi = corvanel::testing::ApiFixture;

// A works invoice typed as an OD, offered among the year's lines, capitalised into the building, then no
// longer offered; the undo step names the item.
TEST_F(CapitaliseApi, AnOdLineCapitalisedThroughTheRoutes) {
  const std::string id = call("POST", "/api/companies", Json{{"denomination", "SCI Travaux"}})["id"];
  const std::string base = "/api/companies/" + id;
  int status = 0;
  const Json bien = call("POST", base + "/buildings",
                         Json{{"label", "Maison Sud"}, {"typologie", "maison"}, {"prix", 200000},
                              {"acquisitionDate", "2020-01-15"}},
                         &status)["bien"];
  ASSERT_EQ(status, 201);
  // A new company's first year is the calendar year of today.
  const std::string day = std::to_string(date::yearOf(date::parisDateOfInstant(
                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count()))) +
                          "-03-01";
  const std::string od =
      call("POST", base + "/ods",
           Json{{"date", day}, {"label", "Facture plombier"},
                {"lines", Json::array({Json{{"account", "615200"}, {"debit", 4200}, {"credit", 0}},
                                       Json{{"account", "401"}, {"debit", 0}, {"credit", 4200}}})}},
           &status)["id"];
  ASSERT_EQ(status, 200);

  // Each call asks the server again, so the same check serves before and after the capitalisation.
  // Key and index are both compared because one OD holds several lines.
  const auto offered = [&] {
    bool found = false;
    const Json answer = call("GET", base + "/buildings/capitalisable-lines");
    for (const auto& l : answer["lines"])
      found = found || (l["key"] == od && l["lineIndex"] == 0);
    return found;
  };
  EXPECT_TRUE(offered());

  const Json body{{"key", od},          {"lineIndex", 0},  {"kind", "travaux"}, {"bienId", bien["id"]},
                  {"label", "Salle d'eau"}, {"dateMiseEnService", day}, {"duree", 12}};
  // A lineIndex that is text makes the request malformed, hence 400; the empty label below is well
  // formed but refused by the rules, hence 422.
  const Json refused = call("POST", base + "/buildings/capitalise", Json{{"key", od}, {"lineIndex", "zéro"}}, &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(refused["code"], "REQUETE_INVALIDE");
  Json missing = body;
  missing["label"] = "";
  EXPECT_EQ(call("POST", base + "/buildings/capitalise", missing, &status)["message"],
            "Donne un libellé à l'immobilisation.");
  EXPECT_EQ(status, 422);

  const Json done = call("POST", base + "/buildings/capitalise", body, &status);
  ASSERT_EQ(status, 201) << done.dump();
  // The request carries no amount: the 4200 comes from the debit of the OD line.
  EXPECT_EQ(done["item"]["montant"], 4200);
  EXPECT_EQ(done["item"]["source"], "capitalisation-ligne");
  EXPECT_FALSE(done["reclassOdId"].get<std::string>().empty());
  EXPECT_EQ(call("GET", "/api/undo")["label"], "Capitalisation « Salle d'eau »");
  EXPECT_FALSE(offered());

  // A line without a question has nothing to answer.
  const Json none = call("POST", base + "/bank-lines/arbitrage", Json{{"key", "bank::X"}, {"reponse", "entretien"}}, &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(none["code"], "AUCUNE_QUESTION");
}
