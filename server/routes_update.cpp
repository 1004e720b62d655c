// Update check and install for the page.
#include "server/api.hpp"

namespace corvanel::server {

void registerUpdateRoutes(Api&, store::Context&, const ServerOptions&) {}

}  // namespace corvanel::server
