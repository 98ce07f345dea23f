// RenderVideo: an animation's frames drawn at their plan's times into a video, with the
// caller's hook before each frame it draws.
#include "montage/render_video.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host_test_support.h"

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
  const montage::Image& Frame(double seconds, int /*width*/, int /*height*/) override {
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

}  // namespace
