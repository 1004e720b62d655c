// Where the books are being saved, for the page's status indicator and banner.
#include "server/api.hpp"

namespace corvanel::server {

void registerPersistenceRoutes(Api& api, store::Context& ctx) {
  api.get("/persistence", [&ctx](const ApiRequest&) {
    store::Persistence& p = ctx.persistence();
    const store::SaveStatus st = ctx.saveStatus();
    Json j = Json::object();
    j["mode"] = store::toString(p.mode());
    j["folder"] = p.transport() && !p.transport()->folder().empty() ? Json(p.transport()->folder()) : Json(nullptr);
    j["state"] = st.state;
    j["message"] = st.message;
    j["lastSnapshot"] = st.lastSnapshot ? Json(*st.lastSnapshot) : Json(nullptr);
    j["lastSavedAt"] = st.lastSavedAt ? Json(*st.lastSavedAt) : Json(nullptr);
    return ok(std::move(j));
  });
}

}  // namespace corvanel::server
