// montage-host against hostile plug-ins, odd names and failing output: it must survive
// its plug-ins, write only where it was asked, and report every failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "host_run.h"
#include "host_test_support.h"
#include "plugin_support.h"

namespace {

namespace fs = std::filesystem;

// Fixture libraries built for these tests; HOST_FIXTURES_DIR is set at compile time.
const fs::path kFixtures = HOST_FIXTURES_DIR;
// The folder of the first built plug-in, used as a search-path entry; the checks below expect
// every built template to be found through it.
const std::string kBuilt = fs::path(kBuiltPlugins[0].path).parent_path().string();

// Substring test; the checks below look for message fragments, not whole outputs.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Hostile scan fixtures, a truncated copy and the real templates share one search path. The scan
// must report each broken library with its reason, still list every good one, and end with status
// 1.
TEST(HostileScan, BrokenLibrariesAreListedWithTheirReasonAndTheOthersStillWork) {
  const ScratchFolder scratch("truncated");
  // A library cut short, as a copy caught half-way, beside the hostile ones.
  const fs::path truncated = scratch.Path() / "HalfCopied.so";
  fs::copy_file(FindBuiltPlugin("Brisolen").path, truncated);
  fs::resize_file(truncated, fs::file_size(truncated) / 2);
  // A colon-separated search path, in order: scan fixtures, the scratch folder holding the half
  // copy, then the built templates.
  const std::string path = (kFixtures / "scan").string() + ":" + scratch.Path().string() + ":" + kBuilt;

  // --timeout 1 bounds how long each probe may take, so the hanging library is reported as not
  // answering within 1 s.
  const HostRun list = RunHost({"--timeout", "1", "--plugin-path", path, "list"});
  EXPECT_EQ(list.status, 1) << Describe(list);
  for (const BuiltPlugin& plugin : kBuiltPlugins) EXPECT_TRUE(Contains(list.out, plugin.path)) << plugin.name;
  for (const char* reason :
       {"CrashInCreate.so crashed the plug-in probe with signal 11", "HangInCreate.so did not answer within 1 s",
        "ExitInCreate.so ended the plug-in probe (exit status 0)", "NullFromCreate.so: CreateEffect returned no effect",
        "ThrowFromCreate.so failed with an exception of unknown type", "HalfCopied.so"}) {
    EXPECT_TRUE(Contains(list.err, reason)) << reason << "\n" << list.err;
  }
  // A template is found by name on the same path, and only it is loaded in process.
  const HostRun keyframes = RunHost({"--timeout", "1", "--plugin-path", path, "keyframes", "Quenmar"});
  EXPECT_EQ(keyframes.status, 0) << Describe(keyframes);
  EXPECT_TRUE(Contains(keyframes.out, "Quenmar: 5 inputs"));
}

// Counting.so appends a line to the file named by MONTAGE_TEST_CREATIONS each time an effect is
// created, so the line count tells how many times the library was described.
TEST(HostileScan, ASecondScanOfUnchangedLibrariesLoadsNone) {
  const ScratchFolder scratch("cache");
  const fs::path creations = scratch.Path() / "creations";
  const fs::path library = scratch.Path() / "plugins" / "Counting.so";
  fs::create_directories(library.parent_path());
  fs::copy_file(kFixtures / "counting" / "Counting.so", library);
  // All three runs use this one call, so they share the environment and the cache folder under
  // scratch; that sharing is what lets the second run reuse the first run's description.
  HostCall call{{"--plugin-path", library.parent_path().string(), "list"},
                {},
                {"MONTAGE_TEST_CREATIONS=" + creations.string()},
                {},
                {},
                scratch.Path() / "cache"};
  // Counts newline characters in the creations file, one per effect created.
  auto created = [&] {
    const std::string text = ReadFile(creations);
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_EQ(RunHost(call).status, 0);
  EXPECT_EQ(created(), 1);
  ASSERT_EQ(RunHost(call).status, 0);
  EXPECT_EQ(created(), 1) << "the second list described the library again";
  // A rebuilt library (a new modification time) is described again.
  fs::last_write_time(library, fs::last_write_time(library) + std::chrono::seconds(5));
  ASSERT_EQ(RunHost(call).status, 0);
  EXPECT_EQ(created(), 2);
}

// validate prints one PASS or FAIL line per check. Each case lists lines that must appear in that
// order. A hang, exit or crash stops the checks after it; an ordinary failure does not, as
// EndlessRemove shows with a PASS after its FAIL.
TEST(HostileCalls, ValidateReportsEveryCheckAndTheOneThatFailedWithItsReason) {
  struct Case {
    fs::path library;
    std::vector<std::string> lines;  // in standard output, in this order
  };
  const Case cases[] = {
      {kFixtures / "calls" / "HangInSettings.so",
       {"PASS  input-list operations", "FAIL  settings cache: did not finish within 1 s (the plug-in hangs)",
        "1 check(s) failed; the checks after it did not run"}},
      {kFixtures / "calls" / "ExitInSettings.so",
       {"PASS  input-list operations",
        "FAIL  settings cache: the plug-in ended the checking process (exit status 0) during this check"}},
      {kFixtures / "calls" / "CrashInSettings.so",
       {"PASS  input-list operations", "FAIL  settings cache: the plug-in crashed with signal 11"}},
      {kFixtures / "calls" / "EndlessRemove.so",
       {"FAIL  input-list operations: RemoveInput(0) on an empty list returns 1, not 0",
        "PASS  Release ends an effect with settings built", "1 check(s) failed"}},
      {kFixtures / "scan" / "NullFromCreate.so",
       {"PASS  GetNumEffects returns 1", "FAIL  GetName and GetDisplayName agree:", "CreateEffect returned no effect",
        "FAIL  Release ends an effect", "7 check(s) failed"}},
      {kFixtures / "scan" / "ThrowFromCreate.so",
       {"FAIL  GetName and GetDisplayName agree:", "exception of unknown type", "7 check(s) failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library.filename().string());
    // --timeout 1 lets the hanging library be reported within a second instead of stalling the
    // test.
    const HostRun run = RunHost({"--timeout", "1", "validate", c.library.string()});
    EXPECT_EQ(run.status, 1) << Describe(run);
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = run.out.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << run.out;
      // The search restarts after the end of the last match, so each expected line must come after
      // the one before it.
      at = found + line.size();
    }
  }
}

// EndlessRemove's RemoveInput reports success even on an empty list; building keyframes for 3
// inputs must still finish with status 0 and 3 inputs.
TEST(HostileCalls, AnAlwaysTrueRemoveInputEndsNoLoop) {
  const HostRun run = RunHost({"keyframes", (kFixtures / "calls" / "EndlessRemove.so").string(), "--inputs", "3"});
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_TRUE(Contains(run.out, "Hostile: 3 inputs"));
}

// Each library is run through four commands; every run must end with status 1 and a montage-host
// error naming the library, not with a signal.
TEST(HostileCalls, APluginThatCrashesOrDoesNotLoadEndsTheCommandWithItsReasonNotASignal) {
  const ScratchFolder scratch("runner");
  struct Case {
    fs::path library;
    std::string reason;
  };
  std::vector<Case> cases = {
      {kFixtures / "calls" / "CrashInSettings.so", "crashed with signal 11"},
      {kFixtures / "overreach" / "OpensFile.so", "made a system call it may not: open"},
  };
  // Copies cut short, as a copy or a build caught half-way leaves them.
  const std::string whole = ReadFile(FindBuiltPlugin("Brisolen").path);
  // Prefixes of 1, 1024, 8000 and 16384 bytes of a real plug-in; their expected reason is empty,
  // so only the library path is checked for them.
  for (const std::size_t size : {1, 1024, 8000, 16384}) {
    const fs::path cut = scratch.Path() / ("Cut" + std::to_string(size) + ".so");
    std::ofstream(cut, std::ios::binary).write(whole.data(), static_cast<std::streamsize>(size));
    cases.push_back({cut, ""});
  }
  const std::string out = (scratch.Path() / "out").string();
  for (const Case& c : cases) {
    const std::string library = c.library.string();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"keyframes", library},
             {"sample", library, "--time", "0.5"},
             {"timeline", library, "--out", out + ".png"},
             {"render", library, "--fps", "2", "--seconds", "1", "--size", "64x36", "--out", out}}) {
      SCOPED_TRACE(args[0] + " " + c.library.filename().string());
      const HostRun run = RunHost(args);
      EXPECT_EQ(run.status, 1) << Describe(run);
      EXPECT_TRUE(Contains(run.err, "montage-host: error: ")) << run.err;
      // With a reason, the path must be followed by ") " and the reason; with none, the path alone
      // must appear.
      EXPECT_TRUE(Contains(run.err, library + (c.reason.empty() ? "" : ") " + c.reason))) << run.err;
    }
  }
  // A template whose runner fails is reported; the others' contact sheets are written.
  fs::create_directory(scratch.Path() / "plugins");
  fs::copy_file(kFixtures / "calls" / "CrashInSettings.so", scratch.Path() / "plugins" / "CrashInSettings.so");
  fs::copy_file(FindBuiltPlugin("Wistaro").path, scratch.Path() / "plugins" / "Wistaro.so");
  // One template's runner crashes; the command still exits 1 and reports it, but Wistaro's contact
  // sheet must be written.
  const HostRun sheets = RunHost({"--plugin-path", (scratch.Path() / "plugins").string(), "contact-sheets", "--out",
                                  out, "--frames", "2", "--size", "64x36"});
  EXPECT_EQ(sheets.status, 1) << Describe(sheets);
  EXPECT_TRUE(Contains(sheets.err, "crashed with signal 11")) << sheets.err;
  EXPECT_TRUE(fs::exists(fs::path(out) / "Wistaro.png"));
}

// Every regular file under the scratch folder is collected relative to out. A file written outside
// out would show up with a leading "..", so set equality proves all writes stayed inside and that
// odd names became plain, distinct file names.
TEST(HostileNames, ContactSheetsStayInTheirFolderUnderSafeUniqueNames) {
  const ScratchFolder scratch("names");
  const fs::path out = scratch.Path() / "deep" / "sheets";
  const HostRun run =
      RunHost({"--plugin-path", (kFixtures / "names").string() + ":" + (kFixtures / "duplicate").string(),
               "contact-sheets", "--out", out.string(), "--frames", "2", "--size", "64x36"});
  ASSERT_EQ(run.status, 0) << Describe(run);
  std::set<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(scratch.Path())) {
    if (entry.is_regular_file()) written.insert(fs::relative(entry.path(), out).string());
  }
  EXPECT_EQ(written, (std::set<std::string>{"_.._escaped.png", "_tmp_montage-absolute-name.png", "template.png",
                                            "Bad__31mName_.png", "Caf__Cr_me.png", "Brisolen.png"}));
  // The template whose name is an absolute path must not have been written at that path.
  EXPECT_FALSE(fs::exists("/tmp/montage-absolute-name.png"));
  // No escape byte may reach standard output, even though a template name holds one.
  EXPECT_FALSE(Contains(run.out, "\x1b")) << "an escape code reached the terminal";
}

// On the terminal, control and non-UTF-8 bytes must appear as \x escapes; in JSON the Latin-1 name
// must come out with `replacement`-style substitutes so the output parses as UTF-8.
TEST(HostileNames, NamesThatAreNoTextAreEscapedOnTheTerminalAndReplacedInJson) {
  const HostRun list = RunHost({"--plugin-path", (kFixtures / "names").string(), "list"});
  ASSERT_EQ(list.status, 0) << Describe(list);
  EXPECT_FALSE(Contains(list.out, "\x1b") || Contains(list.out, "\a") || Contains(list.out, "\xe9"));
  EXPECT_TRUE(Contains(list.out, "Bad\\x1B[31mName\\x07"));
  EXPECT_TRUE(Contains(list.out, "Caf\\xE9 Cr\\xE8me"));

  const HostRun json = RunHost({"keyframes", (kFixtures / "names" / "Latin1Name.so").string(), "--format", "json"});
  ASSERT_EQ(json.status, 0) << Describe(json);
  EXPECT_EQ(nlohmann::json::parse(json.out)["template"], "Caf\xef\xbf\xbd Cr\xef\xbf\xbdme");
}

// The duplicate folder comes first on the path, so its Brisolen hides the built one; this is a
// warning on standard error, not a failure, so the status stays 0.
TEST(HostileNames, TwoTemplatesOfOneNameAreReported) {
  const HostRun run = RunHost({"--plugin-path", (kFixtures / "duplicate").string() + ":" + kBuilt, "list"});
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_TRUE(Contains(
      run.err, "template Brisolen of " + std::string(FindBuiltPlugin("Brisolen").path) + " is hidden by the one of"))
      << run.err;
}

// /dev/full fails every write with ENOSPC; each command that prints must notice the failed write,
// report it and exit 1 instead of 0.
TEST(OutputFailures, OutputThatCannotBeWrittenIsAnError) {
  const std::vector<std::vector<std::string>> commands = {
      {"keyframes", "Brisolen", "--format", "json"},
      {"keyframes", "Brisolen", "--format", "csv"},
      {"keyframes", "Brisolen"},
      {"list"},
      {"sample", "Brisolen", "--time", "0.5"},
      {"validate", FindBuiltPlugin("Wistaro").path},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    HostCall call;
    call.args = args;
    call.standardOutput = "/dev/full";
    const HostRun run = RunHost(call);
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_TRUE(Contains(run.err, "cannot write standard output: No space left on device")) << run.err;
  }
}

// Sizes that cannot be made are refused up front. For example, 1000 frames a second for 6 seconds
// counts both ends: 6 × 1000 + 1 = 6001 frames.
TEST(OutputFailures, SizesThatCannotBeMadeAreRefusedBeforeAnythingIsDrawn) {
  const ScratchFolder scratch("sizes");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> messages;
  };
  const std::string out = (scratch.Path() / "out").string();
  const Case cases[] = {
      {{"contact-sheets", "--out", out, "--size", "5000x3000"}, {"--size 5000x3000 with --frames 16", "16384"}},
      {{"render", "Brisolen", "--size", "1x16384", "--out", out},
       {"--size 1x16384: a contact sheet of 21 frames of 1x16384", "more than 16384 a side"}},
      {{"render", "Brisolen", "--size", "16384x16384", "--fps", "1000", "--seconds", "6", "--out", out},
       {"6001 frames of 16384x16384", "billion pixels"}},
      // Every video format names the limit of its encoder and the size asked for.
      {{"render", "Brisolen", "--size", "16384x16384", "--out", out + ".mp4"},
       {"--size 16384x16384: 16384x16384 is too large for an MP4", "at most 16128 high"}},
      {{"render", "Brisolen", "--size", "16384x16384", "--out", out + ".gif"},
       {"--size 16384x16384: 16384x16384 is too large for a GIF", "at most 16128 high"}},
      {{"render", "Brisolen", "--size", "16384x16384", "--out", out + ".webm"},
       {"--size 16384x16384: a WebM frame holds at most 35651584 pixels", "16384x16384"}},
  };
  // Each case must fail with status 1 and carry every listed message fragment.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const HostRun run = RunHost(c.args);
    EXPECT_EQ(run.status, 1) << Describe(run);
    for (const std::string& message : c.messages) EXPECT_TRUE(Contains(run.err, message)) << run.err;
    // Said once, before any file was written.
    EXPECT_EQ(run.err.find("error:"), run.err.rfind("error:")) << run.err;
    // The value after --out must not exist afterwards: nothing was created before the refusal.
    EXPECT_FALSE(fs::exists(*(std::ranges::find(c.args, "--out") + 1)));
  }
}

// At 4 fps over 1 s the first render writes frames 0 to 4; at 2 fps only 0 to 2, so frames 3 and 4
// are stale and removed ("2 frame(s)"). notes.txt is not a frame file and must survive.
TEST(OutputFailures, ARenderOfFewerFramesRemovesTheEarlierRendersFrames) {
  const ScratchFolder scratch("stale");
  const std::string out = (scratch.Path() / "out").string();
  ASSERT_EQ(RunHost({"render", "Wistaro", "--fps", "4", "--seconds", "1", "--size", "64x36", "--out", out}).status, 0);
  ASSERT_TRUE(fs::exists(fs::path(out) / "frame-0004.png"));
  std::ofstream(fs::path(out) / "notes.txt") << "mine";
  const HostRun again = RunHost({"render", "Wistaro", "--fps", "2", "--seconds", "1", "--size", "64x36", "--out", out});
  ASSERT_EQ(again.status, 0) << Describe(again);
  EXPECT_TRUE(Contains(again.out, "removed 2 frame(s) of an earlier, longer render"));
  EXPECT_TRUE(fs::exists(fs::path(out) / "frame-0002.png"));
  EXPECT_FALSE(fs::exists(fs::path(out) / "frame-0003.png"));
  EXPECT_FALSE(fs::exists(fs::path(out) / "frame-0004.png"));
  EXPECT_TRUE(fs::exists(fs::path(out) / "notes.txt"));
}

// A symlink to precious.txt is planted where frame 0 will go. The render must replace the link
// with a real 64-wide picture and leave the file it pointed at unchanged.
TEST(OutputFailures, AFrameFileIsWrittenBesideALinkPlantedAtItsNameNotThroughIt) {
  const ScratchFolder scratch("planted");
  const fs::path out = scratch.Path() / "out";
  fs::create_directory(out);
  const fs::path precious = scratch.Path() / "precious.txt";
  std::ofstream(precious) << "keep me";
  fs::create_symlink(precious, out / "frame-0000.png");
  const HostRun run =
      RunHost({"render", "Wistaro", "--fps", "1", "--seconds", "1", "--size", "64x36", "--out", out.string()});
  ASSERT_EQ(run.status, 0) << Describe(run);
  EXPECT_EQ(ReadFile(precious), "keep me");
  EXPECT_FALSE(fs::is_symlink(out / "frame-0000.png"));
  EXPECT_EQ(montage::Image::Read(out / "frame-0000.png").Width(), 64);
}

// A folder of frames is written whole: it holds one complete render, or what it held.
TEST(OutputFailures, AFrameFolderHoldsOneWholeRenderOrWhatItHeld) {
  // Three phases on one folder: a good render, a render that runs out of file size, and an
  // interrupted render racing a second one. After each failure the folder must list the same names
  // and frame 0 must have the same bytes as after the good render.
  const ScratchFolder scratch("whole");
  const fs::path out = scratch.Path() / "out";
  ASSERT_EQ(
      RunHost({"render", "Wistaro", "--fps", "2", "--seconds", "1", "--size", "64x36", "--out", out.string()}).status,
      0);
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  };
  const std::vector<std::string> earlier = entries();
  const std::string firstFrame = ReadFile(out / "frame-0000.png");

  // A full disk (32 KiB a file: a few frames fit, the contact sheet does not).
  HostCall full;
  full.args = {"render", "Brisolen", "--fps", "10", "--seconds", "2", "--size", "320x180", "--out", out.string()};
  // Caps the size of files the host may write, so some frames fit and a later write fails with
  // "File too large".
  full.fileSizeLimit = 64;
  const HostRun failed = RunHost(full);
  EXPECT_EQ(failed.status, 1) << Describe(failed);
  EXPECT_TRUE(Contains(failed.err, "cannot write " + out.string())) << failed.err;
  EXPECT_TRUE(Contains(failed.err, "File too large")) << failed.err;
  EXPECT_EQ(entries(), earlier);
  EXPECT_EQ(ReadFile(out / "frame-0000.png"), firstFrame);

  // A stop half-way, then a second render while a first is writing.
  HostCall slow;
  slow.args = {"render", "Brisolen", "--fps", "30", "--seconds", "60", "--size", "320x180", "--out", out.string()};
  // Spawned directly instead of through RunHost so the test can signal it while it runs;
  // posix_spawn needs argv and envp as char* arrays ending in a null pointer.
  HostCommand command = CommandFor(slow, scratch.Path() / "cache");
  std::vector<char*> argv = CStrings(command.argv);
  std::vector<char*> envp = CStrings(command.env);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  // True once out holds a non-empty subfolder, taken here as the sign that the long render has
  // begun writing.
  const auto staged = [&] {
    for (const auto& entry : fs::directory_iterator(out)) {
      if (entry.is_directory() && fs::directory_iterator(entry.path()) != fs::directory_iterator()) return true;
    }
    return false;
  };
  // Polls every 50 ms for up to 600 tries, about 30 seconds.
  for (int wait = 0; wait < 600 && !staged(); ++wait) usleep(50'000);
  ASSERT_TRUE(staged()) << "the render never started";
  // Started while the long render is still writing into the same folder; it must be refused rather
  // than mix its frames in.
  const HostRun second =
      RunHost({"render", "Wistaro", "--fps", "2", "--seconds", "1", "--size", "64x36", "--out", out.string()});
  EXPECT_EQ(second.status, 1) << Describe(second);
  EXPECT_TRUE(Contains(second.err, "another render is writing into " + out.string())) << second.err;
  // SIGINT must end the render with exit status 130 (128 + 2), and its unfinished frames must not
  // reach the folder.
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  EXPECT_EQ(entries(), earlier);
  EXPECT_EQ(ReadFile(out / "frame-0000.png"), firstFrame);
}

// A folder named Brisolen in the working folder must not be taken for the library: validate still
// resolves the template name to the built plug-in and passes.
TEST(SmallerFaults, EachGivesAClearMessage) {
  const ScratchFolder scratch("small");
  // A folder named like a template in the working folder is not a plug-in to validate.
  fs::create_directory(scratch.Path() / "Brisolen");
  HostCall inFolder;
  inFolder.args = {"validate", "Brisolen"};
  inFolder.workingFolder = scratch.Path();
  const HostRun validate = RunHost(inFolder);
  EXPECT_EQ(validate.status, 0) << Describe(validate);
  EXPECT_TRUE(Contains(validate.out, "== " + std::string(FindBuiltPlugin("Brisolen").path)));

  // ":" as the search path has only empty entries on both sides of the colon, so it names no
  // folder, and that is an error rather than an empty list.
  const HostRun empty = RunHost({"list"}, ":");
  EXPECT_EQ(empty.status, 1) << Describe(empty);
  EXPECT_TRUE(Contains(empty.err, "MONTAGE_PLUGIN_PATH ':' names no folder")) << empty.err;

  // Non-finite values read the same in CSV as in JSON.
  const std::string sloppy = (kFixtures / "sloppy" / "Sloppy.so").string();
  // Sloppy gives a NaN position; CSV writes the bare word NaN, and JSON, which has no NaN number,
  // writes it as the string "NaN".
  const HostRun csv = RunHost({"keyframes", sloppy, "--format", "csv"});
  EXPECT_TRUE(Contains(csv.out, "1,0,0,NaN,")) << csv.out;
  const HostRun json = RunHost({"keyframes", sloppy, "--format", "json"});
  EXPECT_TRUE(Contains(json.out, "\"posX\": \"NaN\"")) << json.out;
  // Files that are no libraries, said in words, one line each, never as escapes.
  const fs::path broken = scratch.Path() / "broken";
  // A folder and a text file, each named like a library, stand in the scan path beside nothing
  // else.
  fs::create_directories(broken / "Dir.so");
  std::ofstream(broken / "Notes.so") << "just some text\n";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> messages;
  } cases[] = {
      {{"--plugin-path", broken.string(), "list"}, {"Notes.so: not an ELF file", "no plug-ins found in"}},
      {{"validate", (broken / "Dir.so").string()}, {"it is a folder, not a library"}},
      {{"keyframes", (broken / "Notes.so").string()}, {"not an ELF file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const HostRun run = RunHost(c.args);
    EXPECT_EQ(run.status, 1) << Describe(run);
    const std::string said = run.out + run.err;
    for (const std::string& message : c.messages) EXPECT_TRUE(Contains(said, message)) << said;
    // An escaped newline would mean a message carried a raw line break from a system error; each
    // message must read as one line.
    EXPECT_FALSE(Contains(said, "\\x0A")) << said;
    // A raw stream-library exception message must not reach the user in place of a plain reason.
    EXPECT_FALSE(Contains(said, "basic_filebuf")) << said;
  }
}

}  // namespace
