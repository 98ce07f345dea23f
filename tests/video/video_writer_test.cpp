// Video files written by WriteVideo and read back with ffprobe and ffmpeg: streams,
// timing, pictures, soundtracks, and failures that must leave the folder as it was.
#include "montage/video_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_test_support.h"
#include "programs.h"

namespace {

namespace fs = std::filesystem;
using montage::VideoFormat;
using montage::VideoSettings;

// gtest sets a registered environment up before the first test and tears it down after the last.
// Holding the returned pointer in a namespace-scope constant makes the registration run during
// static initialisation, before the tests start.
const auto* const kDrawingCaches = ::testing::AddGlobalTestEnvironment(new DrawingCachesEnvironment);

// Frame k shows scene k / kSceneFrames, each a flat colour.
constexpr int kSceneFrames = 4;
// Frames 0 to 3 show scene 0, frames 4 to 7 scene 1, and so on. A 24-frame clip therefore holds
// six scenes, each a run of four equal frames.
montage::Colour SceneColour(int frame) { return SolidColour(frame / kSceneFrames); }

void PaintScene(int index, montage::Image& frame) { frame.Fill(SceneColour(index)); }

// Sorted, since directory_iterator gives no order, so that a listing can be compared with a fixed
// vector.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Opened in binary so that the bytes of a video reach the box and chunk parsers below unchanged.
std::string ReadAll(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// 160x90 keeps both sides even, which the MP4 and WebM writers require, as the refusals further
// down show. The defaults give one second of 24 frames.
VideoSettings Settings(VideoFormat format, int frames = 24, double fps = 24.0) {
  VideoSettings settings;
  settings.format = format;
  settings.width = 160;
  settings.height = 90;
  settings.fps = fps;
  settings.frameCount = frames;
  return settings;
}

// The names of the top-level boxes of an MP4 file, in order.
std::vector<std::string> TopLevelBoxes(const std::string& bytes) {
  std::vector<std::string> boxes;
  std::size_t at = 0;
  // Each box begins with a 4-byte big-endian size covering the whole box, then its 4-character
  // type. A size of 1 means the real size follows in 8 bytes. For a file starting with a 32-byte
  // box, at moves from 0 to 32 and the next name is read there.
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    boxes.push_back(bytes.substr(at + 4, 4));
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    // A size below 8 cannot hold the box's own header. That covers 0 (a box running to the end of
    // the file), a 1 with no room for its 64-bit size, and damaged bytes. Stopping keeps at from
    // standing still.
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

// The frames and total duration (milliseconds) of an animated WebP file's ANMF chunks.
struct WebPAnimation {
  int width = 0;
  int height = 0;
  int frames = 0;
  int milliseconds = 0;
  // Stays -1 when the file has no ANIM chunk, so a missing chunk cannot pass for the 0 of an
  // endless loop.
  int loops = -1;
};

// Walks the RIFF chunks after the 12-byte header (RIFF, size, WEBP). The canvas comes from VP8X,
// the loop count from ANIM, and one frame with its duration from each ANMF.
WebPAnimation ReadWebP(const std::string& bytes) {
  // Reads count bytes little-endian: the bytes 0x10 0x27 give 0x2710, which is 10000.
  auto le = [&](std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  WebPAnimation animation;
  // Anything that is not a RIFF WEBP file yields the defaults: no size, no frames and loops of -1.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WEBP") != 0) return animation;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string name = bytes.substr(at, 4);
    const std::uint32_t size = le(at + 4, 4);
    const std::size_t data = at + 8;
    // VP8X holds 4 bytes of flags, then the canvas width and height less one in 3 bytes each,
    // hence the + 1. A 1x1 animation stores 0 and 0.
    if (name == "VP8X" && data + 10 <= bytes.size()) {
      animation.width = static_cast<int>(le(data + 4, 3)) + 1;
      animation.height = static_cast<int>(le(data + 7, 3)) + 1;
    } else if (name == "ANIM" && data + 6 <= bytes.size()) {
      // ANIM holds a 4-byte background colour before the 2-byte loop count.
      animation.loops = static_cast<int>(le(data + 4, 2));
    } else if (name == "ANMF" && data + 15 <= bytes.size()) {
      ++animation.frames;
      // An ANMF frame's duration in milliseconds follows its four 3-byte fields for x, y, width
      // and height.
      animation.milliseconds += static_cast<int>(le(data + 12, 3));
    }
    // Chunks are padded to an even length: a chunk with 13 bytes of data is followed by the next
    // one at data + 14.
    at = data + size + (size & 1);
  }
  return animation;
}

// ---- Files that play ------------------------------------------------------------------------

struct FileCase {
  const char* label;
  VideoFormat format;
  int width;
  int height;
  int frames;
  double fps;
  // As ffprobe names it; unused for WebP, which is checked without ffprobe.
  const char* codec;
  const char* pixels;        // empty: not checked
  const char* frameRate;     // as ffprobe writes it
  double durationTolerance;  // seconds
};

// gtest calls this to print a parameter in failure messages, in place of the struct's raw bytes.
void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.label << " " << c.width << "x" << c.height << ", " << c.frames << " frames at " << c.fps << " fps";
}

class WrittenFile : public ::testing::TestWithParam<FileCase> {};

// Writes one clip and checks it three ways. First what the writer reports: draw order, timings and
// progress. Then the file's own structure, and then what ffprobe reads back.
TEST_P(WrittenFile, HasItsCodecSizeFrameRateFramesAndDuration) {
  const FileCase& c = GetParam();
  const ScratchFolder folder("video");
  const fs::path file = folder.Path() / (std::string("clip.") + c.label);
  VideoSettings settings = Settings(c.format, c.frames, c.fps);
  settings.width = c.width;
  settings.height = c.height;
  std::vector<montage::VideoProgress> seen;
  std::vector<int> drawn;
  auto paint = [&](int index, montage::Image& frame) {
    drawn.push_back(index);
    PaintScene(index, frame);
  };
  const montage::VideoTimings timings =
      montage::WriteVideo(file, settings, paint, [&](const montage::VideoProgress& p) { seen.push_back(p); });
  // The folder holds only the finished file, with no temporary or leftover file beside it.
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{file.filename()});
  // One pass over the frames in order (a GIF's palette sample comes before it).
  ASSERT_GE(drawn.size(), static_cast<std::size_t>(c.frames));
  std::vector<int> frames(c.frames);
  std::iota(frames.begin(), frames.end(), 0);
  // The last frames draws must be 0, 1, 2 and so on in order. For a GIF, any draws before them are
  // its palette sample.
  EXPECT_EQ(std::vector<int>(drawn.end() - c.frames, drawn.end()), frames);
  if (c.format != VideoFormat::kGif) {
    EXPECT_EQ(drawn.size(), static_cast<std::size_t>(c.frames));
  }
  EXPECT_GE(timings.drawSeconds, 0);
  // Encoding always takes measurable time, while drawing flat colours may measure as zero.
  EXPECT_GT(timings.encodeSeconds, 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().framesDone, c.frames);
  // Progress never repeats or goes back, and its last report covers every frame.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].framesDone, seen[i - 1].framesDone);
  // 24 frames at 24 fps last 1 s; 30 frames at 29.97 fps last about 1.001 s.
  const double seconds = c.frames / c.fps;

  if (c.format == VideoFormat::kWebP) {
    // ffprobe reads no animated WebP; its chunks say what a browser plays.
    const WebPAnimation animation = ReadWebP(ReadAll(file));
    EXPECT_EQ(animation.width, c.width);
    EXPECT_EQ(animation.height, c.height);
    EXPECT_EQ(animation.loops, 0);                                              // for ever
    // With four-frame scenes, 24 frames hold (24 + 3) / 4 = 6 distinct pictures and 5 frames hold
    // 2. That is the fewest frames the file may keep if equal neighbours merge.
    EXPECT_GE(animation.frames, (c.frames + kSceneFrames - 1) / kSceneFrames);  // identical frames may merge
    EXPECT_NEAR(animation.milliseconds / 1000.0, seconds, c.durationTolerance);
    return;
  }
  const nlohmann::json probe = Probe(file);
  const nlohmann::json video = StreamOf(probe, "video");
  ASSERT_FALSE(video.is_null()) << probe.dump(1);
  EXPECT_EQ(video.value("codec_name", ""), c.codec);
  // An empty pixels or frameRate text leaves that value unchecked, as for GIF and WebP.
  if (*c.pixels != '\0') {
    EXPECT_EQ(video.value("pix_fmt", ""), c.pixels);
  }
  EXPECT_EQ(video.value("width", 0), c.width);
  EXPECT_EQ(video.value("height", 0), c.height);
  if (*c.frameRate != '\0') {
    EXPECT_EQ(video.value("r_frame_rate", ""), c.frameRate);
  }
  // Compared as text, as ffprobe's JSON gives this count.
  EXPECT_EQ(video.value("nb_read_frames", ""), std::to_string(c.frames));
  EXPECT_NEAR(ProbedNumber(probe["format"], "duration"), seconds, c.durationTolerance) << probe["format"].dump(1);
  // Not every container gives the stream a duration of its own, so it is checked only where
  // present.
  if (video.contains("duration")) {
    EXPECT_NEAR(ProbedNumber(video, "duration"), seconds, c.durationTolerance);
  }
  EXPECT_TRUE(StreamOf(probe, "audio").is_null());
  if (c.format == VideoFormat::kMp4) {
    // Players and browsers start before the whole file has arrived: the index comes first.
    const std::vector<std::string> boxes = TopLevelBoxes(ReadAll(file));
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    // A missing moov would be end, and so not before mdat; the second test refuses a file with no
    // mdat.
    EXPECT_TRUE(moov < mdat && mdat != boxes.end()) << testing::PrintToString(boxes);
    // Tagged BT.709, the matrix DecodeFrame assumes when it turns these frames back into RGB.
    EXPECT_EQ(video.value("color_space", ""), "bt709");
  }
}

// Each instance is named by its label, so a run lists mp4, webm, gif and webp.
INSTANTIATE_TEST_SUITE_P(
    Formats, WrittenFile,
    ::testing::Values(FileCase{"mp4", VideoFormat::kMp4, 160, 90, 24, 24.0, "h264", "yuv420p", "24/1", 0.001},
                      FileCase{"webm", VideoFormat::kWebM, 160, 90, 24, 24.0, "vp9", "yuv420p", "24/1", 0.002},
                      FileCase{"gif", VideoFormat::kGif, 160, 90, 24, 24.0, "gif", "", "", 0.011},
                      FileCase{"webp", VideoFormat::kWebP, 160, 90, 24, 24.0, "", "", "", 0.002}),
    [](const ::testing::TestParamInfo<FileCase>& param) { return std::string(param.param.label); });

// Frame rates that are not whole numbers, single frames and the smallest sizes.
INSTANTIATE_TEST_SUITE_P(
    Edges, WrittenFile,
    ::testing::Values(FileCase{"mp4", VideoFormat::kMp4, 160, 90, 30, 29.97, "h264", "yuv420p", "2997/100", 0.001},
                      FileCase{"mp4", VideoFormat::kMp4, 2, 2, 1, 30.0, "h264", "yuv420p", "30/1", 0.001},
                      FileCase{"webm", VideoFormat::kWebM, 2, 2, 1, 12.5, "vp9", "yuv420p", "25/2", 0.002},
                      FileCase{"gif", VideoFormat::kGif, 1, 1, 3, 0.5, "gif", "", "", 0.011},
                      FileCase{"webp", VideoFormat::kWebP, 1, 1, 5, 30.0, "", "", "", 0.002}),
    [](const ::testing::TestParamInfo<FileCase>& param) {
      // Labels repeat here (there are two mp4 cases), so the index keeps names unique, as in mp4_0
      // and mp4_1. The rates 29.97 and 12.5 must come back as the exact fractions 2997/100 and
      // 25/2. The GIF's 3 frames at 0.5 fps last 6 s.
      return std::string(param.param.label) + "_" + std::to_string(param.index);
    });

// Only the last extension counts, in any letter case. A bare word, a folder, a known extension
// followed by another one, and a name that is only an extension all choose nothing.
TEST(VideoFormatFor, TheExtensionInAnyCaseChoosesTheFormatAndNothingElseDoes) {
  const std::pair<const char*, std::optional<VideoFormat>> cases[] = {
      {"out/montage.mp4", VideoFormat::kMp4},
      {"A.WEBM", VideoFormat::kWebM},
      {"x.Gif", VideoFormat::kGif},
      {"y.webp", VideoFormat::kWebP},
      {"clip.mov", std::nullopt},
      {"mp4", std::nullopt},
      {"frames/", std::nullopt},
      {"archive.mp4.png", std::nullopt},
      {".mp4", std::nullopt},
  };
  for (const auto& [name, format] : cases) EXPECT_EQ(montage::VideoFormatFor(name), format) << name;
  // Each format's own extension appended to a name chooses that format again, so the two functions
  // agree.
  for (const VideoFormat format : {VideoFormat::kMp4, VideoFormat::kWebM, VideoFormat::kGif, VideoFormat::kWebP}) {
    EXPECT_EQ(montage::VideoFormatFor("a" + std::string(montage::VideoFormatExtension(format))), format);
  }
}

// 100 frames give 132 draws. The first 32 are for the palette: increasing, all different, and
// reaching from frame 0 to frame 99. Every frame then follows once, in order.
TEST(WrittenGif, DrawsASampleSpreadOverTheClipForItsPaletteThenEveryFrame) {
  const ScratchFolder folder("video");
  VideoSettings settings = Settings(VideoFormat::kGif, 100, 25.0);
  settings.width = 32;
  settings.height = 18;
  std::vector<int> drawn;
  montage::WriteVideo(folder.Path() / "clip.gif", settings, [&](int index, montage::Image& frame) {
    drawn.push_back(index);
    PaintScene(index, frame);
  });
  ASSERT_EQ(drawn.size(), 132u);
  const std::vector<int> sample(drawn.begin(), drawn.begin() + 32);
  EXPECT_TRUE(std::is_sorted(sample.begin(), sample.end()));
  EXPECT_EQ(std::set<int>(sample.begin(), sample.end()).size(), 32u);
  EXPECT_EQ(sample.front(), 0);
  EXPECT_EQ(sample.back(), 99);
  std::vector<int> frames(100);
  std::iota(frames.begin(), frames.end(), 0);
  EXPECT_EQ(std::vector<int>(drawn.begin() + 32, drawn.end()), frames);
}

// ---- Pictures --------------------------------------------------------------------------------

// Frame `index` of `file` decoded to RGB by the ffmpeg program (studio-range BT.709 for
// the YUV formats).
std::vector<unsigned char> DecodeFrame(const fs::path& file, int index, bool yuv) {
  // The select filter passes only frame number index. Its comma is escaped because a bare comma
  // would end this filter and start the next one in the chain.
  std::string filters = "select=eq(n\\," + std::to_string(index) + ")";
  // YUV files are read as limited-range BT.709 and expanded to full-range RGB, so a flat colour
  // written through that matrix comes back near its drawn value.
  if (yuv) filters += ",scale=in_color_matrix=bt709:in_range=tv:out_range=pc";
  filters += ",format=rgb24";
  // rgb24 raw video on standard output: width × height × 3 bytes, row by row, with nothing else.
  const ProgramRun run = RunProgram(
      {MONTAGE_FFMPEG, "-v", "error", "-i", file.string(), "-vf", filters, "-frames:v", "1", "-f", "rawvideo", "-"});
  // A failed run is recorded but its output is still returned; an empty or short result then fails
  // the callers' size checks.
  EXPECT_EQ(run.status, 0);
  return {run.out.begin(), run.out.end()};
}

// Peak signal-to-noise ratio of the decoded RGB against the drawn image, over all three channels
// with alpha ignored. A mean squared error of 6.5 gives 10 · log10(65025 / 6.5) ≈ 40 dB.
double Psnr(const std::vector<unsigned char>& rgb, const montage::Image& expected) {
  const std::size_t size = static_cast<std::size_t>(expected.Width()) * static_cast<std::size_t>(expected.Height());
  // A byte count that does not match gives 0 dB, which fails every threshold used here.
  if (rgb.size() != size * 3) return 0;
  double squares = 0;
  for (int y = 0; y < expected.Height(); ++y) {
    for (int x = 0; x < expected.Width(); ++x) {
      const montage::Colour c = expected.At(x, y);
      const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * expected.Width() + x) * 3];
      const int differences[] = {p[0] - c.r, p[1] - c.g, p[2] - c.b};
      for (const int difference : differences) squares += difference * difference;
    }
  }
  const double mse = squares / static_cast<double>(size * 3);
  // Identical pictures have no error and give infinity, which passes any threshold.
  return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
}

// An opaque pixel of `colour` in the frames' layout.
std::uint32_t Pixel(montage::Colour colour) {
  colour.a = 255;
  montage::Image one(1, 1);
  one.Fill(colour);
  return one.Data()[0];
}

// The palette is made from a sample of the frames (its first 32 draws): the flat colours
// the sample shows come back exactly, and a colour that only frames outside the sample
// show takes the nearest palette colour, not another.
TEST(WrittenGif, SampledColoursComeBackExactlyAndOthersTakeTheNearest) {
  const montage::Colour sampled[] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {200, 30, 40, 255}, {30, 60, 200, 255}};
  const montage::Colour outside{170, 50, 50, 255};  // nearest the third
  const ScratchFolder folder("video");
  const fs::path file = folder.Path() / "clip.gif";
  // 40 frames, more than the 32 sample draws, so some frames are never in the sample.
  VideoSettings settings = Settings(VideoFormat::kGif, 40, 20.0);
  settings.width = 64;
  settings.height = 36;
  std::set<int> sample;
  int draws = 0;
  // Quadrants of the four colours; frames outside the sample show `outside` in the third.
  auto paint = [&](montage::Image& frame, bool inSample) {
    for (int y = 0; y < frame.Height(); ++y) {
      for (int x = 0; x < frame.Width(); ++x) {
        // Quadrant 0 is top left, 1 top right, 2 bottom left and 3 bottom right. At x = 40, y = 20
        // in 64x36 this gives (40 / 36) · 2 + 80 / 64 = 2 + 1 = 3.
        const int quadrant = (y * 2 / frame.Height()) * 2 + x * 2 / frame.Width();
        const bool replaced = quadrant == 2 && !inSample;
        frame.Data()[y * frame.Width() + x] = Pixel(replaced ? outside : sampled[quadrant]);
      }
    }
  };
  montage::WriteVideo(file, settings, [&](int index, montage::Image& frame) {
    // The first 32 draws are the palette sample, as the earlier GIF test shows, and their indices
    // are recorded. The post-increment has already counted this draw, so on the next line draws <=
    // 32 holds for exactly those 32.
    if (draws++ < 32) sample.insert(index);
    // In the full pass a sampled frame is drawn as it was in the sample, and any other frame shows
    // outside in its third quadrant.
    paint(frame, draws <= 32 || sample.contains(index));
  });
  // 32 distinct frames out of 40 leave 8 that the palette never saw.
  ASSERT_EQ(sample.size(), 32u);
  std::vector<int> notSampled;
  for (int index = 0; index < settings.frameCount; ++index) {
    if (!sample.contains(index)) notSampled.push_back(index);
  }
  ASSERT_FALSE(notSampled.empty());
  // One sampled frame, and the first and last of the others.
  for (const int index : {*sample.begin(), notSampled.front(), notSampled.back()}) {
    SCOPED_TRACE(index);
    // Every frame decodes to the sampled quadrants: `outside` became its nearest colour.
    montage::Image expected(settings.width, settings.height);
    // With inSample true, the expected picture has the third sampled colour where outside was
    // drawn. (170, 50, 50) lies 30² + 20² + 10² = 1400 from (200, 30, 40) in squared RGB distance,
    // and much farther from the other three colours.
    paint(expected, true);
    // GIF stores RGB palette entries, so no YUV conversion is asked for and the comparison can be
    // exact.
    const std::vector<unsigned char> rgb = DecodeFrame(file, index, false);
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(settings.width * settings.height * 3));
    int wrong = 0;
    for (int y = 0; y < settings.height; ++y) {
      for (int x = 0; x < settings.width; ++x) {
        const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * settings.width + x) * 3];
        const montage::Colour c = expected.At(x, y);
        wrong += p[0] != c.r || p[1] != c.g || p[2] != c.b;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// A frame of far more colours than a palette holds (a gradient over every channel) stays
// close to what was drawn.
TEST(WrittenGif, AFrameOfThousandsOfColoursStaysClose) {
  const ScratchFolder folder("video");
  const fs::path file = folder.Path() / "clip.gif";
  VideoSettings settings = Settings(VideoFormat::kGif, 3, 10.0);
  settings.width = 128;
  settings.height = 96;
  auto paint = [](int index, montage::Image& frame) {
    for (int y = 0; y < frame.Height(); ++y) {
      for (int x = 0; x < frame.Width(); ++x) {
        // Red runs from 0 to 254 across the 128 columns and green from 0 to 253 down the 96 rows
        // (95 · 8 / 3 = 253). Blue is a diagonal that shifts by 40 each frame, so every frame
        // holds thousands of colours against a palette of at most 256.
        frame.Data()[y * frame.Width() + x] =
            Pixel({static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 8 / 3),
                   static_cast<std::uint8_t>((x + y + index * 40) % 256), 255});
      }
    }
  };
  montage::WriteVideo(file, settings, paint);
  for (int index = 0; index < settings.frameCount; ++index) {
    SCOPED_TRACE(index);
    montage::Image expected(settings.width, settings.height);
    paint(index, expected);
    // 30 dB leaves room for the error that reducing so many colours brings.
    EXPECT_GE(Psnr(DecodeFrame(file, index, false), expected), 30.0);
  }
}

TEST(WrittenPictures, DecodedFramesMatchWhatTheSourceDrew) {
  // Two scenes a frame: a colour on the left, another on the right, so that a swap of
  // channels, a wrong colour matrix or a shifted frame all show.
  auto paint = [](int index, montage::Image& frame) {
    frame.Fill(SceneColour(index));
    // The right half takes the colour two scenes ahead of the left half's.
    const montage::Colour right = SolidColour(index / kSceneFrames + 2);
    montage::Image one(1, 1);
    one.Fill(right);
    for (int y = 0; y < frame.Height(); ++y) {
      // Fills each row from column width / 2 onwards, which is columns 80 to 159 at a width of
      // 160.
      std::fill_n(frame.Data() + y * frame.Width() + frame.Width() / 2, frame.Width() / 2, one.Data()[0]);
    }
  };
  struct Case {
    VideoFormat format;
    const char* name;
    bool yuv;
  };
  // MP4 and WebM are decoded through the BT.709 conversion; GIF is read as plain RGB.
  for (const Case c : {Case{VideoFormat::kMp4, "clip.mp4", true}, Case{VideoFormat::kWebM, "clip.webm", true},
                       Case{VideoFormat::kGif, "clip.gif", false}}) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder("video");
    const fs::path file = folder.Path() / c.name;
    const VideoSettings settings = Settings(c.format, 20, 10.0);
    montage::WriteVideo(file, settings, paint);
    // Frames from four scenes (0, 1, 3 and 4), including the first frame and the last.
    for (const int index : {0, 6, 13, 19}) {
      SCOPED_TRACE(index);
      montage::Image expected(settings.width, settings.height);
      paint(index, expected);
      EXPECT_GE(Psnr(DecodeFrame(file, index, c.yuv), expected), 35.0);
    }
  }
}

// Hard colour boundaries, vertical and horizontal: in 4:2:0 a chroma sample stands for
// a 2x2 block, and how the samples are filtered decides whether an edge between two
// colours stays sharp or grows a fringe of mixed colour either side. An edge on an even
// pixel falls between blocks and can stay exact; one on an odd pixel crosses a block, whose
// two pixels share one chroma whatever the filter, but pixels further away must keep their
// colour. At the best quality, so that what is measured is the conversion and not the
// encoder's quantisation (which at the default quality rings near corners in a frame this
// small).
struct EdgeCase {
  const char* name;
  std::vector<int> columns;  // boundaries, with 0 and the width
  std::vector<int> rows;     // with 0 and the height
  double minPsnr;            // the whole frame against the drawn one
  int maxFar;                // the most a channel may be off away from the edges
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

class HardEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(HardEdges, StaySharpThroughTheVideo) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  const EdgeCase& c = GetParam();
  const montage::Colour palette[] = {{231, 171, 17, 255}, {32, 132, 125, 255},  {220, 20, 60, 255},
                                     {20, 40, 200, 255},  {250, 250, 250, 255}, {10, 10, 10, 255}};
  montage::Image frame(kWidth, kHeight);
  // Cell (row, column) takes palette entry (3·row + 5·column) mod 6. Neighbours across a vertical
  // edge differ by 5, across a horizontal edge by 3, and diagonally by 2 or 4, never by 0 mod 6.
  // So every boundary and every corner joins different colours.
  for (std::size_t row = 0; row + 1 < c.rows.size(); ++row) {
    for (std::size_t column = 0; column + 1 < c.columns.size(); ++column) {
      // A 1x1 image filled with the colour gives the packed pixel in the frame's layout.
      montage::Image one(1, 1);
      one.Fill(palette[(row * 3 + column * 5) % std::size(palette)]);
      for (int y = c.rows[row]; y < c.rows[row + 1]; ++y) {
        std::fill(frame.Data() + y * kWidth + c.columns[column], frame.Data() + y * kWidth + c.columns[column + 1],
                  one.Data()[0]);
      }
    }
  }
  // Pixels from a pixel to the nearest boundary among `lines`: 0 on either side of one;
  // "away from the edges" is 1 or more.
  auto distance = [](const std::vector<int>& lines, int at) {
    int nearest = std::numeric_limits<int>::max();
    // Only inner boundaries count; the first and last entries are the frame's own edges, and a
    // list with none gives INT_MAX.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      // At a boundary of 76, x = 75 and x = 76 are 0 away, and x = 74 and x = 77 are 1 away.
      nearest = std::min(nearest, at < lines[i] ? lines[i] - 1 - at : at - lines[i]);
    }
    return nearest;
  };
  // Every frame is the same picture.
  const auto paint = [&](int, montage::Image& out) { std::copy_n(frame.Data(), kWidth * kHeight, out.Data()); };
  for (const auto& [format, name] :
       {std::pair{VideoFormat::kMp4, "edges.mp4"}, std::pair{VideoFormat::kWebM, "edges.webm"}}) {
    SCOPED_TRACE(name);
    const ScratchFolder folder("video");
    const fs::path file = folder.Path() / name;
    VideoSettings settings = Settings(format, 2, 10.0);
    settings.width = kWidth;
    settings.height = kHeight;
    // The best quality, so that the encoder adds the least error of its own.
    settings.quality = 100;
    montage::WriteVideo(file, settings, paint);
    // Frame 1 is decoded; both frames hold the same picture.
    const std::vector<unsigned char> rgb = DecodeFrame(file, 1, true);
    ASSERT_EQ(rgb.size(), std::size_t{kWidth} * kHeight * 3);
    EXPECT_GE(Psnr(rgb, frame), c.minPsnr);
    int worst = 0;
    int worstX = 0;
    int worstY = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // Pixels touching a boundary in either direction are skipped here; they count only in the
        // PSNR above.
        if (std::min(distance(c.columns, x), distance(c.rows, y)) < 1) continue;
        const montage::Colour drawn = frame.At(x, y);
        const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
        // The largest single-channel error of this pixel.
        const int difference = std::max({std::abs(p[0] - drawn.r), std::abs(p[1] - drawn.g), std::abs(p[2] - drawn.b)});
        // Keeps the first pixel with the largest error, whose position goes into the failure
        // message.
        if (difference > worst) std::tie(worst, worstX, worstY) = std::tuple{difference, x, y};
      }
    }
    EXPECT_LE(worst, c.maxFar) << "away from the edges, at (" << worstX << ", " << worstY << ")";
  }
}

// Odd edges cost the frame's PSNR the pixels either side of them (about 29 dB here with
// these colours whatever the conversion); what they must not do is spread. At one corner
// of four colours the encoder's own rounding is 9 off even at its best quality.
INSTANTIATE_TEST_SUITE_P(
    WrittenPictures, HardEdges,
    ::testing::Values(EdgeCase{"on even pixels", {0, 76, 160, 244, 320}, {0, 62, 120, 180}, 40.0, 8},
                      EdgeCase{"on odd pixels", {0, 75, 161, 243, 320}, {0, 61, 121, 180}, 25.0, 10}));

// ---- Soundtracks -----------------------------------------------------------------------------

// A tone made by the ffmpeg program: `seconds` long, at `rate` Hz, with `channels`.
fs::path MakeTone(const fs::path& file, double seconds, int rate, int channels) {
  // The duration is written by std::to_string with six decimals, such as 1.200000. -y lets ffmpeg
  // overwrite the file, and -ac sets the tone's channel count.
  const ProgramRun run =
      RunProgram({MONTAGE_FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds),
                  "-ac", std::to_string(channels), file.string()});
  EXPECT_EQ(run.status, 0);
  return file;
}

// The file's sound decoded by the ffmpeg program at 48000 Hz: mixed down to mono, or its
// left channel alone.
std::vector<float> DecodeSound(const fs::path& file, bool leftChannel = false) {
  // -map 0:a:0 takes the first audio stream only. -ac 1 mixes every channel into one, while the
  // pan filter keeps channel c0, the left, alone. The output is raw 32-bit little-endian floats at
  // 48000 Hz.
  const ProgramRun run =
      RunProgram({MONTAGE_FFMPEG, "-v", "error", "-i", file.string(), "-map", "0:a:0", leftChannel ? "-af" : "-ac",
                  leftChannel ? "pan=mono|c0=c0" : "1", "-ar", "48000", "-f", "f32le", "-"});
  EXPECT_EQ(run.status, 0);
  // Integer division drops any trailing partial sample. memcpy copies the bytes because the
  // string's buffer need not be aligned for float.
  std::vector<float> samples(run.out.size() / sizeof(float));
  std::memcpy(samples.data(), run.out.data(), samples.size() * sizeof(float));
  return samples;
}

// Root mean square of the samples between the two times, at 48000 a second. The window is clipped
// to the decoded sound and gives 0 when empty. For a 2 s sound, the end window below (1.5 s to
// 1.98 s) covers samples 72000 to 95040.
double Rms(const std::vector<float>& samples, double fromSeconds, double toSeconds) {
  const auto from = static_cast<std::size_t>(std::max(0.0, fromSeconds * 48000));
  const auto to = std::min(samples.size(), static_cast<std::size_t>(toSeconds * 48000));
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += samples[i] * samples[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

struct SoundCase {
  VideoFormat format;
  const char* name;
  const char* codec;
  const char* tone;  // the soundtrack's file name: its extension picks the format
  double toneSeconds;
  int toneRate;
  int toneChannels;
};

void PrintTo(const SoundCase& c, std::ostream* out) {
  *out << c.name << " with " << c.tone << " of " << c.toneSeconds << " s at " << c.toneRate << " Hz, " << c.toneChannels
       << " channel(s)";
}

class Soundtrack : public ::testing::TestWithParam<SoundCase> {};

TEST_P(Soundtrack, IsCutToTheVideoAndFadesOnlyWhenItLastsTheWholeVideo) {
  const SoundCase& c = GetParam();
  const ScratchFolder folder("video");
  const fs::path tone = MakeTone(folder.Path() / c.tone, c.toneSeconds, c.toneRate, c.toneChannels);
  const fs::path file = folder.Path() / c.name;
  VideoSettings settings = Settings(c.format, 60, 30.0);  // 2 seconds
  // The song is placed with its default start, volume and fade.
  settings.sound.song = montage::SongPlacement{tone};
  montage::WriteVideo(file, settings, PaintScene);

  const nlohmann::json probe = Probe(file);
  const nlohmann::json audio = StreamOf(probe, "audio");
  ASSERT_FALSE(audio.is_null()) << probe.dump(1);
  EXPECT_EQ(audio.value("codec_name", ""), c.codec);
  EXPECT_EQ(audio.value("sample_rate", ""), "48000");
  // The soundtrack is stored as 48000 Hz stereo whatever its source; the cases use tones from
  // 22050 to 48000 Hz, mono and stereo.
  EXPECT_EQ(audio.value("channels", 0), 2);
  const nlohmann::json video = StreamOf(probe, "video");
  ASSERT_FALSE(video.is_null());
  EXPECT_EQ(video.value("nb_read_frames", ""), "60");
  EXPECT_NEAR(ProbedNumber(probe["format"], "duration"), 2.0, 0.03);

  // A tone of 2 s or more outlasts the video, so it is cut to 2 s and faded; a shorter one plays
  // whole.
  const bool longer = c.toneSeconds >= 2.0;
  // MP4 gives the stream's duration; Matroska a tag.
  double streamSeconds = ProbedNumber(audio, "duration");
  // A NaN from ProbedNumber is taken as no duration field. The tag reads like 00:00:01.200000000,
  // which gives 0 · 3600 + 0 · 60 + 1.2 = 1.2 s.
  if (std::isnan(streamSeconds) && audio.contains("tags") && audio["tags"].contains("DURATION")) {
    int hours = 0;
    int minutes = 0;
    double secs = 0;
    std::sscanf(audio["tags"]["DURATION"].get<std::string>().c_str(), "%d:%d:%lf", &hours, &minutes, &secs);
    streamSeconds = hours * 3600 + minutes * 60 + secs;
  }
  EXPECT_NEAR(streamSeconds, longer ? 2.0 : c.toneSeconds, 0.03) << audio.dump(1);
  const std::vector<float> sound = DecodeSound(file);
  // The number of decoded samples over the rate gives the length actually heard.
  const double heard = static_cast<double>(sound.size()) / 48000;
  EXPECT_NEAR(heard, longer ? 2.0 : c.toneSeconds, 0.03);
  // A window in the middle of the sound, away from its start and end, sets the tone's full level.
  const double middle = Rms(sound, heard * 0.3, heard * 0.5);
  // The last half second, less 20 ms. Under a one-second linear fade the gain there falls from 0.5
  // to 0.02, an RMS of about 0.29 of the middle, well under the 0.6 allowed.
  const double end = Rms(sound, heard - 0.5, heard - 0.02);
  EXPECT_GT(middle, 0.08);  // the tone's amplitude is 1/8
  if (longer) {
    EXPECT_LT(end, 0.6 * middle);  // a linear fade over the last second
  } else {
    EXPECT_GT(end, 0.9 * middle);  // a short track just ends
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Soundtrack,
    ::testing::Values(SoundCase{VideoFormat::kMp4, "long.mp4", "aac", "tone.wav", 3.0, 44100, 1},
                      SoundCase{VideoFormat::kMp4, "short.mp4", "aac", "tone.flac", 1.2, 48000, 2},
                      SoundCase{VideoFormat::kWebM, "long.webm", "opus", "tone.ogg", 5.0, 22050, 2},
                      SoundCase{VideoFormat::kWebM, "short.webm", "opus", "tone.mp4", 0.8, 44100, 1}),
    [](const ::testing::TestParamInfo<SoundCase>& param) {
      // gtest names allow only letters, digits and underscores, so long.mp4 becomes long_mp4.
      std::string name = param.param.name;
      return name.replace(name.find('.'), 1, "_");
    });

// ---- Mixes ------------------------------------------------------------------------------------

// The amplitude of the tone of `frequency` in `sound` over [from, from + 0.1 s), a span
// that holds whole periods of every tone used here; NaN past the sound's end.
double ToneAmplitude(const std::vector<float>& sound, double from, double frequency) {
  constexpr std::size_t kSpan = 4800;
  const auto first = static_cast<std::size_t>(std::lround(from * 48000));
  // A window past the end returns NaN, which fails any EXPECT_NEAR, rather than reading beyond the
  // samples.
  if (first + kSpan > sound.size()) return std::nan("");
  double re = 0;
  double im = 0;
  for (std::size_t i = 0; i < kSpan; ++i) {
    const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / 48000;
    re += sound[first + i] * std::cos(phase);
    im -= sound[first + i] * std::sin(phase);
  }
  return 2 * std::hypot(re, im) / kSpan;
}

// Each amplitude as expected: within 12 % and a little codec noise.
void ExpectAmplitude(double measured, double expected, const std::string& what) {
  // An expected 0.25 allows 0.25 ± 0.036, and an expected 0 allows up to 0.006.
  EXPECT_NEAR(measured, expected, 0.12 * expected + 0.006) << what;
}

// ffmpeg's aevalsrc making the stereo sound of `expression` of t in both channels, for
// `seconds` at `rate`. (Stereo: a mono sound is spread over two channels at -3 dB each.)
std::string StereoSound(const std::string& expression, double seconds, int rate) {
  // In aevalsrc, | separates the two channels' expressions, and the single quotes keep the
  // expression's commas inside this filter's option.
  return "aevalsrc=exprs='" + expression + "|" + expression + "':s=" + std::to_string(rate) +
         ":d=" + std::to_string(seconds);
}

fs::path MakeSound(const fs::path& file, const std::string& expression, double seconds) {
  // Made at 44100 Hz, unlike the 48000 Hz of the written soundtrack.
  EXPECT_TRUE(Ffmpeg({"-f", "lavfi", "-i", StereoSound(expression, seconds, 44100), file.string()}));
  return file;
}

// A clip of `seconds` of test pictures, with the sound of `expression` (none: no sound).
fs::path MakeClip(const fs::path& file, const std::string& expression, double seconds) {
  const std::string length = std::to_string(seconds);
  // testsrc2 draws moving test pictures, here 64x48 at 25 fps for the given length.
  std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=" + length};
  // With no expression no audio input is added, so the clip has no audio stream at all.
  if (!expression.empty()) {
    for (const std::string& argument :
         {std::string("-f"), std::string("lavfi"), std::string("-i"), StereoSound(expression, seconds, 48000),
          std::string("-c:a"), std::string("aac")}) {
      arguments.push_back(argument);
    }
  }
  // H.264 in yuv420p, with AAC sound when there is any.
  for (const char* argument : {"-c:v", "libx264", "-pix_fmt", "yuv420p"}) arguments.emplace_back(argument);
  arguments.push_back(file.string());
  EXPECT_TRUE(Ffmpeg(arguments));
  return file;
}

struct SongCase {
  const char* song;  // its extension chooses its format
  // Read from the test below: the second of the song at which the video's sound begins.
  double start;
  double volume;
  // Seconds of fade before the video's end, capped at its 2 s; 0 means none.
  double fadeOut;
};

void PrintTo(const SongCase& c, std::ostream* out) {
  *out << c.song << " from " << c.start << " s at volume " << c.volume << ", fading over " << c.fadeOut << " s";
}

class PlacedSong : public ::testing::TestWithParam<SongCase> {};

// The song lasts 5 s: 440 Hz up to 2.5 s, 880 Hz after, at amplitude 0.25. The video
// lasts 2 s, so its pitch changes at 2.5 - start.
TEST_P(PlacedSong, StartsAtItsSecondAtItsVolumeAndFadesAtTheEnd) {
  const SongCase& c = GetParam();
  const ScratchFolder folder("video");
  const fs::path song = MakeSound(folder.Path() / c.song, "0.25*sin(2*PI*if(lt(t,2.5),440,880)*t)", 5);
  VideoSettings settings = Settings(VideoFormat::kMp4, 60, 30.0);
  settings.sound.song = montage::SongPlacement{song, c.start, c.volume, c.fadeOut};
  // The same mix is written twice; its two files must decode to the very same samples.
  montage::WriteVideo(folder.Path() / "a.mp4", settings, PaintScene);
  montage::WriteVideo(folder.Path() / "b.mp4", settings, PaintScene);

  // Left channel only, since both channels carry the same sound.
  const std::vector<float> sound = DecodeSound(folder.Path() / "a.mp4", true);
  EXPECT_EQ(sound, DecodeSound(folder.Path() / "b.mp4", true)) << "two writes of one mix sound the same";
  // A song started at 4 s has 1 s left, so the sound lasts 1 s and, ending before the video does,
  // is not faded.
  const double heard = std::min(2.0, 5 - c.start);  // a song that ends early is not faded
  EXPECT_NEAR(static_cast<double>(sound.size()) / 48000, heard, 0.03);
  // A 5 s fade on a 2 s video is cut to 2 s, so the gain falls across the whole video.
  const double fade = heard < 2 ? 0 : std::min(2.0, c.fadeOut);
  // The windows at 0.88 and 1.02 sit either side of 1 s of video, where a song seeked to 1.5 s
  // reaches its pitch change at 2.5 s.
  for (const double from : {0.1, 0.88, 1.02, 1.5, 1.85}) {
    if (from + 0.1 > heard) continue;
    const double middle = from + 0.05;
    const double pitch = c.start + middle < 2.5 ? 440 : 880;
    // For seek.m4a (a 1 s fade), the window at 1.5 s has its middle at 1.55 s. The gain is (2 −
    // 1.55) / 1 = 0.45, so an amplitude of 0.25 · 0.45 ≈ 0.11 is expected.
    const double gain = fade > 0 && middle > 2 - fade ? (2 - middle) / fade : 1;
    const std::string at = "at " + std::to_string(from) + " s";
    ExpectAmplitude(ToneAmplitude(sound, from, pitch), 0.25 * c.volume * gain, at);
    // The other pitch must stay under a tenth of the expected level, so a seek to the wrong second
    // shows.
    EXPECT_LT(ToneAmplitude(sound, from, pitch == 440 ? 880 : 440), 0.1 * 0.25 * c.volume * gain + 0.004) << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Songs, PlacedSong,
                         ::testing::Values(SongCase{"from_start.wav", 0, 1, 0}, SongCase{"seek.m4a", 1.5, 1, 1},
                                           SongCase{"seek_half.mp3", 1.5, 0.5, 0},
                                           SongCase{"fade_whole.ogg", 2.5, 1, 5}, SongCase{"ends_early.flac", 4, 1, 1}),
                         [](const ::testing::TestParamInfo<SongCase>& param) {
                           // Each instance is named by the song's file name up to its dot.
                           std::string name = param.param.song;
                           return name.substr(0, name.find('.'));
                         });

// The levels heard in [at, at + 0.1 s): the song's 440 Hz, and a clip's 1000 Hz and
// 1500 Hz.
struct Heard {
  double at;
  double song;
  double low;
  double high;
};

TEST(SoundMix, ClipSoundsPlayAtTheirPlaceAndDuckTheSongWhileTheyPlay) {
  const ScratchFolder folder("video");
  const fs::path song = MakeSound(folder.Path() / "song.wav", "0.25*sin(2*PI*440*t)", 6);
  // 2 s: 1000 Hz for a second, then 1500 Hz.
  const fs::path clip = MakeClip(folder.Path() / "clip.mp4", "0.5*sin(2*PI*if(lt(t,1),1000,1500)*t)", 2);
  const fs::path mute = MakeClip(folder.Path() / "mute.mp4", "", 2);
  // The song at its own undimmed amplitude.
  const double full = 0.25;
  // kDuckDecibels turned into an amplitude factor, 10^(dB/20), which the cases expect on the song
  // while any clip sound plays.
  const double ducked = 0.25 * std::pow(10.0, montage::kDuckDecibels / 20);
  using montage::ClipSound;
  struct Case {
    const char* label;
    bool withSong;
    // Read from the expectations below, each clip sound gives five values: the video second it
    // starts at, the clip second it plays from, how long it plays, and its volume, with an
    // optional loop flag.
    std::vector<ClipSound> clips;
    std::vector<Heard> heard;
    double seconds;  // of sound
  };
  // The second case starts at 0.5 s from clip second 1, where the clip plays 1500 Hz, at volume
  // 0.5, so 0.25 is heard. In the looping case the clip plays from 1.5 s at video second 1. At 1.6
  // s its time 2.1 has wrapped to 0.1 (1000 Hz), at 2.6 s it is 1.1 (1500 Hz), and by 3.85 s the
  // 2.5 s have ended.
  const Case cases[] = {
      {"one clip sound",
       true,
       {{clip, 1, 0, 1, 1}},
       {{0.4, full, 0, 0}, {1.1, ducked, 0.5, 0}, {1.8, ducked, 0.5, 0}, {2.4, full, 0, 0}},
       4},
      {"from a later second of the clip, at its volume",
       true,
       {{clip, 0.5, 1, 1, 0.5}},
       {{0.1, full, 0, 0}, {0.8, ducked, 0, 0.25}, {1.3, ducked, 0, 0.25}, {2.0, full, 0, 0}},
       4},
      {"past the clip's end: silence, and the song comes back",
       true,
       {{clip, 1, 1.5, 2.5, 1}},
       {{1.1, ducked, 0, 0.5}, {1.9, full, 0, 0}, {3.2, full, 0, 0}},
       4},
      {"a looping clip plays again from its start",
       true,
       {{clip, 1, 1.5, 2.5, 1, true}},
       {{1.1, ducked, 0, 0.5}, {1.6, ducked, 0.5, 0}, {2.6, ducked, 0, 0.5}, {3.85, full, 0, 0}},
       4},
      {"two clip sounds at once duck the song once",
       true,
       {{clip, 1, 0, 1, 0.5}, {clip, 1.5, 1, 1, 0.5}},
       {{1.2, ducked, 0.25, 0}, {1.7, ducked, 0.25, 0.25}, {2.2, ducked, 0, 0.25}, {2.9, full, 0, 0}},
       4},
      {"a clip without sound adds nothing", true, {{mute, 1, 0, 1, 1}}, {{1.4, full, 0, 0}}, 4},
      {"a clip sound at volume 0 adds nothing", true, {{clip, 1, 0, 1, 0}}, {{1.4, full, 0, 0}}, 4},
      {"no song: the clip sound alone, up to its end",
       false,
       {{clip, 1, 0, 1, 1}},
       {{0.4, 0, 0, 0}, {1.4, 0, 0.5, 0}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VideoSettings settings = Settings(VideoFormat::kMp4, 120, 30.0);  // 4 seconds
    if (c.withSong) settings.sound.song = montage::SongPlacement{song, 0, 1, 0};
    settings.sound.clips = c.clips;
    // Each case rewrites the same file.
    const fs::path file = folder.Path() / "mix.mp4";
    montage::WriteVideo(file, settings, PaintScene);
    const std::vector<float> sound = DecodeSound(file, true);
    // Without a song, the sound ends with the last clip sound, here at 2 s.
    EXPECT_NEAR(static_cast<double>(sound.size()) / 48000, c.seconds, 0.03);
    for (const Heard& heard : c.heard) {
      const std::string at = "at " + std::to_string(heard.at) + " s";
      // All three tones are measured in every window, so a tone that should be silent must stay
      // within 0.006.
      ExpectAmplitude(ToneAmplitude(sound, heard.at, 440), heard.song, "song " + at);
      ExpectAmplitude(ToneAmplitude(sound, heard.at, 1000), heard.low, "1000 Hz " + at);
      ExpectAmplitude(ToneAmplitude(sound, heard.at, 1500), heard.high, "1500 Hz " + at);
    }
  }
}

TEST(SoundMix, LoudSoundsAtOnceAreLimitedNotClipped) {
  const ScratchFolder folder("video");
  const fs::path song = MakeSound(folder.Path() / "song.wav", "0.25*sin(2*PI*440*t)", 3);
  const fs::path low = MakeClip(folder.Path() / "low.mp4", "0.9*sin(2*PI*1000*t)", 2);
  const fs::path high = MakeClip(folder.Path() / "high.mp4", "0.9*sin(2*PI*1500*t)", 2);
  VideoSettings settings = Settings(VideoFormat::kMp4, 90, 30.0);
  settings.sound.song = montage::SongPlacement{song, 0, 1, 0};
  settings.sound.clips = {{low, 0.5, 0, 1, 1}, {high, 0.5, 0, 1, 1}};  // peaks of 1.8 together
  montage::WriteVideo(folder.Path() / "loud.mp4", settings, PaintScene);

  const std::vector<float> sound = DecodeSound(folder.Path() / "loud.mp4", true);
  float peak = 0;
  for (const float sample : sound) peak = std::max(peak, std::fabs(sample));
  EXPECT_LT(peak, 0.97F);  // the ceiling, -1 dBFS, and a little of the encoder's own
  // Above 0.75, so the loud part is lowered rather than cut away.
  EXPECT_GT(peak, 0.75F);
  // Both tones, lowered together.
  const double both[] = {ToneAmplitude(sound, 1.0, 1000), ToneAmplitude(sound, 1.0, 1500)};
  // Each 0.9 tone ends near 0.45, about half its level.
  for (const double amplitude : both) EXPECT_NEAR(amplitude, 0.45, 0.1);
  // Equal within 0.05: the same gain lowers both tones.
  EXPECT_NEAR(both[0], both[1], 0.05);
  // Once they end, the song is as it was.
  ExpectAmplitude(ToneAmplitude(sound, 2.5, 440), 0.25, "song after them");
}

// ---- Failures --------------------------------------------------------------------------------

// A folder holding an older `clip.*` that a failed write must leave as it was.
class FailedWrite : public ::testing::Test {
 protected:
  fs::path Target(const char* name) {
    const fs::path file = folder_.Path() / name;
    // Writes kOld into the file, so that any later write to it, removal or replacement shows.
    std::ofstream(file) << kOld;
    return file;
  }
  // Nothing but the old target remains.
  void ExpectUntouched(const fs::path& file) {
    EXPECT_EQ(Entries(folder_.Path()), std::vector<std::string>{file.filename()});
    EXPECT_EQ(ReadAll(file), kOld);
  }
  static constexpr const char* kOld = "an older video";
  // gtest makes a new fixture for each test, so each test gets a fresh scratch folder.
  ScratchFolder folder_{"video"};
};

TEST_F(FailedWrite, BadSettingsAreRefusedNamingTheValue) {
  struct Case {
    const char* name;
    VideoSettings settings;
    const char* field;
    const char* message;
  };
  // Starts from the format's defaults and makes one change, so each refusal has a single cause.
  auto with = [](VideoFormat format, auto change) {
    VideoSettings settings = Settings(format);
    change(settings);
    return settings;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 400000 frames pass the frame-count check but last 400000 / 24 ≈ 16666.67 s at the default 24
  // fps, shown rounded as 4 h 37 min 47 s. tone.wav and boat.mp4 do not exist here. GIF and WebP
  // are refused for their format, and a volume of 2 for its range, not for a missing file.
  const Case cases[] = {
      {"clip.mp4", with(VideoFormat::kMp4, [](VideoSettings& s) { s.width = 161; }), "size",
       "even width and height, not 161x90"},
      {"clip.webm", with(VideoFormat::kWebM, [](VideoSettings& s) { s.height = 91; }), "size", "not 160x91"},
      {"clip.gif", with(VideoFormat::kGif, [](VideoSettings& s) { s.width = 0; }), "size", "not 0x90"},
      {"clip.mp4", with(VideoFormat::kMp4, [](VideoSettings& s) { s.height = 16386; }), "size", "not 160x16386"},
      {"clip.webp", with(VideoFormat::kWebP, [](VideoSettings& s) { s.width = 16384; }), "size", "not 16384x90"},
      {"clip.mp4", with(VideoFormat::kMp4, [](VideoSettings& s) { s.frameCount = 0; }), "seconds", "frames, not 0"},
      {"clip.mp4", with(VideoFormat::kMp4, [](VideoSettings& s) { s.frameCount = 648001; }), "seconds",
       "frames, not 648001"},
      {"clip.mp4", with(VideoFormat::kMp4, [](VideoSettings& s) { s.frameCount = 400000; }), "seconds",
       "a video of 4 h 37 min 47 s is longer than 3 h"},
      {"clip.mp4", with(VideoFormat::kMp4, [](VideoSettings& s) { s.fps = 0; }), "fps", "frames per second, not 0"},
      {"clip.mp4", with(VideoFormat::kMp4, [](VideoSettings& s) { s.fps = -30; }), "fps", "not -30"},
      {"clip.mp4", with(VideoFormat::kMp4, [&](VideoSettings& s) { s.fps = nan; }), "fps", "not NaN"},
      {"clip.webm", with(VideoFormat::kWebM, [](VideoSettings& s) { s.fps = 1000.5; }), "fps", "not 1000.5"},
      {"clip.gif", with(VideoFormat::kGif, [](VideoSettings& s) { s.fps = 60; }), "fps", "GIF plays at most 50"},
      {"clip.mp4", with(VideoFormat::kMp4, [](VideoSettings& s) { s.quality = 0; }), "quality",
       "quality must be 1 to 100, not 0"},
      {"clip.gif", with(VideoFormat::kGif, [](VideoSettings& s) { s.quality = 101; }), "quality", "not 101"},
      {"clip.gif", with(VideoFormat::kGif, [](VideoSettings& s) { s.sound.song = montage::SongPlacement{"tone.wav"}; }),
       "audio", "GIF carries no sound: cannot add the soundtrack tone.wav"},
      {"clip.webp",
       with(VideoFormat::kWebP, [](VideoSettings& s) { s.sound.song = montage::SongPlacement{"tone.wav"}; }), "audio",
       "WebP carries no sound"},
      {"clip.gif",
       with(VideoFormat::kGif,
            [](VideoSettings& s) {
              s.sound.clips = {{"boat.mp4", 0, 0, 1, 0.5}};
            }),
       "audio", "GIF carries no sound: cannot add the sound of clip boat.mp4"},
      {"clip.mp4",
       with(VideoFormat::kMp4,
            [](VideoSettings& s) {
              s.sound.song = montage::SongPlacement{"tone.wav", 0, 2};
            }),
       "audio", "the soundtrack tone.wav: volume must be 0 to 1, not 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const fs::path file = Target(c.name);
    int drawn = 0;
    try {
      // The painter counts draws, so the refusal must come before the first frame.
      montage::WriteVideo(file, c.settings, [&](int, montage::Image&) { ++drawn; });
      ADD_FAILURE() << "written";
    } catch (const montage::HostError& error) {
      EXPECT_EQ(error.Kind(), montage::ErrorKind::kBadValue);
      EXPECT_EQ(error.Field(), c.field);
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(drawn, 0);
    ExpectUntouched(file);
    // Removed so that the next case's folder holds only its own target.
    fs::remove(file);
  }
}

TEST_F(FailedWrite, AFolderThatCannotBeWrittenIsNamed) {
  const fs::path plain = Target("clip.mp4");
  // A parent folder that does not exist, and a parent that is a plain file.
  for (const fs::path& file : {folder_.Path() / "missing" / "clip.mp4", plain / "clip.mp4"}) {
    SCOPED_TRACE(file);
    try {
      montage::WriteVideo(file, Settings(VideoFormat::kMp4), PaintScene);
      ADD_FAILURE() << "written";
    } catch (const montage::HostError& error) {
      EXPECT_EQ(error.Kind(), montage::ErrorKind::kCannotWrite) << error.what();
      // The error names the folder that could not be written, not the file.
      EXPECT_EQ(error.File(), file.parent_path()) << error.what();
    }
    // Still only the old clip.mp4: no folder was made for the missing path.
    ExpectUntouched(plain);
  }
}

TEST_F(FailedWrite, ASourceThatThrowsOrACancelHalfWayLeavesNoFile) {
  for (const auto& [name, format] :
       {std::pair{"clip.mp4", VideoFormat::kMp4}, std::pair{"clip.webm", VideoFormat::kWebM},
        std::pair{"clip.gif", VideoFormat::kGif}, std::pair{"clip.webp", VideoFormat::kWebP}}) {
    SCOPED_TRACE(name);
    const fs::path file = Target(name);
    auto throwing = [](int index, montage::Image& frame) {
      // Frame 12 is half way through the default 24 frames.
      if (index == 12) throw std::runtime_error("the drawing failed");
      PaintScene(index, frame);
    };
    // The inner catch checks that the painter's own exception comes through unchanged, not wrapped
    // in a HostError, then rethrows it for EXPECT_THROW.
    EXPECT_THROW(
        {
          try {
            montage::WriteVideo(file, Settings(format), throwing);
          } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "the drawing failed");
            throw;
          }
        },
        std::runtime_error);
    ExpectUntouched(file);

    std::atomic<bool> cancel{false};
    int drawn = 0;
    auto cancelling = [&](int index, montage::Image& frame) {
      ++drawn;
      // The flag is raised while frame 12 is drawn; the writer must then stop and throw Cancelled.
      if (index == 12) cancel = true;
      PaintScene(index, frame);
    };
    // No progress callback, and the cancel flag passed by pointer.
    EXPECT_THROW(montage::WriteVideo(file, Settings(format), cancelling, {}, &cancel), montage::Cancelled);
    // At most frames 0 to 12, plus up to 24 palette-sample draws for a GIF, which come before the
    // frames.
    EXPECT_LE(drawn, 13 + (format == VideoFormat::kGif ? 24 : 0));
    ExpectUntouched(file);
    fs::remove(file);
  }
}

TEST_F(FailedWrite, AFrameDrawnAtAnotherSizeIsRefused) {
  const fs::path file = Target("clip.mp4");
  auto resizing = [](int index, montage::Image& frame) {
    PaintScene(index, frame);
    // Frame 5 is replaced after painting by an 80x90 image; the refusal must name the frame and
    // both sizes.
    if (index == 5) frame = montage::Image(80, 90);
  };
  try {
    montage::WriteVideo(file, Settings(VideoFormat::kMp4), resizing);
    ADD_FAILURE() << "written";
  } catch (const montage::HostError& error) {
    EXPECT_NE(std::string(error.what()).find("frame 5 was drawn 80x90, not 160x90"), std::string::npos) << error.what();
  }
  ExpectUntouched(file);
}

TEST_F(FailedWrite, AFullDiskIsReportedAndLeavesNoFile) {
  // Noise, so that the files grow well beyond the limit.
  auto noise = [](int index, montage::Image& frame) {
    std::mt19937 random(static_cast<unsigned>(index));
    // A generator seeded with the frame index gives each frame different, hard-to-compress pixels,
    // with the top byte of every pixel set.
    for (int i = 0; i < frame.Width() * frame.Height(); ++i) frame.Data()[i] = random() | 0xFF000000u;
  };
  for (const auto& [name, format] :
       {std::pair{"clip.mp4", VideoFormat::kMp4}, std::pair{"clip.webm", VideoFormat::kWebM},
        std::pair{"clip.gif", VideoFormat::kGif}, std::pair{"clip.webp", VideoFormat::kWebP}}) {
    SCOPED_TRACE(name);
    const fs::path file = Target(name);
    // The limit is set in a forked child, so the test process itself keeps writing normally.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child: files end at 64 KiB, and writing past that fails with EFBIG.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{64 * 1024, 64 * 1024};
      setrlimit(RLIMIT_FSIZE, &limit);
      // Stays 3 when an exception other than HostError is caught.
      int status = 3;
      try {
        montage::WriteVideo(file, Settings(format, 24), noise);
        status = 1;  // reported as written
      } catch (const montage::HostError& error) {
        const std::string message = error.what();
        const bool named = error.Kind() == montage::ErrorKind::kCannotWrite && error.File() == file;
        // The message must begin with the target's own path and the system's text for EFBIG, not
        // with a temporary file's name.
        status = named && message.find("cannot write " + file.string() + ": File too large") == 0 ? 0 : 2;
        if (status != 0) std::fprintf(stderr, "%s\n", error.what());
      } catch (...) {
      }
      std::fflush(stderr);
      // _exit skips atexit handlers and the test framework's teardown inherited from the parent,
      // hence the explicit flush of stderr above.
      _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to check.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: another message, 3: another exception";
    // The parent, which has no limit, must find the old file untouched and nothing beside it.
    ExpectUntouched(file);
    fs::remove(file);
  }
}

TEST_F(FailedWrite, ASongOrClipSoundThatCannotBeUsedIsNamed) {
  const fs::path text = folder_.Path() / "notes.wav";
  std::ofstream(text) << "not a sound at all, only some words in a file that is long enough to be probed\n";
  const fs::path silent = folder_.Path() / "silent.mp4";
  // A real video with no audio stream, 4 frames long.
  montage::WriteVideo(silent, Settings(VideoFormat::kMp4, 4), PaintScene);
  const fs::path missing = folder_.Path() / "missing.wav";
  // A WAV file whose format tag (0xABCD) names no codec.
  const fs::path unknown = folder_.Path() / "unknown.wav";
  {
    // The little-endian bytes of value: le(16, 4) gives 10 00 00 00.
    auto le = [](std::uint32_t value, int bytes) {
      std::string little;
      for (int i = 0; i < bytes; ++i) little += static_cast<char>(value >> (8 * i) & 0xFF);
      return little;
    };
    // The fmt fields in order: format tag, 2 channels, 48000 Hz, 192000 bytes a second (48000 · 2
    // channels · 2 bytes), 4-byte blocks and 16 bits.
    const std::string format = le(0xABCD, 2) + le(2, 2) + le(48000, 4) + le(192000, 4) + le(4, 2) + le(16, 2);
    // 8000 zero bytes of data, which is 2000 sample frames; the RIFF size written below counts the
    // body that follows it.
    const std::string body = "WAVEfmt " + le(16, 4) + format + "data" + le(8000, 4) + std::string(8000, '\0');
    std::ofstream(unknown, std::ios::binary) << "RIFF" << le(static_cast<std::uint32_t>(body.size()), 4) << body;
  }
  struct Case {
    fs::path audio;
    montage::ErrorKind kind;
    const char* message;
  };
  using montage::ErrorKind;
  const Case cases[] = {Case{missing, ErrorKind::kCannotRead, "No such file or directory"},
                        Case{text, ErrorKind::kCannotRead, "not a media file"},
                        Case{silent, ErrorKind::kCannotDecode, "has no audio stream"},
                        Case{unknown, ErrorKind::kCannotDecode, "its audio codec is unknown"}};
  for (const bool asClip : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(asClip ? "clip sound: " : "song: ") + c.message);
      // A clip without sound adds nothing: no error.
      const bool fine = asClip && c.audio == silent;
      const fs::path file = Target("clip.mp4");
      VideoSettings settings = Settings(VideoFormat::kMp4);
      if (asClip) {
        // A clip sound of half a second inside the one-second video.
        settings.sound.clips = {montage::ClipSound{c.audio, 0.2, 0, 0.5, 1}};
      } else {
        settings.sound.song = montage::SongPlacement{c.audio};
      }
      int drawn = 0;
      try {
        montage::WriteVideo(file, settings, [&](int index, montage::Image& frame) {
          ++drawn;
          PaintScene(index, frame);
        });
        // Only the silent clip sound may be written.
        EXPECT_TRUE(fine) << "written";
      } catch (const montage::HostError& error) {
        const std::string message = error.what();
        EXPECT_FALSE(fine) << message;
        // Sound sources are checked before the first frame is drawn.
        EXPECT_EQ(drawn, 0) << "refused before drawing";
        EXPECT_EQ(error.Kind(), c.kind) << message;
        EXPECT_EQ(error.File(), c.audio);
        EXPECT_EQ(error.Field(), "audio");
        // The message names the source's role and its path.
        EXPECT_NE(message.find((asClip ? "the sound of clip " : "soundtrack ") + c.audio.string()), std::string::npos)
            << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
      }
      // Removes any written output, so that the next case's Target starts again.
      fs::remove(file);
    }
  }
  std::set<std::string> left;
  for (const std::string& name : Entries(folder_.Path())) left.insert(name);
  // After all eight runs only the inputs remain: no output, no temporary file, and no missing.wav
  // created.
  EXPECT_EQ(left, (std::set<std::string>{"notes.wav", "silent.mp4", "unknown.wav"}));
}

// ---- Threads ---------------------------------------------------------------------------------

TEST(WriteVideo, WritesSeveralFilesAtOnce) {
  const ScratchFolder folder("video");
  std::vector<std::thread> threads;
  std::atomic<int> written{0};
  for (const auto& [name, format] : {std::pair{"a.mp4", VideoFormat::kMp4}, std::pair{"b.gif", VideoFormat::kGif},
                                     std::pair{"c.webm", VideoFormat::kWebM}}) {
    // Init-captures copy name and format, since the loop's bindings end with each iteration while
    // its thread runs on.
    threads.emplace_back([&, name = name, format = format] {
      montage::WriteVideo(folder.Path() / name, Settings(format), PaintScene);
      ++written;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // An exception inside a thread would end the program, so a count of 3 means every write
  // returned.
  EXPECT_EQ(written, 3);
  EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"a.mp4", "b.gif", "c.webm"}));
  for (const char* name : {"a.mp4", "b.gif", "c.webm"}) {
    const nlohmann::json video = StreamOf(Probe(folder.Path() / name), "video");
    ASSERT_FALSE(video.is_null());
    // Each file has the default 24 frames.
    EXPECT_EQ(video.value("nb_read_frames", ""), "24");
  }
}

}  // namespace
