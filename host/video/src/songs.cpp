// Song headers, read through the stream reader's demuxer.
#include "montage/songs.h"

#include "ffmpeg_support.h"
#include "montage/error.h"
#include "stream_reader.h"

namespace montage {

SongInfo ReadSongInfo(const std::filesystem::path& file) {
  detail::StreamReader reader(detail::StreamReader::Damaged::kFail);
  const auto fail = [&](ErrorKind kind, const std::string& reason) {
    throw HostError(kind, "cannot read song " + file.string() + ": " + reason, {.file = file, .field = "audio"});
  };
  int code = reader.Open(file);
  if (code >= 0) code = reader.FindStreamInfo(nullptr);
  if (code < 0) {
    fail(detail::KindOf(code, ErrorKind::kCannotRead),
         code == AVERROR_INVALIDDATA ? "not a media file" : detail::ErrorText(code));
  }
  const AVStream* stream = reader.FirstStream(AVMEDIA_TYPE_AUDIO);
  if (stream == nullptr) fail(ErrorKind::kCannotDecode, "it has no audio stream");
  SongInfo info;
  if (stream->duration > 0 && stream->time_base.den > 0) {
    info.seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  } else if (reader.Format()->duration > 0) {
    info.seconds = static_cast<double>(reader.Format()->duration) / AV_TIME_BASE;
  } else {
    fail(ErrorKind::kCannotDecode, "it does not say how long it is");
  }
  return info;
}

}  // namespace montage
