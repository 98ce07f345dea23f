// Project plans: scenes placed on the video's frames, media found and ordered, and the
// projects that cannot render refused before anything is drawn.
#include "montage/project_plan.h"

#include <gtest/gtest.h>

#include <set>

#include "programs.h"
#include "project_test_support.h"

namespace {

namespace fs = std::filesystem;
using montage::HostError;

montage::ProjectPlan PlanText(const fs::path& folder, const std::string& text,
                              std::optional<montage::VideoFormat> format = montage::VideoFormat::kMp4) {
  const fs::path file = folder / "p.montage.json";
  return montage::PlanProject(montage::ParseProject(text, file.string()), file, format, Templates());
}

TEST(ProjectPlan, PlacesScenesAndTheirOverlapsOnFrames) {
  const ScratchFolder folder("plan");
  // At 10 fps: a 1 s card (10 frames), a 2 s card crossfading in over 0.5 s (5 frames),
  // a 1.5 s card fading in through a colour over 0.3 s (3 frames), a 1 s card cut in.
  const montage::ProjectPlan plan = PlanText(folder.Path(), R"({"version": 1, "output": {"size": "64x36", "fps": 10},
    "scenes": [
      {"title": "", "background": "#ff0000", "seconds": 1},
      {"title": "", "background": "#00ff00", "seconds": 2, "transition": {"kind": "crossfade", "seconds": 0.5}},
      {"title": "", "background": "#0000ff", "seconds": 1.5, "transition": {"kind": "fade", "seconds": 0.3}},
      {"title": "", "seconds": 1}
    ]})");
  struct Placed {
    int first, count, overlap;
  };
  const std::vector<Placed> expected = {{0, 10, 0}, {5, 20, 5}, {22, 15, 3}, {37, 10, 0}};
  ASSERT_EQ(plan.scenes.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(plan.scenes[k].firstFrame, expected[k].first);
    EXPECT_EQ(plan.scenes[k].frameCount, expected[k].count);
    EXPECT_EQ(plan.scenes[k].transitionFrames, expected[k].overlap);
  }
  EXPECT_EQ(plan.render.frameCount, 47);
  EXPECT_DOUBLE_EQ(plan.Seconds(), 4.7);
  EXPECT_EQ(plan.ScenesAt(4), (std::vector<int>{0}));
  EXPECT_EQ(plan.ScenesAt(5), (std::vector<int>{0, 1}));
  EXPECT_EQ(plan.ScenesAt(9), (std::vector<int>{0, 1}));
  EXPECT_EQ(plan.ScenesAt(10), (std::vector<int>{1}));
  EXPECT_EQ(plan.ScenesAt(46), (std::vector<int>{3}));
  // A scene shows its effect from start to end, as a render of it alone would.
  EXPECT_EQ(plan.scenes[1].EffectTime(5), 0.0);
  EXPECT_EQ(plan.scenes[1].EffectTime(24), 1.0);
}

TEST(ProjectPlan, ExpandsPatternsInTheOrderTheMediaWereTaken) {
  const ScratchFolder folder("plan-order");
  fs::create_directories(folder.Path() / "photos");
  // Names in the opposite order to the times; one picture records no time; one clip
  // records its creation time.
  WriteTakenJpeg(folder.Path() / "photos/a.jpg", SolidColour(0), "2026:07:03 09:00:00");
  WriteTakenJpeg(folder.Path() / "photos/b.jpg", SolidColour(1), "2026:07:01 18:30:00");
  WriteSolidJpeg(folder.Path() / "photos/0-undated.jpg", 32, 24, SolidColour(2));
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=0.5", "-metadata",
              "creation_time=2026-07-02T12:00:00Z", "-pix_fmt", "yuv420p", (folder.Path() / "photos/c.mp4").string()}));
  WriteText(folder.Path() / "photos/notes.txt", "not matched by the pattern");
  const std::vector<fs::path> files = montage::ExpandMedia(folder.Path(), "photos/*.[jm]p*");
  std::vector<std::string> names;
  for (const fs::path& file : files) names.push_back(file.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"b.jpg", "c.mp4", "a.jpg", "0-undated.jpg"}));
  EXPECT_EQ(montage::TakenTime(folder.Path() / "photos/b.jpg"), "2026-07-01 18:30:00");
  EXPECT_EQ(montage::TakenTime(folder.Path() / "photos/c.mp4"), "2026-07-02 12:00:00");
  EXPECT_EQ(montage::TakenTime(folder.Path() / "photos/0-undated.jpg"), std::nullopt);
}

// A project that cannot render: its error's field and the words of its message.
struct Refused {
  const char* what;
  std::string scenes;
  std::string field;
  std::vector<std::string> words;
  std::optional<montage::VideoFormat> format = montage::VideoFormat::kMp4;
  std::string extra = "";
};

TEST(ProjectPlan, RefusesWhatCannotRenderNamingItsPlace) {
  const ScratchFolder folder("plan-refused");
  WriteSolidPng(folder.Path() / "a.png", 0);
  WriteText(folder.Path() / "broken.png", "not a picture");
  const std::string resolved = (folder.Path() / "photos/missing.jpg").string();
  const std::vector<Refused> cases = {
      {"a missing file",
       R"({"template": "Brisolen", "media": ["a.png", "photos/missing.jpg"]})",
       "scenes[0].media[1]",
       {"'photos/missing.jpg' does not exist", resolved}},
      {"a pattern that matches nothing",
       R"({"template": "Brisolen", "media": ["photos/*.jpg"]})",
       "scenes[0].media[0]",
       {"'photos/*.jpg' matches no file"}},
      {"a broken picture", R"({"template": "Brisolen", "media": ["broken.png"]})", "scenes[0].media", {"broken.png"}},
      {"a missing background",
       R"({"title": "Hi", "background": "lake.jpg"})",
       "scenes[0].background",
       {"'lake.jpg' does not exist"}},
      {"a template not installed",
       R"({"template": "Brisolenn"})",
       "scenes[0].template",
       {"'Brisolenn' is not installed", "did you mean 'Brisolen'?"}},
      {"a transition longer than the scene before",
       R"({"title": "A", "seconds": 1},
         {"title": "B", "seconds": 3, "transition": {"kind": "crossfade", "seconds": 2}})",
       "scenes[1].transition.seconds",
       {"longer than the scene before it (1.00 s)"}},
      {"a transition longer than its scene",
       R"({"title": "A", "seconds": 3},
         {"title": "B", "seconds": 1, "transition": {"kind": "fade", "seconds": 2}})",
       "scenes[1].transition.seconds",
       {"longer than its scene (1.00 s)"}},
      {"transitions in and out longer than a scene",
       R"({"title": "A", "seconds": 3},
         {"title": "B", "seconds": 2, "transition": {"kind": "crossfade", "seconds": 1.5}},
         {"title": "C", "seconds": 3, "transition": {"kind": "crossfade", "seconds": 1}})",
       "scenes[2].transition.seconds",
       {"scenes[1] is too short"}},
      {"a scene shorter than a frame",
       R"({"title": "A", "seconds": 0.01})",
       "scenes[0].seconds",
       {"shorter than one frame"}},
      {"a typo of a length",
       R"({"title": "A", "seconds": 36000})",
       "scenes[0].seconds",
       {"10 h is longer than a video may be (3 h)"}},
      {"a soundtrack for a GIF",
       R"({"title": "A"})",
       "soundtrack.file",
       {"GIF", "carries no sound"},
       montage::VideoFormat::kGif,
       R"("soundtrack": {"file": "a.png"},)"},
      {"an odd size refused by the render's rules",
       R"({"title": "A"})",
       "output.size",
       {"WebP"},
       montage::VideoFormat::kWebP,
       R"("output": {"size": "16384x16"},)"},
  };
  for (const Refused& bad : cases) {
    SCOPED_TRACE(bad.what);
    try {
      PlanText(folder.Path(), R"({"version": 1, )" + bad.extra + R"( "scenes": [)" + bad.scenes + "]}", bad.format);
      ADD_FAILURE() << "planned";
    } catch (const HostError& error) {
      EXPECT_EQ(error.Field(), bad.field) << error.what();
      for (const std::string& word : bad.words)
        EXPECT_NE(std::string(error.what()).find(word), std::string::npos) << error.what();
    }
  }
}

TEST(ProjectPlan, ClipSoundFollowsTheInputsShowingClips) {
  const ScratchFolder folder("plan-sound");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=2", "-f", "lavfi", "-i",
                      "sine=frequency=1000:duration=2", "-shortest", "-pix_fmt", "yuv420p",
                      (folder.Path() / "loud.mp4").string()}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=2", "-pix_fmt", "yuv420p",
                      (folder.Path() / "quiet.mp4").string()}));
  const montage::ProjectPlan plan = PlanText(folder.Path(), R"({"version": 1, "output": {"size": "64x36", "fps": 10},
    "scenes": [{"title": "", "seconds": 1},
               {"template": "Brisolen", "media": ["loud.mp4", "quiet.mp4"], "seconds": 4, "clipSound": 0.5}]})");
  // Brisolen shows each input for a part of the scene: only the clip with sound is heard,
  // while its input is on screen, at the scene's volume.
  ASSERT_FALSE(plan.render.sound.clips.empty());
  for (const montage::ClipSound& sound : plan.render.sound.clips) {
    EXPECT_EQ(sound.file.filename(), "loud.mp4");
    EXPECT_EQ(sound.volume, 0.5);
    EXPECT_GE(sound.at, 1.0);
    EXPECT_LE(sound.at + sound.seconds, 1.0 + 4.0 + 1e-9);
  }
  EXPECT_FALSE(plan.render.sound.song);
}

TEST(ProjectPlan, InputsSharingAClipPlaybackAreHeardOnce) {
  const ScratchFolder folder("plan-shared-sound");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=2", "-f", "lavfi", "-i",
                      "sine=frequency=1000:duration=2", "-shortest", "-pix_fmt", "yuv420p",
                      (folder.Path() / "loud.mp4").string()}));
  // Ostrane's first three of four inputs appear together: they show one playback of the
  // clip, and a sound for each would play it three times over, louder and out of step
  // with nothing. The fourth starts later: a playback of its own, heard on its own.
  const montage::ProjectPlan plan = PlanText(folder.Path(), R"({"version": 1, "output": {"size": "64x36", "fps": 10},
    "scenes": [{"template": "Ostrane", "media": ["loud.mp4"], "inputs": 4, "seconds": 4, "clipSound": 1}]})");
  std::set<double> starts;
  for (const montage::ClipSound& sound : plan.render.sound.clips) {
    EXPECT_TRUE(starts.insert(sound.at).second) << "two sounds start at " << sound.at;
  }
  EXPECT_EQ(starts.size(), 2U);
}

}  // namespace
