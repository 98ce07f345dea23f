// Media for any file the user gives: a still picture or a clip.
#include <algorithm>
#include <cctype>
#include <string>

#include "montage/clips.h"
#include "montage/pictures.h"

namespace montage {

// The extension comes from `name` when one is given, else from `file`; a known extension decides
// without reading anything, and only otherwise does LooksLikePicture look at `file` itself.
bool IsPictureFile(const std::filesystem::path& file, const std::filesystem::path& name) {
  std::string extension = (name.empty() ? file : name).extension().string();
  // Lowercased through unsigned char, so ".JPG" and ".Png" match and bytes above 127 stay valid
  // input to tolower.
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || LooksLikePicture(file);
}

std::shared_ptr<InputMedia> OpenMedia(const std::filesystem::path& file, ClipOptions options, int largestWidth,
                                      int largestHeight) {
  // Anything not taken for a picture goes to OpenClip with `options`.
  if (IsPictureFile(file)) return PictureMedia(ReadPicture(file, largestWidth, largestHeight));
  return OpenClip(file, options);
}

}  // namespace montage
