// One video written in pieces: its frames split into segments that each start at a
// keyframe, every segment written as a file of its own (WriteVideo with the segment's
// frames and no sound, possibly on other machines), and the pieces joined into the whole
// file without encoding their pictures again: their packets are copied through the
// muxer, and the sound is encoded once over the whole video, so that it has no gap or
// click at the seams.
//
// The joined file equals a single render's pictures within the encoder's noise (the
// encoder starts afresh at each segment, at a keyframe the single render has too), and
// has exactly the frames and running time of the whole video.
//
// Threads: plain functions; different files may be joined on different threads at once.
#ifndef MONTAGE_VIDEO_JOIN_H
#define MONTAGE_VIDEO_JOIN_H

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "montage/video_export.h"
#include "montage/video_writer.h"

namespace montage {

// Frames first..end-1 of a video.
struct FrameRange {
  int first = 0;
  int end = 0;
  [[nodiscard]] int Count() const { return end - first; }
  friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// Segment `k` (1-based) of `n` of a video of `frameCount` frames at `fps`: n nearly equal
// time ranges, each boundary rounded to a multiple of KeyframeInterval(fps), so that
// every segment starts where a single render has a keyframe and none is empty. Throws
// HostError (kBadValue, field "segment") for n below 1, k outside 1..n, or more segments
// than the video has keyframe intervals (a video of 400 frames at 30 fps has three).
MONTAGE_VIDEO_EXPORT FrameRange SegmentFrames(int frameCount, double fps, int k, int n);

// The metadata of a video file's container, key (in lower case: Matroska keeps its keys
// in upper case) to value: what VideoSettings::tags wrote, among the muxer's own. Throws HostError (kCannotRead, naming
// the file) when the file cannot be opened as a video.
MONTAGE_VIDEO_EXPORT std::map<std::string, std::string> ReadVideoTags(const std::filesystem::path& file);

// A segment's file and the frames it must hold.
struct VideoPart {
  std::filesystem::path file;
  int frameCount = 0;
};

// Writes the video `settings` describe into `file` from `parts`, in order: their video
// packets copied, each part's frames following the frames of the parts before, and
// `settings.sound` encoded over the whole; `settings.tags` as WriteVideo's. The parts'
// frame counts add up to settings.frameCount. `progress` and `cancel` as WriteVideo's;
// the target is replaced only by a complete file.
//
// Throws HostError naming the part concerned (kBadValue unless said): a format without
// keyframes (GIF, WebP; field "format"), frame counts that do not add up, a part that
// cannot be read (kCannotRead), has no video stream, holds another codec, size or
// encoding (its stream headers differ from the first part's), does not start with a
// keyframe, or holds another number of frames than it should; as WriteVideo for the
// settings, the sound and the write; Cancelled.
MONTAGE_VIDEO_EXPORT void JoinVideo(const std::filesystem::path& file, const std::vector<VideoPart>& parts,
                                    const VideoSettings& settings,
                                    const std::function<void(const VideoProgress&)>& progress = {},
                                    const std::atomic<bool>* cancel = nullptr);

}  // namespace montage

#endif  // MONTAGE_VIDEO_JOIN_H
