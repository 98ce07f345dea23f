// Project frames: each scene drawn by a renderer of its own, blended in transitions.
#include "montage/project_render.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "montage/title.h"
#include "project_write.h"

namespace montage {

namespace fs = std::filesystem;

namespace {

// How long a title's text takes to fade in and out, at most: a quarter of the card each.
constexpr double kTitleFadeSeconds = 0.6;

// `into` = `into` * (1 - weight) + `from` * weight, channel by channel, for opaque
// premultiplied pixels; weight in 0..1, to the nearest 1/256.
void Mix(Image& into, const Image& from, double weight) {
  const auto w = static_cast<std::uint32_t>(std::lround(std::clamp(weight, 0.0, 1.0) * 256));
  const std::uint32_t keep = 256 - w;
  std::uint32_t* out = into.Data();
  const std::uint32_t* in = from.Data();
  const std::size_t count = static_cast<std::size_t>(into.Width()) * static_cast<std::size_t>(into.Height());
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t a = out[k];
    const std::uint32_t b = in[k];
    // Red and blue together, then alpha and green: two lanes of 8 bits in 32.
    const std::uint32_t rb = (((a & 0x00ff00ffu) * keep + (b & 0x00ff00ffu) * w + 0x00800080u) >> 8) & 0x00ff00ffu;
    const std::uint32_t ag =
        ((((a >> 8) & 0x00ff00ffu) * keep + ((b >> 8) & 0x00ff00ffu) * w + 0x00800080u) & 0xff00ff00u);
    out[k] = rb | ag;
  }
}

// One scene being drawn: its renderer (media open) and, for a title card, its text.
class SceneDrawer {
 public:
  SceneDrawer(const PlannedScene& scene, int width, int height, const MediaWarning& warn) : scene_(scene) {
    if (scene.animation) {
      const Fit fit = scene.scene.IsTitle() ? Fit::kCover : scene.scene.fit;
      std::vector<std::shared_ptr<InputMedia>> media =
          OpenInputMedia(*scene.animation, scene.media, ClipOptions{scene.scene.loopClips, 0, warn}, width, height);
      renderer_.emplace(*scene.animation, std::move(media), RenderSettings{scene.mediaSeconds, fit});
    }
  }

  void Draw(Image& frame, int index) {
    if (renderer_)
      renderer_->RenderInto(frame, scene_.EffectTime(index));
    else
      frame.Fill(scene_.scene.colour);
    if (!scene_.scene.IsTitle()) return;
    // The title's text fades in and out over the card.
    const int n = scene_.frameCount;
    const double local = index - scene_.firstFrame;
    const double fps = n / scene_.mediaSeconds;
    const double fade = std::max(1.0, std::min(kTitleFadeSeconds * fps, n / 4.0));
    const double opacity = std::min({1.0, (local + 1) / fade, (n - local) / fade});
    DrawTitle(frame, TitleText{scene_.scene.title, scene_.scene.subtitle}, opacity);
  }

 private:
  const PlannedScene& scene_;
  std::optional<Renderer> renderer_;
};

}  // namespace

struct ProjectFrames::Impl {
  const ProjectPlan& plan;
  MediaWarning warn;
  std::map<int, std::unique_ptr<SceneDrawer>> open;  // by scene index
  Image scratch;

  SceneDrawer& Drawer(int scene) {
    std::unique_ptr<SceneDrawer>& drawer = open[scene];
    if (!drawer) {
      drawer = std::make_unique<SceneDrawer>(plan.scenes[scene], plan.render.width, plan.render.height, warn);
    }
    return *drawer;
  }
};

ProjectFrames::ProjectFrames(const ProjectPlan& plan, MediaWarning warn)
    : impl_(std::make_unique<Impl>(Impl{plan, std::move(warn), {}, {}})) {}
ProjectFrames::ProjectFrames(ProjectFrames&&) noexcept = default;
ProjectFrames& ProjectFrames::operator=(ProjectFrames&&) noexcept = default;
ProjectFrames::~ProjectFrames() = default;

void ProjectFrames::RenderInto(Image& frame, int index) {
  Impl& impl = *impl_;
  const std::vector<int> scenes = impl.plan.ScenesAt(index);
  // Scenes out of sight let go of their media.
  std::erase_if(impl.open, [&](const auto& entry) { return std::ranges::find(scenes, entry.first) == scenes.end(); });
  if (scenes.empty()) {
    frame.Fill(Colour{0, 0, 0, 255});
    return;
  }
  const int last = scenes.back();
  if (scenes.size() == 1) {
    impl.Drawer(last).Draw(frame, index);
    return;
  }
  // A transition into `last` from the scene before.
  const PlannedScene& into = impl.plan.scenes[last];
  const int before = scenes.front();
  const double u = (index - into.firstFrame + 0.5) / into.transitionFrames;
  const Transition& transition = into.scene.transition;
  if (transition.kind == TransitionKind::kCrossfade) {
    impl.Drawer(before).Draw(frame, index);
    if (impl.scratch.Width() != frame.Width() || impl.scratch.Height() != frame.Height()) {
      impl.scratch = Image(frame.Width(), frame.Height());
    }
    impl.Drawer(last).Draw(impl.scratch, index);
    Mix(frame, impl.scratch, u);
    return;
  }
  // A fade: the scene before fades to the colour over the first half, the next rises
  // from it over the second.
  if (impl.scratch.Width() != frame.Width() || impl.scratch.Height() != frame.Height()) {
    impl.scratch = Image(frame.Width(), frame.Height());
  }
  impl.scratch.Fill(transition.colour);
  if (u < 0.5) {
    impl.Drawer(before).Draw(frame, index);
    Mix(frame, impl.scratch, 2 * u);
  } else {
    impl.Drawer(last).Draw(frame, index);
    Mix(frame, impl.scratch, 2 * (1 - u));
  }
}

VideoTimings WriteProjectFrames(const fs::path& file, const ProjectPlan& plan, const VideoSettings& settings,
                                int firstFrame, const std::function<void(const ProjectProgress&)>& progress,
                                const std::atomic<bool>* cancel, const BeforeFrame& beforeFrame,
                                const MediaWarning& warn) {
  ProjectFrames frames(plan, warn);
  const int sceneCount = static_cast<int>(plan.scenes.size());
  return WriteVideo(
      file, settings,
      [&](int index, Image& frame) {
        if (beforeFrame) beforeFrame(firstFrame + index);
        frames.RenderInto(frame, firstFrame + index);
      },
      [&](const VideoProgress& done) {
        if (!progress) return;
        const std::vector<int> scenes = plan.ScenesAt(firstFrame + std::min(done.framesDone, done.frameCount - 1));
        progress(ProjectProgress{scenes.empty() ? sceneCount : scenes.back() + 1, sceneCount, done.framesDone,
                                 done.frameCount, done.elapsedSeconds});
      },
      cancel);
}

VideoTimings RenderProject(const fs::path& file, const ProjectPlan& plan,
                           const std::function<void(const ProjectProgress&)>& progress, const std::atomic<bool>* cancel,
                           const BeforeFrame& beforeFrame, const MediaWarning& warn) {
  return WriteProjectFrames(file, plan, plan.render.Video(), 0, progress, cancel, beforeFrame, warn);
}

}  // namespace montage
