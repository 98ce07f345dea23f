// The studio's connections against clients that misbehave: heads it must refuse or
// bound (compressed or ambiguous bodies, many ranges, huge heads, cookies set by other
// local pages), bodies counted as they are read, clients that send their heads slowly
// or open many connections, kept-alive connections answered without delay, and
// stopping with connections open. Each test talks to a real studio on a loopback port,
// mostly over raw sockets, so that it can send what no well-behaved client sends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http_connections.h"
#include "studio_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One parsed answer: `head` runs through the blank line that ends it, `body` holds exactly the
// Content-Length bytes after it, and `status` is the three digits of the status line.
struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// A connection to the studio that sends whatever bytes a test gives it.
class RawConnection {
 public:
  // The socket is blocking, so connect returns only once the handshake is done or has failed; a
  // failure is kept in connected_ rather than thrown, and tests check Connected() before relying
  // on the connection.
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // Copying is deleted because the object owns the descriptor and its destructor closes it; two
  // copies would close the same descriptor twice.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }

  [[nodiscard]] bool Connected() const { return connected_; }

  // False once the studio stops taking bytes (it answered and closed).
  bool Send(std::string_view bytes) {
    // send may take only part of the bytes, so the loop goes on from where the last call stopped.
    // MSG_NOSIGNAL turns a write to a connection the studio has closed into an error return
    // instead of a SIGPIPE that would end the whole test process.
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // One answer (its head and a Content-Length body), or nothing when none came within
  // `seconds` or the connection closed first.
  std::optional<RawAnswer> Read(double seconds = 20) {
    // The deadline is fixed once, so every Receive in the loop shares one overall time budget
    // rather than each waiting `seconds` afresh.
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::size_t headEnd = std::string::npos;
    std::size_t length = 0;
    for (;;) {
      // The head's end is searched for only until it is found. Content-Length is looked up in a
      // lowercased copy, and the offset is then used on the original, which has the same length.
      // For example, "Content-Length: 12" gives an offset just past the 15 characters of
      // "content-length:", and stoul skips the leading space and reads 12. An answer without the
      // header keeps length 0 and an empty body.
      if (headEnd == std::string::npos && (headEnd = buffer_.find("\r\n\r\n")) != std::string::npos) {
        const std::string head = buffer_.substr(0, headEnd);
        std::string lower = head;
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::size_t at = lower.find("content-length:");
        if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
        // Moving past "\r\n\r\n" makes headEnd the offset where the body starts, so the head keeps
        // its blank line.
        headEnd += 4;
      }
      // Bytes past this answer stay in buffer_ for the next Read. That is how several answers
      // arriving in one segment are split one per call.
      if (headEnd != std::string::npos && buffer_.size() >= headEnd + length) {
        RawAnswer answer;
        answer.head = buffer_.substr(0, headEnd);
        answer.body = buffer_.substr(headEnd, length);
        // In "HTTP/1.1 200 OK", characters 9 to 11 are "200".
        answer.status = std::stoi(answer.head.substr(9, 3));
        buffer_.erase(0, headEnd + length);
        return answer;
      }
      if (!Receive(until)) return std::nullopt;
    }
  }

  // Whether the studio closed the connection within `seconds` (what it sends is dropped).
  bool ClosedWithin(double seconds) {
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Receive(until)) buffer_.clear();
    return closed_;
  }

 private:
  // The remaining time is recomputed on each call, and a deadline already passed returns false
  // without polling. A poll timeout leaves closed_ unset, while recv returning 0 (orderly close)
  // or an error marks the connection closed.
  bool Receive(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd entry{fd_, POLLIN, 0};
    if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  // -1 when socket() failed, which the destructor and Connected() both allow for.
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
};

// Each request the tests build carries this Host line naming the loopback address and the studio's
// port.
std::string HostLine(const studio::Studio& studio) {
  return "Host: 127.0.0.1:" + std::to_string(studio.Port()) + "\r\n";
}

// ---- Heads --------------------------------------------------------------------------------------

TEST(StudioHttp, RefusesHeadsItCannotTakeSafelyAndIgnoresCookies) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  const std::string host = HostLine(*studio);
  // The token header goes on every POST. The later test shows that a POST sent without it is
  // answered 403.
  const std::string token = "X-Studio-Token: " + studio->Token() + "\r\n";
  std::string cookies = "Cookie: ";
  // Twenty cookies of about 4,000 bytes each form one header line of roughly 80 KB. The case
  // expects 200, so the studio cannot be holding the Cookie line to the 8 KiB line bound that the
  // X-Long case meets.
  for (int k = 0; k < 20; ++k) cookies += "c" + std::to_string(k) + "=" + std::string(4000, 'x') + "; ";
  cookies += "\r\n";
  std::string manyHeaders;
  // Short filler lines are added until the head passes 70 KiB, so it is the head's total size that
  // earns the 431, not the length of any one line.
  for (int k = 0; manyHeaders.size() < 70 * 1024; ++k) manyHeaders += "X-Filler-" + std::to_string(k) + ": yes\r\n";
  std::string ranges = "Range: bytes=0-";
  // The value is one range, "0-", followed by 2,600 more; only the single-range case below is
  // answered 206.
  for (int k = 0; k < 2600; ++k) ranges += ",0-";
  ranges += "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // Each case expects its own status. The final POST has neither a body nor a length and is still
  // answered 201, which matches CheckHead giving such a request "Content-Length: 0".
  const Case cases[] = {
      {"a compressed body",
       "POST /api/sessions HTTP/1.1\r\n" + host + token + "Content-Encoding: gzip\r\nContent-Length: 0\r\n\r\n", 415},
      {"Content-Length with chunked",
       "POST /api/sessions HTTP/1.1\r\n" + host + token +
           "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
      {"two different Content-Lengths",
       "POST /api/sessions HTTP/1.1\r\n" + host + token + "Content-Length: 0\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"a Content-Length that is no number",
       "POST /api/sessions HTTP/1.1\r\n" + host + token + "Content-Length: -1\r\n\r\n", 400},
      {"a transfer coding other than chunked",
       "POST /api/sessions HTTP/1.1\r\n" + host + token + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"2,600 ranges", "GET /app.js HTTP/1.1\r\n" + host + ranges + "\r\n", 416},
      {"a header line over 8 KiB", "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(9000, 'a') + "\r\n\r\n", 431},
      {"70 KiB of short headers", "GET / HTTP/1.1\r\n" + host + manyHeaders + "\r\n", 431},
      {"20 cookies of 4 KB", "GET /api/templates HTTP/1.1\r\n" + host + cookies + "\r\n", 200},
      {"one range", "GET /app.js HTTP/1.1\r\n" + host + "Range: bytes=0-9\r\n\r\n", 206},
      {"a POST with no body and no length", "POST /api/sessions HTTP/1.1\r\n" + host + token + "\r\n", 201},
  };
  // Each case gets a fresh connection, because a refused request may leave its connection closed.
  for (const Case& c : cases) {
    RawConnection connection(studio->Port());
    ASSERT_TRUE(connection.Connected());
    // The clock starts before sending, so the bound below covers the whole exchange.
    const auto start = Clock::now();
    connection.Send(c.request);
    const std::optional<RawAnswer> answer = connection.Read();
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what << "\n" << answer->head << answer->body;
    // Answered at once, not after a read timeout.
    EXPECT_LT(SecondsSince(start), 5.0) << c.what;
  }
}

TEST(StudioHttp, CountsTheBytesOfAChunkedBodyAsTheyAreRead) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  PageClient page(*studio);
  const std::string session = page.Session("Brisolen");
  RawConnection connection(studio->Port());
  connection.Send("PUT /api/sessions/" + session + "/settings HTTP/1.1\r\n" + HostLine(*studio) + "X-Studio-Token: " +
                  studio->Token() + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  // A JSON object padded with 4 MiB of spaces, in chunks of 64 KiB: valid JSON, larger
  // than a settings body may be.
  const std::string spaces(64 * 1024, ' ');
  char size[32];
  // The chunk-size line is written in hex: 65,536 bytes gives "10000\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", spaces.size());
  // The first chunk's size "a" is 10, the length of `{"fps": 25`.
  connection.Send("a\r\n{\"fps\": 25\r\n");
  // Sixty-four chunks of 64 KiB make 4 MiB. The loop stops when Send fails, since the studio may
  // answer and close before the body is done.
  for (int k = 0; k < 64; ++k) {
    if (!connection.Send(size + spaces + "\r\n")) break;
  }
  // The one-byte chunk closes the JSON object, and the zero-size chunk ends the body.
  connection.Send("1\r\n}\r\n0\r\n\r\n");
  const std::optional<RawAnswer> answer = connection.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413) << answer->body;
  EXPECT_NE(answer->body.find("at most 1 MB"), std::string::npos) << answer->body;
  // fps still reads 30 and not the 25 of the refused body, so nothing of that body reached the
  // settings.
  EXPECT_EQ(page.Json(page.Get("/api/sessions/" + session))["settings"]["fps"], 30);
}

TEST(StudioHttp, TakesCookiesUpToTheirOwnBoundAndNoMore) {
  studio::StudioOptions options = TestOptions({PluginFolder()});
  // The bound is set to 16 KiB so that the two cookies below fall on either side of it: 15 KiB is
  // answered 200 and 17 KiB is answered 431.
  options.http.cookieBytes = 16 * 1024;
  RunningStudio studio(options);
  for (const auto& [bytes, status] : {std::pair{15 * 1024, 200}, std::pair{17 * 1024, 431}}) {
    RawConnection connection(studio->Port());
    connection.Send("GET /api/templates HTTP/1.1\r\n" + HostLine(*studio) +
                    "Cookie: a=" + std::string(static_cast<std::size_t>(bytes), 'c') + "\r\n\r\n");
    const std::optional<RawAnswer> answer = connection.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status) << bytes;
  }
}

// ---- Connections ------------------------------------------------------------------------------

TEST(StudioHttp, AnswersAKeptAliveConnectionWithoutWaiting) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  httplib::Client client("127.0.0.1", studio->Port());
  client.set_keep_alive(true);
  std::vector<double> times;
  // Twenty-one requests go over one kept-alive connection. After sorting, times[10] is the median,
  // so a single slow request, such as the first one that opens the connection, cannot fail the
  // bound.
  for (int k = 0; k < 21; ++k) {
    const auto start = Clock::now();
    const httplib::Result result = client.Get("/api/templates");
    times.push_back(SecondsSince(start));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
  }
  std::ranges::sort(times);
  // With Nagle's algorithm on the studio's side each answer waited for the client's
  // delayed acknowledgement: about 40 ms.
  EXPECT_LT(times[times.size() / 2], 0.025);
}

TEST(StudioHttp, AnswersRequestsSentTogetherInTheirOrder) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  RawConnection connection(studio->Port());
  // Three requests in one write, the second with a body: nothing of one may be lost or
  // taken for the next.
  const std::string host = HostLine(*studio);
  // All three requests go out in one write. Read keeps whatever follows an answer, so each call
  // below takes the next answer in order.
  connection.Send("GET /app.js HTTP/1.1\r\n" + host + "\r\n" + "POST /api/sessions HTTP/1.1\r\n" + host +
                  "X-Studio-Token: " + studio->Token() + "\r\nContent-Length: 2\r\n\r\n{}" +
                  "GET /api/templates HTTP/1.1\r\n" + host + "\r\n");
  for (const int status : {200, 201, 200}) {
    const std::optional<RawAnswer> answer = connection.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status) << answer->head;
  }

  // A body refused before it was read is not taken for a request: the connection
  // closes after the answer.
  RawConnection refused(studio->Port());
  // Without the token the POST is refused with 403. The GET after "hello" must get no answer of
  // its own, because the connection is closed once the 403 is sent.
  refused.Send("POST /api/sessions HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello" +
               "GET /api/templates HTTP/1.1\r\n" + host + "\r\n");
  const std::optional<RawAnswer> answer = refused.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 403);
  EXPECT_TRUE(refused.ClosedWithin(5));
}

TEST(StudioHttp, SlowHeadsHoldNoWorkerAndRunOutOfTime) {
  studio::StudioOptions options = TestOptions({PluginFolder()});
  // A 2 s head deadline keeps the test short. The page's request must finish in 1.5 s, before any
  // slow head has timed out, so it cannot simply have been served after they were dropped.
  options.http.headDeadline = std::chrono::seconds(2);
  RunningStudio studio(options);
  // More slow clients than the studio has workers, each with half a head sent.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int k = 0; k < 30; ++k) {
    slow.push_back(std::make_unique<RawConnection>(studio->Port()));
    // No blank line follows, so each head stays unfinished until the deadline.
    slow.back()->Send("GET /api/templates HTTP/1.1\r\n" + HostLine(*studio));
  }
  const auto start = Clock::now();
  PageClient page(*studio);
  page.Json(page.Get("/api/templates"));
  EXPECT_LT(SecondsSince(start), 1.5) << "the page waited for the slow clients";
  for (const auto& connection : slow) {
    // Each slow client must then get 408 and see its connection closed.
    const std::optional<RawAnswer> answer = connection->Read(20);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 408);
    EXPECT_TRUE(connection->ClosedWithin(5));
  }
}

TEST(StudioHttp, BoundsTheConnectionsOfOneClient) {
  studio::StudioOptions options = TestOptions({PluginFolder()});
  // With the bound at 4, the fifth connection is answered 503 without sending anything, while the
  // first four stay open but silent.
  options.http.connectionsPerClient = 4;
  RunningStudio studio(options);
  std::vector<std::unique_ptr<RawConnection>> open;
  for (int k = 0; k < 4; ++k) open.push_back(std::make_unique<RawConnection>(studio->Port()));
  RawConnection fifth(studio->Port());
  const std::optional<RawAnswer> refused = fifth.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  // Clearing the vector closes the four sockets. WaitFor retries because the studio may count them
  // out only after a short delay.
  open.clear();
  // Closed connections are counted out again.
  ASSERT_TRUE(WaitFor([&] {
    // A new PageClient is made on each try, so each attempt opens its own connection.
    PageClient page(*studio);
    const httplib::Result result = page.Get("/api/templates");
    return result && result->status == 200;
  }));
}

TEST(StudioHttp, Takes200ClientsConnectingAtOnce) {
  RunningStudio studio(TestOptions({PluginFolder()}));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(studio->Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<pollfd> sockets;
  for (int k = 0; k < 200; ++k) {
    // The sockets are non-blocking, so connect returns at once with the handshake still in
    // progress; its return value is ignored, and completion is read from poll and SO_ERROR.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sockets.push_back({fd, POLLOUT, 0});
  }
  // Every handshake completes at once (a short listen backlog drops SYNs, which are
  // sent again only after a second).
  const auto start = Clock::now();
  int connected = 0;
  // The 0.8 s limit is below the one-second SYN retry, so a SYN dropped by a short backlog leaves
  // the count short and fails the test.
  while (connected < 200 && SecondsSince(start) < 0.8) {
    ::poll(sockets.data(), sockets.size(), 50);
    // poll rewrites revents on each pass and keeps reporting POLLOUT for sockets already
    // connected, so the count is taken fresh each time. A socket counts only when it is writable
    // and SO_ERROR reads 0.
    connected = static_cast<int>(std::ranges::count_if(sockets, [](const pollfd& s) {
      int error = 0;
      socklen_t size = sizeof error;
      return (s.revents & POLLOUT) != 0 && ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }));
  }
  EXPECT_EQ(connected, 200);
  for (const pollfd& s : sockets) ::close(s.fd);
}

TEST(StudioHttp, StopsAtOnceWithSlowAndKeptAliveConnectionsOpen) {
  // The studio is held in a unique_ptr so that reset() destroys it, and so stops it, in the middle
  // of the test.
  auto studio = std::make_unique<RunningStudio>(TestOptions({PluginFolder()}));
  RawConnection slow((*studio)->Port());
  // Only the request line is sent, so this connection is left waiting in the middle of a head.
  slow.Send("GET / HTTP/1.1\r\n");
  RawConnection kept((*studio)->Port());
  kept.Send("GET /api/templates HTTP/1.1\r\n" + HostLine(**studio) + "\r\n");
  // This connection has been answered and is now idle under keep-alive.
  ASSERT_TRUE(kept.Read());
  const auto start = Clock::now();
  studio.reset();
  // The head deadline is 10 s, the idle time 2 s: neither is waited for.
  EXPECT_LT(SecondsSince(start), 1.5);
  // Stopping must also close both connections, not leave them hanging.
  EXPECT_TRUE(slow.ClosedWithin(1));
  EXPECT_TRUE(kept.ClosedWithin(1));
}

// ---- CheckHead --------------------------------------------------------------------------------

TEST(StudioHttp, GivesABodilessRequestAnEmptyBodyAndLeavesOthersAsTheyAre) {
  struct Case {
    std::string head;
    std::string expected;
  };
  // A POST or PUT with neither a length nor chunked coding gets "Content-Length: 0" added before
  // the blank line. Heads that have a length, including two equal ones that differ only in case,
  // heads with chunked coding in any letter case, and a GET come back unchanged. Status 0 means
  // the head was accepted.
  const Case cases[] = {
      {"POST /a HTTP/1.1\r\nHost: h\r\n\r\n", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
      {"PUT /a HTTP/1.1\r\n\r\n", "PUT /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
      {"POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n", "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n"},
      {"POST /a HTTP/1.1\r\ncontent-length: 2\r\nContent-Length: 2\r\n\r\n",
       "POST /a HTTP/1.1\r\ncontent-length: 2\r\nContent-Length: 2\r\n\r\n"},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n",
       "POST /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n"},
      {"GET /a?b=c HTTP/1.1\r\nContent-Encoding: identity\r\n\r\n",
       "GET /a?b=c HTTP/1.1\r\nContent-Encoding: identity\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const studio::HeadCheck check = studio::CheckHead(c.head);
    EXPECT_EQ(check.status, 0) << c.head << check.message;
    EXPECT_EQ(check.head, c.expected);
  }
  // The query is kept out of path: "/api/x?t=1" gives "/api/x".
  const studio::HeadCheck get = studio::CheckHead("GET /api/x?t=1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.path, "/api/x");
}

}  // namespace
