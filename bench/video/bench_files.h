// What the video benchmarks make their fixtures with: a temporary folder of the run and
// the ffmpeg program (MONTAGE_FFMPEG, else `ffmpeg` on the PATH); and how they measure
// what a piece of work costs in a process of its own (time, processor time, peak memory).
#ifndef MONTAGE_BENCH_VIDEO_BENCH_FILES_H
#define MONTAGE_BENCH_VIDEO_BENCH_FILES_H

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "../processor_time.h"

// A folder for this run's fixtures, made on first use; RemoveBenchFolder removes it.
inline const std::filesystem::path& BenchFolder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("montage-video-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

inline void RemoveBenchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(BenchFolder(), ignored);
}

// The ffmpeg program: MONTAGE_FFMPEG, else `ffmpeg` on the PATH.
inline std::string FfmpegProgram() {
  const char* ffmpeg = std::getenv("MONTAGE_FFMPEG");
  return ffmpeg != nullptr ? ffmpeg : "ffmpeg";
}

// Runs ffmpeg with `arguments` after "-nostdin -v error -y"; throws when it fails.
inline void RunFfmpeg(const std::string& arguments) {
  const std::string command = FfmpegProgram() + " -nostdin -v error -y " + arguments;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
}

// What a child process cost, from wait4.
struct ChildUsage {
  bool succeeded = false;       // exited with status 0
  double seconds = 0;           // on the clock, from fork to its end
  double processorSeconds = 0;  // user and system time of all its threads
  // Peak resident memory, MiB. It counts the pages the child shared with this process
  // after fork, also when it then replaced itself (exec): measure a program after this
  // process has let go of what it held.
  double peakMegabytes = 0;
};

// Runs `work` in a child process of its own (so that it inherits no other work's heap
// and its costs are its own) and waits for it. The child exits with 0 when `work`
// returns, 1 when it throws; `work` may also replace the process (exec) or exit itself.
inline ChildUsage RunChild(const std::function<void()>& work) {
  const auto begin = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    try {
      work();
    } catch (const std::exception&) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  ChildUsage result;
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.processorSeconds = ProcessorSecondsOf(usage);
  result.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return result;
}

// The peak resident memory of `work` run in a child process of its own, in MiB; -1 when
// the work failed.
inline double ChildPeakMegabytes(const std::function<void()>& work) {
  const ChildUsage usage = RunChild(work);
  return usage.succeeded ? usage.peakMegabytes : -1;
}

#endif  // MONTAGE_BENCH_VIDEO_BENCH_FILES_H
