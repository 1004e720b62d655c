/*
 * Pins down when bank synchronisation is due and for which providers. Timestamps are read into
 * epoch milliseconds, and the selection functions compare them with a time passed in by the
 * caller, so the results do not depend on the real clock. AutoSyncRun adds memory per company:
 * which rule has fired, and the latest sync reported through noteSync. Its test is one sequence on
 * a single object, so the order of the calls matters.
 */
#include <gtest/gtest.h>

#include "cloud/bank_sync.hpp"

namespace corvanel::cloud {
namespace {

using Providers = std::vector<std::string>;

// 2026-12-15T10:00:00Z
constexpr std::int64_t kNow = 1'797'328'800'000;

Connection conn(std::string provider, std::string lastSyncAt = {}) {
  Connection c;
  c.provider = std::move(provider);
  c.lastSyncAt = std::move(lastSyncAt);
  return c;
}

TEST(AutoSyncTest, InstantsReadWithTheirZone) {
  // The offset is subtracted to reach UTC: 11:00+01:00 and 08:30-0130 both give 10:00. Fractions
  // are cut to milliseconds, so .123456 adds 123. An impossible date, hour 24, an empty fraction,
  // trailing text or a bare date gives nullopt, not a corrected instant.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2026-12-15T10:00:00Z", kNow},
      {"2026-12-15T10:00:00.000Z", kNow},
      {"2026-12-15T10:00:00.123456+00:00", kNow + 123},
      {"2026-12-15 11:00:00+01:00", kNow},
      {"2026-12-15T08:30:00-0130", kNow},
      {"2026-12-15T12:00:00+02", kNow},
      {"2026-12-15T10:00:00", kNow},  // no zone: the server's UTC
      {"2026-02-30T10:00:00Z", std::nullopt},
      {"2026-12-15T24:00:00Z", std::nullopt},
      {"2026-12-15T10:00:00.Z", std::nullopt},
      {"2026-12-15T10:00:00Zjunk", std::nullopt},
      {"2026-12-15", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseInstant(text), expected) << text;
}

TEST(AutoSyncTest, ManualSyncTakesTheConnectedEligibleOnesElseQonto) {
  // Stripe and sumup are not eligible, so a list of only those falls back to qonto just as an
  // empty one does. The third row drops stripe and the repeated mollie, keeping first-seen order.
  const std::pair<std::vector<Connection>, Providers> cases[] = {
      {{}, {"qonto"}},
      {{conn("stripe"), conn("sumup")}, {"qonto"}},
      {{conn("mollie"), conn("stripe"), conn("paypal"), conn("mollie")}, {"mollie", "paypal"}},
      {{conn("shopify")}, {"shopify"}},
  };
  for (const auto& [connections, expected] : cases) EXPECT_EQ(manualSyncProviders(connections), expected);
}

TEST(AutoSyncTest, CompanyLoadSyncsWhatTheServerLastSyncedADayAgoOrNever) {
  const std::pair<std::vector<Connection>, Providers> cases[] = {
      {{conn("qonto")}, {"qonto"}},                                      // never
      {{conn("qonto", "2026-12-14T10:00:01Z")}, {}},                     // 23 h 59 min 59 s
      {{conn("qonto", "2026-12-14T10:00:00Z")}, {"qonto"}},              // exactly 24 h
      {{conn("qonto", "2026-12-13T10:00:00Z")}, {"qonto"}},
      {{conn("qonto", "illisible")}, {"qonto"}},                         // unreadable counts as never
      {{conn("stripe"), conn("gocardless", "2020-01-01T00:00:00Z")}, {}}, // display-only providers
      {{conn("mollie", "2026-12-15T09:00:00Z"), conn("paypal", "2026-12-01T00:00:00Z")}, {"paypal"}},
      {{}, {}},
  };
  for (const auto& [connections, expected] : cases) EXPECT_EQ(providersDueOnLoad(connections, kNow), expected);
}

TEST(AutoSyncTest, BankScreenSyncsWhenTheLastSyncSeenIsTwoHoursOld) {
  // These connections carry no sync time: the age comes from lastSeen alone, and one millisecond
  // short of two hours yields nothing.
  const std::vector<Connection> connected{conn("qonto"), conn("stripe"), conn("paypal")};
  const std::pair<std::optional<std::int64_t>, Providers> cases[] = {
      {std::nullopt, {"qonto", "paypal"}},
      {kNow - 2 * kHour + 1, {}},
      {kNow - 2 * kHour, {"qonto", "paypal"}},
      {kNow - 5 * kHour, {"qonto", "paypal"}},
  };
  for (const auto& [lastSeen, expected] : cases) EXPECT_EQ(providersDueOnBankScreen(connected, lastSeen, kNow), expected);
  EXPECT_EQ(providersDueOnBankScreen({conn("stripe")}, std::nullopt, kNow), Providers{});
}

TEST(AutoSyncTest, EachRuleFiresOncePerCompanyAndRunForASignedInUserOnly) {
  const std::vector<Connection> connected{conn("qonto")};
  AutoSyncRun run;
  // A refused call must not use up the rule's single firing: s1 still fires below once it is
  // allowed.
  EXPECT_EQ(run.onCompanyLoaded("s1", connected, /*signedIn=*/false, kNow), Providers{});
  EXPECT_EQ(run.onBankScreen("s1", connected, /*signedIn=*/false, true, kNow), Providers{});
  EXPECT_EQ(run.onBankScreen("s1", connected, true, /*mayUse=*/false, kNow), Providers{});

  EXPECT_EQ(run.onCompanyLoaded("s1", connected, true, kNow), Providers{"qonto"});
  // The connection still reads as never synchronised, so only the memory of the first firing
  // empties this answer.
  EXPECT_EQ(run.onCompanyLoaded("s1", connected, true, kNow + 48 * kHour), Providers{});
  EXPECT_EQ(run.onCompanyLoaded("s2", connected, true, kNow), Providers{"qonto"});

  // The load just synchronised s1: the bank screen waits two hours, then fires once.
  run.noteSync("s1", kNow);
  run.noteSync("s1", kNow - kHour);  // an older report never moves it back
  EXPECT_EQ(run.lastSeen("s1"), kNow);
  EXPECT_EQ(run.onBankScreen("s1", connected, true, true, kNow + kHour), Providers{});
  // Two hours count from kNow, and the early attempt at one hour left the firing available.
  EXPECT_EQ(run.onBankScreen("s1", connected, true, true, kNow + 2 * kHour), Providers{"qonto"});
  EXPECT_EQ(run.onBankScreen("s1", connected, true, true, kNow + 9 * kHour), Providers{});
  // Loading s2 fired its rule but noted no sync, so its last sync is unknown and the screen rule
  // is due at once.
  EXPECT_EQ(run.onBankScreen("s2", connected, true, true, kNow), Providers{"qonto"});
  EXPECT_EQ(run.lastSeen("s3"), std::nullopt);
}

}  // namespace
}  // namespace corvanel::cloud
