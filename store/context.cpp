#include "store/context.hpp"

#include <chrono>
#include <iostream>

#include "core/date.hpp"
#include "store/journal.hpp"
#include "store/merge.hpp"

namespace corvanel::store {

namespace {

// Beside a company kept on this device for the transport: the transport's version its changes started from.
std::string transportBaseKey(const std::string& id) { return "corvanel:baseTransport:" + id; }

}  // namespace

Context::Context(std::filesystem::path dataDir)
    : dataDir_(std::move(dataDir)),
      device_(DeviceStore::open(dataDir_)),
      rng_(ids::systemRng()),
      clock_([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      }),
      undo_(std::make_unique<UndoStack>(*device_)),
      persistence_(std::make_unique<Persistence>(*device_, [this] { return nowMillis(); })) {
  state_.setGuard([this](const WorkspacePtr& cur, const WorkspacePtr& next) { return journalChange(cur, next); });
}

std::optional<Refusal> Context::journalChange(const WorkspacePtr& cur, const WorkspacePtr& next) {
  if (next.get() == unjournaled_.load()) return std::nullopt;
  const auto records = journalRecords(*cur, *next);
  if (records.empty()) return std::nullopt;
  // The companies' log heads go with their records, so a head is never behind the log it counts.
  std::vector<std::pair<std::string, std::string>> rows;
  if (extras_) {
    Workspace touched;
    for (const auto& [id, _] : records)
      if (const auto s = next->find(id)) touched.sessions.push_back(s);
    rows = extras_(touched);
  }
  try {
    const bool forTransport = persistence_->transportActive() && !FromTransport::active();
    if (forTransport) {
      // A company that starts waiting for the transport notes the version its changes start from: a copy
      // there still at that version holds nothing this device lacks, and is replaced whole at the next load.
      const auto waiting = device_->transportPending();
      for (const auto& [id, _] : records)
        if (id != kJournalHeader && !waiting.count(id))
          rows.emplace_back(transportBaseKey(id), persistence_->transport()->knownVersion(id));
    }
    device_->appendJournal(records, rows, forTransport);
  } catch (const StoreError& e) {
    std::cerr << "[corvanel] modification refusée, impossible de l'enregistrer : " << e.what() << std::endl;
    return refuse("ENREGISTREMENT", e.what());
  }
  return std::nullopt;
}

Context::~Context() {
  if (const auto cycle = saveCycle()) cycle->stop();
}

std::string Context::todayIso() const { return date::toIso(date::parisDateOfInstant(nowMillis())); }

namespace {

// One company through the workspace normaliser, so that vault files get exactly the device store's treatment.
SessionNormaliser sessionNormaliser(const Normaliser& normalise) {
  return [normalise](const std::string& id, Json&& state) -> std::optional<Json> {
    Json one = Json::object();
    one["schemaVersion"] = Workspace::kSchemaVersion;
    one["sessions"] = Json::object();
    one["sessions"][id] = std::move(state);
    one["activeSessionId"] = id;
    try {
      auto ws = normalise(std::move(one));
      if (!ws) return std::nullopt;
      if (auto s = ws->find(id)) return s->record.toJson();
    } catch (const std::exception& e) {
      std::cerr << "[coffre] " << id << " : migration impossible : " << e.what() << std::endl;
    }
    return std::nullopt;
  };
}

}  // namespace

LoadOutcome Context::openBooks(const Normaliser& normalise, SaveExtras extras) {
  normalise_ = normalise;
  extras_ = std::move(extras);
  return load(false);
}

LoadOutcome Context::reopenBooks() {
  flushSaves();
  std::shared_ptr<SaveCycle> stopped;
  {
    std::lock_guard lock(cycleMutex_);
    stopped = std::move(cycle_);
  }
  if (stopped) stopped->stop();  // saves what is still pending, then its worker ends
  const bool wasDeviceOnly = !persistence_->transportActive();
  LoadOutcome outcome = load(wasDeviceOnly);
  undo_->clear();
  return outcome;
}

LoadOutcome Context::load(bool carryDeviceCompanies) {
  const Normaliser& normalise = normalise_;
  LoadOutcome outcome;
  bool fromVault = false;
  if (persistence_->choose() == Mode::coffre) {
    try {
      auto loaded = persistence_->transport()->loadSessions(sessionNormaliser(normalise));
      outcome.unopened = std::move(loaded.unopened);
      // A company in the deletion registry was deleted and acknowledged, its file not yet removed (a crash,
      // a lock): it is not brought back; the next save removes the file.
      const auto deleted = persistence_->pendingDeletions();
      std::erase_if(loaded.sessions, [&](const SessionPtr& s) { return deleted.count(s->id) > 0; });
      if (!loaded.sessions.empty()) {
        outcome.workspace.sessions = std::move(loaded.sessions);
        outcome.found = true;
        outcome.source = "coffre";
        fromVault = true;
      }
    } catch (const std::exception& e) {
      // Refused or unreadable: this run works on the device store and never writes to that folder.
      std::cerr << "[coffre] chargement impossible : " << e.what() << std::endl;
      persistence_->refuse(e.what());
      outcome.vaultRefusal = e.what();
    }
  }
  LoadOutcome local = loadWorkspace(*device_, normalise, nowMillis());
  const bool replayed = local.journalReplayed;
  if (fromVault) {
    // Changes this device kept while the vault could not be written are merged in, not overwritten.
    for (const auto& [id, _] : device_->transportPending()) {
      const auto mine = local.workspace.find(id);
      if (!mine) continue;
      bool found = false;
      const auto base = device_->get(transportBaseKey(id));
      const bool untouchedThere = base && !base->empty() && *base == persistence_->transport()->knownVersion(id);
      for (auto& s : outcome.workspace.sessions)
        if (s->id == id) {
          found = true;
          // Nobody wrote it there since: this device's copy is the newer one, deletions included. Otherwise
          // there is no common base, and nothing of either side is dropped.
          s = untouchedThere ? mine
                             : std::make_shared<const Session>(Session{id, merge::session(Json(), mine->record, s->record)});
        }
      if (!found) outcome.workspace.sessions.push_back(mine);
    }
    // The active company stays the one this device had, when the vault holds it.
    const std::string active = local.workspace.activeSessionId;
    if (carryDeviceCompanies) {
      const auto deleted = persistence_->pendingDeletions();
      for (const auto& s : local.workspace.sessions)
        if (!outcome.workspace.find(s->id) && !deleted.count(s->id)) outcome.workspace.sessions.push_back(s);
    }
    outcome.workspace.activeSessionId =
        outcome.workspace.find(active) ? active : outcome.workspace.sessions.front()->id;
    outcome.corruptCopy = local.corruptCopy;
  } else {
    local.unopened = std::move(outcome.unopened);
    local.vaultRefusal = std::move(outcome.vaultRefusal);
    outcome = std::move(local);
  }
  if (!local.problem.empty() || !outcome.problem.empty()) {
    std::lock_guard lock(openingMutex_);
    opening_ = OpeningProblem{outcome.problem.empty() ? local.problem : outcome.problem,
                              outcome.corruptCopy.empty() ? local.corruptCopy : outcome.corruptCopy};
  }
  auto loaded = std::make_shared<const Workspace>(outcome.workspace);
  // What the device store holds needs no journal; books from the vault are stored by the first save.
  unjournaled_ = loaded.get();
  state_.update([&](const WorkspacePtr&, WorkspacePtr& next) -> Result<Done> {
    next = loaded;
    return Done{};
  });
  unjournaled_ = nullptr;
  auto cycle = std::make_shared<SaveCycle>(state_, *device_, *persistence_, extras_, [this] { return nowMillis(); },
                                           saveDelay_);
  if (!fromVault && outcome.rowsCurrent) cycle->assumeSaved(*loaded);
  // Companies read from the vault (or found only on this device) reach the other side at once; changes
  // replayed from the journal go to their rows.
  if (fromVault || (persistence_->transportActive() && !loaded->sessions.empty()) || replayed)
    cycle->markUnsaved();
  // The journal's records apply to the rows: books that came from the vault are written as rows before the
  // first change is journaled on top of them.
  if (fromVault) cycle->flush();
  {
    std::lock_guard lock(cycleMutex_);
    cycle_ = std::move(cycle);
  }
  if (!subscribed_) {
    subscribed_ = true;
    state_.subscribe([this](std::uint64_t, const WorkspacePtr&) {
      std::lock_guard lock(cycleMutex_);
      if (cycle_) cycle_->changed();
    });
  }
  return outcome;
}

void Context::setSaveDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(cycleMutex_);
  saveDelay_ = delay;
  if (cycle_) cycle_->setDelay(delay);
}

std::shared_ptr<SaveCycle> Context::saveCycle() const {
  std::lock_guard lock(cycleMutex_);
  return cycle_;
}

bool Context::flushSaves() {
  const auto cycle = saveCycle();
  return cycle ? cycle->flush() : true;
}

std::string Context::lastSaveError() const {
  const auto cycle = saveCycle();
  if (!cycle) return {};
  if (cycle->delay().count() == 0) cycle->flush();
  return cycle->lastError();
}

SaveStatus Context::saveStatus() const {
  const auto cycle = saveCycle();
  return cycle ? cycle->status() : SaveStatus{};
}

std::optional<Context::OpeningProblem> Context::openingProblem() const {
  std::lock_guard lock(openingMutex_);
  return opening_;
}

void Context::dismissOpeningProblem() {
  std::lock_guard lock(openingMutex_);
  opening_.reset();
}

}  // namespace corvanel::store
