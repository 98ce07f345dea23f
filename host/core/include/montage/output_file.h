// Files written so that no reader ever sees half of one: the bytes go to a temporary
// file beside the target, which replaces the target only once it is complete.
//
// A failed or interrupted write (an error, a full disk, Ctrl-C handled by unwinding)
// leaves the target as it was and removes the temporary file. A write that could not
// clean up (killed with SIGKILL, the machine stopped) leaves its temporary file, which
// RemoveLeftovers removes (the video writer calls it before it starts). Each write holds a lock (flock) on its
// temporary file until it is renamed, which tells a left file from one still being written, also by another process.
// The temporary file is created anew (never opened through an existing name), and the rename replaces a link planted at
// the target's name instead of writing through it. Nothing is synced to the disk: this protects against failing
// programs, not against a machine that loses power.
//
// Threads: an OutputFile is used by one thread at a time; distinct ones are independent.
#ifndef MONTAGE_OUTPUT_FILE_H
#define MONTAGE_OUTPUT_FILE_H

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "montage/core_export.h"
#include "montage/error.h"

namespace montage {

class MONTAGE_CORE_EXPORT OutputFile {
 public:
  // Creates the temporary file `.<name>.<random>.part` in the target's folder, open for
  // reading and writing. Throws HostError naming the folder when it cannot.
  explicit OutputFile(std::filesystem::path target);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary files that writes of `target` left when they were killed
  // (those no process holds locked). Reads the target's folder once: for a program that
  // writes one large file, not for each of many small ones.
  static void RemoveLeftovers(const std::filesystem::path& target);

  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();

  [[nodiscard]] const std::filesystem::path& Target() const { return target_; }
  [[nodiscard]] const std::filesystem::path& TemporaryPath() const { return temporary_; }
  // The open descriptor of the temporary file (for libraries that write through one).
  [[nodiscard]] int Descriptor() const { return fd_; }

  // Appends `size` bytes; throws HostError naming the target ("No space left on
  // device" and the like).
  void Write(const void* data, std::size_t size);
  void Write(std::string_view text) { Write(text.data(), text.size()); }
  // Closes the file and renames it to the target, replacing what was there. Throws
  // HostError when either fails; the target is then unchanged.
  void Commit();

  // The message for a failed write of this file with errno `error`.
  [[nodiscard]] HostError WriteError(int error) const;

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

// A folder of files written as a whole (the PNG frames of a render): the files go to a
// staging folder inside the target and are moved into it only once all are written, so
// the target holds either the whole new set or what it held before. While an
// OutputFolder exists it holds a lock (flock on the target folder itself),
// and a second writer of the same folder is refused at once rather than mixing its files
// with the first's. Staging folders that killed writers left are removed when the lock is
// taken. Files of the target that the new set does not replace are left alone.
//
// Threads: one thread at a time.
class MONTAGE_CORE_EXPORT OutputFolder {
 public:
  // Creates `target` when missing, takes its lock and makes the staging folder. Throws
  // HostError (kCannotWrite, naming the target) when it cannot, or when another writer
  // holds the lock ("another render is writing into TARGET").
  explicit OutputFolder(std::filesystem::path target);
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  // Removes the staging folder with what is in it unless Commit succeeded; releases the
  // lock.
  ~OutputFolder();

  [[nodiscard]] const std::filesystem::path& Target() const { return target_; }
  // Where the files are written.
  [[nodiscard]] const std::filesystem::path& Staging() const { return staging_; }
  // Moves every file of the staging folder into the target, replacing files of the
  // same names, and removes the staging folder. Throws HostError when a move fails.
  void Commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path staging_;
  int lock_ = -1;
  bool committed_ = false;
};

}  // namespace montage

#endif  // MONTAGE_OUTPUT_FILE_H
