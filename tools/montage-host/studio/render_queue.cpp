// The studio's render queue.
#include "render_queue.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

#include "http_errors.h"
#include "http_guard.h"
#include "montage/project_render.h"
#include "montage/render_video.h"
#include "request_error.h"

namespace studio {

namespace fs = std::filesystem;

namespace {

// How much lower than the studio's other threads renders run (nice steps).
constexpr int kRenderNiceness = 10;

}  // namespace

// Gives the state names that RenderJson sends as a render's "state"; a value outside the enum
// falls through the switch and comes back as "unknown".
const char* RenderStateName(RenderState state) {
  switch (state) {
    case RenderState::kQueued:
      return "queued";
    case RenderState::kRunning:
      return "running";
    case RenderState::kDone:
      return "done";
    case RenderState::kFailed:
      return "failed";
    case RenderState::kCancelled:
      return "cancelled";
  }
  return "unknown";
}

// ---- RenderJob ------------------------------------------------------------------------------

RenderJob::RenderJob(std::string id, RenderOrder order, fs::path file)
    : id_(std::move(id)), order_(std::move(order)), file_(std::move(file)) {
  // The total frame count is copied from the order, so a job that is still queued already reports
  // it before any progress callback has run.
  status_.frameCount = order_.video.frameCount;
}

// This runs when the last shared_ptr lets go. A job forgotten while its worker renders keeps its
// file until Run returns and the worker drops it. The error code is ignored because a job
// cancelled before it started never wrote a file.
RenderJob::~RenderJob() {
  std::error_code ignored;
  fs::remove(file_, ignored);
}

// Copies the status under the job's lock and reads the warnings afresh. While the job runs,
// elapsed time is worked out live: a job started 2.5 s ago reports 2.5.
RenderStatus RenderJob::Status() const {
  const std::lock_guard lock(mutex_);
  RenderStatus status = status_;
  status.warnings = warnings_.List();
  if (status.state == RenderState::kRunning) {
    status.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
  return status;
}

// Leaving kRunning freezes elapsedSeconds at the time spent running, and entering kRunning
// restarts the clock. The file size is read only once, when the job reaches kDone.
void RenderJob::SetState(RenderState state, std::string error) {
  const std::lock_guard lock(mutex_);
  if (status_.state == RenderState::kRunning) {
    status_.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
  status_.state = state;
  status_.error = std::move(error);
  if (state == RenderState::kRunning) started_ = std::chrono::steady_clock::now();
  if (state == RenderState::kDone) {
    std::error_code ignored;
    status_.fileBytes = fs::file_size(file_, ignored);
  }
}

void RenderJob::SetProgress(int framesDone, int frameCount) {
  const std::lock_guard lock(mutex_);
  status_.framesDone = framesDone;
  status_.frameCount = frameCount;
}

// Cancel may set the flag after a worker has popped the job, when CancelLocked no longer finds it
// in waiting_. This check turns such a job into kCancelled without starting it.
void RenderJob::Run(const std::function<void()>& yield) {
  if (cancel_.load()) {
    SetState(RenderState::kCancelled);
    return;
  }
  SetState(RenderState::kRunning);
  // Damage passed over in the clips is recorded under the names the person gave the media.
  const montage::MediaWarning warn = warnings_.Collector(MediaNames(order_.media));
  try {
    // A project carries its own plan, which holds the video settings and media it draws, so the
    // template fields of the order go unused on this path.
    if (order_.project) {
      montage::RenderProject(
          file_, order_.project->plan,
          [&](const montage::ProjectProgress& progress) { SetProgress(progress.framesDone, progress.frameCount); },
          &cancel_,
          [&](int /*index*/) {
            // The frame index is ignored; yield runs before each frame so renders give way to the
            // scrubber.
            if (yield) yield();
          },
          warn);
      SetState(RenderState::kDone);
      return;
    }
    std::vector<fs::path> files;
    for (const auto& item : order_.media) files.push_back(item->File());
    const montage::VideoSettings& video = order_.video;
    // The options are copied so the warning collector can be attached without changing the stored
    // order.
    montage::ClipOptions clips = order_.clips;
    clips.warn = warn;
    std::vector<std::shared_ptr<montage::InputMedia>> media =
        montage::OpenInputMedia(*order_.animation, files, clips, video.width, video.height);
    montage::Renderer renderer(*order_.animation, std::move(media), order_.drawing);
    montage::RenderVideo(
        file_, renderer, video,
        [&](const montage::VideoProgress& progress) { SetProgress(progress.framesDone, progress.frameCount); },
        &cancel_,
        [&](int /*index*/) {
          if (yield) yield();
        });
    SetState(RenderState::kDone);
  } catch (const montage::Cancelled&) {
    SetState(RenderState::kCancelled);
  } catch (const std::bad_alloc&) {
    // This catch must stay before the std::exception catch, since bad_alloc derives from
    // std::exception and would otherwise get the generic message.
    SetState(RenderState::kFailed, "out of memory");
  } catch (const std::exception& error) {
    // Messages name the private files as the person knows them: the media, and the
    // render's own file by its download name.
    std::vector<PrivateName> names = MediaNames(order_.media);
    // The render's own file is named by its download name, so an error never shows the internal id
    // path.
    names.push_back({file_, order_.fileName});
    SetState(RenderState::kFailed, InPersonsWords(error, names));
  }
}

// ---- RenderQueue ----------------------------------------------------------------------------

RenderQueue::RenderQueue(fs::path folder, int workers, std::function<void()> yield)
    : folder_(std::move(folder)), yield_(std::move(yield)) {
  // At least one worker is started even when workers is zero or negative. workers_ is the last
  // member declared, so every member the threads use is built before they start.
  for (int k = 0; k < std::max(1, workers); ++k) workers_.emplace_back([this] { Work(); });
}

// Under the lock, stopping_ is set, running jobs are flagged, and waiting jobs are dropped so no
// worker picks one up. Running renders stop at their next frame, and the joins wait for that.
RenderQueue::~RenderQueue() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& job : jobs_) job->Cancel();
    waiting_.clear();
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void RenderQueue::Work() {
  // Lower this thread's priority; the threads it starts (colour conversion, encoding,
  // the encoders' own) inherit it.
  setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kRenderNiceness);
  for (;;) {
    std::shared_ptr<RenderJob> job;
    {
      std::unique_lock lock(mutex_);
      // The predicate guards against spurious wakeups. stopping_ is tested first, so a stopping
      // queue returns even if jobs were still waiting.
      wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // The render runs outside the queue lock, so Submit, Find and Cancel stay responsive. The
    // local shared_ptr keeps the job alive even if Forget drops it from jobs_.
    job->Run(yield_);
  }
}

std::shared_ptr<RenderJob> RenderQueue::Submit(RenderOrder order) {
  const std::string extension(montage::VideoFormatExtension(order.video.format));
  const std::string id = RandomHex(kIdBytes);
  // The job is built before the lock is taken; its file is the random id plus the format's
  // extension inside the queue's folder.
  auto job = std::make_shared<RenderJob>(id, std::move(order), folder_ / (id + extension));
  {
    const std::lock_guard lock(mutex_);
    const std::string& session = job->Order().session;
    int active = 0;
    std::vector<std::shared_ptr<RenderJob>> finished;
    for (const auto& other : jobs_) {
      if (other->Order().session != session) continue;
      // Status takes each job's own lock while the queue lock is held. The lock order is always
      // queue, then job, as in CancelLocked.
      const RenderState state = other->Status().state;
      if (state == RenderState::kQueued || state == RenderState::kRunning) {
        ++active;
      } else {
        finished.push_back(other);
      }
    }
    // Only this session's queued and running jobs count: with 3 active, a fourth is refused with
    // 429.
    if (active >= kMaxWaiting) {
      throw RequestError(429, "this page has " + std::to_string(active) +
                                  " renders queued or running already; wait for one or cancel it");
    }
    // The oldest finished renders of the session make room.
    for (std::size_t k = 0; k + kMaxKept <= finished.size(); ++k) std::erase(jobs_, finished[k]);
    jobs_.push_back(job);
    waiting_.push_back(job);
  }
  // The notify comes after the lock is released, so the woken worker does not block on it at once.
  wake_.notify_one();
  return job;
}

// Both id and session must match, so one session cannot reach another's render by its id.
std::shared_ptr<RenderJob> RenderQueue::Find(const std::string& session, const std::string& id) const {
  const std::lock_guard lock(mutex_);
  for (const auto& job : jobs_) {
    if (job->Id() == id && job->Order().session == session) return job;
  }
  return nullptr;
}

std::vector<std::shared_ptr<RenderJob>> RenderQueue::OfSession(const std::string& session) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<RenderJob>> jobs;
  for (const auto& job : jobs_) {
    if (job->Order().session == session) jobs.push_back(job);
  }
  return jobs;
}

// This returns true for a job that has already ended too; setting its flag then has no effect.
bool RenderQueue::Cancel(const std::string& session, const std::string& id) {
  const std::lock_guard lock(mutex_);
  for (const auto& job : jobs_) {
    if (job->Id() != id || job->Order().session != session) continue;
    CancelLocked(job);
    return true;
  }
  return false;
}

// The caller must hold mutex_. A job still in waiting_ will never reach a worker, so it is marked
// cancelled here, since Run will not do it.
void RenderQueue::CancelLocked(const std::shared_ptr<RenderJob>& job) {
  job->Cancel();
  // A job that has not started ends at once; a running one at its next frame.
  if (std::erase(waiting_, job) > 0) job->SetState(RenderState::kCancelled);
}

// A waiting job is dropped without a state change because it leaves jobs_ anyway. Its file goes
// when the last holder (a worker or a caller of Find) lets go.
bool RenderQueue::Forget(const std::string& session, const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto found =
      std::ranges::find_if(jobs_, [&](const auto& job) { return job->Id() == id && job->Order().session == session; });
  if (found == jobs_.end()) return false;
  (*found)->Cancel();
  std::erase(waiting_, *found);
  jobs_.erase(found);
  return true;
}

// Every job is flagged before any is dropped, so running renders stop even when forget removes
// them from jobs_.
void RenderQueue::CancelSession(const std::string& session, bool forget) {
  const std::lock_guard lock(mutex_);
  for (const auto& job : jobs_) {
    if (job->Order().session == session) CancelLocked(job);
  }
  if (forget) std::erase_if(jobs_, [&](const auto& job) { return job->Order().session == session; });
}

}  // namespace studio
