// Files written under a temporary name and renamed into place.
#include "montage/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "montage/error.h"

namespace montage {

namespace fs = std::filesystem;

namespace {

std::string RandomSuffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// Whether `name` is a temporary file of a write of `target`: ".<target>.<16 hex>.part".
bool IsTemporaryOf(const std::string& name, const std::string& target) {
  const std::string prefix = "." + target + ".";
  if (name.size() != prefix.size() + 16 + 5 || !name.starts_with(prefix) || !name.ends_with(".part")) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end() - 5,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the temporary files of writes of `target` that no process holds any more: a
// writer keeps its file locked (flock) from creation until it is renamed, so a file that
// can be locked was left by a write that was killed.
void RemoveStaleTemporaries(const fs::path& folder, const std::string& target) {
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryOf(name, target)) continue;
    const int fd = openat(dirfd(directory), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    // Still the file of that name once locked: not renamed into place meanwhile.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 &&
        fstatat(dirfd(directory), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev && S_ISREG(opened.st_mode)) {
      unlinkat(dirfd(directory), name.c_str(), 0);
    }
    close(fd);
  }
  closedir(directory);
}

}  // namespace

OutputFile::OutputFile(fs::path target) : target_(std::move(target)) {
  const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
  if (!target_.has_filename())
    throw HostError(ErrorKind::kCannotWrite, "cannot write " + target_.string() + ": it names a folder",
                    {.file = target_});
  // A fresh name each time: O_EXCL refuses anything that exists, links included.
  for (int attempt = 0;; ++attempt) {
    temporary_ = folder / ("." + target_.filename().string() + "." + RandomSuffix() + ".part");
    fd_ = open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      // Held until the file is renamed or removed: the mark of a write in progress.
      flock(fd_, LOCK_EX | LOCK_NB);
      return;
    }
    if (errno != EEXIST || attempt == 16) {
      throw HostError(ErrorKind::kCannotWrite, "cannot write to " + folder.string() + ": " + std::strerror(errno),
                      {.file = folder});
    }
  }
}

void OutputFile::RemoveLeftovers(const fs::path& target) {
  if (!target.has_filename()) return;
  RemoveStaleTemporaries(target.has_parent_path() ? target.parent_path() : fs::path("."), target.filename().string());
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(temporary_.c_str());
}

HostError OutputFile::WriteError(int error) const {
  return HostError(error == ENOMEM ? ErrorKind::kOutOfMemory : ErrorKind::kCannotWrite,
                   "cannot write " + target_.string() + ": " + std::strerror(error), {.file = target_});
}

void OutputFile::Write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd_, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw WriteError(errno);
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

void OutputFile::Commit() {
  const int fd = fd_;
  fd_ = -1;
  // A second descriptor keeps the lock through the rename, so that no other write
  // takes the file for a stale one in between; closing the first reports what the file
  // system says of the file.
  const int lock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (close(fd) != 0) {
    const int error = errno;
    if (lock >= 0) close(lock);
    throw WriteError(error);
  }
  const int renamed = rename(temporary_.c_str(), target_.c_str());
  const int error = errno;
  if (lock >= 0) close(lock);
  if (renamed != 0) throw WriteError(error);
  committed_ = true;
}

// ---- Folders ------------------------------------------------------------------------

namespace {

[[noreturn]] void CannotWriteFolder(const fs::path& folder, const std::string& reason) {
  throw HostError(ErrorKind::kCannotWrite, "cannot write to output folder " + folder.string() + ": " + reason,
                  {.file = folder});
}

bool IsStaging(const std::string& name) { return name.starts_with(".staging.") && name.ends_with(".part"); }

}  // namespace

OutputFolder::OutputFolder(fs::path target) : target_(std::move(target)) {
  std::error_code error;
  fs::create_directories(target_, error);
  if (!error && !fs::is_directory(target_, error)) error = std::make_error_code(std::errc::not_a_directory);
  if (error) CannotWriteFolder(target_, error.message());
  lock_ = open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_ < 0) CannotWriteFolder(target_, std::strerror(errno));
  if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    const int reason = errno;
    close(lock_);
    lock_ = -1;
    if (reason == EWOULDBLOCK) {
      throw HostError(ErrorKind::kCannotWrite, "another render is writing into " + target_.string(), {.file = target_});
    }
    CannotWriteFolder(target_, std::strerror(reason));
  }
  // Holding the lock, no staging folder here belongs to a running writer.
  for (fs::directory_iterator it(target_, error), end; !error && it != end; it.increment(error)) {
    if (IsStaging(it->path().filename().string())) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  for (int attempt = 0;; ++attempt) {
    staging_ = target_ / (".staging." + RandomSuffix() + ".part");
    if (mkdir(staging_.c_str(), 0777) == 0) return;
    if (errno != EEXIST || attempt == 16) {
      const int reason = errno;
      close(lock_);
      CannotWriteFolder(target_, std::strerror(reason));
    }
  }
}

OutputFolder::~OutputFolder() {
  if (!committed_) {
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
  }
  if (lock_ >= 0) close(lock_);
}

void OutputFolder::Commit() {
  std::error_code error;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(staging_, error), end; !error && it != end; it.increment(error)) {
    files.push_back(it->path());
  }
  if (error) CannotWriteFolder(target_, error.message());
  std::ranges::sort(files);
  for (const fs::path& file : files) {
    if (rename(file.c_str(), (target_ / file.filename()).c_str()) != 0)
      CannotWriteFolder(target_, std::strerror(errno));
  }
  rmdir(staging_.c_str());
  committed_ = true;
}

}  // namespace montage
