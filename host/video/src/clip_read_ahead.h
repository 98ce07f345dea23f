// A clip decoder that decodes a few frames ahead on a thread of its own, so that a render
// that shows several clips decodes them at once and while it draws, instead of one after
// another between frames.
//
// It gives exactly what the decoder gives, in the same order: the same frames, the same
// end, the same errors (thrown by Next where the decoder would have thrown them), the
// same count of passed-over damage as of each frame. After the end or an error the thread
// stops reading; a Next after that reads on the caller's thread, as the decoder alone
// would. Seek waits for the thread, drops what it read, and seeks.
//
// Threads: Next, Seek and Skipped from one thread at a time (the clip's owner); the
// decoder's fixed facts (Decoder()) from any. The thread lives as long as the object;
// where none can be started, every read is made by Next itself.
#ifndef MONTAGE_VIDEO_CLIP_READ_AHEAD_H
#define MONTAGE_VIDEO_CLIP_READ_AHEAD_H

#include <array>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "clip_decoder.h"
#include "ffmpeg_support.h"

namespace montage::clips {

class ClipReadAhead {
 public:
  // Frames decoded ahead at most: with the clip's current and next frame, what a render
  // at the clip's own rate needs for the next two frames.
  static constexpr int kFramesAhead = 2;

  // Opens `file` as ClipDecoder does (and throws as it does), then starts reading ahead;
  // with `ahead` false, starts no thread: every read is made by Next, as when no thread
  // can be started.
  ClipReadAhead(const std::filesystem::path& file, int threads, bool ahead = true);
  ClipReadAhead(const ClipReadAhead&) = delete;
  ClipReadAhead& operator=(const ClipReadAhead&) = delete;
  // Waits for the frame being decoded, if any, and ends the thread.
  ~ClipReadAhead();

  // As ClipDecoder::Next.
  std::optional<double> Next(AVFrame* frame);
  // As ClipDecoder::Seek.
  bool Seek(double seconds);
  // From now on reads ahead no further than the first frame after `seconds`: a render
  // that shows the clip no later then decodes no frame it will not show. Frames past it
  // are still read, by Next itself, when asked for. Infinity (the start): no bound.
  void ReadUntil(double seconds);
  // Frames the decoder has given so far, read ahead or not.
  [[nodiscard]] int Decoded();
  // As ClipDecoder::Skipped, as of the last frame Next gave.
  [[nodiscard]] int Skipped() const { return skipped_; }
  // The file's facts and Fail; not Next or Seek.
  [[nodiscard]] const ClipDecoder& Decoder() const { return decoder_; }

 private:
  struct Read {
    detail::FramePtr frame;
    std::optional<double> time;  // nothing: the end
    std::exception_ptr error;
    int skipped = 0;  // the decoder's count after this read
  };
  // One decoder read, by whichever thread holds the decoder.
  Read ReadOne();
  // The first read of ready_, taken out; ready_ must hold one.
  Read TakeFirst();
  void Work();

  ClipDecoder decoder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Whether the thread reads on after `read`: not after the end, an error or the bound.
  [[nodiscard]] bool ReadsOnAfter(const Read& read) const;

  // Read and not yet taken, in order: a ring of kFramesAhead, so that handing a read
  // over never allocates (the thread has nowhere to report a failure to).
  std::array<Read, kFramesAhead> ready_;
  int first_ = 0;  // of ready_
  int count_ = 0;
  bool reading_ = true;  // the thread may read (not after the end or an error, nor in a seek)
  double until_ = std::numeric_limits<double>::infinity();  // ReadUntil's bound
  int decoded_ = 0;                                         // frames given by the decoder
  bool busy_ = false;                                       // someone is in the decoder
  bool ending_ = false;
  int skipped_ = 0;
  std::thread thread_;  // started once the rest is set up
};

}  // namespace montage::clips

#endif  // MONTAGE_VIDEO_CLIP_READ_AHEAD_H
