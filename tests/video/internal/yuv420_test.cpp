// The yuv420p conversion against BT.709's studio-range formulas worked in double
// precision: every value the exact one rounded to nearest, over random colours, the
// colours at the ends of each channel, and sizes that leave columns and rows beyond the
// converter's 16-pixel groups.
#include "yuv420.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ffmpeg_headers.h"
#include "ffmpeg_support.h"

namespace {

struct Exact {
  double luma;
  double blue;  // Cb
  double red;   // Cr
};

// A colour's studio-range values.
Exact Bt709(double r, double g, double b) {
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {16 + 219 * y / 255, 128 + 224 * (b - y) / (2 * (1 - 0.0722)) / 255,
          128 + 224 * (r - y) / (2 * (1 - 0.2126)) / 255};
}

// True when `value` is `exact` rounded to nearest, or one step off where the exact value
// lies so near a half that fixed-point weights may round either way.
bool Rounded(int value, double exact) {
  const double off = std::abs(value - exact);
  return off <= 0.5 || (off < 0.53 && std::abs(std::abs(exact - std::floor(exact)) - 0.5) < 0.03);
}

std::uint32_t Pixel(int r, int g, int b) { return 0xFF000000u | static_cast<std::uint32_t>(r << 16 | g << 8 | b); }

TEST(Yuv420, EveryValueIsTheExactOneRounded) {
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> channel(0, 255);
  const std::array<int, 6> ends = {0, 1, 127, 128, 254, 255};
  for (const auto& [width, height] : {std::pair{48, 32}, std::pair{37, 9}, std::pair{2, 2}, std::pair{1, 1}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      // A quarter of the pixels at the ends of the channels, the rest anywhere; alpha is
      // noise the converter must ignore.
      const bool end = i % 4 == 0;
      const int r = end ? ends[i / 4 % ends.size()] : channel(random);
      const int g = end ? ends[i / 24 % ends.size()] : channel(random);
      const int b = end ? ends[i / 144 % ends.size()] : channel(random);
      pixels[i] = (Pixel(r, g, b) & 0x00FFFFFFu) | static_cast<std::uint32_t>(channel(random)) << 24;
    }
    montage::detail::FramePtr frame = montage::detail::NewFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    montage::detail::ToYuv420(pixels.data(), width, height, *frame);

    auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; };
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint32_t p = at(x, y);
        const Exact exact = Bt709(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF);
        const int luma = frame->data[0][y * frame->linesize[0] + x];
        ASSERT_TRUE(Rounded(luma, exact.luma)) << "luma at " << x << "," << y << ": " << luma << " for " << exact.luma;
      }
    }
    for (int y = 0; y < (height + 1) / 2; ++y) {
      for (int x = 0; x < (width + 1) / 2; ++x) {
        // The block's mean colour; a block cut by the right or bottom edge is its pixels
        // repeated.
        double r = 0;
        double g = 0;
        double b = 0;
        for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
          const std::uint32_t p = at(std::min(2 * x + dx, width - 1), std::min(2 * y + dy, height - 1));
          r += (p >> 16 & 0xFF) / 4.0;
          g += (p >> 8 & 0xFF) / 4.0;
          b += (p & 0xFF) / 4.0;
        }
        const Exact exact = Bt709(r, g, b);
        const int blue = frame->data[1][y * frame->linesize[1] + x];
        const int red = frame->data[2][y * frame->linesize[2] + x];
        ASSERT_TRUE(Rounded(blue, exact.blue)) << "Cb at " << x << "," << y << ": " << blue << " for " << exact.blue;
        ASSERT_TRUE(Rounded(red, exact.red)) << "Cr at " << x << "," << y << ": " << red << " for " << exact.red;
      }
    }
  }
}

TEST(Yuv420, GreysHaveNoChromaAndBlackAndWhiteAreTheStudioEnds) {
  for (int level = 0; level < 256; ++level) {
    std::vector<std::uint32_t> pixels(32 * 2, Pixel(level, level, level));
    montage::detail::FramePtr frame = montage::detail::NewFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 32;
    frame->height = 2;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    montage::detail::ToYuv420(pixels.data(), 32, 2, *frame);
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(frame->data[1][x], 128) << level;
      ASSERT_EQ(frame->data[2][x], 128) << level;
    }
    if (level == 0) {
      EXPECT_EQ(frame->data[0][0], 16);
    }
    if (level == 255) {
      EXPECT_EQ(frame->data[0][31], 235);
    }
  }
}

}  // namespace
