// Picture files: every PNG kind and JPEG kind to the right colours, EXIF orientation,
// scaled JPEG decoding, and the real reason for each file that cannot be read.
#include "montage/pictures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_test_support.h"
#include "picture_files.h"
#include "picture_writers.h"

namespace {

namespace fs = std::filesystem;

// Registered during static initialisation, so the environment is set up before any test in this
// file runs.
const auto* const kDrawingCaches = ::testing::AddGlobalTestEnvironment(new DrawingCachesEnvironment);

// Packs the four 8-bit channels as 0xAARRGGBB, the layout the expected pixel lists and
// image.Data() are compared in.
std::uint32_t Argb(unsigned a, unsigned r, unsigned g, unsigned b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// Colour channels may differ by up to the tolerance, to allow for lossy or resampled decoding, but
// alpha must match exactly.
bool Near(montage::Colour seen, montage::Colour expected, int tolerance) {
  return std::abs(seen.r - expected.r) <= tolerance && std::abs(seen.g - expected.g) <= tolerance &&
         std::abs(seen.b - expected.b) <= tolerance && seen.a == expected.a;
}

std::string Show(montage::Colour c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a) +
         ")";
}

// ---- PNG kinds ----------------------------------------------------------------------------

TEST(Pictures, EveryPngKindDecodesToPremultipliedArgb) {
  struct Case {
    const char* name;
    PngPicture picture;
    std::vector<std::uint32_t> pixels;  // expected, row by row
  };
  // Expected pixels are premultiplied. Grey 200 at alpha 128 becomes 100. Palette blue at tRNS 128
  // becomes 0,0,128. RGBA 16-bit red 0xFFFF, green 0x8080 at alpha 0x8080 becomes 128,128,64,0. A
  // grey sample equal to the tRNS value (9) becomes fully zero.
  const Case cases[] = {
      {"grey 8-bit",
       {2, 2, PNG_COLOR_TYPE_GRAY, 8, {{0, 128}, {255, 77}}},
       {Argb(255, 0, 0, 0), Argb(255, 128, 128, 128), Argb(255, 255, 255, 255), Argb(255, 77, 77, 77)}},
      {"grey 1-bit",
       {3, 1, PNG_COLOR_TYPE_GRAY, 1, {{0b10100000}}},
       {Argb(255, 255, 255, 255), Argb(255, 0, 0, 0), Argb(255, 255, 255, 255)}},
      {"grey 16-bit",
       {2, 1, PNG_COLOR_TYPE_GRAY, 16, {{0xFF, 0xFF, 0x80, 0x80}}},
       {Argb(255, 255, 255, 255), Argb(255, 128, 128, 128)}},
      {"grey with one transparent value",
       {2, 1, PNG_COLOR_TYPE_GRAY, 8, {{9, 200}}, {}, {}, {png_color_16{0, 0, 0, 0, 9}}},
       {Argb(0, 0, 0, 0), Argb(255, 200, 200, 200)}},
      {"grey and alpha",
       {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{200, 128, 255, 0}}},
       {Argb(128, 100, 100, 100), Argb(0, 0, 0, 0)}},
      {"palette with tRNS",
       {3, 1, PNG_COLOR_TYPE_PALETTE, 8, {{0, 1, 2}}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {255, 0, 128}},
       {Argb(255, 255, 0, 0), Argb(0, 0, 0, 0), Argb(128, 0, 0, 128)}},
      {"palette 2-bit, opaque",
       {2, 1, PNG_COLOR_TYPE_PALETTE, 2, {{0b01100000}}, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}},
       {Argb(255, 40, 50, 60), Argb(255, 70, 80, 90)}},
      {"RGB 8-bit", {2, 1, PNG_COLOR_TYPE_RGB, 8, {{255, 0, 0, 1, 2, 3}}}, {Argb(255, 255, 0, 0), Argb(255, 1, 2, 3)}},
      {"RGB 16-bit", {1, 1, PNG_COLOR_TYPE_RGB, 16, {{0xFF, 0xFF, 0x00, 0x00, 0x80, 0x80}}}, {Argb(255, 255, 0, 128)}},
      {"RGBA 8-bit",
       {2, 1, PNG_COLOR_TYPE_RGBA, 8, {{255, 0, 0, 64, 10, 20, 30, 255}}},
       {Argb(64, 64, 0, 0), Argb(255, 10, 20, 30)}},
      {"RGBA 16-bit",
       {1, 1, PNG_COLOR_TYPE_RGBA, 16, {{0xFF, 0xFF, 0x80, 0x80, 0, 0, 0x80, 0x80}}},
       {Argb(128, 128, 64, 0)}},
  };
  // Every case overwrites the same kind.png, so each read sees only the current case's file.
  const ScratchFolder scratch("pictures");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = scratch.Path() / "kind.png";
    WritePng(file, c.picture);
    // The header-only read must report the same size as the full decode.
    const montage::PictureInfo info = montage::ReadPictureInfo(file);
    EXPECT_EQ(info.format, "PNG");
    EXPECT_EQ(info.width, c.picture.width);
    EXPECT_EQ(info.height, c.picture.height);
    const montage::Image image = montage::ReadPicture(file);
    ASSERT_EQ(image.Width(), c.picture.width);
    ASSERT_EQ(image.Height(), c.picture.height);
    // Reads the first width*height pixels straight from Data(), so this assumes rows are
    // contiguous with no padding. Each case's list holds exactly width*height entries.
    const std::vector<std::uint32_t> pixels(image.Data(), image.Data() + c.pixels.size());
    EXPECT_EQ(pixels, c.pixels);
  }
}

// 9x9 is larger than one 8x8 Adam7 block, so the decoder must handle a partial block. Each pixel
// encodes its own x and y (times 25), so a pixel placed by the wrong pass would show up.
TEST(Pictures, InterlacedPngDecodesEveryPass) {
  PngPicture picture{9, 9, PNG_COLOR_TYPE_RGB, 8};
  picture.interlaced = true;
  for (int y = 0; y < 9; ++y) {
    Bytes row;
    for (int x = 0; x < 9; ++x)
      row.insert(row.end(), {static_cast<unsigned char>(x * 25), static_cast<unsigned char>(y * 25), 7});
    picture.rows.push_back(row);
  }
  const ScratchFolder scratch("pictures");
  WritePng(scratch.Path() / "interlaced.png", picture);
  const montage::Image image = montage::ReadPicture(scratch.Path() / "interlaced.png");
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      // Indexing with y * 9 + x again relies on unpadded rows.
      ASSERT_EQ(image.Data()[y * 9 + x], Argb(255, x * 25, y * 25, 7)) << x << "," << y;
    }
  }
}

// ---- JPEG kinds ---------------------------------------------------------------------------

TEST(Pictures, EveryJpegKindDecodesToItsColours) {
  // Left half one colour, right half another: a picture that came out mirrored, grey or
  // with the ink not inverted shows it.
  const montage::Colour kLeft{184, 106, 43, 255};
  // Chosen so that a mirrored, grey or wrongly inked decode changes the colour well beyond the
  // tolerance of 4.
  const montage::Colour kRight{20, 60, 220, 255};
  // Ink (0: none) that gives kLeft and kRight: red = (255 - cyan)(255 - black) / 255.
  const Bytes kLeftInk = {20, 120, 200, 55};
  // Worked left red channel: (255 - 20)(255 - 55) / 255 = 184. Green is 135 * 200 / 255 = 106, and
  // blue is 55 * 200 / 255 = 43, which is kLeft. The right ink, with no black, gives 20, 60, 220.
  const Bytes kRightInk = {235, 195, 35, 0};
  auto rgb = [&](int x, int) {
    const montage::Colour c = x < 16 ? kLeft : kRight;
    return Bytes{c.r, c.g, c.b};
  };
  // With inverted true, each sample is stored as 255 - s. The Adobe-marker cases write inverted
  // ink, and the marker-less case writes it as is. Both must decode to kLeft and kRight, so the
  // reader has to decide on inversion from the marker.
  auto ink = [&](bool inverted) {
    return [&, inverted](int x, int) {
      Bytes samples = x < 16 ? kLeftInk : kRightInk;
      if (inverted) {
        for (unsigned char& s : samples) s = static_cast<unsigned char>(255 - s);
      }
      return samples;
    };
  };
  // The grey cases use 30 and 220, so their expected colours are neutral greys rather than kLeft
  // and kRight.
  auto grey = [](int x, int) { return Bytes{static_cast<unsigned char>(x < 16 ? 30 : 220)}; };
  struct Case {
    const char* name;
    JpegPicture picture;
    bool grey;
  };
  const Case cases[] = {
      {"baseline YCbCr", {.width = 32, .height = 16, .pixel = rgb}, false},
      {"progressive YCbCr", {.width = 32, .height = 16, .progressive = true, .pixel = rgb}, false},
      {"RGB stored as RGB", {.width = 32, .height = 16, .stored = JCS_RGB, .pixel = rgb}, false},
      {"grey", {.width = 32, .height = 16, .input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE, .pixel = grey}, true},
      {"progressive grey",
       {.width = 32, .height = 16, .input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE, .progressive = true, .pixel = grey},
       true},
      {"Adobe CMYK, ink inverted",
       {.width = 32, .height = 16, .input = JCS_CMYK, .stored = JCS_CMYK, .pixel = ink(true)},
       false},
      {"Adobe YCCK, ink inverted",
       {.width = 32, .height = 16, .input = JCS_CMYK, .stored = JCS_YCCK, .pixel = ink(true)},
       false},
      {"progressive Adobe CMYK",
       {.width = 32, .height = 16, .input = JCS_CMYK, .stored = JCS_CMYK, .progressive = true, .pixel = ink(true)},
       false},
      {"CMYK without an Adobe marker",
       {.width = 32, .height = 16, .input = JCS_CMYK, .stored = JCS_CMYK, .adobeMarker = false, .pixel = ink(false)},
       false},
  };
  const ScratchFolder scratch("pictures");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = scratch.Path() / "kind.jpg";
    WriteJpeg(file, c.picture);
    EXPECT_EQ(montage::ReadPictureInfo(file).format, "JPEG");
    const montage::Image image = montage::ReadPicture(file);
    ASSERT_EQ(image.Width(), 32);
    ASSERT_EQ(image.Height(), 16);
    const montage::Colour left = c.grey ? montage::Colour{30, 30, 30, 255} : kLeft;
    const montage::Colour right = c.grey ? montage::Colour{220, 220, 220, 255} : kRight;
    // The sample points sit at x = 4 and x = 28, well away from the colour edge at x = 16, where
    // JPEG ringing would blur the values.
    EXPECT_TRUE(Near(image.At(4, 8), left, 4)) << Show(image.At(4, 8)) << " for " << Show(left);
    EXPECT_TRUE(Near(image.At(28, 8), right, 4)) << Show(image.At(28, 8)) << " for " << Show(right);
  }
}

// ---- Orientation --------------------------------------------------------------------------

TEST(Pictures, ExifOrientationTurnsThePictureUpright) {
  // Stored 64x32: red top left, green top right, blue bottom left, white bottom right.
  const montage::Colour kRed{255, 0, 0, 255};
  const montage::Colour kGreen{0, 255, 0, 255};
  const montage::Colour kBlue{0, 0, 255, 255};
  const montage::Colour kWhite{255, 255, 255, 255};
  // Each quadrant has its own colour, so any flip or quarter turn moves the colours to corners the
  // cases can tell apart.
  auto stored = [&](int x, int y) {
    const montage::Colour c = y < 16 ? (x < 32 ? kRed : kGreen) : (x < 32 ? kBlue : kWhite);
    return Bytes{c.r, c.g, c.b};
  };
  struct Case {
    int orientation;
    montage::Colour topLeft, topRight, bottomLeft, bottomRight;  // as shown
  };
  // These are the corners as they should be shown. For example, orientation 6 (a quarter turn
  // clockwise) brings the stored bottom left (blue) to the top left and the stored top left (red)
  // to the top right.
  const Case cases[] = {
      {1, kRed, kGreen, kBlue, kWhite}, {2, kGreen, kRed, kWhite, kBlue}, {3, kWhite, kBlue, kGreen, kRed},
      {4, kBlue, kWhite, kRed, kGreen}, {5, kRed, kBlue, kGreen, kWhite}, {6, kBlue, kRed, kWhite, kGreen},
      {7, kWhite, kGreen, kBlue, kRed}, {8, kGreen, kWhite, kRed, kBlue},
  };
  const ScratchFolder scratch("pictures");
  for (const bool png : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(png ? "PNG" : "JPEG") + " orientation " + std::to_string(c.orientation));
      // Even orientations use big-endian EXIF and odd ones little-endian, so each byte order is
      // tried with four orientations.
      const bool bigEndian = c.orientation % 2 == 0;  // both byte orders of the EXIF block
      const Bytes exif = ExifBlock(c.orientation, bigEndian);
      const fs::path file = scratch.Path() / (png ? "turned.png" : "turned.jpg");
      if (png) {
        PngPicture picture{64, 32, PNG_COLOR_TYPE_RGB, 8};
        for (int y = 0; y < 32; ++y) {
          Bytes row;
          for (int x = 0; x < 64; ++x) {
            const Bytes samples = stored(x, y);
            row.insert(row.end(), samples.begin(), samples.end());
          }
          picture.rows.push_back(row);
        }
        // The first six bytes of ExifBlock, which the JPEG form keeps, are dropped for the PNG
        // chunk.
        picture.exif.assign(exif.begin() + 6, exif.end());  // eXIf holds the TIFF structure alone
        WritePng(file, picture);
      } else {
        WriteJpeg(file, {.width = 64, .height = 32, .exif = exif, .pixel = stored});
      }
      // Orientations 5 to 8 swap the sides, so the stored 64x32 picture is shown 32x64, both in
      // the header info and in the decoded image.
      const bool quarter = c.orientation >= 5;
      const montage::PictureInfo info = montage::ReadPictureInfo(file);
      EXPECT_EQ(info.orientation, c.orientation);
      EXPECT_EQ(info.width, quarter ? 32 : 64);
      EXPECT_EQ(info.height, quarter ? 64 : 32);
      const montage::Image image = montage::ReadPicture(file);
      ASSERT_EQ(image.Width(), info.width);
      ASSERT_EQ(image.Height(), info.height);
      // Samples are taken at the centre of each shown quadrant. For a 64x32 result these are
      // (16,8), (48,8), (16,24) and (48,24), well inside each colour.
      const int right = image.Width() * 3 / 4;
      const int left = image.Width() / 4;
      const int top = image.Height() / 4;
      const int bottom = image.Height() * 3 / 4;
      EXPECT_TRUE(Near(image.At(left, top), c.topLeft, 8)) << Show(image.At(left, top));
      EXPECT_TRUE(Near(image.At(right, top), c.topRight, 8)) << Show(image.At(right, top));
      EXPECT_TRUE(Near(image.At(left, bottom), c.bottomLeft, 8)) << Show(image.At(left, bottom));
      EXPECT_TRUE(Near(image.At(right, bottom), c.bottomRight, 8)) << Show(image.At(right, bottom));
    }
  }
}

// An orientation of 9 is read as 1: the picture keeps its stored 40-pixel width and is not turned.
TEST(Pictures, OrientationOutsideOneToEightIsIgnored) {
  const ScratchFolder scratch("pictures");
  const fs::path file = scratch.Path() / "odd.jpg";
  WriteJpeg(file, {.width = 40, .height = 20, .exif = ExifBlock(9, true), .pixel = [](int, int) {
                     return Bytes{1, 2, 3};
                   }});
  const montage::PictureInfo info = montage::ReadPictureInfo(file);
  EXPECT_EQ(info.orientation, 1);
  EXPECT_EQ(info.width, 40);
}

// ---- Scaled JPEG decoding -----------------------------------------------------------------

TEST(Pictures, ScaledJpegDecodingStillCoversTheRequest) {
  struct Case {
    int orientation;
    int minWidth, minHeight;  // as shown
    int width, height;        // as decoded and shown
  };
  // A 400x300 JPEG is decoded at 1/8 (50x38, rounded up), 1/4 (100x75), 1/2 (200x150) or full
  // size. The smallest scale that covers the request is chosen. 90x60 is too big for 50x38, so 1/4
  // is used. 201 wide is too big for 200, so the picture is decoded whole. A request larger than
  // the picture, or with a zero side, also gives full size.
  const Case cases[] = {
      {1, 0, 0, 400, 300},
      {1, 90, 60, 100, 75},
      {1, 50, 38, 50, 38},
      {1, 51, 38, 100, 75},
      {1, 200, 150, 200, 150},
      {1, 201, 10, 400, 300},
      {1, 1000, 1000, 400, 300},
      {1, 100, 0, 400, 300},
      // Shown 300x400: the request is turned with the picture.
      {6, 60, 90, 75, 100},
      {6, 90, 60, 150, 200},
  };
  const ScratchFolder scratch("pictures");
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation) + ", at least " + std::to_string(c.minWidth) + "x" +
                 std::to_string(c.minHeight));
    const fs::path file = scratch.Path() / "photo.jpg";
    // Orientation 1 is written with no EXIF block at all, so the plain path is covered too.
    const Bytes exif = c.orientation == 1 ? Bytes{} : ExifBlock(c.orientation, false);
    WriteJpeg(file, {.width = 400, .height = 300, .exif = exif, .pixel = [](int x, int) {
                       return x < 200 ? Bytes{250, 10, 10} : Bytes{10, 10, 250};
                     }});
    const montage::Image image = montage::ReadPicture(file, c.minWidth, c.minHeight);
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    // Still the picture: red on the stored left, which orientation 6 turns to the top.
    const montage::Colour red{250, 10, 10, 255};
    // For orientation 6 the red stored-left half is shown on top, so the sample is taken near the
    // top middle rather than the left middle.
    const montage::Colour seen =
        c.orientation == 6 ? image.At(c.width / 2, c.height / 8) : image.At(c.width / 8, c.height / 2);
    // The tolerance is wider here because downscaled JPEG decoding blends blocks.
    EXPECT_TRUE(Near(seen, red, 12)) << Show(seen);
  }
}

TEST(Pictures, ShrunkPngDecodingStillCoversTheRequestAndKeepsItsColours) {
  // A 400x300 RGBA picture: opaque red on the left half, half-transparent blue on the
  // right; decoded whole or shrunk by whole factors, interlaced or not.
  struct Case {
    bool interlaced;
    int minWidth, minHeight;
    int width, height;
  };
  // The picture is shrunk by the largest whole factor f whose rounded-up result still covers the
  // request. 101x10 cannot use f = 4 (100 wide), so f = 3 gives 134x100. 90x60 uses f = 4 because
  // f = 5 gives only 80. A request larger than the picture gives full size.
  const Case cases[] = {
      {false, 0, 0, 400, 300},    {false, 100, 75, 100, 75},   {false, 90, 60, 100, 75},
      {false, 101, 10, 134, 100}, {false, 1000, 10, 400, 300}, {true, 100, 75, 100, 75},
  };
  const ScratchFolder scratch("pictures");
  const fs::path file = scratch.Path() / "big.png";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.interlaced ? "interlaced" : "progressive") + ", at least " + std::to_string(c.minWidth) +
                 "x" + std::to_string(c.minHeight));
    PngPicture picture{.width = 400, .height = 300, .colourType = PNG_COLOR_TYPE_RGBA, .interlaced = c.interlaced};
    for (int y = 0; y < 300; ++y) {
      Bytes row;
      for (int x = 0; x < 400; ++x) {
        const Bytes pixel = x < 200 ? Bytes{250, 10, 10, 255} : Bytes{10, 10, 250, 128};
        row.insert(row.end(), pixel.begin(), pixel.end());
      }
      picture.rows.push_back(row);
    }
    WritePng(file, picture);
    const montage::Image image = montage::ReadPicture(file, c.minWidth, c.minHeight);
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    // Red is sampled at an eighth of the width, far from the halfway edge that shrinking blends.
    EXPECT_TRUE(Near(image.At(c.width / 8, c.height / 2), {250, 10, 10, 255}, 2)) << Show(image.At(0, 0));
    // The bottom right stays inside the half-transparent blue half at every scale. The colour read
    // back must be within 3 of the file's 10,10,250 at alpha 128.
    const montage::Colour blue = image.At(c.width - 2, c.height - 2);
    EXPECT_TRUE(Near(blue, {10, 10, 250, 128}, 3)) << Show(blue);
  }
}

// ---- Pictures under a budget ----------------------------------------------------------------

TEST(DecodedPictures, HoldAtMostTheirBudgetAndDrawTheSameAfterBeingLetGo) {
  // Twelve pictures of 120x90 (43 200 bytes each decoded) under budgets that hold all of
  // them, three of them, or none beside the one drawn.
  constexpr int kPictures = 12;
  // 120 * 90 * 4 = 43200 decoded bytes per picture, four bytes per pixel.
  constexpr std::size_t kPictureBytes = 120 * 90 * 4;
  const ScratchFolder scratch("budget");
  std::vector<fs::path> files;
  for (int k = 0; k < kPictures; ++k) {
    montage::Image image(120, 90);
    for (int y = 0; y < 90; ++y) {
      for (int x = 0; x < 120; ++x) {
        // The channels depend on k, so every picture's pixels differ and a mix-up between pictures
        // would fail the comparison.
        image.Data()[y * 120 + x] = Argb(255, (x * 2 + k * 20) & 0xFF, (y * 2) & 0xFF, (k * 37) & 0xFF);
      }
    }
    files.push_back(scratch.Path() / ("picture-" + std::to_string(k) + ".png"));
    std::ofstream(files.back(), std::ios::binary) << montage::EncodePng(image);
  }
  struct Case {
    std::size_t budget;
    std::size_t mostHeld;  // by the pictures together, the one drawn included
  };
  // A zero budget still has to hold the one picture being drawn, so the most held is one picture's
  // bytes, not zero.
  const Case cases[] = {{kPictures * kPictureBytes, kPictures * kPictureBytes},
                        {3 * kPictureBytes, 3 * kPictureBytes},
                        {0, kPictureBytes}};
  for (const Case& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget));
    montage::DecodedPictures pictures(c.budget);
    std::vector<std::shared_ptr<montage::InputMedia>> media;
    for (const fs::path& file : files) {
      media.push_back(pictures.Open(file));
      // Checked after every Open, so a budget overrun at any point of opening is caught, not only
      // at the end.
      EXPECT_LE(pictures.HeldBytes(), c.mostHeld);
    }
    // Drawn in turn twice over, at the full size: the pixels are the file's each time,
    // whether the picture was kept or decoded again.
    for (int round = 0; round < 2; ++round) {
      for (int k = 0; k < kPictures; ++k) {
        const montage::Image expected = montage::ReadPicture(files[k]);
        // Drawing at full size must give the file's exact pixels, whether the picture was still
        // held or had to be decoded again.
        const montage::Image& drawn = media[k]->Frame(0, 120, 90);
        ASSERT_EQ(drawn.Width(), 120);
        EXPECT_TRUE(std::equal(drawn.Data(), drawn.Data() + 120 * 90, expected.Data())) << "picture " << k;
        EXPECT_EQ(media[k]->Width(), 120);
        EXPECT_LE(pictures.HeldBytes(), c.mostHeld);
      }
    }
  }
  // A picture let go is read again from its file, which must still be there: the error
  // names it.
  montage::DecodedPictures tight(0);
  const std::shared_ptr<montage::InputMedia> first = tight.Open(files[0]);
  const std::shared_ptr<montage::InputMedia> second = tight.Open(files[1]);
  // Removing the file before the draw makes that re-read fail, so the error must carry the first
  // file's path.
  fs::remove(files[0]);
  try {
    (void)first->Frame(0, 120, 90);
    ADD_FAILURE() << "drawn from a removed file";
  } catch (const montage::HostError& error) {
    EXPECT_EQ(error.File(), files[0]);
  }
  // Media outlive the set they came from, and leave it when they go.
  const std::shared_ptr<montage::InputMedia> kept = [&] {
    montage::DecodedPictures gone(kPictureBytes);
    return gone.Open(files[2]);
  }();
  // Drawn at half size, 60x45, so scaled drawing is also checked after the set is gone.
  EXPECT_EQ(kept->Frame(0, 60, 45).Width(), 60);
}

// ---- Files that are not pictures ----------------------------------------------------------

TEST(Pictures, BadFilesAreRefusedWithTheirRealReason) {
  const ScratchFolder scratch("pictures");
  const fs::path& dir = scratch.Path();
  // A 16x16 RGB picture: 16 rows of 48 bytes, each 90.
  const PngPicture small{16, 16, PNG_COLOR_TYPE_RGB, 8, std::vector<Bytes>(16, Bytes(48, 90))};
  WritePng(dir / "good.png", small);
  WriteJpeg(dir / "good.jpg", {.width = 64, .height = 64, .pixel = [](int x, int y) {
                                 return Bytes{static_cast<unsigned char>(x * 4), static_cast<unsigned char>(y * 4), 9};
                               }});
  const Bytes png = ReadBytes(dir / "good.png");
  const Bytes jpeg = ReadBytes(dir / "good.jpg");

  // A stored CRC that does not match its chunk, in the header and in the image data.
  auto withBadCrc = [&](const char* type) {
    // Finds the chunk type and reads the big-endian length from the four bytes before it. It then
    // flips bits in the first CRC byte, which follows the 4-byte type and the data. For IHDR the
    // length is 13, so chunk[17] is changed.
    Bytes damaged = png;
    const auto chunk = std::search(damaged.begin(), damaged.end(), type, type + 4);
    const std::size_t length = (std::size_t{chunk[-4]} << 24) | (std::size_t{chunk[-3]} << 16) |
                               (std::size_t{chunk[-2]} << 8) | std::size_t{chunk[-1]};
    chunk[static_cast<std::ptrdiff_t>(4 + length)] ^= 0x55;
    return damaged;
  };
  WriteBytes(dir / "bad-header-crc.png", withBadCrc("IHDR"));
  WriteBytes(dir / "bad-data-crc.png", withBadCrc("IDAT"));
  // Cut halfway, so the image data runs out before it ends.
  WriteBytes(dir / "cut.png", Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)));
  // Drops the last 12 bytes, the empty IEND chunk: 4 length bytes, 4 type bytes and 4 CRC bytes.
  WriteBytes(dir / "no-iend.png", Bytes(png.begin(), png.end() - 12));
  WriteBytes(dir / "cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)));
  WriteBytes(dir / "zero-width.png", DeclaredPng(0, 16, Bytes(20, 0)));
  // 390 KB that claim 20000x20000: refused from IHDR, before the data (not even valid
  // zlib, which decoding would report instead) is looked at.
  WriteBytes(dir / "huge.png", DeclaredPng(20000, 20000, Bytes(390 * 1024, 0xAB)));
  // Each side is under 16384, but 16000 * 8000 = 128000000 pixels goes over the 120000000 total,
  // so the total is checked separately from the side limit.
  WriteBytes(dir / "many-pixels.png", DeclaredPng(16000, 8000, Bytes(1000, 0xAB)));
  // The size a JPEG declares lives in its SOF0 segment: height, then width.
  auto withJpegSize = [&](int width, int height) {
    Bytes patched = jpeg;
    const Bytes sof = {0xFF, 0xC0};
    // SOF0 starts with FF C0, followed by a 2-byte length and a 1-byte precision. The height is at
    // offsets 5 and 6 and the width at 7 and 8, both big-endian.
    auto at = std::search(patched.begin(), patched.end(), sof.begin(), sof.end());
    at[5] = static_cast<unsigned char>(height >> 8), at[6] = static_cast<unsigned char>(height);
    at[7] = static_cast<unsigned char>(width >> 8), at[8] = static_cast<unsigned char>(width);
    return patched;
  };
  WriteBytes(dir / "huge.jpg", withJpegSize(30000, 20000));
  WriteBytes(dir / "zero-height.jpg", withJpegSize(64, 0));
  WriteBytes(dir / "text.png", {'h', 'e', 'l', 'l', 'o', '\n'});
  WriteBytes(dir / "empty.jpg", {});
  fs::create_directory(dir / "folder.png");
  // Opening a pipe for reading would wait for a writer, so it has to be refused from its file
  // type. The expected reason says so.
  ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  // Nearly 64 GiB of zeros in a sparse file: refused from its first bytes, never read whole.
  { std::ofstream(dir / "sparse.jpg").put('\0'); }
  // 64 << 30 bytes make a sparse file of zeros. The case expects "not a PNG or JPEG file", which
  // the first bytes are enough to show.
  fs::resize_file(dir / "sparse.jpg", std::uintmax_t{64} << 30);

  struct Case {
    fs::path file;
    montage::ErrorKind kind;
    const char* reason;  // what the person reads after the file's name
    // false where the header is sound and only the data is damaged, as with the IDAT CRC or a cut
    // file.
    bool headerFails;    // ReadPictureInfo fails too, not only decoding
    // What LooksLikePicture must return. It is true for every file that starts like a PNG or JPEG,
    // however damaged, and false for text, empty files, folders, devices, pipes and absent files.
    bool looksLikePicture;
  };
  const Case cases[] = {
      {dir / "bad-header-crc.png", montage::ErrorKind::kCannotDecode, "IHDR: CRC error", true, true},
      {dir / "bad-data-crc.png", montage::ErrorKind::kCannotDecode, "IDAT: CRC error", false, true},
      {dir / "cut.png", montage::ErrorKind::kCannotDecode, "ends early", false, true},
      {dir / "no-iend.png", montage::ErrorKind::kCannotDecode, "ends early", false, true},
      {dir / "cut.jpg", montage::ErrorKind::kCannotDecode, "Premature end of JPEG file", false, true},
      {dir / "zero-width.png", montage::ErrorKind::kCannotDecode, "Image width is zero in IHDR", true, true},
      {dir / "huge.png", montage::ErrorKind::kCannotDecode, "20000x20000 pixels, more than 16384 pixels a side", true,
       true},
      {dir / "many-pixels.png", montage::ErrorKind::kCannotDecode,
       "16000x8000 pixels, more than 120000000 pixels in all", true, true},
      {dir / "huge.jpg", montage::ErrorKind::kCannotDecode, "30000x20000 pixels, more than 16384 pixels a side", true,
       true},
      {dir / "zero-height.jpg", montage::ErrorKind::kCannotDecode, "Empty JPEG image", true, true},
      {dir / "text.png", montage::ErrorKind::kCannotDecode, "not a PNG or JPEG file", true, false},
      {dir / "empty.jpg", montage::ErrorKind::kCannotDecode, "the file is empty", true, false},
      {dir / "sparse.jpg", montage::ErrorKind::kCannotDecode, "not a PNG or JPEG file", true, false},
      {dir / "folder.png", montage::ErrorKind::kCannotRead, "is a folder", true, false},
      {"/dev/zero", montage::ErrorKind::kCannotRead, "is a character device, not a regular file", true, false},
      {dir / "pipe.jpg", montage::ErrorKind::kCannotRead, "is a pipe, not a regular file", true, false},
      {dir / "absent.png", montage::ErrorKind::kCannotRead, "No such file or directory", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    // Each file is tried with the header-only read first and then with a full decode at a small
    // requested size.
    for (const bool headerOnly : {true, false}) {
      try {
        if (headerOnly) {
          (void)montage::ReadPictureInfo(c.file);
        } else {
          (void)montage::ReadPicture(c.file, 8, 8);
        }
        // Getting here without an exception is right only for a header-only read of a file whose
        // header is sound.
        EXPECT_TRUE(headerOnly && !c.headerFails) << "no error";
      } catch (const montage::HostError& error) {
        const std::string message = error.what();
        // A header-only read may throw only for files marked as failing in the header.
        EXPECT_TRUE(!headerOnly || c.headerFails) << message;
        EXPECT_EQ(error.Kind(), c.kind) << message;
        EXPECT_EQ(error.File(), c.file) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      }
    }
    EXPECT_EQ(montage::LooksLikePicture(c.file), c.looksLikePicture);
  }
}

TEST(Pictures, UnreadableFileIsNamed) {
  const ScratchFolder scratch("pictures");
  // Execute permission for others lets the child running as uid 65534 get through the folder to
  // the file. The file itself then denies every read.
  fs::permissions(scratch.Path(), fs::perms::owner_all | fs::perms::others_exec);
  const fs::path file = WriteSolidPng(scratch.Path() / "locked.png", 0);
  fs::permissions(file, fs::perms::none);
  // Root reads every file: the read is tried in a child that has given root up.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setuid(65534) != 0) std::_Exit(2);
        try {
          (void)montage::ReadPicture(file);
        } catch (const montage::HostError& error) {
          // Printed to stderr, which EXPECT_EXIT matches as a regular expression against the
          // expected message. Exit code 0 means HostError was thrown, 1 means the read succeeded,
          // and 2 means root could not give up its rights.
          std::fprintf(stderr, "%s\n", error.what());
          std::_Exit(0);
        }
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0), "cannot read image " + file.string() + ": Permission denied");
}

}  // namespace

// ---- Writing PNG ----------------------------------------------------------------------------

namespace {

// The colour type of a PNG file's header (2: RGB, 6: RGBA).
int PngColourType(const std::string& bytes) { return bytes.size() > 25 ? static_cast<unsigned char>(bytes[25]) : -1; }

// Reads the whole file into a string, so its header bytes can be checked just like EncodePng's
// output.
std::string ReadFileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Pictures, PngIsRgbWhenOpaqueAndRgbaOtherwiseWrittenOrEncoded) {
  const ScratchFolder scratch("png");
  montage::Image opaque(37, 23);  // odd sizes: no row padding assumed
  for (int i = 0; i < 37 * 23; ++i) opaque.Data()[i] = Argb(255, i % 256, (i * 7) % 256, (i * 13) % 256);
  montage::Image translucent = opaque;
  // Premultiplied, so alpha 128 with red 128 is full red at half opacity.
  translucent.Data()[0] = Argb(128, 128, 0, 0);  // 50% red
  translucent.Data()[1] = 0;                     // transparent
  struct Case {
    const char* name;
    const montage::Image& picture;
    int colourType;
  };
  for (const Case& c :
       {Case{"opaque", opaque, PNG_COLOR_TYPE_RGB}, Case{"translucent", translucent, PNG_COLOR_TYPE_RGBA}}) {
    SCOPED_TRACE(c.name);
    const fs::path file = scratch.Path() / (std::string(c.name) + ".png");
    c.picture.WritePng(file);
    const std::string encoded = montage::EncodePng(c.picture);
    // The file written by WritePng and the string from EncodePng must both use the same colour
    // type.
    for (const std::string& bytes : {ReadFileBytes(file), encoded}) {
      EXPECT_EQ(PngColourType(bytes), c.colourType);
    }
    std::ofstream(scratch.Path() / "encoded.png", std::ios::binary) << encoded;
    for (const fs::path& back : {file, scratch.Path() / "encoded.png"}) {
      const montage::Image read = montage::ReadPicture(back);
      ASSERT_EQ(read.Width(), 37);
      ASSERT_EQ(read.Height(), 23);
      // Pixels 0 and 1 are left out here and checked separately below, since their alpha is below
      // 255.
      for (int i = 2; i < 37 * 23; ++i) ASSERT_EQ(read.Data()[i], c.picture.Data()[i]) << i;
      // The half-transparent pixel may shift by one per channel after a round trip through the
      // file's colour form, so it is compared with a tolerance of 1.
      EXPECT_TRUE(Near(read.At(0, 0), c.picture.At(0, 0), 1)) << Show(read.At(0, 0));
      // For the fully transparent pixel only alpha is compared, since its colour channels carry no
      // value once alpha is zero.
      EXPECT_EQ(read.At(1, 0).a, c.picture.At(1, 0).a);
    }
  }
}

}  // namespace
