// A page's project as one zip file, for "Save project" and "Open project": the project
// file (project.montage.json) beside the uploads it names, each under the name the
// project calls it by, with no folders.
//
// A zip that comes back is someone's file, read with care: its entries are counted, each
// entry's name must be a plain file name as DisplayName keeps it (no folder, no "..",
// no backslash, no control character, valid UTF-8, at most 120 bytes) and unique, and its size, the sizes of all
// entries together and each entry's expansion over its compressed size are bounded
// before a byte is inflated; the bytes inflated are counted again as they come, so a
// header that lies gains nothing. Only the entries the project names are taken, each an
// upload checked as any upload is (media_store.h). Every refusal is a RequestError whose
// message names the entry.
//
// Threads: functions of their arguments; any thread.
#ifndef MONTAGE_STUDIO_PROJECT_ZIP_H
#define MONTAGE_STUDIO_PROJECT_ZIP_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "media_store.h"
#include "montage/project.h"
#include "session_project.h"

namespace studio {

// The name of the project file in a zip the studio writes.
inline constexpr const char* kZipProjectName = "project.montage.json";

struct ZipLimits {
  int entries = 1000;                                     // entries in the zip, of any kind (413 beyond)
  std::uint64_t projectBytes = 1 << 20;                   // the project file (413 beyond)
  double expansion = 100;                                 // an entry's size over its compressed size (413 beyond)
  std::uint64_t expansionFloor = std::uint64_t{1} << 20;  // entries up to this size may expand more
  // Each entry and all together are bounded by the upload limits (UploadLimits).
};

// Writes `project` and the files of `media` (the uploads it names, UsedMedia) to the new
// file `file`. Throws HostError kCannotWrite naming the file when it cannot.
void WriteProjectZip(const std::filesystem::path& file, const montage::Project& project,
                     const std::vector<NamedMedia>& media);

// A project read from a zip, with its uploads under the names it uses.
struct OpenedProject {
  montage::Project project;
  std::vector<NamedMedia> media;
  std::optional<NamedMedia> song;
};

// Reads the zip `file` (see the top), taking the entries its project names into
// `store`. Throws RequestError: 400 for a file that is no zip, an entry whose name is
// refused, or a zip with no project file or more than one; 413 for too many entries,
// an entry or all of them too large, or an entry that expands too far; 422 for a project
// that does not read or names a file the zip does not hold; the upload's statuses
// (Upload::Finish) for an entry that is no picture, clip or song.
[[nodiscard]] OpenedProject ReadProjectZip(const std::filesystem::path& file, MediaStore& store,
                                           const ZipLimits& limits = {});

}  // namespace studio

#endif  // MONTAGE_STUDIO_PROJECT_ZIP_H
