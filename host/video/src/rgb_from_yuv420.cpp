// Clip frames into the renderer's pixels (see rgb_from_yuv420.h).
#include "rgb_from_yuv420.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "row_prefetch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace montage::detail {

namespace {

// The fixed-point form of a matrix: terms are (sample << shift) times a coefficient,
// keeping the high 16 bits of the product, which leaves four fractional bits.
constexpr int kLumaShift = 6;    // (Y - black) << 6 with a 14-bit coefficient
constexpr int kChromaShift = 7;  // (C - 128) << 7 with a 13-bit one
constexpr int kFractionBits = 4;

struct Fixed {
  int black = 0;  // the Y of black
  int luma = 0;   // Y's scale, 14 fractional bits
  int redV = 0;   // 13 fractional bits each
  int blueU = 0;
  int greenU = 0;
  int greenV = 0;
};

Fixed FixedOf(const YuvMatrix& matrix) {
  // swscale's coefficients are for studio-range chroma (224 steps); full-range chroma
  // (255 steps) needs them 224/255 as large, and full-range luma no scaling at all.
  const double chroma = (matrix.fullRange ? 224.0 / 255.0 : 1.0) / (1 << 16) * (1 << 13);
  const auto coefficient = [&](int index) {
    return static_cast<int>(std::lround(matrix.coefficients[index] * chroma));
  };
  Fixed fixed;
  fixed.black = matrix.fullRange ? 0 : 16;
  fixed.luma = static_cast<int>(std::lround((matrix.fullRange ? 1.0 : 255.0 / 219.0) * (1 << 14)));
  fixed.redV = coefficient(0);
  fixed.blueU = coefficient(1);
  fixed.greenU = coefficient(2);
  fixed.greenV = coefficient(3);
  return fixed;
}

// The high 16 bits of a product, as SSE2's _mm_mulhi_epi16 keeps them.
constexpr int High(int a, int b) { return (a * b) >> 16; }

constexpr std::uint8_t Channel(int value) {
  return static_cast<std::uint8_t>(std::clamp((value + (1 << (kFractionBits - 1))) >> kFractionBits, 0, 255));
}

// Pixels `from` to `width` of one row, in plain C++.
void RowPlain(const Fixed& fixed, const std::uint8_t* luma, const std::uint8_t* blue, const std::uint8_t* red, int from,
              int width, std::uint32_t* out) {
  for (int x = from; x < width; ++x) {
    const int y = High((luma[x] - fixed.black) << kLumaShift, fixed.luma);
    const int u = (blue[x / 2] - 128) << kChromaShift;
    const int v = (red[x / 2] - 128) << kChromaShift;
    const std::uint8_t r = Channel(y + High(v, fixed.redV));
    const std::uint8_t g = Channel(y - High(u, fixed.greenU) - High(v, fixed.greenV));
    const std::uint8_t b = Channel(y + High(u, fixed.blueU));
    out[x] = 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b;
  }
}

#if defined(__SSE2__)

// The rows read after the current ones, asked for while these are converted
// (row_prefetch.h); none after the last.
struct NextRows {
  const std::uint8_t* luma = nullptr;  // a row, and the one `lumaStride` bytes on
  std::ptrdiff_t lumaStride = 0;
  const std::uint8_t* blue = nullptr;
  const std::uint8_t* red = nullptr;
};

// Sixteen pixels of `rows` rows (one or two) sharing eight chroma samples at a time;
// returns the pixels done in each row.
int RowsSse2(const Fixed& fixed, const std::uint8_t* const luma[2], int rows, const std::uint8_t* blue,
             const std::uint8_t* red, int width, std::uint32_t* const out[2], const NextRows& next) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i black = _mm_set1_epi16(static_cast<short>(fixed.black));
  const __m128i middle = _mm_set1_epi16(128);
  const __m128i half = _mm_set1_epi16(1 << (kFractionBits - 1));
  const __m128i lumaScale = _mm_set1_epi16(static_cast<short>(fixed.luma));
  const __m128i redV = _mm_set1_epi16(static_cast<short>(fixed.redV));
  const __m128i blueU = _mm_set1_epi16(static_cast<short>(fixed.blueU));
  const __m128i greenU = _mm_set1_epi16(static_cast<short>(fixed.greenU));
  const __m128i greenV = _mm_set1_epi16(static_cast<short>(fixed.greenV));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    if (next.luma != nullptr && x % kCacheLine == 0) {
      PrefetchLine(next.luma + x);
      PrefetchLine(next.luma + next.lumaStride + x);
      if (x / 2 % kCacheLine == 0) {
        PrefetchLine(next.blue + x / 2);
        PrefetchLine(next.red + x / 2);
      }
    }
    const auto chroma = [&](const std::uint8_t* plane) {
      const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + x / 2));
      return _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(samples, zero), middle), kChromaShift);
    };
    const __m128i u = chroma(blue);
    const __m128i v = chroma(red);
    // Each chroma term once for the eight samples, then for both pixels of each.
    const __m128i redTerm = _mm_mulhi_epi16(v, redV);
    const __m128i greenTerm = _mm_add_epi16(_mm_mulhi_epi16(u, greenU), _mm_mulhi_epi16(v, greenV));
    const __m128i blueTerm = _mm_mulhi_epi16(u, blueU);
    const __m128i redTerms[2] = {_mm_unpacklo_epi16(redTerm, redTerm), _mm_unpackhi_epi16(redTerm, redTerm)};
    const __m128i greenTerms[2] = {_mm_unpacklo_epi16(greenTerm, greenTerm), _mm_unpackhi_epi16(greenTerm, greenTerm)};
    const __m128i blueTerms[2] = {_mm_unpacklo_epi16(blueTerm, blueTerm), _mm_unpackhi_epi16(blueTerm, blueTerm)};
    for (int row = 0; row < rows; ++row) {
      const bool stream = (reinterpret_cast<std::uintptr_t>(out[row] + x) & 15) == 0;
      const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma[row] + x));
      __m128i r[2];
      __m128i g[2];
      __m128i b[2];
      for (int part = 0; part < 2; ++part) {
        const __m128i wide = part == 0 ? _mm_unpacklo_epi8(samples, zero) : _mm_unpackhi_epi8(samples, zero);
        const __m128i y =
            _mm_add_epi16(_mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(wide, black), kLumaShift), lumaScale), half);
        r[part] = _mm_srai_epi16(_mm_add_epi16(y, redTerms[part]), kFractionBits);
        g[part] = _mm_srai_epi16(_mm_sub_epi16(y, greenTerms[part]), kFractionBits);
        b[part] = _mm_srai_epi16(_mm_add_epi16(y, blueTerms[part]), kFractionBits);
      }
      // Clamped to bytes, then laid out as B, G, R, A.
      const __m128i r8 = _mm_packus_epi16(r[0], r[1]);
      const __m128i g8 = _mm_packus_epi16(g[0], g[1]);
      const __m128i b8 = _mm_packus_epi16(b[0], b[1]);
      const __m128i blueGreen[2] = {_mm_unpacklo_epi8(b8, g8), _mm_unpackhi_epi8(b8, g8)};
      const __m128i redAlpha[2] = {_mm_unpacklo_epi8(r8, opaque), _mm_unpackhi_epi8(r8, opaque)};
      auto* pixels = reinterpret_cast<__m128i*>(out[row] + x);
      const __m128i words[4] = {
          _mm_unpacklo_epi16(blueGreen[0], redAlpha[0]), _mm_unpackhi_epi16(blueGreen[0], redAlpha[0]),
          _mm_unpacklo_epi16(blueGreen[1], redAlpha[1]), _mm_unpackhi_epi16(blueGreen[1], redAlpha[1])};
      if (stream) {
        for (int k = 0; k < 4; ++k) _mm_stream_si128(pixels + k, words[k]);
      } else {
        for (int k = 0; k < 4; ++k) _mm_storeu_si128(pixels + k, words[k]);
      }
    }
  }
  return x;
}

#endif

}  // namespace

void RgbFromYuv420(const std::uint8_t* const planes[3], const int strides[3], int width, int height,
                   const YuvMatrix& matrix, std::uint32_t* out, int outStride) {
  const Fixed fixed = FixedOf(matrix);
  for (int top = 0; top < height; top += 2) {
    const int rows = std::min(2, height - top);
    // A last odd row stands alone (its second row pointers are never used).
    const int second = top + rows - 1;
    const std::uint8_t* luma[2] = {planes[0] + static_cast<std::ptrdiff_t>(top) * strides[0],
                                   planes[0] + static_cast<std::ptrdiff_t>(second) * strides[0]};
    const std::uint8_t* blue = planes[1] + static_cast<std::ptrdiff_t>(top / 2) * strides[1];
    const std::uint8_t* red = planes[2] + static_cast<std::ptrdiff_t>(top / 2) * strides[2];
    std::uint32_t* const rowsOut[2] = {out + static_cast<std::ptrdiff_t>(top) * outStride,
                                       out + static_cast<std::ptrdiff_t>(second) * outStride};
    int done = 0;
#if defined(__SSE2__)
    NextRows next;
    if (top + 2 < height) {
      // A last odd row comes alone.
      next = {luma[0] + 2 * static_cast<std::ptrdiff_t>(strides[0]), top + 3 < height ? strides[0] : 0,
              blue + strides[1], red + strides[2]};
    }
    done = RowsSse2(fixed, luma, rows, blue, red, width, rowsOut, next);
#endif
    for (int row = 0; row < rows; ++row) RowPlain(fixed, luma[row], blue, red, done, width, rowsOut[row]);
  }
#if defined(__SSE2__)
  _mm_sfence();  // the streamed stores before anything after
#endif
}

void RgbFromYuv420Rect(const std::uint8_t* const planes[3], const int strides[3], int planesX, int planesY,
                       PixelRect rect, const YuvMatrix& matrix, std::uint32_t* out, int outStride) {
  // Runs of rows, and of columns, that begin on an even pixel, after an odd first one
  // alone: RgbFromYuv420 pairs its first pixel with the next.
  struct Run {
    int from = 0;
    int count = 0;
  };
  const auto runs = [](int from, int count) {
    std::array<Run, 2> split{};
    if (count > 0 && from % 2 != 0) split[0] = {from, 1};
    const int rest = split[0].count;
    split[1] = {from + rest, count - rest};
    return split;
  };
  for (const Run rows : runs(rect.y, rect.height)) {
    for (const Run columns : runs(rect.x, rect.width)) {
      if (rows.count <= 0 || columns.count <= 0) continue;
      const int lumaY = rows.from - planesY;
      const int chromaY = rows.from / 2 - planesY / 2;
      const int lumaX = columns.from - planesX;
      const int chromaX = columns.from / 2 - planesX / 2;
      const std::uint8_t* const at[3] = {planes[0] + static_cast<std::ptrdiff_t>(lumaY) * strides[0] + lumaX,
                                         planes[1] + static_cast<std::ptrdiff_t>(chromaY) * strides[1] + chromaX,
                                         planes[2] + static_cast<std::ptrdiff_t>(chromaY) * strides[2] + chromaX};
      RgbFromYuv420(at, strides, columns.count, rows.count, matrix,
                    out + static_cast<std::ptrdiff_t>(rows.from - rect.y) * outStride + (columns.from - rect.x),
                    outStride);
    }
  }
}

}  // namespace montage::detail
