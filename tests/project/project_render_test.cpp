// Whole videos of projects: scenes at the frames their plan gives, transitions that blend
// their scenes, titles drawn in any script, the sound of the project, and renders that
// repeat exactly.
#include "montage/project_render.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "montage/title.h"
#include "programs.h"
#include "project_test_support.h"

namespace {

namespace fs = std::filesystem;

const auto* const kDrawingCaches = ::testing::AddGlobalTestEnvironment(new DrawingCachesEnvironment);

montage::ProjectPlan PlanText(const fs::path& folder, const std::string& text,
                              montage::VideoFormat format = montage::VideoFormat::kMp4) {
  const fs::path file = folder / "p.montage.json";
  return montage::PlanProject(montage::ParseProject(text, file.string()), file, format, Templates());
}

// The decoded frames of a video as RGB bytes, frame after frame.
struct Decoded {
  int width = 0;
  int height = 0;
  std::string bytes;
  [[nodiscard]] int Frames() const { return static_cast<int>(bytes.size() / (3u * width * height)); }
  // The mean colour of frame `k` over its middle half.
  [[nodiscard]] std::array<double, 3> Mean(int k) const {
    std::array<double, 3> sum{};
    int count = 0;
    const std::size_t base = static_cast<std::size_t>(k) * 3 * width * height;
    for (int y = height / 4; y < 3 * height / 4; ++y) {
      for (int x = width / 4; x < 3 * width / 4; ++x) {
        for (int c = 0; c < 3; ++c) sum[c] += static_cast<unsigned char>(bytes[base + 3 * (y * width + x) + c]);
        ++count;
      }
    }
    for (double& value : sum) value /= count;
    return sum;
  }
};

Decoded Decode(const fs::path& file, int width, int height) {
  const ProgramRun run = RunProgram(
      {MONTAGE_FFMPEG, "-nostdin", "-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  EXPECT_EQ(run.status, 0);
  return {width, height, run.out};
}

void ExpectColour(const std::array<double, 3>& seen, const std::array<double, 3>& expected, double tolerance) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[c], expected[c], tolerance) << "channel " << c;
}

TEST(ProjectRender, ScenesAndTransitionsShowAtTheFramesOfThePlan) {
  const ScratchFolder folder("render-scenes");
  // Colour cards at 10 fps: red 1 s; green 2 s crossfading in over 0.5 s (5 frames, the
  // middle one half and half); blue 1.5 s fading in through white over 0.4 s.
  const montage::ProjectPlan plan = PlanText(folder.Path(), R"({"version": 1, "output": {"size": "64x36", "fps": 10},
    "scenes": [
      {"title": "", "background": "#c80000", "seconds": 1},
      {"title": "", "background": "#00c800", "seconds": 2, "transition": {"kind": "crossfade", "seconds": 0.5}},
      {"title": "", "background": "#0000c8", "seconds": 1.5,
       "transition": {"kind": "fade", "seconds": 0.4, "colour": "#ffffff"}}
    ]})");
  const fs::path video = folder.Path() / "scenes.mp4";
  montage::RenderProject(video, plan);
  const Decoded decoded = Decode(video, 64, 36);
  ASSERT_EQ(decoded.Frames(), plan.render.frameCount);
  EXPECT_EQ(plan.render.frameCount, 10 + 20 - 5 + 15 - 4);
  const nlohmann::json probe = Probe(video);
  EXPECT_NEAR(ProbedNumber(probe["format"], "duration"), 3.6, 0.05);
  // Solid scenes where only one is shown.
  const std::array<double, 3> red{200, 0, 0}, green{0, 200, 0}, blue{0, 0, 200}, white{255, 255, 255};
  for (const int k : {0, 4}) ExpectColour(decoded.Mean(k), red, 6);
  for (const int k : {10, 20}) ExpectColour(decoded.Mean(k), green, 6);
  for (const int k : {25, 35}) ExpectColour(decoded.Mean(k), blue, 6);
  // The crossfade's middle frame (7 of 5..9) is the average of its neighbours' colours.
  ExpectColour(decoded.Mean(7), {100, 100, 0}, 8);
  // The fade (frames 21..24) is whitest at its middle, between its two scenes.
  const std::array<double, 3> middle = decoded.Mean(22);
  EXPECT_GT(middle[0] + middle[1] + middle[2], 3 * 160.0);
  (void)white;
}

TEST(ProjectRender, RendersOfOneProjectAreIdentical) {
  const ScratchFolder folder("render-repeat");
  WriteSolidPng(folder.Path() / "a.png", 0);
  WriteSolidPng(folder.Path() / "b.png", 1);
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x54:rate=25:duration=2", "-pix_fmt", "yuv420p",
                      (folder.Path() / "c.mp4").string()}));
  const montage::ProjectPlan plan = PlanText(folder.Path(), R"({"version": 1, "output": {"size": "96x54", "fps": 12},
    "scenes": [{"title": "Again", "subtitle": "and again", "background": "a.png", "seconds": 1},
               {"template": "Brisolen", "media": ["a.png", "c.mp4", "b.png"], "seconds": 2,
                "transition": {"kind": "crossfade", "seconds": 0.5}}]})");
  montage::RenderProject(folder.Path() / "one.mp4", plan);
  montage::RenderProject(folder.Path() / "two.mp4", plan);
  const Decoded one = Decode(folder.Path() / "one.mp4", 96, 54);
  const Decoded two = Decode(folder.Path() / "two.mp4", 96, 54);
  ASSERT_EQ(one.Frames(), plan.render.frameCount);
  EXPECT_TRUE(one.bytes == two.bytes);
}

// A title in each script is drawn (its frame differs from the same card without text)
// and every character of it has a glyph (no boxes).
TEST(ProjectRender, TitlesInAnyScriptAreDrawn) {
  const ScratchFolder folder("render-titles");
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"Latin", "Summer 2026"}, {"Arabic", "صيف ٢٠٢٦"}, {"Japanese", "夏の思い出"}};
  const auto middleFrame = [&](const std::string& title) {
    const montage::ProjectPlan plan =
        PlanText(folder.Path(), R"({"version": 1, "output": {"size": "320x180", "fps": 10}, "scenes": [{"title": ")" +
                                    title + R"(", "background": "#203040", "seconds": 2}]})");
    montage::ProjectFrames frames(plan);
    montage::Image frame(320, 180);
    frames.RenderInto(frame, plan.render.frameCount / 2);
    return frame;
  };
  const montage::Image empty = middleFrame("");
  for (const auto& [script, title] : titles) {
    SCOPED_TRACE(script);
    EXPECT_TRUE(montage::MissingGlyphs({title, ""}).empty());
    const montage::Image drawn = middleFrame(title);
    int changed = 0;
    for (int y = 0; y < 180; ++y) {
      for (int x = 0; x < 320; ++x) changed += drawn.At(x, y) == empty.At(x, y) ? 0 : 1;
    }
    EXPECT_GT(changed, 200);
  }
}

// Goertzel power of `frequency` in mono samples [begin, end) at 48 kHz.
double Power(const std::vector<float>& samples, std::size_t begin, std::size_t end, double frequency) {
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / 48000);
  double s1 = 0, s2 = 0;
  for (std::size_t k = begin; k < end && k < samples.size(); ++k) {
    const double s0 = samples[k] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = static_cast<double>(end - begin);
  return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n);
}

TEST(ProjectRender, ClipSoundPlaysUnderTheDuckedSoundtrack) {
  const ScratchFolder folder("render-sound");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=10", (folder.Path() / "song.wav").string()}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=0x3060a0:size=64x36:rate=10:duration=3", "-f", "lavfi", "-i",
                      "sine=frequency=1500:duration=3", "-shortest", "-pix_fmt", "yuv420p",
                      (folder.Path() / "clip.mp4").string()}));
  // 2 s of title, then 3 s of the clip as a title card's background with its sound.
  const montage::ProjectPlan plan = PlanText(folder.Path(), R"({"version": 1, "output": {"size": "64x36", "fps": 10},
    "soundtrack": {"file": "song.wav", "fadeOut": 0},
    "scenes": [{"title": "", "seconds": 2},
               {"title": "", "background": "clip.mp4", "seconds": 3, "clipSound": 1}]})");
  const fs::path video = folder.Path() / "sound.mp4";
  montage::RenderProject(video, plan);
  const ProgramRun pcm = RunProgram({MONTAGE_FFMPEG, "-nostdin", "-v", "error", "-i", video.string(), "-ac", "1", "-ar",
                                     "48000", "-f", "f32le", "-"});
  ASSERT_EQ(pcm.status, 0);
  std::vector<float> samples(pcm.out.size() / sizeof(float));
  std::memcpy(samples.data(), pcm.out.data(), samples.size() * sizeof(float));
  ASSERT_GT(samples.size(), 48000u * 45 / 10);
  const auto window = [&](double from, double to, double frequency) {
    return Power(samples, static_cast<std::size_t>(from * 48000), static_cast<std::size_t>(to * 48000), frequency);
  };
  // Before the clip: the song alone. With the clip: its sound, and the song lower.
  EXPECT_LT(window(0.5, 1.5, 1500), window(0.5, 1.5, 440) / 100);
  EXPECT_GT(window(2.8, 4.2, 1500), window(0.5, 1.5, 440) / 10);
  EXPECT_LT(window(2.8, 4.2, 440), window(0.5, 1.5, 440) / 2);
}

}  // namespace
