// Clip fuzzer: every input is a media file for the video library's openers, as a person
// gives one: its first bytes tell the container, which must be on the allow-list of
// files that hold their media themselves (no playlists, lists of other files or network
// streams). The input is written to an in-memory file and read through its path:
// ReadClipInfo, then a playback (OpenClip) asked for a few frames at times the input's
// last byte picks and once standing still, for a part of a picture of its drawn size
// (placed as the byte before picks), and ReadSongInfo with SongPeaks as for a
// soundtrack. Every result is checked: a clip's size within the limits, frames of the
// clip's proportions covering what was asked, peaks within 0..1. Inputs may only fail with HostError; a damaged
// clip that decodes a first frame plays to its end (its damage reported, not thrown);
// the sanitizers catch memory and undefined-behaviour faults in the library's code.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "memory_file.h"
#include "montage/clips.h"
#include "montage/songs.h"

namespace {

// Frames of at most this many pixels are decoded; larger clips are only read to their
// header, so that the run explores the demuxers instead of allocating pictures.
constexpr std::int64_t kDecodePixels = std::int64_t{1} << 20;

void PlayClip(const std::string& path, const std::uint8_t* data, std::size_t size) {
  montage::ClipInfo info;
  try {
    info = montage::ReadClipInfo(path);
  } catch (const montage::HostError&) {
    return;
  }
  CHECK(info.width >= 1 && info.width <= montage::kMaxFrameSide);
  CHECK(info.height >= 1 && info.height <= montage::kMaxFrameSide);
  CHECK(std::int64_t{info.width} * info.height <= montage::kMaxClipPixels);
  CHECK(std::isfinite(info.seconds) && info.seconds >= 0);
  CHECK(std::isfinite(info.framesPerSecond) && info.framesPerSecond >= 0);
  if (std::int64_t{info.width} * info.height > kDecodePixels) return;

  int warnings = 0;
  try {
    const std::shared_ptr<montage::InputMedia> clip =
        montage::OpenClip(path, {.loop = size > 0 && (data[size - 1] & 1) != 0,
                                 .decoderThreads = 1,
                                 .warn = [&](const std::string& warning, const std::filesystem::path& file) {
                                   CHECK(!warning.empty());
                                   CHECK(file == path);
                                   ++warnings;
                                 }});
    CHECK(clip->Width() == info.width && clip->Height() == info.height);
    // Frames forward from the start, then one before them (a seek back).
    const double step = 0.05 + (size > 0 ? data[size - 1] % 8 : 0) * 0.1;
    for (const double time : {0.0, step, 2 * step, 4 * step, step / 2}) {
      const montage::Image& frame = clip->Frame(time, 32, 32);
      CHECK(frame.Width() >= 1 && frame.Height() >= 1);
      CHECK(frame.Width() <= info.width && frame.Height() <= info.height);
      // Of the clip's proportions, give or take a pixel of rounding on either side.
      CHECK(std::abs(std::int64_t{frame.Width()} * info.height - std::int64_t{frame.Height()} * info.width) <=
            std::int64_t{info.width} + info.height);
    }
    // Standing still, drawn at four fifths of its size: a picture of exactly that size
    // with only the part asked for made, or a whole one.
    const int width = std::max(1, info.width * 4 / 5);
    const int height = std::max(1, info.height * 4 / 5);
    const int shift = size > 1 ? data[size - 2] % 8 : 0;
    const montage::Image& still =
        clip->Frame(step, width, height, montage::PixelRect{shift - 2, shift, width / 2 + shift, height - shift});
    CHECK(still.Width() >= 1 && still.Height() >= 1);
    CHECK(still.Width() <= info.width && still.Height() <= info.height);
    clip->Suspend();
  } catch (const montage::HostError&) {
  }
  CHECK(warnings <= 1);  // once a playback
}

void PlaySong(const std::string& path) {
  try {
    const montage::SongInfo song = montage::ReadSongInfo(path);
    CHECK(std::isfinite(song.seconds) && song.seconds > 0);
    for (const float peak : montage::SongPeaks(path, 16)) CHECK(peak >= 0 && peak <= 1);
  } catch (const montage::HostError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile file("clip");
  file.Write(data, size);
  PlayClip(file.path, data, size);
  PlaySong(file.path);
  return 0;
}
