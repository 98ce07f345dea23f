// What a song file is: read from its header, for programs that fit a video to a song.
//
// Threads: any thread.
#ifndef MONTAGE_SONGS_H
#define MONTAGE_SONGS_H

#include <filesystem>
#include <vector>

#include "montage/video_export.h"

namespace montage {

struct SongInfo {
  double seconds = 0;  // running time of its first audio stream (of the file when the stream declares none)
};

// Reads the header of a song (any file FFmpeg reads with an audio stream). Throws
// HostError naming the file (field "audio"): kCannotRead when it cannot be opened or is
// not a media file, kCannotDecode when it has no audio stream or declares no length.
MONTAGE_VIDEO_EXPORT SongInfo ReadSongInfo(const std::filesystem::path& file);

// The loudness of a song for drawing its waveform: the file's sound decoded from start
// to end and cut into `buckets` equal spans of its declared length (ReadSongInfo), each
// the largest absolute sample (0..1) of either channel in it. Sound past the declared
// length counts in the last span. Memory does not grow with the song's length. Throws
// HostError as ReadSongInfo does, and kCannotDecode for a file that fails on the way.
MONTAGE_VIDEO_EXPORT std::vector<float> SongPeaks(const std::filesystem::path& file, int buckets);

}  // namespace montage

#endif  // MONTAGE_SONGS_H
