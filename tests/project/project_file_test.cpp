// Project files: what is read from them, what a bad one is told, and that what is written
// reads back the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "montage/project.h"

namespace {

using montage::ErrorKind;
using montage::HostError;

// Every parse uses the same file name, which each error message must start with.
montage::Project Parse(const std::string& text) { return montage::ParseProject(text, "p.montage.json"); }

// Reads a full project and checks one value from each kind of field.
TEST(ProjectFile, ReadsEveryFieldOfTheExample) {
  const montage::Project project = Parse(R"({
    "version": 1,
    "output": {"size": "1920x1080", "fps": 30, "quality": 70},
    "soundtrack": {"file": "music/song.mp3", "start": 12.0, "volume": 0.9, "fadeOut": 2.0},
    "scenes": [
      {"title": "Summer 2026", "subtitle": "Lake Constance", "seconds": 3, "background": "photos/lake.jpg"},
      {"template": "Wistaro", "media": ["photos/a.jpg", "clips/boat.mp4", "photos/b.jpg"], "seconds": 8},
      {"template": "Brisolen", "media": ["photos/day2/*.jpg"], "seconds": 20, "fit": "contain",
       "transition": {"kind": "crossfade", "seconds": 1.0}},
      {"template": "Halvexa", "media": ["photos/c.jpg", "photos/d.jpg"], "inputs": 7, "seconds": 6,
       "clipSound": 0.4, "transition": {"kind": "fade", "seconds": 0.5, "colour": "#ffffff"}},
      {"title": "The end", "background": "#203040"}
    ]
  })");
  // The "1920x1080" size string is split into width 1920 and height 1080.
  EXPECT_EQ(project.output.width, 1920);
  EXPECT_EQ(project.output.height, 1080);
  EXPECT_EQ(project.output.fps, 30.0);
  EXPECT_EQ(project.output.quality, 70);
  // Asserting first keeps the checks below from dereferencing an empty soundtrack.
  ASSERT_TRUE(project.soundtrack);
  EXPECT_EQ(project.soundtrack->file, "music/song.mp3");
  EXPECT_EQ(project.soundtrack->start, 12.0);
  EXPECT_EQ(project.soundtrack->volume, 0.9);
  // Asserting the count makes indexing scenes 0 to 4 below valid.
  ASSERT_EQ(project.scenes.size(), 5u);
  EXPECT_TRUE(project.scenes[0].IsTitle());
  EXPECT_EQ(project.scenes[0].subtitle, "Lake Constance");
  EXPECT_EQ(project.scenes[0].background, "photos/lake.jpg");
  EXPECT_EQ(project.scenes[1].media.size(), 3u);
  EXPECT_EQ(project.scenes[2].fit, montage::Fit::kContain);
  EXPECT_EQ(project.scenes[2].transition, (montage::Transition{montage::TransitionKind::kCrossfade, 1.0}));
  EXPECT_EQ(project.scenes[3].inputs, 7);
  EXPECT_EQ(project.scenes[3].clipSound, 0.4);
  // "#ffffff" becomes 255, 255, 255, and the alpha defaults to 255.
  EXPECT_EQ(project.scenes[3].transition.colour, (montage::Colour{255, 255, 255, 255}));
  // "#203040" is read as a colour rather than a file name. The background stays empty and the
  // colour becomes 0x20, 0x30, 0x40 with alpha 255.
  EXPECT_TRUE(project.scenes[4].background.empty());
  EXPECT_EQ(project.scenes[4].colour, (montage::Colour{0x20, 0x30, 0x40, 255}));
}

// Round trip: writing, parsing and writing again must give the same text. The first write need not
// match the input's layout.
TEST(ProjectFile, WritesWhatReadsBackTheSame) {
  const std::string text = R"({
    "version": 1,
    "output": {"size": "640x360", "fps": 25},
    "soundtrack": {"file": "song.ogg", "start": 3.5},
    "sync": "beats",
    "scenes": [
      {"title": "夏の思い出", "subtitle": "صيف ٢٠٢٦", "background": "#102030", "sync": "none"},
      {"template": "Brisolen", "media": ["a.jpg", "b*.png"], "inputs": 3, "loopClips": true, "clipSound": 0.25,
       "transition": {"kind": "fade", "seconds": 0.5, "colour": "#ff8000"}}
    ]
  })";
  const std::string written = montage::ProjectText(Parse(text));
  EXPECT_EQ(montage::ProjectText(Parse(written)), written);
  const montage::Project again = Parse(written);
  // Non-ASCII titles in Japanese and Arabic script survive writing and reading.
  EXPECT_EQ(again.scenes[0].title, "夏の思い出");
  // "#ff8000" becomes 255, 128, 0 with alpha 255.
  EXPECT_EQ(again.scenes[1].transition.colour, (montage::Colour{255, 128, 0, 255}));
  // Glob patterns such as "b*.png" are kept as written, not expanded while parsing.
  EXPECT_EQ(again.scenes[1].media, (std::vector<std::string>{"a.jpg", "b*.png"}));
  EXPECT_TRUE(again.scenes[1].loopClips);
  // A scene's own sync overrides the project's; without one it follows the project.
  EXPECT_EQ(again.sync, montage::Sync::kBeats);
  EXPECT_EQ(again.SyncOf(0), montage::Sync::kNone);
  EXPECT_EQ(again.SyncOf(1), montage::Sync::kBeats);
  // Scene 1 gave no sync of its own, so its optional field stays empty, and SyncOf falls back to
  // the project's beats.
  EXPECT_FALSE(again.scenes[1].sync);
  // Defaults stay out of the file.
  EXPECT_EQ(written.find("fit"), std::string::npos);
  EXPECT_EQ(written.find("volume"), std::string::npos);
}

// A bad project: the field its error names and words its message must hold.
struct BadProject {
  // Labels the trace and also picks out the one case handled specially below.
  const char* what;
  std::string text;
  // Empty when the error belongs to the file as a whole, as with invalid JSON or a non-object top
  // level.
  std::string field;
  // Each word must appear in the message. An empty list checks only the kind and field.
  std::vector<std::string> words;
};

TEST(ProjectFile, RefusesABadProjectNamingWhereAndWhat) {
  // A valid first scene, so the bad one becomes scenes[1], where a transition is allowed.
  const std::string scene = R"({"template": "Brisolen"})";
  // Wraps scenes in an otherwise valid version 1 project, so only the scenes can be at fault.
  const auto with = [&](const std::string& scenes) { return R"({"version": 1, "scenes": [)" + scenes + "]}"; };
  const std::vector<BadProject> cases = {
      {"invalid JSON",
       "{\n  \"version\": 1,\n  \"scenes\": [\n    {\"template\": \"Brisolen\",}\n  ]\n}",
       "",
       {"p.montage.json:4:29", "not valid JSON"}},
      {"not an object", "[1, 2]", "", {"must be an object"}},
      {"no version", R"({"scenes": []})", "version", {"is missing", "version 1"}},
      {"a newer version", R"({"version": 2, "scenes": []})", "version", {"2 is not a version this build reads"}},
      {"version as text", R"({"version": "1", "scenes": []})", "version", {"a string"}},
      {"unknown field, near a known one",
       R"({"version": 1, "scenes": [{"template": "B"}], "scene": []})",
       "scene",
       {"did you mean 'scenes'?"}},
      {"unknown field of a scene",
       with(R"({"template": "Brisolen", "secnds": 3})"),
       "scenes[0].secnds",
       {"unknown field 'secnds'", "did you mean 'seconds'?"}},
      {"unknown field far from any",
       with(R"({"template": "Brisolen", "zzzzzzzz": 3})"),
       "scenes[0].zzzzzzzz",
       {"the fields here are:", "template"}},
      {"no scenes", R"({"version": 1, "scenes": []})", "scenes", {"at least one scene"}},
      {"wrong type deep inside",
       with(scene + R"(, {"template": "B", "transition": {"kind": "crossfade", "seconds": "1"}})"),
       "scenes[1].transition.seconds",
       {"must be a number, not a string"}},
      {"neither template nor title",
       with(R"({"seconds": 2})"),
       "scenes[0].template",
       {"a \"template\" or a \"title\""}},
      {"both template and title", with(R"({"template": "B", "title": "T"})"), "scenes[0].title", {"not both"}},
      {"a transition into the first scene",
       with(R"({"template": "B", "transition": {"kind": "crossfade", "seconds": 1}})"),
       "scenes[0].transition",
       {"first scene"}},
      {"an unknown transition",
       with(scene + R"(, {"template": "B", "transition": {"kind": "wipe", "seconds": 1}})"),
       "scenes[1].transition.kind",
       {"'wipe' is not one of cut, crossfade, fade"}},
      {"a crossfade without its length",
       with(scene + R"(, {"template": "B", "transition": {"kind": "crossfade"}})"),
       "scenes[1].transition.seconds",
       {"is missing"}},
      {"a colour for a crossfade",
       with(scene + R"(, {"template": "B", "transition": {"kind": "crossfade", "seconds": 1, "colour": "#000000"}})"),
       "scenes[1].transition.colour",
       {"only a fade"}},
      {"a bad colour", with(R"({"title": "T", "background": "#12345"})"), "", {}},
      {"negative seconds", with(R"({"template": "B", "seconds": -1})"), "scenes[0].seconds", {"-1 is out of range"}},
      {"zero seconds", with(R"({"template": "B", "seconds": 0})"), "scenes[0].seconds", {"more than 0"}},
      {"clip sound above 1", with(R"({"template": "B", "clipSound": 1.5})"), "scenes[0].clipSound", {"0 to 1"}},
      {"inputs as a fraction", with(R"({"template": "B", "inputs": 2.5})"), "scenes[0].inputs", {"whole number"}},
      {"media as a string", with(R"({"template": "B", "media": "a.jpg"})"), "scenes[0].media", {"must be a list"}},
      {"media entry as a number",
       with(R"({"template": "B", "media": ["a.jpg", 3]})"),
       "scenes[0].media[1]",
       {"must be a file name"}},
      {"a bad size",
       R"({"version": 1, "output": {"size": "1920 by 1080"}, "scenes": [{"template": "B"}]})",
       "output.size",
       {"'1920 by 1080' is not a size"}},
      {"a quality out of range",
       R"({"version": 1, "output": {"quality": 0}, "scenes": [{"template": "B"}]})",
       "output.quality",
       {"0 is out of range (1 to 100)"}},
      {"a soundtrack without a file",
       R"({"version": 1, "soundtrack": {"start": 1}, "scenes": [{"template": "B"}]})",
       "soundtrack.file",
       {"is missing"}},
      {"an unknown sync",
       R"({"version": 1, "sync": "bars", "scenes": [{"template": "B"}]})",
       "sync",
       {"'bars' is not one of none, beats"}},
      {"an unknown sync of a scene",
       with(R"({"template": "B", "sync": "beat"})"),
       "scenes[0].sync",
       {"'beat' is not one of none, beats"}},
  };
  for (const BadProject& bad : cases) {
    SCOPED_TRACE(bad.what);
    // "#12345" is not rejected, since it becomes a background file name, so this case checks the
    // parsed value instead of an error.
    if (std::string(bad.what) == "a bad colour") {
      // "#12345" is not a colour, so it is taken for a file name, which the plan looks for.
      EXPECT_EQ(Parse(bad.text).scenes[0].background, "#12345");
      continue;
    }
    try {
      // The result is discarded, because only whether parsing throws matters here.
      Parse(bad.text);
      ADD_FAILURE() << "accepted";
    } catch (const HostError& error) {
      // Every refusal, including a JSON syntax error, is of the bad-value kind.
      EXPECT_EQ(error.Kind(), ErrorKind::kBadValue);
      EXPECT_EQ(error.Field(), bad.field);
      const std::string message = error.what();
      // Each message starts with the file name and a colon, followed by the position for syntax
      // errors.
      EXPECT_TRUE(message.starts_with("p.montage.json:")) << message;
      for (const std::string& word : bad.words) EXPECT_NE(message.find(word), std::string::npos) << message;
    }
  }
}

}  // namespace
