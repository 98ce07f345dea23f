// What RenderProject and RenderProjectSegment share: a run of a plan's frames written as
// a video.
#ifndef MONTAGE_PROJECT_PROJECT_WRITE_H
#define MONTAGE_PROJECT_PROJECT_WRITE_H

#include "montage/project_render.h"

namespace montage {

// Writes frames firstFrame .. firstFrame + settings.frameCount - 1 of `plan` to `file`
// with `settings` (the plan's, or a segment's); the rest as RenderProject, the indices
// given to `beforeFrame` being the video's.
VideoTimings WriteProjectFrames(const std::filesystem::path& file, const ProjectPlan& plan,
                                const VideoSettings& settings, int firstFrame,
                                const std::function<void(const ProjectProgress&)>& progress,
                                const std::atomic<bool>* cancel, const BeforeFrame& beforeFrame,
                                const MediaWarning& warn);

}  // namespace montage

#endif  // MONTAGE_PROJECT_PROJECT_WRITE_H
