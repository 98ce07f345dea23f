// Confining the plug-in runner once its library is loaded: resource limits and a
// system-call filter, so that the rest of the plug-in's code can compute keyframes and
// nothing else.
#ifndef MONTAGE_PROBE_CONFINE_H
#define MONTAGE_PROBE_CONFINE_H

#include <cstdint>
#include <string>

namespace montage::probe {

struct Confinement {
  std::uint64_t memoryBytes = 0;  // address space the process may still add
  std::uint64_t cpuSeconds = 0;   // processor time over the process's life
};

// Limits this process's address space to what it uses now plus `memoryBytes`, its
// processor time to `cpuSeconds` (SIGXCPU, then SIGKILL a second later) and its core
// dumps to none, then installs a seccomp filter that allows only what serving needs:
// reading and writing open descriptors, memory, futexes, clocks and sleeping, signals to
// itself, and ending. Any other system call (opening files, sockets, starting processes
// or threads, changing its limits) writes "REFUSED <name>" to the answers and ends the
// process with exit status kRefusedStatus. Returns an empty string, or why the process
// could not be confined.
std::string Confine(const Confinement& confinement);

// The exit status of a process that made a refused system call.
inline constexpr int kRefusedStatus = 4;

// Whether Confine has confined this process.
[[nodiscard]] bool Confined();

}  // namespace montage::probe

#endif  // MONTAGE_PROBE_CONFINE_H
