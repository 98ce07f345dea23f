// The file a video is written into and FFmpeg's muxer writing it: a temporary output
// file beside the target (montage/output_file.h), a custom AVIOContext over its
// descriptor that sees every write error (errno and all), and the muxer that interleaves
// the packets of its streams into it. An MP4's index is moved to the front at the end
// (fast start), reading the file back through a second context over the same descriptor.
//
// Use: construct; add the streams (the encoders do, AddStream); WriteHeader; Write
// packets; Finish; Commit. An object destroyed before Commit leaves no file behind.
//
// Errors are HostErrors of kind kCannotWrite naming the target: "cannot write FILE: No
// space left on device".
//
// Threads: one thread at a time.
#ifndef MONTAGE_VIDEO_OUTPUT_MUXER_H
#define MONTAGE_VIDEO_OUTPUT_MUXER_H

#include <cstdint>
#include <filesystem>
#include <memory>

#include "ffmpeg_support.h"
#include "montage/output_file.h"
#include "video_profile.h"

struct AVStream;

namespace montage::detail {

// What the file sink saw: the first write error (an errno value) and the file's size.
struct FileSink {
  int fd = -1;
  std::int64_t position = 0;
  std::int64_t size = 0;
  int error = 0;
};

class OutputMuxer {
 public:
  // Creates the temporary file beside `file` (after removing those killed writes of it
  // left) and `profile`'s muxer writing into it.
  OutputMuxer(const std::filesystem::path& file, const VideoProfile& profile);
  OutputMuxer(const OutputMuxer&) = delete;
  OutputMuxer& operator=(const OutputMuxer&) = delete;
  ~OutputMuxer();

  // The video file as the caller named it, for messages.
  [[nodiscard]] const std::filesystem::path& File() const { return file_; }
  // Whether the streams' encoders must put their global headers apart (in the stream's
  // parameters) rather than into the first packet.
  [[nodiscard]] bool WantsGlobalHeaders() const;
  // A new stream for an encoder to fill in, before WriteHeader.
  AVStream* AddStream();
  // Writes the file's header with the profile's muxer options and `computed` ones, and
  // `tags` in the container's metadata.
  void WriteHeader(const Options& computed, const Options& tags = {});
  // Writes one packet of a stream (its stream index and times set, in the stream's time
  // base), interleaved with the other streams; takes the packet's contents.
  void Write(AVPacket& packet);
  // Writes the trailer and checks that every byte reached the file.
  void Finish();
  // Renames the complete file into place; only after Finish.
  void Commit();

  // Throws the error for a failed write: the sink's errno when it saw one, else `code`.
  [[noreturn]] void Failed(int code) const;

 private:
  static int OpenForReading(AVFormatContext* muxer, AVIOContext** io, const char* url, int flags,
                            AVDictionary** options);
  static void CloseReading(AVFormatContext* muxer, AVIOContext* io);

  std::filesystem::path file_;
  const VideoProfile& profile_;
  // The output file outlives the muxer that writes into it.
  std::unique_ptr<OutputFile> output_;
  FileSink sink_;
  IoContextPtr io_;
  OutputContextPtr muxer_;
  bool headerWritten_ = false;
  bool trailerWritten_ = false;  // av_write_trailer was called, whatever it answered
  bool finished_ = false;
};

}  // namespace montage::detail

#endif  // MONTAGE_VIDEO_OUTPUT_MUXER_H
