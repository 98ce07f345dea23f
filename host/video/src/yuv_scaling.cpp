// Part of a clip frame scaled to its drawn size (see yuv_scaling.h).
#include "yuv_scaling.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "row_prefetch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(MONTAGE_COLUMN_SHUFFLES)
#include <tmmintrin.h>
#endif

namespace montage::detail {

namespace {

constexpr int kWeightBits = 8;
constexpr int kWhole = 1 << kWeightBits;

std::uint8_t Mix(unsigned first, unsigned second, unsigned weight) {
  return static_cast<std::uint8_t>((first * (kWhole - weight) + second * weight + kWhole / 2) >> kWeightBits);
}

// Input samples [from, to) of rows `top` and `bottom` mixed into `row`, asking for the
// same samples of the rows the next output row mixes (row_prefetch.h; none for the last).
void MixRows(const std::uint8_t* top, const std::uint8_t* bottom, const std::uint8_t* const next[2], int weight,
             int from, int to, std::uint8_t* row) {
  int x = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(kWhole / 2);
  const __m128i topWeight = _mm_set1_epi16(static_cast<short>(kWhole - weight));
  const __m128i bottomWeight = _mm_set1_epi16(static_cast<short>(weight));
  // 16-bit lanes: each product at most 255 * 256, their sum with the rounding too.
  const auto mix = [&](__m128i a, __m128i b) {
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, topWeight), _mm_mullo_epi16(b, bottomWeight)), half),
        kWeightBits);
  };
  for (; x + 16 <= to; x += 16) {
    if (next[0] != nullptr && (x - from) % kCacheLine == 0) {
      PrefetchLine(next[0] + x);
      PrefetchLine(next[1] + x);
    }
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + x));
    const __m128i low = mix(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i high = mix(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(low, high));
  }
#endif
  for (; x < to; ++x) row[x] = Mix(top[x], bottom[x], static_cast<unsigned>(weight));
}

#if defined(MONTAGE_COLUMN_SHUFFLES)

// Whether the processor has SSSE3's byte shuffle, asked once.
bool HasByteShuffle() {
  static const bool has = __builtin_cpu_supports("ssse3") != 0;
  return has;
}

// The groups' outputs of `row` into `out` (the first group's first output at its start).
__attribute__((target("ssse3"))) void MixColumnGroups(const std::uint8_t* row, const ColumnGroups& groups,
                                                      const std::uint16_t* weight, std::uint8_t* out) {
  const __m128i half = _mm_set1_epi16(kWhole / 2);
  const __m128i whole = _mm_set1_epi16(kWhole);
  for (std::size_t k = 0; k < groups.start.size(); ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + groups.start[k]));
    const __m128i first = _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&groups.first[k])));
    const __m128i second =
        _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&groups.second[k])));
    const __m128i secondWeight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight + ColumnGroups::kOutputs * k));
    const __m128i firstWeight = _mm_sub_epi16(whole, secondWeight);
    // 16-bit lanes: each product at most 255 * 256, their sum with the rounding too.
    const __m128i mixed = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(first, firstWeight), _mm_mullo_epi16(second, secondWeight)), half),
        kWeightBits);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + ColumnGroups::kOutputs * k), _mm_packus_epi16(mixed, mixed));
  }
}

#endif

// Output columns [from, to) of `row` by `columns`, the first groups by `groups` (made for
// `from`) where the processor can.
void MixColumns(const std::uint8_t* row, const BilinearTaps& columns, const ColumnGroups& groups, int from, int to,
                std::uint8_t* out) {
  const std::int32_t* index = columns.index.data();
  const std::uint16_t* weight = columns.weight.data();
  int x = from;
#if defined(MONTAGE_COLUMN_SHUFFLES)
  if (HasByteShuffle()) {
    MixColumnGroups(row, groups, weight + from, out);
    x += ColumnGroups::kOutputs * static_cast<int>(groups.start.size());
  }
#else
  (void)groups;
#endif
  for (; x < to; ++x) out[x - from] = Mix(row[index[x]], row[index[x] + 1], weight[x]);
}

// Columns [from, to) of an output row of one plane: a mix of input rows `top` and
// `bottom` (`weight` / 256 of the latter), then of columns by `columns`, while the rows
// the next output row mixes (`next`, both null for none) are asked for. `row` is
// scratch for the vertical mix, ColumnGroups::kBytes samples longer than the input.
void ScaleRowPart(const std::uint8_t* top, const std::uint8_t* bottom, const std::uint8_t* const next[2], int weight,
                  const BilinearTaps& columns, const ColumnGroups& groups, int from, int to, std::uint8_t* row,
                  std::uint8_t* out) {
  if (from >= to) return;
  const int first = columns.index[static_cast<std::size_t>(from)];
  const int last = std::min(columns.index[static_cast<std::size_t>(to - 1)] + 1, columns.in - 1);
  MixRows(top, bottom, next, weight, first, last + 1, row);
  // A one-sample row's pair reads one past it, with no weight.
  if (columns.in == 1) row[1] = row[0];
  MixColumns(row, columns, groups, from, to, out);
}

// Rows [from, to) and columns [columnFrom, columnTo) of one plane scaled by `rows` and
// `columns`, into `out` (rows `outStride` apart, the part's first sample at its start).
void ScalePlanePart(const std::uint8_t* in, int inStride, const BilinearTaps& rows, const BilinearTaps& columns,
                    const ColumnGroups& groups, int from, int to, int columnFrom, int columnTo,
                    std::vector<std::uint8_t>& row, std::uint8_t* out, int outStride) {
  const auto rowAt = [&](std::int32_t index) { return in + static_cast<std::ptrdiff_t>(index) * inStride; };
  for (int y = from; y < to; ++y) {
    const std::int32_t top = rows.index[static_cast<std::size_t>(y)];
    const std::int32_t bottom = std::min(top + 1, rows.in - 1);
    const std::uint8_t* next[2] = {};
    if (y + 1 < to) {
      const std::int32_t nextTop = rows.index[static_cast<std::size_t>(y) + 1];
      next[0] = rowAt(nextTop);
      next[1] = rowAt(std::min(nextTop + 1, rows.in - 1));
    }
    ScaleRowPart(rowAt(top), rowAt(bottom), next, rows.weight[static_cast<std::size_t>(y)], columns, groups, columnFrom,
                 columnTo, row.data(), out + static_cast<std::ptrdiff_t>(y - from) * outStride);
  }
}

int Even(int value) { return value & ~1; }

}  // namespace

BilinearTaps TapsFor(int in, int out) {
  BilinearTaps taps;
  taps.in = in;
  taps.out = out;
  taps.index.resize(static_cast<std::size_t>(out));
  taps.weight.resize(static_cast<std::size_t>(out));
  const double step = static_cast<double>(in) / out;
  const int last = std::max(0, in - 2);  // the last first sample of a pair
  for (int x = 0; x < out; ++x) {
    const double at = std::clamp((x + 0.5) * step - 0.5, 0.0, static_cast<double>(in - 1));
    const int index = std::min(static_cast<int>(at), last);
    // Past the last pair's first sample (at the right edge), all of its second.
    const auto weight = static_cast<int>(std::lround((at - index) * kWhole));
    taps.index[static_cast<std::size_t>(x)] = index;
    taps.weight[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(in > 1 ? std::min(weight, kWhole) : 0);
  }
  return taps;
}

ColumnGroups GroupsFor(const BilinearTaps& columns, int from, int to) {
  ColumnGroups groups;
  groups.in = columns.in;
  groups.out = columns.out;
  groups.from = from;
  groups.to = to;
  constexpr std::uint8_t kZero = 0x80;  // a shuffle index that gives 0
  for (int x = from; x + ColumnGroups::kOutputs <= to; x += ColumnGroups::kOutputs) {
    const std::int32_t start = columns.index[static_cast<std::size_t>(x)];
    const std::int32_t end = columns.index[static_cast<std::size_t>(x) + ColumnGroups::kOutputs - 1] + 1;
    if (end - start >= ColumnGroups::kBytes) break;  // more than a load holds: the rest one by one
    std::array<std::uint8_t, ColumnGroups::kBytes> first{};
    std::array<std::uint8_t, ColumnGroups::kBytes> second{};
    for (int i = 0; i < ColumnGroups::kOutputs; ++i) {
      const auto offset = static_cast<std::uint8_t>(columns.index[static_cast<std::size_t>(x + i)] - start);
      first[static_cast<std::size_t>(2 * i)] = offset;
      second[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(offset + 1);
      first[static_cast<std::size_t>(2 * i + 1)] = second[static_cast<std::size_t>(2 * i + 1)] = kZero;
    }
    groups.start.push_back(start);
    groups.first.push_back(first);
    groups.second.push_back(second);
  }
  return groups;
}

void ScaledYuv420Part::Scale(const std::uint8_t* const planes[3], const int strides[3], int inWidth, int inHeight,
                             int outWidth, int outHeight, PixelRect part) {
  const int chromaInWidth = (inWidth + 1) / 2;
  const int chromaInHeight = (inHeight + 1) / 2;
  const int chromaOutWidth = (outWidth + 1) / 2;
  const int chromaOutHeight = (outHeight + 1) / 2;
  if (lumaColumns_.in != inWidth || lumaColumns_.out != outWidth) {
    lumaColumns_ = TapsFor(inWidth, outWidth);
    chromaColumns_ = TapsFor(chromaInWidth, chromaOutWidth);
  }
  if (lumaRows_.in != inHeight || lumaRows_.out != outHeight) {
    lumaRows_ = TapsFor(inHeight, outHeight);
    chromaRows_ = TapsFor(chromaInHeight, chromaOutHeight);
  }
  // The part within the output, then widened to even edges (an empty part stays empty).
  const int x0 = std::clamp(part.x, 0, outWidth);
  const int y0 = std::clamp(part.y, 0, outHeight);
  const int x1 = std::clamp(part.x + part.width, x0, outWidth);
  const int y1 = std::clamp(part.y + part.height, y0, outHeight);
  const bool empty = x1 == x0 || y1 == y0;
  const int left = Even(x0);
  const int top = Even(y0);
  const int right = empty ? left : std::min(outWidth, Even(x1 + 1));
  const int bottom = empty ? top : std::min(outHeight, Even(y1 + 1));
  made_ = {left, top, right - left, bottom - top};
  const int chromaLeft = left / 2;
  const int chromaTop = top / 2;
  const int chromaRight = (right + 1) / 2;
  const int chromaBottom = (bottom + 1) / 2;

  // Rows 16-byte multiples, for the vector stores of the conversion that reads them.
  const auto rowBytes = [](int samples) { return (std::max(samples, 1) + 15) / 16 * 16; };
  strides_[0] = rowBytes(made_.width);
  strides_[1] = strides_[2] = rowBytes(chromaRight - chromaLeft);
  const std::size_t lumaBytes = static_cast<std::size_t>(strides_[0]) * static_cast<std::size_t>(made_.height);
  const std::size_t chromaBytes =
      static_cast<std::size_t>(strides_[1]) * static_cast<std::size_t>(std::max(0, chromaBottom - chromaTop));
  buffer_.resize(lumaBytes + 2 * chromaBytes);
  // A group's load reads up to a load's length past its first sample.
  row_.resize(static_cast<std::size_t>(inWidth) + ColumnGroups::kBytes);
  if (!lumaGroups_.For(lumaColumns_, left, right)) lumaGroups_ = GroupsFor(lumaColumns_, left, right);
  if (!chromaGroups_.For(chromaColumns_, chromaLeft, chromaRight)) {
    chromaGroups_ = GroupsFor(chromaColumns_, chromaLeft, chromaRight);
  }
  std::uint8_t* out[3] = {buffer_.data(), buffer_.data() + lumaBytes, buffer_.data() + lumaBytes + chromaBytes};
  ScalePlanePart(planes[0], strides[0], lumaRows_, lumaColumns_, lumaGroups_, top, bottom, left, right, row_, out[0],
                 strides_[0]);
  for (int plane = 1; plane < 3; ++plane) {
    ScalePlanePart(planes[plane], strides[plane], chromaRows_, chromaColumns_, chromaGroups_, chromaTop, chromaBottom,
                   chromaLeft, chromaRight, row_, out[plane], strides_[plane]);
  }
  for (int plane = 0; plane < 3; ++plane) planes_[plane] = out[plane];
}

}  // namespace montage::detail
