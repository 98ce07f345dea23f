// The bounds of the studio's connections (http_connections.h), one of the studio's
// options (studio.h): tests make them small.
#ifndef MONTAGE_STUDIO_HTTP_LIMITS_H
#define MONTAGE_STUDIO_HTTP_LIMITS_H

#include <chrono>
#include <cstddef>

namespace studio {

struct HttpLimits {
  // Bytes of a request's head (request line and headers, Cookie headers not counted)
  // and of its Cookie headers (which are read and dropped): 431 beyond either.
  std::size_t headBytes = 64 * 1024;
  std::size_t cookieBytes = 1 << 20;
  // The whole head must arrive within this time of the connection's accept or, on a
  // kept-alive connection, of the head's first byte: 408 and closed otherwise.
  std::chrono::milliseconds headDeadline{std::chrono::seconds(10)};
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::milliseconds idle{std::chrono::seconds(2)};
  // Each read of a body and each write of an answer must progress within this time.
  std::chrono::milliseconds io{std::chrono::seconds(10)};
  // Connections open at once from one client address; more are answered 503.
  int connectionsPerClient = 256;
  // Threads that read bodies and answer.
  int workers = 24;
};

}  // namespace studio

#endif  // MONTAGE_STUDIO_HTTP_LIMITS_H
