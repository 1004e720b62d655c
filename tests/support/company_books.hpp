#pragma once
// A company created for a test, on one fiscal year, with what its changes need: a seeded random source, the
// operation context, an author. Tests of a module derive their fixture from it and add their own records.
#include <cstdint>
#include <memory>
#include <string>

#include "core/ids.hpp"
#include "ledger/companies.hpp"
#include "ledger/journal_log.hpp"
#include "store/workspace.hpp"

namespace corvanel::fixtures {

struct CompanyBooks {
  std::unique_ptr<ids::Rng> rng;
  ledger::OpContext ctx;
  ledger::Author me;
  store::Workspace ws;
  std::string id;

  CompanyBooks(const std::string& name, const std::string& yearStart, const std::string& yearEnd, std::uint64_t seed = 7,
               std::int64_t nowMillis = 1767225600000, const std::string& today = "2026-01-01")
      : rng(ids::seededRng(seed)), ctx{nowMillis, today, *rng} {
    ledger::NewCompany in;
    in.denomination = name;
    in.yearStart = yearStart;
    in.yearEnd = yearEnd;
    auto made = ledger::createCompany(store::Workspace{}, in, ctx);
    ws = made.value().workspace;
    id = made.value().id;
  }
  CompanyBooks(const CompanyBooks&) = delete;
  CompanyBooks& operator=(const CompanyBooks&) = delete;

  const store::Record& rec() const { return ws.find(id)->record; }
  void set(const std::string& field, Json v) { ws = ledger::setSessionField(ws, id, field, std::move(v)).value(); }
};

}  // namespace corvanel::fixtures
