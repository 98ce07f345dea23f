// Song headers, read through the stream reader's demuxer.
#include "montage/songs.h"

#include <algorithm>
#include <cmath>

#include "ffmpeg_support.h"
#include "montage/error.h"
#include "sound_source.h"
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

// Splits the song into `buckets` equal spans of time, each holding the loudest absolute sample of
// either channel, capped at 1; a count below one still gives one bucket, and spans no sample
// reaches stay 0.
std::vector<float> SongPeaks(const std::filesystem::path& file, int buckets) {
  std::vector<float> peaks(static_cast<std::size_t>(std::max(buckets, 1)), 0.0F);
  // The length comes from the header, so a song whose header gives no duration throws here before
  // any decoding.
  const double seconds = ReadSongInfo(file).seconds;
  detail::SoundSource source(file, "song");
  if (!source.Open()) {
    throw HostError(ErrorKind::kCannotDecode, "cannot read song " + file.string() + ": it has no audio stream",
                    {.file = file, .field = "audio"});
  }
  // Samples per bucket at the mix rate, at least one: a 10 s song in 100 buckets puts kMixRate /
  // 10 samples in each.
  const double perBucket = std::max(seconds * detail::kMixRate / static_cast<double>(peaks.size()), 1.0);
  constexpr int kChunk = 4096;
  std::vector<float> left(kChunk);
  std::vector<float> right(kChunk);
  std::int64_t at = 0;
  for (;;) {
    const int got = source.Read(left.data(), right.data(), kChunk);
    for (int k = 0; k < got; ++k, ++at) {
      // Decoded audio may run past the header's length, so later samples fold into the last bucket
      // instead of indexing past it.
      const auto bucket = std::min(static_cast<std::size_t>(static_cast<double>(at) / perBucket), peaks.size() - 1);
      peaks[bucket] =
          std::max({peaks[bucket], std::min(std::fabs(left[k]), 1.0F), std::min(std::fabs(right[k]), 1.0F)});
    }
    // A read shorter than the chunk marks the end of the sound.
    if (got < kChunk) break;
  }
  return peaks;
}

}  // namespace montage
