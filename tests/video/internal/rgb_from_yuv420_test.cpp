// Clip frames into the renderer's pixels: every pixel within one step of the textbook
// conversion for each matrix and range, in vector groups and at the ends of rows and of
// odd heights, each chroma sample serving its 2x2 block; black, white and greys exact;
// and no more than a few steps from swscale's own conversion, which it replaces.
#include "rgb_from_yuv420.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "noise_yuv420.h"

namespace {

using montage::detail::RgbFromYuv420;
using montage::detail::YuvMatrix;

// A yuv420p picture of noise, and its conversion.
struct Planes : NoiseYuv420 {
  using NoiseYuv420::NoiseYuv420;
  std::vector<std::uint32_t> Converted(const YuvMatrix& matrix) const {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    RgbFromYuv420(planes, strides, width, height, matrix, out.data(), width);
    return out;
  }
};

int Channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

struct Matrix {
  const char* name;
  int swscale;  // SWS_CS_...
  double kr;    // the luma weights of red and blue
  double kb;
};
const Matrix kMatrices[] = {
    {"BT.601", SWS_CS_ITU601, 0.299, 0.114},
    {"BT.709", SWS_CS_ITU709, 0.2126, 0.0722},
    {"BT.2020", SWS_CS_BT2020, 0.2627, 0.0593},
};

TEST(RgbFromYuv420, EveryPixelIsWithinAStepOfTheTextbookConversion) {
  for (const Matrix& matrix : kMatrices) {
    for (const bool fullRange : {false, true}) {
      // Widths below, at and past the 16-pixel groups, odd ones; odd heights.
      for (const auto& [width, height] : {std::pair{1, 1}, {15, 3}, {16, 2}, {17, 5}, {33, 4}, {64, 7}}) {
        SCOPED_TRACE(std::string(matrix.name) + (fullRange ? " full " : " studio ") + std::to_string(width) + "x" +
                     std::to_string(height));
        const Planes planes(width, height, static_cast<unsigned>(width * 31 + height));
        const std::vector<std::uint32_t> out = planes.Converted({sws_getCoefficients(matrix.swscale), fullRange});
        const double lumaScale = fullRange ? 1 : 255.0 / 219;
        const double chromaScale = fullRange ? 1 : 255.0 / 224;
        const double black = fullRange ? 0 : 16;
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            const double luma = (planes.At(0, x, y) - black) * lumaScale;
            const double u = (planes.At(1, x / 2, y / 2) - 128) * chromaScale;
            const double v = (planes.At(2, x / 2, y / 2) - 128) * chromaScale;
            const double kg = 1 - matrix.kr - matrix.kb;
            const double exact[3] = {
                luma + 2 * (1 - matrix.kr) * v,
                luma - (2 * matrix.kb * (1 - matrix.kb) * u + 2 * matrix.kr * (1 - matrix.kr) * v) / kg,
                luma + 2 * (1 - matrix.kb) * u,
            };
            const std::uint32_t pixel =
                out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
            ASSERT_EQ(Channel(pixel, 24), 255) << x << "," << y;
            for (int channel = 0; channel < 3; ++channel) {
              const double expected = std::clamp(exact[channel], 0.0, 255.0);
              ASSERT_LE(std::abs(Channel(pixel, 16 - 8 * channel) - expected), 1.0)
                  << "channel " << channel << " at " << x << "," << y;
            }
          }
        }
      }
    }
  }
}

TEST(RgbFromYuv420, BlackWhiteAndGreysAreExact) {
  struct Case {
    bool fullRange;
    int luma;
    int expected;
  };
  for (const Case& c : {Case{false, 16, 0}, Case{false, 235, 255}, Case{false, 126, 128}, Case{true, 0, 0},
                        Case{true, 255, 255}, Case{true, 77, 77}}) {
    for (const Matrix& matrix : kMatrices) {
      const int width = 20;  // a vector group and a tail
      const std::vector<std::uint8_t> luma(width * 2, static_cast<std::uint8_t>(c.luma));
      const std::vector<std::uint8_t> chroma(width / 2, 128);
      const std::uint8_t* planes[3] = {luma.data(), chroma.data(), chroma.data()};
      const int strides[3] = {width, width / 2, width / 2};
      std::vector<std::uint32_t> out(width * 2);
      RgbFromYuv420(planes, strides, width, 2, {sws_getCoefficients(matrix.swscale), c.fullRange}, out.data(), width);
      const auto grey = static_cast<std::uint32_t>(c.expected);
      for (const std::uint32_t pixel : out) {
        ASSERT_EQ(pixel, 0xFF000000u | grey << 16 | grey << 8 | grey)
            << matrix.name << " Y " << c.luma << (c.fullRange ? " full" : " studio");
      }
    }
  }
}

TEST(RgbFromYuv420, AgreesWithSwscalesConversionOfFramesItDoesNotScale) {
  const int width = 48;
  const int height = 6;
  const Planes planes(width, height, 7);
  for (const Matrix& matrix : kMatrices) {
    SCOPED_TRACE(matrix.name);
    const std::vector<std::uint32_t> ours = planes.Converted({sws_getCoefficients(matrix.swscale), false});
    SwsContext* context = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_RGB32,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    sws_setColorspaceDetails(context, sws_getCoefficients(matrix.swscale), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    // Rows with room for what swscale stores past their ends.
    const int stride = (width + 16) * 4;
    std::vector<std::uint8_t> theirs(static_cast<std::size_t>(stride) * height);
    const std::uint8_t* in[3] = {planes.bytes[0].data(), planes.bytes[1].data(), planes.bytes[2].data()};
    std::uint8_t* out[1] = {theirs.data()};
    sws_scale(context, in, planes.strides, 0, height, out, &stride);
    sws_freeContext(context);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint32_t pixel = ours[static_cast<std::size_t>(y * width + x)];
        for (int channel = 0; channel < 3; ++channel) {
          // RGB32 is B, G, R, A bytes in memory, as our words are.
          const int swscale = theirs[static_cast<std::size_t>(y * stride + 4 * x + 2 - channel)];
          ASSERT_LE(std::abs(Channel(pixel, 16 - 8 * channel) - swscale), 3)
              << "channel " << channel << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
