// montage-host timeline: a template's choreography as a chart (PNG or SVG), or that of a
// project's scene, with the song's beats when the scene is cut to them.
#include "montage/timeline.h"

#include <iostream>

#include "command.h"
#include "montage/project_plan.h"
#include "projects.h"
#include "support.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

struct TimelineOptions {
  TemplateChoice choice;
  int scene = 1;
  fs::path out;
};

void Define(CLI::App& command, TimelineOptions& options) {
  AddTemplateOptions(command, options.choice);
  command.add_option("--scene", options.scene, "For a project (TEMPLATE a *.montage.json file): the scene to chart")
      ->check(CLI::PositiveNumber.description(""))
      ->type_name("N")
      ->capture_default_str();
  command.add_option("--out", options.out, "Chart file: .png or .svg")->required()->type_name("FILE");
}

int Run(const TimelineOptions& options, const GlobalOptions& globals) {
  if (IsProjectFile(options.choice.name)) {
    // Planned as a video is, so that its scenes have the frames and beats of a render.
    const fs::path file = options.choice.name;
    const montage::ProjectPlan plan =
        PlanProjectFile(montage::ReadProject(file), file, montage::VideoFormat::kMp4, globals);
    const auto index = static_cast<std::size_t>(options.scene - 1);
    if (index >= plan.scenes.size()) {
      throw montage::HostError(montage::ErrorKind::kBadValue, "--scene " + std::to_string(options.scene) + ": " +
                                                                  file.string() + " has " +
                                                                  std::to_string(plan.scenes.size()) + " scenes");
    }
    if (!plan.scenes[index].animation) {
      throw montage::HostError(montage::ErrorKind::kBadValue, "--scene " + std::to_string(options.scene) +
                                                                  " is a title card: it has no choreography to chart");
    }
    montage::WriteTimeline(*plan.scenes[index].animation, options.out, plan.BeatsOnScene(index));
  } else {
    montage::WriteTimeline(LoadAnimation(options.choice, globals), options.out);
  }
  std::cout << "wrote " << montage::PrintableText(options.out.string()) << '\n';
  return 0;
}

}  // namespace

const Command kTimelineCommand = MakeCommand<TimelineOptions, Define, Run>(
    "timeline",
    "Draw a template's timeline (or a project scene's, with its beats): when each input is shown, its keyframes, "
    "Scale and position");

}  // namespace cli
