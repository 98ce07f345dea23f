// Owning handles for FFmpeg's objects, and FFmpeg's error codes in words. The FFmpeg
// types are only declared here, so that code holding the handles (the benchmarks) does
// not need FFmpeg's headers; ffmpeg_headers.h has them.
#ifndef MONTAGE_VIDEO_FFMPEG_SUPPORT_H
#define MONTAGE_VIDEO_FFMPEG_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "montage/error.h"

struct AVAudioFifo;
struct AVCodecContext;
struct AVDictionary;
struct AVFilterGraph;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVRational;
struct SwrContext;

namespace montage::detail {

// An output format context (avformat_free_context); its AVIOContext is owned apart.
struct OutputContextRelease {
  void operator()(AVFormatContext* context) const;
};
// An input format context opened with avformat_open_input.
struct InputContextRelease {
  void operator()(AVFormatContext* context) const;
};
// An AVIOContext made with avio_alloc_context, with its buffer.
struct IoContextRelease {
  void operator()(AVIOContext* context) const;
};
struct CodecContextRelease {
  void operator()(AVCodecContext* context) const;
};
struct FrameRelease {
  void operator()(AVFrame* frame) const;
};
struct PacketRelease {
  void operator()(AVPacket* packet) const;
};
struct SwrRelease {
  void operator()(SwrContext* context) const;
};
struct FilterGraphRelease {
  void operator()(AVFilterGraph* graph) const;
};
struct AudioFifoRelease {
  void operator()(AVAudioFifo* fifo) const;
};

using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextRelease>;
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextRelease>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextRelease>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextRelease>;
using FramePtr = std::unique_ptr<AVFrame, FrameRelease>;
using PacketPtr = std::unique_ptr<AVPacket, PacketRelease>;
using SwrPtr = std::unique_ptr<SwrContext, SwrRelease>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphRelease>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoRelease>;

// Seconds from timestamp `origin` to `stamp` of a stream in `timeBase`. Any two
// timestamps a file gives are taken, however far apart (no integer overflow).
double SecondsBetween(std::int64_t origin, std::int64_t stamp, AVRational timeBase);
// The timestamp `seconds` after `origin` in `timeBase`, rounded down; nothing when it
// lies beyond the timestamps' range (a file with absurd stamps or time base).
std::optional<std::int64_t> StampAfter(std::int64_t origin, double seconds, AVRational timeBase);

// A new frame or packet; throws std::bad_alloc when there is no memory for one.
FramePtr NewFrame();
PacketPtr NewPacket();
// A new reference to the pictures of `frame` (av_frame_clone).
FramePtr CloneFrame(const AVFrame& frame);

// The containers a picture, clip or song is opened from: files that hold their media
// themselves. Playlists (HLS, DASH), concat lists, image sequences, subtitles and
// anything that would open other files or streams are not among them.
inline constexpr const char* kMediaContainers =
    "mov,matroska,webm,avi,mpegts,mpeg,ogg,wav,w64,mp3,flac,aac,aiff,caf,flv,asf,gif,ivf,m4v,h264,hevc,yuv4mpegpipe";

// The code OpenInputFile returns for a file of another kind than kMediaContainers; its
// ErrorText names that kind ("an HLS playlist ... is not a media file this host opens").
// (FFmpeg's FFERRTAG('M', 'N', 'T', 'C'), spelt out: this header does without FFmpeg's.)
inline constexpr int kRefusedContainer = -static_cast<int>('M' | ('N' << 8) | ('T' << 16) | (unsigned{'C'} << 24));

// Opens `file` for demuxing as one of kMediaContainers, through the file protocol alone:
// a name with a colon is not taken for a URL and nothing in the file opens another. The
// kind of file is told from its first bytes before any demuxer reads it. Returns
// FFmpeg's result (0, or a negative error code; kRefusedContainer for another kind) and
// leaves `context` null on failure.
int OpenInputFile(const std::filesystem::path& file, InputContextPtr& context);

// What an FFmpeg error code means ("No space left on device", "Invalid data found when
// processing input"); for kRefusedContainer, what the last file refused on this thread
// was.
std::string ErrorText(int code);
// The kind of HostError an FFmpeg error code makes where `otherwise` names what failed
// (reading, decoding, writing): kOutOfMemory for AVERROR(ENOMEM), whatever the step.
ErrorKind KindOf(int code, ErrorKind otherwise);

// FFmpeg's log, taken over once per process: nothing is printed (a host reports errors
// itself, naming the file), but the last error FFmpeg logged on each thread is kept,
// since its codes alone ("Invalid data found when processing input") rarely say what is
// wrong and the log line ("moov atom not found") does. MONTAGE_FFMPEG_LOG=1 in the
// environment passes every line on to FFmpeg's own logger, for debugging.
void CaptureFfmpegLog();
// The last error FFmpeg logged on this thread since ClearFfmpegError; empty for none.
const std::string& LastFfmpegError();
void ClearFfmpegError();

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_FFMPEG_SUPPORT_H
