// Clip frames made smaller before they are scaled: a yuv420p frame halved in both
// directions, once or more, each sample the mean of the 2x2 block of samples it stands
// for (rounded to nearest). Scaling a 1080p frame to a few hundred pixels wide with
// swscale's bilinear filter reads every source pixel through a long filter; halving
// first leaves it a reduction of less than two, about a third of the work in all, with
// the same geometry (no row or column is dropped) and the same colours up to rounding.
// The first two halvings are made in one pass, each after them in place, over the rows
// of the one before.
//
// SSE2 where the machine has it, the same arithmetic in plain C++ elsewhere and at the
// ends of rows.
//
// Threads: any; the functions keep no state.
#ifndef MONTAGE_VIDEO_YUV_HALVING_H
#define MONTAGE_VIDEO_YUV_HALVING_H

#include <cstdint>
#include <vector>

struct AVFrame;

namespace montage::detail {

// How many times (0 to kMaxHalvings) a yuv420p frame of `width` x `height` can be halved
// and still cover `wantWidth` x `wantHeight`, every plane halved exactly: each halving
// needs even sides of the luma and of the chroma planes.
constexpr int kMaxHalvings = 3;
[[nodiscard]] int HalvingsFor(int width, int height, int wantWidth, int wantHeight);

// `width` x `height` samples, each the rounded mean of the 2x2 block at twice its
// position in `in` (2 * `width` x 2 * `height` samples); rows `inStride` and `outStride`
// bytes apart.
void HalvePlane(const std::uint8_t* in, int inStride, std::uint8_t* out, int outStride, int width, int height);

// The same halved twice: `width` x `height` samples from 4 * `width` x 4 * `height`, each
// exactly what HalvePlane of HalvePlane gives, in one pass.
void HalvePlaneTwice(const std::uint8_t* in, int inStride, std::uint8_t* out, int outStride, int width, int height);

// A yuv420p (or yuvj420p) frame halved as often as HalvingsFor allows, in buffers kept
// for the next frame.
class HalvedYuv420 {
 public:
  // `in` halved `halvings` times (at least once); the planes stay valid until the next
  // call. Throws std::bad_alloc when there is no memory.
  void Halve(const AVFrame& in, int halvings);
  [[nodiscard]] int Width() const { return width_; }
  [[nodiscard]] int Height() const { return height_; }
  // Y, U and V, as swscale takes them.
  [[nodiscard]] const std::uint8_t* const* Planes() const { return planes_; }
  [[nodiscard]] const int* Strides() const { return strides_; }

 private:
  std::vector<std::uint8_t> buffer_;  // the three planes after one halving; later ones in place
  const std::uint8_t* planes_[4] = {};
  int strides_[4] = {};
  int width_ = 0;
  int height_ = 0;
};

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_YUV_HALVING_H
