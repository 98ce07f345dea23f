// Segments of a video and their joining: packets copied from each part through the
// muxer, the soundtrack encoded once over the whole.
#include "montage/video_join.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "ffmpeg_headers.h"
#include "montage/render_plan.h"
#include "output_muxer.h"
#include "soundtrack.h"
#include "stream_reader.h"
#include "video_profile.h"

namespace montage {

namespace fs = std::filesystem;

// Segments start on multiples of the keyframe interval, where the encoder (gop_size) places key
// frames, so each part can be copied whole. With an interval of 60 frames, 300 frames make 5
// intervals; for n = 2, boundary 1 is (2·1·5 + 2) / 4 = 3 intervals, frame 180, so segment 1 is
// 0..180 and segment 2 is 180..300.
FrameRange SegmentFrames(int frameCount, double fps, int k, int n) {
  auto refuse = [](const std::string& message) {
    throw HostError(ErrorKind::kBadValue, message, {.field = "segment"});
  };
  if (n < 1) refuse("a video splits into 1 or more segments, not " + std::to_string(n));
  if (k < 1 || k > n) {
    refuse("segment " + std::to_string(k) + " of " + std::to_string(n) + " does not exist: they run from 1 to " +
           std::to_string(n));
  }
  const std::int64_t interval = KeyframeInterval(fps);
  // Rounded up: 301 frames at 60 make 6 intervals, the last holding one frame.
  const std::int64_t intervals = (frameCount + interval - 1) / interval;
  if (n > intervals) {
    refuse("a video of " + std::to_string(frameCount) + " frames has " + std::to_string(intervals) +
           " keyframe interval(s) of " + std::to_string(interval) + " frames (" + DurationText(kKeyframeSeconds) +
           "), so at most " + std::to_string(intervals) + " segment(s), not " + std::to_string(n));
  }
  // Boundary j of n: j/n of the intervals, rounded to the nearest; as the intervals are at
  // least as many as the segments, consecutive boundaries differ by one interval or more.
  auto boundary = [&](std::int64_t j) -> int {
    // The last boundary is the frame count itself, which need not be a multiple of the interval.
    if (j == n) return frameCount;
    // (2·j·I + n) / (2n) is j·I/n rounded to the nearest whole interval, halves up, in integers.
    return static_cast<int>((2 * j * intervals + n) / (2 * std::int64_t{n}) * interval);
  };
  return FrameRange{boundary(k - 1), boundary(k)};
}

namespace {

using detail::StreamReader;

[[noreturn]] void CannotRead(const fs::path& file, int code) {
  throw HostError(detail::KindOf(code, ErrorKind::kCannotRead),
                  "cannot read " + file.string() + ": " + detail::ErrorText(code), {.file = file});
}

[[noreturn]] void BadPart(const fs::path& part, const std::string& reason) {
  throw HostError(ErrorKind::kBadValue, "cannot join " + part.string() + ": " + reason, {.file = part});
}

// One part opened for copying: its demuxer with the video stream chosen.
struct OpenPart {
  const VideoPart* part = nullptr;
  std::unique_ptr<StreamReader> reader;
  AVStream* stream = nullptr;
};

// Only the demuxer is opened: the packets are copied as they are, so no decoder is needed.
OpenPart Open(const VideoPart& part) {
  OpenPart open{&part, std::make_unique<StreamReader>(StreamReader::Damaged::kFail), nullptr};
  const int code = open.reader->Open(part.file);
  if (code < 0) CannotRead(part.file, code);
  open.stream = open.reader->FirstStream(AVMEDIA_TYPE_VIDEO);
  if (open.stream == nullptr) BadPart(part.file, "it holds no video");
  open.reader->Choose(open.stream);
  return open;
}

// Whether two parts' streams were written by one encoder with the same settings: the same
// codec, size and pixel layout, and byte for byte the same stream headers.
bool SameEncoding(const AVCodecParameters& a, const AVCodecParameters& b) {
  // Extradata holds the codec's stream headers; the output stream carries the first part's, so
  // every part's packets must decode against those same bytes.
  return a.codec_id == b.codec_id && a.width == b.width && a.height == b.height && a.format == b.format &&
         a.extradata_size == b.extradata_size &&
         (a.extradata_size == 0 ||
          std::memcmp(a.extradata, b.extradata, static_cast<std::size_t>(a.extradata_size)) == 0);
}

}  // namespace

// Keys are lowercased so that lookups do not depend on the case the file was tagged with; two keys
// differing only in case keep the later value.
std::map<std::string, std::string> ReadVideoTags(const fs::path& file) {
  detail::CaptureFfmpegLog();
  StreamReader reader(StreamReader::Damaged::kFail);
  const int code = reader.Open(file);
  if (code < 0) CannotRead(file, code);
  std::map<std::string, std::string> tags;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(reader.Format()->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    std::string key = entry->key;
    std::ranges::transform(key, key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    tags[key] = entry->value;
  }
  return tags;
}

void JoinVideo(const fs::path& file, const std::vector<VideoPart>& parts, const VideoSettings& settings,
               const std::function<void(const VideoProgress&)>& progress, const std::atomic<bool>* cancel) {
  const auto start = std::chrono::steady_clock::now();
  CheckVideoSettings(settings);
  const detail::VideoProfile& profile = detail::ProfileOf(settings.format);
  // Only the 4:2:0 profiles set gop_size to the keyframe interval, so only their parts start on
  // key frames.
  if (profile.pixels != detail::PixelLayout::kYuv420p) {
    throw HostError(ErrorKind::kBadValue,
                    "cannot join " + file.string() + ": " + std::string(profile.aFile) +
                        " has no keyframes to cut at; segments are written as MP4 or WebM",
                    {.file = file, .field = "format"});
  }
  int total = 0;
  for (const VideoPart& part : parts) total += part.frameCount;
  // The empty check refuses a join of no parts even when the video counts 0 frames.
  if (parts.empty() || total != settings.frameCount) {
    throw HostError(ErrorKind::kBadValue,
                    "cannot join " + file.string() + ": the parts hold " + std::to_string(total) +
                        " frames, the video " + std::to_string(settings.frameCount),
                    {.file = file});
  }
  detail::CaptureFfmpegLog();
  // A null codec is refused in the loop below, so the message names the first part.
  const AVCodec* codec = avcodec_find_encoder_by_name(profile.encoder);

  // Every part is opened and checked before anything is written.
  std::vector<OpenPart> open;
  open.reserve(parts.size());
  for (const VideoPart& part : parts) {
    open.push_back(Open(part));
    const AVCodecParameters& got = *open.back().stream->codecpar;
    if (codec == nullptr || got.codec_id != codec->id) {
      BadPart(part.file,
              "it holds " + std::string(avcodec_get_name(got.codec_id)) + " video, not " + profile.codecName);
    }
    if (got.width != settings.width || got.height != settings.height) {
      BadPart(part.file, "its frames are " + detail::SizeText(got.width, got.height) + ", the video's " +
                             detail::SizeText(settings.width, settings.height));
    }
    // The first part is compared with itself and always passes; each later one must match it.
    if (!SameEncoding(got, *open.front().stream->codecpar)) {
      BadPart(part.file, "it was encoded with other settings than " + parts.front().file.string());
    }
  }

  const AVRational timeBase = detail::TimeBaseOf(settings.fps);
  std::unique_ptr<detail::Soundtrack> soundtrack;
  if (!settings.sound.Empty()) {
    // Opened before the muxer, so a sound file that cannot be used fails before the output is
    // created.
    soundtrack = std::make_unique<detail::Soundtrack>(
        settings.sound, settings.frameCount * static_cast<double>(timeBase.num) / timeBase.den);
  }
  detail::OutputMuxer muxer(file, profile);
  AVStream* video = muxer.AddStream();
  int code = avcodec_parameters_copy(video->codecpar, open.front().stream->codecpar);
  if (code < 0) muxer.Failed(code);
  // Cleared so that the output muxer chooses its own tag for the codec rather than keeping the
  // input container's.
  video->codecpar->codec_tag = 0;
  video->time_base = timeBase;
  video->avg_frame_rate = AVRational{timeBase.den, timeBase.num};
  video->r_frame_rate = video->avg_frame_rate;
  if (soundtrack) soundtrack->AddStream(muxer, profile.sound);
  muxer.WriteHeader(
      profile.computedMuxerOptions != nullptr ? profile.computedMuxerOptions(settings, timeBase) : detail::Options{},
      settings.tags);

  const detail::PacketPtr packet = detail::NewPacket();
  int offset = 0;  // frames of the parts before
  int written = 0;
  // Carried across parts, so decode times must rise strictly over the whole output.
  std::optional<std::int64_t> lastDts;
  for (OpenPart& part : open) {
    const fs::path& name = part.part->file;
    AVFormatContext* format = part.reader->Format();
    int frames = 0;
    for (;;) {
      if (cancel != nullptr && cancel->load()) throw Cancelled();
      code = av_read_frame(format, packet.get());
      if (code == AVERROR_EOF) break;
      if (code < 0) CannotRead(name, code);
      if (packet->stream_index != part.stream->index) {
        av_packet_unref(packet.get());
        continue;
      }
      // A part that does not open on a key frame would need the previous part's frames to decode.
      if (frames == 0 && (packet->flags & AV_PKT_FLAG_KEY) == 0) BadPart(name, "it does not start with a keyframe");
      if (packet->pts == AV_NOPTS_VALUE) BadPart(name, "a frame has no time");
      // A missing decode time is taken to be the presentation time.
      if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;
      // Into the video's time base, where frame k starts at tick k, after the parts before.
      av_packet_rescale_ts(packet.get(), part.stream->time_base, timeBase);
      // A part after 180 frames has its frame at tick 0 moved to tick 180.
      packet->pts += offset;
      packet->dts += offset;
      if (packet->duration <= 0) packet->duration = 1;
      // A part whose first decode time, once shifted, falls at or before the previous part's last
      // one is refused, as the muxer needs rising times.
      if (lastDts && packet->dts <= *lastDts) {
        BadPart(name, "its frames overlap those of the part before (was it encoded with other settings?)");
      }
      lastDts = packet->dts;
      // The sound runs up to this packet's end; it is clamped at 0 below, as a decode time can be
      // negative.
      const std::int64_t end = packet->dts + packet->duration;
      packet->stream_index = video->index;
      // The byte position belongs to the input file and means nothing in the output.
      packet->pos = -1;
      // The header may have changed the stream's time base from timeBase, so packets are rescaled
      // into it.
      av_packet_rescale_ts(packet.get(), timeBase, video->time_base);
      muxer.Write(*packet);
      ++frames;
      ++written;
      if (soundtrack)
        soundtrack->WriteUntil(static_cast<double>(std::max<std::int64_t>(end, 0)) * timeBase.num / timeBase.den);
      if (progress) {
        progress(VideoProgress{written, settings.frameCount,
                               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
      }
    }
    // Checked after the part ends, so a part holding fewer or more frames than declared is
    // refused.
    if (frames != part.part->frameCount) {
      BadPart(name, "it holds " + std::to_string(frames) + " frames, not " + std::to_string(part.part->frameCount));
    }
    offset += frames;
    // Releases the part's file once its packets are copied.
    part.reader.reset();
  }
  // The rest of the sound, then the trailer.
  if (soundtrack) soundtrack->Finish();
  muxer.Finish();
  // A cancel arriving while the sound or trailer was written still stops the join before the file
  // is renamed into place.
  if (cancel != nullptr && cancel->load()) throw Cancelled();
  muxer.Commit();
}

}  // namespace montage
