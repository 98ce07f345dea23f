// Clips opened with libavformat and decoded with libavcodec, frame by frame.
#include "clip_decoder.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "frame_buffers.h"
#include "montage/clips.h"

namespace montage::clips {

namespace fs = std::filesystem;

namespace {

// The turn a display matrix asks for, as an EXIF orientation. The matrix maps a stored
// pixel (x, y) to (a*x + c*y, b*x + d*y) on screen, y down; it is rounded to the
// nearest quarter turn, with or without a mirror.
int OrientationOfMatrix(const std::int32_t* matrix) {
  // Only these four entries, at indices 0, 1, 3 and 4, decide the result; the rest of the nine
  // values are never read.
  const double a = matrix[0];
  const double b = matrix[1];
  const double c = matrix[3];
  const double d = matrix[4];
  // When the diagonal outweighs the off-diagonal, the picture is upright or mirrored (1 to 4);
  // otherwise it is a quarter turn (5 to 8). Example: a=0, b=1, c=-1, d=0 fails this test, then
  // b>=0 with c<0 gives 6.
  if (std::abs(a) + std::abs(d) >= std::abs(b) + std::abs(c)) {
    if (a >= 0) return d >= 0 ? 1 : 4;
    return d >= 0 ? 2 : 3;
  }
  if (b >= 0) return c >= 0 ? 5 : 6;
  return c >= 0 ? 8 : 7;
}

int OrientationOf(const AVStream* stream) {
  std::size_t size = 0;
  const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // The side data must hold nine 32-bit values; it is copied into a local array rather than read
  // through a cast of the byte pointer.
  if (matrix != nullptr && size >= 9 * sizeof(std::int32_t)) {
    std::int32_t values[9];
    std::memcpy(values, matrix, sizeof values);
    return OrientationOfMatrix(values);
  }
  // Older files: a "rotate" tag in degrees clockwise.
  const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "rotate", nullptr, 0);
  if (tag == nullptr) return 1;
  char* end = nullptr;
  const long degrees = std::strtol(tag->value, &end, 10);
  // strtol consumed nothing, so the tag holds no number and counts as no turn.
  if (end == tag->value) return 1;
  // Brings any degree count into 0..359, so -90 becomes 270 and gives 8; only exact quarter turns
  // map, so 45 gives 1.
  switch (((degrees % 360) + 360) % 360) {
    case 90:
      return 6;
    case 180:
      return 3;
    case 270:
      return 8;
    default:
      return 1;
  }
}

}  // namespace

std::string ClipDecoder::Reason(int error) {
  std::string reason = detail::ErrorText(error);
  const std::string& logged = detail::LastFfmpegError();
  // The logged text is added only when there is one and it differs from the code's own message.
  if (!logged.empty() && logged != reason) reason += " (" + logged + ")";
  return reason;
}

void ClipDecoder::Fail(const std::string& reason, int error) const {
  // The path goes both into the message and into the error's file field.
  throw HostError(detail::KindOf(error, ErrorKind::kCannotDecode),
                  "cannot decode clip " + path_.string() + ": " + reason, {.file = path_});
}

void ClipDecoder::CannotRead(const std::string& reason) const {
  throw HostError(ErrorKind::kCannotRead, "cannot read clip " + path_.string() + ": " + reason, {.file = path_});
}

ClipDecoder::ClipDecoder(const fs::path& file, int threads) : path_(file) {
  // Capturing the log and clearing its last error first makes Reason report only what this clip's
  // opening logs.
  detail::CaptureFfmpegLog();
  detail::ClearFfmpegError();
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (error) CannotRead(error.message());
  // The folder check comes before the regular-file check, so a directory gets its own message.
  if (fs::is_directory(status)) CannotRead("is a folder");
  if (!fs::is_regular_file(status)) CannotRead("is not a regular file");
  // An empty file counts as a content failure; when file_size itself fails, the check is skipped
  // and Open reports the problem.
  if (fs::file_size(file, error) == 0 && !error) Fail("the file is empty");

  int result = reader_.Open(file);
  if (result < 0) {
    // These three codes concern access to the file, so they become read errors; any other open
    // error is a decode error.
    if (result == AVERROR(EACCES) || result == AVERROR(ENOENT) || result == AVERROR(EIO)) CannotRead(Reason(result));
    Fail(Reason(result), result);
  }
  // A size the header declares is checked before anything is decoded.
  if (const AVStream* declared = reader_.FirstStream(AVMEDIA_TYPE_VIDEO)) CheckDeclaredSize(*declared);
  // Reading the streams' parameters may decode a frame or two: within the limits, on
  // this thread. Formats without a header find their streams only here.
  AVFormatContext* format = reader_.Format();
  // One dictionary per stream caps pixels and forces a single thread while probing; all are freed
  // whether or not probing succeeds, and a file with no streams passes null.
  std::vector<AVDictionary*> probeOptions(format->nb_streams, nullptr);
  for (AVDictionary*& probe : probeOptions) {
    av_dict_set_int(&probe, "max_pixels", kMaxClipPixels, 0);
    av_dict_set(&probe, "threads", "1", 0);
  }
  result = reader_.FindStreamInfo(probeOptions.empty() ? nullptr : probeOptions.data());
  for (AVDictionary*& probe : probeOptions) av_dict_free(&probe);
  if (result < 0) Fail(Reason(result), result);
  hasSound_ = reader_.FirstStream(AVMEDIA_TYPE_AUDIO) != nullptr;
  AVStream* stream = reader_.FirstStream(AVMEDIA_TYPE_VIDEO);
  if (stream == nullptr) Fail(hasSound_ ? "no video stream (only sound)" : "no video stream");
  // Checked again because probing can fill in a width and height the header lacked.
  CheckDeclaredSize(*stream);
  reader_.Choose(stream);

  const AVCodec* codec = nullptr;
  result = reader_.OpenDecoder(
      [&](AVCodecContext& decoder) {
        decoder.max_pixels = kMaxClipPixels;
        decoder.thread_count = threads;
        // Both frame and slice threading are allowed; the thread count comes from the caller.
        decoder.thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        // Playbacks open and close decoders all through a render: their frames' memory
        // is passed from one to the next instead of being faulted in afresh.
        decoder.get_buffer2 = detail::GetPooledFrameBuffer;
        decoder.opaque = detail::NewFrameBufferOwner();
      },
      codec);
  // A null codec here means no decoder exists for the stream, which is checked before the open
  // result.
  if (codec == nullptr) {
    std::string name = avcodec_get_name(stream->codecpar->codec_id);
    // When FFmpeg knows no codec id, the container's four-character tag names the codec instead.
    if (stream->codecpar->codec_id == AV_CODEC_ID_NONE) {
      char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
      name = av_fourcc_make_string(tag, stream->codecpar->codec_tag);
    }
    Fail("no decoder for its video codec (" + name + ")");
  }
  if (result < 0) Fail("cannot open its " + std::string(codec->name) + " decoder: " + Reason(result), result);

  // Without a start time, origin_ stays unset and Next takes the first stamped frame as the
  // origin.
  if (stream->start_time != AV_NOPTS_VALUE) origin_ = stream->start_time;
  const detail::StreamReader::DeclaredLength declared = reader_.Declared(*stream);
  declaredSeconds_ = declared.seconds;
  declaresVideoSeconds_ = declared.ofStream;
  const AVRational rate = av_guess_frame_rate(format, stream, nullptr);
  // A rate with a zero or negative part leaves framesPerSecond_ at 0.
  if (rate.num > 0 && rate.den > 0) framesPerSecond_ = av_q2d(rate);
  orientation_ = OrientationOf(stream);
}

ClipDecoder::~ClipDecoder() = default;

void ClipDecoder::CheckDeclaredSize(const AVStream& stream) const {
  // Widening to 64 bits keeps width * height from overflowing int.
  const std::int64_t width = stream.codecpar->width;
  const std::int64_t height = stream.codecpar->height;
  if (width <= 0 || height <= 0) return;  // not declared (yet)
  const std::string size = std::to_string(width) + "x" + std::to_string(height) + " pixels";
  if (width > kMaxFrameSide || height > kMaxFrameSide) {
    Fail("its frames are " + size + ", more than " + std::to_string(kMaxFrameSide) + " pixels a side");
  }
  if (width * height > kMaxClipPixels) {
    Fail("its frames are " + size + ", more than " + std::to_string(kMaxClipPixels) + " pixels in all");
  }
}

std::optional<double> ClipDecoder::Next(AVFrame* frame) {
  using Status = detail::StreamReader::Result::Status;
  detail::ClearFfmpegError();
  const detail::StreamReader::Result result = reader_.Next(frame);
  if (result.status == Status::kEnd) return std::nullopt;
  if (result.status != Status::kFrame) Fail(Reason(result.code), result.code);
  const std::int64_t stamp = frame->best_effort_timestamp;
  double seconds = 0;
  if (stamp == AV_NOPTS_VALUE) {
    // An unstamped frame gets 0 when it is the first since opening or seeking; otherwise it gets
    // the previous time plus one frame, or 0.04 s when the rate is unknown. Example: at 25 fps,
    // after 1.00 s it gets 1.04.
    seconds = lastTime_ < 0 ? 0 : lastTime_ + (framesPerSecond_ > 0 ? 1 / framesPerSecond_ : 0.04);
  } else {
    if (origin_ == AV_NOPTS_VALUE) origin_ = stamp;
    // Times count from origin_, in the stream's time base.
    seconds = detail::SecondsBetween(origin_, stamp, reader_.Stream()->time_base);
  }
  lastTime_ = seconds;
  return seconds;
}

bool ClipDecoder::Seek(double seconds) {
  const std::optional<std::int64_t> target =
      detail::StampAfter(origin_ == AV_NOPTS_VALUE ? 0 : origin_, seconds, reader_.Stream()->time_base);
  detail::ClearFfmpegError();
  if (!target || !reader_.Seek(*target)) return false;
  // Resetting lastTime_ makes an unstamped first frame after the seek count as 0.
  lastTime_ = -1;
  return true;
}

std::string ClipDecoder::CreationTime() const {
  const AVDictionaryEntry* entry = av_dict_get(reader_.Format()->metadata, "creation_time", nullptr, 0);
  if (entry == nullptr || entry->value == nullptr) return {};
  // "2026-07-01T12:34:56.000000Z": the date and the time of day, without the fraction.
  std::string text(entry->value);
  // The text must be at least 19 characters, with dashes at 4 and 7 and a T or a space at 10; any
  // other form gives empty.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ')) return {};
  text.resize(19);
  text[10] = ' ';
  // A value on either of these two days gives empty, the same as no creation time.
  return text.starts_with("1970-01-01") || text.starts_with("1904-01-01") ? std::string() : text;
}

AVRational ClipDecoder::PixelAspect(AVFrame* frame) const {
  const AVRational aspect = av_guess_sample_aspect_ratio(reader_.Format(), reader_.Stream(), frame);
  // An unknown aspect, with a zero or negative part, falls back to square pixels.
  if (aspect.num <= 0 || aspect.den <= 0) return AVRational{1, 1};
  return aspect;
}

}  // namespace montage::clips
