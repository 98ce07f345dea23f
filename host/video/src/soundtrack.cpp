// The soundtrack of a video file: decoded, resampled, cut, faded and encoded.
#include "soundtrack.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "ffmpeg_headers.h"
#include "montage/error.h"

namespace montage::detail {

namespace fs = std::filesystem;

namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;

// The sound codecs: their encoders and bit rates, transparent for music at these rates.
struct SoundEncoder {
  SoundCodec codec;
  const char* name;     // in messages
  AVCodecID id;         // the encoder: FFmpeg's own for the codec,
  const char* encoder;  // or this one by name
  std::int64_t bitRate;
};
constexpr SoundEncoder kSoundEncoders[] = {
    {SoundCodec::kAac, "AAC", AV_CODEC_ID_AAC, nullptr, 128000},
    {SoundCodec::kOpus, "Opus", AV_CODEC_ID_NONE, "libopus", 96000},
};

}  // namespace

Soundtrack::Soundtrack(fs::path file) : file_(std::move(file)) {
  auto cannotRead = [&](int code) {
    CannotRead(code == AVERROR_INVALIDDATA ? "not a media file" : ErrorText(code), code);
  };
  int code = reader_.Open(file_);
  if (code < 0) cannotRead(code);
  code = reader_.FindStreamInfo(nullptr);
  if (code < 0) cannotRead(code);
  AVStream* stream = reader_.FirstStream(AVMEDIA_TYPE_AUDIO);
  if (stream == nullptr) {
    throw HostError(ErrorKind::kCannotDecode, "soundtrack " + file_.string() + " has no audio stream",
                    {.file = file_, .field = "audio"});
  }
  reader_.Choose(stream);
  const AVCodec* codec = nullptr;
  code = reader_.OpenDecoder({}, codec);
  if (codec == nullptr) {
    const AVCodecID id = stream->codecpar->codec_id;
    throw HostError(ErrorKind::kCannotDecode,
                    "cannot decode soundtrack " + file_.string() + ": " +
                        (id == AV_CODEC_ID_NONE ? std::string("its audio codec is unknown")
                                                : std::string("no decoder for ") + avcodec_get_name(id)),
                    {.file = file_, .field = "audio"});
  }
  if (code < 0) CannotDecode(code);
  decoded_ = NewFrame();
}

Soundtrack::~Soundtrack() = default;

void Soundtrack::CannotDecode(int code) const {
  throw HostError(KindOf(code, ErrorKind::kCannotDecode),
                  "cannot decode soundtrack " + file_.string() + ": " + ErrorText(code),
                  {.file = file_, .field = "audio"});
}

void Soundtrack::CannotRead(const std::string& reason, int code) const {
  throw HostError(KindOf(code, ErrorKind::kCannotRead), "cannot read soundtrack " + file_.string() + ": " + reason,
                  {.file = file_, .field = "audio"});
}

void Soundtrack::CannotWrite(const std::string& reason) const {
  throw HostError(ErrorKind::kCannotWrite, "cannot write " + muxer_->File().string() + ": " + reason,
                  {.file = muxer_->File()});
}

void Soundtrack::AddStream(OutputMuxer& muxer, SoundCodec codec, double seconds) {
  muxer_ = &muxer;
  const auto* sound = std::ranges::find(kSoundEncoders, codec, &SoundEncoder::codec);
  if (sound == std::end(kSoundEncoders)) CannotWrite("no encoder for its sound");
  const std::string name = sound->name;
  const AVCodec* encoder =
      sound->encoder != nullptr ? avcodec_find_encoder_by_name(sound->encoder) : avcodec_find_encoder(sound->id);
  if (encoder == nullptr) CannotWrite("no " + name + " encoder");
  // Float samples, planar (AAC) or interleaved (Opus): the fade works on floats.
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  for (const AVSampleFormat* f = encoder->sample_fmts; f != nullptr && *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT) {
      format = *f;
      break;
    }
  }
  if (format == AV_SAMPLE_FMT_NONE) CannotWrite("the " + name + " encoder takes no float samples");
  encoder_.reset(avcodec_alloc_context3(encoder));
  if (!encoder_) throw std::bad_alloc();
  encoder_->sample_fmt = format;
  encoder_->sample_rate = kSampleRate;
  av_channel_layout_default(&encoder_->ch_layout, kChannels);
  encoder_->bit_rate = sound->bitRate;
  encoder_->time_base = AVRational{1, kSampleRate};
  if (muxer.WantsGlobalHeaders()) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int code = avcodec_open2(encoder_.get(), encoder, nullptr);
  if (code < 0) CannotWrite("cannot open the " + name + " encoder: " + ErrorText(code));
  stream_ = muxer.AddStream();
  code = avcodec_parameters_from_context(stream_->codecpar, encoder_.get());
  if (code < 0) CannotWrite(ErrorText(code));
  stream_->time_base = encoder_->time_base;
  fifo_.reset(av_audio_fifo_alloc(format, kChannels, kSampleRate));
  if (!fifo_) throw std::bad_alloc();
  resampled_ = NewFrame();
  encoded_ = NewFrame();
  packet_ = NewPacket();
  total_ = std::max<std::int64_t>(1, std::llround(seconds * kSampleRate));
  fade_ = std::min<std::int64_t>(total_, kSampleRate);
}

// Decodes the next frame of the track into the FIFO; false once the track has ended.
bool Soundtrack::Pull() {
  using Status = StreamReader::Result::Status;
  if (inputEnded_) return false;
  const StreamReader::Result result = reader_.Next(decoded_.get());
  switch (result.status) {
    case Status::kFrame:
      Resample(*decoded_);
      av_frame_unref(decoded_.get());
      return true;
    case Status::kEnd:
      if (resampler_) Keep(nullptr, 0);  // what the resampler holds back
      inputEnded_ = true;
      return false;
    case Status::kReadFailed:
      CannotRead(ErrorText(result.code), result.code);
    case Status::kDecodeFailed:
      break;
  }
  CannotDecode(result.code);
}

void Soundtrack::Resample(const AVFrame& decoded) {
  const int channels = decoded.ch_layout.nb_channels;
  if (channels < 1 || decoded.sample_rate < 1) CannotDecode(AVERROR_INVALIDDATA);
  if (!resampler_ || decoded.sample_rate != resamplerRate_ || decoded.format != resamplerFormat_ ||
      channels != resamplerChannels_) {
    // The track changed its rate or layout (or this is its first frame): what the old
    // resampler holds back goes first.
    if (resampler_) Keep(nullptr, 0);
    // A track that gives only a channel count gets the usual layout for that count.
    AVChannelLayout layout{};
    int code = 0;
    if (decoded.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&layout, channels);
    } else {
      code = av_channel_layout_copy(&layout, &decoded.ch_layout);
    }
    SwrContext* raw = nullptr;
    if (code >= 0) {
      code = swr_alloc_set_opts2(&raw, &encoder_->ch_layout, encoder_->sample_fmt, kSampleRate, &layout,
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
  Keep(const_cast<const std::uint8_t* const*>(decoded.extended_data), decoded.nb_samples);
}

// Resamples `count` samples (none: what the resampler holds back) into the FIFO, up to
// the video's length.
void Soundtrack::Keep(const std::uint8_t* const* samples, int count) {
  const int capacity = swr_get_out_samples(resampler_.get(), count);
  if (capacity < 0) CannotDecode(capacity);
  if (capacity == 0) return;
  if (resampled_->nb_samples < capacity) {
    av_frame_unref(resampled_.get());
    resampled_->format = encoder_->sample_fmt;
    resampled_->sample_rate = kSampleRate;
    int code = av_channel_layout_copy(&resampled_->ch_layout, &encoder_->ch_layout);
    resampled_->nb_samples = capacity;
    if (code >= 0) code = av_frame_get_buffer(resampled_.get(), 0);
    if (code < 0) throw std::bad_alloc();
  }
  const int made = swr_convert(resampler_.get(), resampled_->extended_data, resampled_->nb_samples,
                               const_cast<const std::uint8_t**>(samples), count);
  if (made < 0) CannotDecode(made);
  const int kept = static_cast<int>(std::min<std::int64_t>(made, total_ - kept_));
  if (kept <= 0) return;
  if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(resampled_->extended_data), kept) < kept) {
    throw std::bad_alloc();
  }
  kept_ += kept;
}

// Encodes the next frame of sound; false when there is none (the video's end or the
// track's).
bool Soundtrack::EncodeFrame() {
  const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
  const int wanted = static_cast<int>(std::min<std::int64_t>(frameSize, total_ - written_));
  if (wanted <= 0) return false;
  // A frame inside the fade needs to know whether the track reaches the video's end:
  // it is decoded that far ahead (at most a fade's length).
  const bool fading = written_ + wanted > total_ - fade_;
  while (av_audio_fifo_size(fifo_.get()) < wanted || (fading && kept_ < total_)) {
    if (!Pull()) break;
  }
  const int count = std::min(wanted, av_audio_fifo_size(fifo_.get()));
  if (count == 0) return false;

  const bool shortAllowed =
      (encoder_->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
  av_frame_unref(encoded_.get());
  encoded_->format = encoder_->sample_fmt;
  encoded_->sample_rate = kSampleRate;
  encoded_->nb_samples = count < frameSize && !shortAllowed ? frameSize : count;
  int code = av_channel_layout_copy(&encoded_->ch_layout, &encoder_->ch_layout);
  if (code >= 0) code = av_frame_get_buffer(encoded_.get(), 0);
  if (code < 0) throw std::bad_alloc();
  if (encoded_->nb_samples > count) {
    av_samples_set_silence(encoded_->extended_data, count, encoded_->nb_samples - count, kChannels,
                           encoder_->sample_fmt);
  }
  if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(encoded_->extended_data), count) < count) {
    CannotDecode(AVERROR_BUG);
  }
  if (kept_ >= total_) {
    // The track lasts the whole video: fade its end.
    const bool planar = av_sample_fmt_is_planar(encoder_->sample_fmt) != 0;
    for (int i = 0; i < count; ++i) {
      const std::int64_t position = written_ + i;
      if (position < total_ - fade_) continue;
      const auto gain = static_cast<float>(static_cast<double>(total_ - position) / static_cast<double>(fade_));
      for (int c = 0; c < kChannels; ++c) {
        float* sample = planar ? reinterpret_cast<float*>(encoded_->extended_data[c]) + i
                               : reinterpret_cast<float*>(encoded_->extended_data[0]) + i * kChannels + c;
        *sample *= gain;
      }
    }
  }
  encoded_->pts = written_;
  written_ += count;
  Send(encoded_.get());
  return true;
}

// Encodes `frame` (null: drains the encoder) and writes the packets that are ready.
void Soundtrack::Send(const AVFrame* frame) {
  auto failed = [&](int code) { CannotWrite("the sound encoder failed: " + ErrorText(code)); };
  int code = avcodec_send_frame(encoder_.get(), frame);
  if (code < 0) failed(code);
  for (;;) {
    code = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
    if (code < 0) failed(code);
    packet_->stream_index = stream_->index;
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
    muxer_->Write(*packet_);
    av_packet_unref(packet_.get());
  }
}

void Soundtrack::WriteUntil(double seconds) {
  const std::int64_t until = std::min<std::int64_t>(total_, std::llround(seconds * kSampleRate));
  while (written_ < until && EncodeFrame()) {
  }
}

void Soundtrack::Finish() {
  while (EncodeFrame()) {
  }
  Send(nullptr);
}

}  // namespace montage::detail
