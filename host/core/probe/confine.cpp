// Resource limits and the seccomp filter of the plug-in runner.
#include "confine.h"

#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "probe.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace montage::probe {

namespace {

// Names of the system calls by number, looked up before the filter is in place: the
// handler of a refused call may not allocate.
constexpr int kNamedCalls = 512;
std::array<const char*, kNamedCalls> g_callNames{};
std::atomic<bool> g_confined{false};

// What the runner may do once confined; the calls a platform lacks are left out.
// clang-format off
constexpr const char* kAllowed[] = {
    // its pipes
    "read", "write", "readv", "writev", "close",
    // memory
    "brk", "mmap", "mmap2", "munmap", "mremap", "mprotect", "madvise",
    // waiting, clocks, sleeping
    "futex", "futex_time64", "sched_yield", "clock_gettime", "clock_gettime64", "clock_getres",
    "clock_getres_time64", "gettimeofday", "time", "nanosleep", "clock_nanosleep", "clock_nanosleep_time64",
    "pause", "getrusage",
    // signals and ending
    "rt_sigreturn", "sigreturn", "rt_sigprocmask", "sigaltstack", "restart_syscall", "getpid", "gettid",
    "exit", "exit_group",
};
// clang-format on

void AppendText(char* line, std::size_t capacity, std::size_t& used, std::string_view text) {
  for (const char c : text) {
    if (used + 1 < capacity) line[used++] = c;
  }
}

extern "C" void OnRefusedCall(int /*signal*/, siginfo_t* info, void* context) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer reporting an error reaches for its symbolizer (files, a
  // process): that call fails instead, so that the report ends as it would elsewhere.
  if (__asan_report_present() != 0) {
    auto* machine = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    machine->uc_mcontext.gregs[REG_RAX] = -EPERM;
#elif defined(__i386__)
    machine->uc_mcontext.gregs[REG_EAX] = -EPERM;
#endif
    return;
  }
#else
  (void)context;
#endif
  char line[128];
  std::size_t used = 0;
  AppendText(line, sizeof line, used, "REFUSED\t");
  const int number = info->si_syscall;
  if (number >= 0 && number < kNamedCalls && g_callNames[static_cast<std::size_t>(number)] != nullptr) {
    AppendText(line, sizeof line, used, g_callNames[static_cast<std::size_t>(number)]);
  } else {
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%d", number);
    AppendText(line, sizeof line, used, std::string_view(digits, static_cast<std::size_t>(length)));
  }
  AppendText(line, sizeof line, used, "\n");
  [[maybe_unused]] const ssize_t written = ::write(montage::detail::kProbeAnswerFd, line, used);
  _exit(kRefusedStatus);
}

// The address space this process holds now, in bytes, from /proc/self/statm.
bool AddressSpace(std::uint64_t& bytes) {
  std::FILE* file = std::fopen("/proc/self/statm", "re");
  if (file == nullptr) return false;
  unsigned long long pages = 0;
  const bool read = std::fscanf(file, "%llu", &pages) == 1;
  std::fclose(file);
  bytes = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return read;
}

std::string SetLimit(int resource, std::uint64_t soft, std::uint64_t hard, const char* what) {
  rlimit limit{};
  limit.rlim_cur = static_cast<rlim_t>(std::min<std::uint64_t>(soft, RLIM_INFINITY - 1));
  limit.rlim_max = static_cast<rlim_t>(std::min<std::uint64_t>(hard, RLIM_INFINITY - 1));
  if (setrlimit(resource, &limit) != 0) return std::string("cannot limit its ") + what + ": " + std::strerror(errno);
  return {};
}

std::string InstallFilter() {
  for (int number = 0; number < kNamedCalls; ++number) {
    g_callNames[static_cast<std::size_t>(number)] = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number);
  }
  struct sigaction action {};
  action.sa_sigaction = OnRefusedCall;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSYS, &action, nullptr) != 0) return std::string("cannot catch SIGSYS: ") + std::strerror(errno);

  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
  if (filter == nullptr) return "cannot make a seccomp filter";
  int failed = 0;
  for (const char* name : kAllowed) {
    const int number = seccomp_syscall_resolve_name(name);
    if (number != __NR_SCMP_ERROR && failed == 0) failed = seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0);
  }
  // abort() and raise() signal this process's own thread, and nothing else.
  if (failed == 0) {
    const scmp_arg_cmp self{0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid()), 0};
    failed = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, self);
  }
  if (failed == 0) failed = seccomp_load(filter);
  seccomp_release(filter);
  if (failed != 0) return std::string("cannot install its seccomp filter: ") + std::strerror(-failed);
  return {};
}

}  // namespace

std::string Confine(const Confinement& confinement) {
  std::uint64_t held = 0;
  if (!AddressSpace(held)) return "cannot read its own address space from /proc/self/statm";
  std::string failure =
      SetLimit(RLIMIT_AS, held + confinement.memoryBytes, held + confinement.memoryBytes, "address space");
  if (failure.empty())
    failure = SetLimit(RLIMIT_CPU, confinement.cpuSeconds, confinement.cpuSeconds + 1, "processor time");
  if (failure.empty()) failure = SetLimit(RLIMIT_CORE, 0, 0, "core dumps");
  if (failure.empty()) failure = InstallFilter();
  if (failure.empty()) g_confined.store(true);
  return failure;
}

bool Confined() { return g_confined.load(); }

}  // namespace montage::probe
