// The studio's connections: accepting them, reading each request's head, and handing a
// complete head that passes CheckHead to the routes (httplib::Server::process_request)
// on a pool of worker threads.
//
// The routes are httplib's; its listener is not used, because it gives a connection a
// thread from the moment it is accepted until it closes: clients that send their heads
// slowly hold every thread, and stopping waits for them. It also bounds only each
// header line (so a browser's large Cookie header is a 400 and a million short lines
// are read), reads chunked bodies whole, inflates compressed bodies, answers any number
// of byte ranges, listens with a backlog of 5 and waits on Nagle's algorithm between
// the head and the body of each answer.
//
// Here one thread (Run) reads the heads of all connections at once with poll(): each
// head within its deadline and byte bounds, Cookie headers dropped as they arrive.
// A worker then reads the body (at most the route's limit, counted as read) and answers;
// a kept-alive connection goes back to the reading thread between requests, so an idle
// or slow client holds no worker. Accepted sockets have TCP_NODELAY; the backlog is
// SOMAXCONN; Stop() shuts every connection down at once.
//
// Threads: Bind and Run on the thread that owns the object; Stop from any thread.
#ifndef MONTAGE_STUDIO_HTTP_CONNECTIONS_H
#define MONTAGE_STUDIO_HTTP_CONNECTIONS_H

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http_limits.h"

namespace studio {

// httplib's server with its answering of one request on a stream open to this file.
// Its answers from content providers (a video download) stream only while it has a
// listening socket (svr_sock_), which Listening() gives it and takes back.
class HttpRoutes : public httplib::Server {
 public:
  using httplib::Server::process_request;
  void Listening(int fd) { svr_sock_ = fd; }
};

// One header line may hold at most this many bytes (the routes' parser refuses longer
// ones); a longer line is answered 431 here.
inline constexpr std::size_t kHeaderLineBytes = 8192;

// What CheckHead finds in a complete head (from the request line to the blank line,
// Cookie headers already dropped).
struct HeadCheck {
  // 0 when the head may go to the routes; otherwise the status that refuses it and why.
  int status = 0;
  std::string message;
  std::string method;
  std::string path;  // the target up to '?'
  // The body that follows the head: `bodyBytes` (Content-Length, 0 without one) or,
  // when `chunked`, as its chunks say.
  std::uint64_t bodyBytes = 0;
  bool chunked = false;
  // The head as the routes read it: a request of a method with a body that declares
  // neither Content-Length nor Transfer-Encoding gets "Content-Length: 0" (it has no
  // body, and the routes would otherwise wait for one until the connection closes).
  std::string head;
};

// Refuses, each with its status: a header line longer than kHeaderLineBytes (431),
// Content-Encoding other than identity (415: request bodies are taken as sent, never
// inflated), Transfer-Encoding other than chunked (501), Transfer-Encoding together
// with Content-Length, Content-Lengths that are no number or that differ (400), and a
// Range of more than one range (416).
[[nodiscard]] HeadCheck CheckHead(std::string head);

// Whether the request the calling worker thread answers now was cut off because its
// body was longer than its limit (for the routes' error handler: 413, not 400).
[[nodiscard]] bool BodyOverLimit();

class HttpConnections {
 public:
  // `bodyLimit` gives the bytes a request's body may hold (chunk framing counted) from
  // its method and path. `routes` answers the requests; both outlive this object.
  HttpConnections(HttpRoutes& routes, HttpLimits limits,
                  std::function<std::uint64_t(std::string_view method, std::string_view path)> bodyLimit);
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;
  ~HttpConnections();

  // Listens on `address` (an IPv4 or IPv6 literal) and `port` (0: any free one); the
  // port listened on, or -1 when it cannot. At most one successful call.
  int Bind(const std::string& address, int port);
  // Serves until Stop(); returns at once when Stop() came first. Closes every
  // connection before it returns.
  void Run();
  void Stop();

 private:
  struct Connection;
  using Clock = std::chrono::steady_clock;

  void Accept();
  void Feed(std::unique_ptr<Connection> connection, std::string_view bytes);
  void Refuse(std::unique_ptr<Connection> connection, int status, const std::string& message);
  void Dispatch(std::unique_ptr<Connection> connection, HeadCheck check);
  void Work();
  void Serve(std::unique_ptr<Connection> connection);
  void Close(std::unique_ptr<Connection> connection);
  void Wake();

  HttpRoutes& routes_;
  HttpLimits limits_;
  std::function<std::uint64_t(std::string_view, std::string_view)> bodyLimit_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};

  // On the reading thread only: connections whose next head is being read.
  std::vector<std::unique_ptr<Connection>> reading_;
  bool acceptPaused_ = false;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<Connection>> queue_;      // heads waiting for a worker
  std::vector<std::unique_ptr<Connection>> returned_;  // kept alive, back to reading
  std::set<int> serving_;                              // sockets workers answer on
  std::map<std::string, int> perClient_;               // open connections by address
  std::vector<std::thread> workers_;
};

}  // namespace studio

#endif  // MONTAGE_STUDIO_HTTP_CONNECTIONS_H
