// The studio's private folder and its uploads.
#include "media_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "http_errors.h"
#include "http_guard.h"
#include "montage/clips.h"
#include "montage/drawing.h"
#include "montage/pictures.h"
#include "montage/songs.h"
#include "request_error.h"

namespace studio {

namespace fs = std::filesystem;
using montage::HostError;

namespace {

constexpr int kThumbWidth = 192;
constexpr int kThumbHeight = 108;
constexpr int kThumbQuality = 80;

// The extension of `name` when it is a short run of letters and digits (".mp4"), kept
// on the stored file because a few containers are known by it; empty otherwise.
std::string SafeExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // The extension must be 1 to 5 characters after the dot: "a.mp4" gives dot 1, size 5, difference
  // 4, which is kept; "a." and names with no dot give none.
  if (dot == std::string_view::npos || name.size() - dot < 2 || name.size() - dot > 6) return {};
  std::string extension = ".";
  for (const char c : name.substr(dot + 1)) {
    // One character that is not a letter or digit drops the whole extension; kept ones are
    // lowercased, so "Clip.MOV" gives ".mov".
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return extension;
}

// One input shown full frame for the whole effect: the thumbnail drawn by the renderer.
montage::Animation FullFrame() {
  KeyFrame start;
  KeyFrame end;
  // The start frame keeps KeyFrame's defaults, and the end frame differs only in Time 1.0, so the
  // single input stays the same for the whole effect.
  end.Time = 1.0;
  montage::Animation animation;
  animation.info.name = "thumbnail";
  animation.inputCount = 1;
  animation.settings = {{start, end}};
  animation.tracks.emplace_back(animation.settings.front());
  return animation;
}

}  // namespace

// ---- PrivateFolder ------------------------------------------------------------------------

PrivateFolder::PrivateFolder(std::string_view label) {
  // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700, which only its
  // owner can use.
  std::string pattern = (fs::temp_directory_path() / ("montage-" + std::string(label) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw HostError(
        montage::ErrorKind::kCannotWrite,
        "cannot create a private folder in " + fs::temp_directory_path().string() + ": " + std::strerror(errno),
        {fs::temp_directory_path(), {}});
  }
  path_ = pattern;
}

PrivateFolder::~PrivateFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);  // removes links, never what they point to
}

fs::path PrivateFolder::Folder(std::string_view name) const {
  const fs::path folder = path_ / name;
  // EEXIST is accepted, so each call with the same name returns the same path.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw HostError(montage::ErrorKind::kCannotWrite, "cannot create " + folder.string() + ": " + std::strerror(errno),
                    {folder, {}});
  }
  return folder;
}

int CreatePrivateFile(const fs::path& file) {
  // O_EXCL and O_NOFOLLOW make the open fail when the name already exists or is a link. The file
  // is created 0600, and the caller owns and closes the descriptor.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw HostError(montage::ErrorKind::kCannotWrite, "cannot create " + file.string() + ": " + std::strerror(errno),
                    {file, {}});
  }
  return fd;
}

std::string SizeText(std::uint64_t bytes) {
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Divides by 1024 until the value is under 1024 or the unit is TB. For example, 1536 gives "1.5
  // KB", 1024 gives "1 KB", 512 gives "512 bytes", 123.4 MB gives "123 MB" and 2048 TB stays "2048
  // TB".
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // Whole values, values of 100 or more, and plain bytes print with no decimal.
  if (unit == 0 || value >= 100 || value == static_cast<double>(static_cast<std::uint64_t>(value))) {
    std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  }
  return text;
}

std::string DisplayName(std::string_view name) {
  // Drops any folder part, with either kind of slash: "C:\x\a.jpg" becomes "a.jpg".
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string text = montage::ValidUtf8(name);
  // Cuts at 120 bytes, stepping back over UTF-8 continuation bytes: if byte 120 is the second byte
  // of a two-byte character, the cut moves to 119.
  if (text.size() > 120) {
    std::size_t cut = 120;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // keep whole characters
    text.resize(cut);
  }
  // A name with nothing left, such as one that ends in a slash, is shown as "upload".
  return text.empty() ? "upload" : text;
}

// ---- MediaItem ----------------------------------------------------------------------------

MediaItem::~MediaItem() {
  std::error_code ignored;
  // An item dropped while Finish throws has an empty file_ and no used_, so it removes nothing and
  // gives nothing back.
  fs::remove(file_, ignored);
  if (used_) used_->fetch_sub(bytes_);
}

// ---- Upload -------------------------------------------------------------------------------

Upload::Upload(Upload&& other) noexcept
    : id_(std::move(other.id_)),
      name_(std::move(other.name_)),
      file_(std::move(other.file_)),
      fd_(std::exchange(other.fd_, -1)),
      declared_(std::exchange(other.declared_, 0)),
      written_(other.written_),
      error_(std::move(other.error_)),
      errorStatus_(other.errorStatus_),
      used_(std::move(other.used_)),
      turns_(std::move(other.turns_)) {}

Upload::~Upload() { Discard(); }

void Upload::Discard() {
  // The descriptor is closed, the partial file removed and the declared bytes reserved in Begin
  // returned. Resetting used_ keeps a second Discard from returning them twice.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!file_.empty()) {
    std::error_code ignored;
    fs::remove(file_, ignored);
    file_.clear();
  }
  if (used_) used_->fetch_sub(declared_);
  used_.reset();
}

bool Upload::Write(const char* data, std::size_t size) {
  // Returns false without setting error_ once the upload is finished or discarded.
  if (fd_ < 0) return false;
  // written_ never exceeds declared_, because this check comes before each write, so the
  // difference cannot wrap: with declared 100, written 90 and size 20, the result is 413.
  if (size > declared_ - written_) {
    error_ = "the upload of " + name_ + " is longer than it said";
    errorStatus_ = 413;
    return false;
  }
  while (size > 0) {
    // Short writes continue where they stopped, and written_ grows as bytes land, so after a
    // failure it counts the bytes stored.
    const ssize_t done = ::write(fd_, data, size);
    if (done < 0 && errno == EINTR) continue;
    // A write that returns 0 is reported as EIO.
    if (done <= 0) {
      error_ = "cannot store " + name_ + ": " + std::strerror(done < 0 ? errno : EIO);
      errorStatus_ = 507;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
    written_ += static_cast<std::uint64_t>(done);
  }
  return true;
}

std::shared_ptr<MediaItem> Upload::Finish(UploadUse use) {
  if (fd_ < 0) throw RequestError(400, "the upload of " + name_ + " was already finished");
  // A short body keeps its file and reservation; the Upload's destructor removes them. Example
  // message: "ended after 90 of 100 bytes".
  if (written_ != declared_) {
    throw RequestError(400, "the upload of " + name_ + " ended after " + std::to_string(written_) + " of " +
                                std::to_string(declared_) + " bytes");
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) throw RequestError(507, "cannot store " + name_ + ": " + std::strerror(errno));

  std::shared_ptr<MediaItem> item(new MediaItem);
  // Holds a turn until Finish returns or throws, which bounds how many files are checked at once
  // and blocks while all turns are taken.
  const std::shared_ptr<void> turn = turns_->Take();
  try {
    // The file keeps the extension of the person's name (SafeExtension).
    if (use == UploadUse::kSong) {
      // Reading the waveform decodes the whole song: a damaged file is refused here.
      item->kind_ = MediaKind::kSong;
      item->seconds_ = montage::ReadSongInfo(file_).seconds;
      item->peaks_ = montage::SongPeaks(file_, kWaveformPeaks);
    } else if (montage::IsPictureFile(file_)) {
      const montage::PictureInfo info = montage::ReadPictureInfo(file_);
      item->kind_ = MediaKind::kPicture;
      item->width_ = info.width;
      item->height_ = info.height;
    } else {
      const montage::ClipInfo info = montage::ReadClipInfo(file_);
      item->kind_ = MediaKind::kClip;
      item->width_ = info.width;
      item->height_ = info.height;
      item->seconds_ = info.seconds;
    }
    // Drawing the thumbnail decodes the whole picture, or the first frame of the clip:
    // a file whose header is fine but whose data is not is refused here, not later.
    if (use == UploadUse::kPictureOrClip) {
      std::vector<std::shared_ptr<montage::InputMedia>> media = {
          montage::OpenMedia(file_, {}, kThumbWidth, kThumbHeight)};
      montage::Renderer renderer(FullFrame(), std::move(media));
      item->thumbnail_ = montage::EncodeJpeg(renderer.Render(0.0, kThumbWidth, kThumbHeight), kThumbQuality);
    }
  } catch (const RequestError&) {
    throw;
  } catch (const HostError& error) {
    // What the studio answers 422 for elsewhere (a file it cannot read or decode) is,
    // for an upload, content that is no picture or clip: 415. Its own troubles (memory,
    // a full disk) keep their status.
    const int status = HttpStatus(error.Kind()) == 422 ? 415 : HttpStatus(error.Kind());
    // file_ and used_ are still held here, so the Upload's destructor removes the file and returns
    // the bytes after this throw.
    throw RequestError(status, InPersonsWords(error, std::vector<PrivateName>{{file_, "'" + name_ + "'"}}));
  }
  item->id_ = id_;
  item->name_ = name_;
  item->bytes_ = declared_;
  item->file_ = std::exchange(file_, {});
  item->used_ = std::move(used_);  // the item gives the bytes back from now on
  // With file_ emptied, used_ moved and declared_ zero, the Upload's Discard removes nothing and
  // returns nothing; the item now owns both the file and the reservation.
  declared_ = 0;
  return item;
}

// ---- MediaStore ---------------------------------------------------------------------------

std::shared_ptr<void> CheckTurns::Take() {
  std::unique_lock lock(mutex_);
  // Waits until fewer than limit_ turns are held, and peak_ records the most ever held at once.
  freed_.wait(lock, [this] { return running_ < limit_; });
  peak_ = std::max(peak_, ++running_);
  // A shared_ptr to null still runs its deleter when the last copy goes, which releases the turn.
  // The lock is released before notify_one wakes one waiter.
  return {nullptr, [this](void*) {
            {
              const std::lock_guard done(mutex_);
              --running_;
            }
            freed_.notify_one();
          }};
}

int CheckTurns::Peak() const {
  const std::lock_guard lock(mutex_);
  return peak_;
}

MediaStore::MediaStore(fs::path folder, UploadLimits limits)
    : folder_(std::move(folder)),
      limits_(limits),
      used_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      turns_(std::make_shared<CheckTurns>(limits.checksAtOnce)) {}

Upload MediaStore::Begin(std::string_view name, std::uint64_t declaredBytes) {
  const std::string shown = DisplayName(name);
  // An empty file is refused with 400 before any bytes are reserved.
  if (declaredBytes == 0) throw RequestError(400, shown + " is empty");
  if (declaredBytes > limits_.perFile) {
    throw RequestError(
        413, shown + " is " + SizeText(declaredBytes) + "; a file may be at most " + SizeText(limits_.perFile));
  }
  std::uint64_t used = used_->load();
  do {
    // Reserves the declared bytes before any data arrives. min keeps the subtraction from wrapping
    // when used exceeds total, and a failed compare_exchange_weak reloads `used`, so the check
    // repeats with the fresh value. Example: total 100 MB, used 90 MB, declared 20 MB leaves 10 MB
    // free, so the answer is 413.
    if (declaredBytes > limits_.total - std::min(used, limits_.total)) {
      throw RequestError(413, shown + " (" + SizeText(declaredBytes) + ") does not fit: uploads may take " +
                                  SizeText(limits_.total) + " in all and " + SizeText(used) +
                                  " are taken; remove some first");
    }
  } while (!used_->compare_exchange_weak(used, used + declaredBytes));

  Upload upload;
  // used_ is set at once, so if RandomHex or the file creation throws, the Upload's destructor
  // returns the reservation.
  upload.used_ = used_;
  upload.turns_ = turns_;
  upload.declared_ = declaredBytes;
  upload.id_ = RandomHex(kIdBytes);
  upload.name_ = shown;
  upload.file_ = folder_ / (upload.id_ + SafeExtension(shown));
  try {
    upload.fd_ = CreatePrivateFile(upload.file_);
  } catch (const HostError& error) {
    const std::vector<PrivateName> names = {{upload.file_, "'" + shown + "'"}};
    // The file was not created, so the name may belong to another file; clearing it keeps Discard
    // from removing that file.
    upload.file_.clear();  // not ours to remove
    throw RequestError(HttpStatus(error.Kind()), InPersonsWords(error, names));
  }
  return upload;
}

}  // namespace studio
