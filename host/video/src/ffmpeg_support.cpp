// Owning handles for FFmpeg's objects, FFmpeg's error codes in words, and its log.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "ffmpeg_headers.h"

namespace montage::detail {

void OutputContextRelease::operator()(AVFormatContext* context) const { avformat_free_context(context); }

void InputContextRelease::operator()(AVFormatContext* context) const { avformat_close_input(&context); }

void IoContextRelease::operator()(AVIOContext* context) const {
  // The buffer may have been replaced by FFmpeg since it was given; free the current one.
  av_freep(&context->buffer);
  avio_context_free(&context);
}

void CodecContextRelease::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }

void FrameRelease::operator()(AVFrame* frame) const { av_frame_free(&frame); }

void PacketRelease::operator()(AVPacket* packet) const { av_packet_free(&packet); }

void SwrRelease::operator()(SwrContext* context) const { swr_free(&context); }

void FilterGraphRelease::operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }

void AudioFifoRelease::operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }

// A difference that overflows int64 (stamp 2^62, origin -2^62) is taken in double instead, giving
// 2^63 ticks rather than wrapping; then it is scaled by the time base.
double SecondsBetween(std::int64_t origin, std::int64_t stamp, AVRational timeBase) {
  std::int64_t ticks = 0;
  const double difference = __builtin_sub_overflow(stamp, origin, &ticks)
                                ? static_cast<double>(stamp) - static_cast<double>(origin)
                                : static_cast<double>(ticks);
  return difference * av_q2d(timeBase);
}

std::optional<std::int64_t> StampAfter(std::int64_t origin, double seconds, AVRational timeBase) {
  // Rounds toward minus infinity: 1.5 s at 1/1000 gives 1500 ticks (origin 100 gives 1600), and
  // -0.0015 s gives -2.
  const double ticks = std::floor(seconds / av_q2d(timeBase));
  std::int64_t stamp = 0;
  // The 2^62 bound keeps the cast to int64 defined; a NaN or infinite tick count also fails the
  // test, since every comparison with NaN is false.
  if (!(std::abs(ticks) < 0x1p62) || __builtin_add_overflow(origin, static_cast<std::int64_t>(ticks), &stamp)) {
    return std::nullopt;
  }
  return stamp;
}

FramePtr NewFrame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}

PacketPtr NewPacket() {
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

FramePtr CloneFrame(const AVFrame& frame) {
  FramePtr clone(av_frame_clone(&frame));
  if (!clone) throw std::bad_alloc();
  return clone;
}

namespace {

// Per thread: OpenInputFile sets it on each refusal and ErrorText(kRefusedContainer) returns it,
// so it is empty until this thread has refused a file.
thread_local std::string t_refusedContainer;

// The demuxer FFmpeg would choose for the first bytes of `file`; null when it knows none
// (which opening then reports) or the file cannot be read.
const AVInputFormat* DetectContainer(const std::filesystem::path& file) {
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  if (stream == nullptr) return nullptr;
  // The probe needs zeroed padding past the data; buf_size counts only the bytes read, so a short
  // file probes with fewer.
  std::vector<unsigned char> head(4096 + AVPROBE_PADDING_SIZE, 0);
  const std::size_t got = std::fread(head.data(), 1, 4096, stream);
  std::fclose(stream);
  const std::string name = file.string();
  AVProbeData probe{};
  probe.filename = name.c_str();
  probe.buf = head.data();
  probe.buf_size = static_cast<int>(got);
  return av_probe_input_format(&probe, 1);
}

}  // namespace

std::string ErrorText(int code) {
  // An unknown code, where av_strerror fails, reads as "error -N".
  if (code == kRefusedContainer) return t_refusedContainer;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return text;
}

ErrorKind KindOf(int code, ErrorKind otherwise) {
  return code == AVERROR(ENOMEM) ? ErrorKind::kOutOfMemory : otherwise;
}

int OpenInputFile(const std::filesystem::path& file, InputContextPtr& context) {
  // Reset first so every early return leaves `context` null.
  context.reset();
  if (const AVInputFormat* detected = DetectContainer(file);
      detected != nullptr && av_match_list(detected->name, kMediaContainers, ',') <= 0) {
    t_refusedContainer = std::string("it is ") +
                         (detected->long_name != nullptr ? detected->long_name : detected->name) + " (" +
                         detected->name + "), not a media file this host opens";
    return kRefusedContainer;
  }
  // The "file:" prefix keeps a colon in the name from being read as a protocol.
  const std::string url = "file:" + file.string();
  AVDictionary* options = nullptr;
  // The detection above may miss what the demuxer finds on a closer look: the lists
  // hold there too.
  if (av_dict_set(&options, "protocol_whitelist", "file", 0) < 0 ||
      av_dict_set(&options, "format_whitelist", kMediaContainers, 0) < 0) {
    av_dict_free(&options);
    throw std::bad_alloc();
  }
  AVFormatContext* raw = nullptr;
  const int result = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);  // what it did not take
  // Only a successful open hands `raw` to the handle.
  context.reset(result < 0 ? nullptr : raw);
  return result;
}

namespace {

thread_local std::string t_loggedError;
bool g_passLogOn = false;

// Levels at or below AV_LOG_ERROR include fatal and panic; the copy of `arguments` is needed
// because they are passed on afterwards. Lines past 511 characters are cut, and a line that is
// empty after trimming keeps the previous error.
void CaptureLog(void* context, int level, const char* format, va_list arguments) {
  if (level <= AV_LOG_ERROR) {
    char line[512];
    va_list copy;
    va_copy(copy, arguments);
    std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) t_loggedError = text;
  }
  // Only the call_once in CaptureFfmpegLog writes this flag, before the callback is installed.
  if (g_passLogOn) av_log_default_callback(context, level, format, arguments);
}

}  // namespace

void CaptureFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* pass = std::getenv("MONTAGE_FFMPEG_LOG");
    g_passLogOn = pass != nullptr && std::string_view(pass) == "1";
    av_log_set_callback(CaptureLog);
  });
}

const std::string& LastFfmpegError() { return t_loggedError; }

// Called before a step, so that LastFfmpegError then names only what that step logged.
void ClearFfmpegError() { t_loggedError.clear(); }

}  // namespace montage::detail
