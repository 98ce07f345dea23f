// montage-host with projects, as a user runs it: render PROJECT, project new and check,
// and make, with what a bad project gets told.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host_folder_test.h"
#include "programs.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a scratch folder labelled "projects" with nine solid PNGs, photos/p0.png to
// photos/p8.png. Run works inside that folder, so projects reach the photos by relative paths.
class ProjectCommands : public HostFolderTest {
 protected:
  ProjectCommands() : HostFolderTest("projects") {}
  // Runs before each test body, so the photos exist before any project's "photos/p*.png" pattern
  // is matched against them.
  void SetUp() override {
    fs::create_directories(Path("photos"));
    for (int k = 0; k < 9; ++k) WriteSolidPng(Path("photos/p" + std::to_string(k) + ".png"), k);
  }
};

TEST_F(ProjectCommands, RendersAProjectAndChecksItFirst) {
  WriteText(Path("trip.montage.json"), R"({"version": 1, "output": {"size": "96x54", "fps": 10},
    "scenes": [{"title": "Trip", "subtitle": "2026", "seconds": 1},
               {"template": "Brisolen", "media": ["photos/p*.png"], "seconds": 2,
                "transition": {"kind": "crossfade", "seconds": 0.5}}]})");
  // The expected summary adds up as 1 s of title plus 2 s of Brisolen, minus the 0.5 s crossfade,
  // which gives 2.5 s, or 25 frames at 10 fps. "9 files" are the nine photos SetUp wrote.
  const HostRun check = Run({"project", "check", "trip.montage.json"});
  ASSERT_EQ(check.status, 0) << Describe(check);
  for (const char* part :
       {"2 scenes", "title \"Trip\"", "Brisolen (9 inputs, 9 files)", "crossfade 0.5 s", "total 2.5 s (25 frames)"}) {
    EXPECT_TRUE(Contains(check.out, part)) << part << "\n" << check.out;
  }
  const HostRun render = Run({"render", "trip.montage.json", "--out", "trip.mp4"});
  ASSERT_EQ(render.status, 0) << Describe(render);
  EXPECT_TRUE(Contains(render.out, "25 frames of 96x54")) << render.out;
  // ffprobe reports nb_read_frames as a string, so the default is "" and it is compared with "25",
  // not 25.
  const nlohmann::json video = StreamOf(Probe(Path("trip.mp4")), "video");
  EXPECT_EQ(video.value("nb_read_frames", ""), "25");
  // The command line's output options replace the project's.
  const HostRun resized = Run({"render", "trip.montage.json", "--size", "64x36", "--out", "small.webm"});
  ASSERT_EQ(resized.status, 0) << Describe(resized);
  EXPECT_EQ(StreamOf(Probe(Path("small.webm")), "video").value("width", 0), 64);
}

TEST_F(ProjectCommands, ABadProjectIsToldWhereAndLeavesNoVideo) {
  struct Bad {
    const char* what;
    std::string text;
    std::vector<std::string> args;
    std::string message;
  };
  const std::string head = R"({"version": 1, "output": {"size": "96x54"}, "scenes": [)";
  // Each case is a project text, extra arguments, and a fragment expected on stderr. head leaves
  // the scenes array open, and every case's text closes it.
  const std::vector<Bad> cases = {
      {"invalid JSON", head + R"({"template": "Brisolen",}]})", {}, "bad.montage.json:1:"},
      {"an unknown template", head + R"({"template": "Brisolenn"}]})", {}, "did you mean 'Brisolen'?"},
      {"a missing photo",
       head + R"({"template": "Brisolen", "media": ["photos/nope.png"]}]})",
       {},
       "scenes[0].media[0]: 'photos/nope.png' does not exist"},
      {"an option of a template render",
       head + R"({"template": "Brisolen"}]})",
       {"--seconds", "4"},
       "--seconds: a project sets this in its scenes"},
      {"a folder for frames",
       head + R"({"template": "Brisolen"}]})",
       {"--out", "frames"},
       "a project renders to a video file"},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.what);
    WriteText(Path("bad.montage.json"), bad.text);
    std::vector<std::string> args = {"render", "bad.montage.json"};
    args.insert(args.end(), bad.args.begin(), bad.args.end());
    // A case that sets its own --out (the frames folder) keeps it; every other case renders to
    // bad.mp4. Either way, both possible outputs are checked below.
    if (std::ranges::find(args, "--out") == args.end()) args.insert(args.end(), {"--out", "bad.mp4"});
    const HostRun run = Run(args);
    // Status 1 with neither bad.mp4 nor frames present means the failure came before any output
    // was written.
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_TRUE(Contains(run.err, bad.message)) << run.err;
    EXPECT_FALSE(fs::exists(Path("bad.mp4")));
    EXPECT_FALSE(fs::exists(Path("frames")));
  }
}

TEST_F(ProjectCommands, NewWritesAProjectThatRendersAsWritten) {
  // --media takes several paths, up to the next option.
  const HostRun created = Run({"project", "new", "--template", "Wistaro", "--media", "photos/p0.png", "photos/p1.png",
                               "--title", "Hello", "--size", "96x54"});
  ASSERT_EQ(created.status, 0) << Describe(created);
  // stdout carries the project JSON itself, with the title scene first and the template scene
  // second.
  const nlohmann::json project = nlohmann::json::parse(created.out);
  EXPECT_EQ(project["version"], 1);
  EXPECT_EQ(project["scenes"][0]["title"], "Hello");
  EXPECT_EQ(project["scenes"][1]["template"], "Wistaro");
  WriteText(Path("new.montage.json"), created.out);
  const HostRun render = Run({"render", "new.montage.json", "--fps", "5", "--out", "new.gif"});
  EXPECT_EQ(render.status, 0) << Describe(render);
  const HostRun unknown = Run({"project", "new", "--template", "Nope", "--media", "photos/p0.png"});
  // An unknown template gives status 1 and nothing on stdout.
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(unknown.out.empty());
}

TEST_F(ProjectCommands, MakeArrangesTheSameWayUntilAskedForAnother) {
  // A 9-second tone sets the length, so the made video is checked against 9 s below.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=9", Path("song.wav").string()}));
  // Returns the saved project's text, so equal strings for the same seed mean make wrote
  // byte-identical projects.
  const auto make = [&](const std::string& name, const std::string& seed) {
    const HostRun run = Run({"make", "photos", "--audio", "song.wav", "--size", "96x54", "--fps", "10", "--seed", seed,
                             "--out", name + ".mp4", "--save", name + ".montage.json"});
    EXPECT_EQ(run.status, 0) << Describe(run);
    return ReadFile(Path(name + ".montage.json"));
  };
  const std::string first = make("first", "1");
  EXPECT_EQ(make("again", "1"), first);
  const nlohmann::json project = nlohmann::json::parse(first);
  // A title from the folder's name, the photos in scenes, paths relative to the project,
  // and a video as long as the song.
  EXPECT_EQ(project["scenes"][0]["title"], "Photos");
  EXPECT_EQ(project["scenes"][1]["media"][0], "photos/p0.png");
  EXPECT_EQ(project["soundtrack"]["file"], "song.wav");
  // Duration is read from the container's format section; 0.15 s allows for encoder rounding at
  // the ends.
  EXPECT_NEAR(ProbedNumber(Probe(Path("first.mp4"))["format"], "duration"), 9.0, 0.15);
  // Another seed, another arrangement (over ten seeds, at least one differs).
  const auto silent = [&](int seed) {
    const HostRun run = Run({"make", "photos", "--size", "96x54", "--fps", "5", "--seed", std::to_string(seed), "--out",
                             "other.gif", "--save", "other.montage.json"});
    EXPECT_EQ(run.status, 0) << Describe(run);
    return ReadFile(Path("other.montage.json"));
  };
  const std::string base = silent(1);
  bool differs = false;
  // Tries seeds 2 to 11 and stops at the first whose project differs from seed 1's. If all ten
  // match, differs stays false and the test fails.
  for (int seed = 2; seed < 12 && !differs; ++seed) differs = silent(seed) != base;
  EXPECT_TRUE(differs);
}

}  // namespace
