// A project worked out into frames: which scene each frame of the video shows, where the
// transitions overlap two scenes, the sound of the whole video, and the render plan of
// the whole (montage/render_plan.h), so that a project is checked by the same rules as
// any other render.
//
// Timing
//   At F frames per second, scene i of S seconds has n_i = round(F * S) frames, and frame
//   j of them shows its effect at time j / (n_i - 1), as a render of that template alone
//   would (Frame timing in montage/render_plan.h). A transition of T seconds into scene i
//   takes m_i = round(F * T) frames, during which the last m_i frames of scene i - 1 and
//   the first m_i of scene i are both shown. Scene i starts at frame
//   first_i = first_{i-1} + n_{i-1} - m_i (first_0 = 0); the video has first_last +
//   n_last frames. A crossfade shows (1 - u) A + u B at its frame q of m with
//   u = (q + 1/2) / m; a fade shows A fading to the colour over the first half and B
//   rising from it over the second.
//
// Beats
//   Scenes whose sync is "beats" are cut to the soundtrack (montage/beat_sync.h; the song
//   analysed once and cached, montage/beats.h). A cut into or out of such a scene (the
//   first frame of the scene after it) moves to a beat of the song: the first beat of the
//   nearest bar when that changes the scene before by at most a quarter of its length,
//   else the nearest beat; the scene before grows or shrinks by the frames it moved.
//   Within such a scene frame j shows effect time warp(j / (n_i - 1)), the warp putting
//   the template's moments on the beats that fall in the scene. Without a soundtrack, or
//   with one that has no steady beat, the scenes keep their timing and the plan says why
//   in a warning.
//
// Media
//   Files are resolved against the project file's folder. A pattern ("photos/*.jpg", with
//   * ? and [...] in its last part) expands to the pictures and clips it matches, in the
//   order they were taken (a photo's EXIF DateTimeOriginal, a clip's creation_time), then
//   by name; files that record no time come after those that do, by name. Every file's
//   header is read (pictures are not decoded) so that a project that cannot render is
//   refused before it starts.
//
// Errors: HostError whose Field() is the JSON path in the project ("scenes[1].media[2]")
// or the render field ("size", "fps") mapped to its place in the project ("output.size"):
// a missing file (with the path as written and as resolved), a pattern that matches
// nothing, a template that is not installed (with the nearest installed name), a scene
// shorter than a frame, a transition longer than either of its scenes, a video longer
// than the limits of a render.
//
// Threads: PlanProject builds each template's keyframes in a plug-in runner (out of
// process, montage/plugin_runner.h), so a plug-in that crashes or hangs is an error
// (kPluginFailed) naming it; plans are values.
#ifndef MONTAGE_PROJECT_PLAN_H
#define MONTAGE_PROJECT_PLAN_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "montage/beat_sync.h"
#include "montage/catalog.h"
#include "montage/project.h"
#include "montage/project_export.h"
#include "montage/render_plan.h"
#include "montage/timeline.h"

namespace montage {

struct PlannedScene {
  Scene scene;                               // as the project has it
  std::vector<std::filesystem::path> media;  // resolved and expanded, in order
  std::filesystem::path background;          // a title card's, resolved; empty: its colour
  std::optional<Animation> animation;        // a template scene's keyframes
  int firstFrame = 0;                        // in the video
  int frameCount = 1;                        // n_i
  int transitionFrames = 0;                  // m_i: overlap with the scene before
  bool synced = false;                       // cut to the beats (see Beats at the top)
  TimeWarp warp;                             // video time of the scene to effect time
  [[nodiscard]] int EndFrame() const { return firstFrame + frameCount; }
  // The effect time of frame `index` of the video, which must lie in this scene.
  [[nodiscard]] double EffectTime(int index) const {
    return warp.EffectTime(VideoFrameTime(index - firstFrame, frameCount));
  }
  // Running time of the scene for its media: frameCount / fps.
  double mediaSeconds = 0;
};

struct MONTAGE_PROJECT_EXPORT ProjectPlan {
  std::filesystem::path folder;  // where the project's relative paths start
  // The whole video: size, fps, frameCount, quality, format, and its sound (the song and
  // the clips' sound; none for a format without sound).
  RenderPlan render;
  std::vector<PlannedScene> scenes;
  std::vector<std::string> warnings;  // the render plan's and the project's own
  // When scenes are synced: the soundtrack's beats and first beats of bars, in seconds of
  // the video (from its first frame), those inside the video.
  std::vector<double> beats;
  std::vector<double> downbeats;

  [[nodiscard]] double Seconds() const { return render.frameCount / render.fps; }
  // The scenes frame `index` shows: one, or two during a transition (earlier first).
  [[nodiscard]] std::vector<int> ScenesAt(int index) const;
  // The beats over scene `index` (0-based) for its timeline chart: those within it at the
  // effect times shown when they sound, and its moments that lie on them; nothing for a
  // scene that is not synced.
  [[nodiscard]] TimelineBeats BeatsOnScene(std::size_t index) const;
};

// Plans `project` read from `file` (whose folder resolves its paths) for `format`
// (nothing: PNG frames), finding templates in `catalog`. Throws HostError (see Errors).
MONTAGE_PROJECT_EXPORT ProjectPlan PlanProject(const Project& project, const std::filesystem::path& file,
                                               std::optional<VideoFormat> format, const PluginCatalog& catalog);

// The files `pattern` (as written in a project, relative to `folder`) names, in the
// order of Media at the top; a name without a pattern is that one file, checked to
// exist. Throws HostError (kCannotRead, naming the pattern as written and as resolved)
// when it names nothing.
MONTAGE_PROJECT_EXPORT std::vector<std::filesystem::path> ExpandMedia(const std::filesystem::path& folder,
                                                                      const std::string& pattern);

// `files` in the order of Media at the top: by the time they were taken, files that record
// none after those that do, then by name.
MONTAGE_PROJECT_EXPORT std::vector<std::filesystem::path> OrderByTakenTime(std::vector<std::filesystem::path> files);

// The moment a photo or clip was taken, as "YYYY-MM-DD HH:MM:SS" (sortable), from a
// JPEG's or PNG's EXIF DateTimeOriginal or a clip's creation_time; nothing when the
// file records none. Reads only the file's header.
MONTAGE_PROJECT_EXPORT std::optional<std::string> TakenTime(const std::filesystem::path& file);

}  // namespace montage

#endif  // MONTAGE_PROJECT_PLAN_H
