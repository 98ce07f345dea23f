// Part of a yuv420p clip frame scaled to the exact size it is drawn at, bilinearly.
//
// A clip standing still on screen is copied into the frame pixel for pixel when its
// picture comes at its drawn size (InputMedia::Frame); scaling it here instead of in the
// renderer costs less for two reasons: only the part that lands on the frame is made
// (a full-frame clip zoomed to 1.31 shows about 58 % of itself), and the samples scaled
// are Y, U and V at 4:2:0, one and a half a pixel, rather than four channels, and then
// converted once, at the drawn size.
//
// Scaling from at most twice the drawn size (the frame is halved first while a halving
// still covers it, yuv_halving.h): each output sample is the bilinear mix of the four
// samples around its centre, mapped centre to centre ((x + 0.5) * in / out - 0.5), with
// 8-bit weights, rounded to nearest in each direction; edges are held. Chroma planes are
// scaled the same way on their own grid. Rows are mixed with SSE2 where the machine has
// it; columns eight at a time with SSSE3's byte shuffle where the processor has it
// (asked at run time), which gathers their sample pairs from one load (four times
// faster than gathering them one by one); the same arithmetic in plain C++ elsewhere
// and at the ends of rows.
//
// Threads: one object per thread; it keeps its buffers and weights for the next frame.
#ifndef MONTAGE_VIDEO_YUV_SCALING_H
#define MONTAGE_VIDEO_YUV_SCALING_H

#include <array>
#include <cstdint>
#include <vector>

#include "montage/drawing.h"

namespace montage::detail {

// Where and how much each output sample of one direction takes from the input: samples
// `index` and `index + 1`, `weight` / 256 of the second.
struct BilinearTaps {
  std::vector<std::int32_t> index;
  std::vector<std::uint16_t> weight;
  int in = 0;
  int out = 0;
};

// The taps of scaling `in` samples to `out` (both at least 1).
[[nodiscard]] BilinearTaps TapsFor(int in, int out);

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define MONTAGE_COLUMN_SHUFFLES 1
#endif

// Output columns [from, to) of one BilinearTaps in groups of kOutputs, for the byte
// shuffle: each group's sample pairs lie within kBytes input samples from `start`, and
// `first` and `second` pick its first and second samples of each pair into 16-bit
// lanes. The groups run from `from` on while they fit; the rest are mixed one by one.
struct ColumnGroups {
  static constexpr int kOutputs = 8;
  static constexpr int kBytes = 16;
  std::vector<std::int32_t> start;
  std::vector<std::array<std::uint8_t, kBytes>> first;
  std::vector<std::array<std::uint8_t, kBytes>> second;
  int in = 0;  // of the taps they were made for
  int out = 0;
  int from = 0;
  int to = 0;
  // Whether they were made for `taps` and [from, to).
  [[nodiscard]] bool For(const BilinearTaps& taps, int columnFrom, int columnTo) const {
    return in == taps.in && out == taps.out && from == columnFrom && to == columnTo;
  }
};

// The groups of output columns [from, to) of `columns`.
[[nodiscard]] ColumnGroups GroupsFor(const BilinearTaps& columns, int from, int to);

// A part of a yuv420p frame scaled to another size, in buffers kept for the next frame.
class ScaledYuv420Part {
 public:
  // Scales the frame `planes` (`inWidth` x `inHeight`, rows `strides` bytes apart) to
  // `outWidth` x `outHeight`, making only the pixels of `part` (within the output),
  // widened to even edges so that each chroma sample made serves whole pixels. The
  // planes stay valid until the next call. Throws std::bad_alloc when there is no
  // memory.
  void Scale(const std::uint8_t* const planes[3], const int strides[3], int inWidth, int inHeight, int outWidth,
             int outHeight, PixelRect part);
  // The part made, in output pixels (even x and y).
  [[nodiscard]] PixelRect Made() const { return made_; }
  // Its Y, U and V: the part's first row and column at the start of each.
  [[nodiscard]] const std::uint8_t* const* Planes() const { return planes_; }
  [[nodiscard]] const int* Strides() const { return strides_; }

 private:
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> row_;
  BilinearTaps lumaColumns_, lumaRows_, chromaColumns_, chromaRows_;
  ColumnGroups lumaGroups_, chromaGroups_;
  const std::uint8_t* planes_[3] = {};
  int strides_[3] = {};
  PixelRect made_;
};

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_YUV_SCALING_H
