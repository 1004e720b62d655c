/*
 * Maps a company's identity, its categorisation rules and its modification log between JSON and
 * typed records. Each type has one table that drives reading, writing and the list of modelled
 * names. The conversions only carry values: they apply no rule and verify no log chain, which is
 * left to the callers.
 */
#include "records/company.hpp"

#include <utility>

namespace corvanel::records {
namespace {

using detail::Field;
using C = CompanyIdentity;

// `gerants`, `associes` and the other Json members are carried whole, so a new field inside one of
// their items needs no row here.
constexpr auto kCompany = std::make_tuple(
    Field{"denomination", &C::denomination}, Field{"regimeId", &C::regimeId},
    Field{"formeJuridique", &C::formeJuridique}, Field{"regimeFiscal", &C::regimeFiscal},
    Field{"modeImposition", &C::modeImposition}, Field{"dateOptionRegime", &C::dateOptionRegime},
    Field{"siren", &C::siren}, Field{"siret", &C::siret}, Field{"tvaIntra", &C::tvaIntra},
    Field{"apeCode", &C::apeCode}, Field{"rcs", &C::rcs}, Field{"adresse", &C::adresse},
    Field{"dateCreation", &C::dateCreation}, Field{"dateCloture", &C::dateCloture}, Field{"capital", &C::capital},
    Field{"gerants", &C::gerants}, Field{"associes", &C::associes}, Field{"mouvementsCapital", &C::mouvementsCapital},
    Field{"optionsModules", &C::optionsModules}, Field{"modeLocatifDefaut", &C::modeLocatifDefaut},
    Field{"declarations2746", &C::declarations2746}, Field{"denominations", &C::denominations});

// `pattern` and `flags` are carried as text and not compiled here, so code that applies a rule has
// to cope with a malformed pattern itself. The same goes for `account`, where __SPLIT_LOAN__
// passes through unresolved.
constexpr auto kRule = std::make_tuple(
    Field{"id", &Rule::id}, Field{"pattern", &Rule::pattern}, Field{"flags", &Rule::flags},
    Field{"account", &Rule::account}, Field{"label", &Rule::label}, Field{"sens", &Rule::sens},
    Field{"exclureMouvements", &Rule::exclureMouvements}, Field{"bienId", &Rule::bienId},
    Field{"lotId", &Rule::lotId}, Field{"arbitrage", &Rule::arbitrage}, Field{"ventilation", &Rule::ventilation},
    Field{"par", &Rule::par});

// Take care with the names: the fingerprint covers the stored form, so changing a string here
// changes what toJson gives for records already in the log, and their fingerprints would no longer
// match.
constexpr auto kLog = std::make_tuple(
    Field{"id", &LogRecord::id}, Field{"at", &LogRecord::at}, Field{"qui", &LogRecord::qui},
    Field{"source", &LogRecord::source}, Field{"par", &LogRecord::par}, Field{"cle", &LogRecord::cle},
    Field{"type", &LogRecord::type}, Field{"avant", &LogRecord::avant}, Field{"apres", &LogRecord::apres},
    Field{"cles", &LogRecord::cles}, Field{"motif", &LogRecord::motif}, Field{"annulation", &LogRecord::annulation},
    Field{"prec", &LogRecord::prec}, Field{"empreinte", &LogRecord::empreinte});

}  // namespace

CompanyIdentity CompanyIdentity::fromJson(const Json& v) { return detail::read<CompanyIdentity>(v, kCompany); }
CompanyIdentity CompanyIdentity::fromJson(Json&& v) { return detail::read<CompanyIdentity>(std::move(v), kCompany); }
Json CompanyIdentity::toJson() const { return detail::write(*this, kCompany); }
std::vector<std::string_view> CompanyIdentity::fieldNames() { return detail::names(kCompany); }

Rule Rule::fromJson(const Json& v) { return detail::read<Rule>(v, kRule); }
Rule Rule::fromJson(Json&& v) { return detail::read<Rule>(std::move(v), kRule); }
Json Rule::toJson() const { return detail::write(*this, kRule); }
std::vector<std::string_view> Rule::fieldNames() { return detail::names(kRule); }

LogRecord LogRecord::fromJson(const Json& v) { return detail::read<LogRecord>(v, kLog); }
LogRecord LogRecord::fromJson(Json&& v) { return detail::read<LogRecord>(std::move(v), kLog); }
// `empreinte` has a row like the rest, so the output includes the fingerprint when the record
// holds one.
Json LogRecord::toJson() const { return detail::write(*this, kLog); }
std::vector<std::string_view> LogRecord::fieldNames() { return detail::names(kLog); }

}  // namespace corvanel::records
