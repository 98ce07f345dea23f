// Clip decoders' frame buffers from the process-wide store: the frames are those of
// libavcodec's own buffers, pixel for pixel, laid out as it lays them out; buffers come
// back when their last frame goes (also after the decoder) and the next decoder reuses
// them; the store keeps no more than its bound; running out of memory is reported, with
// nothing lost.
#include "frame_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clip_decoder.h"
#include "ffmpeg_headers.h"
#include "host_test_support.h"
#include "montage/clips.h"
#include "programs.h"

namespace {

namespace fs = std::filesystem;
using montage::clips::ClipDecoder;
using montage::detail::CountFreeFrameBuffers;
using montage::detail::FramePtr;
using montage::detail::GetPooledFrameBuffer;
using montage::detail::kMaxFreeFrameBufferBytes;

// A frame's pixels packed row after row, plane after plane (a palette included).
std::vector<std::uint8_t> Pixels(const AVFrame& frame) {
  // Packs with an alignment of 1, so row padding drops out and two frames with different line
  // sizes compare equal when their visible pixels match.
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const int size = av_image_get_buffer_size(format, frame.width, frame.height, 1);
  // A format that av_image_get_buffer_size rejects gives an empty vector, so two such frames would
  // compare equal.
  if (size < 0) return {};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size));
  av_image_copy_to_buffer(pixels.data(), size, frame.data, frame.linesize, format, frame.width, frame.height, 1);
  return pixels;
}

// Every frame of `file` from its decoder with libavcodec's own buffers, the decoder
// gone when they are returned.
std::vector<FramePtr> DefaultFrames(const fs::path& file, int threads) {
  // The reader fails on damaged input instead of passing over it, so a broken clip gives fewer
  // frames and fails the size check in the caller.
  montage::detail::StreamReader reader(montage::detail::StreamReader::Damaged::kFail);
  // A file that cannot be opened or probed gives no frames, which the caller's check for more than
  // five frames then catches.
  if (reader.Open(file) < 0 || reader.FindStreamInfo(nullptr) < 0) return {};
  reader.Choose(reader.FirstStream(AVMEDIA_TYPE_VIDEO));
  const AVCodec* codec = nullptr;
  // The callback sets only threading, with the same thread count the clip decoder is given, so
  // both decoders run under the same thread setting.
  const int opened = reader.OpenDecoder(
      [&](AVCodecContext& decoder) {
        decoder.thread_count = threads;
        decoder.thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
      },
      codec);
  if (opened < 0) return {};
  std::vector<FramePtr> frames;
  const FramePtr frame = montage::detail::NewFrame();
  // Any status other than a frame ends the loop, whether the stream ended or reading failed.
  while (reader.Next(frame.get()).status == montage::detail::StreamReader::Result::Status::kFrame) {
    // Each kept frame is a clone holding its own references, so the working frame can be
    // unreferenced and reused, and the clones outlive the reader when it goes at return.
    frames.push_back(montage::detail::CloneFrame(*frame));
    av_frame_unref(frame.get());
  }
  return frames;
}

// Every frame of `file` from a clip decoder, the decoder gone when they are returned.
std::vector<FramePtr> ClipFrames(const fs::path& file, int threads) {
  // The decoder goes at return while the clones still hold its buffers, so their return to the
  // store happens after the decoder is gone.
  ClipDecoder decoder(file, threads);
  std::vector<FramePtr> frames;
  const FramePtr frame = montage::detail::NewFrame();
  // Next gives no time at the end, which ends the loop.
  while (decoder.Next(frame.get())) {
    frames.push_back(montage::detail::CloneFrame(*frame));
    av_frame_unref(frame.get());
  }
  return frames;
}

class FrameBuffersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created once for the whole suite and deleted in TearDownTestSuite, so every test reads the
    // same encoded files.
    scratch_ = new ScratchFolder("frame-buffers");
    // One second at 25 frames a second gives 25 frames, well over the five each case requires.
    const std::string source = "testsrc2=s=96x64:r=25:d=1";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", source, "-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p",
                        (Dir() / "h264.mp4").string()}));
    // Odd sides, full-size chroma.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=97x61:r=25:d=1", "-c:v", "libx264", "-g", "10", "-pix_fmt",
                        "yuv444p", (Dir() / "h264-444-odd.mp4").string()}));
    // A second codec whose frames the store serves, with and without threads.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", source, "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                        "-g", "10", "-pix_fmt", "yuv420p", (Dir() / "vp9.webm").string()}));
    // Four planes: transparency.
    ASSERT_TRUE(Ffmpeg(
        {"-f", "lavfi", "-i", source, "-c:v", "ffv1", "-pix_fmt", "yuva420p", (Dir() / "ffv1-alpha.mkv").string()}));
    // A palette: libavcodec's own buffers.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=96x64:r=25:d=0.4", "-c:v", "png", "-pix_fmt", "pal8",
                        (Dir() / "png-palette.mov").string()}));
  }
  static void TearDownTestSuite() { delete scratch_; }
  static const fs::path& Dir() { return scratch_->Path(); }
  static inline ScratchFolder* scratch_ = nullptr;

  // Every test starts with the process-wide store empty, so the counts it reads come only from its
  // own buffers.
  void SetUp() override { montage::FreeUnusedClipFrameBuffers(); }
};

TEST_F(FrameBuffersTest, ClipFramesAreTheDefaultBuffersFramesAndTheirBuffersComeBack) {
  struct Case {
    const char* file;
    int threads;
    bool pooled;  // whether the store serves its frames
  };
  for (const Case& c : {
           Case{"h264.mp4", 1, true},
           Case{"h264.mp4", 2, true},  // frame threads
           Case{"h264-444-odd.mp4", 2, true},
           Case{"vp9.webm", 1, true},
           Case{"vp9.webm", 2, true},
           Case{"ffv1-alpha.mkv", 1, true},
           Case{"png-palette.mov", 2, false},
       }) {
    SCOPED_TRACE(std::string(c.file) + ", " + std::to_string(c.threads) + " threads");
    // Emptied again for each case, so the final count depends only on this case's buffers.
    montage::FreeUnusedClipFrameBuffers();
    const std::vector<FramePtr> expected = DefaultFrames(Dir() / c.file, c.threads);
    ASSERT_GT(expected.size(), 5U);
    // What is already free while the frames are still held, such as buffers the clip decoder let
    // go as it closed; the final expectation adds to it.
    std::size_t freeWhileHeld = 0;
    // Keyed by address, so a buffer that several frames share is counted once.
    std::set<const std::uint8_t*> held;  // the buffers the frames hold
    {
      // The clip's frames outlive its decoder.
      const std::vector<FramePtr> frames = ClipFrames(Dir() / c.file, c.threads);
      ASSERT_EQ(frames.size(), expected.size());
      freeWhileHeld = CountFreeFrameBuffers().buffers;
      for (std::size_t k = 0; k < frames.size(); ++k) {
        ASSERT_EQ(frames[k]->format, expected[k]->format) << "frame " << k;
        ASSERT_EQ(frames[k]->width, expected[k]->width) << "frame " << k;
        ASSERT_EQ(frames[k]->height, expected[k]->height) << "frame " << k;
        EXPECT_TRUE(Pixels(*frames[k]) == Pixels(*expected[k])) << "frame " << k;
        // Unused slots of buf are null and are passed over.
        for (const AVBufferRef* buffer : frames[k]->buf) {
          if (buffer != nullptr) held.insert(buffer->data);
        }
      }
    }
    // The last references went: every buffer the frames held is back.
    EXPECT_EQ(CountFreeFrameBuffers().buffers, c.pooled ? freeWhileHeld + held.size() : 0U);
  }
}

TEST_F(FrameBuffersTest, TheNextDecoderReusesWhatTheLastLetGo) {
  const fs::path clip = Dir() / "h264.mp4";
  std::set<const std::uint8_t*> used;
  // The returned vector lives until the loop ends, then its frames go and their buffers return to
  // the store before first is counted.
  for (const FramePtr& frame : ClipFrames(clip, 2)) {
    for (const std::uint8_t* plane : frame->data) used.insert(plane);
  }
  // Counted after every frame from the two-thread decoder is gone.
  const montage::detail::FreeFrameBuffers first = CountFreeFrameBuffers();
  ASSERT_GT(first.buffers, 0U);

  const FramePtr frame = montage::detail::NewFrame();
  {
    ClipDecoder next(clip, 1);
    ASSERT_TRUE(next.Next(frame.get()));
    // Each of the first frame's three planes is one the earlier decoder used, so the store handed
    // back an old buffer rather than allocating.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(used.contains(frame->data[i])) << "plane " << i;
    const montage::detail::FreeFrameBuffers during = CountFreeFrameBuffers();
    // Taking buffers out of the store lowers both its buffer count and its byte count.
    EXPECT_LT(during.buffers, first.buffers);
    EXPECT_LT(during.bytes, first.bytes);

    // Emptying the store leaves the buffers in use alone.
    const std::vector<std::uint8_t> pixels = Pixels(*frame);
    // Emptying the store while the frame is held must leave the frame's pixels intact, which the
    // comparison after it checks.
    montage::FreeUnusedClipFrameBuffers();
    EXPECT_EQ(CountFreeFrameBuffers().buffers, 0U);
    EXPECT_EQ(CountFreeFrameBuffers().bytes, 0U);
    EXPECT_TRUE(Pixels(*frame) == pixels);
  }
  av_frame_unref(frame.get());
  // After the unreference the frame's three planes are back, so at least three buffers are free.
  EXPECT_GE(CountFreeFrameBuffers().buffers, 3U);
}

// A decoder opened for `codec`, set to decode `format` at `width` x `height`, as
// libavcodec has it when it asks for a frame's buffers.
struct CodecContextOf {
  // Null when the codec cannot be opened; each test asserts on it before use.
  montage::detail::CodecContextPtr decoder;
  CodecContextOf(AVCodecID codec, AVPixelFormat format, int width, int height) {
    const AVCodec* found = avcodec_find_decoder(codec);
    decoder.reset(avcodec_alloc_context3(found));
    decoder->thread_count = 1;
    // Each context gets its own owner, which is how the reuse test tells a buffer's own decoder
    // from another.
    decoder->opaque = montage::detail::NewFrameBufferOwner();
    // Some decoders want a size to open; some choose their format as they open.
    Describe(format, width, height);
    if (avcodec_open2(decoder.get(), found, nullptr) < 0) decoder.reset();
    // Skipped after a failed open, which has reset the pointer to null.
    if (decoder) Describe(format, width, height);
  }
  void Describe(AVPixelFormat format, int width, int height) const {
    decoder->pix_fmt = format;
    decoder->width = decoder->coded_width = width;
    decoder->height = decoder->coded_height = height;
  }
  // A frame to ask for buffers with.
  FramePtr Frame() const {
    FramePtr frame = montage::detail::NewFrame();
    // Taken from the context so the buffer request sees the format and size the decoder was
    // described with.
    frame->format = decoder->pix_fmt;
    frame->width = decoder->width;
    frame->height = decoder->height;
    return frame;
  }
};

TEST_F(FrameBuffersTest, LaysOutFramesAsLibavcodecDoes) {
  struct Case {
    AVCodecID codec;
    AVPixelFormat format;
    int width, height;
    bool pooled;  // whether the store serves it
  };
  for (const Case& c : {
           // The cases mix large, odd and high-bit-depth sizes, four planes, one-bit pixels and a
           // palette.
           Case{AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1920, 1080, true},
           Case{AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 97, 61, true},
           Case{AV_CODEC_ID_H264, AV_PIX_FMT_YUV422P10LE, 1281, 721, true},
           Case{AV_CODEC_ID_VP9, AV_PIX_FMT_YUV420P, 1280, 720, true},
           Case{AV_CODEC_ID_VP9, AV_PIX_FMT_YUV444P12LE, 333, 17, true},
           Case{AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ422P, 641, 479, true},
           Case{AV_CODEC_ID_FFV1, AV_PIX_FMT_YUVA420P, 100, 50, true},
           Case{AV_CODEC_ID_PNG, AV_PIX_FMT_RGBA, 33, 17, true},
           Case{AV_CODEC_ID_PNG, AV_PIX_FMT_RGB48BE, 7, 3, true},
           Case{AV_CODEC_ID_PNG, AV_PIX_FMT_MONOBLACK, 13, 5, true},
           // A palette: libavcodec's own buffers.
           Case{AV_CODEC_ID_PNG, AV_PIX_FMT_PAL8, 16, 16, false},
       }) {
    const std::string name = std::string(avcodec_get_name(c.codec)) + " " + av_get_pix_fmt_name(c.format) + " " +
                             std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(name);
    const CodecContextOf context(c.codec, c.format, c.width, c.height);
    ASSERT_TRUE(context.decoder);
    const FramePtr expected = context.Frame();
    // libavcodec's default allocator sets the layout to match; the store is emptied afterwards, so
    // the pooled request below allocates fresh buffers.
    ASSERT_EQ(avcodec_default_get_buffer2(context.decoder.get(), expected.get(), 0), 0);
    montage::FreeUnusedClipFrameBuffers();
    const FramePtr frame = context.Frame();
    ASSERT_EQ(GetPooledFrameBuffer(context.decoder.get(), frame.get(), 0), 0);
    // With no extra planes, extended_data must point at data, as it does for default frames.
    EXPECT_EQ(frame->extended_data, frame->data);
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
      SCOPED_TRACE("plane " + std::to_string(i));
      EXPECT_EQ(frame->linesize[i], expected->linesize[i]);
      ASSERT_EQ(frame->buf[i] != nullptr, expected->buf[i] != nullptr);
      ASSERT_EQ(frame->data[i] != nullptr, expected->data[i] != nullptr);
      if (frame->buf[i] == nullptr) continue;
      EXPECT_EQ(frame->data[i], frame->buf[i]->data);
      // At least as large as the default buffer, so any access within libavcodec's layout stays
      // inside it.
      EXPECT_GE(frame->buf[i]->size, expected->buf[i]->size);
      // Each plane starts on a 32-byte boundary.
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(frame->data[i]) % 32, 0U);
      // Freshly allocated: zeroed to its last byte.
      const std::vector<std::uint8_t> bytes(frame->buf[i]->data, frame->buf[i]->data + frame->buf[i]->size);
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<std::ptrdiff_t>(bytes.size()));
    }
    av_frame_unref(frame.get());
    // Pooled formats come back as one buffer per plane: for example three for YUV420P, four for
    // YUVA420P and one for MONOBLACK; the palette format comes back as none.
    EXPECT_EQ(CountFreeFrameBuffers().buffers,
              c.pooled ? static_cast<std::size_t>(av_pix_fmt_count_planes(c.format)) : 0U);
  }
}

TEST_F(FrameBuffersTest, KeepsNoMoreThanItsBound) {
  const CodecContextOf context(AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1920, 1080);
  ASSERT_TRUE(context.decoder);
  std::size_t frameBytes = 0;
  std::vector<FramePtr> frames;
  // More frames than the store keeps, let go at once.
  for (std::size_t held = 0; held <= kMaxFreeFrameBufferBytes + 2 * frameBytes; held += frameBytes) {
    frames.push_back(context.Frame());
    ASSERT_EQ(GetPooledFrameBuffer(context.decoder.get(), frames.back().get(), 0), 0);
    // Only the three planes of 4:2:0 are summed, which is every plane this format has.
    frameBytes = frames.back()->buf[0]->size + frames.back()->buf[1]->size + frames.back()->buf[2]->size;
  }
  // All frames go at once, offering the store more than it may keep.
  frames.clear();
  const montage::detail::FreeFrameBuffers kept = CountFreeFrameBuffers();
  EXPECT_LE(kept.bytes, kMaxFreeFrameBufferBytes);
  // The store fills to within one frame of its bound, keeping at most the bound and short of it by
  // less than one more frame.
  EXPECT_GT(kept.bytes + frameBytes, kMaxFreeFrameBufferBytes);
  // Taken again, what was kept goes first.
  const std::size_t keptFrames = kept.bytes / frameBytes;
  for (std::size_t k = 0; k < keptFrames; ++k) {
    frames.push_back(context.Frame());
    ASSERT_EQ(GetPooledFrameBuffer(context.decoder.get(), frames.back().get(), 0), 0);
  }
  EXPECT_LT(CountFreeFrameBuffers().bytes, frameBytes);
}

TEST_F(FrameBuffersTest, ABufferComesBackToItsDecoderAsItWasAndToAnotherZeroed) {
  const CodecContextOf first(AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 96, 64);
  const CodecContextOf second(AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 96, 64);
  ASSERT_TRUE(first.decoder && second.decoder);
  // A frame of `context`'s buffers: their addresses, and whether every byte is `value`.
  struct Taken {
    std::set<const std::uint8_t*> planes;
    bool all = true;
  };
  // Checks that every byte of the three planes equals value, then writes fill to stand for what a
  // decoded frame leaves; the frame goes at the end of the lambda and its buffers return to the
  // store.
  const auto take = [](const CodecContextOf& context, std::uint8_t value, std::uint8_t fill) {
    const FramePtr frame = context.Frame();
    EXPECT_EQ(GetPooledFrameBuffer(context.decoder.get(), frame.get(), 0), 0);
    Taken taken;
    for (int i = 0; i < 3; ++i) {
      taken.planes.insert(frame->data[i]);
      AVBufferRef* buffer = frame->buf[i];
      taken.all = taken.all && std::all_of(buffer->data, buffer->data + buffer->size,
                                           [&](std::uint8_t byte) { return byte == value; });
      std::fill(buffer->data, buffer->data + buffer->size, fill);  // what its frame leaves
    }
    return taken;
  };
  const Taken fresh = take(first, 0, 0x5A);
  EXPECT_TRUE(fresh.all) << "a new buffer is zeroed";
  // The first decoder takes its own buffers back and sees the 0x5A the last frame left.
  const Taken again = take(first, 0x5A, 0x6B);
  EXPECT_EQ(again.planes, fresh.planes);
  EXPECT_TRUE(again.all) << "its own decoder's buffers come back as they were";
  // The second decoder gets the same addresses, but with the 0x6B written before zeroed.
  const Taken other = take(second, 0, 0);
  EXPECT_EQ(other.planes, fresh.planes);
  EXPECT_TRUE(other.all) << "another decoder's buffers come zeroed";
}

// Allocations larger than `bytes` fail while it lives.
struct AllocationLimit {
  // av_max_alloc is process-wide, so the destructor must restore INT_MAX or later allocations
  // would keep failing.
  explicit AllocationLimit(std::size_t bytes) { av_max_alloc(bytes); }
  ~AllocationLimit() { av_max_alloc(INT_MAX); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

TEST_F(FrameBuffersTest, OutOfMemoryIsReportedAndLosesNothing) {
  const CodecContextOf yuv420(AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1920, 1080);
  const CodecContextOf smaller(AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1280, 720);
  // Three planes the size of the 4:2:0 frame's first.
  const CodecContextOf yuv444(AV_CODEC_ID_H264, AV_PIX_FMT_YUV444P, 1920, 1080);
  ASSERT_TRUE(yuv420.decoder && smaller.decoder && yuv444.decoder);
  {
    const FramePtr frame = yuv420.Frame();
    ASSERT_EQ(GetPooledFrameBuffer(yuv420.decoder.get(), frame.get(), 0), 0);
  }
  const montage::detail::FreeFrameBuffers kept = CountFreeFrameBuffers();
  // The store now holds the one 1080p 4:2:0 frame's three planes, which every case must leave as
  // it found them.
  ASSERT_EQ(kept.buffers, 3U);

  struct Case {
    const char* name;
    const CodecContextOf& context;
    std::size_t limit;  // the largest allocation that succeeds
    int result;
  };
  for (const Case& c : {
           // No kept buffer fits a 720p plane, and allocating one exceeds 4096 bytes.
           Case{"nothing kept of its size: the first plane fails", smaller, 4096, AVERROR(ENOMEM)},
           Case{"the first plane kept, the second fails: the first goes back", yuv444, 4096, AVERROR(ENOMEM)},
           Case{"every plane kept, no memory for a reference: the plane goes back", yuv420, 8, AVERROR(ENOMEM)},
           Case{"every plane kept: nothing to allocate but references", yuv420, 4096, 0},
       }) {
    SCOPED_TRACE(c.name);
    const FramePtr frame = c.context.Frame();
    {
      const AllocationLimit limit(c.limit);
      EXPECT_EQ(GetPooledFrameBuffer(c.context.decoder.get(), frame.get(), 0), c.result);
    }
    if (c.result < 0) {
      // A failed request leaves the frame with no buffers and no plane pointers.
      for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        EXPECT_EQ(frame->buf[i], nullptr) << "plane " << i;
        EXPECT_EQ(frame->data[i], nullptr) << "plane " << i;
      }
    } else {
      EXPECT_EQ(CountFreeFrameBuffers().buffers, 0U);
    }
    av_frame_unref(frame.get());
    // Cases share the store, so each must return exactly the three kept buffers and their bytes
    // before the next runs.
    EXPECT_EQ(CountFreeFrameBuffers().buffers, kept.buffers);
    EXPECT_EQ(CountFreeFrameBuffers().bytes, kept.bytes);
  }
}

}  // namespace
