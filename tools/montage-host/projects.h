// Montage projects on the command line: what `render PROJECT`, `project` and `make`
// share.
#ifndef MONTAGE_HOST_TOOL_PROJECTS_H
#define MONTAGE_HOST_TOOL_PROJECTS_H

#include <filesystem>
#include <optional>
#include <string>

#include "command.h"
#include "montage/project.h"
#include "montage/project_plan.h"
#include "options.h"

namespace cli {

// Whether a TEMPLATE argument of `render` names a project file (*.montage.json, or any
// .json file) rather than a template.
bool IsProjectFile(const std::string& name);

// Output settings given on the command line over a project's own.
struct OutputOverrides {
  std::optional<Size> size;
  std::optional<double> fps;
  std::optional<int> quality;
};

// Plans `project` (read from `file`, whose folder its paths start from) for `out`, writes
// it (or only `segment` of it, labelled for the join) with progress on standard error and
// a summary on standard output. Returns the exit status.
int RenderProjectTo(const montage::Project& project, const std::filesystem::path& file,
                    const std::filesystem::path& out, const GlobalOptions& globals,
                    const std::optional<SegmentOf>& segment = std::nullopt);
// The same for a project file, with `overrides` applied.
int RenderProjectFile(const std::filesystem::path& file, const std::filesystem::path& out,
                      const OutputOverrides& overrides, const GlobalOptions& globals,
                      const std::optional<SegmentOf>& segment = std::nullopt);
// Reads a project file with `overrides` applied.
montage::Project ReadProjectWith(const std::filesystem::path& file, const OutputOverrides& overrides);
// Plans `project` read from `file` for `format` with the plug-ins of the search path,
// printing the plan's warnings.
montage::ProjectPlan PlanProjectFile(const montage::Project& project, const std::filesystem::path& file,
                                     std::optional<montage::VideoFormat> format, const GlobalOptions& globals);

}  // namespace cli

#endif  // MONTAGE_HOST_TOOL_PROJECTS_H
