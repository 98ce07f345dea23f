// Where plug-ins are looked for.
//
// A search path is a list of directories; every `*.so` file in them is a candidate. It
// comes from the caller (for example a `--plugin-path DIR[:DIR...]` option), else from
// the environment variable MONTAGE_PLUGIN_PATH (same syntax), else from
// DefaultPluginDirectories(): the build's plug-in folder for a host library in its build
// tree, or `<libdir>/montage/plugins` beside an installed host library. A template is
// named case-insensitively; the first directory that has it wins.
#ifndef MONTAGE_SEARCH_PATH_H
#define MONTAGE_SEARCH_PATH_H

#include <filesystem>
#include <string_view>
#include <vector>

#include "montage/core_export.h"

namespace montage {

// Where the build or `cmake --install` put the plug-ins that came with this library.
MONTAGE_CORE_EXPORT std::vector<std::filesystem::path> DefaultPluginDirectories();

// `option` split at ':' when not empty, else MONTAGE_PLUGIN_PATH when set and not
// empty, else DefaultPluginDirectories(). Empty entries are skipped; a list of nothing
// but empty entries (":") is a HostError that quotes it.
MONTAGE_CORE_EXPORT std::vector<std::filesystem::path> PluginSearchPath(std::string_view option = {});

// Every regular `*.so` file in `directories`, sorted by file name within a directory.
// Missing directories contribute nothing.
MONTAGE_CORE_EXPORT std::vector<std::filesystem::path> FindPluginFiles(
    const std::vector<std::filesystem::path>& directories);

}  // namespace montage

#endif  // MONTAGE_SEARCH_PATH_H
