// montage-host batch, render --segment and join, as a user runs them: many projects at
// a time with failures reported and finished videos skipped, a long video rendered in
// segments and joined into what a single render makes, and the same bits whatever the
// machine's cores.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host_folder_test.h"
#include "programs.h"

namespace {

namespace fs = std::filesystem;

// A project of `seconds` at 10 frames a second (keyframes every 50 frames): a title, two
// templates over placeholder cards and pictures with a crossfade and a fade, and, when
// `song` is given, a soundtrack.
std::string ProjectText(double seconds, const std::string& song = {}, const std::string& size = "128x72") {
  // 2 + a + b - 1 - 0.5 seconds in all.
  const double a = seconds / 2;
  const double b = (seconds - 1) / 2;
  std::string text = R"({"version": 1, "output": {"size": ")" + size + R"(", "fps": 10, "quality": 100},)";
  if (!song.empty()) text += R"("soundtrack": {"file": ")" + song + R"(", "fadeOut": 1},)";
  text += R"("scenes": [{"title": "Seams", "seconds": 2},
    {"template": "Brisolen", "inputs": 16, "seconds": )" +
          std::to_string(a) + R"(, "transition": {"kind": "crossfade", "seconds": 1}},
    {"template": "Wistaro", "media": ["photos/p*.png"], "seconds": )" +
          std::to_string(b) + R"(, "transition": {"kind": "fade", "seconds": 0.5}}]})";
  return text;
}

class BatchCommands : public HostFolderTest {
 protected:
  BatchCommands() : HostFolderTest("batch") {}
  void SetUp() override {
    fs::create_directories(Path("photos"));
    for (int k = 0; k < 4; ++k) WriteSolidPng(Path("photos/p" + std::to_string(k) + ".png"), k);
  }
  int Frames(const std::string& name) const {
    return std::stoi(StreamOf(Probe(Path(name)), "video").value("nb_read_frames", "0"));
  }
};

// Per frame, the PSNR of `a`'s pictures against `b`'s (ffmpeg's psnr filter).
std::vector<double> FramePsnr(const fs::path& a, const fs::path& b, const fs::path& stats) {
  EXPECT_TRUE(
      Ffmpeg({"-i", a.string(), "-i", b.string(), "-lavfi", "psnr=stats_file=" + stats.string(), "-f", "null", "-"}));
  std::vector<double> values;
  std::ifstream in(stats);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find("psnr_avg:");
    if (at == std::string::npos) continue;
    const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
    values.push_back(value == "inf" ? 1000.0 : std::stod(value));
  }
  return values;
}

// The decoded sound of `file`, as an MD5 of its samples.
std::string SoundDigest(const fs::path& file) {
  const ProgramRun run =
      RunProgram({MONTAGE_FFMPEG, "-v", "error", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"});
  return run.status == 0 ? run.out : "(no sound)";
}

TEST_F(BatchCommands, SegmentsJoinIntoWhatOneRenderMakes) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=30", "-ac", "2", Path("song.wav").string()}));
  WriteText(Path("long.montage.json"), ProjectText(20, "song.wav"));
  struct Case {
    std::string extension;
    int count;  // keyframes every 50 frames: segments of 200 / count frames
  };
  for (const Case& c : {Case{".mp4", 4}, Case{".webm", 2}}) {
    SCOPED_TRACE(c.extension);
    const std::string single = "single" + c.extension;
    const HostRun whole = Run({"render", "long.montage.json", "--out", single});
    ASSERT_EQ(whole.status, 0) << Describe(whole);
    ASSERT_EQ(Frames(single), 200);

    const int length = 200 / c.count;
    std::vector<std::string> join = {"join"};
    for (int k = c.count; k >= 1; --k) {
      const std::string part = "part-" + std::to_string(k) + c.extension;
      const HostRun render = Run({"render", "long.montage.json", "--segment",
                                  std::to_string(k) + "/" + std::to_string(c.count), "--out", part});
      ASSERT_EQ(render.status, 0) << Describe(render);
      EXPECT_TRUE(Contains(render.out, "segment " + std::to_string(k) + " of " + std::to_string(c.count) + ", frames " +
                                           std::to_string(length * (k - 1))))
          << render.out;
      EXPECT_EQ(Frames(part), length);
      EXPECT_EQ(StreamOf(Probe(Path(part)), "audio"), nullptr) << "a segment carries no sound";
      join.push_back(part);
    }
    const std::string joined = "joined" + c.extension;
    join.insert(join.end(), {"--out", joined});
    const HostRun run = Run(join);
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_TRUE(Contains(
        run.out, "200 frames of 128x72 at 10 fps (20 s) from " + std::to_string(c.count) + " segment(s) with sound"))
        << run.out;

    // Where the video starts and how long the file runs, as ffprobe reads them: the single
    // render's, which for an MP4 are exactly 0 and 20 s (WebM's Opus sound starts 7 ms
    // early, a render's and a join's alike).
    auto timing = [&](const std::string& name) {
      const nlohmann::json probe = Probe(Path(name));
      return std::make_pair(StreamOf(probe, "video").value("start_time", ""), probe["format"].value("duration", ""));
    };
    EXPECT_EQ(StreamOf(Probe(Path(joined)), "video").value("nb_read_frames", ""), "200");
    EXPECT_EQ(timing(joined), timing(single));
    if (c.extension == ".mp4") {
      EXPECT_EQ(timing(joined), std::make_pair(std::string("0.000000"), std::string("20.000000")));
    }
    // The sound was encoded once over the whole, from the same mix: sample for sample the
    // single render's, without a gap or a click at the seams.
    EXPECT_EQ(SoundDigest(Path(joined)), SoundDigest(Path(single)));

    const std::vector<double> psnr = FramePsnr(Path(joined), Path(single), Path("psnr.log"));
    ASSERT_EQ(psnr.size(), 200u);
    for (int seam = length; seam < 200; seam += length) {
      for (const int frame : {seam - 1, seam}) {
        EXPECT_GE(psnr[static_cast<std::size_t>(frame)], 45.0) << "frame " << frame << " at the seam " << seam;
      }
    }
    EXPECT_GE(*std::ranges::min_element(psnr), 45.0);
  }
}

TEST_F(BatchCommands, JoinRefusesPartsThatDoNotMakeOneVideo) {
  WriteText(Path("long.montage.json"), ProjectText(20));
  for (const int k : {1, 2, 3, 4}) {
    const std::string n = std::to_string(k);
    ASSERT_EQ(Run({"render", "long.montage.json", "--segment", n + "/4", "--out", "part-" + n + ".mp4"}).status, 0);
  }
  ASSERT_EQ(Run({"render", "long.montage.json", "--segment", "1/2", "--out", "half-1.mp4"}).status, 0);
  ASSERT_EQ(Run({"render", "long.montage.json", "--out", "whole.mp4"}).status, 0);
  fs::copy_file(Path("part-2.mp4"), Path("again-2.mp4"));

  struct Case {
    const char* name;
    std::vector<std::string> parts;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a part missing", {"part-1.mp4", "part-3.mp4", "part-4.mp4"}, "segment 2 of 4 of "},
      {"a part twice",
       {"part-1.mp4", "part-2.mp4", "again-2.mp4", "part-3.mp4", "part-4.mp4"},
       "again-2.mp4 and part-2.mp4 are both segment 2 of 4"},
      {"a part of another split", {"part-1.mp4", "half-1.mp4"}, "half-1.mp4 is segment 1 of 2 of "},
      {"a whole render", {"whole.mp4", "part-1.mp4"}, "whole.mp4 is not a segment of a project render"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"join"};
    args.insert(args.end(), c.parts.begin(), c.parts.end());
    args.insert(args.end(), {"--out", "joined.mp4"});
    const HostRun run = Run(args);
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_FALSE(fs::exists(Path("joined.mp4")));
  }

  // No keyframe interval to cut at for more segments than the video has, and none at all
  // in a GIF; a template's render is not split.
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"render", "long.montage.json", "--segment", "5/5", "--out", "p.mp4"}, "so at most 4 segment(s), not 5"},
           {{"render", "long.montage.json", "--segment", "1/2", "--out", "p.gif"}, "segments are written as MP4"},
           {{"render", "Brisolen", "--segment", "1/2", "--out", "p.mp4"}, "only a project's video"},
           {{"render", "long.montage.json", "--segment", "3/2", "--out", "p.mp4"}, "must be K/N"}}) {
    const HostRun run = Run(args);
    EXPECT_NE(run.status, 0) << Describe(run);
    EXPECT_TRUE(Contains(run.err, message)) << run.err;
    EXPECT_FALSE(fs::exists(Path("p.mp4")));
  }

  // The project edited after its segments were rendered: they no longer make its video.
  WriteText(Path("long.montage.json"), ProjectText(21));
  const HostRun changed = Run({"join", "part-1.mp4", "part-2.mp4", "part-3.mp4", "part-4.mp4", "--out", "j.mp4"});
  EXPECT_EQ(changed.status, 1) << Describe(changed);
  EXPECT_TRUE(Contains(changed.err, "long.montage.json changed since its segments were rendered")) << changed.err;
  EXPECT_FALSE(fs::exists(Path("j.mp4")));
}

TEST_F(BatchCommands, BatchGoesOnPastFailuresAndSkipsWhatIsDone) {
  fs::create_directories(Path("projects"));
  for (const char* name : {"a", "b", "c"}) {
    WriteText(Path(std::string("projects/") + name + ".montage.json"), ProjectText(3, {}, "64x36"));
  }
  // Relative paths start at the project's folder: this one's photos are not there.
  std::string broken = ProjectText(3, {}, "64x36");
  broken.replace(broken.find("photos/p*.png"), 13, "photos/missing.png");
  WriteText(Path("projects/bad.montage.json"), broken);
  fs::create_directory_symlink(Path("photos"), Path("projects/photos"));

  const HostRun first = Run({"batch", "projects", "--jobs", "2", "--out-dir", "videos", "--report", "report.json"});
  EXPECT_EQ(first.status, 1) << Describe(first);
  EXPECT_TRUE(Contains(first.out, "3 rendered, 0 up to date, 1 failed")) << first.out;
  EXPECT_TRUE(Contains(first.err, "bad.montage.json: ")) << first.err;
  EXPECT_TRUE(Contains(first.err, "photos/missing.png")) << first.err;
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(Frames(std::string("videos/") + name + ".mp4"), 30);
  EXPECT_FALSE(fs::exists(Path("videos/bad.mp4")));
  const nlohmann::json report = nlohmann::json::parse(ReadFile(Path("report.json")));
  EXPECT_EQ(report["rendered"], 3);
  EXPECT_EQ(report["failed"], 1);
  ASSERT_EQ(report["projects"].size(), 4u);
  for (const nlohmann::json& project : report["projects"]) {
    const bool bad = Contains(project["project"].get<std::string>(), "bad.montage.json");
    EXPECT_EQ(project["status"], bad ? "failed" : "rendered") << project;
    if (bad) {
      EXPECT_TRUE(Contains(project["reason"].get<std::string>(), "missing.png")) << project;
    }
  }

  // Run again: what is done is skipped; an edited project is rendered again.
  const fs::file_time_type before = fs::last_write_time(Path("videos/a.mp4"));
  fs::last_write_time(Path("projects/c.montage.json"), fs::file_time_type::clock::now() + std::chrono::seconds(5));
  const HostRun again = Run({"batch", "projects", "--out-dir", "videos"});
  EXPECT_EQ(again.status, 1) << Describe(again);
  EXPECT_TRUE(Contains(again.out, "1 rendered, 2 up to date, 1 failed")) << again.out;
  EXPECT_TRUE(Contains(again.out, "c.montage.json: rendered")) << again.out;
  EXPECT_EQ(fs::last_write_time(Path("videos/a.mp4")), before);

  // A newer picture outdates the videos that show it; --force renders everything.
  fs::last_write_time(Path("photos/p2.png"), fs::file_time_type::clock::now() + std::chrono::seconds(10));
  const HostRun media = Run({"batch", "projects/a.montage.json", "projects/b.montage.json", "--out-dir", "videos"});
  EXPECT_EQ(media.status, 0) << Describe(media);
  EXPECT_TRUE(Contains(media.out, "2 rendered, 0 up to date, 0 failed")) << media.out;
  const HostRun forced = Run({"batch", "projects/a.montage.json", "--out-dir", "videos", "--force"});
  EXPECT_TRUE(Contains(forced.out, "1 rendered")) << forced.out;

  // Two projects that would write one video are refused before anything runs.
  fs::create_directories(Path("other"));
  fs::copy_file(Path("projects/a.montage.json"), Path("other/a.montage.json"));
  const HostRun clash = Run({"batch", "projects/a.montage.json", "other/a.montage.json", "--out-dir", "videos"});
  EXPECT_EQ(clash.status, 1);
  EXPECT_TRUE(Contains(clash.err, "would both be rendered to")) << clash.err;
}

TEST_F(BatchCommands, TheSameProjectGivesTheSameBitsWhateverTheCoresAndJobs) {
  fs::create_directories(Path("projects"));
  fs::create_directory_symlink(Path("photos"), Path("projects/photos"));
  for (const char* name : {"a", "b"}) {
    WriteText(Path(std::string("projects/") + name + ".montage.json"), ProjectText(4, {}, "320x180"));
  }
  ASSERT_EQ(Run({"batch", "projects", "--jobs", "1", "--out-dir", "one"}).status, 0);
  ASSERT_EQ(Run({"batch", "projects", "--jobs", "2", "--out-dir", "two"}).status, 0);
  // One core seen: the encoders' threads stay as many, so their bits do not change.
  const ProgramRun pinned =
      RunProgram({"/usr/bin/taskset", "-c", "0", MONTAGE_HOST_PROGRAM, "render",
                  Path("projects/a.montage.json").string(), "--out", Path("pinned.mp4").string()});
  ASSERT_EQ(pinned.status, 0);
  const std::string a = ReadFile(Path("one/a.mp4"));
  EXPECT_FALSE(a.empty());
  for (const char* other : {"one/b.mp4", "two/a.mp4", "pinned.mp4"}) {
    EXPECT_TRUE(ReadFile(Path(other)) == a) << other << " differs from one/a.mp4";
  }
}

}  // namespace
