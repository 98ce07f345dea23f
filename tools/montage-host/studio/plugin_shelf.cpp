// The studio's templates: the catalog kept up to date, and plug-in runners for builds.
#include "plugin_shelf.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

namespace studio {

namespace fs = std::filesystem;
using montage::HostError;

// Each byte of the path's string is XORed into the hash and then multiplied, so the id depends
// only on the path as spelled: two spellings of one file get two ids.
std::string TemplateId(const fs::path& library) {
  // FNV-1a, 64 bits.
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : library.string()) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id(16, '0');
  // Digits are filled from the last position back, taking the lowest four bits each time, so the
  // id reads as the hash in hex, most significant digit first: a hash ending in 0xab gives an id
  // ending in "ab".
  for (int i = 15; i >= 0; --i, hash >>= 4) id[static_cast<std::size_t>(i)] = kDigits[hash & 15];
  return id;
}

int DefaultInputs(const montage::TemplateInfo& info) {
  // Example: defaultInputs 0 and minInputs 3 give 3; both 0 give 1; a default above
  // montage::kMaxInputs is cut down to it.
  const int count = info.defaultInputs > 0 ? info.defaultInputs : std::max(1, info.minInputs);
  return std::clamp(count, 1, montage::kMaxInputs);
}

// Linear search, first match; the pointer is into this state and stays valid only while the state
// is held.
const TemplateEntry* ShelfState::Find(std::string_view id) const {
  for (const TemplateEntry& entry : templates) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// Paths are compared as std::filesystem::path values, without resolving them, so the library must
// be spelled as the scan spelled it.
const montage::PluginFailure* ShelfState::FailureOf(const fs::path& library) const {
  for (const montage::PluginFailure& failure : failures) {
    if (failure.library == library) return &failure;
  }
  return nullptr;
}

PluginShelf::PluginShelf(std::vector<fs::path> directories, montage::ScanOptions options)
    : directories_(std::move(directories)), options_(std::move(options)) {
  // seen_ is taken before the first scan and settled_ starts true, so a first Poll that finds the
  // same files scans nothing.
  seen_ = Stamps();
  Scan();
}

std::shared_ptr<const ShelfState> PluginShelf::State() const {
  const std::lock_guard lock(mutex_);
  // The shared pointer is copied under the lock; a caller keeps its snapshot even after a later
  // Scan or MarkBroken adopts another.
  return state_;
}

// When stat fails, the stamp keeps only the path with zero size, time and inode, so a file that
// vanished differs from its earlier stamp.
PluginShelf::FileStamp PluginShelf::StampOf(const fs::path& file) {
  struct stat status {};
  FileStamp stamp;
  stamp.path = file;
  if (::stat(file.c_str(), &status) == 0) {
    stamp.size = static_cast<std::uintmax_t>(status.st_size);
    // Example: 5 s and 7 ns give 5000000007.
    stamp.modified = std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
    stamp.inode = status.st_ino;
  }
  return stamp;
}

std::vector<PluginShelf::FileStamp> PluginShelf::Stamps() const {
  std::vector<FileStamp> stamps;
  // The stamps keep the order FindPluginFiles gives, and Poll compares the vectors in that order.
  for (const fs::path& file : montage::FindPluginFiles(directories_)) stamps.push_back(StampOf(file));
  return stamps;
}

void PluginShelf::Scan() {
  // The catalog is scanned before any lock is taken, so State() keeps answering during a slow
  // scan.
  const montage::PluginCatalog catalog = montage::PluginCatalog::Scan(directories_, options_);
  auto state = std::make_shared<ShelfState>();
  std::set<fs::path> libraries;
  for (const montage::TemplateInfo& info : catalog.Templates()) {
    state->templates.push_back({TemplateId(info.library), info});
    libraries.insert(info.library);
  }
  state->failures = catalog.Failures();
  state->warnings = catalog.Warnings();
  state->catalog = catalog;
  {
    const std::lock_guard lock(mutex_);
    state->generation = state_ ? state_->generation + 1 : 1;
    state_ = std::move(state);
  }
  // The runners of libraries that are no template any more end (once their last build
  // is done).
  const std::lock_guard lock(runnersMutex_);
  std::erase_if(runners_, [&](const auto& entry) { return !libraries.contains(entry.first); });
}

void PluginShelf::MarkBroken(const fs::path& library, const std::string& reason) {
  const std::lock_guard lock(mutex_);
  // The current state is copied, never changed, so snapshots already handed out stay as they were.
  auto state = std::make_shared<ShelfState>(*state_);
  // When no entry of `library` is left (a build already marked it, or a scan dropped it), nothing
  // is adopted and the generation stays.
  if (std::erase_if(state->templates, [&](const TemplateEntry& entry) { return entry.info.library == library; }) == 0)
    return;
  state->failures.push_back({library, reason});
  state->generation = state_->generation + 1;
  state_ = std::move(state);
}

// Example: one look sees a change and only records it; the next finds the same files and scans;
// later looks do nothing until a change. Files that change at every look are never scanned.
bool PluginShelf::Poll() {
  const std::lock_guard lock(pollMutex_);
  std::vector<FileStamp> now = Stamps();
  if (now != seen_) {
    seen_ = std::move(now);
    settled_ = false;
    return false;
  }
  if (settled_) return false;
  settled_ = true;
  Scan();
  return true;
}

std::shared_ptr<montage::PluginRunner> PluginShelf::RunnerOf(const fs::path& library, const FileStamp& stamp) {
  {
    const std::lock_guard lock(runnersMutex_);
    const auto kept = runners_.find(library);
    // A kept runner is reused only for the same stamp and while it still serves; a runner that
    // ended is replaced even for an unchanged file.
    if (kept != runners_.end() && kept->second.stamp == stamp && kept->second.runner->Serving()) {
      return kept->second.runner;
    }
  }
  // Started without the lock: a slow start holds up no other template.
  montage::RunnerOptions options;
  options.timeoutSeconds = options_.timeoutSeconds;
  auto runner = std::make_shared<montage::PluginRunner>(library, options);
  const std::lock_guard lock(runnersMutex_);
  // Two builds that start runners at once each use their own; the one stored last is kept for
  // later builds.
  runners_[library] = Runner{stamp, runner};
  return runner;
}

montage::Animation PluginShelf::Build(const fs::path& library, int inputs) {
  // The stamp is taken before the build so that, after a failure, a file changed meanwhile can be
  // told apart.
  const FileStamp stamp = StampOf(library);
  std::shared_ptr<montage::PluginRunner> runner;
  try {
    runner = RunnerOf(library, stamp);
    montage::Animation animation = runner->BuildAnimation(inputs);
    animation.info.library = library;
    return animation;
  } catch (const HostError& error) {
    // A runner that ended, or never loaded the file: the plug-in is broken as it is,
    // unless the file changed meanwhile (it is scanned again once it holds still).
    const bool ended = !runner || !runner->Serving();
    if (ended && error.Kind() == montage::ErrorKind::kPluginFailed && error.File() == library &&
        StampOf(library) == stamp) {
      MarkBroken(library, error.what());
    }
    // The error goes on to the caller in every case; marking broken only changes what the shelf
    // lists.
    throw;
  }
}

}  // namespace studio
