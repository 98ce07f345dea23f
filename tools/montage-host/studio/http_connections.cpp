// The studio's connections: heads read by one thread, answers made by workers.
#include "http_connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

namespace studio {

namespace {

using Clock = std::chrono::steady_clock;

// Refused connections are read and dropped for at most this long (and this many
// bytes) before they close, so that the client reads the answer rather than a reset.
constexpr auto kLinger = std::chrono::seconds(1);
// At most 1 MiB is read and dropped from a refused connection.
constexpr std::size_t kLingerBytes = 1 << 20;
// Bytes taken from a socket at a time.
constexpr std::size_t kReadChunk = 16 * 1024;

// Set by `ConnectionStream::read` on the worker thread that serves a request, and read by
// `BodyOverLimit` from the routes on that same thread. `Serve` clears it before and after each
// request, so one request's state never carries over to the next on that worker.
thread_local bool tBodyOverLimit = false;

// ASCII-only lowering, independent of the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return Lower(a) == Lower(b); });
}

// Strips spaces and tabs at both ends and a trailing '\r', so a header value from a CRLF line has
// no '\r'.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), Lower);
  return lower;
}

// Reason phrases for the statuses `Refuse` sends; any other status gets "Error".
const char* Reason(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// Polls one descriptor against a fixed deadline. After EINTR it polls again with only the time
// left, so the total wait never exceeds `timeout`. It returns false on timeout or on any other
// poll error.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  const auto until = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left, 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

// Reads the request line into method and path, collects the headers that concern the body, and
// refuses combinations the studio does not take. It gives a body method without any length an
// explicit "Content-Length: 0", so the routes read an empty body. The head is taken by value
// because it may be rewritten.
HeadCheck CheckHead(std::string head) {
  HeadCheck check;
  // Sets the status and message on `check` and returns it, so each refusal ends the parse with one
  // return.
  auto refuse = [&check](int status, std::string message) {
    check.status = status;
    check.message = std::move(message);
    return check;
  };
  std::vector<std::string_view> lengths;
  std::optional<std::string_view> transfer;
  std::optional<std::string_view> encoding;
  std::optional<std::string_view> range;
  std::string_view text(head);
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without '\n' is consumed whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.size() > kHeaderLineBytes) {
      return refuse(431, "a header line may hold at most " + std::to_string(kHeaderLineBytes) + " bytes");
    }
    if (first) {
      first = false;
      const std::size_t space = line.find(' ');
      check.method = std::string(line.substr(0, space));
      if (space != std::string_view::npos) {
        const std::string_view target = line.substr(space + 1);
        // The path stops at a space or a '?', whichever comes first: "GET /frames/3?t=0.5
        // HTTP/1.1" gives "/frames/3".
        check.path = std::string(target.substr(0, std::min(target.find(' '), target.find('?'))));
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    // Lines without a colon are ignored.
    if (colon == std::string_view::npos) continue;
    const std::string name = LowerCase(Trimmed(line.substr(0, colon)));
    const std::string_view value = Trimmed(line.substr(colon + 1));
    // Every Content-Length is kept so that they can be compared; of the other headers, the last
    // one wins.
    if (name == "content-length") lengths.push_back(value);
    if (name == "transfer-encoding") transfer = value;
    if (name == "content-encoding") encoding = value;
    if (name == "range") range = value;
  }
  for (const std::string_view length : lengths) {
    std::uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), parsed);
    // The value must be unsigned decimal digits and nothing else. "12abc" fails the end check, and
    // an empty value fails parsing.
    if (error != std::errc() || end != length.data() + length.size()) {
      return refuse(400, "bad Content-Length '" + std::string(length.substr(0, 40)) + "'");
    }
    // Lengths are compared as text, as sent.
    if (length != lengths.front()) return refuse(400, "the request gives two different Content-Lengths");
  }
  if (transfer) {
    if (!lengths.empty()) return refuse(400, "a request may give Content-Length or Transfer-Encoding, not both");
    // Only "chunked", in any case, is accepted.
    if (LowerCase(*transfer) != "chunked") {
      return refuse(501, "Transfer-Encoding '" + std::string(transfer->substr(0, 40)) + "' is not supported");
    }
  }
  if (encoding && LowerCase(*encoding) != "identity") {
    return refuse(415, "request bodies are taken as they are sent, not compressed (Content-Encoding '" +
                           std::string(encoding->substr(0, 40)) + "')");
  }
  if (range && range->find(',') != std::string_view::npos) {
    return refuse(416, "the studio serves one byte range of a file at a time");
  }
  const bool bodyMethod = check.method == "POST" || check.method == "PUT" || check.method == "PATCH";
  if (bodyMethod && lengths.empty() && !transfer) {
    // Before the blank line that ends the head.
    const std::size_t blank = head.size() - (head.ends_with("\r\n\r\n") ? 2 : 1);
    head.insert(blank, "Content-Length: 0\r\n");
  }
  // The first length was already checked above. `bodyBytes` stays 0 for chunked bodies and
  // bodyless requests.
  if (!lengths.empty())
    std::from_chars(lengths.front().data(), lengths.front().data() + lengths.front().size(), check.bodyBytes);
  check.chunked = transfer.has_value();
  check.head = std::move(head);
  return check;
}

bool BodyOverLimit() { return tBodyOverLimit; }

// ---- A connection and the stream the routes read and write ------------------------------------

struct HttpConnections::Connection {
  // State of one client connection. It is owned by whichever of `reading_`, the queue, a worker or
  // `returned_` holds its pointer.
  int fd = -1;
  std::string address;
  int port = 0;

  // The head being read: its kept bytes, where its current line starts, and whether
  // the current line is a Cookie header being dropped.
  std::string head;
  // Offset in `head` where the current line begins. It stays 0 until the request line has ended,
  // which is how a leading Cookie line is never matched.
  std::size_t lineStart = 0;
  bool inCookie = false;
  // Bytes of dropped Cookie lines, checked against `limits_.cookieBytes`.
  std::size_t cookieBytes = 0;
  bool started = false;  // a byte of this head has come
  // The request being answered: its body's limit and what its head says of its body.
  bool idle = false;  // kept alive, waiting for the first byte of its next request
  // Chosen per method and path by the constructor's `bodyLimit` callback in `Dispatch`.
  std::uint64_t bodyLimit = 0;
  std::uint64_t bodyBytes = 0;
  bool chunked = false;
  // The head deadline, the idle deadline of a kept-alive connection, or the end of lingering,
  // depending on the state.
  Clock::time_point deadline;
  // Bytes read past the end of the head: the start of its body, or the next request.
  std::string pending;

  // A refused connection, read and dropped until it closes or kLinger passes.
  bool lingering = false;
  std::size_t lingered = 0;

  // Reads a new head: the first of the connection (`keptAlive` false) or the next.
  void NextHead(Clock::time_point until, bool keptAlive) {
    // Resets only the head-reading state. `pending` is left alone, so bytes already read for the
    // next request are fed once the connection is back in `Run`.
    head.clear();
    lineStart = 0;
    inCookie = false;
    cookieBytes = 0;
    started = false;
    idle = keptAlive;
    deadline = until;
  }
};

namespace {

// The connection as the routes see it: the head (and any bytes read after it) first,
// then the socket, every wait bounded by the I/O timeout, and the body's bytes counted
// against the request's limit.
class ConnectionStream final : public httplib::Stream {
 public:
  // `buffered` is the head followed by the bytes read after it, so the first `headBytes` delivered
  // are the head and only later bytes count as body.
  ConnectionStream(int fd, std::string address, int port, std::string buffered, std::size_t headBytes,
                   std::uint64_t bodyLimit, std::chrono::milliseconds io)
      : fd_(fd),
        address_(std::move(address)),
        port_(port),
        buffered_(std::move(buffered)),
        headBytes_(headBytes),
        bodyLimit_(bodyLimit),
        io_(io) {}

  // Buffered bytes are readable at once; otherwise this waits up to the I/O timeout for the
  // socket.
  bool is_readable() const override { return offset_ < buffered_.size() || WaitFor(fd_, POLLIN, io_); }
  bool is_writable() const override { return WaitFor(fd_, POLLOUT, io_); }

  // Serves buffered bytes first, then the socket. The socket is non-blocking, so EAGAIN waits
  // through `WaitFor`, and a timeout returns -1.
  ssize_t read(char* ptr, size_t size) override {
    std::size_t got = 0;
    if (offset_ < buffered_.size()) {
      got = std::min(size, buffered_.size() - offset_);
      std::memcpy(ptr, buffered_.data() + offset_, got);
      offset_ += got;
    } else {
      for (;;) {
        const ssize_t n = ::recv(fd_, ptr, size, 0);
        if (n >= 0) {
          got = static_cast<std::size_t>(n);
          break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!WaitFor(fd_, POLLIN, io_)) return -1;
      }
      if (got == 0) return 0;
    }
    delivered_ += got;
    // With a 300-byte head and a 1000-byte limit, reading 1301 bytes in total puts the body one
    // byte over: the read fails and the flags are set.
    if (delivered_ > headBytes_ && delivered_ - headBytes_ > bodyLimit_) {
      overLimit_ = true;
      tBodyOverLimit = true;  // read on the worker thread that answers this request
      return -1;
    }
    return static_cast<ssize_t>(got);
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A partial count is returned to the
      // caller as it is.
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!WaitFor(fd_, POLLOUT, io_)) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = address_;
    port = port_;
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    ip.clear();
    port = 0;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&local), size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
      ip = text;
    }
    // The port field is read according to the address family `getsockname` filled in.
    port = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  }

  // Gives httplib the descriptor of this connection.
  socket_t socket() const override { return fd_; }

  [[nodiscard]] bool OverLimit() const { return overLimit_; }
  // Bytes of the body the routes read.
  [[nodiscard]] std::uint64_t BodyBytes() const { return delivered_ > headBytes_ ? delivered_ - headBytes_ : 0; }
  // What was read from the socket and not given to the routes: the next request.
  [[nodiscard]] std::string Unread() const { return buffered_.substr(std::min(offset_, buffered_.size())); }

 private:
  int fd_;
  std::string address_;
  int port_;
  std::string buffered_;
  std::size_t offset_ = 0;
  std::size_t headBytes_;
  std::uint64_t bodyLimit_;
  std::uint64_t delivered_ = 0;
  bool overLimit_ = false;
  std::chrono::milliseconds io_;
};

}  // namespace

// ---- HttpConnections --------------------------------------------------------------------------

HttpConnections::HttpConnections(HttpRoutes& routes, HttpLimits limits,
                                 std::function<std::uint64_t(std::string_view, std::string_view)> bodyLimit)
    : routes_(routes), limits_(limits), bodyLimit_(std::move(bodyLimit)) {
  // The wake pipe is non-blocking: `Wake` never blocks, and `Run` drains it until it is empty.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
}

// Stops the loop, tells the routes there is no listener, and closes the listening socket and both
// pipe ends.
HttpConnections::~HttpConnections() {
  Stop();
  routes_.Listening(INVALID_SOCKET);
  if (listener_ >= 0) ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

// Takes a numeric address only and uses the first result. It returns the port actually bound,
// which is useful when 0 was asked for, or -1 on failure.
int HttpConnections::Bind(const std::string& address, int port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // SO_REUSEADDR alone: with SO_REUSEPORT a second studio would share a port that is
  // taken instead of moving on to the next.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // On failure the socket is closed and `listener_` is left as it was.
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  listener_ = fd;
  routes_.Listening(fd);
  return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

// One byte makes `Run`'s poll return; if the pipe is full, it is already readable.
void HttpConnections::Wake() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
}

// Callable from any thread: the flag is set first, so the woken loop sees it.
void HttpConnections::Stop() {
  stopping_.store(true);
  Wake();
}

// The event loop on the calling thread. It starts the workers, then polls the wake pipe, the
// listener and every connection still reading its head, with a timeout set by the nearest
// deadline. Once stopping, it closes every connection and joins the workers.
void HttpConnections::Run() {
  for (int k = 0; k < limits_.workers; ++k) workers_.emplace_back([this] { Work(); });
  std::vector<pollfd> polled;
  while (!stopping_.load()) {
    polled.clear();
    polled.push_back({wake_[0], POLLIN, 0});
    // An fd of -1 makes poll skip the listener while accepting is paused. The pause is lifted
    // after every poll, so accepting is retried on the next round.
    polled.push_back({acceptPaused_ ? -1 : listener_, POLLIN, 0});
    auto next = Clock::now() + std::chrono::seconds(1);
    for (const auto& connection : reading_) {
      polled.push_back({connection->fd, POLLIN, 0});
      next = std::min(next, connection->deadline);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    // The wait is clamped to 0..1000 ms; a deadline already past polls without waiting.
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::clamp<std::int64_t>(wait, 0, 1000)));
    // A poll error other than EINTR ends the loop and goes on to shutdown.
    if (ready < 0 && errno != EINTR) break;
    if (stopping_.load()) break;
    acceptPaused_ = false;

    char drain[64];
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
    std::vector<std::unique_ptr<Connection>> back;
    {
      const std::lock_guard lock(mutex_);
      // Takes the connections that workers handed back after answering.
      back.swap(returned_);
    }
    // Connections are taken out of reading_ while they are fed: Feed puts back those
    // still reading.
    std::vector<std::pair<std::unique_ptr<Connection>, bool>> turn;
    for (std::size_t k = 0; k < reading_.size(); ++k) {
      // `polled[k + 2]` belongs to `reading_[k]`, because the first two entries are the pipe and
      // the listener. This is why `turn` is built before `Feed` and `Accept` add to `reading_`
      // again.
      turn.emplace_back(std::move(reading_[k]), (polled[k + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0);
    }
    reading_.clear();
    // Each returned connection is fed its pending bytes (a pipelined request, or nothing) before
    // any poll. Even an empty feed puts it back into `reading_`.
    for (auto& connection : back) {
      std::string pending = std::exchange(connection->pending, {});
      Feed(std::move(connection), pending);
    }
    if ((polled[1].revents & POLLIN) != 0) Accept();

    const auto now = Clock::now();
    for (auto& [connection, readable] : turn) {
      if (readable) {
        char buffer[kReadChunk];
        // At most one chunk is read per readable connection per round.
        const ssize_t got = ::recv(connection->fd, buffer, sizeof buffer, 0);
        if (got > 0) {
          Feed(std::move(connection), std::string_view(buffer, static_cast<std::size_t>(got)));
          continue;
        }
        // 0 means the peer closed. EAGAIN and EINTR fall through to the deadline check.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          Close(std::move(connection));
          continue;
        }
      }
      // Not yet due: keep reading. A finished linger or an idle connection with no byte yet closes
      // quietly. A head begun but overdue gets 408.
      if (now < connection->deadline) {
        reading_.push_back(std::move(connection));
      } else if (connection->lingering || !connection->started) {
        Close(std::move(connection));  // done lingering, or an idle kept-alive connection
      } else {
        Refuse(std::move(connection), 408, "the request's head did not arrive in time");
      }
    }
  }

  // Downloads stop between their pieces from here on.
  routes_.Listening(INVALID_SOCKET);
  // Closes the listener so no new connections arrive during shutdown.
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  for (auto& connection : reading_) Close(std::move(connection));
  reading_.clear();
  {
    const std::lock_guard lock(mutex_);
    // Shuts down the sockets being served, so workers blocked reading or writing them return.
    for (const int fd : serving_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes workers waiting for work; they see `stopping_` and return.
  ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  // Connections still queued or handed back were never served again, and are closed here.
  std::vector<std::unique_ptr<Connection>> left;
  {
    const std::lock_guard lock(mutex_);
    left.swap(returned_);
    for (auto& connection : queue_) left.push_back(std::move(connection));
    queue_.clear();
  }
  for (auto& connection : left) Close(std::move(connection));
}

// Accepts until `accept4` fails, which on this non-blocking listener includes an empty backlog.
void HttpConnections::Accept() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the backlog keeps the clients until some close.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) acceptPaused_ = true;
      return;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    char text[INET6_ADDRSTRLEN] = {};
    char service[16] = {};
    ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), size, text, sizeof text, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    connection->address = text;
    // The numeric service is the client's port.
    connection->port = std::atoi(service);
    connection->NextHead(Clock::now() + limits_.headDeadline, false);
    bool crowded = false;
    {
      const std::lock_guard lock(mutex_);
      // Counted under the mutex because workers decrement it in `Close`. The count rises even for
      // a refused connection and falls when it closes. With a limit of 8, a ninth connection open
      // at once from one address gets 503.
      crowded = ++perClient_[connection->address] > limits_.connectionsPerClient;
    }
    if (crowded) {
      Refuse(std::move(connection), 503,
             "too many connections from one address (at most " + std::to_string(limits_.connectionsPerClient) + ")");
    } else {
      reading_.push_back(std::move(connection));
    }
  }
}

// Builds the head byte by byte, drops Cookie lines, finds the blank line and checks the size
// limits. Every path ends with the connection back in `reading_`, or passed to `Refuse`,
// `Dispatch` or `Close`.
void HttpConnections::Feed(std::unique_ptr<Connection> connection, std::string_view bytes) {
  Connection& c = *connection;
  // A refused connection's bytes are only counted; past 1 MiB it closes.
  if (c.lingering) {
    c.lingered += bytes.size();
    if (c.lingered > kLingerBytes) return Close(std::move(connection));
    reading_.push_back(std::move(connection));
    return;
  }
  if (!bytes.empty() && !c.started) {
    c.started = true;
    // A kept-alive connection swaps its idle deadline for the head deadline at its first byte.
    if (std::exchange(c.idle, false)) c.deadline = Clock::now() + limits_.headDeadline;
  }
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const char byte = bytes[k];
    if (c.inCookie) {
      ++c.cookieBytes;
      if (byte == '\n') c.inCookie = false;
    } else {
      c.head += byte;
      if (byte == '\n') {
        // The current line, including its '\n'.
        const std::string_view line = std::string_view(c.head).substr(c.lineStart);
        if (line == "\r\n" || line == "\n") {
          // `head` is emptied and `lineStart` stays 0, so the next line is again taken as the
          // request line.
          if (c.lineStart == 0) {  // blank lines before a request are skipped
            c.head.clear();
            continue;
          }
          // The bytes after the blank line are the start of the body or of a pipelined request.
          c.pending.assign(bytes.substr(k + 1));
          HeadCheck check = CheckHead(std::exchange(c.head, {}));
          if (check.status != 0) return Refuse(std::move(connection), check.status, check.message);
          return Dispatch(std::move(connection), std::move(check));
        }
        c.lineStart = c.head.size();
      } else if (c.lineStart > 0 && c.head.size() - c.lineStart == 7 &&
                 StartsWithIgnoringCase(std::string_view(c.head).substr(c.lineStart), "cookie:")) {
        // Cookies are no part of the studio's requests: any page on this machine can
        // set them for its address, as many and as large as a browser allows.
        c.cookieBytes += 7;
        // The 7 bytes "cookie:" are taken back out of `head`; the rest of the line up to its '\n'
        // is counted in `cookieBytes` and never stored.
        c.head.resize(c.lineStart);
        c.inCookie = true;
      }
    }
    // Checked after every byte, so a head can never grow far past the limit before it is refused.
    if (c.head.size() > limits_.headBytes || c.cookieBytes > limits_.cookieBytes) {
      return Refuse(std::move(connection), 431,
                    "a request's head may hold at most " + std::to_string(limits_.headBytes / 1024) +
                        " KiB, its cookies (which are not read) " + std::to_string(limits_.cookieBytes / 1024) +
                        " KiB");
    }
  }
  reading_.push_back(std::move(connection));
}

// Sends one complete plain-text answer with "Connection: close", then closes the writing side. It
// reads and drops input until the peer closes or `kLinger` passes, so the client reads the answer.
void HttpConnections::Refuse(std::unique_ptr<Connection> connection, int status, const std::string& message) {
  const std::string body = message + "\n";
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n\r\n" + body;
  [[maybe_unused]] const ssize_t sent = ::send(connection->fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  ::shutdown(connection->fd, SHUT_WR);
  connection->lingering = true;
  connection->deadline = Clock::now() + kLinger;
  connection->pending.clear();
  connection->head.clear();
  reading_.push_back(std::move(connection));
}

// The head, possibly rewritten by `CheckHead`, is put back in front of `pending`, so the stream
// gives the routes the head and then the body.
void HttpConnections::Dispatch(std::unique_ptr<Connection> connection, HeadCheck check) {
  connection->head = std::move(check.head);
  connection->pending.insert(0, connection->head);
  connection->bodyLimit = bodyLimit_(check.method, check.path);
  connection->bodyBytes = check.bodyBytes;
  connection->chunked = check.chunked;
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(connection));
  }
  // One queued connection needs only one worker.
  ready_.notify_one();
}

void HttpConnections::Work() {
  for (;;) {
    std::unique_ptr<Connection> connection;
    {
      std::unique_lock lock(mutex_);
      // A stopping server returns even when connections are still queued; `Run` closes those.
      ready_.wait(lock, [this] { return stopping_.load() || !queue_.empty(); });
      if (stopping_.load()) return;
      connection = std::move(queue_.front());
      queue_.pop_front();
      // Recorded so that `Run` can shut this socket down if it stops during the answer.
      serving_.insert(connection->fd);
    }
    Serve(std::move(connection));
  }
}

void HttpConnections::Serve(std::unique_ptr<Connection> connection) {
  ConnectionStream stream(connection->fd, connection->address, connection->port, std::exchange(connection->pending, {}),
                          connection->head.size(), connection->bodyLimit, limits_.io);
  bool closed = false;
  // Cleared so that a flag from an earlier request on this worker cannot show.
  tBodyOverLimit = false;
  const bool answered = routes_.process_request(stream, stopping_.load(), closed, nullptr);
  tBodyOverLimit = false;
  {
    const std::lock_guard lock(mutex_);
    serving_.erase(connection->fd);
  }
  // A body the routes did not read to its end (a request refused before its body) would
  // be taken for the next request: such a connection closes, as does every one with a
  // chunked body, whose end only the routes' reading finds.
  const bool bodyRead = !connection->chunked && stream.BodyBytes() >= connection->bodyBytes;
  if (!answered || closed || !bodyRead || stream.OverLimit() || stopping_.load()) {
    return Close(std::move(connection));
  }
  // Bytes the routes did not consume go back with the connection and are fed by `Run` as the start
  // of the next request.
  connection->pending = stream.Unread();
  connection->NextHead(Clock::now() + limits_.idle, true);
  {
    const std::lock_guard lock(mutex_);
    returned_.push_back(std::move(connection));
  }
  // Wakes `Run` so the returned connection is taken up at once rather than after its poll timeout.
  Wake();
}

// Ignores a null pointer. It lowers the per-address count and erases the address at 0, under the
// mutex because both `Run` and the workers close connections.
void HttpConnections::Close(std::unique_ptr<Connection> connection) {
  if (!connection) return;
  ::close(connection->fd);
  const std::lock_guard lock(mutex_);
  const auto found = perClient_.find(connection->address);
  if (found != perClient_.end() && --found->second <= 0) perClient_.erase(found);
}

}  // namespace studio
