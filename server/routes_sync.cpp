// Bank connectors: the connections of a company and their synchronisation through the backend.
#include "server/api.hpp"

namespace corvanel::server {

void registerSyncRoutes(Api& api, store::Context& ctx) {
  (void)api;
  (void)ctx;
}

}  // namespace corvanel::server
