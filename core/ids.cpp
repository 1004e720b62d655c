/*
 * Builds identifiers from a prefix, a base-36 time and random base-36 characters. Randomness comes
 * through the Rng interface, so timed works alike with OpenSSL or a seeded generator. Each draw
 * from a seeded one advances its state, so the order of calls decides which characters an id gets.
 */
#include "core/ids.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace corvanel::ids {

namespace {

class SystemRng final : public Rng {
 public:
  std::uint64_t next() override {
    std::uint64_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) throw std::runtime_error("RAND_bytes");
    return v;
  }
};

class SplitMix final : public Rng {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() override {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

}  // namespace

std::unique_ptr<Rng> systemRng() { return std::make_unique<SystemRng>(); }
std::unique_ptr<Rng> seededRng(std::uint64_t seed) { return std::make_unique<SplitMix>(seed); }

std::string base36(std::uint64_t v) {
  if (v == 0) return "0";
  std::string out;
  while (v) {
    // Digits come out lowest first, hence the insertion at the front: 71 gives z, then 1, so 1z.
    out.insert(out.begin(), kDigits[v % 36]);
    v /= 36;
  }
  return out;
}

std::string randomBase36(std::size_t count, Rng& rng) {
  std::string out;
  out.reserve(count);
  // Rejection sampling keeps the 36 characters equally likely.
  constexpr std::uint64_t kLimit = UINT64_MAX - (UINT64_MAX % 36);
  while (out.size() < count) {
    const std::uint64_t v = rng.next();
    // kLimit is a multiple of 36; the 16 values from it upwards would favour the digits 0 to f.
    if (v >= kLimit) continue;
    out.push_back(kDigits[v % 36]);
  }
  return out;
}

std::string timed(std::string_view prefix, std::int64_t nowMillis, std::size_t randomCount, Rng& rng) {
  std::string out(prefix);
  // A negative time counts as 0, since the cast would make it a huge number.
  out += base36(static_cast<std::uint64_t>(nowMillis < 0 ? 0 : nowMillis));
  out.push_back('_');
  out += randomBase36(randomCount, rng);
  return out;
}

}  // namespace corvanel::ids
