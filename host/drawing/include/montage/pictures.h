// Still pictures read from files: PNG through libpng (grey, palette, 1 to 16 bits, with
// or without alpha or tRNS transparency) and JPEG through libjpeg (baseline or
// progressive, grey, YCbCr, RGB, CMYK or YCCK), turned upright by their EXIF orientation
// (a JPEG's APP1 block, a PNG's eXIf chunk; read with libexif). Decoded pictures are
// Images: premultiplied ARGB.
//
// Every reader checks the size a file declares in its header before decoding anything
// (at most kMaxFrameSide a side and kMaxPicturePixels in all), so that a small file
// claiming a huge picture is refused at once; and no file is read whole before its
// type is known: folders, devices and pipes are refused unread, and the format is told
// from the first bytes. Errors are HostErrors that name the file and the real reason:
// "cannot read image FILE: ..." when the file cannot be opened or read (missing, a
// folder, not a regular file), "cannot decode image FILE: ..." when its content is not
// a picture this library decodes (a bad CRC, a zero width, a picture too large, a file
// cut short, not a PNG or JPEG).
//
// Pictures are also encoded in memory (EncodeJpeg, EncodePng), for programs that send
// them rather than write files, such as a studio serving its frames to a web page.
//
// Threads: every function here may run on several threads at once.
#ifndef MONTAGE_PICTURES_H
#define MONTAGE_PICTURES_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "montage/drawing.h"
#include "montage/drawing_export.h"

namespace montage {

// Pixels of a picture file, checked from its header before it is decoded: 120 million,
// beyond any camera's photos, and under 0.5 GiB once decoded.
inline constexpr std::int64_t kMaxPicturePixels = 120'000'000;

// What a picture file's header says.
struct PictureInfo {
  std::string_view format;  // "PNG" or "JPEG"
  // Size as shown, turned upright by the EXIF orientation (width and height swap for a
  // quarter turn).
  int width = 0;
  int height = 0;
  // EXIF orientation 1..8 (1: as stored); 1 without EXIF.
  int orientation = 1;
  // When the picture was taken (EXIF DateTimeOriginal) as "YYYY-MM-DD HH:MM:SS", in the
  // camera's own clock; empty when the file does not say.
  std::string takenTime;
};

// Whether `file` starts like a picture this library reads (PNG or JPEG signature).
// Reads at most a few bytes; false for anything that cannot be read.
MONTAGE_DRAWING_EXPORT bool LooksLikePicture(const std::filesystem::path& file);

// Reads the header of a picture file; throws HostError naming the file.
MONTAGE_DRAWING_EXPORT PictureInfo ReadPictureInfo(const std::filesystem::path& file);

// Decodes a picture file, turned upright. When `minWidth` x `minHeight` (as shown) is
// smaller than the picture, a JPEG is decoded at the smallest of 1/8, 1/4 and 1/2 of
// its size that still covers it (libjpeg's scaled decoding), and a PNG is decoded row
// by row and shrunk as it goes by the largest whole factor that still covers it (the
// mean of each block), so that a photo or a huge PNG drawn small costs little memory.
// 0 (or less) on either side asks for the full size. Throws HostError naming the file.
MONTAGE_DRAWING_EXPORT Image ReadPicture(const std::filesystem::path& file, int minWidth = 0, int minHeight = 0);

// ---- Decoded pictures under a budget -------------------------------------------------------
//
// The inputs of one render may show a thousand pictures, each decoded at the size it is
// drawn at. Kept all at once they would cost memory in proportion to their number;
// kept under a budget that depends on the frame's size, they cost at most the budget
// plus the one picture being drawn, whatever their number. A picture not drawn for
// longest is let go first and decoded again from its file when it is drawn again, so
// only a render that shows more pictures at once than the budget holds decodes some
// of them more than once.

// The budget of one render's pictures: kPictureBudgetFrames frames of its size, at least
// kMinPictureBudgetBytes. A picture is decoded to cover the largest rectangle its
// inputs draw it into, so the budget must hold every picture a frame shows, or each
// frame would decode some of them again: the templates' pictures at 16 inputs cover up
// to 33 frames in all (Quenmar, whose inputs zoom to 2.8 times the frame), 44 with
// their halvings; 64 frames leave room for the exact sizes kept beside them.
inline constexpr std::size_t kPictureBudgetFrames = 64;
inline constexpr std::size_t kMinPictureBudgetBytes = std::size_t{64} << 20;
MONTAGE_DRAWING_EXPORT std::size_t PictureBudgetFor(int frameWidth, int frameHeight);

// Pictures read from files, holding at most `budgetBytes` of decoded pixels together
// beyond the one being drawn (its halvings and exact sizes counted: see PictureMedia).
//
// Threads: the pictures of one DecodedPictures are drawn by one thread at a time (they
// are the media of one Renderer), as drawing one lets go of others.
class MONTAGE_DRAWING_EXPORT DecodedPictures {
 public:
  MONTAGE_DRAWING_EXPORT explicit DecodedPictures(std::size_t budgetBytes);
  DecodedPictures(const DecodedPictures&) = delete;
  DecodedPictures& operator=(const DecodedPictures&) = delete;
  MONTAGE_DRAWING_EXPORT ~DecodedPictures();

  // The picture `file` as media: decoded now as ReadPicture(file, minWidth, minHeight)
  // decodes it (errors thrown here name the file), let go when the budget needs room and
  // decoded again the same way when drawn. The media may outlive this object.
  MONTAGE_DRAWING_EXPORT std::shared_ptr<InputMedia> Open(const std::filesystem::path& file, int minWidth = 0,
                                                          int minHeight = 0);
  // Bytes of decoded pixels the pictures opened here hold now.
  [[nodiscard]] MONTAGE_DRAWING_EXPORT std::size_t HeldBytes() const;

  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

// `picture` turned as an EXIF orientation says, so that it stands upright: 2 mirrors it
// left to right, 3 turns it half a turn, 4 mirrors it top to bottom, 5 and 7 mirror it
// along a diagonal, 6 turns it a quarter clockwise, 8 a quarter counter-clockwise (width
// and height swap for 5..8); 1 and values outside 1..8 leave it as it is. For any
// picture held the wrong way, such as a video frame with rotation metadata.
MONTAGE_DRAWING_EXPORT Image TurnUpright(Image picture, int orientation);

// `picture` as a baseline JPEG file's bytes (4:2:0 chroma, libjpeg's quality 1..100;
// anything else is a HostError). JPEG has no transparency: each pixel is written as its
// premultiplied colour over black, as the video writer does (the Renderer's frames are
// opaque already). Throws HostError "cannot encode JPEG: ..." when libjpeg fails.
MONTAGE_DRAWING_EXPORT std::string EncodeJpeg(const Image& picture, int quality);

// `picture` as a PNG file's bytes: 8-bit RGBA, not premultiplied, so that reading it
// back with ReadPicture gives the same pixels wherever they are opaque (a translucent
// pixel may move by a rounding step). Compressed for speed rather than size. Throws
// HostError "cannot encode PNG: ..." when libpng fails.
MONTAGE_DRAWING_EXPORT std::string EncodePng(const Image& picture);

}  // namespace montage

#endif  // MONTAGE_PICTURES_H
