#pragma once
// Amounts are euros held as doubles and rounded at each named step. The helpers below are the only
// roundings the engine uses; std::round is none of them (it sends negative halves away from zero).
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvanel::money {

// JavaScript's Math.round: nearest integer, halves toward +infinity (-2.5 -> -2).
double jsRound(double x);

// Cents as Math.round(x * 100) / 100: 1.005 -> 1.00 (binary 1.00499…), -0.125 -> -0.12.
double roundCents(double x);

// Cents with the machine epsilon added first: round((x + 2^-52) * 100) / 100; non-finite -> 0.
// 1.005 -> 1.01, -1.005 -> -1.00.
double roundCentsEps(double x);

// Whole euros for tax forms, Math.round semantics: 0.5 -> 1, -0.5 -> 0, -2.5 -> -2.
double roundEuros(double x);

// Coefficients rounded up to the hundredth: ceil(x * 100 - 1e-9) / 100, -0 -> 0.
double ceilHundredth(double x);

// Integer cents of an amount, Math.round(x * 100).
std::int64_t toCents(double x);
double fromCents(std::int64_t cents);

// Engine-wide tolerance: two amounts are equal when they differ by less than half a cent.
inline constexpr double kTolerance = 0.005;
bool amountsEqual(double a, double b);
bool isZeroAmount(double a);

// A balance as a bank writes it, read strictly: spaces removed, then an optional minus, digits and one
// optional decimal part after a point or a comma; rounded to cents. "1 234,5" -> 1234.5, "1.234,56" -> none.
std::optional<double> readStrictAmount(std::string_view text);

}  // namespace corvanel::money
