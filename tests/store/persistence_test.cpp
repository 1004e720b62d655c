#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "store/context.hpp"
#include "store/persistence.hpp"

using namespace corvanel;
using namespace corvanel::store;
namespace fs = std::filesystem;

namespace {

// Keeps objects with a sessions map; anything else cannot be read.
std::optional<Workspace> simpleNormaliser(const Json& j) {
  if (!j.is_object() || !j.contains("sessions") || !j["sessions"].is_object()) return std::nullopt;
  Workspace ws;
  for (const auto& [id, s] : j["sessions"].items()) ws.sessions.push_back(std::make_shared<const Session>(Session{id, s}));
  ws.activeSessionId = j.value("activeSessionId", "");
  return ws;
}

fs::path freshDir(const std::string& name) {
  const fs::path p = fs::temp_directory_path() / ("corvanel-persist-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  return p;
}

}  // namespace

TEST(Persistence, ChangesAreWrittenAndReadBack) {
  const fs::path dir = freshDir("roundtrip");
  {
    Context ctx(dir);
    const auto outcome = ctx.openBooks(simpleNormaliser);
    EXPECT_FALSE(outcome.found);
    ctx.state().update([](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
      auto w = std::make_shared<Workspace>(*cur);
      w->sessions.push_back(std::make_shared<const Session>(Session{"sess_a", Json{{"x", 1.5}}}));
      w->activeSessionId = "sess_a";
      next = w;
      return Done{};
    });
    EXPECT_TRUE(ctx.lastSaveError().empty());
  }
  Context again(dir);
  const auto outcome = again.openBooks(simpleNormaliser);
  EXPECT_TRUE(outcome.found);
  const auto ws = again.state().snapshot();
  ASSERT_EQ(ws->sessions.size(), 1u);
  EXPECT_EQ(ws->activeSessionId, "sess_a");
  EXPECT_EQ(ws->sessions[0]->record["x"], 1.5);
  fs::remove_all(dir);
}

TEST(Persistence, UnreadableStateIsKeptAsACopyAndLegacyKeyIsRead) {
  const fs::path dir = freshDir("corrupt");
  {
    auto device = DeviceStore::open(dir);
    device->put(kStateKey, "{\"sessions\": tronqué");
  }
  {
    Context ctx(dir);
    const auto outcome = ctx.openBooks(simpleNormaliser);
    EXPECT_TRUE(outcome.found);
    ASSERT_FALSE(outcome.corruptCopy.empty());
    EXPECT_EQ(ctx.device().get(outcome.corruptCopy).value(), "{\"sessions\": tronqué");
    EXPECT_TRUE(ctx.state().snapshot()->sessions.empty());
  }
  const fs::path legacy = freshDir("legacy");
  {
    auto device = DeviceStore::open(legacy);
    device->put(kLegacyStateKey, R"({"sessions":{"sess_old":{}},"activeSessionId":"sess_old"})");
  }
  Context ctx(legacy);
  ctx.openBooks(simpleNormaliser);
  EXPECT_EQ(ctx.state().snapshot()->activeSessionId, "sess_old");
  EXPECT_TRUE(ctx.device().get(kStateKey).has_value());  // copied to the current key
  fs::remove_all(dir);
  fs::remove_all(legacy);
}
