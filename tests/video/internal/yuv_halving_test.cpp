// Clip frames halved before swscale scales them: each sample the rounded mean of its
// block (in vector groups, at the ends of rows, and over its own rows in place), two
// halvings in one pass as two one after the other, as many
// halvings as keep every plane exact and the wanted size covered, and the halved frame
// scaled to a small size looking like the whole frame scaled there.
#include "yuv_halving.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "ffmpeg_headers.h"
#include "ffmpeg_support.h"
#include "noise_yuv420.h"

namespace {

using montage::detail::HalvePlane;
using montage::detail::HalvePlaneTwice;

TEST(YuvHalving, EverySampleIsTheRoundedMeanOfItsBlockAlsoInPlace) {
  // Widths below, at and past the 16-sample groups; a stride wider than the row.
  for (const int width : {1, 7, 16, 17, 40}) {
    SCOPED_TRACE(width);
    const int height = 5;
    const int stride = 2 * width + 3;
    const std::vector<std::uint8_t> in = Noise(static_cast<std::size_t>(stride) * 2 * height, width);
    auto mean = [&](int x, int y) {
      const std::uint8_t* top = in.data() + static_cast<std::ptrdiff_t>(2 * y) * stride + 2 * x;
      return (top[0] + top[1] + top[stride] + top[stride + 1] + 2) / 4;
    };
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
    HalvePlane(in.data(), stride, out.data(), width, width, height);
    std::vector<std::uint8_t> over = in;
    HalvePlane(over.data(), stride, over.data(), stride, width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        ASSERT_EQ(out[static_cast<std::size_t>(y) * width + x], mean(x, y)) << x << "," << y;
        ASSERT_EQ(over[static_cast<std::size_t>(y) * stride + x], mean(x, y)) << x << "," << y << " in place";
      }
    }
  }
}

TEST(YuvHalving, HalvingTwiceInOnePassGivesWhatTwoHalvingsGive) {
  // Widths below, at and past the 16-sample groups; a stride wider than the row.
  for (const int width : {1, 5, 16, 21, 48}) {
    SCOPED_TRACE(width);
    const int height = 3;
    const int stride = 4 * width + 5;
    const std::vector<std::uint8_t> in = Noise(static_cast<std::size_t>(stride) * 4 * height, width + 1);
    std::vector<std::uint8_t> once(static_cast<std::size_t>(2 * width) * 2 * height);
    HalvePlane(in.data(), stride, once.data(), 2 * width, 2 * width, 2 * height);
    std::vector<std::uint8_t> twice(static_cast<std::size_t>(width) * height);
    HalvePlane(once.data(), 2 * width, twice.data(), width, width, height);
    std::vector<std::uint8_t> fused(static_cast<std::size_t>(width) * height);
    HalvePlaneTwice(in.data(), stride, fused.data(), width, width, height);
    EXPECT_EQ(fused, twice);
  }
}

TEST(YuvHalving, HalvesWhileEveryPlaneHalvesExactlyAndTheWantedSizeIsCovered) {
  struct Case {
    int width, height, wantWidth, wantHeight, halvings;
  };
  for (const Case& c : {
           Case{1920, 1080, 430, 242, 2},  // 1080 / 4 = 270 is not divisible by four: no third
           Case{1920, 1080, 960, 540, 1},  // exactly half
           Case{1920, 1080, 961, 540, 0},  // wider than half
           Case{1280, 720, 100, 56, 3},    // as far as kMaxHalvings
           Case{1918, 1080, 100, 56, 0},   // a chroma plane 959 wide cannot halve
           Case{640, 362, 100, 56, 0},     // nor one 181 high
       }) {
    EXPECT_EQ(montage::detail::HalvingsFor(c.width, c.height, c.wantWidth, c.wantHeight), c.halvings)
        << c.width << "x" << c.height << " for " << c.wantWidth << "x" << c.wantHeight;
  }
}

// A 1080p yuv420p frame of smooth gradients and hard-edged bars, scaled to `width` x
// `height` RGB32 by swscale's bilinear filter, halved `halvings` times first.
std::vector<std::uint32_t> Scaled(const AVFrame& frame, int halvings, int width, int height) {
  montage::detail::HalvedYuv420 halved;
  const std::uint8_t* const* planes = frame.data;
  const int* strides = frame.linesize;
  int sourceWidth = frame.width;
  int sourceHeight = frame.height;
  if (halvings > 0) {
    halved.Halve(frame, halvings);
    planes = halved.Planes();
    strides = halved.Strides();
    sourceWidth = halved.Width();
    sourceHeight = halved.Height();
  }
  SwsContext* scaler = sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_RGB32,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr);
  // swscale's vector code writes past the row's end: room for it.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height + 64);
  std::uint8_t* out[4] = {reinterpret_cast<std::uint8_t*>(pixels.data()), nullptr, nullptr, nullptr};
  const int outStrides[4] = {4 * width, 0, 0, 0};
  sws_scale(scaler, planes, strides, 0, sourceHeight, out, outStrides);
  sws_freeContext(scaler);
  pixels.resize(static_cast<std::size_t>(width) * height);
  return pixels;
}

TEST(YuvHalving, AHalvedFrameScaledSmallLooksLikeTheWholeFrameScaledThere) {
  montage::detail::FramePtr frame = montage::detail::NewFrame();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 1920;
  frame->height = 1080;
  ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;
    for (int y = 0; y < frame->height >> shift; ++y) {
      for (int x = 0; x < frame->width >> shift; ++x) {
        // Luma a diagonal gradient, chroma bars 96 luma pixels wide: a swapped plane, a
        // wrong stride or a shifted sample shows.
        const int value = plane == 0 ? 16 + (x + y) * 219 / (1920 + 1080)
                                     : ((x << shift) / 96 % 2 == 0 ? 60 : 200) - (plane == 2 ? 40 : 0);
        frame->data[plane][static_cast<std::ptrdiff_t>(y) * frame->linesize[plane] + x] =
            static_cast<std::uint8_t>(value);
      }
    }
  }
  for (const auto& [width, height, halvings] : {std::tuple{430, 242, 2}, std::tuple{640, 360, 1}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::vector<std::uint32_t> whole = Scaled(*frame, 0, width, height);
    const std::vector<std::uint32_t> halved = Scaled(*frame, halvings, width, height);
    double squares = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      for (int shift = 0; shift < 24; shift += 8) {
        const double d = static_cast<int>(whole[i] >> shift & 0xFF) - static_cast<int>(halved[i] >> shift & 0xFF);
        squares += d * d;
      }
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / (3.0 * static_cast<double>(whole.size()))));
    // The two differ only where a bar's hard edge meets the filters: swscale's bilinear
    // over the whole frame spreads it further than a box and a short bilinear (38 and 57
    // dB here; a plane swapped or shifted gives far less).
    EXPECT_GE(psnr, 35) << "PSNR of the halved against the whole frame scaled";
  }
}

}  // namespace
