// Drawn frames into BT.709 studio-range yuv420p (see yuv420.h).
#include "yuv420.h"

#include <cstddef>
#include <cstring>

#include "ffmpeg_headers.h"
#include "row_prefetch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace montage::detail {

namespace {

constexpr double kRed = 0.2126;  // BT.709 luma weights
constexpr double kBlue = 0.0722;
constexpr double kGreen = 1 - kRed - kBlue;

// Weights in 15-bit fixed point: every one fits the signed 16 bits SSE2's multiply-add
// takes.
constexpr int kBits = 15;
constexpr int Fixed(double value) { return static_cast<int>(value * (1 << kBits) + (value < 0 ? -0.5 : 0.5)); }

// Luma 16..235 from full-range 0..255 colours.
constexpr double kLumaScale = 219.0 / 255.0;
constexpr int kLumaRed = Fixed(kLumaScale * kRed);
constexpr int kLumaGreen = Fixed(kLumaScale * kGreen);
constexpr int kLumaBlue = Fixed(kLumaScale * kBlue);
constexpr int kLumaOffset = (16 << kBits) + (1 << (kBits - 1));

// Chroma 16..240 from the sums of a block's four colours, so two more bits come off. The
// green weight is whatever makes the three sum to zero: any grey has chroma 128 exactly.
constexpr double kChromaScale = 224.0 / 255.0;
constexpr int kBlueRed = Fixed(-kChromaScale * kRed / (2 * (1 - kBlue)));
constexpr int kBlueBlue = Fixed(kChromaScale / 2);
constexpr int kBlueGreen = -kBlueRed - kBlueBlue;
constexpr int kRedRed = Fixed(kChromaScale / 2);
constexpr int kRedBlue = Fixed(-kChromaScale * kBlue / (2 * (1 - kRed)));
constexpr int kRedGreen = -kRedRed - kRedBlue;
constexpr int kChromaBits = kBits + 2;
constexpr int kChromaOffset = (128 << kChromaBits) + (1 << (kChromaBits - 1));

constexpr bool Near(int value, double exact) { return value - Fixed(exact) <= 1 && Fixed(exact) - value <= 1; }
static_assert(Near(kBlueGreen, -kChromaScale* kGreen / (2 * (1 - kBlue))) &&
                  Near(kRedGreen, -kChromaScale* kGreen / (2 * (1 - kRed))),
              "the green weights are their own rounding give or take a step");

constexpr int Red(std::uint32_t pixel) { return static_cast<int>((pixel >> 16) & 0xFF); }
constexpr int Green(std::uint32_t pixel) { return static_cast<int>((pixel >> 8) & 0xFF); }
constexpr int Blue(std::uint32_t pixel) { return static_cast<int>(pixel & 0xFF); }

constexpr std::uint8_t Luma(std::uint32_t pixel) {
  return static_cast<std::uint8_t>(
      (kLumaRed * Red(pixel) + kLumaGreen * Green(pixel) + kLumaBlue * Blue(pixel) + kLumaOffset) >> kBits);
}

constexpr std::uint8_t Chroma(int red, int green, int blue, int weightRed, int weightGreen, int weightBlue) {
  return static_cast<std::uint8_t>((weightRed * red + weightGreen * green + weightBlue * blue + kChromaOffset) >>
                                   kChromaBits);
}

static_assert(Luma(0xFF000000u) == 16 && Luma(0xFFFFFFFFu) == 235);
static_assert(Chroma(1020, 1020, 1020, kBlueRed, kBlueGreen, kBlueBlue) == 128);
static_assert(Chroma(0, 0, 1020, kBlueRed, kBlueGreen, kBlueBlue) == 240);
static_assert(Chroma(1020, 0, 0, kRedRed, kRedGreen, kRedBlue) == 240);

// One pair of rows from column `from` on, in plain C++. `bottom` is `top` for an odd last
// row, whose luma row is then not written.
void RowsPlain(const std::uint32_t* top, const std::uint32_t* bottom, int from, int width, std::uint8_t* lumaTop,
               std::uint8_t* lumaBottom, std::uint8_t* blue, std::uint8_t* red) {
  for (int x = from; x < width; ++x) lumaTop[x] = Luma(top[x]);
  if (bottom != top) {
    for (int x = from; x < width; ++x) lumaBottom[x] = Luma(bottom[x]);
  }
  for (int x = from; x < width; x += 2) {
    const int right = x + 1 < width ? x + 1 : x;
    const std::uint32_t block[4] = {top[x], top[right], bottom[x], bottom[right]};
    int r = 0;
    int g = 0;
    int b = 0;
    for (const std::uint32_t pixel : block) {
      r += Red(pixel);
      g += Green(pixel);
      b += Blue(pixel);
    }
    blue[x / 2] = Chroma(r, g, b, kBlueRed, kBlueGreen, kBlueBlue);
    red[x / 2] = Chroma(r, g, b, kRedRed, kRedGreen, kRedBlue);
  }
}

#if defined(__SSE2__)

// Pixels are B, G, R, A bytes in memory; widened to 16 bits, a multiply-add with these
// weights gives per pixel two 32-bit halves, blue+green and red, whose sum is the value.
__m128i Weights(int red, int green, int blue) {
  const auto r = static_cast<short>(red);
  const auto g = static_cast<short>(green);
  const auto b = static_cast<short>(blue);
  return _mm_setr_epi16(b, g, r, 0, b, g, r, 0);
}

// Adds the halves: from two multiply-adds of two pixels each, the four pixels' values.
__m128i AddHalves(__m128i first, __m128i second) {
  const __m128 a = _mm_castsi128_ps(first);
  const __m128 b = _mm_castsi128_ps(second);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}

// The luma of four pixels, as 32-bit values.
__m128i Luma4(__m128i pixels, __m128i weights) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i sums = AddHalves(_mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), weights),
                                 _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), weights));
  return _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(kLumaOffset)), kBits);
}

// Sixteen pixels' luma as bytes.
void Luma16(const std::uint32_t* pixels, std::uint8_t* out, __m128i weights) {
  const auto* in = reinterpret_cast<const __m128i*>(pixels);
  const __m128i low = _mm_packs_epi32(Luma4(_mm_loadu_si128(in), weights), Luma4(_mm_loadu_si128(in + 1), weights));
  const __m128i high =
      _mm_packs_epi32(Luma4(_mm_loadu_si128(in + 2), weights), Luma4(_mm_loadu_si128(in + 3), weights));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
}

// The colour sums of the two 2x2 blocks in four pixels of each row, as 16-bit B, G, R, A
// of the first block then of the second.
__m128i BlockSums(__m128i top, __m128i bottom) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i first = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
  const __m128i second = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
  return _mm_unpacklo_epi64(_mm_add_epi16(first, _mm_srli_si128(first, 8)),
                            _mm_add_epi16(second, _mm_srli_si128(second, 8)));
}

// Four chroma values as bytes, from the sums of four blocks.
std::uint32_t Chroma4(__m128i sums01, __m128i sums23, __m128i weights) {
  const __m128i values =
      _mm_srai_epi32(_mm_add_epi32(AddHalves(_mm_madd_epi16(sums01, weights), _mm_madd_epi16(sums23, weights)),
                                   _mm_set1_epi32(kChromaOffset)),
                     kChromaBits);
  const __m128i words = _mm_packs_epi32(values, values);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// One pair of rows over the whole 16-column groups, asking for the pair read next as it
// goes (row_prefetch.h; none after the last); returns the first column left.
int RowsSse2(const std::uint32_t* top, const std::uint32_t* bottom, const std::uint32_t* nextTop,
             const std::uint32_t* nextBottom, int width, std::uint8_t* lumaTop, std::uint8_t* lumaBottom,
             std::uint8_t* blue, std::uint8_t* red) {
  static_assert(16 * sizeof(std::uint32_t) == kCacheLine);
  const __m128i luma = Weights(kLumaRed, kLumaGreen, kLumaBlue);
  const __m128i blueWeights = Weights(kBlueRed, kBlueGreen, kBlueBlue);
  const __m128i redWeights = Weights(kRedRed, kRedGreen, kRedBlue);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    if (nextTop != nullptr) {
      PrefetchLine(nextTop + x);
      PrefetchLine(nextBottom + x);
    }
    Luma16(top + x, lumaTop + x, luma);
    if (bottom != top) Luma16(bottom + x, lumaBottom + x, luma);
    for (int part = 0; part < 16; part += 8) {
      const auto* t = reinterpret_cast<const __m128i*>(top + x + part);
      const auto* b = reinterpret_cast<const __m128i*>(bottom + x + part);
      const __m128i sums01 = BlockSums(_mm_loadu_si128(t), _mm_loadu_si128(b));
      const __m128i sums23 = BlockSums(_mm_loadu_si128(t + 1), _mm_loadu_si128(b + 1));
      const std::uint32_t blues = Chroma4(sums01, sums23, blueWeights);
      const std::uint32_t reds = Chroma4(sums01, sums23, redWeights);
      std::memcpy(blue + (x + part) / 2, &blues, sizeof blues);
      std::memcpy(red + (x + part) / 2, &reds, sizeof reds);
    }
  }
  return x;
}

#endif

}  // namespace

void ToYuv420(const std::uint32_t* pixels, int width, int height, AVFrame& out) {
  const auto stride = static_cast<std::ptrdiff_t>(width);
  for (int y = 0; y < height; y += 2) {
    const std::uint32_t* top = pixels + y * stride;
    const std::uint32_t* bottom = y + 1 < height ? top + stride : top;
    std::uint8_t* lumaTop = out.data[0] + static_cast<std::ptrdiff_t>(y) * out.linesize[0];
    std::uint8_t* lumaBottom = lumaTop + out.linesize[0];
    std::uint8_t* blue = out.data[1] + static_cast<std::ptrdiff_t>(y / 2) * out.linesize[1];
    std::uint8_t* red = out.data[2] + static_cast<std::ptrdiff_t>(y / 2) * out.linesize[2];
    int from = 0;
#if defined(__SSE2__)
    const std::uint32_t* nextTop = y + 2 < height ? top + 2 * stride : nullptr;
    const std::uint32_t* nextBottom = y + 3 < height ? nextTop + stride : nextTop;
    from = RowsSse2(top, bottom, nextTop, nextBottom, width, lumaTop, lumaBottom, blue, red);
#endif
    RowsPlain(top, bottom, from, width, lumaTop, lumaBottom, blue, red);
  }
}

}  // namespace montage::detail
