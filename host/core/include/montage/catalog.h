// The templates of a search path, described out of process and cached.
//
// Threads: a PluginCatalog is a value; after Scan returns, any number of threads may read
// it.
#ifndef MONTAGE_CATALOG_H
#define MONTAGE_CATALOG_H

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "montage/core_export.h"
#include "montage/limits.h"
#include "montage/plugin.h"

namespace montage {

struct PluginFailure {
  std::filesystem::path library;
  std::string reason;
};

// How a search path is scanned.
struct ScanOptions {
  // How long one library may take to be described, in seconds.
  double timeoutSeconds = kDefaultTimeoutSeconds;
  // Where what was learnt is kept between scans, keyed by each file's path, size and
  // modification time; empty for none.
  std::filesystem::path cacheFile;
};

// CacheFolder()/plugin-scan (montage/cache.h); empty when there is no cache folder.
MONTAGE_CORE_EXPORT std::filesystem::path DefaultScanCache();

class MONTAGE_CORE_EXPORT PluginCatalog {
 public:
  // Describes every plug-in file in `directories` out of process: each library is
  // loaded in a probe process (see host/core/src/probe.h), so that one that crashes,
  // hangs past the time limit, ends the process or fails to load is kept as a failure
  // with its reason and never stops the others. Nothing of a plug-in runs in this
  // process. Libraries unchanged since the cache saw them are not loaded at all.
  static PluginCatalog Scan(const std::vector<std::filesystem::path>& directories, const ScanOptions& options = {});

  [[nodiscard]] const std::vector<TemplateInfo>& Templates() const { return templates_; }
  [[nodiscard]] const std::vector<PluginFailure>& Failures() const { return failures_; }
  // The first template called `name`, ignoring case; null when there is none.
  [[nodiscard]] const TemplateInfo* Find(std::string_view name) const;
  // What a host should tell its user about the catalog: templates hidden by an earlier
  // one of the same name.
  [[nodiscard]] std::vector<std::string> Warnings() const;

 private:
  std::vector<TemplateInfo> templates_;
  std::vector<PluginFailure> failures_;
};

}  // namespace montage

#endif  // MONTAGE_CATALOG_H
