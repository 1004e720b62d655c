#include "server/api.hpp"

namespace corvanel::server {

void registerRuleRoutes(Api&, store::Context&) {}

}  // namespace corvanel::server
