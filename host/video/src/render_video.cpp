// The media of a montage's inputs, and its animation written as a video.
#include "montage/render_video.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "montage/pictures.h"

namespace montage {

namespace fs = std::filesystem;

namespace {

// The largest Scale an input is drawn at, capped where decoding more would only cost:
// four times the frame is more than any zoom of the templates.
double LargestScale(const Track& track) {
  double largest = 0;
  for (const KeyFrame& frame : track.KeyFrames()) {
    if (std::isfinite(frame.Scale)) largest = std::max(largest, std::abs(frame.Scale));
  }
  return std::min(largest, 4.0);
}

// One clip playback shown by several inputs that start it at the same moment: they show
// the same frame at every time, so one decoder serves them all. Each input gets a view;
// the clip is suspended only when every view is out of sight.
class SharedClip {
 public:
  explicit SharedClip(std::shared_ptr<InputMedia> clip) : clip_(std::move(clip)) {}
  InputMedia& Clip() { return *clip_; }
  [[nodiscard]] const InputMedia& Clip() const { return *clip_; }
  void Shown() { ++shown_; }
  void Hidden() {
    if (--shown_ == 0) clip_->Suspend();
  }

 private:
  std::shared_ptr<InputMedia> clip_;
  int shown_ = 0;  // views on screen
};

class SharedClipView final : public InputMedia {
 public:
  explicit SharedClipView(std::shared_ptr<SharedClip> shared) : shared_(std::move(shared)) {}
  ~SharedClipView() override {
    if (shown_) shared_->Hidden();
  }
  SharedClipView(const SharedClipView&) = delete;
  SharedClipView& operator=(const SharedClipView&) = delete;

  [[nodiscard]] int Width() const override { return shared_->Clip().Width(); }
  [[nodiscard]] int Height() const override { return shared_->Clip().Height(); }
  const Image& Frame(double seconds, int width, int height, std::optional<PixelRect> copied = std::nullopt) override {
    if (!shown_) shared_->Shown();
    shown_ = true;
    return shared_->Clip().Frame(seconds, width, height, copied);
  }
  void Prepare(double seconds, int width, int height, std::optional<PixelRect> copied = std::nullopt) override {
    shared_->Clip().Prepare(seconds, width, height, copied);
  }
  void PrepareInto(double seconds, int width, int height, PixelRect copied, Image& frame) override {
    shared_->Clip().PrepareInto(seconds, width, height, copied, frame);
  }
  bool FrameInto(double seconds, int width, int height, PixelRect copied, Image& frame) override {
    if (!shown_) shared_->Shown();
    shown_ = true;
    return shared_->Clip().FrameInto(seconds, width, height, copied, frame);
  }
  [[nodiscard]] bool Prepares() const override { return shared_->Clip().Prepares(); }
  void ShownUntil(double seconds) override { shared_->Clip().ShownUntil(seconds); }
  void Suspend() override {
    if (shown_) shared_->Hidden();
    shown_ = false;
  }

 private:
  std::shared_ptr<SharedClip> shared_;
  bool shown_ = false;
};

}  // namespace

std::vector<std::shared_ptr<InputMedia>> OpenInputMedia(const Animation& animation, const std::vector<fs::path>& files,
                                                        const ClipOptions& clips, int frameWidth, int frameHeight) {
  std::vector<std::shared_ptr<InputMedia>> media;
  if (files.empty()) return media;
  // Per picture file, the largest rectangle an input draws it into: decoded to cover it.
  std::vector<double> largest(files.size(), 0.0);
  for (std::size_t index = 0; index < animation.tracks.size(); ++index) {
    double& scale = largest[index % files.size()];
    scale = std::max(scale, LargestScale(animation.tracks[index]));
  }
  std::map<std::size_t, std::shared_ptr<InputMedia>> pictures;
  DecodedPictures decoded(PictureBudgetFor(frameWidth, frameHeight));
  // Clips by file and the effect time their inputs first appear at.
  std::map<std::pair<std::size_t, double>, std::shared_ptr<SharedClip>> playing;
  const std::size_t inputs = std::max<std::size_t>(animation.tracks.size(), 1);
  for (std::size_t index = 0; index < inputs; ++index) {
    const std::size_t which = index % files.size();
    const fs::path& file = files[which];
    if (!IsPictureFile(file)) {
      const double start =
          index < animation.tracks.size() && !animation.tracks[index].Empty() ? animation.tracks[index].Start() : 0;
      std::shared_ptr<SharedClip>& shared = playing[{which, start}];
      if (!shared) shared = std::make_shared<SharedClip>(OpenClip(file, clips));
      media.push_back(std::make_shared<SharedClipView>(shared));
      continue;
    }
    std::shared_ptr<InputMedia>& picture = pictures[which];
    if (!picture) {
      const auto side = [&](int frame) { return static_cast<int>(std::ceil(frame * largest[which])); };
      picture = decoded.Open(file, side(frameWidth), side(frameHeight));
    }
    media.push_back(picture);
  }
  return media;
}

VideoTimings RenderVideo(const fs::path& file, Renderer& renderer, const VideoSettings& settings,
                         const std::function<void(const VideoProgress&)>& progress, const std::atomic<bool>* cancel,
                         const BeforeFrame& beforeFrame) {
  const int count = settings.frameCount;
  return WriteVideo(
      file, settings,
      [&](int index, Image& frame) {
        if (beforeFrame) beforeFrame(index);
        renderer.RenderInto(frame, VideoFrameTime(index, count));
      },
      progress, cancel);
}

}  // namespace montage
