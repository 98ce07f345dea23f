// A test that runs montage-host in a scratch folder of its own, with the small helpers
// such tests share.
#ifndef MONTAGE_TESTS_HOST_FOLDER_TEST_H
#define MONTAGE_TESTS_HOST_FOLDER_TEST_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_run.h"
#include "host_test_support.h"

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

class HostFolderTest : public ::testing::Test {
 protected:
  // The folder is named after `label` (montage-host-LABEL-XXXXXX).
  explicit HostFolderTest(const std::string& label) : scratch_(label) {}

  [[nodiscard]] std::filesystem::path Path(const std::string& name) const { return scratch_.Path() / name; }
  // montage-host with `args`, working in the folder.
  [[nodiscard]] HostRun Run(const std::vector<std::string>& args) const {
    HostCall call;
    call.args = args;
    call.workingFolder = scratch_.Path();
    return RunHost(call);
  }

 private:
  ScratchFolder scratch_;
};

#endif  // MONTAGE_TESTS_HOST_FOLDER_TEST_H
