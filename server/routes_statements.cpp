// Bank statements: reading a dropped file, placing it in a bank account, exporting OFX.
#include "server/api.hpp"

namespace corvanel::server {

void registerStatementRoutes(Api& api, store::Context& ctx) {
  (void)api;
  (void)ctx;
}

}  // namespace corvanel::server
