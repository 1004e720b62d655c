#pragma once
// Generated identifiers: a prefix, the time in base 36, and random base-36 characters
// ("sess_lq8x1k2a_4f9z0c"). The time is a parameter: the engine reads no clock.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvanel::ids {

// Source of random numbers for identifiers. Tests use a seeded one to get stable ids.
class Rng {
 public:
  virtual ~Rng() = default;
  virtual std::uint64_t next() = 0;
};

// Operating-system randomness.
std::unique_ptr<Rng> systemRng();
// splitmix64, reproducible from its seed.
std::unique_ptr<Rng> seededRng(std::uint64_t seed);

std::string base36(std::uint64_t v);
std::string randomBase36(std::size_t count, Rng& rng);
// prefix + base36(nowMillis) + "_" + count random characters.
std::string timed(std::string_view prefix, std::int64_t nowMillis, std::size_t randomCount, Rng& rng);

}  // namespace corvanel::ids
