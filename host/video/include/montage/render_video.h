// A montage from a person's pictures and clips: the media of every input opened the way
// the renderer wants it, and a template's animation written as a video file. What
// `montage-host render` and the studio do with an animation and a list of files; the
// render's settings come from its plan (montage/render_plan.h).
//
// Threads: as WriteVideo; the media opened for one render belong to that render.
#ifndef MONTAGE_RENDER_VIDEO_H
#define MONTAGE_RENDER_VIDEO_H

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "montage/clips.h"
#include "montage/drawing.h"
#include "montage/host.h"
#include "montage/render_plan.h"
#include "montage/video_export.h"
#include "montage/video_writer.h"

namespace montage {

// The media of every input of `animation`: input i shows files[i % files.size()]. A
// picture (IsPictureFile) is decoded at the largest size any of its inputs draws it on a
// `frameWidth` x `frameHeight` frame, and shared; the pictures together hold at most
// PictureBudgetFor(frameWidth, frameHeight) (montage/pictures.h), those not drawn for
// longest being decoded again when needed; a clip plays from its input's
// first appearance, and inputs that show the same clip from the same moment share one
// playback (one decoder, suspended when none of them is on screen). No files: nothing
// (placeholder cards). Throws HostError naming the file that cannot be used.
MONTAGE_VIDEO_EXPORT std::vector<std::shared_ptr<InputMedia>> OpenInputMedia(
    const Animation& animation, const std::vector<std::filesystem::path>& files, const ClipOptions& clips,
    int frameWidth, int frameHeight);

// Called on the calling thread before frame `index` is drawn: a caller that must give
// way to more urgent drawing (a studio's page) waits in it.
using BeforeFrame = std::function<void(int index)>;

// Writes `renderer`'s animation as a video of `settings.frameCount` frames with
// WriteVideo, frame k showing the effect at VideoFrameTime(k, frameCount) (see Frame
// timing in montage/render_plan.h); the renderer draws each frame on the calling thread,
// after `beforeFrame` (when given). `progress` and `cancel` are WriteVideo's.
MONTAGE_VIDEO_EXPORT VideoTimings RenderVideo(const std::filesystem::path& file, Renderer& renderer,
                                              const VideoSettings& settings,
                                              const std::function<void(const VideoProgress&)>& progress = {},
                                              const std::atomic<bool>* cancel = nullptr,
                                              const BeforeFrame& beforeFrame = {});

}  // namespace montage

#endif  // MONTAGE_RENDER_VIDEO_H
