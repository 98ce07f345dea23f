// The output file of a video and the muxer writing into it through a custom AVIOContext.
#include "output_muxer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "ffmpeg_headers.h"
#include "montage/error.h"

namespace montage::detail {

namespace fs = std::filesystem;

// ---- The file under the muxer ---------------------------------------------------------------
// The muxer writes through a custom AVIOContext into the temporary file's descriptor, so
// that every write error is seen here (and kept, errno and all). MP4's fast start reads
// the file back through a second context opened by OpenForReading.

namespace {

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBytes = const std::uint8_t*;
#else
using WriteBytes = std::uint8_t*;
#endif

constexpr int kIoBufferSize = 1 << 16;

int WriteToFile(void* opaque, WriteBytes data, int size) {
  auto& sink = *static_cast<FileSink*>(opaque);
  if (sink.error != 0) return AVERROR(sink.error);
  const std::uint8_t* bytes = data;
  std::size_t left = static_cast<std::size_t>(size);
  while (left > 0) {
    const ssize_t written = pwrite(sink.fd, bytes, left, sink.position);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      sink.error = written < 0 ? errno : ENOSPC;
      return AVERROR(sink.error);
    }
    bytes += written;
    left -= static_cast<std::size_t>(written);
    sink.position += written;
  }
  sink.size = std::max(sink.size, sink.position);
  return size;
}

// The new position for an AVIOContext seek callback, or an AVERROR.
std::int64_t SeekTo(std::int64_t& position, std::int64_t size, std::int64_t offset, int whence) {
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return size;
  std::int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = position;
  } else if (whence == SEEK_END) {
    base = size;
  } else if (whence != SEEK_SET) {
    return AVERROR(EINVAL);
  }
  if (offset < -base) return AVERROR(EINVAL);
  position = base + offset;
  return position;
}

std::int64_t SeekFile(void* opaque, std::int64_t offset, int whence) {
  auto& sink = *static_cast<FileSink*>(opaque);
  return SeekTo(sink.position, sink.size, offset, whence);
}

// The temporary file read back, from its own position.
struct FileSource {
  int fd = -1;
  std::int64_t position = 0;
  std::int64_t size = 0;
};

int ReadFromFile(void* opaque, std::uint8_t* data, int size) {
  auto& source = *static_cast<FileSource*>(opaque);
  for (;;) {
    const ssize_t got = pread(source.fd, data, static_cast<std::size_t>(size), source.position);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    source.position += got;
    return static_cast<int>(got);
  }
}

std::int64_t SeekSource(void* opaque, std::int64_t offset, int whence) {
  auto& source = *static_cast<FileSource*>(opaque);
  return SeekTo(source.position, source.size, offset, whence);
}

}  // namespace

int OutputMuxer::OpenForReading(AVFormatContext* muxer, AVIOContext** io, const char* url, int flags,
                                AVDictionary** /*options*/) {
  const auto* sink = static_cast<const FileSink*>(muxer->opaque);
  // Only the file being written, and only for reading it back.
  if (sink == nullptr || flags != AVIO_FLAG_READ || url == nullptr || muxer->url == nullptr ||
      std::strcmp(url, muxer->url) != 0) {
    return AVERROR(EPERM);
  }
  struct stat status {};
  if (fstat(sink->fd, &status) != 0) return AVERROR(errno);
  auto* source = new (std::nothrow) FileSource{sink->fd, 0, status.st_size};
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  AVIOContext* context = source != nullptr && buffer != nullptr
                             ? avio_alloc_context(buffer, kIoBufferSize, 0, source, ReadFromFile, nullptr, SeekSource)
                             : nullptr;
  if (context == nullptr) {
    av_free(buffer);
    delete source;
    return AVERROR(ENOMEM);
  }
  *io = context;
  return 0;
}

void OutputMuxer::CloseReading(AVFormatContext* /*muxer*/, AVIOContext* io) {
  if (io == nullptr) return;
  delete static_cast<FileSource*>(io->opaque);
  IoContextRelease{}(io);
}

// ---- The muxer ------------------------------------------------------------------------------

namespace {

// The temporary file of a new write of `file`, once what killed writes of it left is gone.
std::unique_ptr<OutputFile> FreshOutput(const std::filesystem::path& file) {
  OutputFile::RemoveLeftovers(file);
  return std::make_unique<OutputFile>(file);
}

}  // namespace

OutputMuxer::OutputMuxer(const fs::path& file, const VideoProfile& profile)
    : file_(file), profile_(profile), output_(FreshOutput(file)) {
  sink_.fd = output_->Descriptor();
  AVFormatContext* muxer = nullptr;
  const int code = avformat_alloc_output_context2(&muxer, nullptr, profile_.muxer, output_->TemporaryPath().c_str());
  if (code < 0 || muxer == nullptr) Failed(code < 0 ? code : AVERROR(ENOMEM));
  muxer_.reset(muxer);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) throw std::bad_alloc();
  io_.reset(avio_alloc_context(buffer, kIoBufferSize, 1, &sink_, nullptr, WriteToFile, SeekFile));
  if (!io_) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  muxer->pb = io_.get();
  muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
  muxer->opaque = &sink_;
  muxer->io_open = OpenForReading;
  muxer->io_close = CloseReading;
}

OutputMuxer::~OutputMuxer() {
  // A muxer that frees its last packet only in the trailer (FFmpeg's GIF muxer) gets one
  // even when the write failed or was cancelled: into the temporary file, which is
  // removed, so that nothing leaks.
  if (headerWritten_ && !trailerWritten_ && profile_.trailerFreesPackets) av_write_trailer(muxer_.get());
}

bool OutputMuxer::WantsGlobalHeaders() const { return (muxer_->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

AVStream* OutputMuxer::AddStream() {
  AVStream* stream = avformat_new_stream(muxer_.get(), nullptr);
  if (stream == nullptr) throw std::bad_alloc();
  return stream;
}

void OutputMuxer::WriteHeader(const Options& computed, const Options& tags) {
  auto set = [&](const char* key, const char* value) {
    const int result = av_opt_set(muxer_->priv_data, key, value, 0);
    if (result < 0) {
      throw HostError(ErrorKind::kCannotWrite,
                      "cannot write " + file_.string() + ": muxer option " + key + ": " + ErrorText(result),
                      {.file = file_});
    }
  };
  for (const Option& option : profile_.muxerOptions) {
    if (option.key != nullptr) set(option.key, option.value);
  }
  for (const auto& [key, value] : computed) set(key.c_str(), value.c_str());
  for (const auto& [key, value] : tags) {
    const int result = av_dict_set(&muxer_->metadata, key.c_str(), value.c_str(), 0);
    if (result < 0) Failed(result);
  }
  const int code = avformat_write_header(muxer_.get(), nullptr);
  if (code < 0) Failed(code);
  headerWritten_ = true;
}

void OutputMuxer::Write(AVPacket& packet) {
  const int code = av_interleaved_write_frame(muxer_.get(), &packet);
  if (code < 0 || sink_.error != 0) Failed(code);
}

void OutputMuxer::Failed(int code) const {
  if (sink_.error != 0) {
    throw output_->WriteError(sink_.error);
  }
  throw HostError(KindOf(code, ErrorKind::kCannotWrite), "cannot write " + file_.string() + ": " + ErrorText(code),
                  {.file = file_});
}

void OutputMuxer::Finish() {
  trailerWritten_ = true;
  int code = av_write_trailer(muxer_.get());
  if (code < 0) Failed(code);
  avio_flush(io_.get());
  code = io_->error;
  if (code < 0 || sink_.error != 0) Failed(code);
  finished_ = true;
}

void OutputMuxer::Commit() {
  if (!finished_) {
    throw HostError(ErrorKind::kCannotWrite, "cannot write " + file_.string() + ": the video is not complete",
                    {.file = file_});
  }
  output_->Commit();
}

}  // namespace montage::detail
