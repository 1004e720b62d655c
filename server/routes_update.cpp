// Update check and install for the page. The check is the same as `corvanel update check`; the install
// runs on a thread of its own inside the desktop program, the page following it through /update/progress.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/text.hpp"
#include "server/api.hpp"
#include "shell/update_client.hpp"

namespace corvanel::server {

namespace {

const char* etatOf(shell::InstallStage s) {
  switch (s) {
    case shell::InstallStage::verification: return "verification";
    case shell::InstallStage::telechargement: return "telechargement";
    case shell::InstallStage::installation: return "installation";
  }
  return "";
}

const char* messageOf(shell::InstallStage s) {
  switch (s) {
    case shell::InstallStage::verification: return "Vérification de la mise à jour…";
    case shell::InstallStage::telechargement: return "Téléchargement…";
    case shell::InstallStage::installation: return "Installation…";
  }
  return "";
}

class Installer {
 public:
  explicit Installer(std::function<void()> relaunch) : relaunch_(std::move(relaunch)) {}
  // The worker holds a plain pointer to this object, so it must be over before the object goes.
  ~Installer() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
  }

  // False when an install is running, or done and waiting for the restart.
  bool start(shell::UpdateConfig config, std::filesystem::path target) {
    std::thread previous;
    {
      std::lock_guard lock(mutex_);
      if (running() || etat_ == "termine") return false;
      etat_ = "verification";
      message_ = messageOf(shell::InstallStage::verification);
      recu_ = total_ = 0;
      previous = std::move(worker_);
      worker_ = std::thread([this, config = std::move(config), target = std::move(target)] { run(config, target); });
    }
    if (previous.joinable()) previous.join();  // finished, or about to relaunch
    return true;
  }

  Json progress() const {
    std::lock_guard lock(mutex_);
    Json j = Json::object();
    j["etat"] = etat_;
    j["recu"] = recu_;
    j["total"] = total_;
    j["pourcent"] = etat_ == "termine" ? 100 : total_ > 0 ? static_cast<int>(std::min<std::uint64_t>(100, recu_ * 100 / total_)) : 0;
    j["message"] = message_;
    return j;
  }

 private:
  bool running() const { return etat_ == "verification" || etat_ == "telechargement" || etat_ == "installation"; }

  void run(const shell::UpdateConfig& config, const std::filesystem::path& target) {
    auto done = shell::installUpdate(config, target, [this](shell::InstallStage s, std::uint64_t recu, std::uint64_t total) {
      if (stop_) return false;
      std::lock_guard lock(mutex_);
      etat_ = etatOf(s);
      message_ = messageOf(s);
      recu_ = recu;
      total_ = total;
      return true;
    });
    {
      std::lock_guard lock(mutex_);
      etat_ = done ? "termine" : "erreur";
      message_ = done ? done.value().message + " corvanel redémarre…" : done.refusal().message;
      if (!done) std::cerr << "[maj] installation refusée : " << message_ << std::endl;
    }
    if (!done || !relaunch_) return;
    // The page has a moment to show that it is done.
    for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!stop_) relaunch_();
  }

  std::function<void()> relaunch_;
  mutable std::mutex mutex_;
  std::string etat_ = "inactif";
  std::string message_;
  std::uint64_t recu_ = 0, total_ = 0;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

}  // namespace

void registerUpdateRoutes(Api& api, store::Context& ctx, const ServerOptions& options) {
  const bool inShell = options.inShell;
  auto installer = std::make_shared<Installer>(options.relaunch);

  api.get("/update", [&ctx, inShell](const ApiRequest& req) {
    const auto config = shell::updateConfig(ctx.device());
    const auto check = shell::checkForUpdate(ctx.device(), config, ctx.nowMillis(), req.query("force") == "1");
    return ok(check.toJson(inShell));
  });

  // "Plus tard": this version is not offered again.
  api.post("/update/dismiss", [&ctx](const ApiRequest& req) {
    const std::string version = text::trim(bodyText(req, "version"));
    if (version.empty()) return refused(refuse("VERSION_ABSENTE", "Aucune version à reporter."));
    ctx.device().setSetting(shell::kDismissedSetting, version);
    return ok(Json{{"version", version}});
  });

  api.post("/update/install", [&ctx, inShell, installer](const ApiRequest&) {
    if (!inShell)
      return refused(refuse("HORS_PROGRAMME",
                            "Installer une mise à jour demande le programme corvanel installé sur cet ordinateur."),
                     409);
    if (!installer->start(shell::updateConfig(ctx.device()), shell::executableFolder()))
      return refused(refuse("MISE_A_JOUR_EN_COURS", "Une mise à jour est déjà en cours d'installation ou installée."), 409);
    return ok(installer->progress());
  });

  api.get("/update/progress", [installer](const ApiRequest&) { return ok(installer->progress()); });
}

}  // namespace corvanel::server
