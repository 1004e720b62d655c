/*
 * Drives the desktop commands by name, as the window's page would, with a fake host in place of
 * real windows, dialogs and server. The fixture gives each test a fresh temporary folder, a store
 * context and a Commands object wired to that host. A test sets what the host will answer, sends
 * commands through call(), then checks the reply, the host's call log and the files on disk. Much
 * of it concerns permission: a path must come from a dialog, then be granted, before a command may
 * use it.
 */
#include "shell/desktop/commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace corvanel;
using namespace corvanel::desktop;
namespace fs = std::filesystem;

namespace {

std::optional<store::Workspace> simpleNormaliser(const Json& j) {
  if (!j.is_object() || !j.contains("sessions") || !j["sessions"].is_object()) return std::nullopt;
  store::Workspace ws;
  for (const auto& [id, s] : j["sessions"].items())
    ws.sessions.push_back(std::make_shared<const store::Session>(store::Session{id, s}));
  ws.activeSessionId = j.value("activeSessionId", "");
  return ws;
}

// Windows and dialogs on paper: what happened, in order, and what the next dialog answers.
struct FakeHost : Host {
  std::vector<std::string> calls;
  bool auth = true;
  // Returned by showMain(); empty means the window was shown.
  std::string showError;
  // The answer of the next dialog; nullopt plays a cancelled one. It stays set until a test
  // changes it.
  std::optional<std::string> nextPath;
  std::map<std::string, Result<std::string>> pages;

  bool authOpen() override { return auth; }
  std::string showMain() override {
    calls.push_back("showMain");
    return showError;
  }
  std::string closeAuth() override {
    calls.push_back("closeAuth");
    auth = false;
    return {};
  }
  // The dialogs answer before they return, which call() depends on to find its reply.
  void chooseFolder(PathFn done) override {
    calls.push_back("chooseFolder");
    done(nextPath);
  }
  void chooseSaveFile(const std::string& name, PathFn done) override {
    calls.push_back("chooseSaveFile " + name);
    done(nextPath);
  }
  void beginMove() override { calls.push_back("beginMove"); }
  Result<std::string> fetch(const std::string& path) override {
    // Logged before the lookup, so the log shows that a request was attempted even when no page
    // matches.
    calls.push_back("fetch " + path);
    const auto it = pages.find(path);
    return it == pages.end() ? Result<std::string>(refuse("INTROUVABLE", "Introuvable.")) : it->second;
  }
};

class CommandsTest : public ::testing::Test {
 protected:
  // The process id keeps parallel runs apart, and clearing the folder first removes what an
  // interrupted run with the same id left behind.
  void SetUp() override {
    base = fs::temp_directory_path() / ("corvanel-commands-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "dossier");
    fs::create_directories(base / "exports");
    ctx = std::make_unique<store::Context>(base / "donnees");
    ctx->openBooks(simpleNormaliser);
    commands = std::make_unique<Commands>(host, *ctx);
  }
  void TearDown() override {
    // Commands was built on the context, so it goes first, and the context goes before the folder
    // that holds its data.
    commands.reset();
    ctx.reset();
    fs::remove_all(base);
  }
  // Runs one command and returns its reply. The callback writes to a local variable, so the
  // command must answer before run() returns; if it does not, the test fails here and goes on with
  // a failed reply.
  Reply call(const std::string& cmd, const Json& args = nullptr) {
    std::optional<Reply> got;
    commands->run(cmd, args, [&](Reply r) { got = std::move(r); });
    EXPECT_TRUE(got.has_value()) << cmd;
    return got.value_or(Reply::fail("pas de réponse"));
  }
  std::string at(const std::string& rel) const { return (base / rel).string(); }

  fs::path base;
  FakeHost host;
  std::unique_ptr<store::Context> ctx;
  std::unique_ptr<Commands> commands;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(CommandsTest, HandOverShowsMainThenClosesLoginAndASecondCallIsRefused) {
  const Reply first = call("auth_done");
  EXPECT_TRUE(first.ok) << first.error;
  EXPECT_EQ(host.calls, (std::vector<std::string>{"showMain", "closeAuth"}));
  // The first call closed the login window, so this one is refused before it reaches the host: the
  // log stays at two entries.
  const Reply second = call("auth_done");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error, "auth_done : la fenêtre de connexion n'est plus ouverte");
  EXPECT_EQ(host.calls.size(), 2u);
}

TEST_F(CommandsTest, HandOverStopsAtTheFirstFailureAndKeepsTheLoginWindow) {
  host.showError = "La fenêtre principale de corvanel n'existe plus.";
  const Reply r = call("auth_done");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, host.showError);
  // closeAuth() would have cleared this flag, so it shows that the login window was left alone.
  EXPECT_TRUE(host.auth);
}

TEST_F(CommandsTest, ScopeCommandsGrantOnlyWhatThisRunsDialogsReturned) {
  const std::string folder = at("dossier");
  const std::string file = at("exports/balance.csv");
  // Asked straight away, without a dialog: refused, whatever the path.
  for (const auto& [cmd, key, path] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"allow_justif_dir", "path", folder}, {"allow_justif_dir", "path", "/"},
           {"allow_export_file", "path", file}, {"allow_export_file", "path", at("donnees/corvanel.db")}}) {
    const Reply r = call(cmd, Json{{key, path}});
    EXPECT_FALSE(r.ok) << cmd << ' ' << path;
    EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
  }
  EXPECT_FALSE(commands->scope().allows(folder));

  // Permission takes two steps: the dialog's answer makes a path eligible, and the matching allow
  // command then grants it. Choosing alone is not enough.
  host.nextPath = folder;
  EXPECT_EQ(call("choisir_dossier").value, folder);
  host.nextPath = file;
  EXPECT_EQ(call("choisir_fichier", Json{{"nom", "balance.csv"}}).value, file);
  EXPECT_EQ(host.calls.back(), "chooseSaveFile balance.csv");
  // A path from the folder dialog is no export file, and the other way round.
  EXPECT_FALSE(call("allow_export_file", Json{{"path", folder}}).ok);
  EXPECT_FALSE(call("allow_justif_dir", Json{{"path", file}}).ok);

  EXPECT_TRUE(call("allow_justif_dir", Json{{"path", folder}}).ok);
  EXPECT_TRUE(call("allow_export_file", Json{{"path", file}}).ok);
  // A granted folder covers what lies below it, but hidden folders are refused, apart from the
  // program's own .verrous. A granted file covers itself and not its neighbours.
  EXPECT_TRUE(commands->scope().allows(folder + "/justificatifs/facture.pdf"));
  EXPECT_TRUE(commands->scope().allows(folder + "/corvanel/.verrous/sess_a.lock"));
  EXPECT_FALSE(commands->scope().allows(folder + "/.autre/x"));
  EXPECT_TRUE(commands->scope().allows(file));
  EXPECT_FALSE(commands->scope().allows(at("exports/autre.csv")));

  // A cancelled dialog answers null and grants nothing.
  host.nextPath.reset();
  EXPECT_TRUE(call("choisir_dossier").value.is_null());
}

TEST_F(CommandsTest, ExportIsFetchedFromOurServerAndWrittenOnlyToAGrantedFile) {
  const std::string file = at("exports/journal.csv");
  host.pages.emplace("/api/companies/a/export.csv", std::string("date;montant\n2024-01-01;12,50\n"));
  host.pages.emplace("/api/refuse", Result<std::string>(refuse("X", "Exercice clos : export impossible.")));
  EXPECT_FALSE(call("ecrire_fichier", Json{{"chemin", file}, {"url", "/api/companies/a/export.csv"}}).ok);
  EXPECT_FALSE(fs::exists(file));

  host.nextPath = file;
  call("choisir_fichier", Json{{"nom", "journal.csv"}});
  ASSERT_TRUE(call("allow_export_file", Json{{"path", file}}).ok);
  // "fetched" tells where a refusal happens. A URL of the wrong form must be turned down before
  // any request, while /api/refuse is well formed, so it reaches the host and fails there.
  struct Case {
    std::string url;
    bool fetched;
  } refused[] = {{"http://exemple.fr/api/x", false}, {"//exemple.fr/api/x", false}, {"/launch?token=x", false},
                 {"/api/../launch", false},          {"/api/x\r\nHost: y", false},  {"/api/refuse", true}};
  for (const auto& c : refused) {
    // Empty the log for each URL, or an earlier request would be counted for this one.
    host.calls.clear();
    const Reply r = call("ecrire_fichier", Json{{"chemin", file}, {"url", c.url}});
    EXPECT_FALSE(r.ok) << c.url;
    EXPECT_EQ(!host.calls.empty(), c.fetched) << c.url;
  }
  // The server's own message reaches the caller unchanged.
  EXPECT_EQ(call("ecrire_fichier", Json{{"chemin", file}, {"url", "/api/refuse"}}).error, "Exercice clos : export impossible.");
  EXPECT_FALSE(fs::exists(file));

  const Reply ok = call("ecrire_fichier", Json{{"chemin", file}, {"url", "/api/companies/a/export.csv"}});
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(readAll(file), "date;montant\n2024-01-01;12,50\n");
  // Nothing is left beside it under a temporary name.
  std::size_t entries = 0;
  // Adds one for each regular file, so a forgotten temporary file would make the count 2.
  for (const auto& e : fs::directory_iterator(base / "exports")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);
}

TEST_F(CommandsTest, OpeningAFolderNeedsItsGrantThenServesTheBooksFromIt) {
  const std::string folder = at("dossier");
  EXPECT_TRUE(call("dossier_actuel").value.is_null());
  const Reply refused = call("ouvrir_dossier", Json{{"chemin", folder}});
  EXPECT_FALSE(refused.ok);
  // A refused folder must not be remembered either, or the next run would pick it up.
  EXPECT_FALSE(ctx->device().setting(store::kVaultFolderSetting).has_value());

  // The change works on a copy of the current workspace and returns it, which gives the folder a
  // company to receive when it is opened.
  ctx->change("Créer", "sess_a", [](const store::Workspace& cur) -> Result<store::Workspace> {
    store::Workspace w = cur;
    w.sessions.push_back(std::make_shared<const store::Session>(store::Session{"sess_a", Json{{"x", 1}}}));
    w.activeSessionId = "sess_a";
    return w;
  });
  host.nextPath = folder;
  call("choisir_dossier");
  ASSERT_TRUE(call("allow_justif_dir", Json{{"path", folder}}).ok);
  const Reply opened = call("ouvrir_dossier", Json{{"chemin", folder}});
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(ctx->persistence().mode(), store::Mode::coffre);
  EXPECT_EQ(call("dossier_actuel").value, folder);
  // Wait for pending saves before looking for the file on disk.
  ASSERT_TRUE(ctx->flushSaves());
  EXPECT_TRUE(fs::exists(base / "dossier/corvanel/societes/sess_a.json"));

  // The next run trusts the stored folder without a dialog, while it is still a folder.
  Commands next(host, *ctx);
  // A second Commands on the same context plays the next run: it has seen no dialog, so its
  // permission can come only from the stored folder.
  next.confirmStoredFolder();
  std::optional<Reply> r;
  next.run("allow_justif_dir", Json{{"path", folder}}, [&](Reply x) { r = x; });
  EXPECT_TRUE(r && r->ok);
  fs::remove_all(base / "dossier");
  EXPECT_TRUE(call("dossier_actuel").value.is_null());
}

TEST_F(CommandsTest, UnknownCommandAndWindowMove) {
  const Reply r = call("lire_fichier", Json{{"path", "/etc/passwd"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Commande inconnue du programme corvanel : « lire_fichier ».");
  EXPECT_TRUE(call("deplacer_fenetre").ok);
  // The unknown command left no trace on the host: the window move is the sole entry.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"beginMove"}));
}
