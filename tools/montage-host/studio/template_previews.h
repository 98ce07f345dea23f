// The gallery's moving previews: for each template, a strip of frames at its default
// input count with placeholder cards, drawn from a fresh load of its library and drawn
// again when the library's file changes (size or modification time).
//
// Threads: Strip may be called from several threads at once; strips of one template are
// drawn one at a time, those of different templates side by side.
#ifndef MONTAGE_STUDIO_TEMPLATE_PREVIEWS_H
#define MONTAGE_STUDIO_TEMPLATE_PREVIEWS_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plugin_shelf.h"

namespace studio {

// A strip holds this many frames side by side, each this size.
inline constexpr int kPreviewFrames = 24;
inline constexpr int kPreviewWidth = 240;
inline constexpr int kPreviewHeight = 135;

class TemplatePreviews {
 public:
  explicit TemplatePreviews(PluginShelf& shelf) : shelf_(shelf) {}

  // The strip of the template `templateId` as JPEG. Throws RequestError 404 for a
  // template the shelf does not have, 409 with the reason when it cannot be drawn.
  [[nodiscard]] std::string Strip(const std::string& templateId);

 private:
  struct Preview;
  PluginShelf& shelf_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Preview>> previews_;
};

}  // namespace studio

#endif  // MONTAGE_STUDIO_TEMPLATE_PREVIEWS_H
