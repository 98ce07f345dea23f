// What the host keeps between runs: where its caches live, and what a cache knows a file
// by, so that an entry is used only while the file it describes is unchanged.
//
// Threads: plain functions; any thread.
#ifndef MONTAGE_CACHE_H
#define MONTAGE_CACHE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "montage/core_export.h"

namespace montage {

// $XDG_CACHE_HOME/montage, else $HOME/.cache/montage; empty when neither variable is set
// (to an absolute path): then nothing is cached.
MONTAGE_CORE_EXPORT std::filesystem::path CacheFolder();

// What a cache knows a file by: what it learnt of the file is learnt again when any of
// these changes (a file rewritten in place changes its size or times; one replaced by a
// rename its inode).
struct FileStamp {
  std::int64_t size = -1;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t changed = 0;   // status change, nanoseconds
  std::int64_t inode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;

  // The stamp as four numbers for a cache line, and back (nothing for fields that are
  // not four whole numbers).
  [[nodiscard]] MONTAGE_CORE_EXPORT std::vector<std::string> Fields() const;
  MONTAGE_CORE_EXPORT static std::optional<FileStamp> FromFields(const std::vector<std::string>& fields,
                                                                 std::size_t first);
};

// The stamp of `file` now; nothing when it cannot be read (stat fails).
MONTAGE_CORE_EXPORT std::optional<FileStamp> StampOf(const std::filesystem::path& file);

}  // namespace montage

#endif  // MONTAGE_CACHE_H
