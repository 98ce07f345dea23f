// montage-host batch: many projects rendered on this machine, several at a time, each in
// a child process of its own (this program's render command), so that a project that
// fails, or crashes its render, is reported with its reason while the others go on.
//
// Resuming: a project whose output exists and is newer than everything the video is made
// from (the project file, its media, backgrounds and soundtrack, and the plug-in
// libraries of its templates) is skipped, so that a batch that was stopped is run again
// as it was given and renders only what is missing or out of date. Outputs are written
// under a temporary name and renamed when complete, so an output that exists is whole.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "command.h"
#include "montage/output_file.h"
#include "montage/project_plan.h"
#include "projects.h"
#include "support.h"

extern char** environ;

namespace cli {

namespace fs = std::filesystem;
using montage::HostError;
using Clock = std::chrono::steady_clock;

namespace {

// Processor cores one render keeps busy on its own: its processor time over its running
// time. A 640x360 project render measured 0.7 to 0.8 (2.4 s of processor time in 3.3 s;
// the drawing thread waits for the encoder and the other way round), and a batch of 16
// ran 1.3 times faster with two renders at a time than one after another on two cores,
// and no faster with four (BENCHMARKS.md, "Rendering many videos"). The default --jobs is
// the cores divided by this, rounded up: one render per core.
constexpr double kCoresPerRender = 1.0;
// How often the running renders are looked at.
constexpr std::chrono::milliseconds kPoll{20};

// The cores this process may run on (its affinity: what taskset or a cluster's
// allocation leaves it), else those of the machine.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int DefaultJobs() {
  const int cores = UsableCores();
  return std::max(1, static_cast<int>(std::ceil(cores / kCoresPerRender)));
}

struct BatchOptions {
  std::vector<fs::path> projects;
  std::optional<int> jobs;
  std::optional<fs::path> outDir;
  montage::VideoFormat format = montage::VideoFormat::kMp4;
  bool force = false;
  std::optional<fs::path> report;
};

void Define(CLI::App& command, BatchOptions& options) {
  command
      .add_option("projects", options.projects,
                  "Project files (" + std::string(montage::kProjectExtension) +
                      "), or folders whose project files are all rendered")
      ->required()
      ->check(kNotAnOption)
      ->type_name("PROJECT");
  command
      .add_option(
          "--jobs,-j", options.jobs,
          "Renders at a time (default: the processor cores this process may use divided by the cores one render "
          "keeps busy (" +
              montage::FormatDouble(kCoresPerRender) + "), rounded up: " + std::to_string(DefaultJobs()) + " here)")
      ->check(CLI::Range(1, 256).description(""))
      ->type_name("N");
  command
      .add_option("--out-dir", options.outDir,
                  "Where the videos go, each named after its project (default: beside each project)")
      ->type_name("DIR");
  command.add_option("--format", options.format, "The videos' format")
      ->transform(Choice<montage::VideoFormat>({{"mp4", montage::VideoFormat::kMp4},
                                                {"webm", montage::VideoFormat::kWebM},
                                                {"gif", montage::VideoFormat::kGif},
                                                {"webp", montage::VideoFormat::kWebP}}))
      ->type_name("mp4|webm|gif|webp")
      ->default_str("mp4");
  command.add_flag("--force", options.force, "Render every project, also those whose video is up to date");
  command.add_option("--report", options.report, "Also write the outcome of every project as JSON to FILE")
      ->type_name("FILE");
}

// One project of the batch and what became of it.
struct Job {
  fs::path project;
  fs::path output;
  enum class State { kWaiting, kRunning, kRendered, kSkipped, kFailed } state = State::kWaiting;
  std::string reason;  // why it failed, or why it was skipped
  double seconds = 0;
  pid_t pid = -1;
  std::FILE* log = nullptr;  // the child's standard error
  Clock::time_point started;
};

std::string_view StateName(Job::State state) {
  switch (state) {
    case Job::State::kWaiting:
      return "not started";
    case Job::State::kRunning:
      return "running";
    case Job::State::kRendered:
      return "rendered";
    case Job::State::kSkipped:
      return "skipped";
    case Job::State::kFailed:
      return "failed";
  }
  return "";
}

// The project files named: files as given, folders by their project files in name order.
std::vector<fs::path> ProjectFiles(const std::vector<fs::path>& named) {
  std::vector<fs::path> files;
  std::set<fs::path> seen;
  auto add = [&](const fs::path& file) {
    if (seen.insert(fs::weakly_canonical(file)).second) files.push_back(file);
  };
  for (const fs::path& name : named) {
    std::error_code error;
    if (!fs::is_directory(name, error)) {
      add(name);
      continue;
    }
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(name, error)) {
      if (entry.path().filename().string().ends_with(montage::kProjectExtension)) found.push_back(entry.path());
    }
    if (error)
      throw HostError(montage::ErrorKind::kCannotRead, "cannot read " + name.string() + ": " + error.message());
    if (found.empty()) {
      throw HostError(montage::ErrorKind::kBadValue,
                      name.string() + " holds no project files (" + std::string(montage::kProjectExtension) + ")",
                      {.file = name});
    }
    std::ranges::sort(found);
    for (const fs::path& file : found) add(file);
  }
  return files;
}

// "trip.montage.json" -> "trip.mp4" in `folder`.
fs::path OutputOf(const fs::path& project, const fs::path& folder, montage::VideoFormat format) {
  std::string name = project.filename().string();
  for (const std::string_view ending : {montage::kProjectExtension, std::string_view(".json")}) {
    if (name.ends_with(ending)) {
      name.resize(name.size() - ending.size());
      break;
    }
  }
  return folder / (name + std::string(montage::VideoFormatExtension(format)));
}

// Every file the video of `plan` is made from.
std::vector<fs::path> Sources(const fs::path& project, const montage::ProjectPlan& plan) {
  std::vector<fs::path> files{project};
  for (const montage::PlannedScene& scene : plan.scenes) {
    files.insert(files.end(), scene.media.begin(), scene.media.end());
    if (!scene.background.empty()) files.push_back(scene.background);
    if (scene.animation) files.push_back(scene.animation->info.library);
  }
  if (plan.render.sound.song) files.push_back(plan.render.sound.song->file);
  return files;
}

// Why the output needs no render, or nothing when it does: it exists and is newer than
// every source.
std::optional<std::string> UpToDate(const fs::path& output, const std::vector<fs::path>& sources) {
  std::error_code error;
  const fs::file_time_type written = fs::last_write_time(output, error);
  if (error) return std::nullopt;
  for (const fs::path& source : sources) {
    const fs::file_time_type changed = fs::last_write_time(source, error);
    if (error || changed >= written) return std::nullopt;
  }
  return "up to date: " + output.string() + " is newer than the project and its " + std::to_string(sources.size() - 1) +
         " source file(s)";
}

// The rest of each line of `log` (a child's standard error) that starts with `prefix`.
std::vector<std::string> LinesAfter(std::FILE* log, std::string_view prefix) {
  std::vector<std::string> found;
  if (log == nullptr) return found;
  std::rewind(log);
  char line[4096];
  while (std::fgets(line, sizeof line, log) != nullptr) {
    std::string_view text(line);
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.starts_with(prefix)) found.emplace_back(text.substr(prefix.size()));
  }
  return found;
}

// The reason a child gave for failing: its last error line, else how it ended.
std::string FailureReason(std::FILE* log, int status) {
  const std::vector<std::string> errors = LinesAfter(log, "montage-host: error: ");
  const std::string reason = errors.empty() ? std::string() : errors.back();
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return "the render crashed: " + std::string(strsignal(signal)) + " (signal " + std::to_string(signal) + ")" +
           (reason.empty() ? "" : "; " + reason);
  }
  if (!reason.empty()) return reason;
  return "the render ended with status " + std::to_string(WEXITSTATUS(status));
}

// The warnings a child printed, passed on with the project's name.
void PassWarnings(std::FILE* log, const fs::path& project) {
  for (const std::string& warning : LinesAfter(log, "montage-host: warning: ")) {
    Warn(project.string() + ": " + warning);
  }
}

class Batch {
 public:
  Batch(const BatchOptions& options, const GlobalOptions& globals) : options_(options), globals_(globals) {}

  int Run() {
    Prepare();
    const int jobs = options_.jobs.value_or(DefaultJobs());
    std::size_t next = 0;
    int running = 0;
    for (;;) {
      if (InterruptRequested().load()) StopAll();
      while (running < jobs && next < jobs_.size() && !InterruptRequested().load()) {
        if (jobs_[next].state == Job::State::kWaiting && Start(jobs_[next])) ++running;
        ++next;
      }
      running -= Reap();
      if (running == 0 && (next == jobs_.size() || InterruptRequested().load())) break;
      std::this_thread::sleep_for(kPoll);
    }
    WriteReport(jobs);
    return Summary();
  }

 private:
  // Works out each project's output and skips those up to date; a project with a video
  // that does not plan any more fails here, with the planner's message.
  void Prepare() {
    const std::vector<fs::path> files = ProjectFiles(options_.projects);
    std::map<fs::path, fs::path> outputs;  // output -> its project, to refuse two projects writing one file
    std::optional<montage::PluginCatalog> catalog;
    for (const fs::path& file : files) {
      Job job;
      job.project = file;
      const fs::path folder = options_.outDir.value_or(file.has_parent_path() ? file.parent_path() : fs::path("."));
      job.output = OutputOf(file, folder, options_.format);
      const auto [at, inserted] = outputs.try_emplace(fs::weakly_canonical(job.output), file);
      if (!inserted) {
        throw HostError(montage::ErrorKind::kBadValue, at->second.string() + " and " + file.string() +
                                                           " would both be rendered to " + job.output.string() +
                                                           "; give them other names or --out-dir");
      }
      // Only a video that exists can be up to date; the others are planned by their render.
      std::error_code missing;
      if (!options_.force && fs::exists(job.output, missing)) {
        try {
          if (!catalog) catalog = ScanPlugins(globals_);
          const montage::ProjectPlan plan =
              montage::PlanProject(montage::ReadProject(file), file, options_.format, *catalog);
          if (std::optional<std::string> why = UpToDate(job.output, Sources(file, plan))) {
            job.state = Job::State::kSkipped;
            job.reason = *why;
          }
        } catch (const montage::HostError& error) {
          if (error.Kind() == montage::ErrorKind::kPluginFailed && !catalog) throw;
          job.state = Job::State::kFailed;
          job.reason = error.what();
        }
      }
      jobs_.push_back(std::move(job));
    }
    for (const Job& job : jobs_) Announce(job);
    if (options_.outDir) PrepareOutputFolder(*options_.outDir);
  }

  // Starts the render of `job`; false (and the job failed) when it cannot.
  bool Start(Job& job) {
    std::vector<std::string> arguments{"montage-host"};
    if (!globals_.pluginPath.empty()) arguments.insert(arguments.end(), {"--plugin-path", globals_.pluginPath});
    arguments.insert(arguments.end(), {"--timeout", montage::FormatDouble(globals_.timeoutSeconds), "render",
                                       job.project.string(), "--out", job.output.string()});
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    job.log = std::tmpfile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (job.log != nullptr) posix_spawn_file_actions_adddup2(&actions, fileno(job.log), 2);
    job.started = Clock::now();
    const int code = posix_spawn(&job.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (code != 0 || job.log == nullptr) {
      if (code == 0) StopChild(job);
      Finish(job, Job::State::kFailed,
             "cannot start a render: " + std::string(std::strerror(code != 0 ? code : errno)));
      return false;
    }
    job.state = Job::State::kRunning;
    return true;
  }

  // Collects the renders that ended; returns how many.
  int Reap() {
    int ended = 0;
    for (Job& job : jobs_) {
      if (job.state != Job::State::kRunning) continue;
      int status = 0;
      const pid_t done = waitpid(job.pid, &status, WNOHANG);
      if (done == 0 || (done < 0 && errno == EINTR)) continue;
      ++ended;
      if (done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        PassWarnings(job.log, job.project);
        Finish(job, Job::State::kRendered, {});
      } else if (done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == kExitInterrupted) {
        Finish(job, Job::State::kFailed, "interrupted");
      } else {
        Finish(job, Job::State::kFailed, done > 0 ? FailureReason(job.log, status) : "lost the render's process");
      }
    }
    return ended;
  }

  // Asks every running render to stop (each removes its unfinished file).
  void StopAll() {
    for (Job& job : jobs_) {
      if (job.state == Job::State::kRunning && !stopping_) kill(job.pid, SIGTERM);
    }
    stopping_ = true;
  }

  static void StopChild(Job& job) {
    kill(job.pid, SIGKILL);
    int status = 0;
    waitpid(job.pid, &status, 0);
  }

  void Finish(Job& job, Job::State state, std::string reason) {
    job.state = state;
    job.reason = std::move(reason);
    job.seconds = std::chrono::duration<double>(Clock::now() - job.started).count();
    if (job.log != nullptr) std::fclose(job.log);
    job.log = nullptr;
    Announce(job);
  }

  void Announce(const Job& job) {
    if (job.state == Job::State::kWaiting) return;
    ++announced_;
    std::cout << "[" << announced_ << "/" << jobs_.size() << "] " << job.project.string() << ": ";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", job.seconds);
    switch (job.state) {
      case Job::State::kRendered:
        std::cout << "rendered " << job.output.string() << " in " << seconds << " s";
        break;
      case Job::State::kSkipped:
        std::cout << "skipped, " << job.reason;
        break;
      default:
        std::cout << "FAILED: " << montage::PrintableText(job.reason);
        break;
    }
    std::cout << std::endl;
  }

  void WriteReport(int jobs) const {
    if (!options_.report) return;
    nlohmann::ordered_json projects = nlohmann::ordered_json::array();
    for (const Job& job : jobs_) {
      nlohmann::ordered_json entry = {
          {"project", job.project.string()}, {"output", job.output.string()}, {"status", StateName(job.state)}};
      if (!job.reason.empty()) entry["reason"] = job.reason;
      if (job.state == Job::State::kRendered || job.state == Job::State::kFailed) entry["seconds"] = job.seconds;
      projects.push_back(std::move(entry));
    }
    const nlohmann::ordered_json report = {{"jobs", jobs},
                                           {"rendered", Count(Job::State::kRendered)},
                                           {"skipped", Count(Job::State::kSkipped)},
                                           {"failed", Count(Job::State::kFailed)},
                                           {"notStarted", Count(Job::State::kWaiting)},
                                           {"projects", projects}};
    PrepareOutputFolder(options_.report->has_parent_path() ? options_.report->parent_path() : fs::path("."));
    montage::OutputFile file(*options_.report);
    file.Write(report.dump(2) + "\n");
    file.Commit();
  }

  [[nodiscard]] int Count(Job::State state) const {
    return static_cast<int>(std::ranges::count(jobs_, state, &Job::state));
  }

  int Summary() const {
    const int failed = Count(Job::State::kFailed);
    std::cout << Count(Job::State::kRendered) << " rendered, " << Count(Job::State::kSkipped) << " up to date, "
              << failed << " failed";
    if (const int waiting = Count(Job::State::kWaiting); waiting > 0) std::cout << ", " << waiting << " not started";
    std::cout << '\n';
    for (const Job& job : jobs_) {
      if (job.state == Job::State::kFailed) {
        std::cerr << "montage-host: error: " << job.project.string() << ": " << montage::PrintableText(job.reason)
                  << '\n';
      }
    }
    if (InterruptRequested().load()) throw Interrupted();
    return failed > 0 ? kExitFailure : 0;
  }

  const BatchOptions& options_;
  const GlobalOptions& globals_;
  std::vector<Job> jobs_;
  int announced_ = 0;
  bool stopping_ = false;
};

int Run(const BatchOptions& options, const GlobalOptions& globals) { return Batch(options, globals).Run(); }

}  // namespace

const Command kBatchCommand = MakeCommand<BatchOptions, Define, Run>(
    "batch", "Render many projects, several at a time; up-to-date videos are skipped, failures reported");

}  // namespace cli
