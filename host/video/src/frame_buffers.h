// Frame buffers for clip decoders from one process-wide store of free buffers.
//
// libavcodec's own get_buffer2 keeps a buffer pool per decoder and allocates every buffer
// of a new pool zeroed; a render opens a decoder for each clip playback, so each opening
// faulted in fresh pages for frames that an earlier decoder had just let go.
// GetPooledFrameBuffer takes each plane's buffer from a store of free buffers keyed by
// byte size and gives it back there when the last reference to it goes, so a decoder
// reuses what earlier decoders released. The store keeps at most kMaxFreeFrameBufferBytes
// free; a buffer given back beyond that is freed. A long-running program empties it with
// FreeUnusedClipFrameBuffers (montage/clips.h) when it returns memory to the system.
//
// Layout: as libavcodec's default lays out frames (avcodec_align_dimensions2, each
// linesize a multiple of the decoder's linesize alignment, each plane's buffer
// kPlanePadding bytes longer than the plane, data aligned by av_malloc; a freshly
// allocated buffer is zeroed, as is one another decoder let go; one its own decoder let
// go holds what its last frame left).
//
// Threads: GetPooledFrameBuffer is called by libavcodec on any of a decoder's threads
// (with frame threads, never two at once for one decoder, but decoders on different
// threads call it at the same time); buffers go back from whatever thread drops the last
// reference to a frame. Every function here is thread-safe.
//
// Ownership: a frame's buffers are reference-counted AVBufferRefs owned by the frames
// that refer to them; the store owns only the free buffers. Frames may outlive their
// decoder: their buffers then come back to the store when they go. The store itself is
// never destroyed, so frames released during the process's exit are still taken back.
#ifndef MONTAGE_VIDEO_FRAME_BUFFERS_H
#define MONTAGE_VIDEO_FRAME_BUFFERS_H

#include <cstddef>

struct AVCodecContext;
struct AVFrame;

namespace montage::detail {

// The most bytes of free buffers the store keeps for reuse: about twenty 1080p frames in
// 4:2:0, what a handful of clip decoders closing about the same time let go.
inline constexpr std::size_t kMaxFreeFrameBufferBytes = std::size_t{64} << 20;

// Bytes each plane's buffer has beyond the plane, as libavcodec's own buffers have:
// decoders read and write a little past a plane's end with vector instructions.
inline constexpr std::size_t kPlanePadding = 16 + 64;

// A get_buffer2 callback for video decoders (set AVCodecContext::get_buffer2 before
// avcodec_open2, and AVCodecContext::opaque to a NewFrameBufferOwner()). A buffer
// another decoder's frame let go is zeroed before it is handed out, so that nothing of
// one clip (in the studio, of one person's) can show through what a damaged stream
// leaves unwritten in another's; a decoder's own buffers come back to it first, as
// they are. Frames of decoders without direct rendering (AV_CODEC_CAP_DR1), of
// hardware, palette or unknown pixel formats, and audio get libavcodec's default
// buffers. 0, or AVERROR(ENOMEM) with `frame` unreferenced when memory runs out; never
// throws.
int GetPooledFrameBuffer(AVCodecContext* decoder, AVFrame* frame, int flags);

// A token no other decoder has, for AVCodecContext::opaque (frame threads copy it with the
// rest of the context). Any thread.
void* NewFrameBufferOwner();

// What the store holds free at this moment.
struct FreeFrameBuffers {
  std::size_t buffers = 0;
  std::size_t bytes = 0;
};
FreeFrameBuffers CountFreeFrameBuffers();

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_FRAME_BUFFERS_H
