/*
 * Maps accounting entries between JSON and typed records: single lines, entries made from bank
 * lines, and `Od` entries. Each type has its own table, and that table alone decides which stored
 * names reach which members. Nothing here checks that an entry balances or that a linked id
 * exists; callers have to do so before relying on either.
 */
#include "records/entries.hpp"

#include <utility>

namespace corvanel::records {
namespace {

using detail::Field;

// Debit and credit are two separate fields, unlike BankTransaction::amount, which carries the
// direction in its sign. Code that turns a bank line into entry lines has to choose the side.
constexpr auto kLine = std::make_tuple(
    Field{"account", &Line::account}, Field{"debit", &Line::debit}, Field{"credit", &Line::credit},
    Field{"label", &Line::label}, Field{"compAuxNum", &Line::compAuxNum}, Field{"compAuxLib", &Line::compAuxLib},
    Field{"lotId", &Line::lotId}, Field{"itemId", &Line::itemId}, Field{"lettrage", &Line::lettrage});

// There is no row for an id or a date, unlike in kOd, so a bank entry taken alone does not tell
// which bank line it belongs to; the line's `fitid` is part of the entry's key.
constexpr auto kBankEntry = std::make_tuple(
    Field{"label", &BankEntry::label}, Field{"lines", &BankEntry::lines}, Field{"validated", &BankEntry::validated},
    Field{"source", &BankEntry::source}, Field{"linkedPretId", &BankEntry::linkedPretId},
    Field{"bienId", &BankEntry::bienId}, Field{"lotId", &BankEntry::lotId},
    Field{"dividendeTitreId", &BankEntry::dividendeTitreId}, Field{"associeName", &BankEntry::associeName},
    Field{"fecImportId", &BankEntry::fecImportId}, Field{"meta", &BankEntry::meta}, Field{"par", &BankEntry::par},
    Field{"justificatifs", &BankEntry::justificatifs}, Field{"justifFacultatif", &BankEntry::justifFacultatif});

// The compiler catches a wrong member but not a wrong string: writing "linkedPretID" would still
// build, yet the stored `linkedPretId` would no longer reach its member. `bienId` and
// `linkedBienId` are distinct fields, as are `journal` and `journalCode`, so one cannot stand in
// for the other. Fields shared with bank entries, such as `validated` and `source`, are listed in
// both tables and must be changed in both.
constexpr auto kOd = std::make_tuple(
    Field{"id", &Od::id}, Field{"date", &Od::date}, Field{"label", &Od::label}, Field{"pieceRef", &Od::pieceRef},
    Field{"journal", &Od::journal}, Field{"lines", &Od::lines}, Field{"validated", &Od::validated},
    Field{"source", &Od::source}, Field{"createdAt", &Od::createdAt}, Field{"fecImportId", &Od::fecImportId},
    Field{"journalCode", &Od::journalCode}, Field{"ca3Periode", &Od::ca3Periode}, Field{"meta", &Od::meta},
    Field{"par", &Od::par}, Field{"justificatifs", &Od::justificatifs}, Field{"linkedBienId", &Od::linkedBienId},
    Field{"linkedPretId", &Od::linkedPretId}, Field{"linkedTitreId", &Od::linkedTitreId},
    Field{"linkedAcompteId", &Od::linkedAcompteId}, Field{"linkedClotureYear", &Od::linkedClotureYear},
    Field{"linkedMouvementId", &Od::linkedMouvementId}, Field{"linkedTravauxItemId", &Od::linkedTravauxItemId},
    Field{"linkedMobilierItemId", &Od::linkedMobilierItemId}, Field{"linkedExerciseEnd", &Od::linkedExerciseEnd},
    Field{"linkedPeriode", &Od::linkedPeriode}, Field{"itemId", &Od::itemId}, Field{"bienId", &Od::bienId},
    Field{"dividendeTitreId", &Od::dividendeTitreId}, Field{"linkedEcritureId", &Od::linkedEcritureId},
    Field{"linkedDistributionId", &Od::linkedDistributionId});

}  // namespace

Line Line::fromJson(const Json& v) { return detail::read<Line>(v, kLine); }
Line Line::fromJson(Json&& v) { return detail::read<Line>(std::move(v), kLine); }
Json Line::toJson() const { return detail::write(*this, kLine); }
std::vector<std::string_view> Line::fieldNames() { return detail::names(kLine); }

BankEntry BankEntry::fromJson(const Json& v) { return detail::read<BankEntry>(v, kBankEntry); }
BankEntry BankEntry::fromJson(Json&& v) { return detail::read<BankEntry>(std::move(v), kBankEntry); }
Json BankEntry::toJson() const { return detail::write(*this, kBankEntry); }
std::vector<std::string_view> BankEntry::fieldNames() { return detail::names(kBankEntry); }

Od Od::fromJson(const Json& v) { return detail::read<Od>(v, kOd); }
Od Od::fromJson(Json&& v) { return detail::read<Od>(std::move(v), kOd); }
Json Od::toJson() const { return detail::write(*this, kOd); }
std::vector<std::string_view> Od::fieldNames() { return detail::names(kOd); }

}  // namespace corvanel::records
