// The in-memory file a fuzzer writes each input to, and the path the libraries read it
// through (/proc/self/fd/N), as they read any file a person names.
#ifndef MONTAGE_FUZZ_MEMORY_FILE_H
#define MONTAGE_FUZZ_MEMORY_FILE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

struct MemoryFile {
  explicit MemoryFile(const char* name)
      : descriptor(memfd_create(name, MFD_CLOEXEC)), path("/proc/self/fd/" + std::to_string(descriptor)) {
    if (descriptor < 0) {
      std::perror("memfd_create");
      std::abort();
    }
  }
  // Replaces the file's content with `size` bytes at `data`.
  void Write(const std::uint8_t* data, std::size_t size) const {
    if (ftruncate(descriptor, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
      const ssize_t written = pwrite(descriptor, data + done, size - done, static_cast<off_t>(done));
      if (written <= 0) std::abort();
      done += static_cast<std::size_t>(written);
    }
  }
  int descriptor;
  std::string path;
};

// Aborts, saying which check of which fuzzer failed, so that libFuzzer keeps the input.
[[noreturn]] inline void FuzzCheckFailed(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

#define CHECK(condition)                                               \
  do {                                                                 \
    if (!(condition)) FuzzCheckFailed(__FILE__, __LINE__, #condition); \
  } while (false)

#endif  // MONTAGE_FUZZ_MEMORY_FILE_H
