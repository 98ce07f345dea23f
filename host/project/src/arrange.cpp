// Projects arranged from media: templates chosen by input counts, lengths fitted to a song.
#include "montage/arrange.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "montage/export.h"

namespace montage {

namespace {

// The number of files a template shows best: its default, within its range.
int PreferredFiles(const TemplateInfo& info) {
  const int most = info.maxInputs < 0 ? kMaxFilesPerScene : std::min(info.maxInputs, kMaxFilesPerScene);
  return std::clamp(info.defaultInputs, std::max(1, info.minInputs), std::max(most, std::max(1, info.minInputs)));
}

bool Takes(const TemplateInfo& info, int files) {
  return files >= info.minInputs && (info.maxInputs < 0 || files <= info.maxInputs);
}

// A uniform choice from 0..count-1 made from the generator's bits alone, so that the
// arrangement does not depend on a standard library's distributions.
std::size_t Pick(std::mt19937& random, std::size_t count) { return static_cast<std::size_t>(random() % count); }

}  // namespace

Project ArrangeProject(const ArrangeRequest& request, const std::vector<TemplateInfo>& installed) {
  if (request.media.empty()) throw HostError(ErrorKind::kBadValue, "no pictures or clips to make a montage of");
  if (installed.empty()) throw HostError(ErrorKind::kBadValue, "no templates installed to make a montage with");
  // The catalog's order depends on the search path; names do not.
  std::vector<TemplateInfo> templates = installed;
  std::ranges::sort(templates, {}, &TemplateInfo::name);
  std::mt19937 random(request.seed);

  Project project;
  project.output.width = request.width;
  project.output.height = request.height;
  if (!request.title.empty()) {
    Scene title;
    title.title = request.title;
    project.scenes.push_back(title);
  }

  const int total = static_cast<int>(request.media.size());
  int next = 0;
  std::string previous;
  std::vector<int> files;  // per template scene
  while (next < total) {
    const int left = total - next;
    std::vector<const TemplateInfo*> choices;
    for (const TemplateInfo& info : templates) {
      if (info.name != previous && info.minInputs <= left) choices.push_back(&info);
    }
    // Too few files left for any other template: the smallest one takes them (its
    // inputs show them in turn).
    if (choices.empty()) {
      const auto smallest = std::ranges::min_element(templates, {}, &TemplateInfo::minInputs);
      choices.push_back(&*smallest);
    }
    const TemplateInfo& chosen = *choices[Pick(random, choices.size())];
    int count = std::min(PreferredFiles(chosen), left);
    // A rest too small to be a scene joins this one when the template takes it.
    const int rest = left - count;
    if (rest > 0 && rest < 2 && Takes(chosen, left) && left <= kMaxFilesPerScene) count = left;
    Scene scene;
    scene.templateName = chosen.name;
    scene.media.assign(request.media.begin() + next, request.media.begin() + next + count);
    if (count < chosen.minInputs) scene.inputs = chosen.minInputs;
    project.scenes.push_back(std::move(scene));
    files.push_back(count);
    previous = chosen.name;
    next += count;
  }

  // Crossfades between all scenes.
  for (std::size_t k = 1; k < project.scenes.size(); ++k) {
    project.scenes[k].transition = {TransitionKind::kCrossfade, kArrangedCrossfadeSeconds};
  }
  const double overlaps = kArrangedCrossfadeSeconds * static_cast<double>(project.scenes.size() - 1);
  const bool titled = !request.title.empty();
  if (request.song) {
    const double length = request.songSeconds - request.songStart;
    if (!(length > 0)) {
      throw HostError(ErrorKind::kBadValue,
                      "the song " + *request.song + " lasts " + FormatDouble(request.songSeconds) +
                          " s: nothing is left after its start at " + FormatDouble(request.songStart) + " s",
                      {.file = *request.song, .field = "audio"});
    }
    project.soundtrack = ProjectSoundtrack{*request.song, request.songStart};
    // The template scenes share what the title leaves, in proportion to their files;
    // the overlaps of the crossfades are added back so that the video ends with the song.
    const double shared = length - (titled ? kTitleSeconds : 0) + overlaps;
    const int sum = std::accumulate(files.begin(), files.end(), 0);
    for (std::size_t k = 0; k < files.size(); ++k) {
      Scene& scene = project.scenes[k + (titled ? 1 : 0)];
      scene.seconds = std::max(kMinSceneSeconds, shared * files[k] / sum);
    }
  } else {
    for (std::size_t k = 0; k < files.size(); ++k) {
      project.scenes[k + (titled ? 1 : 0)].seconds =
          std::max(kMinSceneSeconds, kSecondsPerPicture * files[k] + kArrangedCrossfadeSeconds);
    }
  }
  if (request.sync) project.sync = Sync::kBeats;
  if (request.sync && request.barSeconds > 0) {
    // Whole bars from each cut to the next: a scene's length less the crossfade into the
    // next, rounded to bars.
    for (std::size_t k = 0; k < project.scenes.size(); ++k) {
      Scene& scene = project.scenes[k];
      const double overlap = k + 1 < project.scenes.size() ? project.scenes[k + 1].transition.seconds : 0;
      const double seconds = scene.seconds.value_or(kTitleSeconds) - overlap;
      const double bars = std::max(1.0, std::round(seconds / request.barSeconds));
      // To the millisecond, as a person would write it; the plan puts the cuts on beats.
      scene.seconds = std::round((bars * request.barSeconds + overlap) * 1000) / 1000;
    }
  }
  return project;
}

}  // namespace montage
