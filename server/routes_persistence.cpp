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
    const auto opening = ctx.openingProblem();
    j["opening"] = opening ? Json{{"problem", opening->problem},
                                  {"copyKey", opening->copyKey.empty() ? Json(nullptr) : Json(opening->copyKey)}}
                           : Json(nullptr);
    return ok(std::move(j));
  });

  // "Télécharger la copie conservée": the stored state as it was, byte for byte.
  api.get("/persistence/opening/copy", [&ctx](const ApiRequest&) {
    const auto opening = ctx.openingProblem();
    const auto copy = opening && !opening->copyKey.empty() ? ctx.device().get(opening->copyKey) : std::nullopt;
    if (!copy) {
      Refusal r = refuse("COPIE_ABSENTE", "Aucune copie n'est conservée.");
      r.title = "Téléchargement impossible";
      return refused(r, 404);
    }
    std::string name = opening->copyKey;
    for (char& c : name)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) c = '_';
    return file(*copy, "application/json", "corvanel-copie-conservee-" + name + ".json");
  });

  // "Réessayer" on the save banner: saves what is pending now.
  api.post("/persistence/retry", [&ctx](const ApiRequest&) {
    const bool saved = ctx.flushSaves();
    return ok(Json{{"saved", saved}, {"state", ctx.saveStatus().state}, {"message", ctx.saveStatus().message}});
  });

  // "Repartir à zéro": the dialog is not shown again; the copy stays in the store.
  api.post("/persistence/opening/dismiss", [&ctx](const ApiRequest&) {
    ctx.dismissOpeningProblem();
    return ok();
  });
}

}  // namespace corvanel::server
