// montage-probe: loads plug-ins on the host's behalf in a process of its own and
// answers on file descriptor 3 (the protocol is in host/core/src/probe.h). Started by
// the host core; not meant to be run by hand.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "animation_build.h"
#include "confine.h"
#include "montage/plugin.h"
#include "montage/validate.h"
#include "probe.h"
#include "validator.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// Built with the address sanitizer, the probe still dies of the signal a plug-in
// raises, so that the host can say which; leaks of a plug-in are not the probe's to
// report.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";
}

namespace {

using montage::detail::EncodeLine;

// The keyframes of a request are written whenever this many bytes of them have gathered.
constexpr std::size_t kAnswerChunk = 1 << 16;

void Write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(montage::detail::kProbeAnswerFd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) _exit(3);  // the host is gone
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void Answer(const std::vector<std::string>& fields) { Write(EncodeLine(fields)); }

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Built with the address sanitizer, operator new reports running out of memory instead
// of throwing std::bad_alloc: a confined runner says so as the plain build's error would.
extern "C" void __asan_on_error() {
  const char* what = __asan_get_report_description();
  if (montage::probe::Confined() && what != nullptr && std::string_view(what) == "out-of-memory") {
    constexpr std::string_view kLine = "OUT_OF_MEMORY\n";
    [[maybe_unused]] const ssize_t written = write(montage::detail::kProbeAnswerFd, kLine.data(), kLine.size());
    _exit(1);
  }
}
#endif

namespace {

void Describe(const std::string& library) {
  Answer({"BEGIN", library});
  try {
    std::vector<std::string> fields = {"TEMPLATE", library};
    for (std::string& field : montage::detail::TemplateFields(montage::Plugin::Load(library).Describe())) {
      fields.push_back(std::move(field));
    }
    Answer(fields);
  } catch (const montage::HostError& error) {
    Answer({"BROKEN", library, error.what()});
  }
}

void Validate(const std::string& library) {
  montage::detail::RunChecks(
      library,
      [](const std::string& check) {
        Answer({"BEGIN", check});
      },
      [](const montage::CheckResult& result) {
        Answer({result.passed ? "PASS" : "FAIL", result.check, result.detail});
      });
  Answer({"END"});
}

// The next request line from standard input; nothing once it is closed.
std::optional<std::string> NextRequest() {
  static std::string pending;
  for (;;) {
    if (const std::size_t end = pending.find('\n'); end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    const ssize_t got = read(0, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    pending.append(chunk, static_cast<std::size_t>(got));
  }
}

// Processor time this process has used, in milliseconds.
std::string ProcessorMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto milliseconds = [](const timeval& time) {
    return std::int64_t{time.tv_sec} * 1000 + std::int64_t{time.tv_usec} / 1000;
  };
  return std::to_string(milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime));
}

// The keyframes for `inputs` inputs, one INPUT line per input and DONE.
void KeyFrames(const montage::Plugin& plugin, int inputs) {
  montage::detail::CheckInputCount(inputs);
  std::vector<std::vector<KeyFrame>> settings;
  {
    montage::Effect effect = plugin.CreateEffect();
    settings = montage::detail::SettingsOf(effect, inputs);
  }
  std::string answer;
  for (std::vector<KeyFrame>& frames : settings) {
    answer += EncodeLine({"INPUT", montage::detail::KeyFramesField(frames)});
    std::vector<KeyFrame>().swap(frames);
    if (answer.size() >= kAnswerChunk) {
      Write(answer);
      answer.clear();
    }
  }
  answer += EncodeLine({"DONE", ProcessorMilliseconds()});
  Write(answer);
}

// The plug-in runner (see probe.h): loads `library`, confines itself, and answers
// requests until standard input closes.
int Serve(const std::string& library, std::uint64_t memoryBytes, std::uint64_t cpuSeconds) {
  std::optional<montage::Plugin> plugin;
  try {
    plugin = montage::Plugin::Load(library);
  } catch (const montage::HostError& error) {
    Answer({"BROKEN", error.what()});
    return 0;
  }
  if (const std::string failure = montage::probe::Confine({memoryBytes, cpuSeconds}); !failure.empty()) {
    Answer({"BROKEN", "the plug-in runner cannot confine itself: " + failure});
    return 0;
  }
  Answer({"READY"});
  while (const std::optional<std::string> request = NextRequest()) {
    const std::vector<std::string> fields = montage::detail::DecodeLine(*request);
    try {
      const std::optional<int> inputs =
          fields.size() == 2 ? montage::detail::NumberFrom<int>(fields[1]) : std::optional<int>();
      if (fields[0] == "DESCRIBE" && fields.size() == 1) {
        std::vector<std::string> answer = montage::detail::TemplateFields(plugin->Describe());
        answer.insert(answer.begin(), "TEMPLATE");
        Answer(answer);
      } else if (fields[0] == "KEYFRAMES" && inputs) {
        KeyFrames(*plugin, *inputs);
      } else {
        Answer({"ERROR", std::string(montage::ErrorKindName(montage::ErrorKind::kBadValue)),
                "the plug-in runner knows no request " + montage::detail::EscapeField(fields[0])});
      }
    } catch (const montage::HostError& error) {
      Answer({"ERROR", std::string(montage::ErrorKindName(error.Kind())), error.what()});
    } catch (const std::bad_alloc&) {
      Answer({"ERROR", std::string(montage::ErrorKindName(montage::ErrorKind::kOutOfMemory)), "out of memory"});
    }
  }
  // Ends without running the plug-in's destructors or the exit handlers: nothing is left
  // to write.
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() >= 2 && arguments[0] == "describe") {
    for (std::size_t i = 1; i < arguments.size(); ++i) Describe(arguments[i]);
    return 0;
  }
  if (arguments.size() == 2 && arguments[0] == "validate") {
    Validate(arguments[1]);
    return 0;
  }
  if (arguments.size() == 4 && arguments[0] == "serve") {
    const std::optional<std::uint64_t> memoryBytes = montage::detail::NumberFrom<std::uint64_t>(arguments[2]);
    const std::optional<std::uint64_t> cpuSeconds = montage::detail::NumberFrom<std::uint64_t>(arguments[3]);
    if (memoryBytes && cpuSeconds) return Serve(arguments[1], *memoryBytes, *cpuSeconds);
  }
  std::fprintf(stderr,
               "usage: montage-probe describe LIBRARY... | validate LIBRARY | serve LIBRARY MEMORY_BYTES CPU_SECONDS "
               "(started by montage hosts)\n");
  return 2;
}
