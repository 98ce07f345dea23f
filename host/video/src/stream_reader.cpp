// One stream of a media file, demuxed and decoded frame by frame.
#include "stream_reader.h"

#include <new>

namespace montage::detail {

// Returns FFmpeg's code unchanged: 0 on success, a negative code the caller turns into its own
// message.
int StreamReader::Open(const std::filesystem::path& file) { return OpenInputFile(file, format_); }

int StreamReader::FindStreamInfo(AVDictionary** options) { return avformat_find_stream_info(format_.get(), options); }

// Attached cover pictures (such as album art in a sound file) are stored as video streams, so
// without the disposition test a video lookup on a sound file would pick the picture.
AVStream* StreamReader::FirstStream(AVMediaType type) const {
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* stream = format_->streams[i];
    if (stream->codecpar->codec_type == type && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      return stream;
    }
  }
  return nullptr;
}

// The stream's own duration is in its time base: 90000 ticks at 1/90000 make 1 second. The file's
// duration is in AV_TIME_BASE units, so 2500000 makes 2.5 seconds, but it speaks for the stream
// only when the file holds no other.
StreamReader::DeclaredLength StreamReader::Declared(const AVStream& stream) const {
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
    return {static_cast<double>(stream.duration) * av_q2d(stream.time_base), true};
  }
  if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
    return {static_cast<double>(format_->duration) / AV_TIME_BASE, format_->nb_streams == 1};
  }
  return {};
}

// Discarding the other streams spares the demuxer their packets; Next still drops any packet whose
// stream_index differs.
void StreamReader::Choose(AVStream* stream) {
  stream_ = stream;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    format_->streams[i]->discard = format_->streams[i] == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
}

// The parameters are copied before `configure` runs so that it can override them, and pkt_timebase
// lets the decoder read packet times in the stream's time base.
int StreamReader::OpenDecoder(const std::function<void(AVCodecContext& decoder)>& configure, const AVCodec*& codec) {
  codec = avcodec_find_decoder(stream_->codecpar->codec_id);
  if (codec == nullptr) return AVERROR_DECODER_NOT_FOUND;
  decoder_.reset(avcodec_alloc_context3(codec));
  if (!decoder_) throw std::bad_alloc();
  const int code = avcodec_parameters_to_context(decoder_.get(), stream_->codecpar);
  if (code < 0) return code;
  decoder_->pkt_timebase = stream_->time_base;
  if (configure) configure(*decoder_);
  return avcodec_open2(decoder_.get(), codec, nullptr);
}

// Frames the decoder already holds are taken first; only EAGAIN, its request for input, leads to
// reading a packet. Once draining, EAGAIN means it holds nothing more.
StreamReader::Result StreamReader::Next(AVFrame* frame) {
  using Status = Result::Status;
  const bool skipDamaged = damaged_ == Damaged::kSkip;
  for (;;) {
    int code = avcodec_receive_frame(decoder_.get(), frame);
    if (code == 0) return {Status::kFrame, 0};
    if (code == AVERROR_EOF) return {Status::kEnd, 0};
    if (code == AVERROR_INVALIDDATA && skipDamaged) {
      ++skipped_;
      continue;
    }
    if (code != AVERROR(EAGAIN)) return {Status::kDecodeFailed, code};
    if (draining_) return {Status::kEnd, 0};
    code = av_read_frame(format_.get(), packet_.get());
    // A null packet switches the decoder to draining; AVERROR_EOF from that send only means it was
    // already draining.
    if (code == AVERROR_EOF) {
      draining_ = true;
      code = avcodec_send_packet(decoder_.get(), nullptr);
      if (code < 0 && code != AVERROR_EOF) return {Status::kDecodeFailed, code};
      continue;
    }
    if (code < 0) return {Status::kReadFailed, code};
    if (packet_->stream_index != stream_->index) {
      av_packet_unref(packet_.get());
      continue;
    }
    code = avcodec_send_packet(decoder_.get(), packet_.get());
    av_packet_unref(packet_.get());
    // A damaged packet is counted and dropped, and the loop asks the decoder again.
    if (code == AVERROR_INVALIDDATA && skipDamaged) {
      ++skipped_;
    } else if (code < 0 && code != AVERROR(EAGAIN)) {
      return {Status::kDecodeFailed, code};
    }
  }
}

// BACKWARD lands on the key frame at or before `timestamp`; the flush discards frames of the old
// position, and clearing draining_ lets a stream that had ended be read again.
bool StreamReader::Seek(std::int64_t timestamp) {
  if (av_seek_frame(format_.get(), stream_->index, timestamp, AVSEEK_FLAG_BACKWARD) < 0) return false;
  avcodec_flush_buffers(decoder_.get());
  draining_ = false;
  return true;
}

}  // namespace montage::detail
