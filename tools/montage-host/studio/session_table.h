// The sessions of the open pages, by id: opened by a page, found by each of its
// requests (which keeps them alive), and ended when their page has not asked for a while
// (session.h: Touch, Expired).
//
// Threads: every member may be used from several threads at once.
#ifndef MONTAGE_STUDIO_SESSION_TABLE_H
#define MONTAGE_STUDIO_SESSION_TABLE_H

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_shelf.h"
#include "session.h"

namespace studio {

class SessionTable {
 public:
  // At most this many sessions at once.
  static constexpr std::size_t kMaxSessions = 64;

  // Sessions live `lifetime` after their page's last request.
  explicit SessionTable(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {}

  // A new session with a fresh id. Throws RequestError 503 when kMaxSessions are open.
  std::shared_ptr<Session> Open(PluginShelf& shelf);
  // The session `id`, kept alive for another lifetime. Throws RequestError 404 when
  // there is none (it ended: the page must reload).
  std::shared_ptr<Session> Find(const std::string& id) const;
  // Ends the sessions that expired by `now` and returns their ids.
  std::vector<std::string> EndExpired(std::chrono::steady_clock::time_point now);
  // The ids of every session.
  [[nodiscard]] std::vector<std::string> Ids() const;
  // Ends every session.
  void Clear();

 private:
  std::chrono::milliseconds lifetime_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
};

}  // namespace studio

#endif  // MONTAGE_STUDIO_SESSION_TABLE_H
