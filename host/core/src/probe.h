// The probe: montage-probe, a small program of the core that loads plug-ins on the
// host's behalf, so that a plug-in that crashes, hangs or ends the process takes only
// the probe with it. The host starts it with posix_spawn (safe in a program with
// threads) and reads its answers as lines:
//
//   montage-probe describe LIBRARY...
//     BEGIN <library>                                         before each library
//     TEMPLATE <library> <name> <display> <min> <max> <default> <code>
//     BROKEN <library> <reason>
//   montage-probe validate LIBRARY
//     BEGIN <check>                                           before each check
//     PASS <check> <detail> | FAIL <check> <detail>
//     END                                                     after the last check
//   montage-probe serve LIBRARY MEMORY_BYTES CPU_SECONDS      the plug-in runner
//     READY | BROKEN <reason>              the library is loaded and the runner confined,
//                                          or it could not be loaded (the runner ends)
//     then one answer per request line read from standard input, until it ends:
//     DESCRIBE             -> TEMPLATE <name> <display> <min> <max> <default> <code>
//     KEYFRAMES <count>    -> INPUT <keyframes> per input in order, then DONE <cpu ms>
//     either request       -> ERROR <kind> <message>   (the runner carries on)
//     and at any moment, as the runner ends:
//     REFUSED <system call>     the plug-in made a system call the runner refuses
//     OUT_OF_MEMORY             memory ran out where it cannot be reported as an error
//
// Fields are separated by tabs; backslash, tab and newline inside a field are escaped,
// so every byte a plug-in gives survives. The answers go to file descriptor 3: a
// plug-in that prints on standard output cannot garble them. The runner's keyframes
// are KeyFramesField text, <kind> an ErrorKindName, <cpu ms> the processor time the
// runner has used so far.
#ifndef MONTAGE_HOST_PROBE_H
#define MONTAGE_HOST_PROBE_H

#include <sys/types.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "montage/effect.h"
#include "montage/error.h"
#include "montage/plugin.h"

namespace montage::detail {

// The file descriptor the probe answers on.
inline constexpr int kProbeAnswerFd = 3;

// ---- Lines --------------------------------------------------------------------------------

std::string EscapeField(std::string_view text);
std::string UnescapeField(std::string_view text);
// One line of tab-separated, escaped fields, ending in a newline.
std::string EncodeLine(const std::vector<std::string>& fields);
// The fields of one line (without its newline).
std::vector<std::string> DecodeLine(std::string_view line);

// The number the whole of `text` writes (decimal); nothing for any other text.
template <class Number>
std::optional<Number> NumberFrom(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A template's description as fields: name, display name, minimum, maximum, default
// input count, template code.
std::vector<std::string> TemplateFields(const TemplateInfo& info);
// The template `library` holds, from the six fields from `fields[first]` on; nothing
// when there are not exactly six or a number does not read.
std::optional<TemplateInfo> TemplateFrom(const std::filesystem::path& library, const std::vector<std::string>& fields,
                                         std::size_t first);

// Keyframes as one field: per keyframe 128 hexadecimal digits, the bits of its seven
// doubles (16 digits each) and then of its two integers (8 each), so that every value
// crosses exactly. KeyFramesFrom reads it back; nothing for text that is not such a
// field.
std::string KeyFramesField(const std::vector<KeyFrame>& frames);
std::optional<std::vector<KeyFrame>> KeyFramesFrom(std::string_view field);

// The kind ErrorKindName calls `name`; kPluginFailed for a name it does not give.
ErrorKind ErrorKindNamed(std::string_view name);

// ---- The probe process ------------------------------------------------------------------

// Where montage-probe is: beside the build's core library, or in the installed
// libexec folder. MONTAGE_PROBE overrides it.
std::filesystem::path ProbeProgram();

// How a process ended.
struct ProcessEnd {
  bool signalled = false;
  int code = 0;  // exit status, or signal number
  // "exit status 3", "signal 11 (Segmentation fault)".
  [[nodiscard]] std::string Describe() const;
};

// One running probe. The destructor kills it if it still runs and reaps it. Used by one
// thread at a time.
class ProbeProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts montage-probe with `arguments`. Its standard input is /dev/null, or, with
  // `takesRequests`, a socket that Send writes to. Throws HostError (kPluginFailed,
  // naming the probe program) when it cannot be started.
  explicit ProbeProcess(const std::vector<std::string>& arguments, bool takesRequests = false);
  ProbeProcess(const ProbeProcess&) = delete;
  ProbeProcess& operator=(const ProbeProcess&) = delete;
  ~ProbeProcess();

  // Writes one line of `fields` (EncodeLine) to the probe's standard input (see
  // takesRequests); false when the probe no longer reads it (it ended). Never raises
  // SIGPIPE.
  bool Send(const std::vector<std::string>& fields);
  // The next answer line, waiting at most until `deadline`. Nothing when the probe has
  // closed its answers (it ended), when the deadline passed (TimedOut()) or when a
  // line grew longer than MaxLine() (LineTooLong()); after either of the last two the
  // probe is to be given up.
  std::optional<std::string> ReadLine(Clock::time_point deadline);
  [[nodiscard]] bool TimedOut() const { return timedOut_; }
  [[nodiscard]] bool LineTooLong() const { return lineTooLong_; }
  // The longest answer line read, in bytes (1 MiB unless set).
  [[nodiscard]] std::size_t MaxLine() const { return maxLine_; }
  void SetMaxLine(std::size_t bytes) { maxLine_ = bytes; }
  // Kills the probe if it still runs, waits for it and says how it ended.
  ProcessEnd Finish();
  // The last non-empty line the probe (or a plug-in in it) wrote to standard error.
  [[nodiscard]] std::string LastErrorLine() const;

 private:
  // Reads what `fd` has; false when it had nothing (or ended).
  bool Drain(int fd, std::string& into, bool& open);

  pid_t pid_ = -1;
  int answers_ = -1;
  int errors_ = -1;
  int requests_ = -1;
  bool answersOpen_ = true;
  bool errorsOpen_ = true;
  bool timedOut_ = false;
  bool lineTooLong_ = false;
  std::size_t maxLine_ = std::size_t{1} << 20;
  std::optional<ProcessEnd> end_;
  // Answers read and not yet returned: pending_[lineStart_..], of which the bytes
  // before searched_ hold no newline.
  std::string pending_;
  std::size_t lineStart_ = 0;
  std::size_t searched_ = 0;
  std::string errorText_;  // the tail of standard error
};

}  // namespace montage::detail

#endif  // MONTAGE_HOST_PROBE_H
