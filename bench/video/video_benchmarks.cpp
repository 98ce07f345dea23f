// Throughput of the video writer on a real render: 1280x720 at 30 frames per second of
// the 16-input Brisolen template showing 16 camera-size photos.
//
//   Write/<format>/<seconds>s WriteVideo end to end: drawing, colour conversion,
//                             encoding and writing, at the format's default quality.
//   EncoderAlone/<format>     the very same frames, drawn and converted beforehand and
//                             kept in memory, through the same encoder and muxer with the
//                             same settings: what the encoder itself costs on this content.
//   Draw                      the Renderer alone, for the drawing's share.
//
// Formats: MP4, WebM, GIF and WebP. The summary after the runs sets end to end against
// the encoder alone and checks the goals: MP4 at 60 frames per second or more (twice
// real time) and within 1.5 times the encoder alone, and the heap a write holds the same
// for 20 and for 200 seconds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../processor_time.h"
#include "built_plugins.h"
#include "encoder_alone.h"
#include "montage/render_video.h"
#include "montage/video_writer.h"

namespace {

namespace fs = std::filesystem;
using montage::VideoFormat;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kFps = 30.0;
constexpr int kInputs = 16;
constexpr int kPhotos = 16;
constexpr int kPhotoWidth = 4000;
constexpr int kPhotoHeight = 3000;
constexpr double kSeconds = 20.0;
constexpr double kLongSeconds = 200.0;

// Goals.
constexpr double kGoalFramesPerSecond = 60.0;
constexpr double kGoalOverEncoder = 1.5;

// A folder for the photos and videos, removed at exit.
const fs::path& Scratch() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "montage-video-benchmarks-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    return fs::path(pattern);
  }();
  return folder;
}

// Value noise: random values on a grid of `cell`-pixel squares, interpolated bilinearly.
class Noise {
 public:
  Noise(int width, int height, int cell, std::uint32_t seed)
      : cell_(cell), columns_(width / cell + 2), values_(static_cast<std::size_t>(columns_) * (height / cell + 2)) {
    for (float& value : values_) {
      seed = seed * 1664525u + 1013904223u;
      value = static_cast<float>(seed >> 8) / 16777216.0f;
    }
  }
  [[nodiscard]] float At(int x, int y) const {
    const float fx = static_cast<float>(x % cell_) / static_cast<float>(cell_);
    const float fy = static_cast<float>(y % cell_) / static_cast<float>(cell_);
    const float* top = &values_[static_cast<std::size_t>(y / cell_) * static_cast<std::size_t>(columns_) +
                                static_cast<std::size_t>(x / cell_)];
    const float* bottom = top + columns_;
    const float upper = top[0] + (top[1] - top[0]) * fx;
    const float lower = bottom[0] + (bottom[1] - bottom[0]) * fx;
    return upper + (lower - upper) * fy;
  }

 private:
  int cell_;
  int columns_;
  std::vector<float> values_;
};

// A camera-size photo: two hues blended by coarse noise, shaded by a gradient and by
// noise at three scales, with grain, so that it has detail at every size it is drawn at
// (neither compressing nor scaling as a flat picture would).
montage::Image Photo(int index) {
  constexpr int kW = kPhotoWidth;
  constexpr int kH = kPhotoHeight;
  montage::Image photo(kW, kH);
  const montage::Colour a = montage::PlaceholderColour(index);
  const montage::Colour b = montage::PlaceholderColour(index + 5);
  const std::uint32_t seed = 0x9E3779B9u * static_cast<std::uint32_t>(index + 1);
  const Noise blend(kW, kH, 700, seed);
  const Noise coarse(kW, kH, 240, seed + 1);
  const Noise middle(kW, kH, 40, seed + 2);
  const Noise fine(kW, kH, 6, seed + 3);
  std::uint32_t grain = seed;
  std::uint32_t* pixel = photo.Data();
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      grain ^= grain << 13;
      grain ^= grain >> 17;
      grain ^= grain << 5;
      const float mix = blend.At(x, y);
      const float light = (0.45f + 0.35f * static_cast<float>(x) / kW + 0.2f * static_cast<float>(y) / kH) *
                          (0.45f + 0.3f * coarse.At(x, y) + 0.15f * middle.At(x, y) + 0.1f * fine.At(x, y));
      const auto noise = static_cast<float>(static_cast<int>(grain >> 28) - 8);
      auto channel = [&](int from, int to) {
        const float value = (static_cast<float>(from) + static_cast<float>(to - from) * mix) * light * 1.6f + noise;
        return static_cast<std::uint32_t>(std::clamp(static_cast<int>(value), 0, 255));
      };
      *pixel++ = 0xFF000000u | channel(a.r, b.r) << 16 | channel(a.g, b.g) << 8 | channel(a.b, b.b);
    }
  }
  return photo;
}

struct Scene {
  montage::Animation animation;
  std::vector<std::shared_ptr<montage::InputMedia>> media;
};

// The Brisolen template with 16 photos, written as PNG files and read back as a host
// reads them.
const Scene& TheScene() {
  static const Scene scene = [] {
    Scene made;
    const BuiltPlugin* brisolen = nullptr;
    for (const BuiltPlugin& plugin : kBuiltPlugins) {
      if (plugin.name == "Brisolen") brisolen = &plugin;
    }
    if (brisolen == nullptr) {
      std::cerr << "video_benchmarks: the Brisolen plug-in is not built\n";
      std::exit(1);
    }
    made.animation = montage::BuildAnimation(montage::Plugin::Load(brisolen->path), kInputs);
    for (int i = 0; i < kPhotos; ++i) {
      const fs::path file = Scratch() / ("photo" + std::to_string(i) + ".png");
      Photo(i).WritePng(file);
      made.media.push_back(montage::PictureMedia(montage::Image::Read(file)));
      fs::remove(file);
    }
    // One pass over the effect makes the halvings the photos are drawn from.
    montage::Renderer renderer(made.animation, made.media, montage::RenderSettings{kSeconds});
    montage::Image frame(kWidth, kHeight);
    for (int k = 0; k <= 20; ++k) renderer.RenderInto(frame, k / 20.0);
    return made;
  }();
  return scene;
}

int FrameCount(double seconds) { return montage::VideoFrameCount(kFps, seconds); }

montage::VideoSettings SettingsFor(VideoFormat format, double seconds) {
  montage::RenderRequest request;
  request.format = format;
  request.width = kWidth;
  request.height = kHeight;
  request.fps = kFps;
  request.seconds = seconds;
  return montage::PlanRender(request).Video();
}

// Bytes of heap in use: every arena's blocks and the mapped ones.
double HeapBytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// What the summary compares, by benchmark name: the fastest repetition (the one the
// other programs on a shared machine disturbed least) and the largest heap.
struct Result {
  double seconds = 0;
  int frames = 0;
  double heapMegabytes = 0;
  double processorSeconds = 0;  // of the whole process: the encoder's threads included
};
std::map<std::string, Result>& Results() {
  static std::map<std::string, Result> results;
  return results;
}
void Record(const std::string& name, const Result& result) {
  const auto [it, added] = Results().emplace(name, result);
  if (added) return;
  it->second.seconds = std::min(it->second.seconds, result.seconds);
  it->second.processorSeconds = std::min(it->second.processorSeconds, result.processorSeconds);
  it->second.heapMegabytes = std::max(it->second.heapMegabytes, result.heapMegabytes);
}

void SetFrameCounters(benchmark::State& state, int frames, double fileBytes) {
  state.counters["frames_per_second"] = benchmark::Counter(
      static_cast<double>(frames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["file_MB"] = fileBytes / 1e6;
}

// ---- End to end ---------------------------------------------------------------------------

void BM_Write(benchmark::State& state, VideoFormat format, double seconds, const std::string& name) {
  const Scene& scene = TheScene();
  const montage::VideoSettings settings = SettingsFor(format, seconds);
  const int frames = settings.frameCount;
  const fs::path file = Scratch() / ("video" + std::string(montage::VideoFormatExtension(format)));
  montage::VideoTimings timings;
  double heapPeak = 0;
  double fileBytes = 0;
  double total = 0;
  double processor = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const double processorBefore = ProcessorSeconds();
    montage::Renderer renderer(scene.animation, scene.media, montage::RenderSettings{seconds});
    const double heapBefore = HeapBytes();
    heapPeak = 0;
    timings = montage::RenderVideo(file, renderer, settings, [&](const montage::VideoProgress&) {
      heapPeak = std::max(heapPeak, HeapBytes() - heapBefore);
    });
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    processor += ProcessorSeconds() - processorBefore;
    fileBytes = static_cast<double>(fs::file_size(file));
    fs::remove(file);
  }
  SetFrameCounters(state, frames, fileBytes);
  state.counters["processor_s"] = processor / static_cast<double>(state.iterations());
  state.counters["draw_s"] = timings.drawSeconds;
  state.counters["convert_s"] = timings.convertSeconds;
  state.counters["encode_s"] = timings.encodeSeconds;
  state.counters["heap_peak_MB"] = heapPeak / 1e6;
  Record(name, {total / static_cast<double>(state.iterations()), frames, heapPeak / 1e6,
                processor / static_cast<double>(state.iterations())});
}

// ---- The encoder alone --------------------------------------------------------------------

// Every frame of the clip drawn and converted as WriteVideo converts it, kept in memory.
std::vector<montage::detail::FramePtr> SceneFrames(VideoFormat format, double seconds) {
  const Scene& scene = TheScene();
  const montage::VideoSettings settings = SettingsFor(format, seconds);
  montage::Renderer renderer(scene.animation, scene.media, montage::RenderSettings{seconds});
  return ConvertedFrames(Scratch() / ("unused" + std::string(montage::VideoFormatExtension(format))), settings,
                         [&](int index, montage::Image& image) {
                           renderer.RenderInto(image, montage::VideoFrameTime(index, settings.frameCount));
                         });
}

void BM_EncoderAlone(benchmark::State& state, VideoFormat format, const std::string& name) {
  const montage::VideoSettings settings = SettingsFor(format, kSeconds);
  const std::vector<montage::detail::FramePtr> frames = SceneFrames(format, kSeconds);
  const fs::path file = Scratch() / ("alone" + std::string(montage::VideoFormatExtension(format)));
  double fileBytes = 0;
  double total = 0;
  double processor = 0;
  for (auto _ : state) {
    const EncoderRun run = EncodeAlone(file, settings, frames);
    total += run.seconds;
    processor += run.processorSeconds;
    fileBytes = run.fileBytes;
  }
  SetFrameCounters(state, settings.frameCount, fileBytes);
  state.counters["processor_s"] = processor / static_cast<double>(state.iterations());
  Record(name, {total / static_cast<double>(state.iterations()), settings.frameCount, 0,
                processor / static_cast<double>(state.iterations())});
}

// ---- Drawing alone ------------------------------------------------------------------------

void BM_Draw(benchmark::State& state) {
  const Scene& scene = TheScene();
  const int frames = FrameCount(kSeconds);
  montage::Renderer renderer(scene.animation, scene.media, montage::RenderSettings{kSeconds});
  montage::Image frame(kWidth, kHeight);
  for (auto _ : state) {
    for (int index = 0; index < frames; ++index) {
      renderer.RenderInto(frame, montage::VideoFrameTime(index, frames));
      benchmark::DoNotOptimize(frame.Data());
    }
  }
  SetFrameCounters(state, frames, 0);
  state.counters.erase("file_MB");
}

void Register() {
  struct Format {
    VideoFormat format;
    const char* name;
  };
  const Format formats[] = {{VideoFormat::kMp4, "MP4"},
                            {VideoFormat::kWebM, "WebM"},
                            {VideoFormat::kGif, "GIF"},
                            {VideoFormat::kWebP, "WebP"}};
  benchmark::RegisterBenchmark("Draw", BM_Draw)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
  for (const Format& f : formats) {
    const std::string alone = std::string("EncoderAlone/") + f.name;
    const std::string write = std::string("Write/") + f.name + "/20s";
    benchmark::RegisterBenchmark(alone.c_str(), BM_EncoderAlone, f.format, alone)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(write.c_str(), BM_Write, f.format, kSeconds, write)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("Write/MP4/200s", BM_Write, VideoFormat::kMp4, kLongSeconds,
                               std::string("Write/MP4/200s"))
      ->Iterations(1)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
}

void PrintSummary() {
  const std::map<std::string, Result>& results = Results();
  auto find = [&](const std::string& name) -> const Result* {
    const auto it = results.find(name);
    return it == results.end() ? nullptr : &it->second;
  };
  std::printf("\n## Video writer, 1280x720 at 30 fps, Brisolen with 16 photos (fastest repetition)\n\n");
  std::printf(
      "| format | end to end fps | encoder alone fps | end to end / encoder alone | processor time, end to end / "
      "encoder alone |\n|---|---|---|---|---|\n");
  for (const char* format : {"MP4", "WebM", "GIF", "WebP"}) {
    const Result* write = find(std::string("Write/") + format + "/20s");
    const Result* alone = find(std::string("EncoderAlone/") + format);
    if (write == nullptr || alone == nullptr) continue;
    std::printf("| %s | %.1f | %.1f | %.2f | %.2f |\n", format, write->frames / write->seconds,
                alone->frames / alone->seconds, write->seconds / alone->seconds,
                write->processorSeconds / alone->processorSeconds);
  }
  const Result* mp4 = find("Write/MP4/20s");
  const Result* alone = find("EncoderAlone/MP4");
  const Result* longer = find("Write/MP4/200s");
  std::printf(
      "\nProcessor time counts every thread of the process: on a machine shared with other programs it shows the\n"
      "writer's own cost when the times on the clock do not.\n\n");
  if (mp4 != nullptr) {
    const double fps = mp4->frames / mp4->seconds;
    std::printf("- MP4 end to end: %.1f fps, goal >= %.0f: %s\n", fps, kGoalFramesPerSecond,
                fps >= kGoalFramesPerSecond ? "met" : "MISSED");
  }
  if (mp4 != nullptr && alone != nullptr) {
    const double ratio = mp4->seconds / alone->seconds;
    std::printf("- MP4 end to end / encoder alone: %.2f, goal <= %.1f: %s\n", ratio, kGoalOverEncoder,
                ratio <= kGoalOverEncoder ? "met" : "MISSED");
  }
  if (mp4 != nullptr && longer != nullptr) {
    std::printf("- heap held while writing: %.1f MB for %.0f s, %.1f MB for %.0f s\n", mp4->heapMegabytes, kSeconds,
                longer->heapMegabytes, kLongSeconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Register();
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(Scratch(), ignored);
  return 0;
}
