// The video stream of a file: the format's encoder and its stream in the muxer.
#include "video_encoder.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "ffmpeg_headers.h"
#include "montage/error.h"

namespace montage::detail {

namespace {

AVPixelFormat PixelFormatOf(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kYuv420p:
      return AV_PIX_FMT_YUV420P;
    case PixelLayout::kPalette:
      return AV_PIX_FMT_PAL8;
    case PixelLayout::kDrawn:
      return AV_PIX_FMT_RGB32;
  }
  return AV_PIX_FMT_NONE;
}

}  // namespace

VideoEncoder::VideoEncoder(const VideoSettings& settings, OutputMuxer& muxer)
    : profile_(ProfileOf(settings.format)), muxer_(muxer), packet_(NewPacket()) {
  const std::string failure = "cannot write " + muxer_.File().string() + ": the " + profile_.codecName + " encoder ";
  auto fail = [&](const std::string& reason, int code = 0) {
    throw HostError(KindOf(code, ErrorKind::kCannotWrite), failure + reason, {.file = muxer_.File()});
  };
  const AVCodec* codec = avcodec_find_encoder_by_name(profile_.encoder);
  if (codec == nullptr) fail("(" + std::string(profile_.encoder) + ") is not in this FFmpeg");
  encoder_.reset(avcodec_alloc_context3(codec));
  if (!encoder_) throw std::bad_alloc();
  AVCodecContext* context = encoder_.get();
  const AVRational timeBase = TimeBaseOf(settings.fps);
  context->width = settings.width;
  context->height = settings.height;
  context->pix_fmt = PixelFormatOf(profile_.pixels);
  context->sample_aspect_ratio = AVRational{1, 1};
  context->time_base = timeBase;
  context->framerate = AVRational{timeBase.den, timeBase.num};
  if (muxer_.WantsGlobalHeaders()) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (profile_.pixels == PixelLayout::kYuv420p) {
    // BT.709, studio range: what the conversion produces, tagged so that players agree.
    context->colorspace = AVCOL_SPC_BT709;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    // Each chroma sample is its 2x2 block's mean (yuv420.h).
    context->chroma_sample_location = AVCHROMA_LOC_CENTER;
    context->gop_size = KeyframeInterval(settings.fps);
    // x264's frame threads, libvpx's tiles and rows: a fixed count, as the bits depend on it.
    context->thread_count = kEncoderThreads;
  }

  // The profile's options, those computed from the settings, and the quality on the
  // encoder's own scale. Generic options (a bit rate, a compression level) are the
  // context's, the others the encoder's own.
  auto set = [&](const char* key, const char* value) {
    const int code = av_opt_set(context, key, value, AV_OPT_SEARCH_CHILDREN);
    if (code < 0) fail("refuses " + std::string(key) + ": " + ErrorText(code), code);
  };
  for (const Option& option : profile_.encoderOptions) {
    if (option.key != nullptr) set(option.key, option.value);
  }
  if (profile_.computedEncoderOptions != nullptr) {
    for (const auto& [key, value] : profile_.computedEncoderOptions(settings)) set(key.c_str(), value.c_str());
  }
  if (profile_.quality.option != nullptr) {
    const double quality = profile_.quality.At(settings.quality.value_or(profile_.defaultQuality));
    const int code = av_opt_set_double(context, profile_.quality.option, quality, AV_OPT_SEARCH_CHILDREN);
    if (code < 0) fail("refuses " + std::string(profile_.quality.option) + ": " + ErrorText(code), code);
  }
  const int code = avcodec_open2(context, codec, nullptr);
  if (code < 0) fail("cannot start: " + ErrorText(code), code);

  stream_ = muxer_.AddStream();
  const int copied = avcodec_parameters_from_context(stream_->codecpar, context);
  if (copied < 0) muxer_.Failed(copied);
  stream_->time_base = context->time_base;
  stream_->avg_frame_rate = context->framerate;
  stream_->r_frame_rate = context->framerate;
}

AVRational VideoEncoder::TimeBase() const { return encoder_->time_base; }

void VideoEncoder::Encode(const AVFrame& frame) { Send(&frame); }

void VideoEncoder::Finish() { Send(nullptr); }

void VideoEncoder::Send(const AVFrame* frame) {
  auto failed = [&](int code) {
    throw HostError(KindOf(code, ErrorKind::kCannotWrite),
                    "cannot write " + muxer_.File().string() + ": the " + std::string(profile_.name) +
                        " encoder failed: " + ErrorText(code),
                    {.file = muxer_.File()});
  };
  int code = avcodec_send_frame(encoder_.get(), frame);
  if (code < 0) failed(code);
  for (;;) {
    code = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
    if (code < 0) failed(code);
    // Every frame lasts one tick of the time base, the last one included.
    if (packet_->duration <= 0) packet_->duration = 1;
    packet_->stream_index = stream_->index;
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
    muxer_.Write(*packet_);
  }
}

}  // namespace montage::detail
