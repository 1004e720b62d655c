/*
 * Moves the books from memory to the device store and then to the transport, on one worker thread
 * or, for flush(), on the caller's. changed() marks the schedule and wakes run(), which calls
 * saveOnce(); what the transport merged or removed returns to memory through StateOwner::update.
 * wakeMutex_ guards the schedule, saveMutex_ the saver and the last outcome, and shownMutex_ a
 * copy of the error that status() can read during a save. saveOnce() takes saveMutex_ first and
 * the others inside it, so taking saveMutex_ while holding one of them could deadlock.
 */
#include "store/save_cycle.hpp"

#include <iostream>

#include "store/journal.hpp"
#include "store/merge.hpp"

namespace corvanel::store {

using Clock = std::chrono::steady_clock;

Json SaveStatus::toJson() const {
  Json j = Json::object();
  j["state"] = state;
  j["message"] = message;
  // An unset time or path is written as null, so all four keys are present.
  j["lastSavedAt"] = lastSavedAt ? Json(*lastSavedAt) : Json(nullptr);
  j["lastSnapshot"] = lastSnapshot ? Json(*lastSnapshot) : Json(nullptr);
  return j;
}

// The version found at construction counts as saved, so books just loaded are not written again
// until something changes or markUnsaved() is called.
SaveCycle::SaveCycle(StateOwner& state, DeviceStore& device, Persistence& persistence, SaveExtras extras,
                     std::function<std::int64_t()> clock, std::chrono::milliseconds delay)
    : state_(state),
      device_(device),
      persistence_(persistence),
      extras_(std::move(extras)),
      clock_(std::move(clock)),
      savedVersion_(state.version()),
      delay_(delay) {
  worker_ = std::thread([this] { run(); });
}

SaveCycle::~SaveCycle() { stop(); }

// The order matters: the worker is joined, the last flush runs, and only then is stopped_ set,
// because saveOnce() writes nothing once it is true. A second call finds no thread to join and its
// flush returns at once.
void SaveCycle::stop() {
  {
    std::lock_guard lock(wakeMutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  flush();
  std::lock_guard save(saveMutex_);
  stopped_ = true;
}

void SaveCycle::changed() {
  {
    std::lock_guard lock(wakeMutex_);
    // Only the first change of a batch sets firstChange_; later ones move lastChange_ alone, which
    // lets run() cap the wait.
    if (!dirty_) firstChange_ = Clock::now();
    dirty_ = true;
    lastChange_ = Clock::now();
  }
  wake_.notify_all();
}

void SaveCycle::markUnsaved() {
  {
    std::lock_guard save(saveMutex_);
    // No real version reaches this all-ones value, so saveOnce() cannot take its early return for
    // unchanged books.
    savedVersion_ = ~std::uint64_t{0};
  }
  changed();
}

void SaveCycle::setDelay(std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(wakeMutex_);
    delay_ = delay;
  }
  wake_.notify_all();
}

std::chrono::milliseconds SaveCycle::delay() const {
  std::lock_guard lock(wakeMutex_);
  return delay_;
}

bool SaveCycle::flush() { return saveOnce(false); }

void SaveCycle::run() {
  auto nextWatch = Clock::now() + kWatchEvery;
  bool snapshotChecked = false;
  std::unique_lock lock(wakeMutex_);
  while (!stop_) {
    auto due = nextWatch;
    // The quiet delay restarts with every change, up to 8 s after the first one waiting.
    const auto saveAt = [&] { return std::min(lastChange_ + delay_, firstChange_ + std::max(delay_, kRetryDelay)); };
    // With a 600 ms delay, changes at 0 and 500 ms make saveAt() min(1100, 8000) = 1100 ms; if
    // changes never pause, it stays at 8000 ms. A delay above 8 s raises the cap to the delay
    // itself.
    if (dirty_) due = std::min(due, saveAt());
    if (retryAt_) due = std::min(due, *retryAt_);
    wake_.wait_until(lock, due, [&] { return stop_ || (dirty_ && Clock::now() >= saveAt()); });
    if (stop_) break;
    const auto now = Clock::now();
    // A retry falls due by its own time even when nothing changed since, as the failed attempt had
    // already cleared dirty_.
    const bool saveDue = (dirty_ && now >= saveAt()) || (retryAt_ && now >= *retryAt_);
    const bool watchDue = now >= nextWatch;
    // saveOnce() locks wakeMutex_ itself and std::mutex is not recursive, so the worker has to
    // release it here. This also lets changed() through while a save runs.
    lock.unlock();
    if (saveDue) saveOnce(true);
    if (watchDue) {
      if (!snapshotChecked) {
        // After a vault load, a snapshot when the last one is old.
        snapshot(false);
        snapshotChecked = true;
      }
      watchOnce();
      // Counted from the end of the look, so a slow one is not followed at once by another.
      nextWatch = Clock::now() + kWatchEvery;
    }
    lock.lock();
  }
}

void SaveCycle::assumeSaved(const Workspace& ws) {
  std::lock_guard save(saveMutex_);
  saver_.assume(ws);
}

// Code running inside StateOwner::update must not call this: it takes saveMutex_ and then the
// state's writer lock, and the reverse order would deadlock. After a full pass the result is true
// when nothing failed and no company was held back.
bool SaveCycle::saveOnce(bool onlyIfDue) {
  std::lock_guard save(saveMutex_);
  if (stopped_) return error_.empty();
  {
    std::lock_guard lock(wakeMutex_);
    // A flush on another thread may have saved (or failed and scheduled its retry) while the worker waited.
    if (onlyIfDue && !dirty_ && !(retryAt_ && Clock::now() >= *retryAt_)) return error_.empty();
    // Cleared before the books are read, so a change that lands during the save sets it again and
    // gets a save of its own.
    dirty_ = false;
    retryAt_.reset();
  }
  // The books, their version and the journal's last record taken together: the rows written hold every
  // record up to that one, so those records go in the same transaction.
  std::uint64_t version = 0;
  WorkspacePtr ws;
  std::int64_t journalUpTo = 0;
  // next is left unset, so this update commits nothing and serves as a read under the writer lock.
  state_.update([&](const WorkspacePtr& cur, WorkspacePtr&) -> Result<Done> {
    ws = cur;
    version = state_.version();
    journalUpTo = device_.journalSeq();
    return Done{};
  });
  // A past error or a company held back forces another pass at the same version: with version 7
  // saved and one company locked, the retry still goes through.
  if (version == savedVersion_ && error_.empty() && pendingTransport_.empty()) return true;
  saving_ = true;
  std::string error;
  bool full = false;
  bool locked = false;
  try {
    saver_.save(device_, *ws, extras_, journalUpTo);
  } catch (const StoreError& e) {
    // A failed device write does not end the pass: the transport is still tried, and the two
    // messages are joined below.
    error = e.what();
    full = e.kind() == StoreError::Kind::full;
    std::cerr << "[corvanel] Erreur de sauvegarde locale : " << e.what() << std::endl;
  }
  if (persistence_.transportActive()) {
    WriteReport report;
    try {
      report = persistence_.transport()->saveDirty(ws->sessions);
    } catch (const std::exception& e) {
      report.ok = false;
      report.errors.push_back(e.what());
    }
    if (!report.ok) {
      std::string joined;
      for (const auto& e : report.errors) joined += (joined.empty() ? "" : " · ") + e;
      // A refusal repeated at each retry is logged once; a success clears lastLogged_, so a later
      // recurrence is logged again.
      if (joined != lastLogged_)
        std::cerr << "[" << toString(persistence_.mode()) << "] écriture refusée : " << joined << std::endl;
      lastLogged_ = joined;
      error = error.empty() ? joined : error + " · " + joined;
      full = full || report.diskFull;
    }
    // A locked company is not an error: it asks for a retry and makes the result false, but adds
    // nothing to the error text.
    locked = !report.verrouilles.empty();
    pendingTransport_ = report.verrouilles;
    // What reached the vault no longer needs the device store's mark; the others keep it for the next load.
    std::vector<std::string> reached = report.ecrites;
    for (const auto& [id, _] : report.merged) reached.push_back(id);
    reached.insert(reached.end(), report.supprimees.begin(), report.supprimees.end());
    reached.insert(reached.end(), report.gone.begin(), report.gone.end());
    try {
      device_.clearTransportPending(reached, journalUpTo);
    } catch (const StoreError& e) {
      std::cerr << "[corvanel] " << e.what() << std::endl;
    }
    install(ws, report);
  }
  saving_ = false;
  const bool ok = error.empty();
  error_ = error;
  diskFull_ = full;
  {
    std::lock_guard shown(shownMutex_);
    shownError_ = error;
    shownDiskFull_ = full;
  }
  if (ok) {
    // This is the version read before writing. If it was 12 and a change or install() made it 13
    // meanwhile, the two differ and the next pass is not skipped.
    savedVersion_ = version;
    lastSavedAt_ = clock_();
    lastLogged_.clear();
  }
  if (!ok || locked) {
    std::lock_guard lock(wakeMutex_);
    retryAt_ = Clock::now() + kRetryDelay;
  }
  return ok && !locked;
}

void SaveCycle::replaceSession(const SessionPtr& given, const SessionPtr& incoming) {
  const FromTransport origin;
  state_.update([&](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
    // The copy takes the list of session pointers, so snapshots already handed out stay as they
    // were. If the company has left memory meanwhile, next stays unset and it is not brought back.
    auto w = std::make_shared<Workspace>(*cur);
    for (auto& s : w->sessions) {
      if (s->id != incoming->id) continue;
      // Changed here meanwhile: what changed since `given` is kept on top of what came in.
      s = s == given ? incoming
                     : std::make_shared<const Session>(Session{s->id, merge::session(given->record, s->record, incoming->record)});
      next = w;
    }
    return Done{};
  });
}

void SaveCycle::install(const WorkspacePtr& given, const WriteReport& report) {
  for (const auto& [id, merged] : report.merged)
    if (merged) replaceSession(given->find(id), merged);
  if (report.supprimees.empty() && report.gone.empty()) return;
  const FromTransport origin;
  state_.update([&](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
    auto w = std::make_shared<Workspace>(*cur);
    auto removed = [&](const std::string& id) {
      return std::find(report.supprimees.begin(), report.supprimees.end(), id) != report.supprimees.end() ||
             std::find(report.gone.begin(), report.gone.end(), id) != report.gone.end();
    };
    std::erase_if(w->sessions, [&](const SessionPtr& s) { return removed(s->id); });
    if (w->sessions.size() == cur->sessions.size()) return Done{};
    // The active company may be among those removed; the first that remains takes its place, or an
    // empty id when none does.
    if (!w->find(w->activeSessionId)) w->activeSessionId = w->sessions.empty() ? "" : w->sessions.front()->id;
    next = w;
    return Done{};
  });
}

void SaveCycle::watchOnce() {
  if (!persistence_.transportActive()) return;
  Transport* t = persistence_.transport();
  const WorkspacePtr ws = state_.snapshot();
  for (const auto& s : ws->sessions) {
    // Caught per company, so one failed read does not keep the others from being looked at.
    try {
      const auto content = t->poll(s->id);
      if (!content) continue;
      if (auto merged = t->applyRemote(s->id, *content, s)) replaceSession(s, *merged);
    } catch (const std::exception& e) {
      std::cerr << "[coffre] lecture d'une modification extérieure impossible : " << e.what() << std::endl;
    }
  }
}

std::optional<std::filesystem::path> SaveCycle::snapshot(bool force) {
  if (!persistence_.transportActive()) return std::nullopt;
  try {
    // Made before saveMutex_ is taken, so a long copy does not hold up saves; the lock covers only
    // the recorded path.
    auto p = persistence_.transport()->snapshotIfDue(state_.snapshot()->sessions, force);
    if (p) {
      std::lock_guard save(saveMutex_);
      lastSnapshot_ = p->string();
    }
    return p;
  } catch (const std::exception& e) {
    std::cerr << "[coffre] sauvegarde impossible : " << e.what() << std::endl;
    return std::nullopt;
  }
}

SaveStatus SaveCycle::status() const {
  SaveStatus st;
  bool pending = false;
  {
    std::lock_guard lock(wakeMutex_);
    pending = dirty_;
  }
  // Trying the lock keeps status() from waiting for a save; failing to get it counts as busy.
  std::unique_lock save(saveMutex_, std::try_to_lock);
  const bool busy = !save.owns_lock();
  bool waiting = false;  // companies the vault's lock keeps out for now
  if (busy) {
    // A retry under way is no news: the last failure stands until a save succeeds.
    std::lock_guard shown(shownMutex_);
    if (!shownError_.empty()) {
      st.state = shownDiskFull_ ? "disk-full" : "error";
      st.message = shownError_;
      return st;
    }
  } else {
    waiting = !pendingTransport_.empty();
    st.lastSavedAt = lastSavedAt_;
    st.lastSnapshot = lastSnapshot_;
    if (!error_.empty()) {
      st.state = diskFull_ ? "disk-full" : "error";
      st.message = error_;
      return st;
    }
  }
  if (!persistence_.refusal().empty()) {
    st.state = "refused";
    st.message = persistence_.refusal();
  } else if (busy || pending || waiting || state_.version() != savedVersion_) {
    // busy is tested first in the condition, so savedVersion_ is read only while this call holds
    // saveMutex_.
    st.state = "saving";
  }
  return st;
}

// Unlike status(), this waits for a save under way to finish.
std::vector<std::string> SaveCycle::waitingForTransport() const {
  std::lock_guard save(saveMutex_);
  return pendingTransport_;
}

std::string SaveCycle::lastError() const {
  std::lock_guard save(saveMutex_);
  return error_;
}

}  // namespace corvanel::store
