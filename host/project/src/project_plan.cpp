// A project worked out into frames: media found, templates built, scenes placed.
#include "montage/project_plan.h"

#include <glob.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "montage/clips.h"
#include "montage/export.h"
#include "montage/pictures.h"
#include "montage/plugin_runner.h"
#include "montage/text.h"
#include "montage/title.h"

namespace montage {

namespace fs = std::filesystem;

namespace {

// Rethrows a problem as a HostError whose message starts with the project field path, as in
// "scenes[0].seconds: ...", recording that field and, when given, the file.
[[noreturn]] void Refuse(ErrorKind kind, const std::string& field, const std::string& message, fs::path file = {}) {
  throw HostError(kind, field + ": " + message, {.file = std::move(file), .field = field});
}

// Any of '*', '?' or '[' makes the text a glob pattern, so a file name containing one of them is
// globbed too.
bool IsPattern(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

std::string Seconds(double seconds) {
  char text[32];
  // Two decimals and a unit: 1.5 prints as "1.50 s".
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// The installed template nearest to `name` by spelling, for "did you mean".
std::string NearestTemplate(const PluginCatalog& catalog, const std::string& name) {
  std::string nearest;
  std::size_t best = std::numeric_limits<std::size_t>::max();
  // Each installed template is scored; with none installed the result is empty and no suggestion
  // is made, and otherwise one is always found however far it is.
  for (const TemplateInfo& info : catalog.Templates()) {
    // Shared prefix length counts against the distance: "Wistar" is nearest "Wistaro".
    std::size_t common = 0;
    while (common < name.size() && common < info.name.size() &&
           std::tolower(static_cast<unsigned char>(name[common])) ==
               std::tolower(static_cast<unsigned char>(info.name[common]))) {
      ++common;
    }
    // Longer length minus the shared case-blind prefix: "grid" against "Grid3" shares 4 of 5,
    // distance 1; ties keep the earlier template.
    const std::size_t distance = std::max(name.size(), info.name.size()) - common;
    if (distance < best) best = distance, nearest = info.name;
  }
  return nearest;
}

// The header of a picture or clip, read so that a file that cannot be shown is refused
// before the render; whether a clip has sound.
struct MediaFacts {
  // True for anything not recognised as a picture; hasSound is only set for clips.
  bool clip = false;
  bool hasSound = false;
};
MediaFacts CheckMedia(const fs::path& file, const std::string& field) {
  try {
    // Pictures are opened only to check they can be read; anything else is read as a clip for its
    // header and whether it has sound.
    if (IsPictureFile(file)) {
      (void)ReadPictureInfo(file);
      return {};
    }
    const ClipInfo info = ReadClipInfo(file);
    return {true, info.hasSound};
  } catch (const HostError& error) {
    // Keeps the error's kind, puts the project field in front of its message and records the field
    // and file.
    throw HostError(error.Kind(), field + ": " + error.what(), {.file = file, .field = field});
  }
}

// An animation of one full-frame input over the whole scene, slowly drawing nearer: how a
// title card shows its background picture or clip.
Animation BackgroundAnimation() {
  // Two keyframes at effect time 0 and 1 with full opacity, scale rising from 1.0 to 1.06, so the
  // picture ends 6% larger.
  KeyFrame start{};
  start.Scale = 1.0;
  start.Opacity = 1.0;
  start.Time = 0.0;
  KeyFrame end = start;
  end.Scale = 1.06;
  end.Time = 1.0;
  Animation animation;
  animation.info.name = "title";
  animation.info.displayName = "Title";
  animation.inputCount = 1;
  // The settings and the single track both hold the same two keyframes.
  animation.settings = {{start, end}};
  animation.tracks = {Track({start, end})};
  return animation;
}

}  // namespace

std::optional<std::string> TakenTime(const fs::path& file) {
  try {
    // Pictures and clips keep their taken time in different headers; an empty time counts as none.
    const std::string time = IsPictureFile(file) ? ReadPictureInfo(file).takenTime : ReadClipInfo(file).takenTime;
    if (!time.empty()) return time;
  } catch (const HostError&) {
    // A file that cannot be read records no time; planning it says why.
  }
  return std::nullopt;
}

// Relative names resolve against the project's folder; a plain name must be an existing regular
// file and comes back alone, unsorted.
std::vector<fs::path> ExpandMedia(const fs::path& folder, const std::string& pattern) {
  const fs::path written(pattern);
  const fs::path resolved = written.is_absolute() ? written : folder / written;
  if (!IsPattern(pattern)) {
    std::error_code error;
    if (!fs::is_regular_file(resolved, error)) {
      const std::string why = fs::exists(resolved, error) ? "is not a file" : "does not exist";
      throw HostError(ErrorKind::kCannotRead, "'" + pattern + "' " + why + " (looked for " + resolved.string() + ")",
                      {.file = resolved});
    }
    return {resolved};
  }
  glob_t found{};
  // No sorting here since the matches are ordered afterwards; on no match or a glob error the
  // status is non-zero, the loop adds nothing and the "matches no file" error follows.
  const int status = glob(resolved.c_str(), GLOB_NOSORT, nullptr, &found);
  std::vector<fs::path> files;
  for (std::size_t k = 0; status == 0 && k < found.gl_pathc; ++k) {
    std::error_code error;
    // Directories and anything whose type cannot be checked are dropped.
    if (fs::is_regular_file(found.gl_pathv[k], error)) files.emplace_back(found.gl_pathv[k]);
  }
  // Freed only after every path has been copied out of glob's list.
  globfree(&found);
  if (files.empty()) {
    throw HostError(ErrorKind::kCannotRead, "'" + pattern + "' matches no file (looked for " + resolved.string() + ")",
                    {.file = resolved});
  }
  return OrderByTakenTime(std::move(files));
}

std::vector<fs::path> OrderByTakenTime(std::vector<fs::path> files) {
  std::vector<std::pair<std::optional<std::string>, fs::path>> keyed;
  keyed.reserve(files.size());
  // Each file's taken time is read once here, not on each comparison.
  for (fs::path& file : files) keyed.emplace_back(TakenTime(file), std::move(file));
  // Files with a time come first, ordered by their time strings; those without come after, by
  // path; equal times also fall back to the path, so b.jpg with a time sorts before a.jpg without
  // one.
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
    if (a.first != b.first) return *a.first < *b.first;
    return a.second < b.second;
  });
  files.clear();
  for (auto& entry : keyed) files.push_back(std::move(entry.second));
  return files;
}

// Scenes whose frame range holds `index`, in scene order: two during a transition's overlap, none
// past the end.
std::vector<int> ProjectPlan::ScenesAt(int index) const {
  std::vector<int> at;
  for (std::size_t k = 0; k < scenes.size(); ++k) {
    if (index >= scenes[k].firstFrame && index < scenes[k].EndFrame()) at.push_back(static_cast<int>(k));
  }
  return at;
}

ProjectPlan PlanProject(const Project& project, const fs::path& file, std::optional<VideoFormat> format,
                        const PluginCatalog& catalog) {
  ProjectPlan plan;
  // Media and the song are found relative to the folder of the project file, or the working folder
  // for a bare file name.
  plan.folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  // Without fps in the project, the default depends on whether a video format was given.
  const double fps = project.output.fps.value_or(format ? kDefaultVideoFps : kDefaultFramesFps);

  // Scenes and their frames.
  int first = 0;
  for (std::size_t k = 0; k < project.scenes.size(); ++k) {
    const Scene& scene = project.scenes[k];
    const std::string at = "scenes[" + std::to_string(k) + "]";
    PlannedScene planned;
    planned.scene = scene;
    for (std::size_t m = 0; m < scene.media.size(); ++m) {
      const std::string field = at + ".media[" + std::to_string(m) + "]";
      try {
        // An expansion error is rethrown with the entry's path, as in "scenes[2].media[0]".
        for (fs::path& found : ExpandMedia(plan.folder, scene.media[m])) planned.media.push_back(std::move(found));
      } catch (const HostError& error) {
        Refuse(error.Kind(), field, error.what(), error.File());
      }
    }
    if (!scene.background.empty()) {
      try {
        // A background pattern may match several files; only the first in taken-time order is
        // used.
        planned.background = ExpandMedia(plan.folder, scene.background).front();
      } catch (const HostError& error) {
        Refuse(error.Kind(), at + ".background", error.what(), error.File());
      }
    }
    // Default length: kTitleSeconds for a title card, otherwise kSecondsPerPicture per media file
    // but never under kMinSceneSeconds.
    const double seconds = scene.seconds.value_or(
        scene.IsTitle() ? kTitleSeconds
                        : std::max(kMinSceneSeconds, kSecondsPerPicture * static_cast<double>(planned.media.size())));
    planned.frameCount = VideoFrameCount(fps, seconds);
    if (planned.frameCount < 1) {
      Refuse(ErrorKind::kBadValue, at + ".seconds",
             FormatDouble(seconds) + " s is shorter than one frame at " + FormatDouble(fps) + " frames per second");
    }
    // Either limit, frames or seconds, is enough to refuse.
    if (planned.frameCount > kMaxFrames || seconds > kMaxVideoSeconds) {
      Refuse(ErrorKind::kBadValue, at + ".seconds",
             DurationText(seconds) + " is longer than a video may be (" + DurationText(kMaxVideoSeconds) + ")");
    }
    // The scene's length after rounding to whole frames.
    planned.mediaSeconds = planned.frameCount / fps;
    if (scene.transition.kind != TransitionKind::kCut) {
      const std::string field = at + ".transition.seconds";
      // Rounded to whole frames, at least 1: 0.5 s at 25 fps is 12.5, rounded away from zero to
      // 13.
      const int frames = std::max(1, static_cast<int>(std::lround(scene.transition.seconds * fps)));
      // Relies on an earlier scene existing; ParseProject refuses a transition on the first scene.
      const PlannedScene& before = plan.scenes.back();
      if (frames > before.frameCount || frames > planned.frameCount) {
        Refuse(ErrorKind::kBadValue, field,
               "a transition of " + Seconds(scene.transition.seconds) + " is longer than " +
                   (frames > before.frameCount ? "the scene before it (" + Seconds(before.frameCount / fps) + ")"
                                               : "its scene (" + Seconds(planned.frameCount / fps) + ")"));
      }
      // The overlaps into and out of the scene before must not cross: with it 50 frames long and
      // 20 already under its incoming transition, an outgoing one of 30 frames passes and 31 is
      // refused.
      if (frames + before.transitionFrames > before.frameCount) {
        Refuse(ErrorKind::kBadValue, field,
               "scenes[" + std::to_string(k - 1) + "] is too short (" + Seconds(before.frameCount / fps) +
                   ") for the transitions into it and out of it");
      }
      planned.transitionFrames = frames;
    }
    // The scene starts transitionFrames before the previous end: with `first` at 100 and a
    // 25-frame transition it starts at frame 75, under the other scene's last 25 frames.
    planned.firstFrame = first - planned.transitionFrames;
    // After the loop `first` is the length of the whole video in frames.
    first = planned.EndFrame();
    if (first > kMaxFrames) {
      Refuse(ErrorKind::kBadValue, at,
             "the video would have more than " + std::to_string(kMaxFrames) + " frames, the most a render makes");
    }

    // The template, built for its inputs.
    if (!scene.IsTitle()) {
      const TemplateInfo* info = catalog.Find(scene.templateName);
      if (info == nullptr) {
        std::string message = "template '" + ValidUtf8(scene.templateName) + "' is not installed";
        if (const std::string nearest = NearestTemplate(catalog, scene.templateName); !nearest.empty()) {
          message += "; did you mean '" + nearest + "'?";
        }
        Refuse(ErrorKind::kBadValue, at + ".template", message);
      }
      // Inputs default to the number of media files, capped at kMaxInputs, or the template's
      // default when the scene has no media.
      const int inputs = scene.inputs.value_or(
          planned.media.empty() ? info->defaultInputs
                                : static_cast<int>(std::min<std::size_t>(planned.media.size(), kMaxInputs)));
      // A count outside the template's range is only a warning; a negative maxInputs means no
      // upper limit.
      if (inputs < info->minInputs || (info->maxInputs >= 0 && inputs > info->maxInputs)) {
        plan.warnings.push_back(at + ": " + info->name + " is designed for " +
                                (info->maxInputs < 0
                                     ? std::to_string(info->minInputs) + " or more"
                                     : std::to_string(info->minInputs) + " to " + std::to_string(info->maxInputs)) +
                                " inputs; building " + std::to_string(inputs) + " anyway");
      }
      // Out of process: a plug-in that crashes, hangs or misbehaves is an error naming it.
      planned.animation = BuildAnimationOutOfProcess(*info, inputs);
    } else if (!planned.background.empty()) {
      // A title card with a background file gets a one-input animation showing it; a title card
      // without one gets no animation here.
      planned.animation = BackgroundAnimation();
      planned.media = {planned.background};
    }
    plan.scenes.push_back(std::move(planned));
  }

  // The media of every scene, checked before anything is drawn; the sound of clips.
  SoundMix sound;
  for (std::size_t k = 0; k < plan.scenes.size(); ++k) {
    PlannedScene& scene = plan.scenes[k];
    const std::string at = "scenes[" + std::to_string(k) + "]";
    std::vector<MediaFacts> facts;
    // Every media file is opened before drawing, so an unreadable one stops planning with its
    // scene's field.
    for (const fs::path& media : scene.media) facts.push_back(CheckMedia(media, at + ".media"));
    // Characters no installed font can draw give a warning, not an error.
    if (scene.scene.IsTitle() && MissingGlyphs({scene.scene.title, scene.scene.subtitle}).size() > 0) {
      std::string missing;
      for (const std::string& glyph : MissingGlyphs({scene.scene.title, scene.scene.subtitle})) missing += glyph;
      plan.warnings.push_back(at + ": no installed font shows " + missing + "; it is drawn as boxes");
    }
    // A scene with clip sound at 0, no animation or no media adds no sound.
    if (scene.scene.clipSound <= 0 || !scene.animation || scene.media.empty()) continue;
    const int n = scene.frameCount;
    // Inputs that start one clip at the same moment share its playback (OpenInputMedia),
    // so they share its sound too: heard once, for as long as any of them shows it.
    std::map<std::pair<std::size_t, double>, std::size_t> playing;
    for (std::size_t input = 0; input < scene.animation->tracks.size(); ++input) {
      const Track& track = scene.animation->tracks[input];
      // Media repeat over the inputs: with 5 inputs and 2 files the inputs show files 0, 1, 0, 1,
      // 0.
      const std::size_t which = input % scene.media.size();
      if (track.Empty() || !facts[which].clip || !facts[which].hasSound) continue;
      // The clip plays from its input's first keyframe to its last (Media timing in
      // montage/drawing.h), the scene's frame j showing effect time j / (n - 1).
      const double span = std::max(n - 1, 1) / fps;
      const double start = std::clamp(track.Start(), 0.0, 1.0);
      const double end = std::clamp(track.End(), 0.0, 1.0);
      if (end <= start) continue;
      // Keyed by media index and the track's unclamped start; the value is the entry's index in
      // sound.clips.
      const auto [shared, isNew] = playing.try_emplace({which, track.Start()}, sound.clips.size());
      if (!isNew) {
        ClipSound& heard = sound.clips[shared->second];
        // A shared clip is heard for the longest span of its inputs.
        heard.seconds = std::max(heard.seconds, (end - start) * span);
        continue;
      }
      ClipSound clip;
      clip.file = scene.media[which];
      // The scene's start in seconds plus its share of span: with span 4 s and a track from 0.25
      // to 0.75, it starts one second into the scene and lasts 2 s.
      clip.at = scene.firstFrame / fps + start * span;
      clip.seconds = (end - start) * span;
      clip.volume = scene.scene.clipSound;
      clip.loop = scene.scene.loopClips;
      sound.clips.push_back(std::move(clip));
    }
  }
  if (project.soundtrack) {
    const ProjectSoundtrack& song = *project.soundtrack;
    const fs::path written(song.file);
    // A relative song path resolves against the project's folder, as media do.
    sound.song =
        SongPlacement{written.is_absolute() ? written : plan.folder / written, song.start, song.volume, song.fadeOut};
  }

  // The whole video, by the rules of any render.
  RenderRequest request;
  request.format = format;
  request.width = project.output.width;
  request.height = project.output.height;
  request.fps = fps;
  // The length comes from `first`, the end of the last scene, so transition overlaps shorten the
  // total.
  request.seconds = first / fps;
  request.quality = project.output.quality;
  request.sound = std::move(sound);
  try {
    plan.render = PlanRender(request);
  } catch (const HostError& error) {
    // PlanRender's field names are mapped onto the project's; an error with any other field, or
    // none, passes through unchanged.
    static const std::map<std::string, std::string> kFields = {{"size", "output.size"},
                                                               {"fps", "output.fps"},
                                                               {"quality", "output.quality"},
                                                               {"audio", "soundtrack.file"},
                                                               {"seconds", "scenes"}};
    const auto found = kFields.find(error.Field());
    if (found == kFields.end()) throw;
    throw HostError(error.Kind(), found->second + ": " + error.what(), {.file = error.File(), .field = found->second});
  }
  // PNG frames of a render include both ends of the effect; a project's frames are its
  // scenes' frames, whatever the format.
  plan.render.frameCount = first;
  plan.render.seconds = first / fps;
  // The render's warnings go before the planning warnings.
  plan.warnings.insert(plan.warnings.begin(), plan.render.warnings.begin(), plan.render.warnings.end());
  return plan;
}

}  // namespace montage
