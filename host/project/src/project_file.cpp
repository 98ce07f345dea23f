// Project files: JSON read with the path of every value kept for messages, and written
// back with defaults left out.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "montage/export.h"
#include "montage/limits.h"
#include "montage/output_file.h"
#include "montage/project.h"
#include "montage/text.h"

namespace montage {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Project files are small: a larger one is not a project.
constexpr std::uintmax_t kMaxProjectBytes = 16 * 1024 * 1024;

// How many single-character edits turn `a` into `b` (for "did you mean").
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Keeps one row of the edit-distance table: row[j] is the cost of turning the first i-1
  // characters of `a` into the first j of `b`, and it starts as j insertions from an empty `a`.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` holds the previous row's value at j-1, saved before this pass overwrites it.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // Letters compare without case, so "Fade" and "fade" are at distance 0 and a wrongly
      // capitalised key still finds its field.
      const bool same =
          std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      // Deletion, insertion or substitution (free when the letters match), whichever is cheapest;
      // "fps" against "fsp" comes to 2.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Names a JSON type in words for messages; every kind not listed, including all the number kinds,
// falls to the default "a number".
std::string TypeName(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "true or false";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

// One JSON object of the file being read: its fields are taken one by one with their
// type checked, and whatever is left at the end is an unknown field.
class Reader {
 public:
  // Refuses a value that is not an object, so every Reader wraps an object; `name` and `object`
  // are kept by reference and must outlive the Reader and its copies.
  Reader(const std::string& name, const json& object, std::string path)
      : name_(name), object_(object), path_(std::move(path)) {
    if (!object_.is_object()) Fail(path_, "must be an object, not " + TypeName(object_));
  }

  // Every message starts with the file name, then the field path when there is one, as in "p.json:
  // scenes[2].seconds: ..."; the path is also recorded in the error for callers.
  [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
    const std::string where = path.empty() ? "" : path + ": ";
    throw HostError(ErrorKind::kBadValue, name_ + ": " + where + what, {.file = name_, .field = path});
  }

  // At the top level (empty path) the key stands alone, so "version" rather than ".version".
  [[nodiscard]] std::string PathOf(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }
  [[nodiscard]] const std::string& Name() const { return name_; }

  // The field `key` when present, after its type is checked by `want`.
  const json* Take(std::string_view key) {
    // Every key asked for is recorded, found or not, so Finish accepts it and can suggest it; a
    // key the code never asks for stays unknown.
    known_.emplace_back(key);
    const auto found = object_.find(std::string(key));
    return found == object_.end() ? nullptr : &*found;
  }

  // Absent gives nullopt; present, it must be a finite number in [low, high], or in (low, high]
  // with lowOpen, where a value of 0 against low 0 fails as "0 is out of range (more than 0)".
  std::optional<double> Number(std::string_view key, double low, double high, bool lowOpen = false) {
    const json* value = Take(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_number()) Fail(PathOf(key), "must be a number, not " + TypeName(*value));
    const double number = value->get<double>();
    if (!std::isfinite(number) || number < low || number > high || (lowOpen && number == low)) {
      std::string range = (lowOpen ? "more than " : "from ") + FormatDouble(low);
      // An upper bound equal to the largest double stands for no limit and is left out of the
      // message.
      range += high == std::numeric_limits<double>::max() ? "" : (lowOpen ? ", at most " : " to ") + FormatDouble(high);
      Fail(PathOf(key), FormatDouble(number) + " is out of range (" + range + ")");
    }
    return number;
  }

  std::optional<int> Integer(std::string_view key, int low, int high) {
    const json* value = Take(key);
    if (value == nullptr) return std::nullopt;
    // Only JSON integers pass: 3.0 is stored as a float and is refused, and Shown prints it as
    // written, so the message says "not 3.0".
    if (!value->is_number_integer()) Fail(PathOf(key), "must be a whole number, not " + Shown(*value));
    // Read as 64 bits so a value beyond int is range-checked before the narrowing cast at the
    // return.
    const auto number = value->get<std::int64_t>();
    if (number < low || number > high) {
      Fail(PathOf(key),
           std::to_string(number) + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
    }
    return static_cast<int>(number);
  }

  std::optional<std::string> String(std::string_view key, bool mayBeEmpty = true) {
    const json* value = Take(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) Fail(PathOf(key), "must be a string, not " + TypeName(*value));
    std::string text = value->get<std::string>();
    // With mayBeEmpty false, "" is an error; a missing field is still nullopt, so a required field
    // must also be tested for absence by the caller.
    if (!mayBeEmpty && text.empty()) Fail(PathOf(key), "must not be empty");
    return text;
  }

  std::optional<bool> Boolean(std::string_view key) {
    const json* value = Take(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_boolean()) Fail(PathOf(key), "must be true or false, not " + TypeName(*value));
    return value->get<bool>();
  }

  // One of `choices` by its name.
  template <class T>
  std::optional<T> Choice(std::string_view key, const std::vector<std::pair<std::string, T>>& choices) {
    // Names match exactly, case included, unlike the case-blind suggestions of Finish.
    const std::optional<std::string> text = String(key);
    if (!text) return std::nullopt;
    for (const auto& [name, value] : choices) {
      if (name == *text) return value;
    }
    std::string names;
    // The message lists the choices in table order, as in "not one of cut, crossfade, fade".
    for (const auto& choice : choices) names += (names.empty() ? "" : ", ") + choice.first;
    Fail(PathOf(key), "'" + ValidUtf8(*text) + "' is not one of " + names);
  }

  // Refuses the fields that were not taken, naming the nearest known one.
  void Finish() const {
    // Fails on the first field that no Take asked for; with several, the object's iteration order
    // decides which one is named.
    for (const auto& [key, value] : object_.items()) {
      if (std::ranges::find(known_, key) != known_.end()) continue;
      std::string nearest;
      std::size_t best = std::numeric_limits<std::size_t>::max();
      for (const std::string& known : known_) {
        const std::size_t distance = EditDistance(key, known);
        // On a tie the key asked for earliest is kept.
        if (distance < best) best = distance, nearest = known;
      }
      std::string message = "unknown field '" + ValidUtf8(key) + "'";
      // A suggestion is made only within 2 edits, or a third of the key's length for long keys:
      // "volum" (distance 1) gets "did you mean 'volume'", while a key far from all known ones
      // gets the full list instead.
      if (best <= std::max<std::size_t>(2, key.size() / 3))
        message += "; did you mean '" + nearest + "'?";
      else
        message += "; the fields here are: " + Known();
      Fail(PathOf(key), message);
    }
  }

 private:
  // Numbers are shown as written, other values by their type name.
  static std::string Shown(const json& value) { return value.is_number() ? value.dump() : TypeName(value); }
  [[nodiscard]] std::string Known() const {
    std::string list;
    for (const std::string& known : known_) list += (list.empty() ? "" : ", ") + known;
    return list;
  }

  // References into the caller's data: copies of a Reader share the name and object but each keeps
  // its own known_ list.
  const std::string& name_;
  const json& object_;
  std::string path_;
  // Keys asked for so far, in asking order; Finish treats every other key as unknown.
  std::vector<std::string> known_;
};

std::optional<Colour> ParseColour(std::string_view text) {
  // Accepts exactly '#' and six hex digits of either case; "#FF8000" gives red 255, green 128,
  // blue 0, and the alpha is always 255.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  unsigned value = 0;
  for (char c : text.substr(1)) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                  : -1;
    if (digit < 0) return std::nullopt;
    // After six digits value is at most 0xFFFFFF, so the shifts and casts below pick out its three
    // bytes.
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return Colour{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                static_cast<std::uint8_t>(value), 255};
}

std::string ColourText(Colour colour) {
  char text[8];
  // The 8-byte buffer holds '#', six digits and the terminator; digits are written lower case, so
  // "#FF8000" read and written back becomes "#ff8000".
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  return text;
}

std::optional<Colour> ReadColour(Reader& reader, std::string_view key) {
  const std::optional<std::string> text = reader.String(key);
  if (!text) return std::nullopt;
  const std::optional<Colour> colour = ParseColour(*text);
  // A string that is not #rrggbb fails with the field's path; an absent field stays nullopt.
  if (!colour) reader.Fail(reader.PathOf(key), "'" + ValidUtf8(*text) + "' is not a colour written as #rrggbb");
  return colour;
}

constexpr double kNoLimit = std::numeric_limits<double>::max();

// The same name tables serve reading (Choice) and writing (the name functions and NameOf), so the
// words read and the words written match.
const std::vector<std::pair<std::string, TransitionKind>> kTransitionKinds = {
    {"cut", TransitionKind::kCut}, {"crossfade", TransitionKind::kCrossfade}, {"fade", TransitionKind::kFade}};
const std::vector<std::pair<std::string, Sync>> kSyncs = {{"none", Sync::kNone}, {"beats", Sync::kBeats}};
const std::vector<std::pair<std::string, Fit>> kFits = {{"cover", Fit::kCover}, {"contain", Fit::kContain}};

template <class T>
std::string NameOf(const std::vector<std::pair<std::string, T>>& choices, T value) {
  for (const auto& [name, choice] : choices) {
    if (choice == value) return name;
  }
  // A value missing from the table gives an empty name.
  return {};
}

}  // namespace

std::string_view TransitionKindName(TransitionKind kind) {
  for (const auto& [name, value] : kTransitionKinds) {
    if (value == kind) return name;
  }
  // A kind missing from the table is named "cut".
  return "cut";
}

std::string_view SyncName(Sync sync) {
  for (const auto& [name, value] : kSyncs) {
    if (value == sync) return name;
  }
  // A value missing from the table is named "none".
  return "none";
}

namespace {

ProjectOutput ReadOutput(Reader reader) {
  ProjectOutput output;
  // Without "size" the width and height of a default ProjectOutput stay.
  if (const std::optional<std::string> size = reader.String("size")) {
    int width = 0;
    int height = 0;
    char end = 0;
    // "%dx%d%c" returns 2 only when nothing follows the height: "1920x1080" passes, "1920x1080p"
    // fills `end` and returns 3, "1920" returns 1; both sides must also be 1 to kMaxFrameSide.
    if (std::sscanf(size->c_str(), "%dx%d%c", &width, &height, &end) != 2 || width < 1 || height < 1 ||
        width > kMaxFrameSide || height > kMaxFrameSide) {
      reader.Fail(reader.PathOf("size"), "'" + ValidUtf8(*size) + "' is not a size WIDTHxHEIGHT of 1 to " +
                                             std::to_string(kMaxFrameSide) + " pixels a side");
    }
    output.width = width;
    output.height = height;
  }
  // fps must be above 0 with no upper limit; absent, it stays nullopt and PlanProject picks a
  // default.
  output.fps = reader.Number("fps", 0, kNoLimit, true);
  output.quality = reader.Integer("quality", 1, 100);
  // Runs after every field is taken, so any key left over in "output" is reported as unknown.
  reader.Finish();
  return output;
}

ProjectSoundtrack ReadSoundtrack(Reader reader) {
  ProjectSoundtrack soundtrack;
  // The file is required and non-empty; the other fields, when absent, keep the values of a
  // default ProjectSoundtrack, which ProjectText leaves out when writing.
  const std::optional<std::string> file = reader.String("file", false);
  if (!file) reader.Fail(reader.PathOf("file"), "is missing: the song's file");
  soundtrack.file = *file;
  soundtrack.start = reader.Number("start", 0, kNoLimit).value_or(soundtrack.start);
  soundtrack.volume = reader.Number("volume", 0, 1).value_or(soundtrack.volume);
  soundtrack.fadeOut = reader.Number("fadeOut", 0, kNoLimit).value_or(soundtrack.fadeOut);
  reader.Finish();
  return soundtrack;
}

Transition ReadTransition(Reader reader) {
  Transition transition;
  const std::optional<TransitionKind> kind = reader.Choice("kind", kTransitionKinds);
  if (!kind) reader.Fail(reader.PathOf("kind"), "is missing: cut, crossfade or fade");
  transition.kind = *kind;
  // Taken before the kind is tested, so Finish accepts "seconds" in every case; a cut allows it
  // only when absent or 0, a crossfade or fade needs it above 0.
  const std::optional<double> seconds = reader.Number("seconds", 0, kNoLimit);
  if (transition.kind == TransitionKind::kCut) {
    if (seconds.value_or(0) != 0) reader.Fail(reader.PathOf("seconds"), "a cut takes no time");
  } else {
    if (!seconds || *seconds == 0) reader.Fail(reader.PathOf("seconds"), "is missing: how long the transition takes");
    transition.seconds = *seconds;
  }
  if (const std::optional<Colour> colour = ReadColour(reader, "colour")) {
    // Only a fade may carry a colour; a cut or crossfade with one is refused.
    if (transition.kind != TransitionKind::kFade) reader.Fail(reader.PathOf("colour"), "only a fade has a colour");
    transition.colour = *colour;
  }
  reader.Finish();
  return transition;
}

Scene ReadScene(Reader reader, std::size_t index) {
  Scene scene;
  // Both keys are read before either is checked, so both count as known and a conflict gets its
  // own message rather than "unknown field".
  const std::optional<std::string> templateName = reader.String("template", false);
  const std::optional<std::string> title = reader.String("title");
  if (templateName && title) {
    reader.Fail(reader.PathOf("title"), "a scene is a template or a title card, not both");
  }
  if (!templateName && !title) {
    reader.Fail(reader.PathOf("template"), "is missing: a scene needs a \"template\" or a \"title\"");
  }
  // Each branch takes only its own kind's fields, so a template scene with "subtitle" or a title
  // scene with "media" fails in Finish as an unknown field.
  if (templateName) {
    scene.templateName = *templateName;
    if (const json* media = reader.Take("media")) {
      const std::string path = reader.PathOf("media");
      if (!media->is_array()) reader.Fail(path, "must be a list of files, not " + TypeName(*media));
      // Each entry must be a non-empty string; errors point at the entry, as in
      // "scenes[1].media[3]"; an entry may be a name or a pattern for ExpandMedia.
      for (std::size_t k = 0; k < media->size(); ++k) {
        const json& file = (*media)[k];
        const std::string at = path + "[" + std::to_string(k) + "]";
        if (!file.is_string()) reader.Fail(at, "must be a file name, not " + TypeName(file));
        if (file.get_ref<const std::string&>().empty()) reader.Fail(at, "must not be empty");
        scene.media.push_back(file.get<std::string>());
      }
    }
    scene.inputs = reader.Integer("inputs", 1, kMaxInputs);
    scene.fit = reader.Choice("fit", kFits).value_or(scene.fit);
    scene.loopClips = reader.Boolean("loopClips").value_or(false);
  } else {
    scene.title = *title;
    scene.subtitle = reader.String("subtitle").value_or("");
    // A background that parses as #rrggbb is a plain colour; any other non-empty string is kept as
    // a file name, so "#12345" becomes a file name, not an error.
    if (const std::optional<std::string> background = reader.String("background", false)) {
      if (const std::optional<Colour> colour = ParseColour(*background))
        scene.colour = *colour;
      else
        scene.background = *background;
    }
  }
  // Absent seconds stay nullopt so a length is chosen when planning; present, they must be above
  // 0.
  scene.seconds = reader.Number("seconds", 0, kNoLimit, true);
  scene.clipSound = reader.Number("clipSound", 0, 1).value_or(0);
  scene.sync = reader.Choice("sync", kSyncs);
  if (const json* transition = reader.Take("transition")) {
    const std::string path = reader.PathOf("transition");
    // The first scene cannot have a transition, since no scene comes before it.
    if (index == 0) reader.Fail(path, "the first scene has no scene before it to pass from");
    // The nested object gets its own Reader, with path "scenes[k].transition" and its own
    // unknown-field check.
    scene.transition = ReadTransition(Reader(reader.Name(), *transition, path));
  }
  reader.Finish();
  return scene;
}

// "NAME:LINE:COLUMN" of the byte at `offset` (1-based) of `text`.
std::string Position(std::string_view text, std::size_t offset) {
  // Offsets past the end are clamped to just after the last byte, so an error at the end of input
  // still gets a position.
  offset = std::min(offset, text.size() + 1);
  std::size_t line = 1;
  std::size_t column = 1;
  // Counts every byte before `offset`: for "{\n  x" and offset 5 that is '{', a newline and two
  // spaces, giving "2:3"; a multi-byte UTF-8 character advances the column by each of its bytes.
  for (std::size_t k = 0; k + 1 < offset; ++k) {
    if (text[k] == '\n')
      ++line, column = 1;
    else
      ++column;
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

}  // namespace

Project ParseProject(std::string_view text, const std::string& name) {
  json document;
  try {
    document = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& error) {
    // nlohmann's message is "[json.exception.parse_error.101] parse error at line L,
    // column C: what"; the part after the position is what a person needs.
    std::string what = error.what();
    const std::size_t colon = what.find(": ", what.find("parse error"));
    what = colon == std::string::npos ? what : what.substr(colon + 2);
    throw HostError(ErrorKind::kBadValue, name + ":" + Position(text, error.byte) + ": not valid JSON: " + what,
                    {.file = name});
  }
  Reader reader(name, document, "");
  // The version is checked before any other field, so a file of another version is refused for
  // that reason rather than for a field it may spell differently.
  const json* version = reader.Take("version");
  if (version == nullptr)
    reader.Fail("version", "is missing: this build reads version " + std::to_string(kProjectVersion));
  // It must be an integer equal to kProjectVersion; 1.0 (a float) or a string is refused like a
  // wrong number.
  if (!version->is_number_integer() || version->get<std::int64_t>() != kProjectVersion) {
    reader.Fail("version", (version->is_number() ? version->dump() : TypeName(*version)) +
                               " is not a version this build reads (it reads version " +
                               std::to_string(kProjectVersion) + "; a newer montage-host may read it)");
  }
  Project project;
  // Absent output or soundtrack keep the Project defaults; each present one is read by a Reader
  // with its own path prefix.
  if (const json* output = reader.Take("output")) project.output = ReadOutput(Reader(name, *output, "output"));
  if (const json* soundtrack = reader.Take("soundtrack")) {
    project.soundtrack = ReadSoundtrack(Reader(name, *soundtrack, "soundtrack"));
  }
  project.sync = reader.Choice("sync", kSyncs).value_or(Sync::kNone);
  const json* scenes = reader.Take("scenes");
  if (scenes == nullptr) reader.Fail("scenes", "is missing: a project has a list of scenes");
  if (!scenes->is_array()) reader.Fail("scenes", "must be a list of scenes, not " + TypeName(*scenes));
  // The scene list must be a non-empty array; each scene is read with its index so the first one
  // can refuse a transition.
  if (scenes->empty()) reader.Fail("scenes", "is empty: a project has at least one scene");
  for (std::size_t k = 0; k < scenes->size(); ++k) {
    project.scenes.push_back(ReadScene(Reader(name, (*scenes)[k], "scenes[" + std::to_string(k) + "]"), k));
  }
  // Runs last, after each nested object has passed its own Finish.
  reader.Finish();
  return project;
}

Project ReadProject(const fs::path& file) {
  std::error_code error;
  const auto cannotRead = [&](const std::string& reason) {
    throw HostError(ErrorKind::kCannotRead, "cannot read project " + file.string() + ": " + reason, {.file = file});
  };
  // A folder gives "not a file", a missing path "No such file or directory", a failed check the
  // error's own message.
  if (!fs::is_regular_file(file, error))
    cannotRead(error ? error.message() : fs::exists(file) ? "not a file" : "No such file or directory");
  const std::uintmax_t size = fs::file_size(file, error);
  if (error) cannotRead(error.message());
  // Too large is a bad value, not a read failure, and is refused before anything is read: 16 MiB
  // passes, one byte more does not.
  if (size > kMaxProjectBytes) {
    throw HostError(ErrorKind::kBadValue,
                    "project " + file.string() + " is " + std::to_string(size) + " bytes; a project file is at most " +
                        std::to_string(kMaxProjectBytes / (1024 * 1024)) + " MiB",
                    {.file = file});
  }
  // Binary mode passes the bytes to the parser and to Position without newline translation.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) cannotRead("read failed");
  // The path as a string becomes the name at the head of every message.
  return ParseProject(text.str(), file.string());
}

std::string ProjectText(const Project& project) {
  // Values equal to the defaults are left out, so a file read and written back stays short.
  json document = json::object();
  document["version"] = project.version;
  const ProjectOutput defaults;
  json output = json::object();
  // Written when either side differs from a default ProjectOutput, as "WIDTHxHEIGHT", the form
  // ReadOutput accepts.
  if (project.output.width != defaults.width || project.output.height != defaults.height) {
    output["size"] = std::to_string(project.output.width) + "x" + std::to_string(project.output.height);
  }
  if (project.output.fps) output["fps"] = *project.output.fps;
  if (project.output.quality) output["quality"] = *project.output.quality;
  // An output object with nothing non-default in it is left out entirely.
  if (!output.empty()) document["output"] = output;
  if (project.soundtrack) {
    const ProjectSoundtrack& song = *project.soundtrack;
    const ProjectSoundtrack songDefaults;
    // The file is always written, since the reader requires it.
    json soundtrack = {{"file", song.file}};
    if (song.start != songDefaults.start) soundtrack["start"] = song.start;
    if (song.volume != songDefaults.volume) soundtrack["volume"] = song.volume;
    if (song.fadeOut != songDefaults.fadeOut) soundtrack["fadeOut"] = song.fadeOut;
    document["soundtrack"] = soundtrack;
  }
  // Project sync appears only when not none, the reader's default.
  if (project.sync != Sync::kNone) document["sync"] = SyncName(project.sync);
  json scenes = json::array();
  const Scene sceneDefaults;
  for (const Scene& scene : project.scenes) {
    json entry = json::object();
    // A background file name wins over a colour; a colour equal to a default Scene's is left out.
    if (scene.IsTitle()) {
      entry["title"] = scene.title;
      if (!scene.subtitle.empty()) entry["subtitle"] = scene.subtitle;
      if (!scene.background.empty())
        entry["background"] = scene.background;
      else if (scene.colour != sceneDefaults.colour)
        entry["background"] = ColourText(scene.colour);
    } else {
      entry["template"] = scene.templateName;
      if (!scene.media.empty()) entry["media"] = scene.media;
      if (scene.inputs) entry["inputs"] = *scene.inputs;
      // Written only when not cover, by the same name table the reader uses.
      if (scene.fit != Fit::kCover) entry["fit"] = NameOf(kFits, scene.fit);
      if (scene.loopClips) entry["loopClips"] = true;
    }
    if (scene.seconds) entry["seconds"] = *scene.seconds;
    if (scene.clipSound != 0) entry["clipSound"] = scene.clipSound;
    if (scene.sync) entry["sync"] = SyncName(*scene.sync);
    // A cut is the default and is left out; any other kind always writes its seconds, which the
    // reader requires.
    if (scene.transition.kind != TransitionKind::kCut) {
      json transition = {{"kind", TransitionKindName(scene.transition.kind)}, {"seconds", scene.transition.seconds}};
      // Only a fade, the one kind the reader lets carry a colour, writes it, and only when it
      // differs from a default Transition's.
      if (scene.transition.kind == TransitionKind::kFade && scene.transition.colour != Transition{}.colour) {
        transition["colour"] = ColourText(scene.transition.colour);
      }
      entry["transition"] = transition;
    }
    scenes.push_back(entry);
  }
  document["scenes"] = scenes;
  // Invalid UTF-8 in a string (from a hand-edited file) is replaced rather than refused.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The whole text goes to OutputFile in one Write, and Commit comes after it.
void WriteProject(const Project& project, const fs::path& file) {
  OutputFile out(file);
  out.Write(ProjectText(project));
  out.Commit();
}

}  // namespace montage
