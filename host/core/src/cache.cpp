// The host's cache folder and the stamps its caches key files by.
#include "montage/cache.h"

#include <sys/stat.h>

#include <cstdlib>

#include "probe.h"

namespace montage {

namespace fs = std::filesystem;

fs::path CacheFolder() {
  // Only an absolute value counts: a relative XDG_CACHE_HOME falls through to HOME, and an empty
  // path means no cache folder is known.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
    return fs::path(cache) / "montage";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return fs::path(home) / ".cache" / "montage";
  }
  return {};
}

std::vector<std::string> FileStamp::Fields() const {
  // Size, modification, change and inode in the order FromFields reads them back.
  return {std::to_string(size), std::to_string(modified), std::to_string(changed), std::to_string(inode)};
}

std::optional<FileStamp> FileStamp::FromFields(const std::vector<std::string>& fields, std::size_t first) {
  // Reads four fields from `first`; too few, or any one not a number, gives no stamp.
  if (fields.size() < first + 4) return std::nullopt;
  const auto number = detail::NumberFrom<std::int64_t>;
  const auto size = number(fields[first]), modified = number(fields[first + 1]), changed = number(fields[first + 2]),
             inode = number(fields[first + 3]);
  if (!size || !modified || !changed || !inode) return std::nullopt;
  return FileStamp{*size, *modified, *changed, *inode};
}

std::optional<FileStamp> StampOf(const fs::path& file) {
  struct stat status {};
  // stat follows symbolic links, so a link is stamped by the file it names.
  if (stat(file.c_str(), &status) != 0) return std::nullopt;
  // For example, 2 s and 500 ns become 2000000500.
  auto nanoseconds = [](const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; };
  return FileStamp{status.st_size, nanoseconds(status.st_mtim), nanoseconds(status.st_ctim),
                   static_cast<std::int64_t>(status.st_ino)};
}

}  // namespace montage
