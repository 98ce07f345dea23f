// Clip frames halved before they are scaled (see yuv_halving.h).
#include "yuv_halving.h"

#include <algorithm>
#include <cstddef>

#include "ffmpeg_headers.h"
#include "row_prefetch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace montage::detail {

namespace {

// The rounded mean of a 2x2 block.
std::uint8_t Mean(unsigned a, unsigned b, unsigned c, unsigned d) {
  return static_cast<std::uint8_t>((a + b + c + d + 2) >> 2);
}

#if defined(__SSE2__)

// The sums of the even and the odd bytes of `bytes`, as eight 16-bit pairs' sums.
__m128i PairSums(__m128i bytes) {
  return _mm_add_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(bytes, 8));
}

// Sixteen output samples from 32 samples of each of two rows, held in two registers each.
__m128i Halve16(__m128i top0, __m128i top1, __m128i bottom0, __m128i bottom1) {
  const __m128i two = _mm_set1_epi16(2);
  auto eight = [&](__m128i top, __m128i bottom) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(PairSums(top), PairSums(bottom)), two), 2);
  };
  return _mm_packus_epi16(eight(top0, bottom0), eight(top1, bottom1));
}

// Sixteen output samples from the 32 samples at `top` and `bottom`.
__m128i Halve16(const std::uint8_t* top, const std::uint8_t* bottom) {
  const auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  return Halve16(load(top), load(top + 16), load(bottom), load(bottom + 16));
}

// Sixteen output samples of two halvings from 64 samples of each of four rows, from
// sample `from` on.
__m128i HalveTwice16(const std::uint8_t* const rows[4], int from) {
  const auto once = [&](int pair, int at) {
    return Halve16(rows[2 * pair] + from + at, rows[2 * pair + 1] + from + at);
  };
  return Halve16(once(0, 0), once(0, 32), once(1, 0), once(1, 32));
}

void Store16(__m128i samples, std::uint8_t* out) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), samples); }

#endif

}  // namespace

int HalvingsFor(int width, int height, int wantWidth, int wantHeight) {
  int halvings = 0;
  // One more halving needs the luma's sides divisible by four (its chroma's by two) and
  // leaves at least what is wanted.
  while (halvings < kMaxHalvings && width % 4 == 0 && height % 4 == 0 && width / 2 >= wantWidth &&
         height / 2 >= wantHeight) {
    width /= 2;
    height /= 2;
    ++halvings;
  }
  return halvings;
}

void HalvePlane(const std::uint8_t* in, int inStride, std::uint8_t* out, int outStride, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* top = in + static_cast<std::ptrdiff_t>(2 * y) * inStride;
    const std::uint8_t* bottom = top + inStride;
    std::uint8_t* row = out + static_cast<std::ptrdiff_t>(y) * outStride;
    int x = 0;
#if defined(__SSE2__)
    // The next pair of rows, asked for while this one is halved (row_prefetch.h).
    const std::ptrdiff_t next = y + 1 < height ? 2 * static_cast<std::ptrdiff_t>(inStride) : 0;
    for (; x + 16 <= width; x += 16) {
      if (next != 0 && 2 * x % kCacheLine == 0) {
        PrefetchLine(top + next + 2 * x);
        PrefetchLine(bottom + next + 2 * x);
      }
      Store16(Halve16(top + 2 * x, bottom + 2 * x), row + x);
    }
#endif
    for (; x < width; ++x) row[x] = Mean(top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]);
  }
}

void HalvePlaneTwice(const std::uint8_t* in, int inStride, std::uint8_t* out, int outStride, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* rows[4];
    for (int k = 0; k < 4; ++k) rows[k] = in + static_cast<std::ptrdiff_t>(4 * y + k) * inStride;
    std::uint8_t* row = out + static_cast<std::ptrdiff_t>(y) * outStride;
    int x = 0;
#if defined(__SSE2__)
    // The next four rows, asked for while these are halved (row_prefetch.h).
    const std::ptrdiff_t next = y + 1 < height ? 4 * static_cast<std::ptrdiff_t>(inStride) : 0;
    for (; x + 16 <= width; x += 16) {
      if (next != 0) {
        for (const std::uint8_t* at : rows) PrefetchLine(at + next + 4 * x);
      }
      Store16(HalveTwice16(rows, 4 * x), row + x);
    }
#endif
    for (; x < width; ++x) {
      const auto once = [&](int pair, int at) {
        return Mean(rows[2 * pair][at], rows[2 * pair][at + 1], rows[2 * pair + 1][at], rows[2 * pair + 1][at + 1]);
      };
      row[x] = Mean(once(0, 4 * x), once(0, 4 * x + 2), once(1, 4 * x), once(1, 4 * x + 2));
    }
  }
}

void HalvedYuv420::Halve(const AVFrame& in, int halvings) {
  // Rows of the first halving, 64-byte aligned for the vector loads.
  const auto rowBytes = [](int samples) { return (samples + 63) / 64 * 64; };
  const int lumaWidth = in.width / 2;
  const int lumaHeight = in.height / 2;
  const int chromaWidth = lumaWidth / 2;
  const int chromaHeight = lumaHeight / 2;
  const std::size_t lumaBytes = static_cast<std::size_t>(rowBytes(lumaWidth)) * static_cast<std::size_t>(lumaHeight);
  const std::size_t chromaBytes =
      static_cast<std::size_t>(rowBytes(chromaWidth)) * static_cast<std::size_t>(chromaHeight);
  buffer_.resize(lumaBytes + 2 * chromaBytes);
  std::uint8_t* planes[3] = {buffer_.data(), buffer_.data() + lumaBytes, buffer_.data() + lumaBytes + chromaBytes};
  for (int plane = 0; plane < 3; ++plane) {
    int width = plane == 0 ? lumaWidth : chromaWidth;
    int height = plane == 0 ? lumaHeight : chromaHeight;
    const int stride = rowBytes(width);
    // The first two halvings in one pass where there are two: the frame, out of the
    // cache, is read once and the first halving never written.
    int level = std::min(halvings, 2);
    if (level == 2) {
      width /= 2;
      height /= 2;
      HalvePlaneTwice(in.data[plane], in.linesize[plane], planes[plane], stride, width, height);
    } else {
      HalvePlane(in.data[plane], in.linesize[plane], planes[plane], stride, width, height);
    }
    // Output row y and column x lie at or before the rows and columns 2y and 2x they are
    // made from, which are read first: the plane halves over itself.
    for (; level < halvings; ++level) {
      width /= 2;
      height /= 2;
      HalvePlane(planes[plane], stride, planes[plane], stride, width, height);
    }
    planes_[plane] = planes[plane];
    strides_[plane] = stride;
  }
  width_ = in.width >> halvings;
  height_ = in.height >> halvings;
}

}  // namespace montage::detail
