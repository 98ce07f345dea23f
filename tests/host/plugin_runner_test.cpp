// Plug-ins out of process: a runner's keyframes are those built in process to the last
// bit, and a plug-in that crashes, hangs, exhausts its limits or reaches for files,
// sockets or processes is an error naming it, never the end of its host.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "montage/host.h"
#include "plugin_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = HOST_FIXTURES_DIR;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The error `work` throws; fails the test when it throws none.
template <class Work>
montage::HostError ErrorOf(const Work& work) {
  try {
    work();
  } catch (const montage::HostError& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return montage::HostError(montage::ErrorKind::kCancelled, "no error");
}

void ExpectSameAnimation(const montage::Animation& seen, const montage::Animation& expected) {
  ASSERT_EQ(seen.inputCount, expected.inputCount);
  ASSERT_EQ(seen.settings.size(), expected.settings.size());
  ASSERT_EQ(seen.tracks.size(), expected.tracks.size());
  for (std::size_t input = 0; input < expected.settings.size(); ++input) {
    EXPECT_TRUE(SameBits(seen.settings[input], expected.settings[input])) << "input " << input;
    EXPECT_TRUE(SameBits(seen.tracks[input].KeyFrames(), expected.tracks[input].KeyFrames())) << "input " << input;
  }
}

TEST(PluginRunner, KeyFramesAreThoseBuiltInProcessToTheLastBit) {
  std::vector<fs::path> libraries;
  for (const BuiltPlugin& built : kBuiltPlugins) libraries.emplace_back(built.path);
  libraries.push_back(kFixtures / "sloppy" / "Sloppy.so");  // a NaN, and a display name of its own
  for (const fs::path& library : libraries) {
    SCOPED_TRACE(library.filename().string());
    const montage::Plugin plugin = montage::Plugin::Load(library);
    const montage::TemplateInfo info = plugin.Describe();
    montage::PluginRunner runner(library);
    const montage::TemplateInfo& described = runner.Info();
    EXPECT_EQ(described.library, library);
    EXPECT_EQ(described.name, info.name);
    EXPECT_EQ(described.displayName, info.displayName);
    EXPECT_EQ(described.minInputs, info.minInputs);
    EXPECT_EQ(described.maxInputs, info.maxInputs);
    EXPECT_EQ(described.defaultInputs, info.defaultInputs);
    EXPECT_EQ(described.templateCode, info.templateCode);
    // One runner serves every count: below the minimum, the default, and far beyond.
    for (const int count : {1, 2, info.defaultInputs, info.minInputs + 3, 1000}) {
      SCOPED_TRACE(count);
      ExpectSameAnimation(runner.BuildAnimation(count), montage::BuildAnimation(plugin, info, count));
    }
  }
  // A runner of its own for one animation, which takes the description it is given.
  const montage::Plugin wistaro = montage::Plugin::Load(FindBuiltPlugin("Wistaro").path);
  montage::TemplateInfo given = wistaro.Describe();
  given.displayName = "As the catalog saw it";
  const montage::Animation animation = montage::BuildAnimationOutOfProcess(given, 7);
  EXPECT_EQ(animation.info.displayName, given.displayName);
  ExpectSameAnimation(animation, montage::BuildAnimation(wistaro, 7));
}

TEST(PluginRunner, ServesSeveralThreadsOneRequestAtATime) {
  montage::PluginRunner runner(FindBuiltPlugin("Tavrino").path);
  const montage::Animation alone = runner.BuildAnimation(40);
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        const montage::Animation built = runner.BuildAnimation(40 + (round + t) % 2);
        if (built.inputCount == 40 && !SameBits(built.settings.back(), alone.settings.back())) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_TRUE(runner.Serving());
}

TEST(PluginRunner, APluginThatMisbehavesIsAnErrorNamingItAndEndsOnlyItsRunner) {
  struct Case {
    const char* library;  // under the fixtures
    montage::RunnerOptions options;
    std::string reason;
  };
  const Case cases[] = {
      {"calls/CrashInSettings.so", {}, "crashed with signal 11 (Segmentation fault)"},
      {"calls/ExitInSettings.so", {}, "ended the plug-in runner (exit status 0)"},
      {"calls/HangInSettings.so", {.timeoutSeconds = 1}, "took longer than 1 s"},
      {"overreach/Spins.so", {.timeoutSeconds = 60, .cpuSeconds = 1}, "used more than 1 s of processor time"},
      {"overreach/HogsMemory.so", {.memoryBytes = 256 << 20}, "ran out of memory (a plug-in may use 256 MiB)"},
      // openat, or open where the platform has it; socket, or socketcall; clone for fork.
      {"overreach/OpensFile.so", {}, "made a system call it may not: open"},
      {"overreach/OpensSocket.so", {}, "made a system call it may not: socket"},
      {"overreach/Forks.so", {}, "made a system call it may not: clone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    const fs::path library = kFixtures / c.library;
    montage::PluginRunner runner(library, c.options);
    EXPECT_EQ(runner.Info().name, "Hostile");
    const montage::HostError error = ErrorOf([&] { (void)runner.BuildAnimation(3); });
    EXPECT_EQ(error.Kind(), montage::ErrorKind::kPluginFailed);
    EXPECT_EQ(error.File(), library);
    const std::string message = error.what();
    EXPECT_TRUE(Contains(message, "template Hostile (" + library.string() + ") " + c.reason)) << message;
    EXPECT_TRUE(Contains(message, "while building keyframes for 3 inputs")) << message;
    // The runner is gone; what it did is the answer to every later request.
    EXPECT_FALSE(runner.Serving());
    EXPECT_EQ(std::string(ErrorOf([&] { (void)runner.BuildAnimation(3); }).what()), message);
  }
}

TEST(PluginRunner, AnErrorWithinACallLeavesTheRunnerServingButOutOfMemoryEndsIt) {
  const fs::path throwing = kFixtures / "calls" / "ThrowInSettings.so";
  montage::PluginRunner runner(throwing);
  for (int round = 0; round < 2; ++round) {
    const montage::HostError error = ErrorOf([&] { (void)runner.BuildAnimation(4); });
    EXPECT_EQ(error.Kind(), montage::ErrorKind::kPluginFailed);
    EXPECT_EQ(error.File(), throwing);
    EXPECT_TRUE(Contains(error.what(), "template Hostile failed: no settings today")) << error.what();
    EXPECT_TRUE(runner.Serving());
  }
  const montage::HostError count = ErrorOf([&] { (void)runner.BuildAnimation(0); });
  EXPECT_EQ(count.Kind(), montage::ErrorKind::kBadValue);
  EXPECT_EQ(count.Field(), "inputs");
  EXPECT_TRUE(runner.Serving());

  // A plug-in that throws std::bad_alloc itself is out of memory as far as its runner
  // can tell, and what it holds stays held: the runner ends.
  const fs::path exhausting = kFixtures / "oom" / "Exhausting.so";
  montage::PluginRunner exhausted(exhausting);
  const montage::HostError error = ErrorOf([&] { (void)exhausted.BuildAnimation(4); });
  EXPECT_EQ(error.Kind(), montage::ErrorKind::kPluginFailed);
  EXPECT_TRUE(Contains(error.what(), "template Exhausting (" + exhausting.string() + ") ran out of memory"))
      << error.what();
  EXPECT_FALSE(exhausted.Serving());
}

TEST(PluginRunner, IsReplacedBeforeItCouldOutliveItsProcessorTime) {
  // Each build costs 150 ms of processor time; ten of them are more than the runner's
  // second, so only runners replaced in time (after half of it) serve them all.
  montage::RunnerOptions options;
  options.cpuSeconds = 1;
  montage::PluginRunner runner(kFixtures / "overreach" / "Burns.so", options);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(runner.BuildAnimation(3).inputCount, 3);
  }
  EXPECT_TRUE(runner.Serving());
}

// Where the last of what the dynamic loader maps of `library` ends in the file: a copy
// cut before it cannot load.
std::size_t LoadedEnd(const std::string& library) {
  std::size_t end = 0;
  ElfW(Ehdr) header{};
  std::memcpy(&header, library.data(), sizeof header);
  for (int k = 0; k < header.e_phnum; ++k) {
    ElfW(Phdr) segment{};
    std::memcpy(&segment, library.data() + header.e_phoff + static_cast<std::size_t>(k) * header.e_phentsize,
                sizeof segment);
    if (segment.p_type == PT_LOAD) end = std::max<std::size_t>(end, segment.p_offset + segment.p_filesz);
  }
  return end;
}

TEST(PluginRunner, AFileThatDoesNotLoadIsAnErrorNamingIt) {
  std::string folder = (fs::temp_directory_path() / "montage-runner-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  std::ifstream in(FindBuiltPlugin("Brisolen").path, std::ios::binary);
  const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t loaded = LoadedEnd(whole);
  ASSERT_GT(loaded, 8000u);
  struct Case {
    fs::path library;
    std::string reason;  // empty: any
  };
  std::vector<Case> cases = {{kFixtures / "broken" / "Garbage.so", "cannot load"},
                             {kFixtures / "broken" / "NoExports.so", "lacks the export GetNumEffects"},
                             {fs::path(folder) / "Missing.so", "cannot load"}};
  // Copies cut short, as a copy or a build caught half-way leaves them.
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{64}, std::size_t{1000}, std::size_t{8000}, loaded / 2, loaded * 7 / 8}) {
    const fs::path cut = fs::path(folder) / ("Cut" + std::to_string(size) + ".so");
    std::ofstream(cut, std::ios::binary).write(whole.data(), static_cast<std::streamsize>(size));
    cases.push_back({cut, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library.filename().string());
    const montage::HostError error = ErrorOf([&] { montage::PluginRunner runner(c.library); });
    EXPECT_EQ(error.Kind(), montage::ErrorKind::kPluginFailed);
    EXPECT_EQ(error.File(), c.library);
    EXPECT_TRUE(Contains(error.what(), c.library.string())) << error.what();
    EXPECT_TRUE(Contains(error.what(), c.reason)) << error.what();
  }
  fs::remove_all(folder);
}

}  // namespace
