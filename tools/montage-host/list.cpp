// montage-host list: one row per plug-in found.
#include <iostream>

#include "command.h"
#include "support.h"

namespace cli {

namespace {

// No options of its own, so Define adds nothing; only the global options apply.
struct ListOptions {};

void Define(CLI::App& /*command*/, ListOptions& /*options*/) {}

int Run(const ListOptions& /*options*/, const GlobalOptions& globals) {
  const montage::PluginCatalog catalog = ScanPlugins(globals);
  std::vector<std::vector<std::string>> rows = {{"LIBRARY", "NAME", "DISPLAY NAME", "INPUTS", "DEFAULT", "CODE"}};
  for (const montage::TemplateInfo& info : catalog.Templates()) {
    // INPUTS is the template's input range as given by Range(info).
    rows.push_back({info.library.string(), info.name, info.displayName, Range(info), std::to_string(info.defaultInputs),
                    std::to_string(info.templateCode)});
  }
  PrintTable(rows);
  for (const montage::PluginFailure& failure : catalog.Failures()) Warn("skipped " + failure.reason);
  // Exits with 1 when any plug-in failed to load, even though the templates found were still
  // listed.
  return catalog.Failures().empty() ? 0 : kExitFailure;
}

}  // namespace

const Command kListCommand = MakeCommand<ListOptions, Define, Run>(
    "list", "List every plug-in found: library, name, display name, input range, default input count, template code");

}  // namespace cli
