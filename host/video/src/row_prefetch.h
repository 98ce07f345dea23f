// Asking for the rows a pixel loop reads next while it works on the current ones.
//
// The loops over whole frames (halving a decoded clip frame, converting it to the
// renderer's pixels, converting a finished frame for the encoder) read two rows at once,
// and what they read has usually left the caches: a decoder wrote it frames ago. The
// processor's own prefetching does not follow two interleaved rows well, so each such
// loop waited on memory for much of its time. With the next rows asked for as it goes,
// a 1080p clip frame not in the cache is halved twice in 0.21 ms instead of 0.38 and
// converted in 0.53 ms instead of 0.63, and a drawn 720p frame converted for the encoder
// in 0.40 ms instead of 0.56 (pixel_benchmarks; reading such a frame once takes 0.15 and
// 0.19 ms). A loop calls PrefetchLine once per cache line it reads of the current rows,
// at the same place in the rows it reads next.
//
// A hint only: it never faults, and an address past the end of a buffer is harmless.
// Threads: any.
#ifndef MONTAGE_VIDEO_ROW_PREFETCH_H
#define MONTAGE_VIDEO_ROW_PREFETCH_H

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace montage::detail {

// Bytes a loop moves through a row before it asks for the next line.
constexpr int kCacheLine = 64;

// Asks for the cache line holding `address`, to be read soon.
inline void PrefetchLine(const void* address) {
#if defined(__SSE__)
  _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#elif defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_ROW_PREFETCH_H
