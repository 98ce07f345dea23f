// Starting the probe and reading its answers.
#include "probe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "montage/error.h"

// The host's environment is passed unchanged to posix_spawn, so the probe sees the same variables,
// MONTAGE_PROBE and MONTAGE_PLUGIN_PATH among them.
extern char** environ;

namespace montage::detail {

namespace fs = std::filesystem;

namespace {

// Standard error kept from the probe: enough for the last lines of a message.
constexpr std::size_t kErrorTail = 4096;
// Bytes read from the probe at once.
constexpr std::size_t kReadChunk = 1 << 16;
// Hexadecimal digits of one keyframe in KeyFramesField.
constexpr std::size_t kKeyFrameDigits = 7 * 16 + 2 * 8;

// The two lower-case hexadecimal digits of each byte.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  // This table is built at compile time: the high nibble of each byte picks the first digit and
  // the low nibble the second. For example, 0xa7 gives "a7".
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t byte = 0; byte < 256; ++byte)
    pairs[byte] = {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
  return pairs;
}();

// Writes `bits` as `digits` (even) lower-case hexadecimal digits at `at`.
void WriteHex(char* at, std::uint64_t bits, int digits) {
  // Pairs are written from the right, and the value shifts 8 bits after each one. For example,
  // 0x1234 with 4 digits writes "34" at offset 2, then "12" at offset 0.
  for (int k = digits - 2; k >= 0; k -= 2, bits >>= 8) std::memcpy(at + k, kHexPairs[bits & 255].data(), 2);
}

// The value of each byte as a lower-case hexadecimal digit, -1 for any other byte.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
  // Upper-case digits stay at -1, so only the lower-case form that WriteHex produces can be read.
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int digit = 0; digit < 16; ++digit)
    values[static_cast<std::size_t>("0123456789abcdef"[digit])] = static_cast<std::int8_t>(digit);
  return values;
}();

// The number `digits` lower-case hexadecimal digits at `text` write; nothing for any
// other byte.
std::optional<std::uint64_t> ReadHex(const char* text, int digits) {
  std::uint64_t bits = 0;
  int invalid = 0;
  for (int k = 0; k < digits; ++k) {
    const int digit = kHexValues[static_cast<unsigned char>(text[k])];
    // A -1 has every bit set, so a single bad byte keeps `invalid` negative; its `& 15` value goes
    // into `bits`, but that result is discarded.
    invalid |= digit;  // negative once any byte is no digit
    bits = bits << 4 | static_cast<std::uint64_t>(digit & 15);
  }
  if (invalid < 0) return std::nullopt;
  return bits;
}

// Whether `text` holds a byte that EscapeField escapes; one pass without branches.
bool NeedsEscape(std::string_view text) {
  unsigned found = 0;
  for (const char c : text) found |= static_cast<unsigned>((c == '\\') | (c == '\t') | (c == '\n'));
  return found != 0;
}

// Setting the descriptor to -1 makes a second call harmless, so the failure paths and the
// destructor can both close the same descriptor.
void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

std::string EscapeField(std::string_view text) {
  // Most fields (numbers, keyframes) hold nothing to escape: copied at once.
  if (!NeedsEscape(text)) return std::string(text);
  std::string escaped;
  // This reserves only the unescaped size; each escape adds one byte and the string grows as
  // needed.
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      default:
        escaped += c;
        break;
    }
  }
  return escaped;
}

std::string UnescapeField(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    const char next = text[++i];
    // For example, "\t" gives a tab, "\n" a newline and "\\" one backslash; any other escaped
    // byte, such as "\x", stands for itself ("x").
    plain += next == 't' ? '\t' : next == 'n' ? '\n' : next;
  }
  return plain;
}

std::string EncodeLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Appended piece by piece: GCC 12 at -O3 takes `"\t" + std::string` for an
    // overlapping copy (-Wrestrict) and fails the optimised builds.
    if (i > 0) line += '\t';
    line += EscapeField(fields[i]);
  }
  // No fields gives the line "\n". Because tabs inside fields are escaped, each real tab in the
  // line is a separator.
  return line + '\n';
}

std::vector<std::string> DecodeLine(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    // An escaped tab is a backslash followed by 't', so find('\t') stops only at separators. An
    // empty line gives one empty field, and "a\t" gives {"a", ""}.
    fields.push_back(UnescapeField(line.substr(0, tab)));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::vector<std::string> TemplateFields(const TemplateInfo& info) {
  // The order here must match the offsets that TemplateFrom reads.
  return {info.name,
          info.displayName,
          std::to_string(info.minInputs),
          std::to_string(info.maxInputs),
          std::to_string(info.defaultInputs),
          std::to_string(info.templateCode)};
}

std::optional<TemplateInfo> TemplateFrom(const fs::path& library, const std::vector<std::string>& fields,
                                         std::size_t first) {
  // `first` skips the leading fields that come before the template's own six; a line with any more
  // or fewer fields is refused.
  if (fields.size() != first + 6) return std::nullopt;
  const std::optional<int> min = NumberFrom<int>(fields[first + 2]);
  const std::optional<int> max = NumberFrom<int>(fields[first + 3]);
  const std::optional<int> proposed = NumberFrom<int>(fields[first + 4]);
  const std::optional<int> code = NumberFrom<int>(fields[first + 5]);
  // from_chars accepts no leading '+', no whitespace and no trailing text, so " 3" and "3x" are
  // both refused.
  if (!min || !max || !proposed || !code) return std::nullopt;
  return TemplateInfo{library, fields[first], fields[first + 1], *min, *max, *proposed, *code};
}

std::string KeyFramesField(const std::vector<KeyFrame>& frames) {
  // The text is sized once to 128 digits per keyframe and then overwritten in place, so no
  // reallocation happens.
  std::string text(frames.size() * kKeyFrameDigits, '0');
  char* at = text.data();
  for (const KeyFrame& frame : frames) {
    for (const double value :
         {frame.PosX, frame.PosY, frame.Scale, frame.Opacity, frame.Rotation, frame.Time, frame.Aux0}) {
      WriteHex(at, std::bit_cast<std::uint64_t>(value), 16);
      at += 16;
    }
    for (const std::int32_t value : {frame.Aux1, frame.Aux2}) {
      // Integers go through their unsigned bits, so -1 is written as "ffffffff" and read back as
      // -1.
      WriteHex(at, std::bit_cast<std::uint32_t>(value), 8);
      at += 8;
    }
  }
  return text;
}

std::optional<std::vector<KeyFrame>> KeyFramesFrom(std::string_view field) {
  // A length that is not a multiple of 128, such as 130, is refused. An empty field passes this
  // check and gives no keyframes.
  if (field.size() % kKeyFrameDigits != 0) return std::nullopt;
  std::vector<KeyFrame> frames(field.size() / kKeyFrameDigits);
  const char* at = field.data();
  for (KeyFrame& frame : frames) {
    for (double* value :
         {&frame.PosX, &frame.PosY, &frame.Scale, &frame.Opacity, &frame.Rotation, &frame.Time, &frame.Aux0}) {
      const std::optional<std::uint64_t> bits = ReadHex(at, 16);
      if (!bits) return std::nullopt;
      *value = std::bit_cast<double>(*bits);
      at += 16;
    }
    for (std::int32_t* value : {&frame.Aux1, &frame.Aux2}) {
      const std::optional<std::uint64_t> bits = ReadHex(at, 8);
      if (!bits) return std::nullopt;
      *value = std::bit_cast<std::int32_t>(static_cast<std::uint32_t>(*bits));
      at += 8;
    }
  }
  return frames;
}

ErrorKind ErrorKindNamed(std::string_view name) {
  for (const ErrorKind kind :
       {ErrorKind::kBadValue, ErrorKind::kCannotRead, ErrorKind::kCannotDecode, ErrorKind::kCannotWrite,
        ErrorKind::kPluginFailed, ErrorKind::kOutOfMemory, ErrorKind::kCancelled}) {
    if (ErrorKindName(kind) == name) return kind;
  }
  // A name that matches none of these kinds falls back to kPluginFailed, so an unexpected answer
  // from the probe still becomes an error of a known kind.
  return ErrorKind::kPluginFailed;
}

fs::path ProbeProgram() {
  if (const char* variable = std::getenv("MONTAGE_PROBE"); variable != nullptr && *variable != '\0') return variable;
  Dl_info info{};
  // This follows the same rule as DefaultPluginDirectories: the build tree's program when the core
  // runs from the build folder, otherwise a path relative to the library.
  if (dladdr(reinterpret_cast<void*>(&ProbeProgram), &info) == 0 || info.dli_fname == nullptr) {
    return MONTAGE_PROBE_BUILD_PATH;
  }
  std::error_code error;
  const fs::path here = fs::weakly_canonical(fs::path(info.dli_fname), error).parent_path();
  const fs::path buildTree = fs::weakly_canonical(fs::path(MONTAGE_HOST_BUILD_DIR), error);
  if (here == buildTree) return MONTAGE_PROBE_BUILD_PATH;
  return here / MONTAGE_PROBE_LIBDIR_RELATIVE;
}

std::string ProcessEnd::Describe() const {
  if (!signalled) return "exit status " + std::to_string(code);
  // strsignal gives the system's text for the signal, as in the example on ProcessEnd.
  return "signal " + std::to_string(code) + " (" + strsignal(code) + ")";
}

ProbeProcess::ProbeProcess(const std::vector<std::string>& arguments, bool takesRequests) {
  const fs::path program = ProbeProgram();
  int answers[2] = {-1, -1};
  int errors[2] = {-1, -1};
  int requests[2] = {-1, -1};
  // Requests go through a socket rather than a pipe: writing to a probe that ended is
  // then an error (MSG_NOSIGNAL), not a SIGPIPE for the whole host.
  if (pipe2(answers, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0 ||
      (takesRequests && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requests) != 0)) {
    const int error = errno;
    // The requests pair stays at {-1, -1} when it was not asked for, so closing it here does
    // nothing.
    for (int* pair : {answers, errors, requests}) {
      CloseIfOpen(pair[0]);
      CloseIfOpen(pair[1]);
    }
    throw HostError(ErrorKind::kPluginFailed, std::string("cannot start the plug-in probe: ") + std::strerror(error));
  }
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  // The pointers point into `argv`, which must stay alive until posix_spawn returns.
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (takesRequests) {
    posix_spawn_file_actions_adddup2(&actions, requests[1], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  // Answers go to their own descriptor, so whatever the plug-in prints on descriptor 1 goes to
  // /dev/null.
  posix_spawn_file_actions_adddup2(&actions, answers[1], kProbeAnswerFd);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The host drops its copies of the probe's ends, so the pipes and the socket report end of file
  // once the probe's copies close.
  close(answers[1]);
  close(errors[1]);
  CloseIfOpen(requests[1]);
  answers_ = answers[0];
  errors_ = errors[0];
  requests_ = requests[0];
  // Non-blocking reads let Drain return on EAGAIN instead of waiting when poll reported readiness
  // but nothing is left.
  fcntl(answers_, F_SETFL, O_NONBLOCK);
  fcntl(errors_, F_SETFL, O_NONBLOCK);
  // A constructor that throws runs no destructor, so the descriptors are closed here by hand.
  if (spawned != 0) {
    pid_ = -1;
    CloseIfOpen(answers_);
    CloseIfOpen(errors_);
    CloseIfOpen(requests_);
    throw HostError(ErrorKind::kPluginFailed,
                    "cannot start the plug-in probe " + program.string() + ": " + std::strerror(spawned),
                    {.file = program});
  }
}

ProbeProcess::~ProbeProcess() {
  // The probe is reaped first; the descriptors are closed only after that, so Finish can still
  // read the tail of standard error.
  Finish();
  CloseIfOpen(answers_);
  CloseIfOpen(errors_);
  CloseIfOpen(requests_);
}

bool ProbeProcess::Send(const std::vector<std::string>& fields) {
  const std::string line = EncodeLine(fields);
  std::string_view rest = line;
  // A stream socket can take only part of a line, so the rest is sent again. With no request
  // socket, the loop never runs and false is returned, because a line always holds at least its
  // newline.
  while (!rest.empty() && requests_ >= 0) {
    const ssize_t sent = send(requests_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A return of 0 or any error other than EINTR means the probe no longer reads.
    if (sent <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  return rest.empty();
}

bool ProbeProcess::Drain(int fd, std::string& into, bool& open) {
  // Read straight into the string's end: answers of many megabytes come in large reads.
  const std::size_t had = into.size();
  into.resize(had + kReadChunk);
  const ssize_t got = read(fd, into.data() + had, kReadChunk);
  // The string is cut back to the bytes actually read, or to its old size when the read failed.
  into.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  // EINTR and EAGAIN leave the descriptor open; end of file (0) or any other error marks it closed
  // through `open`.
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (got <= 0) {
    open = false;
    return false;
  }
  return true;
}

std::optional<std::string> ProbeProcess::ReadLine(Clock::time_point deadline) {
  for (;;) {
    if (const std::size_t end = pending_.find('\n', searched_); end != std::string::npos) {
      std::string line = pending_.substr(lineStart_, end - lineStart_);
      // A line is cut out of pending_ without erasing it, so several lines already read cost no
      // shifting of the buffer.
      lineStart_ = searched_ = end + 1;
      return line;
    }
    // The bytes of the lines returned go before more are read; only the start of the
    // next line moves, so reading many lines costs what their bytes cost.
    pending_.erase(0, lineStart_);
    lineStart_ = 0;
    searched_ = pending_.size();
    // Only an unfinished line remains at this point, so its length alone is checked against the
    // limit.
    if (pending_.size() > maxLine_) {
      lineTooLong_ = true;
      return std::nullopt;
    }
    if (!answersOpen_) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut_ = true;
      return std::nullopt;
    }
    // A negative descriptor is ignored by poll, so a closed standard error is no longer watched.
    pollfd fds[2] = {{answers_, POLLIN, 0}, {errorsOpen_ ? errors_ : -1, POLLIN, 0}};
    // The wait is capped at one second; a timeout or EINTR leads back to the deadline check above.
    const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR)
      throw HostError(ErrorKind::kPluginFailed, std::string("cannot read the plug-in probe: ") + std::strerror(errno));
    if (ready <= 0) continue;
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      Drain(errors_, errorText_, errorsOpen_);
      // The tail is cut only once it passes twice its size, and then back to kErrorTail bytes; for
      // example, 8200 bytes keep the last 4096. This keeps erases rare.
      if (errorText_.size() > 2 * kErrorTail) errorText_.erase(0, errorText_.size() - kErrorTail);
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) Drain(answers_, pending_, answersOpen_);
  }
}

ProcessEnd ProbeProcess::Finish() {
  if (end_) return *end_;
  // A probe that never started is reported as exit status 0.
  if (pid_ < 0) return *(end_ = ProcessEnd{});
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  // WNOHANG returning 0 means the child has not ended yet.
  if (done == 0) {
    // Still running: it hangs or was given up on. It cannot be asked to stop.
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // What it wrote to standard error before it ended (whatever a process it started may
  // still write is not waited for: the pipe does not block).
  while (errorsOpen_ && Drain(errors_, errorText_, errorsOpen_)) {
    if (errorText_.size() > 2 * kErrorTail) errorText_.erase(0, errorText_.size() - kErrorTail);
  }
  pid_ = -1;
  end_ = WIFSIGNALED(status) ? ProcessEnd{true, WTERMSIG(status)} : ProcessEnd{false, WEXITSTATUS(status)};
  return *end_;
}

std::string ProbeProcess::LastErrorLine() const {
  std::string_view text = errorText_;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  const std::size_t start = text.rfind('\n');
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

}  // namespace montage::detail
