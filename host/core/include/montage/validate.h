// Checking a plug-in library the way a host sees it: its exports, read from the file,
// and its contract, exercised in this process or in a child.
#ifndef MONTAGE_VALIDATE_H
#define MONTAGE_VALIDATE_H

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "montage/core_export.h"
#include "montage/limits.h"

namespace montage {

struct CheckResult {
  std::string check;  // what was checked
  bool passed = false;
  std::string detail;  // why it failed, or what was seen
};

// Names of the global symbols `library` defines in its dynamic symbol table, sorted.
// Reads 32-bit and 64-bit ELF files alike. Throws HostError for a file that is not ELF
// or is cut short.
MONTAGE_CORE_EXPORT std::vector<std::string> ExportedSymbols(const std::filesystem::path& library);

// Runs the host-visible contract on `library`: its exports, names, input range and
// default count, the input-list operations, the settings cache, the keyframe settings
// and their values, then Release. One result per check, in order; the checks after a
// failed load are skipped. Runs in this process: a plug-in that crashes takes the
// process with it (see ValidateInChild).
MONTAGE_CORE_EXPORT std::vector<CheckResult> ValidatePlugin(const std::filesystem::path& library);

// What became of a validation in a child process.
struct ValidationOutcome {
  bool passed = false;  // every check passed and the child ended normally
  // Why the checks stopped before the last one (a crash, a hang, a plug-in that ended
  // the process); empty when every check ran. It was reported as the failure of the
  // check that was running, or of "every check reported" between checks.
  std::string abnormalEnd;
};

// Runs ValidatePlugin(library) in a probe process, so that a plug-in that crashes,
// hangs or ends the process fails the check it was in instead of ending the caller.
// `onResult` sees each result as the probe reports it, the ones before a failure
// included, and then that check's failure with its reason. Each check may take
// `timeoutSeconds`; a probe that ends without reporting every check has failed.
MONTAGE_CORE_EXPORT ValidationOutcome ValidateInChild(const std::filesystem::path& library,
                                                      const std::function<void(const CheckResult&)>& onResult,
                                                      double timeoutSeconds = kDefaultTimeoutSeconds);

}  // namespace montage

#endif  // MONTAGE_VALIDATE_H
