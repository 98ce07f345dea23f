// montage-host render: a template's frames as a video file, or as PNG files and a
// contact sheet, with numbered cards or a person's pictures and clips.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include "command.h"
#include "montage/drawing.h"
#include "montage/output_file.h"
#include "montage/render_plan.h"
#include "montage/render_video.h"
#include "projects.h"
#include "support.h"

namespace cli {

namespace fs = std::filesystem;
using montage::HostError;

namespace {

struct RenderOptions {
  CLI::App* command = nullptr;  // to tell options given from defaults
  TemplateChoice choice;
  std::vector<fs::path> media;
  montage::Fit fit = montage::Fit::kCover;
  bool loopClips = false;
  Size size{640, 360};
  std::optional<double> fps;
  double seconds = 2;
  std::optional<int> quality;
  std::optional<fs::path> audio;
  std::optional<SegmentOf> segment;
  fs::path out;
};

// Registers every render option on the CLI11 subcommand and binds it to `options`. It also keeps
// the subcommand, so that `RenderProject` can later ask which options were actually typed.
void Define(CLI::App& command, RenderOptions& options) {
  options.command = &command;
  AddTemplateOptions(command, options.choice);
  // This relies on `AddTemplateOptions` having just added an option named "template", so it must
  // stay after the line above. It only rewrites that option's help text.
  command.get_option("template")
      ->description("Template name (any case) or plug-in library file; or a project file (" +
                    std::string(montage::kProjectExtension) +
                    ") to render the whole video it describes, with --out and optionally --size, --fps, --quality");
  // `--images` and `--media` are two names for one option that fills `options.media`.
  command
      .add_option("--images,--media", options.media,
                  "Pictures (PNG, JPEG) and video clips (any format FFmpeg reads) for the inputs, reused in turn; "
                  "without --inputs, one input per file. Default: numbered placeholder cards. The sound of clips is "
                  "not used (see --audio)")
      ->check(kNotAnOption)
      ->type_name("FILE");
  // The transform turns the words "cover" and "contain" into the enum. `default_str` only affects
  // the help text; the real default is the field initializer `kCover`.
  command
      .add_option("--fit", options.fit,
                  "cover: fill each input's rectangle, cropping; contain: show the whole "
                  "picture or clip inside it")
      ->transform(Choice<montage::Fit>({{"cover", montage::Fit::kCover}, {"contain", montage::Fit::kContain}}))
      ->type_name("cover|contain")
      ->default_str("cover");
  command.add_flag("--loop-clips", options.loopClips,
                   "Play a clip again from its start when it ends (default: hold its last frame)");
  command.add_option("--size", options.size, "Frame size (a video in MP4 or WebM takes even sizes)")
      ->check(kFrameSize)
      ->type_name("WxH")
      ->capture_default_str();
  command
      .add_option("--fps", options.fps,
                  "Frames per second (default: " + montage::FormatDouble(montage::kDefaultVideoFps) + " for a video, " +
                      montage::FormatDouble(montage::kDefaultFramesFps) + " for PNG frames)")
      ->check(kPositiveNumber)
      ->type_name("F");
  command.add_option("--seconds", options.seconds, "Running time of the effect")
      ->check(kPositiveNumber)
      ->type_name("S")
      ->capture_default_str();
  // The range gets an empty description so that the help does not repeat the 1..100 already given
  // in the text.
  command
      .add_option("--quality", options.quality,
                  "Video quality from 1 (smallest file) to 100 (best picture); "
                  "default: a good choice for each format")
      ->check(CLI::Range(1, 100).description(""))
      ->type_name("Q");
  command
      .add_option("--audio", options.audio, "Soundtrack for an MP4 or WebM video, cut to its length with a fade-out")
      ->check(kNotAnOption)
      ->type_name("FILE");
  command
      .add_option("--segment", options.segment,
                  "A project only: render segment K of N equal time ranges (cut at keyframes), without sound, for "
                  "'montage-host join' to put together")
      ->check(kSegmentOf)
      ->type_name("K/N");
  command
      .add_option("--out", options.out,
                  "A video file (.mp4, .webm, .gif, .webp), or a folder for PNG frames and a contact sheet (created "
                  "when missing)")
      ->required()
      ->type_name("FILE|DIR");
}

// Zero-pads the index to four digits. For example, k = 7 gives "frame-0007.png", a 14-character
// name, which is the exact shape `RemoveStaleFrames` looks for.
std::string FrameName(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04d.png", k);
  return name;
}

// Removes the frames an earlier, longer render left in `folder`: files named like this
// command's frames (frame-NNNN.png) whose number is `count` or more. Returns how many
// went.
int RemoveStaleFrames(const fs::path& folder, int count) {
  int removed = 0;
  std::error_code error;
  // The error_code overloads stop the loop quietly on any listing error instead of throwing, so a
  // folder that cannot be read removes nothing.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // 14 characters are "frame-" (6), four digits and ".png" (4). The digits are always characters
    // 6 to 9.
    if (name.size() != 14 || !name.starts_with("frame-") || !name.ends_with(".png")) continue;
    const std::string digits = name.substr(6, 4);
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) continue;
    // `stoi` only ever sees four digits here. With `count` = 40, "frame-0039.png" is kept and
    // "frame-0040.png" is removed.
    if (std::stoi(digits) < count) continue;
    std::error_code ignored;
    // A file that cannot be removed is skipped and not counted.
    if (fs::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

// The animation of the chosen template: one input per media file unless --inputs says.
montage::Animation LoadMontage(const RenderOptions& options, const GlobalOptions& globals) {
  // Works on a copy so that `options` stays const and the caller's choice is unchanged.
  TemplateChoice choice = options.choice;
  // With three media files and no `--inputs`, the template gets three inputs. With more files than
  // `kMaxInputs`, it gets `kMaxInputs`. An explicit `--inputs` always wins.
  if (!choice.inputs && !options.media.empty()) {
    choice.inputs = static_cast<int>(std::min<std::size_t>(options.media.size(), montage::kMaxInputs));
  }
  return LoadAnimation(choice, globals);
}

// The plan of the render asked for: `format`, or PNG frames. Its refusals name the
// option concerned; its warnings are printed.
montage::RenderPlan PlanFor(const RenderOptions& options, std::optional<montage::VideoFormat> format) {
  const std::string size = std::to_string(options.size.width) + "x" + std::to_string(options.size.height);
  // Maps the keys that planning refuses on to the option as the user typed it. `--fps` and
  // `--quality` show a bare name when they were not given, since they then have no value to print.
  const std::map<std::string, std::string> named = {
      {"size", "--size " + size},
      {"fps", options.fps ? "--fps " + montage::FormatDouble(*options.fps) : "--fps"},
      {"seconds", "--seconds " + montage::FormatDouble(options.seconds)},
      {"quality", options.quality ? "--quality " + std::to_string(*options.quality) : "--quality"},
      {"audio", "--audio"},
  };
  montage::RenderRequest request;
  request.format = format;
  request.width = options.size.width;
  request.height = options.size.height;
  request.fps = options.fps;
  request.seconds = options.seconds;
  request.quality = options.quality;
  request.audio = options.audio;
  // `PlanRender` runs inside `NamingOptions` with the map above, so a refused value is reported in
  // terms of the command-line option.
  const montage::RenderPlan plan = NamingOptions(named, [&] { return montage::PlanRender(request); });
  for (const std::string& warning : plan.warnings) Warn(warning);
  return plan;
}

// The media are opened from `animation` and sized to the plan's frame before the animation is
// moved into the `Renderer`. Doing this in one expression would risk reading a moved-from
// animation.
montage::Renderer OpenRenderer(montage::Animation animation, const RenderOptions& options,
                               const montage::RenderPlan& plan) {
  std::vector<std::shared_ptr<montage::InputMedia>> media = montage::OpenInputMedia(
      animation, options.media, montage::ClipOptions{options.loopClips, 0, WarnOfMedia}, plan.width, plan.height);
  return montage::Renderer(std::move(animation), std::move(media), montage::RenderSettings{plan.seconds, options.fit});
}

// The plan comes first, so bad options are refused before the template is loaded. The frames and
// the contact sheet go to the staging area, `Commit` moves them in, and frames beyond this
// render's count are then removed.
int RenderFrames(const RenderOptions& options, const GlobalOptions& globals) {
  const montage::RenderPlan plan = PlanFor(options, std::nullopt);
  montage::Animation animation = LoadMontage(options, globals);
  const fs::path& out = options.out;
  // Copied before the animation is moved into the renderer, because the name is still needed for
  // the progress text.
  const std::string name = animation.info.name;
  montage::Renderer renderer = OpenRenderer(std::move(animation), options, plan);
  // The frames are written aside and moved in together: the folder holds one whole
  // render, never a mix of two or half of one.
  montage::OutputFolder folder(out);
  // One image is reused for every frame; `RenderInto` draws each frame over it.
  montage::Image frame(plan.width, plan.height);
  {
    // The progress display is scoped to this block so that it ends before the contact sheet and
    // the summary lines are printed.
    const Progress progress("rendering " + montage::PrintableText(name) + ": frame", plan.frameCount);
    for (int k = 0; k < plan.frameCount; ++k) {
      // An interrupt here leaves the staged frames uncommitted, so the folder keeps its earlier
      // render.
      StopIfInterrupted();
      renderer.RenderInto(frame, plan.FrameTime(k));
      frame.WritePng(folder.Staging() / FrameName(k));
      progress.Step(k + 1);
    }
  }
  // The contact sheet is drawn by the same renderer at the times and thumbnail size the plan
  // chose.
  montage::ContactSheet(renderer, plan.sheet.times, plan.sheet.thumbWidth, plan.sheet.thumbHeight)
      .WritePng(folder.Staging() / "contact-sheet.png");
  StopIfInterrupted();
  folder.Commit();
  // This runs after `Commit` because same-numbered frames are replaced by the new ones. A 60-frame
  // render followed by a 40-frame one leaves frame-0040 to frame-0059, and this removes those 20.
  const int stale = RemoveStaleFrames(out, plan.frameCount);
  std::cout << "wrote " << plan.frameCount << " frames of " << plan.width << "x" << plan.height << " to "
            << montage::PrintableText(out.string()) << " and "
            << montage::PrintableText((out / "contact-sheet.png").string()) << '\n';
  if (stale > 0) std::cout << "removed " << stale << " frame(s) of an earlier, longer render\n";
  return 0;
}

// Follows the same order as `RenderFrames`: plan, load, open the renderer, then make sure the
// folder of the output file exists. A bare name such as "clip.mp4" uses the current directory.
int RenderVideo(const RenderOptions& options, const GlobalOptions& globals, montage::VideoFormat format) {
  const montage::RenderPlan plan = PlanFor(options, format);
  montage::Animation animation = LoadMontage(options, globals);
  const std::string name = animation.info.name;
  montage::Renderer renderer = OpenRenderer(std::move(animation), options, plan);
  PrepareOutputFolder(options.out.has_parent_path() ? options.out.parent_path() : fs::path("."));
  {
    const Progress progress("rendering " + montage::PrintableText(name) + ": frame", plan.frameCount);
    try {
      // The callback moves the progress display by frames done. The interrupt flag lets the
      // encoder stop, and its `Cancelled` is turned into the command's own `Interrupted`.
      montage::RenderVideo(
          options.out, renderer, plan.Video(),
          [&](const montage::VideoProgress& done) { progress.Step(done.framesDone); }, &InterruptRequested());
    } catch (const montage::Cancelled&) {
      throw Interrupted();
    }
  }
  char length[32];
  // The running time is frames over fps: 60 frames at 30 fps print as "2.00".
  std::snprintf(length, sizeof length, "%.2f", plan.frameCount / plan.fps);
  std::cout << "wrote " << montage::PrintableText(options.out.string()) << ": " << montage::VideoFormatName(format)
            << ", " << plan.frameCount << " frames of " << plan.width << "x" << plan.height << " at "
            << montage::FormatDouble(plan.fps) << " fps (" << length << " s)"
            << (plan.sound.Empty() ? "" : " with sound") << '\n';
  return 0;
}

// A project file: its scenes say what a template render's options would.
int RenderProject(const RenderOptions& options, const GlobalOptions& globals) {
  for (const char* name : {"--inputs", "--images", "--fit", "--loop-clips", "--seconds", "--audio"}) {
    if (options.command->count(name) > 0) {
      throw HostError(montage::ErrorKind::kBadValue, std::string(name) + ": a project sets this in its scenes (" +
                                                         options.choice.name + "); edit the project instead");
    }
  }
  OutputOverrides overrides;
  // `options.size` always holds a value (640x360 by default), so it only overrides the project
  // when `--size` was typed. `fps` and `quality` are optional and pass through as they are.
  if (options.command->count("--size") > 0) overrides.size = options.size;
  overrides.fps = options.fps;
  overrides.quality = options.quality;
  return RenderProjectFile(options.choice.name, options.out, overrides, globals, options.segment);
}

// Tries, in order: a project file, a refused `--segment`, a video format known from the extension
// of `--out`, and otherwise a folder of PNG frames.
int Run(const RenderOptions& options, const GlobalOptions& globals) {
  if (IsProjectFile(options.choice.name)) return RenderProject(options, globals);
  if (options.segment) {
    throw HostError(
        montage::ErrorKind::kBadValue,
        "--segment: only a project's video is rendered in segments, not a template's (" + options.choice.name + ")");
  }
  if (const std::optional<montage::VideoFormat> format = montage::VideoFormatFor(options.out)) {
    return RenderVideo(options, globals, *format);
  }
  // A name with another extension is more likely a video format asked for in vain than a
  // folder meant for frames.
  std::error_code error;
  // "out.mov" that is not an existing directory is refused. An existing directory with a dot in
  // its name, such as "shots.v2", is still taken as a frames folder.
  if (options.out.has_extension() && !fs::is_directory(options.out, error)) {
    throw HostError(montage::ErrorKind::kBadValue,
                    "--out " + options.out.string() + ": videos are written as .mp4, .webm, .gif or .webp, and PNG " +
                        "frames into a folder; '" + options.out.extension().string() + "' is neither",
                    {.file = options.out, .field = "format"});
  }
  return RenderFrames(options, globals);
}

}  // namespace

// Binds the option struct, `Define` and `Run` into the "render" subcommand.
const Command kRenderCommand = MakeCommand<RenderOptions, Define, Run>(
    "render", "Write a template's frames as a video file, or as PNG files and a contact sheet");

}  // namespace cli
