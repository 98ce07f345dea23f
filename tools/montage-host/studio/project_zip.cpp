// A page's project as a zip file, written and read with libzip.
#include "project_zip.h"

#include <zip.h>

#include <algorithm>
#include <memory>

#include "montage/host.h"
#include "request_error.h"

namespace studio {

namespace fs = std::filesystem;

namespace {

struct ZipCloser {
  // zip_discard frees the archive without writing, so an archive dropped on an error path leaves
  // no new zip file behind.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

[[noreturn]] void CannotWrite(const fs::path& file, const std::string& reason) {
  throw montage::HostError(montage::ErrorKind::kCannotWrite, "cannot write " + file.string() + ": " + reason,
                           {.file = file});
}

// Names from a zip are made valid UTF-8 before they go into a message.
std::string Quoted(const std::string& name) { return "'" + montage::ValidUtf8(name) + "'"; }

// Whether `name` may name an entry: a plain file name as DisplayName keeps it.
bool IsPlainName(const std::string& name) {
  // Comparing with DisplayName also refuses names holding control characters or invalid UTF-8, or
  // longer than 120 bytes, since DisplayName would change them.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && DisplayName(name) == name;
}

// index is the entry's place in the archive; bytes is the uncompressed size its directory
// declares, checked before reading and again while inflating.
struct Entry {
  zip_uint64_t index = 0;
  std::string name;
  std::uint64_t bytes = 0;
};

// Calls `take` with the inflated bytes of `entry`, at most `entry.bytes` of them.
void ReadEntry(zip_t* archive, const Entry& entry, const std::function<void(const char*, std::size_t)>& take) {
  const EntryPtr file(zip_fopen_index(archive, entry.index, 0));
  if (!file) throw RequestError(400, "entry " + Quoted(entry.name) + " cannot be read: " + zip_strerror(archive));
  // A 64 KiB buffer on the stack; each chunk is counted before `take` sees it, so `take` never
  // gets more than entry.bytes.
  char buffer[1 << 16];
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      throw RequestError(400, "entry " + Quoted(entry.name) + " is damaged: " + zip_file_strerror(file.get()));
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total > entry.bytes) throw RequestError(413, "entry " + Quoted(entry.name) + " is larger than it says");
    take(buffer, static_cast<std::size_t>(got));
  }
  // A short entry is refused only at the end, after `take` has already received what there was.
  if (total != entry.bytes) throw RequestError(400, "entry " + Quoted(entry.name) + " is shorter than it says");
}

}  // namespace

void WriteProjectZip(const fs::path& file, const montage::Project& project, const std::vector<NamedMedia>& media) {
  int code = 0;
  // ZIP_EXCL makes the open fail when `file` exists already.
  ZipPtr archive(zip_open(file.c_str(), ZIP_CREATE | ZIP_EXCL, &code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    CannotWrite(file, reason);
  }
  const std::string text = montage::ProjectText(project);
  // With freep 0 libzip neither copies nor frees text; text outlives the zip_close below because
  // it lives until the function returns.
  zip_source_t* source = zip_source_buffer(archive.get(), text.data(), text.size(), 0);
  if (source == nullptr || zip_file_add(archive.get(), kZipProjectName, source, ZIP_FL_ENC_UTF_8) < 0) {
    // A source that zip_file_add refused still belongs to the caller and is freed here; an added
    // one belongs to the archive.
    if (source != nullptr) zip_source_free(source);
    CannotWrite(file, zip_strerror(archive.get()));
  }
  for (const NamedMedia& upload : media) {
    // Length -1 takes the whole file, read only at zip_close, so the item must keep its file until
    // then; the NamedMedia holds it.
    source = zip_source_file(archive.get(), upload.item->File().c_str(), 0, -1);
    const zip_int64_t index =
        source == nullptr ? -1 : zip_file_add(archive.get(), upload.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      if (source != nullptr) zip_source_free(source);
      CannotWrite(file, zip_strerror(archive.get()));
    }
    // Pictures, clips and songs are compressed already: stored as they are.
    zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  // zip_close reads the sources (text among them) and writes the file.
  if (zip_close(archive.get()) != 0) CannotWrite(file, zip_strerror(archive.get()));
  (void)archive.release();
}

OpenedProject ReadProjectZip(const fs::path& file, MediaStore& store, const ZipLimits& limits) {
  int code = 0;
  // ZIP_CHECKCONS asks libzip for consistency checks of the archive when it is opened.
  const ZipPtr archive(zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) throw RequestError(400, "this is not a project's zip file (it does not open as a zip)");
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || count > limits.entries) {
    throw RequestError(413, "the zip holds " + std::to_string(count) + " entries; a project's zip may hold at most " +
                                std::to_string(limits.entries));
  }

  // Every entry's name and size, checked before anything is inflated.
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  std::optional<Entry> projectEntry;
  // Every name and size is checked before any entry is inflated, so a refused zip costs no
  // decompression.
  for (zip_int64_t k = 0; k < count; ++k) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Name, size and compressed size must all be known; the checks below rely on each of them.
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(k), 0, &stat) != 0 ||
        (stat.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) !=
            (ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) {
      throw RequestError(400, "entry " + std::to_string(k + 1) + " of the zip cannot be read");
    }
    Entry entry{static_cast<zip_uint64_t>(k), stat.name, stat.size};
    if (!IsPlainName(entry.name)) {
      throw RequestError(400, "entry " + Quoted(entry.name) +
                                  " is refused: a project's zip holds plain file names, side by side, with no "
                                  "folders, '..' or backslashes");
    }
    if (std::ranges::any_of(entries, [&](const Entry& other) { return other.name == entry.name; })) {
      throw RequestError(400, "entry " + Quoted(entry.name) + " is in the zip twice");
    }
    if (entry.bytes > store.Limits().perFile) {
      throw RequestError(413, "entry " + Quoted(entry.name) + " is " + SizeText(entry.bytes) +
                                  "; a file may be at most " + SizeText(store.Limits().perFile));
    }
    // Example: with an expansion limit of 100, a 50 MiB entry stored in 100 KiB expands 512 times
    // and is refused once it is above the floor; max with 1 keeps a zero compressed size from
    // passing.
    if (entry.bytes > limits.expansionFloor &&
        static_cast<double>(entry.bytes) >
            limits.expansion * static_cast<double>(std::max<zip_uint64_t>(stat.comp_size, 1))) {
      throw RequestError(413, "entry " + Quoted(entry.name) + " expands from " + SizeText(stat.comp_size) + " to " +
                                  SizeText(entry.bytes) + ": refused as a zip bomb");
    }
    // The total counts every entry, the project file and entries the project never names included.
    total += entry.bytes;
    if (total > store.Limits().total) {
      throw RequestError(413, "the zip's files take more than " + SizeText(store.Limits().total) +
                                  ", all that uploads may take (at entry " + Quoted(entry.name) + ")");
    }
    if (entry.name.ends_with(montage::kProjectExtension)) {
      if (projectEntry) {
        throw RequestError(
            400, "the zip holds two project files: " + Quoted(projectEntry->name) + " and " + Quoted(entry.name));
      }
      if (entry.bytes > limits.projectBytes) {
        throw RequestError(413, "entry " + Quoted(entry.name) + " is " + SizeText(entry.bytes) +
                                    "; a project file may be at most " + SizeText(limits.projectBytes));
      }
      projectEntry = entry;
    }
    entries.push_back(std::move(entry));
  }
  if (!projectEntry) {
    throw RequestError(
        400, "the zip holds no project file (a name ending in " + std::string(montage::kProjectExtension) + ")");
  }

  std::string text;
  ReadEntry(archive.get(), *projectEntry, [&](const char* data, std::size_t size) { text.append(data, size); });
  OpenedProject opened;
  // ParseProject reads the text under the entry's own name, for its messages.
  opened.project = montage::ParseProject(text, projectEntry->name);

  // The entries the project names, each an upload.
  std::vector<std::string> named;
  // Names are gathered from the scenes' media and backgrounds, then the soundtrack; a name used
  // twice becomes one upload.
  for (const montage::Scene& scene : opened.project.scenes) {
    named.insert(named.end(), scene.media.begin(), scene.media.end());
    if (!scene.background.empty()) named.push_back(scene.background);
  }
  const std::string songName = opened.project.soundtrack ? opened.project.soundtrack->file : std::string();
  if (!songName.empty()) named.push_back(songName);
  for (const std::string& name : named) {
    const bool taken =
        std::ranges::any_of(opened.media, [&](const NamedMedia& upload) { return upload.name == name; }) ||
        (opened.song && opened.song->name == name);
    if (taken) continue;
    const auto entry = std::ranges::find_if(entries, [&](const Entry& candidate) { return candidate.name == name; });
    if (entry == entries.end()) {
      throw RequestError(422, "the project names " + Quoted(name) + ", which the zip does not hold");
    }
    // Begin checks the entry's size against the store's limits and what uploads take now, and
    // creates the file.
    Upload upload = store.Begin(name, entry->bytes);
    ReadEntry(archive.get(), *entry, [&](const char* data, std::size_t size) {
      // A refused write leaves the loop as a RequestError; the Upload, destroyed on the way out,
      // removes its file and gives its size back.
      if (!upload.Write(data, size)) throw RequestError(upload.ErrorStatus(), upload.Error());
    });
    const bool song = name == songName;
    // Finish checks the content as a song or as a picture or clip; entries the project does not
    // name are never inflated or kept.
    NamedMedia item{name, upload.Finish(song ? UploadUse::kSong : UploadUse::kPictureOrClip)};
    if (song) {
      opened.song = std::move(item);
    } else {
      opened.media.push_back(std::move(item));
    }
  }
  return opened;
}

}  // namespace studio
