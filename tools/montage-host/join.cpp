// montage-host join: the segments of a project's video (render PROJECT --segment K/N)
// put together into the whole video, pictures copied, the sound encoded once.
#include <iostream>

#include "command.h"
#include "montage/project_segments.h"
#include "projects.h"
#include "support.h"

namespace cli {

namespace fs = std::filesystem;
using montage::HostError;

namespace {

// Filled by CLI11 through Define; both fields are required.
struct JoinOptions {
  std::vector<fs::path> parts;
  fs::path out;
};

void Define(CLI::App& command, JoinOptions& options) {
  command
      .add_option("parts", options.parts,
                  "Every segment of one render, in any order: the files 'render PROJECT --segment K/N' wrote")
      ->required()
      ->check(kNotAnOption)
      ->type_name("PART");
  command.add_option("--out", options.out, "The whole video, in the segments' format (.mp4 or .webm)")
      ->required()
      ->type_name("FILE");
}

int Run(const JoinOptions& options, const GlobalOptions& globals) {
  // The parts are required, so at least one segment exists and front() below has an element.
  const auto segments = montage::ReadSegments(options.parts);
  // The first segment's label supplies the project file and the output settings used for all of
  // them.
  const montage::SegmentLabel& label = segments.front().second;
  // The project as the segments were rendered from it: its file, at their output settings.
  OutputOverrides overrides;
  // The project is read at the size, fps and quality the segments were rendered with, not whatever
  // its file says now.
  overrides.size = Size{label.width, label.height};
  overrides.fps = label.fps;
  overrides.quality = label.quality;
  const montage::Project project = ReadProjectWith(label.project, overrides);
  const std::optional<montage::VideoFormat> format = montage::VideoFormatFor(options.out);
  // An unknown extension gives an empty optional, which also fails this test. That is why *format
  // below is only reached with a value.
  if (format != montage::VideoFormat::kMp4 && format != montage::VideoFormat::kWebM) {
    throw HostError(montage::ErrorKind::kBadValue,
                    "--out " + options.out.string() +
                        ": segments join into the format they were written in, .mp4 "
                        "or .webm",
                    {.file = options.out, .field = "format"});
  }
  // The plan supplies the frame count, size, fps and sound for the progress counter and the
  // summary.
  const montage::ProjectPlan plan = PlanProjectFile(project, label.project, format, globals);
  // A bare file name for --out uses the current folder.
  PrepareOutputFolder(options.out.has_parent_path() ? options.out.parent_path() : fs::path("."));
  {
    // Scoped to this block, so the progress is finished before the summary line is printed.
    const Progress progress("joining: frame", plan.render.frameCount);
    try {
      montage::JoinProjectSegments(
          options.out, project, plan, segments,
          [&](const montage::VideoProgress& done) { progress.Step(done.framesDone); }, &InterruptRequested());
    } catch (const montage::Cancelled&) {
      // Cancelled becomes Interrupted, as in the other commands.
      throw Interrupted();
    }
  }
  // The summary names the format, the frame count and size, the fps, the duration and the number
  // of segments; "with sound" is added only when the plan has sound.
  std::cout << "wrote " << options.out.string() << ": " << montage::VideoFormatName(*format) << ", "
            << plan.render.frameCount << " frames of " << plan.render.width << "x" << plan.render.height << " at "
            << montage::FormatDouble(plan.render.fps) << " fps (" << montage::DurationText(plan.Seconds()) << ") from "
            << segments.size() << " segment(s)" << (plan.render.sound.Empty() ? "" : " with sound") << '\n';
  return 0;
}

}  // namespace

const Command kJoinCommand = MakeCommand<JoinOptions, Define, Run>(
    "join", "Put the segments of a project's video (render PROJECT --segment K/N) together into the whole video");

}  // namespace cli
