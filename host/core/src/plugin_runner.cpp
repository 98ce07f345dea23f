// The host's side of the plug-in runner: starting montage-probe serve, its requests, and
// what its answers and its end mean.
#include "montage/plugin_runner.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "animation_build.h"
#include "montage/export.h"
#include "probe.h"

namespace montage {

namespace fs = std::filesystem;

struct PluginRunner::Impl {
  using Clock = detail::ProbeProcess::Clock;

  Impl(const fs::path& library, const RunnerOptions& options);

  // "template T (LIB)" once described, else the library.
  [[nodiscard]] std::string Who() const;
  // Starts a runner process and waits for it to be ready; throws when it is not.
  void Start();
  // Sends one request; `doing` says what it is for in messages ("while it described
  // itself").
  void Send(const std::vector<std::string>& request, const std::string& doing);
  // The next answer line of the current request as fields, or the failure that ended
  // the runner (which is thrown).
  std::vector<std::string> Next(Clock::time_point deadline, const std::string& doing);
  // Ends the runner and throws `reason` about Who() as the error every later request
  // gets too; with `quote`, followed by the last line the runner wrote to standard
  // error (what a crashing plug-in or runtime said last).
  [[noreturn]] void Fail(const std::string& reason, const std::string& doing, bool quote = true);
  // Throws the error the runner reported for the current request.
  [[noreturn]] void Reported(const std::vector<std::string>& fields, const std::string& doing);
  [[nodiscard]] Clock::time_point Deadline() const;
  // "ran out of memory (a plug-in may use 1024 MiB)"
  [[nodiscard]] std::string OutOfMemory() const;

  TemplateInfo Describe();
  std::vector<std::vector<KeyFrame>> Settings(int inputs);

  fs::path library;
  RunnerOptions options;
  TemplateInfo info;
  std::mutex mutex;  // one request at a time
  std::optional<detail::ProbeProcess> process;
  std::optional<HostError> failure;  // what ended the runner
  double cpuMilliseconds = 0;        // what the process has used, as it last said
};

namespace {

std::string Seconds(double seconds) { return FormatDouble(seconds) + " s"; }

std::string MebiBytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The reason for an answer that is not one of the protocol's: its start, escaped.
std::string Unreadable(const std::vector<std::string>& fields) {
  constexpr std::size_t kShown = 40;
  return "gave an answer the host cannot read: " + detail::EscapeField(fields[0].substr(0, kShown));
}

// What a runner's end says about its plug-in, `timedOut` when the host killed it.
std::string EndReason(const detail::ProcessEnd& end, bool timedOut, const RunnerOptions& options) {
  if (timedOut) return "took longer than " + Seconds(options.timeoutSeconds);
  if (!end.signalled) return "ended the plug-in runner (" + end.Describe() + ")";
  if (end.code == SIGXCPU) return "used more than " + Seconds(std::ceil(options.cpuSeconds)) + " of processor time";
  return "crashed with " + end.Describe();
}

}  // namespace

PluginRunner::Impl::Impl(const fs::path& libraryPath, const RunnerOptions& runnerOptions)
    : library(libraryPath), options(runnerOptions) {
  info.library = library;
}

std::string PluginRunner::Impl::OutOfMemory() const {
  return "ran out of memory (a plug-in may use " + MebiBytes(options.memoryBytes) + ")";
}

std::string PluginRunner::Impl::Who() const {
  return info.name.empty() ? library.string() : "template " + info.name + " (" + library.string() + ")";
}

PluginRunner::Impl::Clock::time_point PluginRunner::Impl::Deadline() const {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeoutSeconds));
}

void PluginRunner::Impl::Start() {
  process.reset();
  cpuMilliseconds = 0;
  try {
    process.emplace(std::vector<std::string>{"serve", library.string(), std::to_string(options.memoryBytes),
                                             std::to_string(static_cast<long long>(std::ceil(options.cpuSeconds)))},
                    true);
  } catch (const HostError& error) {
    failure.emplace(error);  // no runner: nothing more can be asked
    throw;
  }
  // A keyframe array the plug-in could hold, in text: twice its bytes.
  process->SetMaxLine(static_cast<std::size_t>(std::min<std::uint64_t>(2 * options.memoryBytes + 4096, SIZE_MAX / 2)));
  const std::string doing = "while it was loaded";
  const std::vector<std::string> fields = Next(Deadline(), doing);
  if (fields[0] == "READY" && fields.size() == 1) return;
  if (fields[0] == "BROKEN" && fields.size() == 2) {
    process.reset();
    failure.emplace(ErrorKind::kPluginFailed, fields[1], ErrorSubject{.file = library});
    throw *failure;
  }
  Fail(Unreadable(fields), doing);
}

void PluginRunner::Impl::Send(const std::vector<std::string>& request, const std::string& doing) {
  if (!process->Send(request)) Fail(EndReason(process->Finish(), false, options), doing);
}

std::vector<std::string> PluginRunner::Impl::Next(Clock::time_point deadline, const std::string& doing) {
  const std::optional<std::string> line = process->ReadLine(deadline);
  if (!line) {
    if (process->LineTooLong()) {
      Fail("answered a line longer than " + MebiBytes(process->MaxLine()), doing);
    }
    const bool timedOut = process->TimedOut();
    Fail(EndReason(process->Finish(), timedOut, options), doing);
  }
  std::vector<std::string> fields = detail::DecodeLine(*line);
  // Said as the runner ends, whatever request it was in; nothing said after is news.
  if (fields[0] == "REFUSED" && fields.size() == 2) Fail("made a system call it may not: " + fields[1], doing, false);
  if (fields[0] == "OUT_OF_MEMORY") Fail(OutOfMemory(), doing, false);
  return fields;
}

void PluginRunner::Impl::Fail(const std::string& reason, const std::string& doing, bool quote) {
  std::string message = Who() + " " + reason + ", " + doing;
  if (process) {
    process->Finish();
    if (const std::string said = process->LastErrorLine(); quote && !said.empty()) message += "; it said: " + said;
    process.reset();
  }
  failure.emplace(ErrorKind::kPluginFailed, message, ErrorSubject{.file = library});
  throw *failure;
}

void PluginRunner::Impl::Reported(const std::vector<std::string>& fields, const std::string& doing) {
  const ErrorKind kind = detail::ErrorKindNamed(fields[1]);
  // In a runner, memory runs out at the limit the host set: the plug-in's doing, and
  // what it holds stays held, so the runner ends as it does where the allocator cannot
  // throw.
  if (kind == ErrorKind::kOutOfMemory) Fail(OutOfMemory(), doing, false);
  throw HostError(kind, fields[2], {.file = library});
}

TemplateInfo PluginRunner::Impl::Describe() {
  const std::string doing = "while it described itself";
  Send({"DESCRIBE"}, doing);
  const std::vector<std::string> fields = Next(Deadline(), doing);
  if (fields[0] == "ERROR" && fields.size() == 3) Reported(fields, doing);
  if (fields[0] == "TEMPLATE") {
    if (std::optional<TemplateInfo> described = detail::TemplateFrom(library, fields, 1)) return *described;
  }
  Fail(Unreadable(fields), doing);
}

std::vector<std::vector<KeyFrame>> PluginRunner::Impl::Settings(int inputs) {
  // A fresh runner before this one could run out of processor time during a request.
  if (cpuMilliseconds >= options.cpuSeconds * 1000 / 2) Start();
  const std::string doing = "while building keyframes for " + std::to_string(inputs) + " inputs";
  Send({"KEYFRAMES", std::to_string(inputs)}, doing);
  const Clock::time_point deadline = Deadline();
  std::vector<std::vector<KeyFrame>> settings;
  std::uint64_t bytes = 0;
  for (;;) {
    const std::vector<std::string> fields = Next(deadline, doing);
    if (fields[0] == "ERROR" && fields.size() == 3) Reported(fields, doing);  // also after some inputs
    if (fields[0] == "DONE" && fields.size() == 2) {
      if (const std::optional<std::uint64_t> used = detail::NumberFrom<std::uint64_t>(fields[1])) {
        cpuMilliseconds = static_cast<double>(*used);
      }
      return settings;
    }
    // Never more than was asked for, nor more keyframes than the plug-in could hold.
    bytes += fields.size() == 2 ? fields[1].size() : 0;
    std::optional<std::vector<KeyFrame>> frames;
    if (fields[0] == "INPUT" && fields.size() == 2 && settings.size() < static_cast<std::size_t>(inputs) &&
        bytes <= 2 * options.memoryBytes) {
      frames = detail::KeyFramesFrom(fields[1]);
    }
    if (!frames) Fail(Unreadable(fields), doing);
    settings.push_back(std::move(*frames));
  }
}

// ---- PluginRunner ---------------------------------------------------------------------------

PluginRunner::PluginRunner(const fs::path& library, const RunnerOptions& options)
    : impl_(std::make_unique<Impl>(library, options)) {
  impl_->Start();
  TemplateInfo described = impl_->Describe();
  described.library = library;
  impl_->info = std::move(described);
}

PluginRunner::PluginRunner(PluginRunner&& other) noexcept = default;
PluginRunner& PluginRunner::operator=(PluginRunner&& other) noexcept = default;
PluginRunner::~PluginRunner() = default;

const TemplateInfo& PluginRunner::Info() const { return impl_->info; }

Animation PluginRunner::BuildAnimation(int inputs) {
  detail::CheckInputCount(inputs);
  const std::scoped_lock lock(impl_->mutex);
  if (impl_->failure) throw *impl_->failure;
  return detail::AnimationOf(impl_->info, inputs, impl_->Settings(inputs));
}

bool PluginRunner::Serving() const {
  const std::scoped_lock lock(impl_->mutex);
  return !impl_->failure;
}

Animation BuildAnimationOutOfProcess(const TemplateInfo& info, int inputs, const RunnerOptions& options) {
  detail::CheckInputCount(inputs);
  PluginRunner runner(info.library, options);
  Animation animation = runner.BuildAnimation(inputs);
  animation.info = info;
  return animation;
}

}  // namespace montage
