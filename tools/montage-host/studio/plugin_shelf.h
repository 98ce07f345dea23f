// The templates the studio offers: the core's catalog of the plug-in search path, kept
// up to date while the studio runs, and animations built out of process by plug-in
// runners (montage/plugin_runner.h).
//
// Watching: Poll() looks at the plug-in files (path, size, modification time, inode)
// of every folder of the search path. When they changed and then held still for one
// look (a linker writing a library is not caught half-way), the folders are scanned
// again with the core's catalog: out of process and cached, so a broken library is a
// failure with its reason, and an unchanged one costs nothing. Each scan that is
// adopted gets a new generation number.
//
// Building: Build() asks a plug-in runner of the library, kept for the next build while
// the file stays as it was (path, size, modification time, inode); a file that changed
// gets a new runner, which loads it anew. Nothing of a plug-in runs in the studio: a
// plug-in that crashes, hangs, runs out of memory or makes a system call a runner
// refuses, and a file that does not load (one cut short, or rewritten in place under a
// runner), is a failure of its runner. Such a template is marked broken with the reason,
// as a failed scan marks it, until its file changes; the studio carries on. An error
// within a call (settings of another count) leaves the runner serving and the template
// listed.
//
// Threads: every member may be used from several threads at once; State() is a
// snapshot that stays valid while it is held. Builds of one library are serialised by
// its runner.
#ifndef MONTAGE_STUDIO_PLUGIN_SHELF_H
#define MONTAGE_STUDIO_PLUGIN_SHELF_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "montage/host.h"

namespace studio {

// A template's id in requests: 16 hex digits of a hash of its library's path, the same
// across scans, so that an open page keeps its template when the file is rebuilt.
std::string TemplateId(const std::filesystem::path& library);

// The input count a template is built with when none is chosen: its default, else its
// minimum, within 1 to montage::kMaxInputs.
[[nodiscard]] int DefaultInputs(const montage::TemplateInfo& info);

struct TemplateEntry {
  std::string id;
  montage::TemplateInfo info;
};

struct ShelfState {
  std::uint64_t generation = 0;
  std::vector<TemplateEntry> templates;
  std::vector<montage::PluginFailure> failures;
  std::vector<std::string> warnings;  // templates hidden by an earlier one of the same name
  montage::PluginCatalog catalog;     // the scan itself, for planning projects (montage/project_plan.h)

  [[nodiscard]] const TemplateEntry* Find(std::string_view id) const;
  // The failure of the library `library`, when the last scan found it broken.
  [[nodiscard]] const montage::PluginFailure* FailureOf(const std::filesystem::path& library) const;
};

class PluginShelf {
 public:
  // Scans `directories` once. Runners answer each request within the scan's time
  // limit.
  PluginShelf(std::vector<std::filesystem::path> directories, montage::ScanOptions options);

  [[nodiscard]] const std::vector<std::filesystem::path>& Directories() const { return directories_; }
  [[nodiscard]] std::shared_ptr<const ShelfState> State() const;

  // One look at the plug-in files (see the top). Returns true when a new scan was
  // adopted.
  bool Poll();

  // The animation of the template in `library` for `inputs` inputs, from the file as it
  // is now (see the top). The animation's info.library is `library`. Throws HostError
  // as montage::PluginRunner does.
  [[nodiscard]] montage::Animation Build(const std::filesystem::path& library, int inputs);

 private:
  struct FileStamp {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::uint64_t inode = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };
  [[nodiscard]] static FileStamp StampOf(const std::filesystem::path& file);
  [[nodiscard]] std::vector<FileStamp> Stamps() const;
  void Scan();
  // Adopts a state with `library` moved from the templates to the failures.
  void MarkBroken(const std::filesystem::path& library, const std::string& reason);

  // A runner of one library, and the file it loaded.
  struct Runner {
    FileStamp stamp;
    std::shared_ptr<montage::PluginRunner> runner;
  };
  // The runner of `library` as `stamp` says it is now: the kept one, or a new one.
  [[nodiscard]] std::shared_ptr<montage::PluginRunner> RunnerOf(const std::filesystem::path& library,
                                                                const FileStamp& stamp);

  std::vector<std::filesystem::path> directories_;
  montage::ScanOptions options_;
  std::mutex runnersMutex_;
  std::map<std::filesystem::path, Runner> runners_;

  mutable std::mutex mutex_;
  std::shared_ptr<const ShelfState> state_;
  std::mutex pollMutex_;  // one Poll at a time
  std::vector<FileStamp> seen_;
  bool settled_ = true;  // whether the files seen were scanned
};

}  // namespace studio

#endif  // MONTAGE_STUDIO_PLUGIN_SHELF_H
