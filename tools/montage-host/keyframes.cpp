// montage-host keyframes: a template's settings for N inputs, as a table, JSON or CSV.
#include <iostream>

#include "command.h"
#include "support.h"

namespace cli {

namespace {

// The three outputs that --format chooses between; kTable is the default.
enum class Format { kTable, kJson, kCsv };

// Filled by CLI11 through Define: the template choice and the format.
struct KeyFramesOptions {
  TemplateChoice choice;
  Format format = Format::kTable;
};

void Define(CLI::App& command, KeyFramesOptions& options) {
  AddTemplateOptions(command, options.choice);
  // AddTemplateOptions is called first and adds the template options; this adds only --format.
  command.add_option("--format", options.format, "table, json or csv; json and csv keep every double exact")
      ->transform(Choice<Format>({{"table", Format::kTable}, {"json", Format::kJson}, {"csv", Format::kCsv}}))
      ->type_name("FORMAT")
      ->default_str("table");
}

// Prints a heading line with the display name and input count, then one row per keyframe of each
// input.
void PrintTableOf(const montage::Animation& animation) {
  std::cout << montage::PrintableText(animation.info.displayName) << ": " << animation.inputCount << " inputs\n";
  std::vector<std::vector<std::string>> rows = {
      {"INPUT", "KEY", "TIME", "POSX", "POSY", "SCALE", "OPACITY", "ROTATION", "AUX0", "AUX1", "AUX2"}};
  for (std::size_t index = 0; index < animation.settings.size(); ++index) {
    const std::vector<KeyFrame>& frames = animation.settings[index];
    // An input with no keyframes still gets one row, with "-" as KEY and three cells in all.
    if (frames.empty()) rows.push_back({std::to_string(index), "-", "no keyframes"});
    for (std::size_t k = 0; k < frames.size(); ++k) {
      const KeyFrame& f = frames[k];
      // INPUT is the index into animation.settings, and KEY is the keyframe's index within that
      // input. Aux1 and Aux2 use std::to_string rather than FormatDouble.
      rows.push_back({std::to_string(index), std::to_string(k), montage::FormatDouble(f.Time),
                      montage::FormatDouble(f.PosX), montage::FormatDouble(f.PosY), montage::FormatDouble(f.Scale),
                      montage::FormatDouble(f.Opacity), montage::FormatDouble(f.Rotation),
                      montage::FormatDouble(f.Aux0), std::to_string(f.Aux1), std::to_string(f.Aux2)});
    }
  }
  PrintTable(rows);
}

int Run(const KeyFramesOptions& options, const GlobalOptions& globals) {
  // LoadAnimation chooses and builds the template from options.choice and the global options.
  const montage::Animation animation = LoadAnimation(options.choice, globals);
  switch (options.format) {
    case Format::kJson:
      // JSON and CSV are written straight to standard output by the library writers; only the
      // table is formatted here.
      montage::WriteKeyFramesJson(std::cout, animation);
      break;
    case Format::kCsv:
      montage::WriteKeyFramesCsv(std::cout, animation);
      break;
    case Format::kTable:
      PrintTableOf(animation);
      break;
  }
  return 0;
}

}  // namespace

const Command kKeyFramesCommand =
    MakeCommand<KeyFramesOptions, Define, Run>("keyframes", "Print a template's keyframes for N inputs");

}  // namespace cli
