// Errors as the studio answers them.
#include "http_errors.h"

#include <algorithm>

#include "media_store.h"

namespace studio {

namespace {

// `text` with every occurrence of `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // An empty `from` would match at every position, so the text comes back unchanged.
  if (from.empty()) return text;
  // Each search resumes after the inserted `to`, so a `to` that contains `from` is not replaced
  // again: in "x/f y/f" with "/f" becoming "'a'", the first match is at 1 and the next search
  // starts at 1+3=4.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

int HttpStatus(montage::ErrorKind kind) {
  using montage::ErrorKind;
  switch (kind) {
    case ErrorKind::kBadValue:
    case ErrorKind::kCannotRead:
    case ErrorKind::kCannotDecode:
      return 422;
    case ErrorKind::kPluginFailed:
      return 409;
    case ErrorKind::kOutOfMemory:
    case ErrorKind::kCancelled:
      return 503;
    case ErrorKind::kCannotWrite:
      return 507;
  }
  // Reached only for a kind that none of the cases name.
  return 500;
}

std::vector<PrivateName> MediaNames(std::span<const std::shared_ptr<MediaItem>> media) {
  std::vector<PrivateName> names;
  names.reserve(media.size());
  // Each item's stored file is paired with its name in single quotes, in the order of `media`.
  for (const auto& item : media) names.push_back({item->File(), "'" + item->Name() + "'"});
  return names;
}

std::string InPersonsWords(const std::exception& error, std::span<const PrivateName> names) {
  // Only a HostError carries File(); any other exception's what() is returned unchanged.
  const auto* hostError = dynamic_cast<const montage::HostError*>(&error);
  if (hostError == nullptr) return error.what();
  return InPersonsWords(error.what(), hostError->File(), names);
}

std::string InPersonsWords(std::string message, const std::filesystem::path& file, std::span<const PrivateName> names) {
  if (file.empty()) return message;
  for (const PrivateName& name : names) {
    // The first entry whose file equals `file` wins, and every occurrence of its path text in the
    // message is replaced.
    if (name.file == file) return Replaced(std::move(message), name.file.string(), name.shown);
  }
  return message;
}

montage::MediaWarning MediaWarnings::Collector(std::vector<PrivateName> names) {
  // The lambda holds its own copy of `names` and a pointer to this list, so copies of it may run
  // on any thread.
  return [this, names = std::move(names)](const std::string& warning, const std::filesystem::path& file) {
    std::string shown = InPersonsWords(warning, file, names);
    const std::lock_guard lock(mutex_);
    // Duplicates are judged after translation. Once kMaxKept (8) are kept, later sentences are
    // dropped and older ones stay.
    if (warnings_.size() < kMaxKept && std::ranges::find(warnings_, shown) == warnings_.end()) {
      warnings_.push_back(std::move(shown));
    }
  };
}

std::vector<std::string> MediaWarnings::List() const {
  const std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so callers never see the vector change.
  return warnings_;
}

void MediaWarnings::Clear() {
  const std::lock_guard lock(mutex_);
  warnings_.clear();
}

}  // namespace studio
