// montage-host project new|check, make, and render PROJECT: whole videos of several
// scenes kept in project files.
#include "projects.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>

#include "montage/clips.h"
#include "montage/pictures.h"
#include "montage/project_plan.h"
#include "montage/project_render.h"
#include "montage/project_segments.h"
#include "support.h"

namespace cli {

namespace fs = std::filesystem;
using montage::HostError;

bool IsProjectFile(const std::string& name) {
  // Tests the raw text: "clip.json" counts as a project, but "clip.JSON" does not.
  return name.ends_with(montage::kProjectExtension) || fs::path(name).extension() == ".json";
}

namespace {

// "1:05.50": a moment of the video.
std::string Clock(double seconds) {
  // Minutes are truncated and the rest printed as %05.2f: 65.5 s gives 1 minute and 5.5 s, so
  // "1:05.50".
  char text[32];
  std::snprintf(text, sizeof text, "%d:%05.2f", static_cast<int>(seconds / 60),
                seconds - 60 * static_cast<int>(seconds / 60));
  return text;
}

std::string SceneName(const montage::PlannedScene& scene) {
  if (scene.scene.IsTitle()) return "title \"" + scene.scene.title + "\"";
  // Without a planned animation, the project's own template name is shown with 0 inputs.
  const int inputs = scene.animation ? scene.animation->inputCount : 0;
  std::string name = scene.animation ? scene.animation->info.name : scene.scene.templateName;
  name += " (" + std::to_string(inputs) + " inputs, ";
  name += scene.media.empty() ? "placeholder cards)" : std::to_string(scene.media.size()) + " files)";
  return name;
}

std::string TransitionName(const montage::Transition& transition) {
  const std::string name(montage::TransitionKindName(transition.kind));
  // A cut shows only its kind name; other kinds add their length in seconds.
  return transition.kind == montage::TransitionKind::kCut
             ? name
             : name + " " + montage::FormatDouble(transition.seconds) + " s";
}

void PrintPlan(const montage::ProjectPlan& plan, const std::string& name) {
  // Times come from frame numbers divided by fps. A scene with firstFrame 75 at 30 fps starts at
  // 75 / 30 = 2.5 s, shown as "0:02.50".
  const double fps = plan.render.fps;
  std::cout << name << ": " << plan.scenes.size() << " scene" << (plan.scenes.size() == 1 ? "" : "s") << ", "
            << plan.render.width << "x" << plan.render.height << " at " << montage::FormatDouble(fps) << " fps\n";
  std::vector<std::vector<std::string>> rows = {
      {"#", "scene", "starts", "length", "frames", "from the scene before", "sync"}};
  for (std::size_t k = 0; k < plan.scenes.size(); ++k) {
    const montage::PlannedScene& scene = plan.scenes[k];
    // The frames column is inclusive, ending one before EndFrame(). The first scene's transition
    // column is blank, since no scene comes before it.
    rows.push_back({std::to_string(k + 1), SceneName(scene), Clock(scene.firstFrame / fps),
                    montage::DurationText(scene.frameCount / fps),
                    std::to_string(scene.firstFrame) + "-" + std::to_string(scene.EndFrame() - 1),
                    k == 0 ? "" : TransitionName(scene.scene.transition),
                    scene.synced ? std::string(montage::SyncName(montage::Sync::kBeats)) : ""});
  }
  PrintTable(rows);
  std::cout << "total " << montage::DurationText(plan.Seconds()) << " (" << plan.render.frameCount << " frames)";
  if (plan.render.sound.song) {
    std::cout << "; soundtrack " << plan.render.sound.song->file.string() << " from "
              << montage::FormatDouble(plan.render.sound.song->start) << " s";
  }
  if (!plan.render.sound.clips.empty())
    std::cout << "; clip sound from " << plan.render.sound.clips.size() << " input(s)";
  if (!plan.beats.empty()) {
    std::cout << "; cut to " << plan.beats.size() << " beats in " << plan.downbeats.size() << " bars";
  }
  std::cout << '\n';
}

}  // namespace

montage::ProjectPlan PlanProjectFile(const montage::Project& project, const fs::path& file,
                                     std::optional<montage::VideoFormat> format, const GlobalOptions& globals) {
  // Plug-ins are scanned again on each call. Warnings reach standard error before the caller
  // prints anything.
  montage::ProjectPlan plan = montage::PlanProject(project, file, format, ScanPlugins(globals));
  for (const std::string& warning : plan.warnings) Warn(warning);
  return plan;
}

int RenderProjectTo(const montage::Project& project, const fs::path& file, const fs::path& out,
                    const GlobalOptions& globals, const std::optional<SegmentOf>& segment) {
  // The format comes from `out` alone, and an unknown one fails before any planning or plug-in
  // scan.
  const std::optional<montage::VideoFormat> format = montage::VideoFormatFor(out);
  if (!format) {
    throw HostError(montage::ErrorKind::kBadValue,
                    "--out " + out.string() + ": a project renders to a video file (.mp4, .webm, .gif or .webp)",
                    {.file = out, .field = "format"});
  }
  const montage::ProjectPlan plan = PlanProjectFile(project, file, format, globals);
  std::optional<montage::SegmentLabel> label;
  // The label is made inside NamingOptions along with the "--segment K/N" text of the option.
  if (segment) {
    label = NamingOptions(
        {{"segment", "--segment " + std::to_string(segment->index) + "/" + std::to_string(segment->count)}},
        [&] { return montage::LabelSegment(project, file, plan, segment->index, segment->count); });
  }
  // A bare file name has no parent path, so its folder is the current one.
  PrepareOutputFolder(out.has_parent_path() ? out.parent_path() : fs::path("."));
  {
    // The total counts only the segment's frames when there is one. The block ends the progress
    // before the summary is written.
    const Progress progress("rendering: frame", label ? label->frames.Count() : plan.render.frameCount);
    const auto step = [&](const montage::ProjectProgress& done) {
      progress.Step(done.framesDone, "scene " + std::to_string(done.scene) + " of " + std::to_string(done.sceneCount));
    };
    try {
      if (label) {
        // The interrupt flag is passed by address, so the render can see a later interrupt and
        // stop.
        montage::RenderProjectSegment(out, plan, *label, step, &InterruptRequested(), WarnOfMedia);
      } else {
        montage::RenderProject(out, plan, step, &InterruptRequested(), {}, WarnOfMedia);
      }
    } catch (const montage::Cancelled&) {
      // Converted so that Main reports an interruption, with its own exit status, rather than an
      // error.
      throw Interrupted();
    }
  }
  if (label) {
    // The frame range is printed inclusive, from `first` to `end - 1`.
    std::cout << "wrote " << out.string() << ": segment " << label->index << " of " << label->count << ", frames "
              << label->frames.first << "-" << label->frames.end - 1 << " of " << plan.render.frameCount << " ("
              << montage::DurationText(label->frames.Count() / plan.render.fps) << "), without sound\n";
    return 0;
  }
  std::cout << "wrote " << out.string() << ": " << montage::VideoFormatName(*format) << ", " << plan.scenes.size()
            << " scene(s), " << plan.render.frameCount << " frames of " << plan.render.width << "x"
            << plan.render.height << " at " << montage::FormatDouble(plan.render.fps) << " fps ("
            << montage::DurationText(plan.Seconds()) << ")" << (plan.render.sound.Empty() ? "" : " with sound") << '\n';
  return 0;
}

montage::Project ReadProjectWith(const fs::path& file, const OutputOverrides& overrides) {
  montage::Project project = montage::ReadProject(file);
  // The comma operator sets both sides, and only when --size was given.
  if (overrides.size) project.output.width = overrides.size->width, project.output.height = overrides.size->height;
  if (overrides.fps) project.output.fps = overrides.fps;
  if (overrides.quality) project.output.quality = overrides.quality;
  return project;
}

int RenderProjectFile(const fs::path& file, const fs::path& out, const OutputOverrides& overrides,
                      const GlobalOptions& globals, const std::optional<SegmentOf>& segment) {
  // The file is passed along as well, so the project's relative paths start from its folder.
  return RenderProjectTo(ReadProjectWith(file, overrides), file, out, globals, segment);
}

// ---- project new | check ------------------------------------------------------------------

namespace {

// `create` and `check` are set by DefineProject; RunProject chooses its branch by whether `check`
// was parsed.
struct ProjectOptions {
  CLI::App* create = nullptr;
  CLI::App* check = nullptr;
  // new
  std::string templateName;
  std::vector<std::string> media;
  std::optional<std::string> audio;
  std::optional<std::string> title;
  std::optional<double> seconds;
  Size size{1280, 720};
  // check
  fs::path file;
};

void DefineProject(CLI::App& command, ProjectOptions& options) {
  // Exactly one of "new" or "check" must follow "project".
  command.require_subcommand(1);
  options.create = command.add_subcommand("new", "Write a starting project on standard output");
  options.create->add_option("--template", options.templateName, "The template of its scene")
      ->required()
      ->type_name("T");
  options.create
      ->add_option("--media", options.media, "Pictures and clips of the scene, or patterns such as 'photos/*.jpg'")
      ->check(kNotAnOption)
      ->type_name("FILE");
  options.create->add_option("--audio", options.audio, "A soundtrack under the whole video")->type_name("SONG");
  options.create->add_option("--title", options.title, "A title card before the scene")->type_name("TEXT");
  options.create->add_option("--seconds", options.seconds, "Running time of the scene (default: 2.5 s a file)")
      ->check(kPositiveNumber)
      ->type_name("S");
  options.create->add_option("--size", options.size, "Frame size of the video")
      ->check(kFrameSize)
      ->type_name("WxH")
      ->capture_default_str();
  options.check = command.add_subcommand("check", "Check a project and print the scenes, times and frames it makes");
  options.check->add_option("project", options.file, "The project file")->required()->type_name("PROJECT");
}

int RunProject(const ProjectOptions& options, const GlobalOptions& globals) {
  if (options.check->parsed()) {
    const montage::Project project = montage::ReadProject(options.file);
    // Planned for mp4, so the check reflects an mp4 render.
    PrintPlan(PlanProjectFile(project, options.file, montage::VideoFormat::kMp4, globals), options.file.string());
    return 0;
  }
  montage::Project project;
  project.output.width = options.size.width;
  project.output.height = options.size.height;
  if (options.audio) project.soundtrack = montage::ProjectSoundtrack{*options.audio};
  if (options.title) {
    montage::Scene title;
    title.title = *options.title;
    project.scenes.push_back(title);
  }
  montage::Scene scene;
  scene.templateName = options.templateName;
  scene.media = options.media;
  scene.seconds = options.seconds;
  // A crossfade of 1 s is added only when a title card comes first; a lone scene keeps the default
  // transition.
  if (!project.scenes.empty()) scene.transition = {montage::TransitionKind::kCrossfade, 1.0};
  project.scenes.push_back(scene);
  // Checked as it would be read: the template installed, the media found from here.
  (void)PlanProjectFile(project, "./new" + std::string(montage::kProjectExtension), montage::VideoFormat::kMp4,
                        globals);
  std::cout << montage::ProjectText(project);
  return 0;
}

}  // namespace

// Running "project" alone fails to parse because of require_subcommand(1).
const Command kProjectCommand = MakeCommand<ProjectOptions, DefineProject, RunProject>(
    "project", "Start a montage project (project new) or check one and show its scenes (project check)");

}  // namespace cli
