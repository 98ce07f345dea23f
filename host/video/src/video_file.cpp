// One video file being written: muxer, video stream and soundtrack.
#include "video_file.h"

#include <utility>

#include "ffmpeg_headers.h"
#include "soundtrack.h"

namespace montage::detail {

namespace {

// Frame k starts at tick k, so at 30 fps (time base 1/30) 90 frames run 3 seconds.
std::unique_ptr<Soundtrack> OpenSoundtrack(const VideoSettings& settings) {
  CaptureFfmpegLog();
  if (settings.sound.Empty()) return nullptr;
  // The video's running time in its own time base: frame k starts at tick k.
  const AVRational timeBase = TimeBaseOf(settings.fps);
  return std::make_unique<Soundtrack>(settings.sound,
                                      settings.frameCount * static_cast<double>(timeBase.num) / timeBase.den);
}

}  // namespace

// Members are built in declaration order: the soundtrack first, so a sound file that cannot be
// used fails before the muxer exists, and the muxer before video_, whose constructor adds its
// stream to it.
VideoFile::VideoFile(const std::filesystem::path& file, const VideoSettings& settings)
    : soundtrack_(OpenSoundtrack(settings)), muxer_(file, ProfileOf(settings.format)), video_(settings, muxer_) {
  const VideoProfile& profile = ProfileOf(settings.format);
  const AVRational timeBase = video_.TimeBase();
  if (soundtrack_) soundtrack_->AddStream(muxer_, profile.sound);
  muxer_.WriteHeader(
      profile.computedMuxerOptions != nullptr ? profile.computedMuxerOptions(settings, timeBase) : Options{},
      settings.tags);
}

VideoFile::~VideoFile() = default;

void VideoFile::Encode(FramePtr frame) {
  // Taken before the frame is released. A frame with pts 29 at 1/30 ends at tick 30, so the sound
  // is written up to 1.0 s.
  const std::int64_t end = frame->pts + 1;
  video_.Encode(*frame);
  frame.reset();
  if (soundtrack_) {
    const AVRational timeBase = video_.TimeBase();
    soundtrack_->WriteUntil(static_cast<double>(end) * timeBase.num / timeBase.den);
  }
}

// The video's last packets go in before the rest of the sound, and the trailer only after both.
void VideoFile::Finish() {
  video_.Finish();
  if (soundtrack_) soundtrack_->Finish();
  muxer_.Finish();
}

void VideoFile::Commit() { muxer_.Commit(); }

}  // namespace montage::detail
