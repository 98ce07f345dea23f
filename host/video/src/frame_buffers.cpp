// A process-wide store of free frame buffers, and the get_buffer2 callback that draws on it.
#include "frame_buffers.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "ffmpeg_headers.h"
#include "montage/clips.h"

namespace montage::detail {

namespace {

// A free buffer and the decoder whose frame last held it.
struct FreeBuffer {
  std::uint8_t* data = nullptr;
  std::uintptr_t owner = 0;  // 0: none known
};

class FreeBufferStore {
 public:
  // A free buffer of `size` bytes, one `owner` let go if there is one (0 matches none);
  // null when the store has none (or cannot be locked).
  FreeBuffer Take(std::size_t size, std::uintptr_t owner) noexcept {
    try {
      const std::lock_guard lock(mutex_);
      const auto found = free_.find(size);
      if (found == free_.end() || found->second.empty()) return {};
      std::vector<FreeBuffer>& buffers = found->second;
      auto chosen = std::find_if(buffers.rbegin(), buffers.rend(),
                                 [&](const FreeBuffer& buffer) { return owner != 0 && buffer.owner == owner; });
      if (chosen == buffers.rend()) chosen = buffers.rbegin();
      const FreeBuffer taken = *chosen;
      buffers.erase(std::next(chosen).base());
      totals_.buffers -= 1;
      totals_.bytes -= size;
      return taken;
    } catch (...) {
      return {};
    }
  }

  // Keeps `buffer` (av_malloc'd, `size` bytes) for reuse, or frees it when the store is full.
  void Give(const FreeBuffer& buffer, std::size_t size) noexcept {
    try {
      const std::lock_guard lock(mutex_);
      if (totals_.bytes + size <= kMaxFreeFrameBufferBytes) {
        free_[size].push_back(buffer);
        totals_.buffers += 1;
        totals_.bytes += size;
        return;
      }
    } catch (...) {
      // No memory to note it down (or no lock): the buffer is freed instead.
    }
    av_free(buffer.data);
  }

  FreeFrameBuffers Totals() {
    const std::lock_guard lock(mutex_);
    return totals_;
  }

  void Release() {
    std::map<std::size_t, std::vector<FreeBuffer>> released;
    {
      const std::lock_guard lock(mutex_);
      released.swap(free_);
      totals_ = {};
    }
    for (auto& [size, buffers] : released) {
      for (const FreeBuffer& buffer : buffers) av_free(buffer.data);
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::size_t, std::vector<FreeBuffer>> free_;  // by size in bytes
  FreeFrameBuffers totals_;
};

FreeBufferStore& Store() {
  // Never destroyed: a frame let go while the process exits still gives its buffers back.
  static FreeBufferStore* const store = new FreeBufferStore;
  return *store;
}

// What a pooled buffer carries to its free callback.
struct BufferTag {
  std::size_t size = 0;
  std::uintptr_t owner = 0;
};

// The free callback of a pooled buffer: `opaque` is its BufferTag.
void GiveBack(void* opaque, std::uint8_t* data) {
  const BufferTag* tag = static_cast<BufferTag*>(opaque);
  Store().Give({data, tag->owner}, tag->size);
  delete tag;
}

struct FrameLayout {
  int planes = 0;
  int linesize[4] = {};
  std::size_t bufferSize[4] = {};  // each plane's buffer, its padding included
};

// How libavcodec's default lays out `frame` for `decoder`; nothing when the frame is not
// one the store serves (the default's buffers, or its error, are used instead).
std::optional<FrameLayout> LayoutOf(const AVCodecContext& decoder, const AVFrame& frame) {
  if (decoder.codec_type != AVMEDIA_TYPE_VIDEO || decoder.codec == nullptr ||
      (decoder.codec->capabilities & AV_CODEC_CAP_DR1) == 0 || decoder.hw_frames_ctx != nullptr) {
    return std::nullopt;
  }
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  // The alignment libavcodec asks for follows the decoder's pixel format.
  if (descriptor == nullptr || format != decoder.pix_fmt ||
      (descriptor->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) != 0) {
    return std::nullopt;
  }
  if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
  for (int i = 0; i < 4; ++i) {
    if (frame.data[i] != nullptr) return std::nullopt;
  }

  int width = frame.width;
  int height = frame.height;
  int alignment[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(const_cast<AVCodecContext*>(&decoder), &width, &height, alignment);
  // Rows are widened (by the lowest bit set in the width, so that planes keep their
  // proportions) until every linesize is a multiple of its alignment.
  FrameLayout layout;
  for (bool aligned = false; !aligned;) {
    if (width > INT32_MAX / 2 || av_image_fill_linesizes(layout.linesize, format, width) < 0) return std::nullopt;
    width += width & ~(width - 1);
    aligned = true;
    for (int i = 0; i < 4; ++i) {
      if (alignment[i] > 0 && layout.linesize[i] % alignment[i] != 0) aligned = false;
    }
  }
  std::ptrdiff_t linesizes[4];
  std::size_t sizes[4];
  for (int i = 0; i < 4; ++i) linesizes[i] = layout.linesize[i];
  if (av_image_fill_plane_sizes(sizes, format, height, linesizes) < 0) return std::nullopt;
  for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
    // libavcodec refuses larger planes; its default says so.
    if (sizes[i] > static_cast<std::size_t>(INT32_MAX) - kPlanePadding) return std::nullopt;
    layout.bufferSize[i] = sizes[i] + kPlanePadding;
    layout.planes = i + 1;
  }
  if (layout.planes == 0) return std::nullopt;
  return layout;
}

}  // namespace

int GetPooledFrameBuffer(AVCodecContext* decoder, AVFrame* frame, int flags) {
  const std::optional<FrameLayout> layout = LayoutOf(*decoder, *frame);
  if (!layout) return avcodec_default_get_buffer2(decoder, frame, flags);
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    frame->data[i] = nullptr;
    frame->linesize[i] = 0;
  }
  frame->extended_data = frame->data;
  const auto owner = reinterpret_cast<std::uintptr_t>(decoder->opaque);
  for (int i = 0; i < layout->planes; ++i) {
    const std::size_t size = layout->bufferSize[i];
    std::uint8_t* data = nullptr;
    const FreeBuffer taken = Store().Take(size, owner);
    if (taken.data != nullptr) {
      data = taken.data;
      // Pixels a frame of another decoder left (another session's clip, in the studio)
      // never show through what a damaged stream leaves unwritten.
      if (owner == 0 || taken.owner != owner) std::memset(data, 0, size);
    } else {
      data = static_cast<std::uint8_t*>(av_mallocz(size));
    }
    if (data == nullptr) {
      av_frame_unref(frame);
      return AVERROR(ENOMEM);
    }
    auto* tag = new (std::nothrow) BufferTag{size, owner};
    frame->buf[i] = tag != nullptr ? av_buffer_create(data, size, GiveBack, tag, 0) : nullptr;
    if (frame->buf[i] == nullptr) {
      delete tag;
      Store().Give({data, owner}, size);
      av_frame_unref(frame);
      return AVERROR(ENOMEM);
    }
    frame->data[i] = data;
    frame->linesize[i] = layout->linesize[i];
  }
  return 0;
}

void* NewFrameBufferOwner() {
  static std::atomic<std::uintptr_t> last{0};
  return reinterpret_cast<void*>(++last);
}

FreeFrameBuffers CountFreeFrameBuffers() { return Store().Totals(); }

}  // namespace montage::detail

namespace montage {

void FreeUnusedClipFrameBuffers() { detail::Store().Release(); }

}  // namespace montage
