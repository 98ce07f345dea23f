// The studio's HTTP surface under a stream of random requests for a bounded time: the
// routes a page uses with their parameters, bodies and headers changed at random
// (values out of range, bytes flipped, wrong or missing tokens, broken framing, odd
// methods and paths), each sent on its own loopback connection as raw bytes. The studio
// must stay up (its catalog answers between requests), answer every request it answers
// with a well-formed status line, and never with 500 (an error it did not expect). The
// studio runs in this process, so the sanitizers see its faults.
//
// STUDIO_FUZZ_SECONDS sets the length (default: the build's MONTAGE_STUDIO_FUZZ_SECONDS),
// STUDIO_FUZZ_SEED the seed (default from the clock); the seed is printed so that a
// failing run can be replayed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "studio_test_support.h"

namespace {

using nlohmann::json;

// Registers the drawing caches as a global gtest environment, which gtest sets up before the first
// test of this program and tears down after the last.
const auto* const kDrawingCaches = ::testing::AddGlobalTestEnvironment(new DrawingCachesEnvironment);

// std::atof gives 0 for text that is not a number, so a bad STUDIO_FUZZ_SECONDS makes the loop
// send nothing and the final check of more than 50 requests fails.
double FuzzSeconds() {
  const char* text = std::getenv("STUDIO_FUZZ_SECONDS");
  return text != nullptr ? std::atof(text) : STUDIO_FUZZ_DEFAULT_SECONDS;
}

// The seed is read as decimal; std::strtoull gives 0 for text without digits. Without the
// variable, the steady clock's tick count gives a different seed on each run.
std::uint64_t FuzzSeed() {
  const char* text = std::getenv("STUDIO_FUZZ_SEED");
  if (text != nullptr) return std::strtoull(text, nullptr, 10);
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// What came back on one connection: the status of its first answer, or 0 when the
// connection closed (or stayed silent) without one; -1 when the answer's status line is
// not one.
int Exchange(int port, const std::string& request, std::string& head) {
  // Cleared first, so a failed socket or connect leaves an empty head rather than the previous
  // request's status line in the failure message.
  head.clear();
  // A fresh loopback connection per request, so one request's broken framing cannot leave bytes
  // that the studio would read as the start of the next.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return 0;
  }
  for (std::size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL makes a send to a connection the studio already closed return an error instead
    // of raising SIGPIPE in this process; the loop then gives up on the rest of the request.
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);  // what was not sent never comes: the studio sees the end
  // Reading stops at the first CRLF, which is enough for the status line, or after 20 s. Each poll
  // waits at most 200 ms so the deadline is checked; a studio that stays silent yields 0.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string answer;
  while (answer.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  // With no CRLF received, find gives npos and substr keeps the whole answer as the head.
  head = answer.substr(0, answer.find("\r\n"));
  if (answer.empty()) return 0;
  // "HTTP/1.1 404 Not Found"
  if (head.size() < 12 || !head.starts_with("HTTP/1.") || head[8] != ' ') return -1;
  // Index 8 is the space after "HTTP/1.x" and 9 to 11 the three digits: "HTTP/1.1 404 Not Found"
  // gives "404". The 12-byte minimum is exactly "HTTP/1.1 404".
  const std::string code = head.substr(9, 3);
  if (code.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int status = std::stoi(code);
  // Three digits outside 100..599, such as "000" or "999", count as malformed.
  return status >= 100 && status <= 599 ? status : -1;
}

// Builds raw request text from one seeded mt19937_64. Every choice draws from it in the order Make
// calls its helpers, so a seed replays the same requests only if the ids given to SetIds are also
// the same.
class RequestMaker {
 public:
  RequestMaker(std::uint64_t seed, int port, std::string token)
      : random_(seed), port_(port), token_(std::move(token)) {}

  // Called each time the test makes a session; later paths and bodies name these ids. The media id
  // is empty when the upload failed.
  void SetIds(std::string session, std::string templateId, std::string media) {
    session_ = std::move(session);
    template_ = std::move(templateId);
    media_ = std::move(media);
  }

  std::string Make() {
    // GET appears twice among eight entries, so about a quarter of requests are GETs.
    std::string method = Pick<std::string>({"GET", "GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH"});
    std::string path = Path();
    std::string body = Body();
    // 80% of requests carry the studio's own address; the rest carry a foreign, wrong-port, empty
    // or bare host name.
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Host", Chance(20) ? Pick<std::string>({"evil.example", "127.0.0.1:1", "", "localhost"})
                            : "127.0.0.1:" + std::to_string(port_)}};
    // The token is left out of 15% of requests; of those that send it, 10% send it mutated.
    if (!Chance(15)) headers.emplace_back("X-Studio-Token", Chance(10) ? Mutated(token_) : token_);
    if (Chance(10))
      headers.emplace_back("Origin", Pick<std::string>({"http://evil.example", "null", "http://127.0.0.1"}));
    if (Chance(10)) headers.emplace_back("Range", Pick<std::string>({"bytes=0-", "bytes=0-,0-", "bytes=5-2", "x"}));
    if (Chance(10)) headers.emplace_back("Cookie", std::string(Below(5000), 'c'));
    if (Chance(8)) headers.emplace_back("Content-Encoding", "gzip");
    if (Chance(5)) headers.emplace_back(Garbage(12), Garbage(30));
    // 10% of requests are chunked, and 30% of those also carry a Content-Length, so both framings
    // are present at once.
    const bool chunked = Chance(10);
    if (chunked) {
      headers.emplace_back("Transfer-Encoding", "chunked");
      if (Chance(30)) headers.emplace_back("Content-Length", std::to_string(body.size()));
    } else if (!body.empty() || method == "POST" || method == "PUT") {
      const std::size_t length = Chance(10) ? Below(1 << 16) : body.size();
      headers.emplace_back("Content-Length", std::to_string(length));
      if (Chance(5)) headers.emplace_back("Content-Length", std::to_string(length + 1));
    }
    if (!body.empty()) headers.emplace_back("Content-Type", Pick<std::string>({"application/json", "text/plain"}));
    headers.emplace_back("Connection", Chance(50) ? "close" : "keep-alive");

    std::string request = method + " " + path + " HTTP/1.1\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "\r\n";
    if (chunked) {
      char size[32];
      // The chunk size is hex: a 26-byte body gives "1a\r\n". 20% of the time it is replaced by
      // garbage; the zero-size chunk ends the body either way.
      std::snprintf(size, sizeof size, "%zx\r\n", body.size());
      request += (Chance(20) ? Garbage(4) + "\r\n" : std::string(size)) + body + "\r\n0\r\n\r\n";
    } else {
      request += body;
    }
    // Now and then the whole request loses its framing.
    if (Chance(10)) request = Mutated(request);
    // 3% are cut to a random length from 0 to their full size; a cut to 0 sends nothing.
    if (Chance(3)) request.resize(Below(request.size() + 1));
    return request;
  }

 private:
  // Below(100) is uniform over 0..99, so this is true with `percent` percent probability.
  bool Chance(int percent) { return static_cast<int>(Below(100)) < percent; }
  std::size_t Below(std::size_t n) {
    // The guard matters: with n of 0 the distribution's upper bound n - 1 would wrap to the
    // largest size_t.
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  template <typename T>
  T Pick(std::initializer_list<T> choices) {
    return *(choices.begin() + static_cast<std::ptrdiff_t>(Below(choices.size())));
  }

  std::string Garbage(std::size_t most) {
    // 0 to `most` bytes, each any of 256 values, so NUL, CR and LF can appear.
    std::string text(Below(most + 1), '\0');
    for (char& c : text) c = static_cast<char>(Below(256));
    return text;
  }

  // `text` with a few bytes flipped, inserted or removed.
  std::string Mutated(std::string text) {
    // 1 to 4 changes. A position may equal the size, so an insert can append there; a flip or
    // erase at that position does nothing, and an erase past the end stops at the end.
    const std::size_t changes = 1 + Below(4);
    for (std::size_t k = 0; k < changes; ++k) {
      const std::size_t at = Below(text.size() + 1);
      switch (Below(3)) {
        case 0:
          if (at < text.size()) text[at] = static_cast<char>(Below(256));
          break;
        case 1:
          text.insert(at, Garbage(8));
          break;
        default:
          if (at < text.size()) text.erase(at, 1 + Below(8));
      }
    }
    return text;
  }

  std::string Number() {
    // Edge values for any numeric parameter: zero, negative zero, negatives, fractions, NaN and
    // infinity spelt out, overflowing and tiny numbers, and text that is not a number or is empty.
    return Pick<std::string>({"0", "1", "-1", "0.5", "2", "30", "1e9", "nan", "inf", "-0", "4097", "99999999999", "x",
                              "", "1.0e-300", "16", "360"});
  }

  std::string Path() {
    // 90% name the live session so that most requests reach a real session's handlers rather than
    // a 404.
    const std::string session = Chance(90) ? "/api/sessions/" + session_ : "/api/sessions/" + Mutated(session_);
    std::string path = Pick<std::string>({
        "/",
        "/api/templates",
        "/api/templates/" + template_ + "/preview.jpg?k=" + Number(),
        "/api/sessions",
        session,
        session + "/settings",
        session + "/frame?t=" + Number() + "&w=" + Number() + "&h=" + Number() +
            Pick<std::string>({"", "&format=png", "&format=jpeg&quality=" + Number(), "&format=gif"}),
        session + "/timeline.png",
        session + "/keyframes.json",
        session + "/keyframes.csv",
        session + "/colours.json?inputs=" + Number(),
        session + "/media",
        session + "/media?name=" + Pick<std::string>({"a.png", "..%2Fx.png", "%00.png", "b.mp4", "", "%ff%fe"}),
        session + "/media/" + media_,
        session + "/media/" + media_ + "/thumb.jpg",
        session + "/project",
        session + "/project/plan",
        session + "/project/frame?k=" + Number() + "&w=" + Number() + "&h=" + Number(),
        session + "/project.montage.json",
        session + "/project.zip",
        session + "/soundtrack/waveform.json",
        session + "/renders",
        session + "/renders/" + std::string(32, '0'),
        session + "/leave",
        "/../../etc/passwd",
        "/api/sessions/" + std::string(Below(3000), 'a'),
    });
    if (Chance(10)) path = Mutated(path);
    return path;
  }

  std::string Body() {
    // 30% of requests have no body. The first choice below is built by nlohmann::json, so it is
    // always valid JSON, with inputs from 0 to 699.
    if (Chance(30)) return "";
    std::string body = Pick<std::string>({
        json{{"inputs", Below(700)}, {"seconds", 0.5}, {"fps", 10}, {"width", 160}, {"height", 90}}.dump(),
        R"({"template": ")" + template_ + R"(", "inputs": )" + Number() + "}",
        R"({"seconds": )" + Number() + R"(, "fps": )" + Number() + "}",
        R"({"width": )" + Number() + R"(, "height": )" + Number() + R"(, "fit": "contain"})",
        R"({"format": ")" + Pick<std::string>({"mp4", "gif", "webm", "webp", "MP4", "avi", ""}) + R"("})",
        R"({"order": [")" + media_ + R"("]})",
        R"({"version": 1, "output": {"size": "160x90", "fps": 10}, "scenes": [{"title": "A", "seconds": )" + Number() +
            "}]}",
        "[]",
        "null",
        "{",
        Garbage(200),
    });
    if (Chance(20)) body = Mutated(body);
    return body;
  }

  std::mt19937_64 random_;
  int port_;
  std::string token_;
  std::string session_;
  std::string template_;
  std::string media_;
};

TEST(StudioFuzz, StaysUpAndAnswersWellFormedStatusesToRandomRequests) {
  const std::uint64_t seed = FuzzSeed();
  const double seconds = FuzzSeconds();
  // Printed before the studio starts, so the seed is on record even if the run crashes.
  std::printf("studio fuzz: seed %llu, %.0f s (STUDIO_FUZZ_SEED, STUDIO_FUZZ_SECONDS)\n",
              static_cast<unsigned long long>(seed), seconds);
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  RequestMaker maker(seed, studio->Port(), studio->Token());
  // A page's session with a picture, which most requests name; made again when the
  // requests end it. The requests may also fill the session table (503), and then the
  // ids named stay those of the session that ended.
  const std::string picture = montage::EncodePng(TestPicture(32, 24, 0));
  // The first template of the catalog is used throughout; its id is empty if the entry has none.
  const json catalog = page.Json(page.Get("/api/templates"));
  const std::string templateId = catalog["templates"][0].value("id", "");
  // Returns empty when the studio refuses to create a session (status other than 201). The
  // settings and upload answers are not checked; only the media id is taken, if the upload gave
  // 201.
  auto newSession = [&]() -> std::string {
    const httplib::Result created = page.Post("/api/sessions");
    if (!created || created->status != 201) return {};
    const std::string session = json::parse(created->body).value("id", "");
    page.Put("/api/sessions/" + session + "/settings",
             {{"template", templateId}, {"width", 160}, {"height", 90}, {"seconds", 1}});
    const httplib::Result media = page.Upload(session, "a.png", picture);
    maker.SetIds(session, templateId, media && media->status == 201 ? json::parse(media->body).value("id", "") : "");
    return session;
  };
  std::string session = newSession();
  ASSERT_FALSE(session.empty());
  std::map<int, int> statuses;
  int requests = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const std::string request = maker.Make();
    std::string head;
    const int status = Exchange(studio->Port(), request, head);
    ++requests;
    ++statuses[status];
    // ASSERT ends the run at the first malformed status or 500, printing the seed and the exact
    // request bytes.
    ASSERT_NE(status, -1) << "malformed status line '" << head << "' for request (seed " << seed << "):\n" << request;
    ASSERT_NE(status, 500) << head << " for request (seed " << seed << "):\n" << request;
    // Every 25 requests the catalog must still answer 200. When the session is gone (404 or no
    // answer) a new one is made; if that fails, the old ids stay in use.
    if (requests % 25 == 0) {
      const httplib::Result listed = page.Get("/api/templates");
      ASSERT_TRUE(listed && listed->status == 200) << "the studio stopped answering (seed " << seed << ")";
      const httplib::Result state = page.Get("/api/sessions/" + session);
      if (!state || state->status == 404) {
        if (std::string made = newSession(); !made.empty()) session = std::move(made);
      }
    }
  }
  std::printf("studio fuzz: %d requests; statuses:", requests);
  for (const auto& [status, count] : statuses) std::printf(" %d x%d", status, count);
  std::printf("\n");
  // A run must get through at least 51 requests.
  EXPECT_GT(requests, 50);
}

}  // namespace
