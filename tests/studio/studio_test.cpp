// The studio's server in this process, driven as its page drives it: what it refuses
// (foreign hosts, missing tokens, climbing paths, uploads over the limits or of the
// wrong kind), the page's modules and the limits and colours it is told, the frames it
// draws, renders and their cancellation, plug-ins rebuilt while it runs, and closed
// pages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "http_errors.h"
#include "http_guard.h"
#include "media_store.h"
#include "montage/clips.h"
#include "montage/render_video.h"
#include "programs.h"
#include "studio_test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Registered at static initialisation so the environment is in place before any test runs; gtest
// owns the object, and the pointer is kept only so the call has a place to happen.
const auto* const kDrawingCaches = ::testing::AddGlobalTestEnvironment(new DrawingCachesEnvironment);

// ---- Requests refused before anything is served ------------------------------------------

TEST(StudioGuard, AnswersOnlyRequestsThatNameItsOwnAddress) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  const std::string port = std::to_string(studio->Port());
  // Any port other than the studio's own will do; at 65535 one more would leave the valid range,
  // so 1 is used instead (for example 8123 becomes 8124, and 65535 becomes 1).
  const std::string otherPort = std::to_string(studio->Port() == 65535 ? 1 : studio->Port() + 1);
  struct Case {
    std::string host;
    int status;
  };
  // Only loopback or "localhost" (in any letter case) with exactly the studio's port is answered.
  // A missing port, a longer port with an extra trailing digit, a look-alike domain, another
  // loopback address, the IPv6 loopback when bound to IPv4, and an empty Host are all refused.
  const Case cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LocalHost:" + port, 200},
      {"evil.example:" + port, 403},
      {"127.0.0.1:" + otherPort, 403},
      {"127.0.0.1", 403},
      {"localhost.evil.example:" + port, 403},
      {"127.0.0.2:" + port, 403},
      {"[::1]:" + port, 403},
      {"127.0.0.1:" + port + "0", 403},
      {"", 403},
  };
  PageClient page(*studio);
  for (const Case& c : cases) {
    // Both the page and an API route are tried, so the Host check has to stand in front of every
    // route, not only the API.
    for (const std::string path : {"/", "/api/templates"}) {
      const httplib::Result result = page.Raw().Get(path, {{"Host", c.host}});
      ASSERT_TRUE(result) << c.host;
      EXPECT_EQ(result->status, c.status) << "Host: " << c.host << " " << path << "\n" << result->body;
      if (c.status == 403) {
        // A refusal names the studio's own URL, so whoever typed the wrong address is told the
        // right one.
        EXPECT_NE(result->body.find(studio->Url()), std::string::npos) << result->body;
      }
      // No answer, whether served or refused, carries a CORS header, so no other origin's script
      // may read it.
      EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
    }
  }
}

TEST(StudioGuard, TakesStateChangesOnlyWithItsToken) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = page.Session("Brisolen");
  const std::string token = studio->Token();
  struct Attempt {
    const char* label;
    httplib::Headers headers;
  };
  // The wrong token has the right length, and the two cut tokens differ by a single character, so
  // only a comparison of the whole value passes. The last attempt sends the right token with a
  // foreign Origin, so the Origin check has to stand on its own.
  const Attempt attempts[] = {
      {"no token", {}},
      {"wrong token", {{"X-Studio-Token", std::string(token.size(), '0')}}},
      {"token cut short", {{"X-Studio-Token", token.substr(0, token.size() - 1)}}},
      {"token too long", {{"X-Studio-Token", token + "0"}}},
      {"token of another origin", {{"X-Studio-Token", token}, {"Origin", "http://evil.example"}}},
  };
  httplib::Client& client = page.Raw();
  const std::string prefix = "/api/sessions/" + session;
  for (const Attempt& attempt : attempts) {
    SCOPED_TRACE(attempt.label);
    std::vector<httplib::Result> results;
    // Each state-changing route is tried with each attempt's headers. The delete names an id of 32
    // 'a' characters so the route's id rule is met and only the token can cause the refusal.
    results.push_back(client.Post("/api/sessions", attempt.headers, "", "application/json"));
    results.push_back(client.Put(prefix + "/settings", attempt.headers, R"({"inputs": 3})", "application/json"));
    results.push_back(client.Post(prefix + "/media?name=a.png", attempt.headers, NoisePng(8, 1), "image/png"));
    results.push_back(client.Put(prefix + "/media", attempt.headers, R"({"order": []})", "application/json"));
    results.push_back(client.Delete(prefix + "/media/" + std::string(32, 'a'), attempt.headers));
    results.push_back(client.Post(prefix + "/renders", attempt.headers, R"({"format": "gif"})", "application/json"));
    results.push_back(client.Post(prefix + "/leave", attempt.headers, "", "application/json"));
    for (const httplib::Result& result : results) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, 403) << result->body;
    }
  }
  // Nothing of that reached the session.
  const json state = page.Json(page.Get(prefix));
  // The inputs are still 16 and not the 3 the refused PUT asked for, which shows the refused
  // requests changed nothing.
  EXPECT_EQ(state["settings"]["inputs"], 16);
  EXPECT_TRUE(state["media"].empty());
  EXPECT_TRUE(state["renders"].empty());
  // Another site's page gets nothing from the API, even by plain GET.
  const httplib::Result crossSite = client.Get("/api/templates", {{"Sec-Fetch-Site", "cross-site"}});
  ASSERT_TRUE(crossSite);
  EXPECT_EQ(crossSite->status, 403);
  // With the token, the same requests are served.
  EXPECT_EQ(page.Put(prefix + "/settings", {{"inputs", 3}})->status, 200);
}

TEST(StudioGuard, RefusesPathsThatClimbOutOrNameNoId) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = page.Session("Brisolen");
  struct Case {
    std::string target;
    int status;
  };
  // A dot-dot segment, raw or percent-encoded (%2e, %2f, %5c), an empty segment, an encoded slash
  // or NUL inside a segment, or a path in the frame format gives 400. A well-formed path that
  // names nothing gives 404: an unknown top-level path, an id of the wrong shape, or an unknown id
  // of the right shape.
  const Case cases[] = {
      {"/../../etc/passwd", 400},
      {"/api/../etc/passwd", 400},
      {"/%2e%2e/%2e%2e/etc/passwd", 400},
      {"/api/sessions/" + session + "/media/..%2f..%2f..%2fetc%2fpasswd/thumb.jpg", 400},
      {"/api/templates/..%5c..%5cpreview.jpg", 400},
      {"/api//templates", 400},
      {"/etc/passwd", 404},
      {"/api/sessions/" + session + "/media/notes.txt/thumb.jpg", 404},
      {"/api/sessions/" + session + "/media/" + std::string(32, 'f') + "/thumb.jpg", 404},
      {"/api/sessions/NOT-AN-ID", 404},
      {"/api/templates/%2Fetc%2Fpasswd/preview.jpg", 400},
      {"/api/templates/e707f536578402c3%00/preview.jpg", 400},
      {"/api/sessions/" + session + "/frame?t=0.5&w=64&h=36&format=../../x", 400},
  };
  for (const Case& c : cases) {
    const httplib::Result result = page.Get(c.target);
    ASSERT_TRUE(result) << c.target;
    EXPECT_EQ(result->status, c.status) << c.target << "\n" << result->body;
    // The text "root:" would appear only if a system password file leaked into the body, so it is
    // checked whatever the status.
    EXPECT_EQ(result->body.find("root:"), std::string::npos);
  }
}

TEST(StudioGuard, HostCheckKnowsLoopbackWildcardAndIpv6Forms) {
  struct Case {
    const char* address;
    int port;
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"::1", 8080, "[::1]:8080", true},
      {"::1", 8080, "localhost:8080", true},
      {"::1", 8080, "[0:0:0:0:0:0:0:1]:8080", true},
      {"::1", 8080, "[::2]:8080", false},
      {"::1", 8080, "::1:8080", false},
      {"0.0.0.0", 80, "192.168.1.5", true},
      {"0.0.0.0", 80, "192.168.1.5:80", true},
      {"0.0.0.0", 80, "192.168.1.5:81", false},
      {"0.0.0.0", 80, "studio.example", false},
      {"192.168.1.5", 9000, "192.168.1.5:9000", true},
      {"192.168.1.5", 9000, "localhost:9000", false},
      {"127.0.0.1", 9000, "127.0.0.1:09000", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(studio::HostCheck(c.address, c.port).Allows(c.host), c.allowed)
        << c.address << ":" << c.port << " Host: " << c.host;
  }
  // The bind address must be an address literal; a name such as "localhost" makes the constructor
  // throw.
  EXPECT_THROW(studio::HostCheck("localhost", 8080), montage::HostError);
  // For the wildcard address, the URL the studio reports names the IPv4 loopback, which a browser
  // can open.
  EXPECT_EQ(studio::HostCheck("0.0.0.0", 8080).Url(), "http://127.0.0.1:8080/");
}

TEST(StudioGuard, MovesToTheNextPortWhenTheDefaultIsTaken) {
  // A port that is free, then taken by a socket of this test.
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof address;
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  studio::StudioOptions options = TestOptions({PluginFolder()});
  options.port = port;
  // With exactPort false the studio may move on past a taken port; the checks below expect it to
  // land within the next 99 ports.
  options.exactPort = false;
  {
    // The block scope destroys this studio before the next attempt, so its own port is free again.
    const studio::Studio studio(options);
    EXPECT_GT(studio.Port(), port);
    EXPECT_LE(studio.Port(), port + 99);
  }
  options.exactPort = true;
  // With exactPort true, the taken port is not skipped, and construction throws HostError.
  EXPECT_THROW(studio::Studio{options}, montage::HostError);
  close(taken);
}

// ---- The page and what it is told ------------------------------------------------------------

TEST(StudioPage, ServesEveryModuleItLoadsAsJavaScriptUnderTheSameGuard) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const httplib::Result index = page.Get("/");
  ASSERT_TRUE(index);
  const std::string tag = "<script type=\"module\" src=\"";
  const std::size_t entry = index->body.find(tag);
  ASSERT_NE(entry, std::string::npos) << index->body;
  const std::size_t from = entry + tag.size();
  // The crawl starts from the entry script named in the index page's module tag, cut out up to its
  // closing quote.
  std::vector<std::string> waiting = {index->body.substr(from, index->body.find('"', from) - from)};
  std::set<std::string> served;
  while (!waiting.empty()) {
    const std::string path = waiting.back();
    waiting.pop_back();
    // Because served is a set, a module imported by several others, or an import cycle, is fetched
    // only once and the loop ends.
    if (!served.insert(path).second) continue;
    const httplib::Result module = page.Get(path);
    ASSERT_TRUE(module) << path;
    ASSERT_EQ(module->status, 200) << path << " is imported but not served";
    EXPECT_EQ(module->get_header_value("Content-Type"), "text/javascript; charset=utf-8") << path;
    // Modules name each other as "./name.js"; nothing else in them starts so.
    const std::string& code = module->body;
    for (std::size_t at = code.find("\"./"); at != std::string::npos; at = code.find("\"./", at + 1)) {
      // The index points at the opening quote, so the substring starting two characters later
      // drops the quote and the dot: "./app.js" becomes "/app.js", a path from the server's root.
      waiting.push_back(code.substr(at + 2, code.find('"', at + 1) - at - 2));
    }
  }
  EXPECT_GE(served.size(), 9u);  // the page and its parts
  const std::string otherHost = "evil.example:" + std::to_string(studio->Port());
  // Every module found is refused both to a foreign Host and to a cross-site fetch, the same guard
  // the API has.
  for (const std::string& path : served) {
    EXPECT_EQ(page.Raw().Get(path, {{"Host", otherHost}})->status, 403) << path;
    EXPECT_EQ(page.Raw().Get(path, {{"Sec-Fetch-Site", "cross-site"}})->status, 403) << path;
  }
}

TEST(StudioSessions, TellThePageTheLimitsTheirSettingsAreCheckedAgainst) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = page.Session("Brisolen");
  const std::string prefix = "/api/sessions/" + session;
  // The limits come from the session's state, the same object the page reads.
  const json limits = page.Json(page.Get(prefix))["limits"];
  ASSERT_TRUE(limits.is_object());
  for (const char* key : {"minInputs", "maxInputs", "minSeconds", "maxSeconds", "minFps", "maxFps", "minOutputSide",
                          "maxOutputSide", "perFile", "total"}) {
    EXPECT_TRUE(limits[key].is_number()) << key << " in " << limits.dump();
  }
  // Each limit the page is told is the edge of what the server takes: at it, a setting
  // is taken; one step beyond, refused. Other settings stay where no other rule bites.
  const json base = {{"inputs", 4}, {"seconds", 2}, {"fps", 1}, {"width", 640}, {"height", 360}};
  struct Case {
    const char* field;
    json edge;
    json beyond;
  };
  // Integer fields step one past the edge. Seconds and fps halve the minimum (for example a
  // minimum of 1 becomes 0.5) and add one to the maximum. Width and height step by two.
  const Case cases[] = {
      {"inputs", limits["minInputs"], limits["minInputs"].get<int>() - 1},
      {"inputs", limits["maxInputs"], limits["maxInputs"].get<int>() + 1},
      {"seconds", limits["minSeconds"], limits["minSeconds"].get<double>() / 2},
      {"seconds", limits["maxSeconds"], limits["maxSeconds"].get<double>() + 1},
      {"fps", limits["minFps"], limits["minFps"].get<double>() / 2},
      {"fps", limits["maxFps"], limits["maxFps"].get<double>() + 1},
      {"width", limits["minOutputSide"], limits["minOutputSide"].get<int>() - 2},
      {"width", limits["maxOutputSide"], limits["maxOutputSide"].get<int>() + 2},
      {"height", limits["minOutputSide"], limits["minOutputSide"].get<int>() - 2},
      {"height", limits["maxOutputSide"], limits["maxOutputSide"].get<int>() + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.edge.dump() + " / " + c.beyond.dump());
    json edge = base;
    edge[c.field] = c.edge;
    const json state = page.Json(page.Put(prefix + "/settings", edge));
    // A value exactly at the edge is stored as sent.
    EXPECT_EQ(state["settings"][c.field], c.edge);
    json beyond = base;
    beyond[c.field] = c.beyond;
    const httplib::Result refused = page.Put(prefix + "/settings", beyond);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << refused->body;
    // The refusal names the field it rejects, so the page can point at it.
    EXPECT_NE(refused->body.find(c.field), std::string::npos) << refused->body;
  }
}

TEST(StudioSessions, GiveEachInputThePlaceholderColourTheRendererDraws) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string prefix = "/api/sessions/" + page.Session("Brisolen", {{"inputs", 6}});
  const json colours = page.Json(page.Get(prefix + "/colours.json"));
  EXPECT_EQ(colours["inputs"], 6);
  ASSERT_EQ(colours["colours"].size(), 6u);
  for (int index = 0; index < 6; ++index) {
    // Each placeholder colour is formatted as lowercase #rrggbb, so r=255, g=16, b=0 gives
    // "#ff1000"; eight chars hold '#', six digits and the terminating NUL.
    const montage::Colour colour = montage::PlaceholderColour(index);
    char expected[8];
    std::snprintf(expected, sizeof expected, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    EXPECT_EQ(colours["colours"][index], expected) << "input " << index;
  }
  // Changing inputs to 9 lengthens the list, so the colours follow the current settings, not those
  // the session was created with.
  page.Json(page.Put(prefix + "/settings", {{"inputs", 9}}));
  EXPECT_EQ(page.Json(page.Get(prefix + "/colours.json"))["colours"].size(), 9u);
}

// ---- Uploads -------------------------------------------------------------------------------

TEST(StudioUploads, RefusesFilesOverTheLimitsAndGivesBackWhatIsRemoved) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = page.Session("Brisolen");
  const fs::path uploads = studio->PrivateFolderPath() / "uploads";

  // Over the limit for one file (1 MiB): refused before a byte is stored.
  const std::string huge(1100 * 1024, 'x');
  httplib::Result result = page.Upload(session, "huge.png", huge);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 413);
  EXPECT_NE(result->body.find("huge.png"), std::string::npos) << result->body;
  EXPECT_NE(result->body.find("at most 1 MB"), std::string::npos) << result->body;

  // Two pictures of 0.8 MB do not fit the 1.5 MiB for all together.
  const std::string first = NoisePng(550, 1);
  const std::string second = NoisePng(550, 2);
  // Each picture must stay under the per-file limit, yet two together exceed the total: two
  // pictures of 800,001 bytes make 1,600,002, more than 1.5 MiB (1,572,864 bytes).
  ASSERT_GT(first.size(), 800'000u);
  ASSERT_LT(first.size(), 1'000'000u);
  const json accepted = page.Json(page.Upload(session, "first.png", first), 201);
  result = page.Upload(session, "second.png", second);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 413);
  EXPECT_NE(result->body.find("does not fit"), std::string::npos) << result->body;
  // The refused second picture leaves no file behind; only the first is in the uploads folder.
  EXPECT_EQ(Entries(uploads), 1);

  // Removing the first makes room for the second.
  page.Json(page.Delete("/api/sessions/" + session + "/media/" + accepted.value("id", "")));
  EXPECT_EQ(Entries(uploads), 0);
  page.Json(page.Upload(session, "second.png", second), 201);
  const json state = page.Json(page.Get("/api/sessions/" + session));
  // "used" counts the bytes of the stored files, here exactly the second picture's size.
  EXPECT_EQ(state["limits"]["used"], second.size());
  ASSERT_EQ(state["media"].size(), 1u);
  EXPECT_EQ(state["media"][0]["name"], "second.png");
}

TEST(StudioUploads, AreCheckedAFewAtATimeSoLargePicturesDoNotMultiplyMemory) {
  const studio::PrivateFolder folder("upload-turns");
  studio::UploadLimits limits;
  // At most two uploads may decode their pictures at the same moment.
  limits.checksAtOnce = 2;
  studio::MediaStore store(folder.Path(), limits);
  // Small files of many pixels: each check decodes 3000x3000 (36 MB).
  const std::string picture = montage::EncodePng(TestPicture(3000, 3000, 1));
  std::vector<std::thread> uploads;
  std::atomic<int> accepted{0};
  // Six threads each begin, write and finish an upload at once, and accepted is counted
  // atomically.
  for (int k = 0; k < 6; ++k) {
    uploads.emplace_back([&, k] {
      studio::Upload upload = store.Begin("big-" + std::to_string(k) + ".png", picture.size());
      if (upload.Write(picture.data(), picture.size()) && upload.Finish()) ++accepted;
    });
  }
  for (std::thread& upload : uploads) upload.join();
  EXPECT_EQ(accepted.load(), 6);
  // All six are accepted while the peak never passes two, so uploads over the limit wait their
  // turn instead of failing.
  EXPECT_GE(store.PeakChecks(), 1);
  EXPECT_LE(store.PeakChecks(), 2);
}

TEST(StudioUploads, RefusesWhatIsNoPictureOrClipWithTheReason) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = page.Session("Brisolen");
  const std::string picture = montage::EncodePng(TestPicture(64, 48, 0));
  std::string corrupt = picture;
  // XOR with 0x5A changes the middle byte, leaving the PNG's start intact but its data damaged.
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x5A);
  // Another video on the machine, which a playlist or a concat list sent under a media
  // file's name would open and show.
  const ScratchFolder elsewhere("studio-elsewhere");
  const fs::path other = elsewhere.Path() / "private.mkv";
  // A one-second H.264 test clip is made with ffmpeg's lavfi source in a folder outside the
  // studio's.
  ASSERT_TRUE(Ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", other.string()}));
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    const char* reason;
  };
  // Reasons are matched as substrings. The file name's extension decides whether clip or image
  // decoding is tried (notes.txt is a clip, photo.png an image). An empty file gives 400 rather
  // than 415. The playlist and the concat list that point at the other video are refused with the
  // format they were found to be.
  const Case cases[] = {
      {"notes.txt", "these are notes, not a picture\n", 415, "cannot decode clip 'notes.txt'"},
      {"photo.png", "these are notes, not a picture\n", 415, "cannot decode image 'photo.png': not a PNG or JPEG"},
      {"cut.png", picture.substr(0, picture.size() / 2), 415, "cannot decode image 'cut.png'"},
      {"corrupt.png", corrupt, 415, "cannot decode image 'corrupt.png'"},
      {"film.mp4",
       std::string("\0\0\0\x18"
                   "ftypmp42",
                   12) +
           std::string(500, '\0'),
       415, "cannot decode clip 'film.mp4'"},
      {"empty.png", "", 400, "empty.png is empty"},
      {"holiday.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + other.string() + "\n#EXT-X-ENDLIST\n", 415,
       "cannot decode clip 'holiday.mp4': it is Apple HTTP Live Streaming (hls), not a media file this host opens"},
      {"party.mov", "ffconcat version 1.0\nfile " + other.string() + "\n", 415,
       "cannot decode clip 'party.mov': it is Virtual concatenation script (concat), not a media file"},
  };
  for (const Case& c : cases) {
    const httplib::Result result = page.Upload(session, c.name, c.bytes);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name << ": " << result->body;
    EXPECT_NE(result->body.find(c.reason), std::string::npos) << c.name << ": " << result->body;
    // The private folder is nobody's business.
    EXPECT_EQ(result->body.find(studio->PrivateFolderPath().string()), std::string::npos) << result->body;
  }
  // After all the refusals, no file remains in uploads and the used count is still zero.
  EXPECT_EQ(Entries(studio->PrivateFolderPath() / "uploads"), 0);
  const json state = page.Json(page.Get("/api/sessions/" + session));
  EXPECT_TRUE(state["media"].empty());
  EXPECT_EQ(state["limits"]["used"], 0);
  // A good picture is taken, with a thumbnail drawn for it.
  const json item = page.Json(page.Upload(session, "good.png", picture), 201);
  EXPECT_EQ(item["kind"], "picture");
  EXPECT_EQ(item["width"], 64);
  const httplib::Result thumb = page.Get("/api/sessions/" + session + "/media/" + item.value("id", "") + "/thumb.jpg");
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->status, 200);
  EXPECT_EQ(thumb->get_header_value("Content-Type"), "image/jpeg");
}

// ---- Frames --------------------------------------------------------------------------------

TEST(StudioFrames, AreTheRenderersFramesForThatTime) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const ScratchFolder scratch("studio-frames");
  const int width = 320;
  const int height = 180;
  const std::string session = page.Session("Brisolen", {{"inputs", 6}, {"width", width}, {"height", height}});
  std::vector<fs::path> files;
  for (int k = 0; k < 3; ++k) {
    const std::string bytes = montage::EncodePng(TestPicture(200 + 40 * k, 150, k));
    files.push_back(scratch.Path() / ("picture-" + std::to_string(k) + ".png"));
    WriteBytes(files.back(), bytes);
    page.Json(page.Upload(session, files.back().filename().string(), bytes), 201);
  }
  // A renderer is built outside the studio from the same library, with six inputs, the same three
  // files and the same output size. The second renderer has no media, so it draws the cards.
  const montage::Plugin plugin = montage::Plugin::Load(BuiltLibrary("Brisolen"));
  const montage::Animation animation = montage::BuildAnimation(plugin, 6);
  montage::Renderer renderer(animation, montage::OpenInputMedia(animation, files, {}, width, height),
                             montage::RenderSettings{2.0, montage::Fit::kCover});
  montage::Renderer cards(animation);

  // The answer is written to a file named with the format's extension, and ReadPicture decodes it
  // from there.
  auto frame = [&](double time, const std::string& format) {
    const httplib::Result result =
        page.Get("/api/sessions/" + session + "/frame?t=" + montage::FormatDouble(time) +
                 "&w=" + std::to_string(width) + "&h=" + std::to_string(height) + "&format=" + format);
    EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "no response");
    const fs::path file = scratch.Path() / ("frame." + format);
    WriteBytes(file, result ? result->body : "");
    return montage::ReadPicture(file);
  };
  for (const double time : {0.0, 0.2, 0.37, 0.5, 0.8125, 1.0}) {
    SCOPED_TRACE(time);
    const montage::Image expected = renderer.Render(time, width, height);
    const montage::Image seen = frame(time, "png");
    ASSERT_EQ(seen.Width(), width);
    ASSERT_EQ(seen.Height(), height);
    EXPECT_TRUE(std::equal(seen.Data(), seen.Data() + width * height, expected.Data()))
        << "the PNG frame differs from the renderer's";
    // The page's JPEG frames are the same picture, give or take the compression.
    const montage::Image jpeg = frame(time, "jpeg");
    double difference = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const montage::Colour a = jpeg.At(x, y);
        const montage::Colour b = expected.At(x, y);
        difference += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
    }
    // The mean absolute difference per channel must stay below 4 levels: at 320x180 a total of
    // 320·180·3·4 = 691,200 already fails.
    EXPECT_LT(difference / (3.0 * width * height), 4.0);
  }
  // Without media, the cards.
  page.Json(page.Put("/api/sessions/" + session + "/media", {{"order", json::array()}}));
  const montage::Image expected = cards.Render(0.45, width, height);
  const montage::Image seen = frame(0.45, "png");
  EXPECT_TRUE(std::equal(seen.Data(), seen.Data() + width * height, expected.Data()));
}

TEST(StudioFrames, RefuseSizesAndTimesOutOfRange) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string frame = "/api/sessions/" + page.Session("Brisolen") + "/frame?";
  // Each query is refused: t that is not a finite number or has trailing characters, a zero width,
  // a height of 5000, a missing h, a missing t, and a quality of 0.
  for (const std::string query : {"t=nan&w=64&h=36", "t=inf&w=64&h=36", "t=0.5x&w=64&h=36", "t=0.5&w=0&h=36",
                                  "t=0.5&w=64&h=5000", "t=0.5&w=64", "w=64&h=36", "t=0.5&w=64&h=36&quality=0"}) {
    const httplib::Result result = page.Get(frame + query);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400) << query << ": " << result->body;
  }
}

// ---- Renders -------------------------------------------------------------------------------

json WaitForRender(PageClient& page, const std::string& session, const std::string& id,
                   const std::vector<std::string>& states) {
  json status;
  // Polls the render's status until its state is one of those given. The last status read is
  // returned either way, so callers assert on what was actually seen.
  WaitFor(
      [&] {
        status = page.Json(page.Get("/api/sessions/" + session + "/renders/" + id));
        return std::ranges::find(states, status.value("state", "")) != states.end();
      },
      120);
  return status;
}

TEST(StudioRenders, WriteTheAskedVideoAndStopWhenCancelled) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session =
      page.Session("Brisolen", {{"inputs", 4}, {"width", 160}, {"height", 90}, {"fps", 10}, {"seconds", 1.5}});
  const std::string prefix = "/api/sessions/" + session + "/renders";

  // A long render, cancelled while it runs: no file is left.
  page.Json(page.Put("/api/sessions/" + session + "/settings", {{"seconds", 300}}));
  const json longRender = page.Json(page.Post(prefix, R"({"format": "mp4"})"), 201);
  const std::string longId = longRender.value("id", "");
  json status = WaitForRender(page, session, longId, {"running", "done", "failed"});
  // The wait also stops on done or failed, so a render that ended before it could be cancelled
  // fails here with its status.
  ASSERT_EQ(status["state"], "running") << status.dump();
  page.Json(page.Post(prefix + "/" + longId + "/cancel"));
  status = WaitForRender(page, session, longId, {"cancelled", "done", "failed"});
  EXPECT_EQ(status["state"], "cancelled") << status.dump();
  // A cancelled render has no file to give (409), and nothing is left in the renders folder.
  EXPECT_EQ(page.Get(prefix + "/" + longId + "/file")->status, 409);
  EXPECT_EQ(Entries(studio->PrivateFolderPath() / "renders"), 0);

  // A short one, downloaded; its file is named with the format's own extension,
  // whatever case the request wrote it in.
  page.Json(page.Put("/api/sessions/" + session + "/settings", {{"seconds", 1.5}}));
  const json render = page.Json(page.Post(prefix, R"({"format": "WebM"})"), 201);
  // The format is stored in lowercase whatever case the request used.
  EXPECT_EQ(render["format"], "webm");
  status = WaitForRender(page, session, render.value("id", ""), {"done", "failed", "cancelled"});
  ASSERT_EQ(status["state"], "done") << status.dump();
  // 1.5 seconds at 10 fps gives 15 frames.
  EXPECT_EQ(status["frameCount"], 15);
  EXPECT_EQ(status["fileName"], "Brisolen-160x90.webm");
  const httplib::Result file = page.Get(prefix + "/" + render.value("id", "") + "/file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->get_header_value("Content-Type"), "video/webm");
  EXPECT_EQ(file->get_header_value("Content-Disposition"), "attachment; filename=\"Brisolen-160x90.webm\"");
  // The download's length equals the byte count the status reports.
  EXPECT_EQ(file->body.size(), status["bytes"].get<std::size_t>());
  EXPECT_EQ(file->body.substr(0, 4), std::string("\x1a\x45\xdf\xa3", 4));  // a Matroska/WebM file

  // What a render cannot be is refused before it starts.
  EXPECT_EQ(page.Post(prefix, R"({"format": "avi"})")->status, 400);
  page.Json(page.Put("/api/sessions/" + session + "/settings", {{"fps", 60}}));
  // Settings are checked against the format before a render starts: with fps at 60, a gif render
  // is refused with 400.
  EXPECT_EQ(page.Post(prefix, R"({"format": "gif"})")->status, 400);
}

TEST(StudioRenders, AndFramesTellThePageOfDamagedClipsByTheirNames) {
  // A clip cut off half-way: its first half plays, then its last good frame is held,
  // and whatever draws it says so in the session's or the render's state.
  const ScratchFolder scratch("studio-damaged");
  const fs::path whole = scratch.Path() / "whole.mkv";
  ASSERT_TRUE(Ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", whole.string()}));
  std::string cut = ReadBytes(whole);
  // Halving the bytes cuts the clip off in the middle of its stream.
  cut.resize(cut.size() / 2);

  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = page.Session(
      "Wistaro", {{"inputs", 2}, {"width", 160}, {"height", 90}, {"fps", 10}, {"seconds", 4}, {"loopClips", false}});
  const std::string path = "/api/sessions/" + session;
  page.Json(page.Upload(session, "cut.mkv", cut), 201);
  const std::string project = R"({"version": 1, "output": {"size": "160x90", "fps": 10},
    "scenes": [{"template": "Wistaro", "media": ["cut.mkv"], "seconds": 4}]})";
  // The project's single scene uses the uploaded clip by its name for all 4 seconds.
  ASSERT_EQ(page.Raw().Put(path + "/project", page.Tokened(), project, "application/json")->status, 200);

  // Checks that no warning reveals the private folder, and returns whether any warning names the
  // cut clip.
  auto warned = [&](const json& warnings) {
    bool named = false;
    for (const json& warning : warnings) {
      const std::string text = warning.get<std::string>();
      EXPECT_EQ(text.find(studio->PrivateFolderPath().string()), std::string::npos) << text;
      named = named || text.find("clip 'cut.mkv'") != std::string::npos;
    }
    return named;
  };
  EXPECT_FALSE(warned(page.Json(page.Get(path))["warnings"])) << "warned before anything was drawn";
  struct Way {
    const char* label;
    std::function<void()> draw;  // draws the whole effect for the page
    const char* renders;         // the route that renders it
  };
  const Way ways[] = {
      {"the template's frames",
       [&] {
         // Template frames are drawn at t = 0, 0.05, … 1, which is 21 frames across the whole
         // effect.
         for (int k = 0; k <= 20; ++k) {
           const httplib::Result frame =
               page.Get(path + "/frame?t=" + montage::FormatDouble(k / 20.0) + "&w=160&h=90&format=jpeg");
           ASSERT_TRUE(frame && frame->status == 200) << (frame ? frame->body : "no answer");
         }
       },
       "/renders"},
      {"the project's frames",
       [&] {
         // k = 0, 2, … 38 takes every second one of the 40 frames that 4 seconds at 10 fps make.
         for (int k = 0; k < 40; k += 2) {
           const httplib::Result frame =
               page.Get(path + "/project/frame?k=" + std::to_string(k) + "&w=160&h=90&format=jpeg");
           ASSERT_TRUE(frame && frame->status == 200) << (frame ? frame->body : "no answer");
         }
       },
       "/project/renders"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.label);
    way.draw();
    const json state = page.Json(page.Get(path));
    EXPECT_TRUE(warned(state["warnings"])) << state["warnings"].dump();
    // The warnings are capped at twice the number MediaWarnings keeps, so a damaged clip cannot
    // flood the state.
    EXPECT_LE(state["warnings"].size(), 2 * studio::MediaWarnings::kMaxKept);

    // A render through the matching route also reports the damaged clip in its own status.
    const json job = page.Json(page.Post(path + way.renders, R"({"format": "mp4"})"), 201);
    const json status = WaitForRender(page, session, job.value("id", ""), {"done", "failed", "cancelled"});
    EXPECT_EQ(status["state"], "done") << status.dump();
    EXPECT_TRUE(warned(status["warnings"])) << status.dump();
  }
}

TEST(StudioRenders, OfAClosedPageStopAndItsUploadsGo) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session =
      page.Session("Brisolen", {{"inputs", 4}, {"width", 160}, {"height", 90}, {"seconds", 300}});
  page.Json(page.Upload(session, "a.png", montage::EncodePng(TestPicture(64, 48, 1))), 201);
  const std::string prefix = "/api/sessions/" + session;
  const json running = page.Json(page.Post(prefix + "/renders", R"({"format": "mp4"})"), 201);
  // The second render waits in line behind the first.
  page.Json(page.Post(prefix + "/renders", R"({"format": "mp4"})"), 201);
  WaitForRender(page, session, running.value("id", ""), {"running"});

  // The page closes. Any request of it would take the session up again (a reload does),
  // so from now on only the folders are watched.
  EXPECT_EQ(page.Post(prefix + "/leave")->status, 204);
  EXPECT_TRUE(WaitFor([&] { return Entries(studio->PrivateFolderPath() / "uploads") == 0; }, 10));
  EXPECT_TRUE(WaitFor([&] { return Entries(studio->PrivateFolderPath() / "renders") == 0; }, 10));
  EXPECT_EQ(page.Get(prefix)->status, 404);
  // The long render no longer holds the render thread: another page's render runs.
  const std::string other = page.Session("Brisolen", {{"inputs", 4}, {"width", 160}, {"height", 90}, {"fps", 10}});
  const json next = page.Json(page.Post("/api/sessions/" + other + "/renders", R"({"format": "mp4"})"), 201);
  // A render of a new session finishing shows the long render gave up the render thread.
  EXPECT_EQ(WaitForRender(page, other, next.value("id", ""), {"done", "failed"})["state"], "done");
}

// Resident memory of this process (the studio runs in it), in MiB.
double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // VmRSS is given in kB. stod skips the spaces after the six-character prefix and stops at "
    // kB", so "VmRSS:   204800 kB" gives 200 MiB. Without such a line the result is 0.
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

TEST(StudioSessions, GiveTheirMemoryBackWhenTheyEnd) {
  // Pages that drew frames of clips at 1280x720 close; once their sessions end, the
  // studio's memory comes back near where it was before them (the allocator keeps what
  // they freed unless it is asked to return it).
  const ScratchFolder scratch("studio-memory");
  const fs::path clip = scratch.Path() / "clip.mp4";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=2", "-c:v", "libx264", "-preset", "ultrafast",
                      "-pix_fmt", "yuv420p", clip.string()}));
  const std::string bytes = ReadBytes(clip);
  studio::StudioOptions options = TestOptions({PluginFolder()});
  // 16 << 20 is 16 MiB per file and 64 << 20 is 64 MiB in all, enough for two 720p clips on each
  // page.
  options.uploads.perFile = 16 << 20;
  options.uploads.total = 64 << 20;
  RunningStudio studio(std::move(options));
  PageClient page(*studio);
  // Pages that each show the clip in eight inputs, draw frames across it, and close.
  auto pages = [&](int count) {
    std::vector<std::string> sessions;
    for (int k = 0; k < count; ++k) {
      const std::string session = page.Session("Brisolen", {{"inputs", 8}, {"width", 1280}, {"height", 720}});
      for (const char* name : {"a.mp4", "b.mp4"}) page.Json(page.Upload(session, name, bytes), 201);
      // Nine frames are drawn at t = 0, 0.125, … 1 over the clips at full output size.
      for (int step = 0; step <= 8; ++step) {
        const httplib::Result frame = page.Get(
            "/api/sessions/" + session + "/frame?t=" + montage::FormatDouble(step / 8.0) + "&w=1280&h=720&format=jpeg");
        EXPECT_TRUE(frame && frame->status == 200) << (frame ? frame->body : "no answer");
      }
      sessions.push_back(session);
    }
    // The peak is read before the pages leave, while their sessions still hold memory.
    const double peak = ResidentMiB();
    for (const std::string& session : sessions)
      EXPECT_EQ(page.Post("/api/sessions/" + session + "/leave")->status, 204);
    EXPECT_TRUE(WaitFor([&] { return Entries(studio->PrivateFolderPath() / "uploads") == 0; }, 10));
    return peak;
  };
  // The first page warms what stays (fonts, the plug-in's runner, the codecs' tables).
  pages(1);
  // Its session is reaped and memory returned within a few seconds: until it stops falling.
  double start = ResidentMiB();
  // Up to eight readings 1.2 s apart. The loop stops once memory fell by less than 2 MiB since the
  // last reading: 310 then 309 counts as settled, 330 then 310 does not.
  for (int k = 0; k < 8; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const double next = ResidentMiB();
    const bool settled = next > start - 2;
    start = next;
    if (settled) break;
  }
  const double peak = pages(4);
  // If the pages added 100 MiB or less, the return to the start could not be told from noise.
  ASSERT_GT(peak - start, 100) << "the pages took too little memory to tell";
  // Loosely near the start: within a quarter of what the pages took, once the ended
  // sessions were reaped.
  double now = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        now = ResidentMiB();
        // With a start of 300 MiB and a peak of 700, memory must fall below 400 MiB.
        return now - start < (peak - start) / 4;
      },
      10))
      << "started at " << start << " MiB, " << peak << " with the pages open, " << now << " after they ended";
}

// ---- Plug-ins rebuilt while the studio runs ----------------------------------------------------

// Puts `from` at `to` the way a linker or a copy does: a new file renamed into place.
void Replace(const fs::path& from, const fs::path& to) {
  // The copy goes to a hidden name in the same folder and is then renamed over the target, so the
  // path switches to the whole new file in one step.
  const fs::path next = to.parent_path() / ".next.so";
  fs::copy_file(from, next, fs::copy_options::overwrite_existing);
  fs::rename(next, to);
}

TEST(StudioPlugins, RebuiltOnDiskReachTheOpenPage) {
  const ScratchFolder folder("studio-live");
  const fs::path live = folder.Path() / "Live.so";
  fs::copy_file(BuiltLibrary("Brisolen"), live);
  RunningStudio studio(TestOptions({folder.Path()}));
  PageClient page(*studio);
  const std::string session = page.Session("Brisolen", {{"inputs", 16}});
  const std::string prefix = "/api/sessions/" + session;
  // The keyframes from before are kept to compare against after the library changes and after it
  // is restored.
  const std::string before = page.Get(prefix + "/keyframes.json")->body;

  // Another template's library under the same name: the page shows it.
  Replace(BuiltLibrary("Darvello"), live);
  json state;
  ASSERT_TRUE(WaitFor([&] {
    state = page.Json(page.Get(prefix));
    return state["template"].is_object() && state["template"]["name"] == "Darvello";
  })) << state.dump(1);
  const std::string after = page.Get(prefix + "/keyframes.json")->body;
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("\"Darvello\""), std::string::npos);
  EXPECT_EQ(page.Get(prefix + "/frame?t=0.5&w=64&h=36")->status, 200);

  // A broken build: the page says why, and frames say so too.
  const fs::path broken = fs::path(HOST_FIXTURES_DIR) / "scan" / "NullFromCreate.so";
  Replace(broken, live);
  ASSERT_TRUE(WaitFor([&] {
    state = page.Json(page.Get(prefix));
    return state["error"].is_string();
  })) << state.dump(1);
  EXPECT_NE(state["error"].get<std::string>().find("CreateEffect returned no effect"), std::string::npos)
      << state["error"];
  const httplib::Result frame = page.Get(prefix + "/frame?t=0.5&w=64&h=36");
  // While the template is broken, frames are refused with 409 and carry the same reason.
  EXPECT_EQ(frame->status, 409);
  EXPECT_NE(frame->body.find("CreateEffect returned no effect"), std::string::npos) << frame->body;

  // Fixed again.
  Replace(BuiltLibrary("Brisolen"), live);
  ASSERT_TRUE(WaitFor([&] {
    state = page.Json(page.Get(prefix));
    return state["error"].is_null();
  })) << state.dump(1);
  // Once restored, the keyframes are exactly those from before.
  EXPECT_EQ(page.Get(prefix + "/keyframes.json")->body, before);
}

TEST(StudioPlugins, AFailingPluginIsMarkedBrokenAndTheStudioCarriesOn) {
  const ScratchFolder folder("studio-runners");
  fs::copy_file(BuiltLibrary("Brisolen"), folder.Path() / "Brisolen.so");
  fs::copy_file(fs::path(HOST_FIXTURES_DIR) / "calls" / "CrashInSettings.so", folder.Path() / "Crashing.so");
  const fs::path live = folder.Path() / "Live.so";
  const std::string wistaro = ReadBytes(BuiltLibrary("Wistaro"));
  // Live.so is written from bytes kept in memory, so later rounds can truncate and rewrite it in
  // place rather than renaming over it.
  WriteBytes(live, wistaro);
  RunningStudio studio(TestOptions({folder.Path()}));
  PageClient page(*studio);
  const std::string brisolen = page.Session("Brisolen", {{"inputs", 4}});
  const std::string liveSession = page.Session("Wistaro", {{"inputs", 4}});
  const json catalog = page.Json(page.Get("/api/templates"));
  std::string liveId;
  // The preview route takes the template's id, found here by its name in the catalog.
  for (const auto& entry : catalog["templates"]) {
    if (entry["name"] == "Wistaro") liveId = entry.value("id", "");
  }

  // A plug-in that crashes as it builds its keyframes: its page says why, and the
  // gallery lists it as broken.
  const std::string crashing = page.Session("Hostile");
  const json state = page.Json(page.Get("/api/sessions/" + crashing));
  // Building the keyframes of the crashing template kills whatever runs it with signal 11. The
  // session reports this, while the studio answers on.
  EXPECT_NE(state.value("error", "").find("crashed with signal 11"), std::string::npos) << state.dump(1);
  const json after = page.Json(page.Get("/api/templates"));
  // Exactly one failure is listed, naming the library file, and its template no longer appears in
  // the gallery.
  ASSERT_EQ(after["failures"].size(), 1u) << after.dump(1);
  EXPECT_EQ(after["failures"][0]["library"], "Crashing.so");
  EXPECT_NE(after["failures"][0].value("reason", "").find("crashed with signal 11"), std::string::npos);
  for (const auto& entry : after["templates"]) EXPECT_NE(entry["name"], "Hostile");

  // A plug-in rewritten in place, cut short and whole again, while its preview, its
  // keyframes and its frames are asked for: answers or refusals, never the studio's end.
  std::atomic<bool> done{false};
  // The answers are ignored, since either an answer or a refusal is acceptable; only that the
  // studio keeps answering matters.
  std::thread asking([&] {
    PageClient other(*studio);
    while (!done.load()) {
      (void)other.Get("/api/templates/" + liveId + "/preview.jpg");
      (void)other.Get("/api/sessions/" + liveSession + "/keyframes.json");
      (void)other.Get("/api/sessions/" + liveSession + "/frame?t=0.5&w=64&h=36");
    }
  });
  for (int round = 0; round < 6; ++round) {
    // Each round leaves only the first 8000 bytes of the library for 120 ms, then writes it whole
    // again.
    std::ofstream(live, std::ios::binary | std::ios::trunc).write(wistaro.data(), 8000);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    WriteBytes(live, wistaro);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  // The asking thread is stopped and joined before the checks, so it shares nothing with them.
  done.store(true);
  asking.join();

  // The other templates never noticed, and the rewritten one recovers whole.
  EXPECT_EQ(page.Get("/api/sessions/" + brisolen + "/frame?t=0.5&w=64&h=36")->status, 200);
  EXPECT_TRUE(
      WaitFor([&] { return page.Get("/api/sessions/" + liveSession + "/frame?t=0.5&w=64&h=36")->status == 200; }));
  EXPECT_TRUE(WaitFor([&] { return page.Get("/api/templates/" + liveId + "/preview.jpg")->status == 200; }));
}

}  // namespace
