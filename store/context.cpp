#include "store/context.hpp"

#include <chrono>

namespace corvanel::store {

Context::Context(std::filesystem::path dataDir)
    : dataDir_(std::move(dataDir)),
      device_(DeviceStore::open(dataDir_)),
      rng_(ids::systemRng()),
      clock_([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      }) {}

}  // namespace corvanel::store
