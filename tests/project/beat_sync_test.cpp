// Scenes cut to the music: the warp that puts a template's moments on beats, projects
// planned onto a click track's beats, the fall-backs when there is no beat to cut to, and
// a whole video whose cuts fall on the beats.
#include "montage/beat_sync.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "click_tracks.h"
#include "montage/arrange.h"
#include "montage/beats.h"
#include "montage/project_plan.h"
#include "montage/project_render.h"
#include "programs.h"
#include "project_test_support.h"

namespace {

namespace fs = std::filesystem;

// The warp rises from (0, 0) to (1, 1), never back, in pieces no shorter than a frame.
void ExpectWellFormed(const montage::TimeWarp& warp, double frame) {
  double video = 0;
  double effect = 0;
  for (const auto& [u, t] : warp.knots) {
    EXPECT_GE(u - video, frame - 1e-12) << "a piece shorter than a frame at " << u;
    EXPECT_GT(t, effect) << "effect time does not rise at " << u;
    video = u, effect = t;
  }
  EXPECT_GE(1 - video, frame - 1e-12);
  double last = 0;
  for (int k = 0; k <= 1000; ++k) {
    const double shown = warp.EffectTime(k / 1000.0);
    EXPECT_GE(shown, last);
    last = shown;
  }
  EXPECT_EQ(warp.EffectTime(0), 0.0);
  EXPECT_EQ(warp.EffectTime(1), 1.0);
}

struct WarpCase {
  const char* what;
  std::vector<double> moments;
  std::vector<double> beats;
  double period = 0.2;
  // Moments and the video times they must be shown at.
  std::vector<std::pair<double, double>> shown;
};

TEST(TimeWarp, PutsMomentsOnTheNearestBeatsKeepingCloseOnesInProportion) {
  constexpr double kFrame = 0.01;
  const std::vector<double> beats = {0.12, 0.32, 0.52, 0.72, 0.92};
  const std::vector<WarpCase> cases = {
      {"moments a beat apart, each on its nearest beat",
       {0.25, 0.5, 0.75},
       beats,
       0.2,
       {{0.25, 0.32}, {0.5, 0.52}, {0.75, 0.72}}},
      // Moments within a beat of the first of them keep their proportions; a group shorter
      // than half a beat moves whole, its first moment on a beat.
      {"moments closer than half a beat move together",
       {0.3, 0.33, 0.36},
       beats,
       0.2,
       {{0.3, 0.32}, {0.33, 0.35}, {0.36, 0.38}}},
      // A longer group: its ends on beats, the moment between in proportion.
      {"a longer group stretches between beats",
       {0.3, 0.42, 0.55},
       beats,
       0.3,
       {{0.3, 0.32}, {0.42, 0.32 + 0.2 * 0.12 / 0.25}, {0.55, 0.52}}},
      // The group that holds the scene's start stays there.
      {"moments near the start stay with it", {0.04, 0.5}, beats, 0.2, {{0.04, 0.04}, {0.5, 0.52}}},
      // Four moments want the one beat: the first takes it, the others keep the
      // proportions of the pieces around them.
      {"moments that would collide", {0.2, 0.4, 0.6, 0.8}, {0.5}, 0.15, {{0.2, 0.5}}},
      {"no beats: no warp", {0.25, 0.5}, {}, 0.2, {{0.25, 0.25}, {0.5, 0.5}}},
  };
  for (const WarpCase& test : cases) {
    SCOPED_TRACE(test.what);
    const montage::TimeWarp warp = montage::WarpToBeats(test.moments, test.beats, test.period, kFrame);
    ExpectWellFormed(warp, kFrame);
    for (const auto& [moment, at] : test.shown) {
      EXPECT_NEAR(warp.VideoTime(moment), at, 1e-9) << "moment " << moment;
      EXPECT_NEAR(warp.EffectTime(at), moment, 1e-9) << "moment " << moment;
    }
  }
}

// Plans write their beat analyses to a cache of their own.
class BeatSync : public testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CACHE_HOME", (folder_.Path() / "cache").c_str(), 1); }
  void TearDown() override { unsetenv("XDG_CACHE_HOME"); }

  montage::ProjectPlan Plan(const std::string& text,
                            std::optional<montage::VideoFormat> format = montage::VideoFormat::kMp4) const {
    const fs::path file = folder_.Path() / "p.montage.json";
    return montage::PlanProject(montage::ParseProject(text, file.string()), file, format, Templates());
  }
  [[nodiscard]] const fs::path& Folder() const { return folder_.Path(); }

 private:
  ScratchFolder folder_{"beat-sync"};
};

// The distance from `at` to the nearest of `times`.
double Distance(const std::vector<double>& times, double at) {
  double nearest = INFINITY;
  for (double time : times) nearest = std::min(nearest, std::fabs(time - at));
  return nearest;
}

TEST_F(BeatSync, CutsAndMomentsOfSyncedScenesFallOnBeats) {
  // Clicks at 120 beats a minute from 0.25 s; the video starts 0.1 s into the song.
  const ClickTrack track{.tempo = 120, .seconds = 14, .first = 0.25};
  ASSERT_TRUE(WriteClickTrack(Folder() / "song.wav", track));
  constexpr double kFps = 30;
  constexpr double kStart = 0.1;
  const montage::ProjectPlan plan = Plan(R"({"version": 1, "output": {"size": "64x36", "fps": 30},
    "soundtrack": {"file": "song.wav", "start": 0.1}, "sync": "beats",
    "scenes": [
      {"template": "Halvexa", "seconds": 4.1},
      {"template": "Wistaro", "seconds": 3.3, "transition": {"kind": "crossfade", "seconds": 0.5}},
      {"title": "", "seconds": 1.7, "sync": "none"},
      {"template": "Keluvo", "seconds": 3.1}
    ]})");
  for (const std::string& warning : plan.warnings) EXPECT_EQ(warning.find("sync"), std::string::npos) << warning;
  std::vector<double> clicks;  // in video time
  for (double click : ClickTimes(track)) clicks.push_back(click - kStart);
  ASSERT_FALSE(plan.beats.empty());
  for (double beat : plan.beats) EXPECT_LT(Distance(clicks, beat), 0.02);

  // Every cut on a beat, to the nearest frame.
  ASSERT_EQ(plan.scenes.size(), 4u);
  for (std::size_t k = 1; k < plan.scenes.size(); ++k) {
    SCOPED_TRACE("cut into scene " + std::to_string(k));
    EXPECT_LE(Distance(plan.beats, plan.scenes[k].firstFrame / kFps), 0.5 / kFps + 1e-9);
  }
  EXPECT_FALSE(plan.scenes[2].synced);
  EXPECT_TRUE(plan.scenes[2].warp.IsIdentity());

  // Every moment of a synced scene within a frame of a beat, unless it keeps its
  // proportions within a group of moments closer than a beat.
  for (std::size_t k : {0u, 1u, 3u}) {
    const montage::PlannedScene& scene = plan.scenes[k];
    SCOPED_TRACE("scene " + std::to_string(k));
    ASSERT_TRUE(scene.synced);
    const double span = (scene.frameCount - 1) / kFps;
    ExpectWellFormed(scene.warp, 1.0 / (scene.frameCount - 1));
    std::vector<double> moments = montage::ChoreographyMoments(*scene.animation);
    moments.insert(moments.begin(), 0.0);
    moments.push_back(1.0);
    int landed = 0;
    for (std::size_t m = 1; m + 1 < moments.size(); ++m) {
      const double shown = scene.firstFrame / kFps + scene.warp.VideoTime(moments[m]) * span;
      const bool grouped = (moments[m] - moments[m - 1]) * span < 0.5 || (moments[m + 1] - moments[m]) * span < 0.5;
      const bool onBeat = Distance(plan.beats, shown) <= 1 / kFps;
      EXPECT_TRUE(onBeat || grouped) << "moment " << moments[m] << " shown at " << shown;
      landed += onBeat ? 1 : 0;
    }
    EXPECT_GT(landed, 0);
    // The frames show the effect from its start to its end, never going back.
    double last = 0;
    for (int f = scene.firstFrame; f < scene.EndFrame(); ++f) {
      EXPECT_GE(scene.EffectTime(f), last);
      last = scene.EffectTime(f);
    }
    EXPECT_EQ(scene.EffectTime(scene.firstFrame), 0.0);
    EXPECT_EQ(last, 1.0);
  }
}

TEST_F(BeatSync, WithoutABeatToCutToScenesKeepTheirTimingAndAWarningSaysWhy) {
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=8:c=pink:a=0.3:seed=20261213", (Folder() / "noise.wav").string()}));
  WriteText(Folder() / "notes.wav", "not a song");
  const auto project = [](const std::string& soundtrack) {
    return R"({"version": 1, "output": {"size": "64x36", "fps": 30}, )" + soundtrack + R"("sync": "beats",
      "scenes": [{"template": "Wistaro", "seconds": 3.1}, {"title": "", "seconds": 2.2}]})";
  };
  struct Fallback {
    const char* what;
    std::string soundtrack;
    std::string warning;
  };
  const std::vector<Fallback> cases = {
      {"no soundtrack", "", "the project has no soundtrack"},
      {"noise", R"("soundtrack": {"file": "noise.wav"},)", "noise.wav has no steady beat"},
  };
  for (const Fallback& test : cases) {
    SCOPED_TRACE(test.what);
    const montage::ProjectPlan plan = Plan(project(test.soundtrack));
    bool warned = false;
    for (const std::string& warning : plan.warnings) warned = warned || warning.find(test.warning) != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_EQ(plan.scenes[1].firstFrame, 93);
    for (const montage::PlannedScene& scene : plan.scenes) {
      EXPECT_FALSE(scene.synced);
      EXPECT_TRUE(scene.warp.IsIdentity());
    }
    EXPECT_TRUE(plan.beats.empty());
  }
  // A song that cannot be read is an error naming it.
  try {
    (void)Plan(project(R"("soundtrack": {"file": "notes.wav"},)"));
    ADD_FAILURE() << "planned";
  } catch (const montage::HostError& error) {
    EXPECT_EQ(error.Field(), "soundtrack.file");
    EXPECT_NE(std::string(error.what()).find((Folder() / "notes.wav").string()), std::string::npos) << error.what();
  }
}

TEST_F(BeatSync, ARenderedVideoCutsOnTheBeats) {
  // Cards of distinct colours cut into one another: each colour change of the video is a
  // cut, and lies on a click.
  const ClickTrack track{.tempo = 128, .seconds = 8, .first = 0.3};
  ASSERT_TRUE(WriteClickTrack(Folder() / "song.wav", track));
  constexpr double kFps = 25;
  const montage::ProjectPlan plan = Plan(R"({"version": 1, "output": {"size": "64x36", "fps": 25},
    "soundtrack": {"file": "song.wav"}, "sync": "beats",
    "scenes": [{"title": "", "background": "#c80000", "seconds": 1.7},
               {"title": "", "background": "#00c800", "seconds": 2.2},
               {"title": "", "background": "#0000c8", "seconds": 1.3},
               {"title": "", "background": "#c8c800", "seconds": 1.0}]})");
  const fs::path video = Folder() / "cut.mp4";
  montage::RenderProject(video, plan);
  const ProgramRun decoded = RunProgram({MONTAGE_FFMPEG, "-nostdin", "-v", "error", "-i", video.string(), "-f",
                                         "rawvideo", "-pix_fmt", "rgb24", "-s", "1x1", "-sws_flags", "area", "-"});
  ASSERT_EQ(decoded.status, 0);
  ASSERT_EQ(decoded.out.size(), 3u * plan.render.frameCount);
  const auto colour = [&](int frame) {
    return std::array<int, 3>{static_cast<unsigned char>(decoded.out[3 * frame]),
                              static_cast<unsigned char>(decoded.out[3 * frame + 1]),
                              static_cast<unsigned char>(decoded.out[3 * frame + 2])};
  };
  int cuts = 0;
  for (int f = 1; f < plan.render.frameCount; ++f) {
    const std::array<int, 3> before = colour(f - 1), now = colour(f);
    int change = 0;
    for (int c = 0; c < 3; ++c) change += std::abs(now[c] - before[c]);
    if (change < 100) continue;
    ++cuts;
    EXPECT_LE(Distance(ClickTimes(track), f / kFps), 0.5 / kFps + 0.02) << "a cut at frame " << f;
  }
  EXPECT_EQ(cuts, 3);
}

TEST(BeatSyncArrange, ScenesLastWholeBarsFromCutToCut) {
  montage::ArrangeRequest request;
  for (int k = 0; k < 9; ++k) request.media.push_back("p" + std::to_string(k) + ".jpg");
  request.title = "Bars";
  request.song = "song.wav";
  request.songSeconds = 40;
  request.sync = true;
  request.barSeconds = 1.875;  // 128 beats a minute
  const montage::Project project = montage::ArrangeProject(request, Templates().Templates());
  EXPECT_EQ(project.sync, montage::Sync::kBeats);
  for (std::size_t k = 0; k < project.scenes.size(); ++k) {
    const double overlap = k + 1 < project.scenes.size() ? project.scenes[k + 1].transition.seconds : 0;
    const double bars = (*project.scenes[k].seconds - overlap) / request.barSeconds;
    EXPECT_NEAR(bars, std::round(bars), 1e-3) << "scene " << k;  // lengths are kept to the millisecond
    EXPECT_GE(bars, 1 - 1e-9);
  }
}

}  // namespace
