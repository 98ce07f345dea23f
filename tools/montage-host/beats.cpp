// montage-host beats: the tempo, beats and bars of a song, for people checking a song
// before cutting a video to it.
#include "montage/beats.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "command.h"
#include "support.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The three outputs that --format chooses between; kTable is the default.
enum class Format { kTable, kJson, kCsv };

// Filled by CLI11 through Define before Run sees it; song has no default and is required.
struct BeatsOptions {
  fs::path song;
  Format format = Format::kTable;
};

void Define(CLI::App& command, BeatsOptions& options) {
  command.add_option("song", options.song, "A song: any file FFmpeg reads with sound")
      ->required()
      ->check(kNotAnOption)
      ->type_name("SONG");
  // Choice maps the word to the enum. default_str only sets the help text, so the real default is
  // the member initializer kTable.
  command.add_option("--format", options.format, "table, json or csv")
      ->transform(Choice<Format>({{"table", Format::kTable}, {"json", Format::kJson}, {"csv", Format::kCsv}}))
      ->type_name("FORMAT")
      ->default_str("table");
}

// Seconds to the millisecond and a little more: what a person compares beats by.
std::string Seconds(double seconds) {
  // Four decimal places, for example 1.23456 becomes "1.2346".
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", seconds);
  return text;
}

int Run(const BeatsOptions& options, const GlobalOptions& /*globals*/) {
  // The analysis goes through montage::DefaultBeatCache() rather than a cache of its own.
  const montage::BeatAnalysis beats = montage::SongBeats(options.song, montage::DefaultBeatCache());
  // A beat counts as a downbeat only when its time equals a downbeat time exactly. binary_search
  // needs beats.downbeats sorted ascending.
  const auto isDownbeat = [&](double at) { return std::ranges::binary_search(beats.downbeats, at); };
  switch (options.format) {
    case Format::kJson: {
      // ValidUtf8 is needed because nlohmann::json's dump throws on invalid UTF-8, and a file path
      // may hold arbitrary bytes.
      nlohmann::json document = {{"song", montage::ValidUtf8(options.song.string())},
                                 {"seconds", beats.seconds},
                                 {"tempo", beats.tempo},
                                 {"regularity", beats.regularity},
                                 {"steady", beats.steady},
                                 {"beats", beats.beats},
                                 {"downbeats", beats.downbeats}};
      std::cout << document.dump(2) << '\n';
      break;
    }
    case Format::kCsv:
      std::cout << "beat,seconds,downbeat\n";
      // CSV numbers beats from 0, while the table numbers them from 1. CSV lists the beats even
      // when the beat is not steady.
      for (std::size_t k = 0; k < beats.beats.size(); ++k) {
        std::cout << k << ',' << Seconds(beats.beats[k]) << ',' << (isDownbeat(beats.beats[k]) ? 1 : 0) << '\n';
      }
      break;
    case Format::kTable: {
      std::cout << montage::PrintableText(options.song.string()) << ": " << montage::FormatDouble(beats.seconds)
                << " s, ";
      // Tempo and counts are printed only for a steady beat. Otherwise the regularity is shown
      // instead, with Seconds' four decimals.
      if (beats.steady) {
        char tempo[32];
        // One decimal, for example 120.04 becomes "120.0".
        std::snprintf(tempo, sizeof tempo, "%.1f", beats.tempo);
        std::cout << tempo << " beats a minute, " << beats.beats.size() << " beats in " << beats.downbeats.size()
                  << " bars\n";
      } else {
        std::cout << "no steady beat (regularity " << Seconds(beats.regularity) << "): a video is not cut to it\n";
      }
      std::vector<std::vector<std::string>> rows = {{"BEAT", "SECONDS", "BAR"}};
      // Counts the downbeats seen so far, so bars are numbered from 1 in beat order.
      std::size_t bar = 0;
      // With an unsteady beat the loop adds no rows, leaving only the header.
      for (std::size_t k = 0; beats.steady && k < beats.beats.size(); ++k) {
        const bool down = isDownbeat(beats.beats[k]);
        // For example, downbeats on beats 1 and 5 give BAR "1" and "2" on those rows and a blank
        // cell on the others.
        rows.push_back({std::to_string(k + 1), Seconds(beats.beats[k]), down ? std::to_string(++bar) : ""});
      }
      // A table holding only its header is not printed, which happens with an unsteady beat or no
      // beats.
      if (rows.size() > 1) PrintTable(rows);
      break;
    }
  }
  return 0;
}

}  // namespace

const Command kBeatsCommand = MakeCommand<BeatsOptions, Define, Run>(
    "beats", "Print a song's tempo, beats and bars, and whether its beat is steady");

}  // namespace cli
