// A planned project drawn and written: the frames of every scene, the transitions between
// them, title cards, and the video file with the project's sound.
//
// Memory: a scene's media (pictures decoded to the size drawn, clip decoders) are opened
// when its first frame is drawn and freed after its last, so a render holds at most the
// two scenes of a transition at once, however long the project.
//
// Threads: a ProjectFrames draws on one thread at a time; RenderProject as WriteVideo
// (montage/video_writer.h).
#ifndef MONTAGE_PROJECT_RENDER_H
#define MONTAGE_PROJECT_RENDER_H

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "montage/clips.h"
#include "montage/project_export.h"
#include "montage/project_plan.h"
#include "montage/render_video.h"

namespace montage {

class MONTAGE_PROJECT_EXPORT ProjectFrames {
 public:
  // Draws the frames of `plan`, which must outlive this object. `warn` (when given) is
  // told of damaged clips, which are concealed (ClipOptions::warn in montage/clips.h).
  MONTAGE_PROJECT_EXPORT explicit ProjectFrames(const ProjectPlan& plan, MediaWarning warn = {});
  MONTAGE_PROJECT_EXPORT ProjectFrames(ProjectFrames&&) noexcept;
  ProjectFrames& operator=(ProjectFrames&&) noexcept;
  MONTAGE_PROJECT_EXPORT ~ProjectFrames();

  // Draws frame `index` (0..frameCount-1) of the video into `frame`, which has the
  // plan's size. Ascending indices are cheapest (each scene's media open once); any
  // order works. Throws HostError naming a file that fails to decode half-way.
  MONTAGE_PROJECT_EXPORT void RenderInto(Image& frame, int index);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct ProjectProgress {
  int scene = 0;  // 1-based: the scene frame `framesDone` lies in
  int sceneCount = 0;
  int framesDone = 0;
  int frameCount = 0;
  double elapsedSeconds = 0;
};

// Writes the video of `plan` (which must be for a video format) to `file` with its sound;
// as WriteVideo otherwise: progress on the calling thread, `cancel` polled, the target
// replaced only by a complete file. `beforeFrame` as RenderVideo's; `warn` as
// ProjectFrames'.
MONTAGE_PROJECT_EXPORT VideoTimings RenderProject(const std::filesystem::path& file, const ProjectPlan& plan,
                                                  const std::function<void(const ProjectProgress&)>& progress = {},
                                                  const std::atomic<bool>* cancel = nullptr,
                                                  const BeforeFrame& beforeFrame = {}, const MediaWarning& warn = {});

}  // namespace montage

#endif  // MONTAGE_PROJECT_RENDER_H
