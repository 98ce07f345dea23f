// Processor time and page faults of the whole benchmark process, for ratios of work to
// wall time and for what fresh memory costs; and the time the machine's hypervisor took
// its processors away, which makes ratios measured meanwhile less trustworthy.
#ifndef MONTAGE_BENCH_PROCESSOR_TIME_H
#define MONTAGE_BENCH_PROCESSOR_TIME_H

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

// User plus system time of `usage`, in seconds.
inline double ProcessorSecondsOf(const rusage& usage) {
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Seconds of processor time of the whole process, every thread included.
inline double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return ProcessorSecondsOf(usage);
}

// Seconds on the clock and of the whole process's processor time since it was made.
class Span {
 public:
  [[nodiscard]] double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
  }
  [[nodiscard]] double Processor() const { return ProcessorSeconds() - processor_; }

 private:
  std::chrono::steady_clock::time_point begin_ = std::chrono::steady_clock::now();
  double processor_ = ProcessorSeconds();
};

// Page faults of this process so far that needed no disk (every thread included): the
// first touch of memory the kernel hands out fresh, zeroed.
inline std::int64_t MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Seconds the hypervisor ran something else on this machine's processors while they had
// work ("steal" in /proc/stat, all processors together); 0 where that is not known.
inline double StolenSeconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  double ticks[8] = {};
  if (!(stat >> cpu) || cpu != "cpu") return 0;
  for (double& value : ticks) {
    if (!(stat >> value)) return 0;
  }
  const long perSecond = sysconf(_SC_CLK_TCK);
  return perSecond > 0 ? ticks[7] / static_cast<double>(perSecond) : 0;
}

#endif  // MONTAGE_BENCH_PROCESSOR_TIME_H
