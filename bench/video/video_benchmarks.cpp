// Throughput of the video writer on a real render: 1280x720 at 30 frames per second of
// the 16-input Brisolen template showing 16 camera-size photos.
//
//   Write/<format>/<seconds>s WriteVideo end to end: drawing, colour conversion,
//                             encoding and writing, at the format's default quality.
//   EncoderAlone/<format>     the very same frames, drawn and converted beforehand and
//                             kept in memory, through the same encoder and muxer with the
//                             same settings: what the encoder itself costs on this content.
//   Draw                      the Renderer alone, for the drawing's share.
//   GifPalette/<way>          a 480x270 GIF of the same render, its palette made and its
//                             frames mapped by the library (libimagequant) and, for
//                             comparison, by FFmpeg's palettegen and paletteuse (ordered
//                             dithering, as the library did before: a copy kept here);
//                             frames per second of palette, mapping and encoding (the
//                             drawing left out, being the same for both), the file's size,
//                             and the SSIM of the mapped frames (what the GIF shows)
//                             against the drawn ones.
//
// Formats: MP4, WebM, GIF and WebP. The summary after the runs sets end to end against
// the encoder alone and checks the goals: MP4 at 60 frames per second or more (twice
// real time) and within 1.25 times the encoder alone on the clock and 1.3 times in
// processor time, a GIF's palette at least 3 times FFmpeg's speed, and the heap a write
// holds the same for 20 and for 200 seconds.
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
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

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
constexpr int kGifWidth = 480;
constexpr int kGifHeight = 270;

// Goals.
constexpr double kGoalFramesPerSecond = 60.0;
constexpr double kGoalOverEncoder = 1.25;          // on the clock
constexpr double kGoalProcessorOverEncoder = 1.3;  // in processor time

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

montage::VideoSettings SettingsFor(VideoFormat format, double seconds, int width = kWidth, int height = kHeight) {
  montage::RenderRequest request;
  request.format = format;
  request.width = width;
  request.height = height;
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
  double fileMegabytes = 0;
  double ssim = 0;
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
    const Span span;
    montage::Renderer renderer(scene.animation, scene.media, montage::RenderSettings{seconds});
    const double heapBefore = HeapBytes();
    heapPeak = 0;
    timings = montage::RenderVideo(file, renderer, settings, [&](const montage::VideoProgress&) {
      heapPeak = std::max(heapPeak, HeapBytes() - heapBefore);
    });
    total += span.Seconds();
    processor += span.Processor();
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

// ---- A GIF's palette ----------------------------------------------------------------------

// FFmpeg's palettegen and paletteuse as the frame converter used them before libimagequant
// (256 colours, Bayer dithering of scale 3, only the changed rectangle mapped again), kept
// here to be measured beside it. Same use as FrameConverter's palette.
class FfmpegPalette {
 public:
  FfmpegPalette(const fs::path& /*file*/, const montage::VideoSettings& settings)
      : width_(settings.width), height_(settings.height), timeBase_(montage::detail::TimeBaseOf(settings.fps)) {}

  void AddPaletteSample(const montage::Image& frame) {
    if (!graph_) {
      graph_.reset(avfilter_graph_alloc());
      source_ = Source("in", width_, height_, AV_PIX_FMT_RGB32);
      AVFilterContext* generator = Filter("palettegen", "max_colors=256:reserve_transparent=0");
      sink_ = Filter("buffersink", "");
      Check(avfilter_link(source_, 0, generator, 0));
      Check(avfilter_link(generator, 0, sink_, 0));
      Check(avfilter_graph_config(graph_.get(), nullptr));
    }
    Check(av_buffersrc_add_frame(source_, Opaque(frame, 0).get()));
  }

  void MakePalette() {
    Check(av_buffersrc_add_frame(source_, nullptr));
    montage::detail::FramePtr palette = montage::detail::NewFrame();
    Check(av_buffersink_get_frame(sink_, palette.get()));
    graph_.reset(avfilter_graph_alloc());
    source_ = Source("in", width_, height_, AV_PIX_FMT_RGB32);
    AVFilterContext* paletteSource = Source("palette", palette->width, palette->height, palette->format);
    AVFilterContext* user = Filter("paletteuse", "dither=bayer:bayer_scale=3:diff_mode=rectangle");
    sink_ = Filter("buffersink", "");
    Check(avfilter_link(source_, 0, user, 0));
    Check(avfilter_link(paletteSource, 0, user, 1));
    Check(avfilter_link(user, 0, sink_, 0));
    Check(avfilter_graph_config(graph_.get(), nullptr));
    palette->pts = 0;
    Check(av_buffersrc_add_frame(paletteSource, palette.get()));
    Check(av_buffersrc_add_frame(paletteSource, nullptr));
  }

  // paletteuse maps each frame as it comes, its palette being known.
  montage::detail::FramePtr Convert(const montage::Image& frame, int index) {
    Check(av_buffersrc_add_frame(source_, Opaque(frame, index).get()));
    montage::detail::FramePtr mapped = montage::detail::NewFrame();
    Check(av_buffersink_get_frame(sink_, mapped.get()));
    return mapped;
  }

 private:
  static void Check(int code) {
    if (code < 0) throw std::runtime_error("FFmpeg's palette filters: " + montage::detail::ErrorText(code));
  }
  montage::detail::FramePtr Opaque(const montage::Image& image, int index) const {
    montage::detail::FramePtr frame = montage::detail::NewFrame();
    frame->format = AV_PIX_FMT_RGB32;
    frame->width = width_;
    frame->height = height_;
    Check(av_frame_get_buffer(frame.get(), 0));
    for (int y = 0; y < height_; ++y) {
      const std::uint32_t* in = image.Data() + static_cast<std::ptrdiff_t>(y) * width_;
      auto* out =
          reinterpret_cast<std::uint32_t*>(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0]);
      for (int x = 0; x < width_; ++x) out[x] = in[x] | 0xFF000000u;
    }
    frame->pts = index;
    return frame;
  }
  AVFilterContext* Source(const char* name, int width, int height, int format) {
    const std::string arguments = "video_size=" + montage::detail::SizeText(width, height) +
                                  ":pix_fmt=" + std::to_string(format) + ":time_base=" + std::to_string(timeBase_.num) +
                                  "/" + std::to_string(timeBase_.den) + ":pixel_aspect=1/1";
    AVFilterContext* context = nullptr;
    Check(avfilter_graph_create_filter(&context, avfilter_get_by_name("buffer"), name, arguments.c_str(), nullptr,
                                       graph_.get()));
    return context;
  }
  AVFilterContext* Filter(const char* filter, const char* arguments) {
    AVFilterContext* context = nullptr;
    Check(
        avfilter_graph_create_filter(&context, avfilter_get_by_name(filter), filter, arguments, nullptr, graph_.get()));
    return context;
  }

  int width_;
  int height_;
  AVRational timeBase_;
  montage::detail::FilterGraphPtr graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
};

// Luma (BT.601 weights) of a drawn frame and of a palette frame.
std::vector<float> Luma(const montage::Image& image) {
  std::vector<float> luma(static_cast<std::size_t>(image.Width()) * static_cast<std::size_t>(image.Height()));
  for (std::size_t i = 0; i < luma.size(); ++i) {
    const std::uint32_t p = image.Data()[i];
    luma[i] = 0.299f * static_cast<float>(p >> 16 & 0xFF) + 0.587f * static_cast<float>(p >> 8 & 0xFF) +
              0.114f * static_cast<float>(p & 0xFF);
  }
  return luma;
}
std::vector<float> Luma(const AVFrame& frame) {
  const auto* palette = reinterpret_cast<const std::uint32_t*>(frame.data[1]);
  std::vector<float> luma(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height));
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const std::uint32_t p = palette[frame.data[0][static_cast<std::ptrdiff_t>(y) * frame.linesize[0] + x]];
      luma[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) + static_cast<std::size_t>(x)] =
          0.299f * static_cast<float>(p >> 16 & 0xFF) + 0.587f * static_cast<float>(p >> 8 & 0xFF) +
          0.114f * static_cast<float>(p & 0xFF);
    }
  }
  return luma;
}

// The mean SSIM of two luma planes over 8x8 windows 4 pixels apart.
double Ssim(const std::vector<float>& a, const std::vector<float>& b, int width, int height) {
  constexpr int kWindow = 8;
  constexpr int kStep = 4;
  constexpr double c1 = (0.01 * 255) * (0.01 * 255);
  constexpr double c2 = (0.03 * 255) * (0.03 * 255);
  double sum = 0;
  int windows = 0;
  for (int top = 0; top + kWindow <= height; top += kStep) {
    for (int left = 0; left + kWindow <= width; left += kStep) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int y = top; y < top + kWindow; ++y) {
        for (int x = left; x < left + kWindow; ++x) {
          const std::size_t i =
              static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
          sa += a[i];
          sb += b[i];
          saa += static_cast<double>(a[i]) * a[i];
          sbb += static_cast<double>(b[i]) * b[i];
          sab += static_cast<double>(a[i]) * b[i];
        }
      }
      constexpr double n = kWindow * kWindow;
      const double ma = sa / n, mb = sb / n;
      const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
      sum += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
      ++windows;
    }
  }
  return windows == 0 ? 1.0 : sum / windows;
}

// A 480x270 GIF written with `Palette` (FrameConverter or FfmpegPalette), timing the palette,
// the mapping and the encoding apart from the drawing.
template <typename Palette>
void BM_GifPalette(benchmark::State& state, const std::string& name) {
  using Clock = std::chrono::steady_clock;
  const Scene& scene = TheScene();
  const montage::VideoSettings settings = SettingsFor(VideoFormat::kGif, kSeconds, kGifWidth, kGifHeight);
  const int frames = settings.frameCount;
  const fs::path file = Scratch() / "palette.gif";
  montage::Renderer renderer(scene.animation, scene.media, montage::RenderSettings{kSeconds});
  montage::Image image(kGifWidth, kGifHeight);
  auto draw = [&](int index) { renderer.RenderInto(image, montage::VideoFrameTime(index, frames)); };
  // The frames the palette is made from, the same for both.
  const std::vector<int> sample = montage::detail::FrameConverter(file, settings).PaletteSample();
  // Seconds spent making the palette (the sample included), mapping and encoding.
  double palette = 0;
  double mapping = 0;
  double encoding = 0;
  double ssim = 0;
  double fileBytes = 0;
  for (auto _ : state) {
    ssim = 0;
    auto timed = [](double& spent, auto&& work) {
      const auto begin = Clock::now();
      work();
      spent += std::chrono::duration<double>(Clock::now() - begin).count();
    };
    std::optional<montage::detail::VideoFile> video;
    std::optional<Palette> converter;
    timed(encoding, [&] { video.emplace(file, settings); });
    timed(palette, [&] { converter.emplace(file, settings); });
    for (const int index : sample) {
      draw(index);
      timed(palette, [&] { converter->AddPaletteSample(image); });
    }
    timed(palette, [&] { converter->MakePalette(); });
    for (int index = 0; index < frames; ++index) {
      draw(index);
      montage::detail::FramePtr mapped;
      timed(mapping, [&] { mapped = converter->Convert(image, index); });
      ssim += Ssim(Luma(image), Luma(*mapped), kGifWidth, kGifHeight);
      timed(encoding, [&] { video->Encode(std::move(mapped)); });
    }
    timed(encoding, [&] {
      video->Finish();
      video->Commit();
    });
    ssim /= frames;
    fileBytes = static_cast<double>(fs::file_size(file));
    fs::remove(file);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["palette_s"] = palette / iterations;
  state.counters["map_s"] = mapping / iterations;
  state.counters["encode_s"] = encoding / iterations;
  SetFrameCounters(state, frames, fileBytes);
  state.counters["ssim"] = ssim;
  Record(name, {(palette + mapping + encoding) / iterations, frames, 0, 0, fileBytes / 1e6, ssim});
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
  benchmark::RegisterBenchmark("GifPalette/FFmpeg", BM_GifPalette<FfmpegPalette>, std::string("GifPalette/FFmpeg"))
      ->Iterations(1)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("GifPalette/libimagequant", BM_GifPalette<montage::detail::FrameConverter>,
                               std::string("GifPalette/libimagequant"))
      ->Iterations(1)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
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
  const Result* ffmpeg = find("GifPalette/FFmpeg");
  const Result* liq = find("GifPalette/libimagequant");
  if (ffmpeg != nullptr && liq != nullptr) {
    std::printf(
        "\n## A %dx%d GIF's palette: palette, mapping and encoding (drawing left out)\n\n"
        "| palette and mapping | fps | file MB | SSIM |\n|---|---|---|---|\n",
        kGifWidth, kGifHeight);
    for (const auto& [label, result] : {std::pair{"FFmpeg palettegen, paletteuse (Bayer)", ffmpeg},
                                        std::pair{"libimagequant palette, ordered dithering of our own", liq}}) {
      std::printf("| %s | %.1f | %.2f | %.4f |\n", label, result->frames / result->seconds, result->fileMegabytes,
                  result->ssim);
    }
    std::printf("\n- libimagequant / FFmpeg speed: %.2f, goal >= 3\n", ffmpeg->seconds / liq->seconds);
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
    std::printf("- MP4 end to end / encoder alone on the clock: %.2f, goal <= %.2f: %s\n", ratio, kGoalOverEncoder,
                ratio <= kGoalOverEncoder ? "met" : "MISSED");
    const double processor = mp4->processorSeconds / alone->processorSeconds;
    std::printf("- MP4 end to end / encoder alone in processor time: %.2f, goal <= %.2f: %s\n", processor,
                kGoalProcessorOverEncoder, processor <= kGoalProcessorOverEncoder ? "met" : "MISSED");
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
