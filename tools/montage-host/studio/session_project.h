// A page's project (montage/project.h) over the page's uploads: the project names its
// pictures, clips, backgrounds and song by the uploads' names in the session
// (NamedMedia), never by paths; planning puts each upload's private file in place of its
// name and plans the result with the project library, for the video the studio renders.
//
// The page's frames are frames of that video: the project is planned for MP4 (its frame
// count and times are the render's), at the size the page asks for.
//
// Threads: pure functions of their arguments; any thread.
#ifndef MONTAGE_STUDIO_SESSION_PROJECT_H
#define MONTAGE_STUDIO_SESSION_PROJECT_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media_store.h"
#include "montage/project_plan.h"

namespace studio {

// An upload with the name a project calls it by: the name the person gave it, made
// unique in its session.
struct NamedMedia {
  std::string name;
  std::shared_ptr<MediaItem> item;
};

// `name`, or the first of "stem-2.ext", "stem-3.ext", ... that `taken` does not hold.
[[nodiscard]] std::string UniqueName(const std::string& name, const std::vector<std::string>& taken);

// The uploads `project` names, each once, in the order it names them first. Throws
// RequestError 422 naming the field ("scenes[1].media[0]") and the name when the project
// names a file that is none of `uploads`, a song as a picture, or a picture as its song.
[[nodiscard]] std::vector<NamedMedia> UsedMedia(const montage::Project& project,
                                                const std::vector<NamedMedia>& uploads);

// A planned project and the uploads it draws, which it holds while it lives.
struct SessionPlan {
  montage::ProjectPlan plan;
  std::vector<std::shared_ptr<MediaItem>> media;
};

// Plans `project` over `uploads` for `format` (see the top); `width` and `height`, when
// given, replace the project's output size. Throws RequestError: 422 as UsedMedia, and
// with the project library's message (the uploads named as the person named them) for
// a project that cannot be planned; other statuses as HttpStatus for the studio's own
// troubles.
[[nodiscard]] SessionPlan PlanSessionProject(const montage::Project& project, const std::vector<NamedMedia>& uploads,
                                             const montage::PluginCatalog& catalog, montage::VideoFormat format,
                                             std::optional<int> width = std::nullopt,
                                             std::optional<int> height = std::nullopt);

}  // namespace studio

#endif  // MONTAGE_STUDIO_SESSION_PROJECT_H
