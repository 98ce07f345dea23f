// Plug-ins run out of this process: a plug-in runner is a child process that loads one
// library and answers what a host needs of it, its template's description and the
// keyframes for an input count, so that a plug-in that crashes, hangs, exhausts memory
// or reaches for the system takes only its runner with it.
//
// The runner (montage-probe serve, started with posix_spawn) loads the library and then
// confines itself before it runs the plug-in any further: its address space may grow by
// RunnerOptions::memoryBytes, its processor time is limited (RLIMIT_CPU,
// RunnerOptions::cpuSeconds), it dumps no core, and a system-call filter (seccomp)
// refuses opening files, sockets and starting processes or threads; what it answers with
// stays allowed (reading and writing its pipes, memory, clocks, futexes, ending). Loading
// itself is not confined: the dynamic loader opens the file and runs the library's
// constructors, and Plugin::Load asks GetNumEffects. Each request may take
// RunnerOptions::timeoutSeconds of wall-clock time; starting the runner is one request.
//
// The keyframes are those of BuildAnimation (montage/animation.h) to the last bit:
// every value crosses by its bits, and the settings are checked as BuildAnimation checks
// them.
//
// Failures. A plug-in that misbehaves is a HostError of kind kPluginFailed whose File()
// is the library and whose message names the template (once described) and the library,
// says what happened and in which request:
//   "template T (LIB) crashed with signal 11 (Segmentation fault), while building ..."
//   "template T (LIB) took longer than 10 s, while ..."                  a hang
//   "template T (LIB) ran out of memory (a plug-in may use 1024 MiB), while ..."
//   "template T (LIB) made a system call it may not: openat, while ..."
//   "template T (LIB) used more than 60 s of processor time, while ..."
//   "template T (LIB) ended the plug-in runner (exit status 0), while ..."
//   "LIB crashed with signal 7 (Bus error), while it was loaded"   a file cut short
//   "cannot load LIB: ...", "LIB is not a template plug-in: ..."   a file the loader
//                                                   refuses, or one without the exports
// A crash, a hang or an end is followed by "; it said: ..." with the last line the
// runner wrote to standard error, when there is one. After such a failure the runner is
// gone (killed and reaped), and every later request of the same PluginRunner throws the
// same error; out of memory ends the runner too, whether the plug-in's allocation threw or
// not. An error a plug-in reports within a call (settings of another count, an exception
// other than std::bad_alloc) leaves the runner serving; a bad input count is kBadValue for the
// field "inputs", as in BuildAnimation. When the runner cannot be started at all (no
// montage-probe, no processes left), the error is kPluginFailed with File() the probe
// program.
//
// Threads: a PluginRunner serves one request at a time; its member functions may be
// called from several threads at once and wait for each other (a hang holds the others
// up to the time limit). BuildAnimationOutOfProcess may run on several threads at once.
//
// Lifetime: the runner process lives as long as its PluginRunner; the destructor ends
// and reaps it. A runner keeps the library it loaded: a file rewritten or replaced
// later is seen by a new PluginRunner only.
#ifndef MONTAGE_PLUGIN_RUNNER_H
#define MONTAGE_PLUGIN_RUNNER_H

#include <cstdint>
#include <filesystem>
#include <memory>

#include "montage/animation.h"
#include "montage/core_export.h"
#include "montage/limits.h"
#include "montage/plugin.h"

namespace montage {

struct RunnerOptions {
  // Wall-clock time one request may take (starting the runner is one), in seconds.
  double timeoutSeconds = kDefaultTimeoutSeconds;
  // Memory the plug-in may add to the runner's address space, in bytes.
  std::uint64_t memoryBytes = kPluginMemoryBytes;
  // Processor time the runner may use over its life, in seconds. A runner that has used
  // half of it is replaced by a fresh one before its next request, so a request always
  // has at least half; keep it above twice timeoutSeconds, or a slow request may end
  // by this limit instead of the time limit.
  double cpuSeconds = kPluginCpuSeconds;
};

class MONTAGE_CORE_EXPORT PluginRunner {
 public:
  // Starts a runner for `library` and has it describe its template. Throws HostError
  // (see Failures at the top). A PluginRunner moved from may only be destroyed or
  // assigned to.
  explicit PluginRunner(const std::filesystem::path& library, const RunnerOptions& options = {});
  PluginRunner(PluginRunner&& other) noexcept;
  PluginRunner& operator=(PluginRunner&& other) noexcept;
  PluginRunner(const PluginRunner&) = delete;
  PluginRunner& operator=(const PluginRunner&) = delete;
  ~PluginRunner();

  // The template as the runner described it when it started; info.library is the
  // library given.
  [[nodiscard]] const TemplateInfo& Info() const;
  // The animation for `inputs` inputs (1..kMaxInputs), built in the runner and checked
  // here; its info is Info(). Throws HostError (see Failures at the top).
  [[nodiscard]] Animation BuildAnimation(int inputs);
  // Whether the runner still serves: false once a failure ended it.
  [[nodiscard]] bool Serving() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// BuildAnimation(plugin, info, inputs) out of process: a runner for info.library builds
// the animation and ends. The animation takes `info` rather than the runner's
// description. Throws HostError as PluginRunner does.
MONTAGE_CORE_EXPORT Animation BuildAnimationOutOfProcess(const TemplateInfo& info, int inputs,
                                                         const RunnerOptions& options = {});

}  // namespace montage

#endif  // MONTAGE_PLUGIN_RUNNER_H
