// One source of a video's sound: decoded from a position on and resampled.
#include "sound_source.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "ffmpeg_headers.h"
#include "montage/error.h"

namespace montage::detail {

namespace fs = std::filesystem;

namespace {

// Decoded and dropped before the second a seek asks for: lossy decoders (AAC, Opus, MP3)
// need a frame or a few after a jump before their output is right.
constexpr double kSeekPrerollSeconds = 0.25;

}  // namespace

SoundSource::SoundSource(fs::path file, std::string noun) : file_(std::move(file)), noun_(std::move(noun)) {}

SoundSource::~SoundSource() = default;

std::string SoundSource::Named() const { return noun_ + " " + file_.string(); }

void SoundSource::CannotDecode(int code) const {
  throw HostError(KindOf(code, ErrorKind::kCannotDecode), "cannot decode " + Named() + ": " + ErrorText(code),
                  {.file = file_, .field = "audio"});
}

void SoundSource::CannotRead(int code) const {
  throw HostError(KindOf(code, ErrorKind::kCannotRead), "cannot read " + Named() + ": " + ErrorText(code),
                  {.file = file_, .field = "audio"});
}

bool SoundSource::Open() {
  Close();
  if (!OpenReader()) return false;
  decoded_ = NewFrame();
  resampled_ = NewFrame();
  fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, kMixChannels, 4096));
  if (!fifo_) throw std::bad_alloc();
  atStart_ = true;
  sought_ = false;
  Seek(0);
  return true;
}

// Opens the file's demuxer and the decoder of its first audio stream; false for none.
bool SoundSource::OpenReader() {
  StreamReader reader(StreamReader::Damaged::kSkip);  // a damaged frame loses its own sound only
  auto cannotOpen = [&](int code) {
    if (code != AVERROR_INVALIDDATA) CannotRead(code);
    throw HostError(ErrorKind::kCannotRead, "cannot read " + Named() + ": not a media file",
                    {.file = file_, .field = "audio"});
  };
  int code = reader.Open(file_);
  if (code < 0) cannotOpen(code);
  code = reader.FindStreamInfo(nullptr);
  if (code < 0) cannotOpen(code);
  AVStream* stream = reader.FirstStream(AVMEDIA_TYPE_AUDIO);
  if (stream == nullptr) return false;
  reader.Choose(stream);
  const AVCodec* codec = nullptr;
  code = reader.OpenDecoder({}, codec);
  if (codec == nullptr) {
    const AVCodecID id = stream->codecpar->codec_id;
    throw HostError(ErrorKind::kCannotDecode,
                    "cannot decode " + Named() + ": " +
                        (id == AV_CODEC_ID_NONE ? std::string("its audio codec is unknown")
                                                : std::string("no decoder for ") + avcodec_get_name(id)),
                    {.file = file_, .field = "audio"});
  }
  if (code < 0) CannotDecode(code);
  origin_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  const AVStream* video = reader.FirstStream(AVMEDIA_TYPE_VIDEO);
  declaredSeconds_ = reader.Declared(video != nullptr ? *video : *stream).seconds;
  reader_.emplace(std::move(reader));
  return true;
}

void SoundSource::Close() {
  reader_.reset();
  resampler_.reset();
  decoded_.reset();
  resampled_.reset();
  fifo_.reset();
}

// Opens the file anew, for a file that cannot seek or a seek that went too far, and
// decodes from its start, dropping up to the second asked for (nothing is resampled or
// kept while dropping).
void SoundSource::Restart() {
  if (!OpenReader()) CannotDecode(AVERROR_INVALIDDATA);  // its audio stream is gone
  atStart_ = true;
  sought_ = false;
  nextTime_ = 0;
}

void SoundSource::Seek(double seconds) {
  target_ = seconds > 0 ? seconds : 0;
  av_audio_fifo_reset(fifo_.get());
  resampler_.reset();
  ended_ = false;
  dropping_ = true;
  const double from = target_ - kSeekPrerollSeconds;
  nextTime_ = std::max(from, 0.0);
  if (from <= 0 && atStart_) return;
  const std::optional<std::int64_t> stamp = detail::StampAfter(origin_, nextTime_, reader_->Stream()->time_base);
  if (!stamp) {
    ended_ = true;  // far past the end of any file
    return;
  }
  if (!reader_->Seek(*stamp)) {
    Restart();
    return;
  }
  sought_ = true;
  atStart_ = false;
}

// Decodes the next frame into the FIFO; false once the sound has ended.
bool SoundSource::Pull() {
  using Status = StreamReader::Result::Status;
  if (ended_) return false;
  atStart_ = false;
  const StreamReader::Result result = reader_->Next(decoded_.get());
  switch (result.status) {
    case Status::kFrame:
      Take(*decoded_);
      av_frame_unref(decoded_.get());
      return true;
    case Status::kEnd:
      if (resampler_) Keep(nullptr, 0);  // what the resampler holds back
      ended_ = true;
      return false;
    case Status::kReadFailed:
      CannotRead(result.code);
    case Status::kDecodeFailed:
      break;
  }
  CannotDecode(result.code);
}

// Keeps the part of a decoded frame from the second asked for on.
void SoundSource::Take(const AVFrame& decoded) {
  const int rate = decoded.sample_rate;
  if (decoded.ch_layout.nb_channels < 1 || rate < 1 || decoded.nb_samples < 0) CannotDecode(AVERROR_INVALIDDATA);
  int skip = 0;
  if (dropping_) {
    const std::int64_t stamp = decoded.best_effort_timestamp;
    const double start =
        stamp == AV_NOPTS_VALUE ? nextTime_ : detail::SecondsBetween(origin_, stamp, reader_->Stream()->time_base);
    nextTime_ = start + static_cast<double>(decoded.nb_samples) / rate;
    if (sought_ && start > target_ + 0.5 / rate) {
      // The seek landed after the second asked for: decode up to it from the start.
      Restart();
      return;
    }
    sought_ = false;
    if (nextTime_ <= target_) return;
    skip = static_cast<int>(std::clamp<double>(std::round((target_ - start) * rate), 0, decoded.nb_samples));
    dropping_ = false;
  }
  Resample(decoded, skip);
}

void SoundSource::Resample(const AVFrame& decoded, int skip) {
  const int channels = decoded.ch_layout.nb_channels;
  if (!resampler_ || decoded.sample_rate != resamplerRate_ || decoded.format != resamplerFormat_ ||
      channels != resamplerChannels_) {
    // The sound changed its rate or layout (or this is its first frame): what the old
    // resampler holds back goes first.
    if (resampler_) Keep(nullptr, 0);
    // A file that gives only a channel count gets the usual layout for that count.
    AVChannelLayout layout{};
    int code = 0;
    if (decoded.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&layout, channels);
    } else {
      code = av_channel_layout_copy(&layout, &decoded.ch_layout);
    }
    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, kMixChannels);
    SwrContext* raw = nullptr;
    if (code >= 0) {
      code = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLTP, kMixRate, &layout,
                                 static_cast<AVSampleFormat>(decoded.format), decoded.sample_rate, 0, nullptr);
    }
    av_channel_layout_uninit(&layout);
    resampler_.reset(raw);
    if (code >= 0) code = swr_init(raw);
    if (code < 0) CannotDecode(code);
    resamplerRate_ = decoded.sample_rate;
    resamplerFormat_ = decoded.format;
    resamplerChannels_ = channels;
  }
  const auto format = static_cast<AVSampleFormat>(decoded.format);
  if (skip == 0) {
    Keep(const_cast<const std::uint8_t* const*>(decoded.extended_data), decoded.nb_samples);
    return;
  }
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int offset = skip * av_get_bytes_per_sample(format) * (planar ? 1 : channels);
  std::vector<const std::uint8_t*> planes(static_cast<std::size_t>(planar ? channels : 1));
  for (std::size_t p = 0; p < planes.size(); ++p) planes[p] = decoded.extended_data[p] + offset;
  Keep(planes.data(), decoded.nb_samples - skip);
}

// Resamples `count` samples (none: what the resampler holds back) into the FIFO.
void SoundSource::Keep(const std::uint8_t* const* samples, int count) {
  const int capacity = swr_get_out_samples(resampler_.get(), count);
  if (capacity < 0) CannotDecode(capacity);
  if (capacity == 0) return;
  if (resampled_->nb_samples < capacity) {
    av_frame_unref(resampled_.get());
    resampled_->format = AV_SAMPLE_FMT_FLTP;
    resampled_->sample_rate = kMixRate;
    av_channel_layout_default(&resampled_->ch_layout, kMixChannels);
    resampled_->nb_samples = capacity;
    if (av_frame_get_buffer(resampled_.get(), 0) < 0) throw std::bad_alloc();
  }
  const int made = swr_convert(resampler_.get(), resampled_->extended_data, resampled_->nb_samples,
                               const_cast<const std::uint8_t**>(samples), count);
  if (made < 0) CannotDecode(made);
  if (made > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(resampled_->extended_data), made) < made) {
    throw std::bad_alloc();
  }
}

int SoundSource::Read(float* left, float* right, int count) {
  while (av_audio_fifo_size(fifo_.get()) < count && Pull()) {
  }
  const int available = std::min(count, av_audio_fifo_size(fifo_.get()));
  if (available <= 0) return 0;
  void* planes[kMixChannels] = {left, right};
  if (av_audio_fifo_read(fifo_.get(), planes, available) < available) CannotDecode(AVERROR_BUG);
  return available;
}

bool SoundSource::HasMore() {
  while (av_audio_fifo_size(fifo_.get()) == 0 && Pull()) {
  }
  return av_audio_fifo_size(fifo_.get()) > 0;
}

}  // namespace montage::detail
