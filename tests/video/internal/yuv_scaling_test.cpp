// Parts of clip frames scaled to their drawn size: taps centre to centre with the edges
// held, columns grouped for the byte shuffle, every sample within two steps of exact bilinear scaling (8-bit weights
// and a rounding in each direction; in vector groups and at the ends of rows), and a part made alone exactly as the
// same part of the whole.
#include "yuv_scaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "noise_yuv420.h"

namespace {

using montage::PixelRect;
using montage::detail::BilinearTaps;
using montage::detail::ColumnGroups;
using montage::detail::GroupsFor;
using montage::detail::ScaledYuv420Part;
using montage::detail::TapsFor;

TEST(YuvScaling, TapsMapCentreToCentreAndHoldTheEdges) {
  struct Case {
    int in, out;
    std::vector<int> index;
    std::vector<int> weight;  // of 256
  };
  const Case cases[] = {
      {4, 4, {0, 1, 2, 2}, {0, 0, 0, 256}},      // the same size: every sample itself
      {4, 2, {0, 2}, {128, 128}},                // halved: the mean of each pair
      {5, 4, {0, 1, 2, 3}, {32, 96, 160, 224}},  // positions 0.125, 1.375, 2.625, 3.875
      {2, 4, {0, 0, 0, 0}, {0, 64, 192, 256}},   // larger: the edges held
      {1, 3, {0, 0, 0}, {0, 0, 0}},              // one sample
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in << " to " << c.out);
    const BilinearTaps taps = TapsFor(c.in, c.out);
    EXPECT_EQ(std::vector<int>(taps.index.begin(), taps.index.end()), c.index);
    EXPECT_EQ(std::vector<int>(taps.weight.begin(), taps.weight.end()), c.weight);
  }
}

TEST(YuvScaling, ColumnGroupsTakeEightOutputsWhosePairsOneLoadHolds) {
  struct Case {
    int in, out, from, to;
    std::size_t groups;
  };
  const Case cases[] = {
      {1920, 1677, 0, 1677, 209},  // all but the last five outputs
      {1920, 1677, 10, 26, 2},     // from the part's first column
      {40, 20, 0, 20, 2},          // halved: the pairs of eight span 16 samples
      {45, 20, 0, 20, 0},          // reduced more: they do not fit, all one by one
      {4, 7, 0, 7, 0},             // fewer than eight
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in << " to " << c.out << ", columns " << c.from << " to " << c.to);
    const BilinearTaps taps = TapsFor(c.in, c.out);
    const ColumnGroups groups = GroupsFor(taps, c.from, c.to);
    ASSERT_EQ(groups.start.size(), c.groups);
    for (std::size_t k = 0; k < groups.start.size(); ++k) {
      for (int i = 0; i < ColumnGroups::kOutputs; ++i) {
        const auto x = static_cast<std::size_t>(c.from) + k * ColumnGroups::kOutputs + static_cast<std::size_t>(i);
        const auto lane = static_cast<std::size_t>(2 * i);
        EXPECT_EQ(groups.start[k] + groups.first[k][lane], taps.index[x]);
        EXPECT_EQ(groups.start[k] + groups.second[k][lane], taps.index[x] + 1);
        EXPECT_LT(groups.second[k][lane], ColumnGroups::kBytes);
        EXPECT_EQ(groups.first[k][lane + 1] & 0x80, 0x80);  // the lane's high byte zero
      }
    }
  }
}

// The exact bilinear value at output sample (x, y) of a plane scaled from `in` x `inRows`
// to `out` x `outRows`, centre to centre, edges held.
double Bilinear(const std::uint8_t* plane, int stride, int in, int inRows, int out, int outRows, int x, int y) {
  const auto position = [](int at, int from, int to) {
    return std::clamp((at + 0.5) * from / to - 0.5, 0.0, static_cast<double>(from - 1));
  };
  const double px = position(x, in, out);
  const double py = position(y, inRows, outRows);
  const int x0 = static_cast<int>(px);
  const int y0 = static_cast<int>(py);
  const int x1 = std::min(x0 + 1, in - 1);
  const int y1 = std::min(y0 + 1, inRows - 1);
  const auto at = [&](int sx, int sy) { return static_cast<double>(plane[sy * stride + sx]); };
  const double fx = px - x0;
  const double fy = py - y0;
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

TEST(YuvScaling, EverySampleIsWithinTwoStepsOfExactBilinearScaling) {
  struct Case {
    int inWidth, inHeight, outWidth, outHeight;
  };
  // Reductions the clips meet (by up to half), widths below, at and past the 8-sample
  // groups, odd sizes, the same size and a one-pixel frame.
  const Case cases[] = {{1920, 1080, 1677, 944}, {480, 270, 384, 216}, {40, 30, 33, 17}, {17, 9, 9, 5},
                        {16, 16, 16, 16},        {3, 3, 2, 2},         {1, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.inWidth << "x" << c.inHeight << " to " << c.outWidth << "x" << c.outHeight);
    const NoiseYuv420 frame(c.inWidth, c.inHeight, static_cast<unsigned>(c.inWidth));
    ScaledYuv420Part scaled;
    scaled.Scale(frame.planes, frame.strides, c.inWidth, c.inHeight, c.outWidth, c.outHeight,
                 {0, 0, c.outWidth, c.outHeight});
    EXPECT_EQ(scaled.Made(), (PixelRect{0, 0, c.outWidth, c.outHeight}));
    for (int plane = 0; plane < 3; ++plane) {
      const bool luma = plane == 0;
      const int in = luma ? c.inWidth : (c.inWidth + 1) / 2;
      const int inRows = luma ? c.inHeight : (c.inHeight + 1) / 2;
      const int out = luma ? c.outWidth : (c.outWidth + 1) / 2;
      const int outRows = luma ? c.outHeight : (c.outHeight + 1) / 2;
      int worst = 0;
      for (int y = 0; y < outRows; ++y) {
        for (int x = 0; x < out; ++x) {
          const double exact = Bilinear(frame.planes[plane], frame.strides[plane], in, inRows, out, outRows, x, y);
          const int made = scaled.Planes()[plane][y * scaled.Strides()[plane] + x];
          worst = std::max(worst, static_cast<int>(std::ceil(std::abs(made - exact) - 1e-9)));
        }
      }
      EXPECT_LE(worst, 2) << "plane " << plane;
    }
  }
}

TEST(YuvScaling, APartMadeAloneIsThatPartOfTheWholeWidenedToEvenEdges) {
  const int inWidth = 120;
  const int inHeight = 68;
  const int outWidth = 97;  // odd: the last chroma column serves one pixel
  const int outHeight = 55;
  const NoiseYuv420 frame(inWidth, inHeight, 7);
  ScaledYuv420Part whole;
  whole.Scale(frame.planes, frame.strides, inWidth, inHeight, outWidth, outHeight, {0, 0, outWidth, outHeight});
  struct Case {
    PixelRect asked, made;
  };
  const Case cases[] = {
      {{10, 4, 40, 20}, {10, 4, 40, 20}},             // even edges as they are
      {{11, 5, 40, 21}, {10, 4, 42, 22}},             // odd ones widened outwards
      {{-8, -3, 30, 20}, {0, 0, 22, 18}},             // clipped to the picture
      {{90, 50, 40, 40}, {90, 50, 7, 5}},             // to its odd right and bottom edges
      {{0, 0, outWidth, outHeight}, {0, 0, 97, 55}},  // all of it
      {{120, 70, 5, 5}, {96, 54, 0, 0}},              // outside: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.asked.x << "," << c.asked.y << " " << c.asked.width << "x"
                                      << c.asked.height);
    ScaledYuv420Part part;
    part.Scale(frame.planes, frame.strides, inWidth, inHeight, outWidth, outHeight, c.asked);
    const PixelRect made = part.Made();
    ASSERT_EQ(made, c.made);
    for (int plane = 0; plane < 3; ++plane) {
      const int shift = plane == 0 ? 0 : 1;
      const int left = made.x >> shift;
      const int top = made.y >> shift;
      const int columns = ((made.x + made.width + shift) >> shift) - left;
      const int rows = ((made.y + made.height + shift) >> shift) - top;
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
          ASSERT_EQ(part.Planes()[plane][y * part.Strides()[plane] + x],
                    whole.Planes()[plane][(top + y) * whole.Strides()[plane] + left + x])
              << "plane " << plane << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
