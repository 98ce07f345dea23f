// A page's project in the studio's server: the project as a file's JSON put and read
// back, refused with the field at fault, its frames equal to the project library's, its
// song's waveform, its zip saved and opened again, the zips refused for their names,
// counts and sizes, and its whole video rendered by the queue.
#include <gtest/gtest.h>
#include <zip.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "click_tracks.h"
#include "montage/project.h"
#include "montage/project_render.h"
#include "programs.h"
#include "studio_test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// AddGlobalTestEnvironment runs during static initialization and gtest takes ownership of the
// environment. The constant exists only so the call happens.
const auto* const kDrawingCaches = ::testing::AddGlobalTestEnvironment(new DrawingCachesEnvironment);

// A title card crossfading into Brisolen over two uploads.
const char* const kTwoScenes = R"({
  "version": 1,
  "output": {"size": "320x180", "fps": 10},
  "scenes": [
    {"title": "Summer", "subtitle": "by the lake", "seconds": 1, "background": "b.png"},
    {"template": "Brisolen", "media": ["a.png", "b.png"], "seconds": 2,
     "transition": {"kind": "crossfade", "seconds": 0.5}}
  ]
})";

std::string SessionPath(const std::string& session) { return "/api/sessions/" + session; }

// The request goes out with the page's token headers as JSON, and the raw result is returned, so
// callers can check a refusal's status and body themselves.
httplib::Result PutText(PageClient& page, const std::string& path, const std::string& text) {
  return page.Raw().Put(path, page.Tokened(), text, "application/json");
}

// A page's session with the uploads a.png and b.png.
std::string SessionWithPictures(PageClient& page) {
  // value gives an empty id when the answer has none, so later paths fail visibly instead of
  // throwing here.
  const std::string session = page.Json(page.Post("/api/sessions"), 201).value("id", "");
  // The sizes and seeds match the pictures DrawTheFramesTheProjectLibraryDraws writes, so the two
  // renderings can be compared byte for byte.
  page.Json(page.Upload(session, "a.png", montage::EncodePng(TestPicture(96, 64, 1))), 201);
  page.Json(page.Upload(session, "b.png", montage::EncodePng(TestPicture(64, 96, 5))), 201);
  return session;
}

// A failed request records a failure and returns an empty string, so the caller's comparison fails
// instead of dereferencing a missing result.
std::string Frame(PageClient& page, const std::string& session, int index) {
  const httplib::Result result =
      page.Get(SessionPath(session) + "/project/frame?k=" + std::to_string(index) + "&w=320&h=180&format=png");
  EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "no answer");
  return result ? result->body : std::string();
}

// A zip of `entries` (name, bytes, stored rather than deflated).
std::string Zip(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& entries,
                bool store = true) {
  // One file name is reused for every zip. It is removed first because ZIP_EXCL makes zip_open
  // fail on an existing file.
  const fs::path file = folder / "made.zip";
  fs::remove(file);
  int code = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, bytes] : entries) {
    // With freep 0 libzip does not free the bytes; they stay owned by `entries` and are read when
    // zip_close writes the archive.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << name;
    // Level 9 only matters for deflate. The bomb case relies on it to shrink megabytes of zeros
    // into a small entry.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
  }
  EXPECT_EQ(zip_close(archive), 0);
  return ReadBytes(file);
}

TEST(StudioProjects, ReadBackAsPutAndDownloadAsTheirFile) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = SessionWithPictures(page);
  // A new session has no project yet.
  EXPECT_EQ(page.Get(SessionPath(session) + "/project")->status, 404);

  // The PUT is answered with the plan.
  const json plan = page.Json(PutText(page, SessionPath(session) + "/project", kTwoScenes));
  // The stored text is the library's own rendering of the parsed project, not the bytes that were
  // put, so both reads compare against that.
  const std::string text = montage::ProjectText(montage::ParseProject(kTwoScenes, "expected"));
  EXPECT_EQ(page.Get(SessionPath(session) + "/project")->body, text);
  const httplib::Result file = page.Get(SessionPath(session) + "/project.montage.json");
  EXPECT_EQ(file->body, text);
  EXPECT_NE(file->get_header_value("Content-Disposition").find("project.montage.json"), std::string::npos);

  // Scenes on the frames: 10 of the title, 20 of Brisolen overlapping its last 5.
  EXPECT_EQ(plan, page.Json(page.Get(SessionPath(session) + "/project/plan")));
  // At 10 fps, 10 title frames plus 20 Brisolen frames, less 5 shared by the 0.5 s crossfade, give
  // 25 frames. The second scene starts at 10 − 5 = 5.
  EXPECT_EQ(plan["frameCount"], 25);
  ASSERT_EQ(plan["scenes"].size(), 2U);
  EXPECT_EQ(plan["scenes"][0]["kind"], "title");
  EXPECT_EQ(plan["scenes"][1]["firstFrame"], 5);
  EXPECT_EQ(plan["scenes"][1]["frameCount"], 20);
  EXPECT_EQ(plan["scenes"][1]["transitionFrames"], 5);
  EXPECT_EQ(plan["scenes"][1]["transition"], "crossfade");
  EXPECT_TRUE(page.Json(page.Get(SessionPath(session)))["hasProject"]);
}

TEST(StudioProjects, RefuseWhatCannotBePlannedNamingTheFieldAndKeepTheLastGoodOne) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = SessionWithPictures(page);
  page.Json(PutText(page, SessionPath(session) + "/project", kTwoScenes));
  // The text kept here is the last accepted project, which every refusal below must leave in
  // place.
  const std::string kept = page.Get(SessionPath(session) + "/project")->body;
  struct Case {
    const char* label;
    std::string body;
    std::string says;
  };
  // A valid scene list appended after the soundtrack, so in that case only the soundtrack field is
  // at fault.
  const std::string scenes = R"(, "scenes": [{"template": "Brisolen", "media": ["a.png"]}]})";
  const Case cases[] = {
      {"invalid JSON", R"({"version": 1,)", "1:15"},
      {"unknown field", R"({"version": 1, "scene": []})", "scenes"},
      {"no such upload", R"({"version": 1, "scenes": [{"template": "Brisolen", "media": ["c.png"]}]})",
       "scenes[0].media[0]"},
      {"path, not an upload", R"({"version": 1, "scenes": [{"title": "x", "background": "../a.png"}]})",
       "scenes[0].background: this page has no upload called '../a.png'"},
      {"template not installed", R"({"version": 1, "scenes": [{"template": "Brisolan"}]})", "Brisolen"},
      {"picture as song", R"({"version": 1, "soundtrack": {"file": "a.png"})" + scenes, "soundtrack.file"},
      {"transition too long",
       R"({"version": 1, "scenes": [{"title": "a", "seconds": 1},
           {"title": "b", "seconds": 1, "transition": {"kind": "crossfade", "seconds": 2}}]})",
       "longer than"},
  };
  // Each refusal is 422, and its body must contain the expected fragment, such as the path of the
  // failing field. In the misspelled-template case that fragment is the installed name.
  for (const Case& c : cases) {
    const httplib::Result result = PutText(page, SessionPath(session) + "/project", c.body);
    ASSERT_TRUE(result) << c.label;
    EXPECT_EQ(result->status, 422) << c.label << ": " << result->body;
    EXPECT_NE(result->body.find(c.says), std::string::npos) << c.label << ": " << result->body;
  }
  // After all the refusals, the project still reads as the last good one.
  EXPECT_EQ(page.Get(SessionPath(session) + "/project")->body, kept);
}

TEST(StudioProjects, DrawTheFramesTheProjectLibraryDraws) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = SessionWithPictures(page);
  page.Json(PutText(page, SessionPath(session) + "/project", kTwoScenes));

  // The same project over the same files, planned and drawn by the library.
  const ScratchFolder folder("studio-project");
  WriteBytes(folder.Path() / "a.png", montage::EncodePng(TestPicture(96, 64, 1)));
  WriteBytes(folder.Path() / "b.png", montage::EncodePng(TestPicture(64, 96, 5)));
  montage::ScanOptions scan;
  // The plugin scan is cached in the test cache folder, which is shared across tests.
  scan.cacheFile = fs::path(STUDIO_TEST_CACHE_DIR) / "plugin-scan";
  const montage::ProjectPlan plan =
      montage::PlanProject(montage::ParseProject(kTwoScenes, "p"), folder.Path() / "p.montage.json",
                           montage::VideoFormat::kMp4, montage::PluginCatalog::Scan({PluginFolder()}, scan));
  montage::ProjectFrames frames(plan);
  montage::Image image(320, 180);
  // The title, the middle of the crossfade, the template, its last frame; then back.
  for (const int index : {0, 7, 15, 24, 3}) {
    frames.RenderInto(image, index);
    EXPECT_EQ(Frame(page, session, index), montage::EncodePng(image)) << "frame " << index;
  }
  // With 25 frames the last index is 24, so k=25 is one past the end and answered 400.
  const httplib::Result past = page.Get(SessionPath(session) + "/project/frame?k=25&w=320&h=180");
  EXPECT_EQ(past->status, 400) << past->body;
}

TEST(StudioProjects, TakeASongAsTheSoundtrackAndDrawItsWaveform) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = SessionWithPictures(page);
  const ScratchFolder folder("studio-project");
  // A second of silence, then a second of a loud tone.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono:d=1", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=8000:duration=1", "-filter_complex", "[0][1]concat=n=2:v=0:a=1",
                      "-c:a", "pcm_s16le", (folder.Path() / "song.wav").string()}));
  const std::string song = ReadBytes(folder.Path() / "song.wav");
  // Before any soundtrack there is no waveform to serve.
  EXPECT_EQ(page.Get(SessionPath(session) + "/soundtrack/waveform.json")->status, 404);
  // A picture is no song; a song is no picture.
  EXPECT_EQ(page.Post(SessionPath(session) + "/soundtrack?name=a.png", montage::EncodePng(TestPicture(8, 8, 1)),
                      "application/octet-stream")
                ->status,
            415);
  // Going the other way, a song sent as an ordinary upload is also refused with 415.
  EXPECT_EQ(page.Upload(session, "song.wav", song)->status, 415);

  page.Json(PutText(page, SessionPath(session) + "/project", kTwoScenes));
  const json item =
      page.Json(page.Post(SessionPath(session) + "/soundtrack?name=song.wav", song, "application/octet-stream"), 201);
  EXPECT_EQ(item["kind"], "song");
  // The tolerance allows for the length ffmpeg writes around the 2 s.
  EXPECT_NEAR(item["seconds"].get<double>(), 2.0, 0.05);
  const montage::Project project =
      montage::ParseProject(page.Get(SessionPath(session) + "/project")->body, "the project");
  ASSERT_TRUE(project.soundtrack);
  EXPECT_EQ(project.soundtrack->file, "song.wav");

  const json waveform = page.Json(page.Get(SessionPath(session) + "/soundtrack/waveform.json"));
  const std::vector<float> peaks = waveform["peaks"].get<std::vector<float>>();
  ASSERT_EQ(peaks.size(), static_cast<std::size_t>(studio::kWaveformPeaks));
  // Each range check keeps a margin away from the join and from the end; the peaks in between are
  // not checked.
  EXPECT_LT(*std::max_element(peaks.begin(), peaks.begin() + 450), 0.01F);     // the silence
  EXPECT_GT(*std::min_element(peaks.begin() + 550, peaks.end() - 50), 0.05F);  // the tone (lavfi's sine peaks at 1/8)
}

TEST(StudioProjects, PlayTheSongAndCutTheScenesToItsBeats) {
  const ScratchFolder folder("studio-beats");
  // The cache variable is set before the studio starts, so its beat analyses are written into the
  // scratch folder. It is unset at the end.
  setenv("XDG_CACHE_HOME", (folder.Path() / "cache").c_str(), 1);  // the beat analyses' cache
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = SessionWithPictures(page);
  // At 120 beats per minute the click track beats every 0.5 s over its 6 s.
  ASSERT_TRUE(WriteClickTrack(folder.Path() / "song.wav", {.tempo = 120, .seconds = 6}));
  const std::string song = ReadBytes(folder.Path() / "song.wav");
  // Before any soundtrack there is no song to serve.
  EXPECT_EQ(page.Get(SessionPath(session) + "/soundtrack/song")->status, 404);
  page.Json(PutText(page, SessionPath(session) + "/project", kTwoScenes));
  page.Json(page.Post(SessionPath(session) + "/soundtrack?name=song.wav", song, "application/octet-stream"), 201);
  // The player's song: the file as uploaded.
  const httplib::Result served = page.Get(SessionPath(session) + "/soundtrack/song");
  ASSERT_EQ(served->status, 200);
  EXPECT_TRUE(served->body == song);

  // Putting the stored project back unchanged, with no sync field, plans no beats and leaves the
  // scene unsynced.
  json project = json::parse(page.Get(SessionPath(session) + "/project")->body);
  json plan = page.Json(PutText(page, SessionPath(session) + "/project", project.dump()));
  EXPECT_TRUE(plan["beats"].empty());
  EXPECT_FALSE(plan["scenes"][1]["synced"].get<bool>());
  project["sync"] = "beats";
  plan = page.Json(PutText(page, SessionPath(session) + "/project", project.dump()));
  ASSERT_FALSE(plan["beats"].empty());
  EXPECT_TRUE(plan["scenes"][1]["synced"].get<bool>());
  // The cut into the second scene on a beat, to the nearest frame; its moments on beats
  // are among the beats too.
  const auto distance = [&](double at) {
    double nearest = 1e9;
    for (const json& beat : plan["beats"]) nearest = std::min(nearest, std::fabs(beat.get<double>() - at));
    return nearest;
  };
  // At 10 fps a frame lasts 0.1 s, so a cut rounded to the nearest frame lies at most 0.05 s from
  // its beat.
  EXPECT_LE(distance(plan["scenes"][1]["start"].get<double>()), 0.05 + 1e-9);
  for (const json& moment : plan["scenes"][1]["moments"]) EXPECT_LT(distance(moment.get<double>()), 1e-6);
  unsetenv("XDG_CACHE_HOME");
}

TEST(StudioProjectZips, OpenInAFreshPageAsTheySavedAndGiveTheSameFrames) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = SessionWithPictures(page);
  // An upload the project does not use stays out of its zip.
  page.Json(page.Upload(session, "unused.png", montage::EncodePng(TestPicture(16, 16, 2))), 201);
  page.Json(PutText(page, SessionPath(session) + "/project", kTwoScenes));
  const httplib::Result saved = page.Get(SessionPath(session) + "/project.zip");
  ASSERT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(saved->get_header_value("Content-Type"), "application/zip");

  const std::string fresh = page.Json(page.Post("/api/sessions"), 201).value("id", "");
  // The zip is opened in a new session, which must get the same plan, project text and frames as
  // the saved one.
  const json opened = page.Json(page.Post(SessionPath(fresh) + "/project.zip", saved->body, "application/zip"));
  EXPECT_EQ(opened["plan"], page.Json(page.Get(SessionPath(session) + "/project/plan")));
  std::vector<std::string> names;
  for (const json& item : opened["session"]["media"]) names.push_back(item["name"]);
  // Only the two uploads the project uses arrive, listed b.png before a.png.
  EXPECT_EQ(names, (std::vector<std::string>{"b.png", "a.png"}));
  EXPECT_EQ(page.Get(SessionPath(fresh) + "/project")->body, page.Get(SessionPath(session) + "/project")->body);
  for (const int index : {0, 7, 20}) EXPECT_EQ(Frame(page, fresh, index), Frame(page, session, index)) << index;
}

TEST(StudioProjectZips, RefuseUnsafeNamesTooManyEntriesAndBombsNamingTheEntry) {
  studio::StudioOptions options = TestOptions({PluginFolder()});
  // The bounds are 8 MiB per file and 12 MiB in all, which the size cases below are measured
  // against.
  options.uploads.perFile = 8 << 20;
  options.uploads.total = 12 << 20;
  RunningStudio studio(options);
  PageClient page(*studio);
  const ScratchFolder folder("studio-project");
  const std::string picture = montage::EncodePng(TestPicture(32, 32, 1));
  const std::string project = R"({"version": 1, "scenes": [{"template": "Brisolen", "media": ["a.png"]}]})";
  std::vector<std::pair<std::string, std::string>> many = {{"p.montage.json", project}, {"a.png", picture}};
  // The 1,000 filler entries plus the project and the picture make the 1,002 entries the refusal
  // must name.
  for (int k = 0; k < 1000; ++k) many.emplace_back("x" + std::to_string(k), "x");
  struct Case {
    const char* label;
    std::string zip;
    int status;
    std::string says;
  };
  // Each zip built here is valid apart from one added entry, so that entry is what the refusal
  // must name.
  const auto with = [&](const std::string& name, const std::string& bytes, bool store = true) {
    return Zip(folder.Path(), {{"p.montage.json", project}, {"a.png", picture}, {name, bytes}}, store);
  };
  // The bomb entry is deflated, so its zip is small while the entry expands to 6 MiB, and it is
  // still refused with 413 though it is under the 8 MiB per-file bound. The 9 MiB stored entry
  // goes over that bound.
  const Case cases[] = {
      {"zip slip", with("../../evil.png", picture), 400, "'../../evil.png'"},
      {"absolute path", with("/tmp/evil.png", picture), 400, "'/tmp/evil.png'"},
      {"in a folder", with("photos/a.png", picture), 400, "'photos/a.png'"},
      {"backslash", with("..\\evil.png", picture), 400, "evil.png'"},
      {"too many entries", Zip(folder.Path(), many), 413, "1002 entries"},
      {"bomb", with("zeros.png", std::string(6 << 20, '\0'), false), 413, "'zeros.png'"},
      {"too large", with("big.png", std::string(9 << 20, '\0')), 413, "'big.png'"},
      {"two projects", with("q.montage.json", project), 400, "'q.montage.json'"},
      {"no project", Zip(folder.Path(), {{"a.png", picture}}), 400, "no project file"},
      {"missing media", Zip(folder.Path(), {{"p.montage.json", project}}), 422, "'a.png'"},
      {"media that is no picture", Zip(folder.Path(), {{"p.montage.json", project}, {"a.png", "not a picture"}}), 415,
       "'a.png'"},
      {"no zip", picture, 400, "not a project's zip"},
  };
  // All cases post to one session, so the checks afterwards show that no refusal left anything
  // behind.
  const std::string session = page.Json(page.Post("/api/sessions"), 201).value("id", "");
  for (const Case& c : cases) {
    const httplib::Result result = page.Post(SessionPath(session) + "/project.zip", c.zip, "application/zip");
    ASSERT_TRUE(result) << c.label;
    EXPECT_EQ(result->status, c.status) << c.label << ": " << result->body;
    EXPECT_NE(result->body.find(c.says), std::string::npos) << c.label << ": " << result->body;
  }
  // Nothing of a refused zip is kept.
  const json state = page.Json(page.Get(SessionPath(session)));
  EXPECT_FALSE(state["hasProject"]);
  EXPECT_EQ(state["media"].size(), 0U);
  EXPECT_EQ(state["limits"]["used"], 0);
  // The studio's private folders hold no project or upload files either.
  EXPECT_EQ(Entries(studio->PrivateFolderPath() / "projects"), 0);
  EXPECT_EQ(Entries(studio->PrivateFolderPath() / "uploads"), 0);
}

TEST(StudioProjects, RenderTheWholeVideoThroughTheQueue) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = SessionWithPictures(page);
  page.Json(PutText(page, SessionPath(session) + "/project", kTwoScenes));
  // The format goes in the JSON body, and the job id comes back in the 201 answer.
  const json job = page.Json(page.Post(SessionPath(session) + "/project/renders", R"({"format": "mp4"})"), 201);
  const std::string path = SessionPath(session) + "/renders/" + job.value("id", "");
  json status;
  // WaitFor polls until the job leaves "queued" and "running", so a job that fails ends the wait
  // too and is reported by the assertion that follows.
  ASSERT_TRUE(WaitFor([&] {
    status = page.Json(page.Get(path));
    return status["state"] != "queued" && status["state"] != "running";
  }));
  ASSERT_EQ(status["state"], "done") << status.dump();
  EXPECT_EQ(status["frameCount"], 25);
  EXPECT_EQ(status["width"], 320);
  const ScratchFolder folder("studio-project");
  WriteBytes(folder.Path() / "video.mp4", page.Get(path + "/file")->body);
  // ffprobe reports nb_read_frames as a string, so the 25 frames of the plan are compared as text.
  const json video = StreamOf(Probe(folder.Path() / "video.mp4"), "video");
  ASSERT_FALSE(video.is_null());
  EXPECT_EQ(video["nb_read_frames"], "25");
}

}  // namespace
