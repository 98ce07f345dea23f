// RenderVideo: an animation's frames drawn at their plan's times into a video, with the
// caller's hook before each frame it draws.
#include "montage/render_video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"
#include "programs.h"

namespace {

const auto* const kDrawingCaches = ::testing::AddGlobalTestEnvironment(new DrawingCachesEnvironment);

// One input over the whole effect.
montage::Animation OneInput() {
  montage::Animation animation;
  animation.inputCount = 1;
  KeyFrame start;
  KeyFrame end;
  end.Time = 1.0;
  animation.settings.push_back({start, end});
  animation.tracks.emplace_back(animation.settings.back());
  return animation;
}

// A picture that notes every moment it is drawn at into a shared log.
class Noting final : public montage::InputMedia {
 public:
  explicit Noting(std::vector<std::string>& log) : log_(log), picture_(8, 8) { picture_.Fill({90, 90, 200, 255}); }
  [[nodiscard]] int Width() const override { return 8; }
  [[nodiscard]] int Height() const override { return 8; }
  const montage::Image& Frame(double seconds, int /*width*/, int /*height*/,
                              std::optional<montage::PixelRect> /*copied*/ = std::nullopt) override {
    log_.push_back("draw " + std::to_string(seconds));
    return picture_;
  }

 private:
  std::vector<std::string>& log_;
  montage::Image picture_;
};

TEST(RenderVideo, CallsItsHookBeforeEachFrameItDraws) {
  const ScratchFolder folder("render");
  for (const montage::VideoFormat format : {montage::VideoFormat::kMp4, montage::VideoFormat::kGif}) {
    SCOPED_TRACE(montage::VideoFormatName(format));
    std::vector<std::string> log;
    montage::Renderer renderer(OneInput(), {std::make_shared<Noting>(log)}, montage::RenderSettings{1.0});
    montage::RenderRequest request;
    request.format = format;
    request.width = 32;
    request.height = 18;
    request.fps = 20;
    request.seconds = 2;
    const montage::RenderPlan plan = montage::PlanRender(request);
    std::vector<int> hooked;
    montage::RenderVideo(folder.Path() / ("hooked" + std::string(montage::VideoFormatExtension(format))), renderer,
                         plan.Video(), {}, nullptr, [&](int index) {
                           hooked.push_back(index);
                           log.push_back("before " + std::to_string(plan.FrameTime(index)));
                         });
    // Every frame drawn, a GIF's palette sample first, each right after its hook.
    ASSERT_GE(hooked.size(), static_cast<std::size_t>(plan.frameCount));
    std::vector<int> frames(hooked.end() - plan.frameCount, hooked.end());
    for (int k = 0; k < plan.frameCount; ++k) EXPECT_EQ(frames[static_cast<std::size_t>(k)], k);
    EXPECT_EQ(hooked.size() > static_cast<std::size_t>(plan.frameCount), format == montage::VideoFormat::kGif);
    ASSERT_EQ(log.size(), 2 * hooked.size());
    for (std::size_t i = 0; i < hooked.size(); ++i) {
      const std::string time = std::to_string(plan.FrameTime(hooked[i]));
      EXPECT_EQ(log[2 * i], "before " + time);
      EXPECT_EQ(log[2 * i + 1], "draw " + time);
    }
  }
}

// A picture that notes the bounds it is told and the latest second it is asked for.
class Bounded final : public montage::InputMedia {
 public:
  Bounded() : picture_(8, 8) { picture_.Fill({90, 90, 200, 255}); }
  [[nodiscard]] int Width() const override { return 8; }
  [[nodiscard]] int Height() const override { return 8; }
  const montage::Image& Frame(double seconds, int /*width*/, int /*height*/,
                              std::optional<montage::PixelRect> /*copied*/ = std::nullopt) override {
    asked = std::max(asked, seconds);
    return picture_;
  }
  void ShownUntil(double seconds) override { told.push_back(seconds); }

  std::vector<double> told;
  double asked = -1;

 private:
  montage::Image picture_;
};

TEST(Renderer, TellsEachMediaTheLatestSecondItWillAskFor) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> spans;  // each input's first and last keyframe
    double bound;                                  // in seconds of a 2-second effect
  };
  for (const Case& c : {
           Case{"an input over the whole effect", {{0, 1}}, 2.0},
           Case{"an input from a quarter to three quarters", {{0.25, 0.75}}, 1.0},
           Case{"two inputs on one media: the larger of theirs", {{0.5, 1}, {0, 0.75}}, 1.5},
       }) {
    SCOPED_TRACE(c.name);
    montage::Animation animation;
    animation.inputCount = static_cast<int>(c.spans.size());
    for (const auto& [first, last] : c.spans) {
      KeyFrame from;
      from.Time = first;
      KeyFrame to;
      to.Time = last;
      animation.settings.push_back({from, to});
      animation.tracks.emplace_back(animation.settings.back());
    }
    const auto media = std::make_shared<Bounded>();
    montage::Renderer renderer(std::move(animation), {media}, montage::RenderSettings{2.0});
    ASSERT_EQ(media->told.size(), c.spans.size());  // told before any frame
    for (int k = 0; k <= 100; ++k) (void)renderer.Render(k / 100.0, 16, 9);
    EXPECT_EQ(*std::max_element(media->told.begin(), media->told.end()), c.bound);
    EXPECT_EQ(media->asked, c.bound);  // asked for its last keyframe's second, never later
  }
}

// How many descriptors of this process have `file` open.
int OpenDescriptors(const std::filesystem::path& file) {
  int count = 0;
  const std::filesystem::path target = std::filesystem::canonical(file);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == target) ++count;
  }
  return count;
}

// Inputs whose keyframes start at the given effect times and end at 1, each over the whole
// frame at the given scale (1 when none).
montage::Animation AnimationStartingAt(const std::vector<double>& starts, const std::vector<double>& scales = {}) {
  montage::Animation animation;
  animation.inputCount = static_cast<int>(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    KeyFrame first;
    first.Time = starts[i];
    if (i < scales.size()) first.Scale = scales[i];
    KeyFrame last = first;
    last.Time = 1.0;
    animation.settings.push_back({first, last});
    animation.tracks.emplace_back(animation.settings.back());
  }
  return animation;
}

TEST(OpenInputMedia, InputsThatStartAClipTogetherShareOnePlayback) {
  const ScratchFolder folder("shared-clip");
  const std::filesystem::path clip = folder.Path() / "clip.mp4";
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=2", "-pix_fmt", "yuv420p", clip.string()}));
  struct Case {
    std::vector<double> starts;
    int playbacks;
  };
  for (const Case& c : {Case{{0, 0, 0, 0, 0, 0}, 1}, Case{{0, 0, 0.25, 0.25, 0}, 2}, Case{{0, 0.1, 0.2}, 3}}) {
    SCOPED_TRACE(c.starts.size());
    montage::Animation animation = AnimationStartingAt(c.starts);
    std::vector<std::shared_ptr<montage::InputMedia>> media = montage::OpenInputMedia(animation, {clip}, {}, 64, 36);
    montage::Renderer renderer(std::move(animation), media, montage::RenderSettings{2.0});
    (void)renderer.Render(0.5, 64, 36);
    EXPECT_EQ(OpenDescriptors(clip), c.playbacks);
    // Out of sight, every playback lets go of its file.
    (void)renderer.Render(-1, 64, 36);
    EXPECT_EQ(OpenDescriptors(clip), 0);
  }
}

// Media that hide their Prepare: the renderer then leaves all the work to Frame, one
// input after another on the drawing thread. Other tests' media change Frame on top.
class OneByOne : public montage::InputMedia {
 public:
  explicit OneByOne(std::shared_ptr<montage::InputMedia> media) : media_(std::move(media)) {}
  [[nodiscard]] int Width() const override { return media_->Width(); }
  [[nodiscard]] int Height() const override { return media_->Height(); }
  const montage::Image& Frame(double seconds, int width, int height,
                              std::optional<montage::PixelRect> copied = std::nullopt) override {
    return media_->Frame(seconds, width, height, copied);
  }
  void Suspend() override { media_->Suspend(); }

 protected:
  [[nodiscard]] montage::InputMedia& Media() const { return *media_; }

 private:
  std::shared_ptr<montage::InputMedia> media_;
};

TEST(Renderer, PreparesTheClipsOnScreenAtOnceAndDrawsWhatItWouldDrawOneByOne) {
  const ScratchFolder folder("prepared-clips");
  const std::filesystem::path a = folder.Path() / "a.mp4";
  const std::filesystem::path b = folder.Path() / "b.mkv";
  const std::filesystem::path cut = folder.Path() / "cut.mp4";
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x54:rate=25:duration=2", "-pix_fmt", "yuv420p", a.string()}));
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=80x80:rate=10:duration=2", "-pix_fmt", "yuv420p", b.string()}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-pix_fmt", "yuv420p",
                      "-movflags", "+faststart", cut.string()}));
  // Cut short: past its middle the clip holds its last frame, with one warning.
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  // Six inputs on the three files: two pairs share a playback, the others play their own,
  // drawn at different sizes.
  const std::vector<double> starts = {0, 0, 0.1, 0.2, 0, 0.3};
  const std::vector<double> scales = {1, 0.5, 0.7, 0.4, 0.9, 0.3};
  const std::vector<std::filesystem::path> files = {a, b, cut};

  struct Warned {
    std::vector<std::string> warnings;
    bool elsewhere = false;  // a warning came on another thread
  };
  const auto render = [&](bool prepared, Warned& warned) {
    const std::thread::id drawing = std::this_thread::get_id();
    montage::ClipOptions options;
    options.warn = [&warned, drawing](const std::string& warning, const std::filesystem::path& /*file*/) {
      warned.warnings.push_back(warning);
      if (std::this_thread::get_id() != drawing) warned.elsewhere = true;
    };
    const montage::Animation animation = AnimationStartingAt(starts, scales);
    std::vector<std::shared_ptr<montage::InputMedia>> media =
        montage::OpenInputMedia(animation, files, options, 96, 54);
    if (!prepared) {
      for (std::shared_ptr<montage::InputMedia>& one : media) one = std::make_shared<OneByOne>(one);
    }
    montage::Renderer renderer(animation, media, montage::RenderSettings{4.0});
    std::vector<montage::Image> frames;
    for (int k = 0; k <= 40; ++k) frames.push_back(renderer.Render(k / 40.0, 96, 54));
    return frames;
  };
  Warned preparedWarnings;
  Warned oneByOneWarnings;
  const std::vector<montage::Image> prepared = render(true, preparedWarnings);
  const std::vector<montage::Image> oneByOne = render(false, oneByOneWarnings);
  ASSERT_EQ(prepared.size(), oneByOne.size());
  for (std::size_t k = 0; k < prepared.size(); ++k) {
    EXPECT_TRUE(std::equal(prepared[k].Data(), prepared[k].Data() + 96 * 54, oneByOne[k].Data())) << "frame " << k;
  }
  EXPECT_EQ(preparedWarnings.warnings, oneByOneWarnings.warnings);
  EXPECT_FALSE(preparedWarnings.warnings.empty()) << "the cut clip is noticed";
  EXPECT_FALSE(preparedWarnings.elsewhere) << "warnings come on the drawing thread";
}

}  // namespace

namespace {

// Media that pass every request on but the part copied: asked for all of the picture,
// the media give it whole and the renderer scales it.
class WholeOnly final : public OneByOne {
 public:
  using OneByOne::OneByOne;
  const montage::Image& Frame(double seconds, int width, int height,
                              std::optional<montage::PixelRect> /*copied*/ = std::nullopt) override {
    return Media().Frame(seconds, width, height);
  }
};

// Media that note the parts asked for and the sizes given.
class Asked final : public OneByOne {
 public:
  using OneByOne::OneByOne;
  const montage::Image& Frame(double seconds, int width, int height,
                              std::optional<montage::PixelRect> copied = std::nullopt) override {
    const montage::Image& picture = Media().Frame(seconds, width, height, copied);
    parts.push_back(copied);
    exactly.push_back(picture.Width() == width && picture.Height() == height);
    return picture;
  }

  std::vector<std::optional<montage::PixelRect>> parts;
  std::vector<bool> exactly;
};

// The peak signal-to-noise ratio of `a` against `b`, in dB: over their colour channels,
// or over their BT.709 luma.
double Psnr(const montage::Image& a, const montage::Image& b, bool luma) {
  double squares = 0;
  const std::size_t pixels = static_cast<std::size_t>(a.Width()) * static_cast<std::size_t>(a.Height());
  for (std::size_t i = 0; i < pixels; ++i) {
    const auto channel = [](std::uint32_t pixel, int shift) { return static_cast<double>(pixel >> shift & 0xFF); };
    if (luma) {
      const auto y = [&](std::uint32_t pixel) {
        return 0.2126 * channel(pixel, 16) + 0.7152 * channel(pixel, 8) + 0.0722 * channel(pixel, 0);
      };
      const double difference = y(a.Data()[i]) - y(b.Data()[i]);
      squares += 3 * difference * difference;
      continue;
    }
    for (const int shift : {0, 8, 16}) {
      const double difference = channel(a.Data()[i], shift) - channel(b.Data()[i], shift);
      squares += difference * difference;
    }
  }
  const double mean = squares / (3.0 * static_cast<double>(pixels));
  return mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

TEST(Renderer, DrawsAClipStandingStillFromThePartItShowsAsItWouldScaleItWhole) {
  const ScratchFolder folder("clip-part");
  const std::filesystem::path clip = folder.Path() / "clip.mp4";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=192x108:rate=10:duration=1", "-vf", "gblur=sigma=2",
                      "-pix_fmt", "yuv420p", clip.string()}));
  // Zoomed and off centre, as a full-frame layer often is: a picture of 160x90 of which
  // the frame shows 128x72, cut by its left and top edges. Its drawn size and place are
  // whole pixels, so that the renderer scaling it whole samples where the clip does.
  KeyFrame pose;
  pose.PosX = -0.125;
  pose.PosY = 0.125;
  pose.Scale = 1.25;
  KeyFrame end = pose;
  end.Time = 1.0;
  montage::Animation animation;
  animation.inputCount = 1;
  animation.settings.push_back({pose, end});
  animation.tracks.emplace_back(animation.settings.back());
  const auto render = [&](std::shared_ptr<montage::InputMedia> media) {
    montage::Renderer renderer(animation, {std::move(media)}, montage::RenderSettings{1.0});
    std::vector<montage::Image> frames;
    for (const double time : {0.0, 0.45, 0.9}) frames.push_back(renderer.Render(time, 128, 72));
    return frames;
  };
  const auto asked = std::make_shared<Asked>(montage::OpenClip(clip));
  const std::vector<montage::Image> copied = render(asked);
  const std::vector<montage::Image> scaled = render(std::make_shared<WholeOnly>(montage::OpenClip(clip)));
  ASSERT_EQ(asked->parts.size(), 3U);
  for (std::size_t k = 0; k < asked->parts.size(); ++k) {
    ASSERT_TRUE(asked->parts[k].has_value()) << "the clip stands still";
    EXPECT_EQ(*asked->parts[k], (montage::PixelRect{32, 18, 128, 72}));
    EXPECT_TRUE(asked->exactly[k]) << "given at the size asked for";
  }
  // The same picture: its chroma, at half the resolution, is sited a little differently
  // when scaled before the conversion than after it, which shows at colour edges.
  for (std::size_t k = 0; k < copied.size(); ++k) {
    EXPECT_GE(Psnr(copied[k], scaled[k], true), 40.0) << "frame " << k;
    EXPECT_GE(Psnr(copied[k], scaled[k], false), 30.0) << "frame " << k;
  }
}

// Media that pass every request on, also Prepare and the frame written straight, and
// note whether FrameInto wrote.
class Into final : public OneByOne {
 public:
  using OneByOne::OneByOne;
  void Prepare(double seconds, int width, int height, std::optional<montage::PixelRect> copied) override {
    Media().Prepare(seconds, width, height, copied);
  }
  [[nodiscard]] bool Prepares() const override { return Media().Prepares(); }
  void PrepareInto(double seconds, int width, int height, montage::PixelRect copied, montage::Image& frame) override {
    Media().PrepareInto(seconds, width, height, copied, frame);
  }
  bool FrameInto(double seconds, int width, int height, montage::PixelRect copied, montage::Image& frame) override {
    const bool done = Media().FrameInto(seconds, width, height, copied, frame);
    written.push_back(done);
    return done;
  }

  std::vector<bool> written;
};

TEST(Renderer, WritesAClipCoveringTheFrameStraightIntoItAsItWouldCopyIt) {
  const ScratchFolder folder("clip-into");
  const std::filesystem::path clip = folder.Path() / "clip.mp4";
  const std::filesystem::path small = folder.Path() / "small.mp4";
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=192x108:rate=10:duration=1", "-pix_fmt", "yuv420p", clip.string()}));
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10:duration=1", "-pix_fmt", "yuv420p", small.string()}));
  // A full-frame layer zoomed to a 160x90 picture placed at (-5, -7), so that the part
  // the 128x72 frame shows begins at an odd column and row of it, under a smaller clip
  // fading in.
  KeyFrame ground;
  ground.PosX = 11.0 / 128;
  ground.PosY = -2.0 / 72;
  ground.Scale = 1.25;
  KeyFrame groundEnd = ground;
  groundEnd.Time = 1.0;
  KeyFrame over;
  over.Scale = 0.5;
  over.Opacity = 0;
  KeyFrame overEnd = over;
  overEnd.Opacity = 1;
  overEnd.Time = 1.0;
  montage::Animation animation;
  animation.inputCount = 2;
  animation.settings.push_back({ground, groundEnd});
  animation.settings.push_back({over, overEnd});
  for (const auto& settings : animation.settings) animation.tracks.emplace_back(settings);
  const auto render = [&](std::shared_ptr<montage::InputMedia> below, std::shared_ptr<montage::InputMedia> above) {
    montage::Renderer renderer(animation, {std::move(below), std::move(above)}, montage::RenderSettings{1.0});
    std::vector<montage::Image> frames;
    for (const double time : {0.0, 0.35, 0.7, 1.0}) frames.push_back(renderer.Render(time, 128, 72));
    return frames;
  };
  const auto into = std::make_shared<Into>(montage::OpenClip(clip));
  const std::vector<montage::Image> written = render(into, montage::OpenClip(small));
  const std::vector<montage::Image> copied =
      render(std::make_shared<OneByOne>(montage::OpenClip(clip)), montage::OpenClip(small));
  EXPECT_EQ(into->written, std::vector<bool>(4, true)) << "written straight into every frame";
  ASSERT_EQ(written.size(), copied.size());
  for (std::size_t k = 0; k < written.size(); ++k) {
    EXPECT_TRUE(std::equal(written[k].Data(), written[k].Data() + 128 * 72, copied[k].Data())) << "frame " << k;
  }
}

}  // namespace
