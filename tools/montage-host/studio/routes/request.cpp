// Reading requests and answering them.
#include "request.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>

#include "http_errors.h"
#include "montage/host.h"
#include "request_error.h"

namespace studio {

using nlohmann::json;

namespace {

// Whether all of `text` is a number of type T; `value` is set when it is.
template <class T>
bool ParseAll(const std::string& text, T& value) {
  // The whole text must be consumed: "12x" and the empty string both fail. `from_chars` also
  // rejects leading spaces and '+'. A value out of range for T fails too.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string WholeNumberRange(const std::string& name, int low, int high) {
  return name + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

// Text that is not valid UTF-8 is made valid by `montage::ValidUtf8`.
std::string Utf8(std::string_view text) { return montage::ValidUtf8(text); }

void SendText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void SendJson(httplib::Response& res, const json& value, int status) {
  res.status = status;
  res.set_content(value.dump(), "application/json");
}

void SendFile(httplib::Response& res, int fd, const std::string& type, const std::string& name,
              std::shared_ptr<const void> keep) {
  // The size is taken once, when the answer starts. If the file later shrinks, `pread` returns 0
  // and the provider aborts the answer.
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    throw RequestError(410, "the file to send is gone");
  }
  // The size used as the answer's length.
  const auto fileSize = static_cast<std::size_t>(status.st_size);
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.set_content_provider(
      fileSize, type,
      [fd, keep](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Each call reads at most 64 KiB; httplib calls again at the next offset until the size is
        // reached.
        char buffer[1 << 16];
        const ssize_t got = ::pread(fd, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
        // A read error or a file that came up short returns false, which ends the answer.
        if (got <= 0) return false;
        return sink.write(buffer, static_cast<std::size_t>(got));
      },
      [fd](bool /*success*/) { ::close(fd); });
}

void Answer(httplib::Response& res, const std::function<void()>& handler) {
  // The catch order matters: `RequestError` comes before `HostError` so its own status wins, and
  // `json::exception` comes before `std::exception`, from which it derives.
  try {
    handler();
  } catch (const RequestError& error) {
    SendText(res, error.Status(), error.what());
  } catch (const montage::HostError& error) {
    SendText(res, HttpStatus(error.Kind()), error.what());
  } catch (const std::bad_alloc&) {
    SendText(res, HttpStatus(montage::ErrorKind::kOutOfMemory), "out of memory");
  } catch (const json::exception& error) {
    SendText(res, 400, std::string("bad request: ") + error.what());
  } catch (const std::exception& error) {
    SendText(res, 500, error.what());
  }
}

json ParseBody(const httplib::Request& req) {
  // Parsing with exceptions off returns a discarded value for malformed JSON instead of throwing.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) throw RequestError(400, "the request body must be a JSON object");
  return body;
}

double NumberParam(const httplib::Request& req, const std::string& name) {
  if (!req.has_param(name)) throw RequestError(400, "missing parameter " + name);
  const std::string text = req.get_param_value(name);
  double value = 0;
  // `from_chars` accepts "inf" and "nan", so finiteness is checked separately.
  if (!ParseAll(text, value) || !std::isfinite(value)) {
    throw RequestError(400, name + " must be a finite number, not '" + Utf8(text) + "'");
  }
  return value;
}

int IntegerParam(const httplib::Request& req, const std::string& name, int low, int high, std::optional<int> fallback) {
  if (!req.has_param(name)) {
    if (fallback) return *fallback;
    throw RequestError(400, "missing parameter " + name);
  }
  const std::string text = req.get_param_value(name);
  int value = 0;
  // An integer too large for `int` fails in `ParseAll` and gets the same range message.
  if (!ParseAll(text, value) || value < low || value > high) {
    throw RequestError(400, WholeNumberRange(name, low, high) + ", not '" + Utf8(text) + "'");
  }
  return value;
}

std::uint64_t DeclaredLength(const httplib::Request& req, httplib::Response& res) {
  if (!req.has_header("Content-Length")) {
    // Without a length, the body cannot be read off, so the connection is closed.
    res.set_header("Connection", "close");
    throw RequestError(411, "an upload must say its length (Content-Length)");
  }
  std::uint64_t length = 0;
  // A negative or non-numeric value, such as "-5", fails here for the unsigned type.
  if (!ParseAll(req.get_header_value("Content-Length"), length)) throw RequestError(400, "bad Content-Length");
  return length;
}

int IntegerField(const json& body, const char* name, int low, int high) {
  const json& value = body.at(name);
  // The bounds are compared as a 64-bit value before narrowing to `int`, so 3000000000 is refused
  // instead of wrapping.
  if (!value.is_number_integer() || value.get<std::int64_t>() < low || value.get<std::int64_t>() > high) {
    throw RequestError(400, WholeNumberRange(name, low, high));
  }
  return value.get<int>();
}

double NumberField(const json& body, const char* name, double low, double high) {
  const json& value = body.at(name);
  // Written as "not within" so that any value failing both comparisons is refused.
  if (!value.is_number() || !(value.get<double>() >= low && value.get<double>() <= high)) {
    throw RequestError(400, std::string(name) + " must be a number from " + montage::FormatDouble(low) + " to " +
                                montage::FormatDouble(high));
  }
  return value.get<double>();
}

}  // namespace studio
