// What the project tests share: the installed templates, pictures with a taken time, and
// project files written into scratch folders.
#ifndef MONTAGE_TESTS_PROJECT_TEST_SUPPORT_H
#define MONTAGE_TESTS_PROJECT_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "host_test_support.h"
#include "montage/catalog.h"
#include "montage/search_path.h"

// The templates of the build, scanned once.
inline const montage::PluginCatalog& Templates() {
  static const montage::PluginCatalog catalog = montage::PluginCatalog::Scan(montage::PluginSearchPath());
  return catalog;
}

inline void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// A JPEG of one colour whose EXIF block says it was taken at `taken` ("YYYY:MM:DD
// HH:MM:SS"): a little-endian TIFF structure of IFD0 pointing to an EXIF IFD holding
// DateTimeOriginal, in an APP1 segment right after the start of the image.
inline std::filesystem::path WriteTakenJpeg(const std::filesystem::path& file, montage::Colour colour,
                                            const std::string& taken) {
  montage::Image image(32, 24);
  image.Fill(colour);
  const std::string jpeg = montage::EncodeJpeg(image, 90);
  std::string tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto u16 = [&](unsigned v) { tiff += static_cast<char>(v & 0xff), tiff += static_cast<char>(v >> 8); };
  const auto u32 = [&](unsigned v) { u16(v & 0xffff), u16(v >> 16); };
  u16(1), u16(0x8769), u16(4), u32(1), u32(26), u32(0);   // IFD0: the EXIF IFD at 26
  u16(1), u16(0x9003), u16(2), u32(20), u32(44), u32(0);  // EXIF IFD: DateTimeOriginal at 44
  tiff += taken.substr(0, 19);
  tiff += '\0';
  const std::string exif = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = exif.size() + 2;
  const std::string app1 =
      std::string{'\xff', '\xe1', static_cast<char>(length >> 8), static_cast<char>(length & 0xff)} + exif;
  WriteText(file, jpeg.substr(0, 2) + app1 + jpeg.substr(2));
  return file;
}

#endif  // MONTAGE_TESTS_PROJECT_TEST_SUPPORT_H
