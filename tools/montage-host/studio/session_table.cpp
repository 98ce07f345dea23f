// The open pages' sessions.
#include "session_table.h"

#include "http_guard.h"
#include "request_error.h"

namespace studio {

std::shared_ptr<Session> SessionTable::Open(PluginShelf& shelf) {
  // The session is made and touched before the lock is taken; if the table is full, it is dropped
  // along with the throw.
  auto session = std::make_shared<Session>(RandomHex(kIdBytes), shelf);
  session->Touch(lifetime_);
  const std::lock_guard lock(mutex_);
  // The limit is checked under the same lock as the insert, so concurrent opens cannot pass
  // kMaxSessions.
  if (sessions_.size() >= kMaxSessions) {
    throw RequestError(503, "too many pages are open; close some or wait a few minutes");
  }
  sessions_.emplace(session->Id(), session);
  return session;
}

std::shared_ptr<Session> SessionTable::Find(const std::string& id) const {
  // Only the pointer copy happens under the lock; Touch runs after the lock is released.
  std::shared_ptr<Session> session;
  {
    const std::lock_guard lock(mutex_);
    const auto found = sessions_.find(id);
    if (found != sessions_.end()) session = found->second;
  }
  if (!session) throw RequestError(404, "this page's session has ended; reload the page");
  session->Touch(lifetime_);
  return session;
}

std::vector<std::string> SessionTable::EndExpired(std::chrono::steady_clock::time_point now) {
  std::vector<std::string> ended;
  const std::lock_guard lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second->Expired(now)) {
      ended.push_back(it->first);
      // erase returns the next element, so the loop advances without `++it` here.
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  return ended;
}

std::vector<std::string> SessionTable::Ids() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  ids.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) ids.push_back(id);
  return ids;
}

void SessionTable::Clear() {
  // Sessions are swapped out under the lock and destroyed when `ended` goes out of scope, after
  // the lock is released.
  std::map<std::string, std::shared_ptr<Session>> ended;
  {
    const std::lock_guard lock(mutex_);
    ended.swap(sessions_);
  }
}

}  // namespace studio
