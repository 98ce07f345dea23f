// Noise for the pixel loops' tests: bytes that are neither flat nor periodic, and a
// yuv420p picture of them in planes of its own, rows wider than their samples so that a
// loop that takes a row's length for its stride is caught.
#ifndef MONTAGE_TESTS_VIDEO_INTERNAL_NOISE_YUV420_H
#define MONTAGE_TESTS_VIDEO_INTERNAL_NOISE_YUV420_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// `count` bytes of uniform noise, the same for the same `seed`.
inline std::vector<std::uint8_t> Noise(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(0, 255);
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(sample(random));
  return bytes;
}

// A `width` x `height` yuv420p picture of noise; rows 5 bytes longer than their samples.
struct NoiseYuv420 {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes[3];
  int strides[3] = {};
  const std::uint8_t* planes[3] = {};

  NoiseYuv420(int w, int h, unsigned seed) : width(w), height(h) {
    for (int plane = 0; plane < 3; ++plane) {
      const int samples = plane == 0 ? w : (w + 1) / 2;
      const int rows = plane == 0 ? h : (h + 1) / 2;
      strides[plane] = samples + 5;
      bytes[plane] = Noise(static_cast<std::size_t>(strides[plane]) * static_cast<std::size_t>(rows),
                           seed * 3 + static_cast<unsigned>(plane));
      planes[plane] = bytes[plane].data();
    }
  }
  NoiseYuv420(const NoiseYuv420&) = delete;  // `planes` point into `bytes`
  NoiseYuv420& operator=(const NoiseYuv420&) = delete;

  // Sample (x, y) of `plane`.
  [[nodiscard]] int At(int plane, int x, int y) const {
    return bytes[plane]
                [static_cast<std::size_t>(y) * static_cast<std::size_t>(strides[plane]) + static_cast<std::size_t>(x)];
  }
};

#endif  // MONTAGE_TESTS_VIDEO_INTERNAL_NOISE_YUV420_H
