// montage-host make: the one-line montage. The media are arranged into a project
// (montage/arrange.h), which is rendered and, when asked, saved.
#include <iostream>

#include "command.h"
#include "montage/arrange.h"
#include "montage/beats.h"
#include "montage/clips.h"
#include "montage/pictures.h"
#include "montage/project_plan.h"
#include "montage/songs.h"
#include "projects.h"
#include "support.h"

namespace cli {

namespace fs = std::filesystem;
using montage::HostError;

namespace {

// Fields start empty or at their defaults and are filled by CLI11 from the options bound in
// Define; an empty optional means the option was not given, and Run then falls back to a folder
// title or leaves fps and quality unset in the project.
struct MakeOptions {
  std::vector<fs::path> media;
  std::optional<fs::path> audio;
  double audioStart = 0;
  std::optional<std::string> title;
  Size size{1280, 720};
  std::optional<double> fps;
  std::optional<int> quality;
  montage::Sync sync = montage::Sync::kNone;
  std::uint32_t seed = 1;
  fs::path out;
  std::optional<fs::path> save;
};

void Define(CLI::App& command, MakeOptions& options) {
  // Required and taking several values; kNotAnOption refuses a value starting with '-', so "make
  // a.jpg --fps 1" cannot take "--fps" as a file.
  command
      .add_option("media", options.media,
                  "Pictures and clips, or folders of them; shown in the order they were taken (then by name)")
      ->required()
      ->check(kNotAnOption)
      ->type_name("MEDIA");
  command.add_option("--audio", options.audio, "A song: the video is fitted to end with it")->type_name("SONG");
  command.add_option("--audio-start", options.audioStart, "Second of the song the video starts at")
      ->check(CLI::NonNegativeNumber.description(""))
      ->type_name("S")
      ->capture_default_str();
  // Choice turns "none" or "beats" into the enum's number as text for CLI11 to read. default_str
  // gives help the name, since capture_default_str would show that number.
  command
      .add_option("--sync", options.sync,
                  "beats: cut the scenes to the song's beats, in whole bars, and move the templates' moments onto "
                  "beats")
      ->transform(Choice<montage::Sync>({{"none", montage::Sync::kNone}, {"beats", montage::Sync::kBeats}}))
      ->type_name("SYNC")
      ->default_str("none");
  command.add_option("--title", options.title, "Text of the opening title (default: the media's folder name)")
      ->type_name("TEXT");
  command.add_option("--size", options.size, "Frame size of the video")
      ->check(kFrameSize)
      ->type_name("WxH")
      ->capture_default_str();
  command.add_option("--fps", options.fps, "Frames per second (default: 30)")->check(kPositiveNumber)->type_name("F");
  command.add_option("--quality", options.quality, "Video quality from 1 (smallest file) to 100 (best picture)")
      ->check(CLI::Range(1, 100).description(""))
      ->type_name("Q");
  command.add_option("--seed", options.seed, "Another number gives another choice of templates")
      ->type_name("N")
      ->capture_default_str();
  command.add_option("--out", options.out, "The video file (.mp4, .webm, .gif, .webp)")->required()->type_name("FILE");
  command.add_option("--save", options.save, "Also write the project it made, to change and render again")
      ->type_name("P.montage.json");
}

// Whether a file in a folder given is a picture or a clip (other files are passed over).
bool IsMedia(const fs::path& file) {
  // Pictures are recognised by IsPictureFile; anything else counts as a clip only if ReadClipInfo
  // reads it. A HostError means "not media", and any other exception still propagates.
  if (montage::IsPictureFile(file)) return true;
  try {
    (void)montage::ReadClipInfo(file);
    return true;
  } catch (const HostError&) {
    return false;
  }
}

// The pictures and clips the arguments name: files as given, folders' media files.
std::vector<fs::path> CollectMedia(const std::vector<fs::path>& arguments) {
  // Files named directly are kept without the IsMedia test, while folder entries must pass it.
  // Folders are read one level deep, not recursively.
  std::vector<fs::path> files;
  for (const fs::path& argument : arguments) {
    std::error_code error;
    // The error_code overloads make a missing path test false instead of throwing; the non-file
    // case then reports it as kCannotRead.
    if (!fs::is_directory(argument, error)) {
      if (!fs::is_regular_file(argument, error)) {
        throw HostError(montage::ErrorKind::kCannotRead, "cannot read " + argument.string() + ": no such file",
                        {.file = argument});
      }
      files.push_back(argument);
      continue;
    }
    std::vector<fs::path> found;
    // Stops at the first error from opening, stepping or testing an entry, because the loop
    // condition checks `error`, which the check after the loop then reports.
    for (fs::directory_iterator it(argument, error), end; !error && it != end; it.increment(error)) {
      // Names starting with "." are skipped. A failing is_regular_file sets `error`, which ends
      // the loop.
      if (!it->is_regular_file(error) || it->path().filename().string().starts_with(".")) continue;
      if (IsMedia(it->path())) found.push_back(it->path());
    }
    if (error) {
      throw HostError(montage::ErrorKind::kCannotRead,
                      "cannot read folder " + argument.string() + ": " + error.message(), {.file = argument});
    }
    files.insert(files.end(), found.begin(), found.end());
  }
  // One ordering over all the files together, so the order of the arguments is not kept.
  return montage::OrderByTakenTime(std::move(files));
}

// The folder a title is named after: the media's common folder.
std::string FolderTitle(const std::vector<fs::path>& arguments) {
  // Only the first argument names the title. For "/media/trip/", the trailing separator leaves no
  // filename, so the parent "/media/trip" gives "trip". For "/media/trip/a.jpg" the file's folder
  // gives "trip" too. Either way the result is "Trip".
  const fs::path first = fs::absolute(arguments.front()).lexically_normal();
  const fs::path folder = fs::is_directory(first) ? first : first.parent_path();
  std::string name = (folder.has_filename() ? folder : folder.parent_path()).filename().string();
  // Only the first byte goes through toupper, and an empty name stays empty.
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

int Run(const MakeOptions& options, const GlobalOptions& globals) {
  const std::vector<fs::path> media = CollectMedia(options.media);
  // Possible when every argument is a folder with no media in it.
  if (media.empty()) {
    throw HostError(montage::ErrorKind::kBadValue, "no pictures or clips found in what was given");
  }
  // Paths in the project start from where it is saved, or are absolute when it is not.
  const fs::path project =
      options.save.value_or(fs::current_path() / ("montage" + std::string(montage::kProjectExtension)));
  const fs::path base = fs::absolute(project).parent_path();
  // With --save "out/p.montage.json", run in /w, the file "photos/a.jpg" is stored as
  // "../photos/a.jpg"; without --save it is stored as "/w/photos/a.jpg".
  const auto named = [&](const fs::path& file) {
    return options.save ? fs::absolute(file).lexically_relative(base).string() : fs::absolute(file).string();
  };
  montage::ArrangeRequest request;
  for (const fs::path& file : media) request.media.push_back(named(file));
  // The argument of value_or is computed even when --title was given, so FolderTitle always runs.
  request.title = options.title.value_or(FolderTitle(options.media));
  if (options.audio) {
    request.song = named(*options.audio);
    request.songStart = options.audioStart;
    // Read through the path as given, not the stored name, because that name may be relative to
    // the save folder.
    request.songSeconds = montage::ReadSongInfo(*options.audio).seconds;
  }
  request.sync = options.sync == montage::Sync::kBeats;
  if (request.sync && options.audio) {
    // Without a steady beat the lengths stay as they are; the plan warns.
    const montage::BeatAnalysis beats = montage::SongBeats(*options.audio, montage::DefaultBeatCache());
    // One bar is kBeatsPerBar beats at `tempo` beats a minute. At tempo 120, a bar is kBeatsPerBar
    // * 60 / 120, half of kBeatsPerBar seconds.
    if (beats.steady) request.barSeconds = montage::kBeatsPerBar * 60 / beats.tempo;
  }
  request.seed = options.seed;
  request.width = options.size.width;
  request.height = options.size.height;
  montage::Project arranged = montage::ArrangeProject(request, ScanPlugins(globals).Templates());
  // Set after arranging, so the command line always decides these. An unset option leaves the
  // field empty.
  arranged.output.fps = options.fps;
  arranged.output.quality = options.quality;
  // Written before rendering, so the project file is there even if the render then fails.
  if (options.save) {
    montage::WriteProject(arranged, *options.save);
    std::cout << "saved the project as " << options.save->string() << '\n';
  }
  // `project` is the saved path or the made-up one in the current folder; its folder is where the
  // relative names from `named` start.
  return RenderProjectTo(arranged, project, options.out, globals);
}

}  // namespace

const Command kMakeCommand = MakeCommand<MakeOptions, Define, Run>(
    "make", "Make a montage video from pictures and clips in one step, fitted to a song when given one");

}  // namespace cli
