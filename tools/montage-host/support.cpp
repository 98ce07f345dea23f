// Helpers shared by the commands of montage-host.
#include "support.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

namespace cli {

namespace fs = std::filesystem;
using montage::HostError;

// The message is made printable before it is written to stderr.
void Warn(const std::string& message) {
  std::cerr << "montage-host: warning: " << montage::PrintableText(message) << '\n';
}

// The file is ignored here; only the message is shown.
void WarnOfMedia(const std::string& message, const fs::path& /*file*/) { Warn(message); }

void PrintTable(const std::vector<std::vector<std::string>>& cells) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : cells) {
    rows.emplace_back();
    // Cells are made printable first, so widths are measured on the text that will actually be
    // printed.
    for (const std::string& cell : row) rows.back().push_back(montage::PrintableText(cell));
  }
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Widths grow to the longest row so that every column index has a slot.
    widths.resize(std::max(widths.size(), row.size()));
    // The last cell of a row is never padded, so it leaves the widths alone.
    for (std::size_t c = 0; c + 1 < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Each column is padded to its widest non-last cell plus two spaces. For example, rows
      // {"a","bb","x"} and {"ccc","d"} give widths 3 and 2, so row one prints "a" plus 4 spaces,
      // then "bb" plus 2 spaces, then "x".
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    std::cout << line << '\n';
  }
}

// A negative maxInputs means there is no upper bound. For example, min 2 and max -1 gives "2+",
// while 1 and 4 gives "1-4".
std::string Range(const montage::TemplateInfo& info) {
  return info.maxInputs < 0 ? std::to_string(info.minInputs) + "+"
                            : std::to_string(info.minInputs) + "-" + std::to_string(info.maxInputs);
}

namespace {

std::string JoinPath(const std::vector<fs::path>& directories) {
  std::string text;
  // Directories are joined with ':' as in a search path; an empty list gives "".
  for (const fs::path& directory : directories) text += (text.empty() ? "" : ":") + directory.string();
  return text;
}

}  // namespace

montage::PluginCatalog Catalog(const GlobalOptions& globals) {
  montage::PluginCatalog catalog = montage::PluginCatalog::Scan(montage::PluginSearchPath(globals.pluginPath),
                                                                {globals.timeoutSeconds, montage::DefaultScanCache()});
  // Scan warnings are printed, and the catalog is returned even when it is empty.
  for (const std::string& warning : catalog.Warnings()) Warn(warning);
  return catalog;
}

montage::PluginCatalog ScanPlugins(const GlobalOptions& globals) {
  const std::vector<fs::path> directories = montage::PluginSearchPath(globals.pluginPath);
  montage::PluginCatalog catalog = Catalog(globals);
  // An empty catalog ends the command, but first every failed library is reported. The hint about
  // the plug-in path is added only when none was given.
  if (catalog.Templates().empty()) {
    // The libraries that failed, one line each, before the error that ends the command.
    for (const montage::PluginFailure& failure : catalog.Failures()) Warn("skipped " + failure.reason);
    std::string message = "no plug-ins found in " + JoinPath(directories);
    if (globals.pluginPath.empty()) message += " (set --plugin-path or MONTAGE_PLUGIN_PATH)";
    throw HostError(montage::ErrorKind::kPluginFailed, message);
  }
  return catalog;
}

bool LooksLikeLibrary(const std::string& name) {
  // A name holding a slash or ending in ".so" is taken as a library path and never looked up in
  // the catalog.
  return name.find('/') != std::string::npos || fs::path(name).extension() == ".so";
}

fs::path TemplateLibrary(const std::string& name, const GlobalOptions& globals) {
  // A library path skips the scan entirely; only template names cost a plug-in scan.
  if (LooksLikeLibrary(name)) return name;
  const montage::PluginCatalog catalog = ScanPlugins(globals);
  if (const montage::TemplateInfo* info = catalog.Find(name)) return info->library;
  std::string message = "unknown template '" + name + "'; templates found in " +
                        JoinPath(montage::PluginSearchPath(globals.pluginPath)) + ":";
  // The error lists every template found, so the caller can see valid names.
  for (const montage::TemplateInfo& info : catalog.Templates()) message += " " + info.name;
  for (const montage::PluginFailure& failure : catalog.Failures()) Warn("skipped " + failure.reason);
  throw HostError(montage::ErrorKind::kBadValue, message, {.field = "template"});
}

montage::RunnerOptions RunnerOptionsOf(const GlobalOptions& globals) {
  montage::RunnerOptions options;
  options.timeoutSeconds = globals.timeoutSeconds;
  return options;
}

montage::Animation LoadAnimation(const TemplateChoice& choice, const GlobalOptions& globals) {
  montage::PluginRunner runner(TemplateLibrary(choice.name, globals), RunnerOptionsOf(globals));
  const montage::TemplateInfo& info = runner.Info();
  // Without an explicit input count, the template's default is used. A count outside its range
  // only warns and is built anyway.
  const int count = choice.inputs.value_or(info.defaultInputs);
  if (count < info.minInputs || (info.maxInputs >= 0 && count > info.maxInputs)) {
    const std::string range = info.maxInputs < 0
                                  ? std::to_string(info.minInputs) + " or more"
                                  : std::to_string(info.minInputs) + " to " + std::to_string(info.maxInputs);
    Warn(info.name + " is designed for " + range + " inputs; building " + std::to_string(count) + " anyway");
  }
  return runner.BuildAnimation(count);
}

void PrepareOutputFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  // Each check runs only if the previous one passed, so the message reports the first failure:
  // create, not a directory, then not writable.
  if (!error && !fs::is_directory(folder, error)) error = std::make_error_code(std::errc::not_a_directory);
  // access sets errno on failure, and that errno becomes the reported error.
  if (!error && access(folder.c_str(), W_OK) != 0) error = std::error_code(errno, std::generic_category());
  if (error) {
    throw HostError(montage::ErrorKind::kCannotWrite,
                    "cannot write to output folder " + folder.string() + ": " + error.message(), {.file = folder});
  }
}

// Progress is drawn only when stderr is a terminal; otherwise Step does nothing.
Progress::Progress(std::string label, int total) : label_(std::move(label)), total_(total), shown_(isatty(2) != 0) {}

Progress::~Progress() {
  // The final newline ends the line that the '\r' updates kept rewriting.
  if (shown_) std::cerr << '\n';
}

void Progress::Step(int done) const { Step(done, {}); }

void Progress::Step(int done, const std::string& note) const {
  if (!shown_) return;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::cerr << '\r' << label_ << ' ' << done << '/' << total_;
  if (!note.empty()) std::cerr << " (" << note << ')';
  // The rate appears only after 0.2 s and at least one step, which also avoids dividing by zero.
  // For example, 50 of 200 done in 10 s shows "5.0/s, 30 s left". The trailing spaces overwrite
  // leftovers from a longer earlier line.
  if (elapsed > 0.2 && done > 0) {
    const double rate = done / elapsed;
    char text[64];
    std::snprintf(text, sizeof text, ", %.1f/s, %.0f s left  ", rate, (total_ - done) / rate);
    std::cerr << text;
  }
  std::cerr << std::flush;
}

namespace {

std::atomic<bool> g_interrupt{false};

// The handler only stores to the atomic flag; the flag is acted on later by code that polls it.
extern "C" void RequestInterrupt(int /*signal*/) { g_interrupt.store(true); }

}  // namespace

void CatchInterrupts() {
  // sa_flags stays zero, so SA_RESTART is not set and blocking calls interrupted by these signals
  // fail with EINTR.
  struct sigaction action {};
  action.sa_handler = RequestInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Closing the terminal is a stop like any other: files not finished are removed.
  sigaction(SIGHUP, &action, nullptr);
}

// The reference can be polled by code that takes a stop flag, such as Studio::Run.
const std::atomic<bool>& InterruptRequested() { return g_interrupt; }

void StopIfInterrupted() {
  // Throwing lets the stack unwind, so the cleanup that runs during unwinding happens on the way
  // out.
  if (g_interrupt.load()) throw Interrupted();
}

}  // namespace cli
