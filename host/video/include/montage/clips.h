// Video clips as the media of an input: any container and codec FFmpeg's libraries
// decode (MP4/H.264, MOV, MKV, WebM/VP9, ...), read forward frame by frame as the
// render needs them, scaled with libswscale to the size they are drawn at, turned
// upright by their rotation metadata. The sound of a clip is not used.
//
// Timing: a clip plays at its own speed from the moment its input first appears; after
// its last frame it holds that frame, or with `loop` plays again from the start. A
// request for an earlier moment than the last (a scrubbing studio) seeks back.
//
// Memory and time: a clip holds a decoder only while its input is on screen (the
// renderer suspends it otherwise) and never more than a few decoded frames, so a render
// costs what the clips on screen cost, not their length or number.
//
// Errors are HostErrors naming the file (File()): "cannot read clip FILE: ..." (kind
// kCannotRead) when the file cannot be opened (missing, a folder, not a regular file),
// "cannot decode clip FILE: ..." (kCannotDecode) with FFmpeg's reason for everything its
// content does wrong before its first frame. Damage after the first frame is concealed
// as players do (see ClipOptions::warn).
//
// Threads: one clip is used by one thread at a time; different clips are independent.
// The video library routes FFmpeg's log through a callback of its own (installed when
// the first clip opens), which keeps the last error of each thread for its messages and
// passes every message on to FFmpeg's default logger.
#ifndef MONTAGE_CLIPS_H
#define MONTAGE_CLIPS_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "montage/drawing.h"
#include "montage/video_export.h"

namespace montage {

// Pixels of one frame of a clip, checked before it is decoded: 8K video and a little more.
inline constexpr std::int64_t kMaxClipPixels = 8192 * 4608;

struct ClipInfo {
  int width = 0;  // as shown: rotation applied, non-square pixels made square
  int height = 0;
  double seconds = 0;          // running time
  double framesPerSecond = 0;  // average frame rate
  bool hasSound = false;       // whether the file has an audio stream
  // When it was recorded (the file's creation_time) as "YYYY-MM-DD HH:MM:SS"; empty when
  // the file does not say (or says 1970 or 1904, the zero times of unset clocks).
  std::string takenTime;
};

// Opens `file` far enough to know it is a clip this library decodes and reads what
// ClipInfo holds, checking the declared frame size against kMaxFrameSide and
// kMaxClipPixels before decoding anything. Throws HostError naming the file: not a
// media file, no video stream, a codec that cannot be decoded, a clip of zero frames,
// too large, unreadable.
MONTAGE_VIDEO_EXPORT ClipInfo ReadClipInfo(const std::filesystem::path& file);

// Told of damage in a clip that was concealed: the sentence a person reads, which names
// the clip's file, and that file (so that a program that keeps files under names of its
// own can name it as its user knows it).
using MediaWarning = std::function<void(const std::string& warning, const std::filesystem::path& file)>;

struct ClipOptions {
  bool loop = false;  // play again from the start after the end instead of holding
  // Threads of the clip's decoder; 0 chooses: two (on two or more cores) for the first
  // clip decoding in the process, one for every further clip decoding at the same time.
  int decoderThreads = 0;
  // Told, on the drawing thread, once per clip playback, when a clip is damaged after its
  // first frame: a packet that does not decode, data that cannot be read, frames that
  // stop before the end the file declares. The clip then holds its last good frame (or
  // plays on past a damaged packet) instead of failing the render; a clip without a
  // single decodable frame is still refused. Empty: such damage is not reported.
  MediaWarning warn = {};
};

// A clip as the media of one input (a new playback; inputs that show the same file
// each get their own). Checks the file as ReadClipInfo does; decoding starts with the
// first frame asked for.
MONTAGE_VIDEO_EXPORT std::shared_ptr<InputMedia> OpenClip(const std::filesystem::path& file, ClipOptions options = {});

// Whether a file the user gives is taken for a still picture rather than a clip: it
// starts like a PNG or JPEG file (LooksLikePicture), or its name ends in .png, .jpg or
// .jpeg in any case, so that a broken picture is refused with the picture reader's
// reason ("not a PNG or JPEG file"), which says more than a clip decoder's. `name` is the
// name the person gave the file where it is kept under another (an upload); empty: the
// file's own.
MONTAGE_VIDEO_EXPORT bool IsPictureFile(const std::filesystem::path& file, const std::filesystem::path& name = {});

// Media for any file the user gives: a still picture (IsPictureFile) or a clip. Pictures
// are decoded at once, at the smallest size that still covers `largestWidth` x
// `largestHeight` (0: full size); clips open as OpenClip does.
MONTAGE_VIDEO_EXPORT std::shared_ptr<InputMedia> OpenMedia(const std::filesystem::path& file, ClipOptions options = {},
                                                           int largestWidth = 0, int largestHeight = 0);

// Clips' decoders share the memory of decoded frames: what one decoder's frames let go,
// the next decoder reuses (a bounded amount is kept). This frees what is kept now; a
// long-running program calls it when it gives memory back to the system (before
// malloc_trim), as when its sessions end. Frames still in use are not touched. Any thread.
MONTAGE_VIDEO_EXPORT void FreeUnusedClipFrameBuffers();

}  // namespace montage

#endif  // MONTAGE_CLIPS_H
