// One stream of a media file read forward frame by frame: the file's demuxer
// (libavformat, through the file protocol alone) and the decoder of the chosen stream
// (libavcodec), the packets of every other stream dropped. The clip decoder and the
// sounds of a video's mix read their files through it.
//
// Failures are returned as FFmpeg's codes, not thrown: the caller knows what the file is
// to the person (a clip, a soundtrack) and says so in its message.
//
// Threads: one thread at a time.
#ifndef MONTAGE_VIDEO_STREAM_READER_H
#define MONTAGE_VIDEO_STREAM_READER_H

#include <cstdint>
#include <filesystem>
#include <functional>

#include "ffmpeg_headers.h"

namespace montage::detail {

class StreamReader {
 public:
  // What Next makes of a packet or frame the decoder calls damaged (invalid data): a
  // failure, or a frame lost while the rest of the stream plays on.
  enum class Damaged { kFail, kSkip };

  explicit StreamReader(Damaged damaged) : damaged_(damaged) {}

  // Opens `file` for demuxing (OpenInputFile); FFmpeg's result, 0 or a negative code.
  int Open(const std::filesystem::path& file);
  // Reads the streams' parameters (avformat_find_stream_info), with `options` for each
  // stream (null: none); FFmpeg's result.
  int FindStreamInfo(AVDictionary** options);
  [[nodiscard]] AVFormatContext* Format() const { return format_.get(); }

  // The first stream of `type` that is not an attached cover picture; null for none.
  [[nodiscard]] AVStream* FirstStream(AVMediaType type) const;
  // How long `stream` runs by what the file declares: the stream's own duration, else
  // the file's (then `ofStream` only when the file holds that stream alone); 0 seconds
  // when neither is declared. After FindStreamInfo.
  struct DeclaredLength {
    double seconds = 0;
    bool ofStream = false;
  };
  [[nodiscard]] DeclaredLength Declared(const AVStream& stream) const;
  // Reads `stream` from now on; every other stream is discarded.
  void Choose(AVStream* stream);
  [[nodiscard]] AVStream* Stream() const { return stream_; }

  // Finds and opens a decoder for the chosen stream. `configure` (when given) sets the
  // decoder's options before it opens. `codec` is the decoder found (null: none for this
  // codec, and the result is AVERROR_DECODER_NOT_FOUND); the result is FFmpeg's.
  int OpenDecoder(const std::function<void(AVCodecContext& decoder)>& configure, const AVCodec*& codec);
  [[nodiscard]] AVCodecContext* Decoder() const { return decoder_.get(); }

  struct Result {
    enum class Status {
      kFrame,         // `frame` holds the next frame
      kEnd,           // the stream has ended and the decoder has given all it held
      kReadFailed,    // the demuxer failed (code)
      kDecodeFailed,  // the decoder failed (code)
    };
    Status status = Status::kEnd;
    int code = 0;
  };
  // Decodes the next frame of the chosen stream into `frame`.
  Result Next(AVFrame* frame);
  // How many damaged packets and frames Next passed over (Damaged::kSkip).
  [[nodiscard]] int Skipped() const { return skipped_; }
  // Moves to the key frame at or before `timestamp` (in the stream's time base) and
  // empties the decoder; false when the file cannot seek.
  bool Seek(std::int64_t timestamp);

 private:
  Damaged damaged_;
  InputContextPtr format_;
  CodecContextPtr decoder_;
  PacketPtr packet_ = NewPacket();
  AVStream* stream_ = nullptr;
  bool draining_ = false;  // the demuxer ended; the decoder gives what it holds
  int skipped_ = 0;
};

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_STREAM_READER_H
