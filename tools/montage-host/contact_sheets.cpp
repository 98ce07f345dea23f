// montage-host contact-sheets: one contact sheet for every template found.
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "command.h"
#include "montage/drawing.h"
#include "montage/render_plan.h"
#include "montage/render_video.h"
#include "montage/timeline.h"
#include "support.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The animated previews beside the sheets: small, short and light enough for a README.
constexpr double kPreviewFps = 12;
constexpr double kPreviewSeconds = 3;

// kNone means no timeline chart is written.
enum class Chart { kNone, kPng, kSvg };

// Filled by CLI11 through Define. The defaults are 320x180 sheet frames, 16 frames per sheet, no
// preview and no chart.
struct ContactSheetsOptions {
  fs::path out;
  Size size{320, 180};
  int frames = 16;
  std::string preview;  // a video extension ("gif", "webp", "mp4", "webm"); empty: none
  Size previewSize{320, 180};
  Chart timeline = Chart::kNone;
};

void Define(CLI::App& command, ContactSheetsOptions& options) {
  command.add_option("--out", options.out, "Output folder (created when missing)")->required()->type_name("DIR");
  command.add_option("--size", options.size, "Size of each frame on the sheet")
      ->check(kFrameSize)
      ->type_name("WxH")
      ->capture_default_str();
  // Limited to 1 through SheetPlan::kMaxSheetFrames. description("") keeps the validator's text
  // out of the help.
  command.add_option("--frames", options.frames, "Frames on each sheet, evenly from time 0 to 1")
      ->check(CLI::Range(1, montage::SheetPlan::kMaxSheetFrames).description(""))
      ->capture_default_str();
  // The accepted word is also used as the file extension of each preview and to choose its video
  // format.
  command.add_option("--preview", options.preview, "Also write an animated preview of each template, as FORMAT")
      ->check(CLI::IsMember({"gif", "webp", "mp4", "webm"}).description(""))
      ->type_name("gif|webp|mp4|webm");
  command.add_option("--preview-size", options.previewSize, "Size of the previews")
      ->check(kFrameSize)
      ->type_name("WxH")
      ->capture_default_str();
  command.add_option("--timeline", options.timeline, "Also write the timeline chart of each template, as FORMAT")
      ->transform(Choice<Chart>({{"png", Chart::kPng}, {"svg", Chart::kSvg}}))
      ->type_name("png|svg");
}

// Produces the option as a user would type it, for example ("--size", {320, 180}) gives "--size
// 320x180".
std::string SizeOption(const char* option, Size size) {
  return std::string(option) + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The previews' plan: kPreviewSeconds at kPreviewFps, in the format of --preview; its
// warnings are printed once.
montage::RenderPlan PlanPreviews(const ContactSheetsOptions& options) {
  montage::RenderRequest request;
  // The format is picked from the extension of a made-up file name, for example "preview.webm".
  request.format = montage::VideoFormatFor("preview." + options.preview);
  request.width = options.previewSize.width;
  request.height = options.previewSize.height;
  request.fps = kPreviewFps;
  request.seconds = kPreviewSeconds;
  // PlanRender runs inside NamingOptions, paired with the "--preview-size WxH" text under the key
  // "size".
  const montage::RenderPlan plan = NamingOptions({{"size", SizeOption("--preview-size", options.previewSize)}},
                                                 [&] { return montage::PlanRender(request); });
  // Planned once before the loop, so each warning appears once rather than once per template.
  for (const std::string& warning : plan.warnings) Warn("--preview-size: " + warning);
  return plan;
}

// Writes `base`.<preview> beside the sheet.
fs::path WritePreview(const ContactSheetsOptions& options, const montage::RenderPlan& plan,
                      const montage::Animation& animation, const std::string& base) {
  // The preview shares the sheet's base name, for example base "fade" with --preview gif gives
  // OUT/fade.gif.
  const fs::path file = options.out / (base + "." + options.preview);
  montage::Renderer renderer(animation);
  // The InterruptRequested flag lets a long render stop; the Cancelled it throws is handled in
  // Run.
  montage::RenderVideo(file, renderer, plan.Video(), {}, &InterruptRequested());
  return file;
}

int Run(const ContactSheetsOptions& options, const GlobalOptions& globals) {
  // The sheet size is checked before any plug-in is scanned or any folder is made, so a bad
  // --size/--frames pair fails early.
  NamingOptions({{"size", SizeOption("--size", options.size) + " with --frames " + std::to_string(options.frames)}},
                [&] { montage::CheckContactSheetSize(options.frames, options.size.width, options.size.height); });
  // Planned only when --preview is given, and once for all templates.
  const std::optional<montage::RenderPlan> preview =
      options.preview.empty() ? std::nullopt : std::optional(PlanPreviews(options));
  const montage::PluginCatalog catalog = ScanPlugins(globals);
  PrepareOutputFolder(options.out);
  // File names come from the templates' names, made safe and unique: a plug-in named
  // "../x" or "/abs" must not write outside --out.
  std::set<std::string> taken;
  // Stays 0 unless some template fails. A failing template does not stop the rest.
  int status = 0;
  // The total is the number of templates found.
  const Progress progress("contact sheets:", static_cast<int>(catalog.Templates().size()));
  int done = 0;
  for (const montage::TemplateInfo& info : catalog.Templates()) {
    try {
      // Checked before each template, so an interrupt stops between templates too.
      StopIfInterrupted();
      const montage::Animation animation =
          montage::BuildAnimationOutOfProcess(info, info.defaultInputs, RunnerOptionsOf(globals));
      std::string base = montage::SafeFileName(info.name);
      // For example, three templates whose safe names are all "fade" become "fade", "fade-2" and
      // "fade-3". The suffix is added after SafeFileName.
      for (int n = 2; taken.contains(base); ++n) base = montage::SafeFileName(info.name) + "-" + std::to_string(n);
      taken.insert(base);
      const fs::path file = options.out / (base + ".png");
      montage::Renderer renderer(animation);
      montage::ContactSheet(renderer, montage::VideoFrameTimes(options.frames), options.size.width, options.size.height)
          .WritePng(file);
      std::cout << montage::PrintableText(file.string()) << '\n';
      // The preview is written only after the sheet succeeds, and each file path is printed as it
      // is written.
      if (preview)
        std::cout << montage::PrintableText(WritePreview(options, *preview, animation, base).string()) << '\n';
      if (options.timeline != Chart::kNone) {
        // For example, "fade-timeline.svg" with --timeline svg.
        const fs::path chart = options.out / (base + "-timeline" + (options.timeline == Chart::kPng ? ".png" : ".svg"));
        montage::WriteTimeline(animation, chart);
        std::cout << montage::PrintableText(chart.string()) << '\n';
      }
    } catch (const Interrupted&) {
      // An interrupt is rethrown so the whole command stops, instead of being counted as one
      // template's failure.
      throw;
    } catch (const montage::Cancelled&) {
      // The library's Cancelled becomes Interrupted, so it ends the command the same way.
      throw Interrupted();
    } catch (const montage::HostError& error) {
      // A HostError fails only this template: it is printed with the template's name, the exit
      // status becomes 1, and the loop goes on.
      std::cerr << "montage-host: error: " << montage::PrintableText(info.name) << ": "
                << montage::PrintableText(error.what()) << '\n';
      status = kExitFailure;
    }
    // Steps after both success and failure, so the count reaches the number of templates.
    progress.Step(++done);
  }
  // Plug-ins that failed to load are only warned about here and do not change the status, unlike
  // in list.
  for (const montage::PluginFailure& failure : catalog.Failures()) Warn("skipped " + failure.reason);
  return status;
}

}  // namespace

const Command kContactSheetsCommand = MakeCommand<ContactSheetsOptions, Define, Run>(
    "contact-sheets",
    "Render one contact sheet for every template found, at its default input count (with animated previews and "
    "timeline charts when asked), and print the files");

}  // namespace cli
