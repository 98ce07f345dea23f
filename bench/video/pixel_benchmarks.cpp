// The video library's whole-frame pixel loops, on frames in the cache and out of it.
//
//   Halve/<where>         a 1080p yuv420p clip frame halved twice (HalvedYuv420), as a
//                         clip drawn at a quarter of its size is
//   RgbFromYuv420/<where> a 1080p yuv420p clip frame converted to the renderer's pixels
//   ScalePart/<where>     the part a 1280x720 frame shows of a 1080p clip frame drawn at
//                         1677x944 (a full-frame clip zoomed to 1.31, standing still),
//                         scaled there in YUV and converted (ScaledYuv420Part)
//   ToYuv420/<where>      a drawn 720p frame converted for the encoder
//   Read/<size>           the floor for a frame out of the cache: reading each byte of
//                         it once, summed so that the reads stay
//
// <where>: "warm" works on one frame over and over (it stays in the cache); "cold"
// cycles through frames that together are far larger than the last-level cache, as a
// render meets them: a decoder wrote the clip frame frames ago, and the drawing thread
// the finished one on another core. Times are per frame; a cold one set against Read's
// for the same frame size shows how far the loop is from the memory's pace.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ffmpeg_headers.h"
#include "rgb_from_yuv420.h"
#include "yuv420.h"
#include "yuv_halving.h"
#include "yuv_scaling.h"

namespace {

constexpr int kClipWidth = 1920;
constexpr int kClipHeight = 1080;
constexpr int kDrawnWidth = 1280;
constexpr int kDrawnHeight = 720;
// Frames cycled through cold: 144 MB of clip frames, 177 MB of drawn ones, several times
// a last-level cache of 32 MB.
constexpr int kColdFrames = 48;

// `count` bytes in a pattern that is neither flat nor periodic.
std::vector<std::uint8_t> Bytes(std::size_t count, unsigned seed) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// yuv420p clip frames, in AVFrames pointing into memory kept here.
class ClipFrames {
 public:
  explicit ClipFrames(int count) {
    const std::size_t luma = static_cast<std::size_t>(kClipWidth) * kClipHeight;
    for (int k = 0; k < count; ++k) {
      bytes_.push_back(Bytes(luma * 3 / 2, static_cast<unsigned>(k)));
      montage::detail::FramePtr frame = montage::detail::NewFrame();
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = kClipWidth;
      frame->height = kClipHeight;
      std::uint8_t* data = bytes_.back().data();
      frame->data[0] = data;
      frame->data[1] = data + luma;
      frame->data[2] = data + luma + luma / 4;
      frame->linesize[0] = kClipWidth;
      frame->linesize[1] = frame->linesize[2] = kClipWidth / 2;
      frames_.push_back(std::move(frame));
    }
  }
  [[nodiscard]] const AVFrame& operator[](std::size_t k) const { return *frames_[k % frames_.size()]; }
  [[nodiscard]] const std::vector<std::uint8_t>& BytesOf(std::size_t k) const { return bytes_[k % bytes_.size()]; }

 private:
  std::vector<std::vector<std::uint8_t>> bytes_;
  std::vector<montage::detail::FramePtr> frames_;
};

// Drawn frames: opaque 0xAARRGGBB words.
std::vector<std::vector<std::uint32_t>> DrawnFrames(int count) {
  std::vector<std::vector<std::uint32_t>> frames;
  const std::size_t pixels = static_cast<std::size_t>(kDrawnWidth) * kDrawnHeight;
  for (int k = 0; k < count; ++k) {
    const std::vector<std::uint8_t> bytes = Bytes(pixels * 4, static_cast<unsigned>(100 + k));
    std::vector<std::uint32_t> frame(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
      frame[i] = 0xFF000000u | static_cast<std::uint32_t>(bytes[4 * i]) << 16 |
                 static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 | bytes[4 * i + 2];
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

int FramesFor(const benchmark::State& state) { return state.range(0) != 0 ? kColdFrames : 1; }

// Sums every byte of `bytes` eight at a time: a read of each cache line once.
std::uint64_t Sum(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i + 8 <= count; i += 8) {
    std::uint64_t word = 0;
    __builtin_memcpy(&word, bytes + i, 8);
    sum += word;
  }
  return sum;
}

void BM_ReadClipFrame(benchmark::State& state) {
  const ClipFrames frames(kColdFrames);
  std::size_t k = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t>& bytes = frames.BytesOf(k++);
    benchmark::DoNotOptimize(Sum(bytes.data(), bytes.size()));
  }
}
BENCHMARK(BM_ReadClipFrame)->Name("Read/1080p_yuv420p")->Unit(benchmark::kMillisecond);

void BM_ReadDrawnFrame(benchmark::State& state) {
  const std::vector<std::vector<std::uint32_t>> frames = DrawnFrames(kColdFrames);
  std::size_t k = 0;
  for (auto _ : state) {
    const std::vector<std::uint32_t>& frame = frames[k++ % frames.size()];
    benchmark::DoNotOptimize(Sum(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size() * 4));
  }
}
BENCHMARK(BM_ReadDrawnFrame)->Name("Read/720p_bgra")->Unit(benchmark::kMillisecond);

void BM_Halve(benchmark::State& state) {
  const ClipFrames frames(FramesFor(state));
  montage::detail::HalvedYuv420 halved;
  std::size_t k = 0;
  for (auto _ : state) {
    halved.Halve(frames[k++], 2);
    benchmark::DoNotOptimize(halved.Planes()[0][0]);
  }
}
BENCHMARK(BM_Halve)->Name("Halve")->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RgbFromYuv420(benchmark::State& state) {
  const ClipFrames frames(FramesFor(state));
  std::vector<std::uint32_t> out(static_cast<std::size_t>(kClipWidth) * kClipHeight);
  const montage::detail::YuvMatrix matrix{sws_getCoefficients(SWS_CS_ITU709), false};
  std::size_t k = 0;
  for (auto _ : state) {
    const AVFrame& frame = frames[k++];
    montage::detail::RgbFromYuv420(frame.data, frame.linesize, kClipWidth, kClipHeight, matrix, out.data(), kClipWidth);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_RgbFromYuv420)->Name("RgbFromYuv420")->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScalePart(benchmark::State& state) {
  const ClipFrames frames(FramesFor(state));
  constexpr int kDrawnClipWidth = 1677;
  constexpr int kDrawnClipHeight = 944;
  const montage::PixelRect part{10, 221, kDrawnWidth, kDrawnHeight};
  std::vector<std::uint32_t> out(static_cast<std::size_t>(kDrawnClipWidth) * kDrawnClipHeight);
  const montage::detail::YuvMatrix matrix{sws_getCoefficients(SWS_CS_ITU709), false};
  montage::detail::ScaledYuv420Part scaled;
  std::size_t k = 0;
  for (auto _ : state) {
    const AVFrame& frame = frames[k++];
    scaled.Scale(frame.data, frame.linesize, kClipWidth, kClipHeight, kDrawnClipWidth, kDrawnClipHeight, part);
    const montage::PixelRect made = scaled.Made();
    montage::detail::RgbFromYuv420(scaled.Planes(), scaled.Strides(), made.width, made.height, matrix,
                                   out.data() + static_cast<std::ptrdiff_t>(made.y) * kDrawnClipWidth + made.x,
                                   kDrawnClipWidth);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_ScalePart)->Name("ScalePart")->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ToYuv420(benchmark::State& state) {
  const std::vector<std::vector<std::uint32_t>> frames = DrawnFrames(FramesFor(state));
  montage::detail::FramePtr out = montage::detail::NewFrame();
  out->format = AV_PIX_FMT_YUV420P;
  out->width = kDrawnWidth;
  out->height = kDrawnHeight;
  if (av_frame_get_buffer(out.get(), 0) < 0) {
    state.SkipWithError("no memory for the frame");
    return;
  }
  std::size_t k = 0;
  for (auto _ : state) {
    montage::detail::ToYuv420(frames[k++ % frames.size()].data(), kDrawnWidth, kDrawnHeight, *out);
    benchmark::DoNotOptimize(out->data[0][0]);
  }
}
BENCHMARK(BM_ToYuv420)->Name("ToYuv420")->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
