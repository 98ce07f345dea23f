// A clip decoder reading ahead on a thread of its own (see clip_read_ahead.h).
#include "clip_read_ahead.h"

#include <system_error>
#include <utility>

namespace montage::clips {

ClipReadAhead::ClipReadAhead(const std::filesystem::path& file, int threads, bool ahead) : decoder_(file, threads) {
  reading_ = ahead;
  if (!ahead) return;
  try {
    thread_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to be had (a process at its limit): every read on the caller's thread.
    reading_ = false;
  }
}

ClipReadAhead::~ClipReadAhead() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

ClipReadAhead::Read ClipReadAhead::ReadOne() {
  Read read;
  try {
    read.frame = detail::NewFrame();
    read.time = decoder_.Next(read.frame.get());
  } catch (...) {
    read.error = std::current_exception();
  }
  read.skipped = decoder_.Skipped();
  return read;
}

ClipReadAhead::Read ClipReadAhead::TakeFirst() {
  Read read = std::move(ready_[static_cast<std::size_t>(first_)]);
  first_ = (first_ + 1) % kFramesAhead;
  --count_;
  return read;
}

void ClipReadAhead::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || (reading_ && !busy_ && count_ < kFramesAhead); });
    if (ending_) return;
    busy_ = true;
    lock.unlock();
    Read read = ReadOne();
    lock.lock();
    busy_ = false;
    if (read.time) ++decoded_;
    // Nothing comes after the end or an error until a seek, nor past the bound.
    if (!ReadsOnAfter(read)) reading_ = false;
    ready_[static_cast<std::size_t>((first_ + count_) % kFramesAhead)] = std::move(read);
    ++count_;
    changed_.notify_all();
  }
}

bool ClipReadAhead::ReadsOnAfter(const Read& read) const {
  return read.time.has_value() && !read.error && *read.time <= until_;
}

void ClipReadAhead::ReadUntil(double seconds) {
  const std::lock_guard lock(mutex_);
  until_ = seconds;
}

int ClipReadAhead::Decoded() {
  const std::lock_guard lock(mutex_);
  return decoded_;
}

std::optional<double> ClipReadAhead::Next(AVFrame* frame) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return count_ > 0 || !(reading_ || busy_); });
  Read read;
  if (count_ > 0) {
    read = TakeFirst();
  } else {
    // The thread stopped at the end or at an error: read here, as the decoder alone would
    // have been asked again, and let the thread go on after a frame.
    busy_ = true;
    lock.unlock();
    read = ReadOne();
    lock.lock();
    busy_ = false;
    if (read.time) ++decoded_;
    reading_ = thread_.joinable() && ReadsOnAfter(read);
  }
  skipped_ = read.skipped;
  lock.unlock();
  changed_.notify_all();
  if (read.error) std::rethrow_exception(read.error);
  if (read.time) av_frame_move_ref(frame, read.frame.get());
  return read.time;
}

bool ClipReadAhead::Seek(double seconds) {
  std::unique_lock lock(mutex_);
  reading_ = false;
  changed_.wait(lock, [this] { return !busy_; });
  while (count_ > 0) (void)TakeFirst();
  busy_ = true;
  lock.unlock();
  bool sought = false;
  std::exception_ptr error;
  try {
    sought = decoder_.Seek(seconds);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  busy_ = false;
  skipped_ = decoder_.Skipped();
  reading_ = thread_.joinable() && sought;
  lock.unlock();
  changed_.notify_all();
  if (error) std::rethrow_exception(error);
  return sought;
}

}  // namespace montage::clips
