// A montage end to end: 16 clips of 1080p H.264 (10 s of FFmpeg's test pictures each)
// and a soundtrack into a 20-second 1280x720 30 fps MP4 of the 16-input Brisolen, as
// `montage-host render` makes it: clips decoded forward and scaled as they are drawn,
// frames drawn, converted and encoded, the sound resampled and muxed. It reports frames
// per second end to end, the share of decoding, drawing, converting and encoding, and
// the peak memory of the same render with 16 clips and with 64 (one process each).
// Goals: 30 frames per second or more; peak memory the same for 16 and 64 clips.
//
// PeakMemoryOfInputs: the peak memory of a render of Brisolen (1280x720, 10 s at 10
// frames per second) whose 16, 100 or 1000 inputs show 10950x10950 PNGs (a file of a few
// hundred kilobytes that would take 480 MB decoded whole), a file of its own for each
// of the first kPictureFiles inputs and those files again for the others (decoding
// such a PNG takes seconds, so a thousand of them would take the better part of an
// hour), or all show one 1080p clip; beside it the same render of placeholder
// cards, which is what the process costs without media. Goal: the pictures' and the
// clip's peaks stay within the cards' peak plus the pictures' budget
// (PictureBudgetFor) and do not grow with the number of inputs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../processor_time.h"
#include "bench_files.h"
#include "built_plugins.h"
#include "montage/pictures.h"
#include "montage/render_video.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kFps = 30;
constexpr double kSeconds = 20;
constexpr int kDistinctClips = 4;

const fs::path& Folder() { return BenchFolder(); }

// `count` clip files: a few distinct 1080p clips (test pictures in different hues),
// copied under as many names as asked, so that every input has a file of its own.
std::vector<fs::path> Clips(int count) {
  std::vector<fs::path> files;
  for (int k = 0; k < count; ++k) {
    const fs::path file = Folder() / ("clip" + std::to_string(k) + ".mp4");
    if (!fs::exists(file)) {
      if (k < kDistinctClips) {
        RunFfmpeg("-f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -vf hue=h=" + std::to_string(k * 90) +
                  " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + file.string() + "'");
      } else {
        fs::copy_file(Folder() / ("clip" + std::to_string(k % kDistinctClips) + ".mp4"), file);
      }
    }
    files.push_back(file);
  }
  return files;
}

fs::path Soundtrack() {
  const fs::path file = Folder() / "music.m4a";
  if (!fs::exists(file)) RunFfmpeg("-f lavfi -i sine=frequency=330:duration=25 -c:a aac '" + file.string() + "'");
  return file;
}

montage::Animation Brisolen(int inputs) {
  for (const BuiltPlugin& plugin : kBuiltPlugins) {
    if (plugin.name == "Brisolen") return montage::BuildAnimation(montage::Plugin::Load(plugin.path), inputs);
  }
  throw std::runtime_error("the Brisolen plug-in is not built");
}

// Media that times the Frame and Prepare calls of the media it wraps: the decoding and
// scaling of a clip, apart from the drawing, in thread seconds (Prepare runs on the
// renderer's helper threads, several at once).
class Timed final : public montage::InputMedia {
 public:
  Timed(std::shared_ptr<montage::InputMedia> media, std::atomic<double>& seconds)
      : media_(std::move(media)), seconds_(seconds) {}
  [[nodiscard]] int Width() const override { return media_->Width(); }
  [[nodiscard]] int Height() const override { return media_->Height(); }
  const montage::Image& Frame(double seconds, int width, int height) override {
    const auto start = std::chrono::steady_clock::now();
    const montage::Image& frame = media_->Frame(seconds, width, height);
    Add(start);
    return frame;
  }
  void Prepare(double seconds, int width, int height) override {
    const auto start = std::chrono::steady_clock::now();
    media_->Prepare(seconds, width, height);
    Add(start);
  }
  [[nodiscard]] bool Prepares() const override { return media_->Prepares(); }
  void Suspend() override { media_->Suspend(); }

 private:
  void Add(std::chrono::steady_clock::time_point start) {
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double seen = seconds_.load();
    while (!seconds_.compare_exchange_weak(seen, seen + spent)) {
    }
  }

  std::shared_ptr<montage::InputMedia> media_;
  std::atomic<double>& seconds_;
};

struct Render {
  double seconds = 0;
  double processorSeconds = 0;
  double decodeSeconds = 0;
  montage::VideoTimings timings;
};

Render RenderMontage(int clips, const fs::path& out) {
  montage::Animation animation = Brisolen(clips);
  Render result;
  std::atomic<double> decodeSeconds = 0;
  std::vector<std::shared_ptr<montage::InputMedia>> media;
  for (std::shared_ptr<montage::InputMedia>& clip :
       montage::OpenInputMedia(animation, Clips(clips), {}, kWidth, kHeight)) {
    media.push_back(std::make_shared<Timed>(std::move(clip), decodeSeconds));
  }
  montage::Renderer renderer(std::move(animation), std::move(media), montage::RenderSettings{kSeconds});
  montage::RenderRequest request;
  request.format = montage::VideoFormat::kMp4;
  request.width = kWidth;
  request.height = kHeight;
  request.fps = kFps;
  request.seconds = kSeconds;
  request.audio = Soundtrack();
  const montage::RenderPlan plan = montage::PlanRender(request);
  const auto start = std::chrono::steady_clock::now();
  const double processorBefore = ProcessorSeconds();
  result.timings = montage::RenderVideo(out, renderer, plan.Video());
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.processorSeconds = ProcessorSeconds() - processorBefore;
  result.decodeSeconds = decodeSeconds;
  return result;
}

void BM_SixteenClipsWithSoundInto720p(benchmark::State& state) {
  (void)Clips(16);
  (void)Soundtrack();
  const int frames = montage::VideoFrameCount(kFps, kSeconds);
  Render last;
  for (auto _ : state) {
    last = RenderMontage(16, Folder() / "montage.mp4");
    state.SetIterationTime(last.seconds);
  }
  state.counters["frames_per_second"] = frames / last.seconds;
  // Clips decode and scale on the renderer's helper threads and in its drawing calls:
  // decode_s is their thread seconds, frames_s the drawing thread's time in its calls
  // (drawing, and waiting for the helpers); cores is the processor time over the wall.
  state.counters["decode_s"] = last.decodeSeconds;
  state.counters["frames_s"] = last.timings.drawSeconds;
  state.counters["processor_s"] = last.processorSeconds;
  state.counters["cores"] = last.processorSeconds / last.seconds;
  state.counters["convert_s"] = last.timings.convertSeconds;
  state.counters["encode_s"] = last.timings.encodeSeconds;
}
BENCHMARK(BM_SixteenClipsWithSoundInto720p)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The peak resident memory of the render with `clips` clips, in a process of its own so
// that neither run inherits the other's heap.
double PeakMegabytes(int clips) {
  (void)Clips(clips);
  (void)Soundtrack();
  return ChildPeakMegabytes([&] { RenderMontage(clips, Folder() / ("peak" + std::to_string(clips) + ".mp4")); });
}

void BM_PeakMemory16And64Clips(benchmark::State& state) {
  double sixteen = 0;
  double sixtyFour = 0;
  for (auto _ : state) {
    sixteen = PeakMegabytes(16);
    sixtyFour = PeakMegabytes(64);
  }
  state.counters["peak_MiB_16_clips"] = sixteen;
  state.counters["peak_MiB_64_clips"] = sixtyFour;
  state.counters["ratio_64_to_16"] = sixtyFour / sixteen;
}
BENCHMARK(BM_PeakMemory16And64Clips)->Unit(benchmark::kSecond)->Iterations(1);

// Picture files at most of PeakMemoryOfInputs.
constexpr int kPictureFiles = 100;

// `count` names of one 10950x10950 PNG (hard links), so that every input has a file of
// its own to decode.
std::vector<fs::path> HugePictures(int count) {
  const fs::path original = Folder() / "huge.png";
  if (!fs::exists(original)) {
    RunFfmpeg("-f lavfi -i color=c=0x3070b0:s=10950x10950 -frames:v 1 '" + original.string() + "'");
  }
  std::vector<fs::path> files;
  for (int k = 0; k < count; ++k) {
    const fs::path file = Folder() / ("huge" + std::to_string(k) + ".png");
    if (!fs::exists(file)) fs::create_hard_link(original, file);
    files.push_back(file);
  }
  return files;
}

// The peak memory of a 10 s render of Brisolen with `inputs` inputs showing `files`
// (none: placeholder cards), in MiB.
double PeakOfInputs(int inputs, const std::vector<fs::path>& files) {
  return ChildPeakMegabytes([&] {
    montage::Animation animation = Brisolen(inputs);
    std::vector<std::shared_ptr<montage::InputMedia>> media =
        montage::OpenInputMedia(animation, files, {}, kWidth, kHeight);
    montage::Renderer renderer(std::move(animation), std::move(media), montage::RenderSettings{10.0});
    montage::RenderRequest request;
    request.format = montage::VideoFormat::kMp4;
    request.width = kWidth;
    request.height = kHeight;
    request.fps = 10;
    request.seconds = 10;
    montage::RenderVideo(Folder() / "inputs.mp4", renderer, montage::PlanRender(request).Video());
  });
}

void BM_PeakMemoryOfInputs(benchmark::State& state) {
  const int inputs = static_cast<int>(state.range(0));
  const std::vector<fs::path> pictures = HugePictures(std::min(inputs, kPictureFiles));
  const std::vector<fs::path> clip = Clips(1);
  double cards = 0;
  double picturesPeak = 0;
  double clipPeak = 0;
  for (auto _ : state) {
    cards = PeakOfInputs(inputs, {});
    picturesPeak = PeakOfInputs(inputs, pictures);
    clipPeak = PeakOfInputs(inputs, clip);
  }
  const double budget = static_cast<double>(montage::PictureBudgetFor(kWidth, kHeight)) / (1 << 20);
  state.counters["cards_peak_MiB"] = cards;
  state.counters["pictures_peak_MiB"] = picturesPeak;
  state.counters["clip_peak_MiB"] = clipPeak;
  state.counters["picture_budget_MiB"] = budget;
  state.counters["pictures_within_bound"] = picturesPeak <= cards + budget ? 1 : 0;
}
BENCHMARK(BM_PeakMemoryOfInputs)->Arg(16)->Arg(100)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemoveBenchFolder();
  montage::ReleaseDrawingCaches();
  return 0;
}
