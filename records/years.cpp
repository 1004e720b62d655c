/*
 * Converts opening balances, fiscal years and closed years between stored JSON and their structs.
 * Each struct has one table pairing a stored name with a member, and reading, writing and listing
 * the names all go through that same table, so the three cannot drift apart. Opening balances have
 * a second table, used to look up an amount by its name.
 */
#include "records/years.hpp"

#include <array>
#include <utility>

namespace corvanel::records {
namespace {

using detail::Field;

// Every entry has the same member type, Number, so amount() can loop over them, which the mixed
// types of kOpening do not allow. A new numeric balance belongs in both tables: left out here,
// amount() would look for it only in `extra`.
constexpr std::array<std::pair<std::string_view, Number Opening::*>, 13> kOpeningAmounts{{
    {"creancesClients", &Opening::creancesClients},
    {"autresCreancesActif", &Opening::autresCreancesActif},
    {"vmpDisponibilites", &Opening::vmpDisponibilites},
    {"soldeBanqueOuverture", &Opening::soldeBanqueOuverture},
    {"caisse", &Opening::caisse},
    {"chargesConstateesAvance", &Opening::chargesConstateesAvance},
    {"reserves", &Opening::reserves},
    {"reportANouveau", &Opening::reportANouveau},
    {"fournisseurs", &Opening::fournisseurs},
    {"autresDettesPassif", &Opening::autresDettesPassif},
    {"produitsConstatesAvance", &Opening::produitsConstatesAvance},
    {"provisionsRisques", &Opening::provisionsRisques},
    {"isNMoinsUn", &Opening::isNMoinsUn},
}};

// The strings are the keys of the stored data, so changing one changes the format. They need not
// match the member: `_manual` is held in `manual`.
constexpr auto kOpening = std::make_tuple(
    Field{"creancesClients", &Opening::creancesClients}, Field{"autresCreancesActif", &Opening::autresCreancesActif},
    Field{"vmpDisponibilites", &Opening::vmpDisponibilites},
    Field{"soldeBanqueOuverture", &Opening::soldeBanqueOuverture}, Field{"caisse", &Opening::caisse},
    Field{"chargesConstateesAvance", &Opening::chargesConstateesAvance}, Field{"reserves", &Opening::reserves},
    Field{"reportANouveau", &Opening::reportANouveau}, Field{"fournisseurs", &Opening::fournisseurs},
    Field{"autresDettesPassif", &Opening::autresDettesPassif},
    Field{"produitsConstatesAvance", &Opening::produitsConstatesAvance},
    Field{"provisionsRisques", &Opening::provisionsRisques}, Field{"isNMoinsUn", &Opening::isNMoinsUn},
    Field{"notes", &Opening::notes}, Field{"soldesComptesOuverture", &Opening::soldesComptesOuverture},
    Field{"_manual", &Opening::manual});

// `bilanOuverture` is a nested record, an optional Opening, while `acomptesIS` and
// `resultatFiscal` are kept as plain Json.
constexpr auto kFiscalYear = std::make_tuple(
    Field{"id", &FiscalYear::id}, Field{"label", &FiscalYear::label},
    Field{"fiscalYearStart", &FiscalYear::fiscalYearStart}, Field{"fiscalYearEnd", &FiscalYear::fiscalYearEnd},
    Field{"bilanOuverture", &FiscalYear::bilanOuverture}, Field{"acomptesIS", &FiscalYear::acomptesIS},
    Field{"resultatFiscal", &FiscalYear::resultatFiscal});

// `closedBy` and `affectationResultat` may be stored as null, so they are Json members that start
// as absent() rather than optionals of a fixed type.
constexpr auto kClosedYear = std::make_tuple(
    Field{"closedAt", &ClosedYear::closedAt}, Field{"closedBy", &ClosedYear::closedBy},
    Field{"fiscalYearStart", &ClosedYear::fiscalYearStart}, Field{"fiscalYearEnd", &ClosedYear::fiscalYearEnd},
    Field{"exerciceId", &ClosedYear::exerciceId}, Field{"lockedOdIds", &ClosedYear::lockedOdIds},
    Field{"affectationResultat", &ClosedYear::affectationResultat}, Field{"soldeIS", &ClosedYear::soldeIS},
    Field{"snapshot", &ClosedYear::snapshot}, Field{"declaration", &ClosedYear::declaration});

}  // namespace

Opening Opening::fromJson(const Json& v) { return detail::read<Opening>(v, kOpening); }
Opening Opening::fromJson(Json&& v) { return detail::read<Opening>(std::move(v), kOpening); }
Json Opening::toJson() const { return detail::write(*this, kOpening); }
std::vector<std::string_view> Opening::fieldNames() { return detail::names(kOpening); }

// "caisse" matches the fifth entry and is read from that member, with `extra` and the name passed
// along to numberOr. "notes" is modelled but is not an amount, so it matches nothing and is looked
// up in `extra`, not in the `notes` member.
double Opening::amount(std::string_view field) const {
  for (const auto& [name, member] : kOpeningAmounts)
    if (name == field) return detail::numberOr(this->*member, extra, name);
  return json::number(extra, field);
}

FiscalYear FiscalYear::fromJson(const Json& v) { return detail::read<FiscalYear>(v, kFiscalYear); }
FiscalYear FiscalYear::fromJson(Json&& v) { return detail::read<FiscalYear>(std::move(v), kFiscalYear); }
Json FiscalYear::toJson() const { return detail::write(*this, kFiscalYear); }
std::vector<std::string_view> FiscalYear::fieldNames() { return detail::names(kFiscalYear); }

ClosedYear ClosedYear::fromJson(const Json& v) { return detail::read<ClosedYear>(v, kClosedYear); }
ClosedYear ClosedYear::fromJson(Json&& v) { return detail::read<ClosedYear>(std::move(v), kClosedYear); }
Json ClosedYear::toJson() const { return detail::write(*this, kClosedYear); }
std::vector<std::string_view> ClosedYear::fieldNames() { return detail::names(kClosedYear); }

}  // namespace corvanel::records
