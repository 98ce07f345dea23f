// The sound of a video file: its mix encoded into the muxer.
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

namespace {

// The sound codecs: their encoders and bit rates, transparent for music at these rates.
struct SoundEncoder {
  // The key AddStream looks the requested codec up by.
  SoundCodec codec;
  const char* name;     // in messages
  AVCodecID id;         // the encoder: FFmpeg's own for the codec,
  const char* encoder;  // or this one by name
  std::int64_t bitRate;
};
// A null `encoder` means the encoder is found by `id`; AV_CODEC_ID_NONE means it is found by the
// name in `encoder`.
constexpr SoundEncoder kSoundEncoders[] = {
    {SoundCodec::kAac, "AAC", AV_CODEC_ID_AAC, nullptr, 128000},
    {SoundCodec::kOpus, "Opus", AV_CODEC_ID_NONE, "libopus", 96000},
};

}  // namespace

// The mixer opens and checks every source here, so a bad sound file throws before any stream is
// added.
Soundtrack::Soundtrack(const SoundMix& mix, double seconds) : mixer_(mix, seconds) {}

Soundtrack::~Soundtrack() = default;

void Soundtrack::CannotWrite(const std::string& reason) const {
  throw HostError(ErrorKind::kCannotWrite, "cannot write " + muxer_->File().string() + ": " + reason,
                  {.file = muxer_->File()});
}

void Soundtrack::AddStream(OutputMuxer& muxer, SoundCodec codec) {
  // Set first, so that CannotWrite below can name the output file.
  muxer_ = &muxer;
  const auto* sound = std::ranges::find(kSoundEncoders, codec, &SoundEncoder::codec);
  if (sound == std::end(kSoundEncoders)) CannotWrite("no encoder for its sound");
  const std::string name = sound->name;
  const AVCodec* encoder =
      sound->encoder != nullptr ? avcodec_find_encoder_by_name(sound->encoder) : avcodec_find_encoder(sound->id);
  if (encoder == nullptr) CannotWrite("no " + name + " encoder");
  // Float samples, planar (AAC) or interleaved (Opus), as the mix makes them.
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  // The first float format in the encoder's own list wins; an encoder with no list ends with
  // AV_SAMPLE_FMT_NONE and CannotWrite.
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
  encoder_->sample_rate = kMixRate;
  av_channel_layout_default(&encoder_->ch_layout, kMixChannels);
  encoder_->bit_rate = sound->bitRate;
  // One tick per sample, so a frame's pts is simply the count of samples written before it.
  encoder_->time_base = AVRational{1, kMixRate};
  if (muxer.WantsGlobalHeaders()) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int code = avcodec_open2(encoder_.get(), encoder, nullptr);
  if (code < 0) CannotWrite("cannot open the " + name + " encoder: " + ErrorText(code));
  stream_ = muxer.AddStream();
  code = avcodec_parameters_from_context(stream_->codecpar, encoder_.get());
  if (code < 0) CannotWrite(ErrorText(code));
  // The muxer may still change the stream's time base when it writes its header, which is why Send
  // rescales each packet.
  stream_->time_base = encoder_->time_base;
  encoded_ = NewFrame();
  packet_ = NewPacket();
}

// Encodes the next frame of sound; false when there is none (the video's end or the
// mix's).
bool Soundtrack::EncodeFrame() {
  // An encoder that reports no fixed frame size (0) is fed 1024 samples at a time.
  const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
  // With Total 100000, 99500 written and frameSize 1024, wanted is 500, the last piece of the
  // video.
  const int wanted = static_cast<int>(std::min<std::int64_t>(frameSize, mixer_.Total() - written_));
  if (wanted <= 0) return false;
  left_.resize(static_cast<std::size_t>(frameSize));
  right_.resize(static_cast<std::size_t>(frameSize));
  const int count = mixer_.Mix(left_.data(), right_.data(), wanted);
  // The mixer can stop before Total once no source sounds; the track then ends there.
  if (count == 0) return false;

  const bool shortAllowed =
      (encoder_->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
  av_frame_unref(encoded_.get());
  encoded_->format = encoder_->sample_fmt;
  encoded_->sample_rate = kMixRate;
  // A short last frame is padded with silence to a full frame unless the encoder accepts small
  // ones: count 500 and frameSize 1024 give 1024 samples, 500 to 1023 zeroed.
  encoded_->nb_samples = count < frameSize && !shortAllowed ? frameSize : count;
  int code = av_channel_layout_copy(&encoded_->ch_layout, &encoder_->ch_layout);
  if (code >= 0) code = av_frame_get_buffer(encoded_.get(), 0);
  if (code < 0) throw std::bad_alloc();
  // left_ and right_ hold frameSize samples, so the padding stays inside them.
  std::fill(left_.begin() + count, left_.begin() + encoded_->nb_samples, 0.0F);
  std::fill(right_.begin() + count, right_.begin() + encoded_->nb_samples, 0.0F);
  const auto samples = static_cast<std::size_t>(encoded_->nb_samples);
  if (av_sample_fmt_is_planar(encoder_->sample_fmt) != 0) {
    std::copy_n(left_.begin(), samples, reinterpret_cast<float*>(encoded_->extended_data[0]));
    std::copy_n(right_.begin(), samples, reinterpret_cast<float*>(encoded_->extended_data[1]));
  } else {
    // Interleaved float stores each sample as left then right in one plane.
    auto* interleaved = reinterpret_cast<float*>(encoded_->extended_data[0]);
    for (std::size_t i = 0; i < samples; ++i) {
      interleaved[2 * i] = left_[i];
      interleaved[2 * i + 1] = right_[i];
    }
  }
  encoded_->pts = written_;
  // Only the real samples count, so padding never shifts the next frame's pts.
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
    // EAGAIN means the encoder wants more input; EOF comes after the drain, once every packet is
    // out.
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
    if (code < 0) failed(code);
    packet_->stream_index = stream_->index;
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
    muxer_->Write(*packet_);
    av_packet_unref(packet_.get());
  }
}

void Soundtrack::WriteUntil(double seconds) {
  // For 2.5 seconds, until is 120000 samples, capped at Total; whole frames are encoded, so
  // written_ can pass until by up to one frame.
  const std::int64_t until = std::min<std::int64_t>(mixer_.Total(), std::llround(seconds * kMixRate));
  while (written_ < until && EncodeFrame()) {
  }
}

void Soundtrack::Finish() {
  while (EncodeFrame()) {
  }
  // After the last frame, a null frame drains the packets the encoder still holds.
  Send(nullptr);
}

}  // namespace montage::detail
