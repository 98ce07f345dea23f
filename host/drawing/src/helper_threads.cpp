// A few threads that run the parts of one job at once (see helper_threads.h).
#include "helper_threads.h"

namespace montage::detail {

HelperThreads::HelperThreads(int helpers) {
  for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { Help(); });
}

HelperThreads::~HelperThreads() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void HelperThreads::Run(int count, const std::function<void(int)>& part) {
  std::unique_lock lock(mutex_);
  part_ = &part;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  work_.notify_all();
  RunParts(lock);
  // The caller can run out of parts to claim while helpers are still running theirs, so it waits
  // until finished_ reaches count_. With a count of 0 the wait returns at once.
  done_.wait(lock, [this] { return finished_ == count_; });
  part_ = nullptr;
}

void HelperThreads::Help() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return ending_ || (part_ != nullptr && next_ < count_); });
    if (ending_) return;
    RunParts(lock);
  }
}

void HelperThreads::RunParts(std::unique_lock<std::mutex>& lock) {
  while (part_ != nullptr && next_ < count_) {
    const int index = next_++;
    const std::function<void(int)>& part = *part_;
    // The lock is dropped while a part runs so other threads can claim the next indices. next_
    // only advances under the lock, so each index runs once.
    lock.unlock();
    part(index);
    lock.lock();
    if (++finished_ == count_) done_.notify_all();
  }
}

}  // namespace montage::detail
