// Reading a request and sending an answer, for every route of the studio: the JSON body,
// query parameters and body fields in a range (each refusal a 400 that names the
// parameter or field and its range), and Answer, which turns what a handler throws into
// a response with a status and a message.
//
// Threads: pure functions of the request; used on the server's threads.
#ifndef MONTAGE_STUDIO_ROUTES_REQUEST_H
#define MONTAGE_STUDIO_ROUTES_REQUEST_H

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace studio {

// Text from plug-ins, file names and requests, fit for JSON (which must be UTF-8).
[[nodiscard]] std::string Utf8(std::string_view text);

void SendText(httplib::Response& res, int status, const std::string& text);
void SendJson(httplib::Response& res, const nlohmann::json& value, int status = 200);

// Answers with the open file `fd` as a download called `name` of media `type`, read
// from the file as the client takes it. The answer owns `fd` (closed once sent, or now
// when it cannot be used: RequestError 410) and holds `keep` until then.
void SendFile(httplib::Response& res, int fd, const std::string& type, const std::string& name,
              std::shared_ptr<const void> keep = nullptr);

// Runs `handler`, turning what it throws into a response with a message: a RequestError
// with its status; another HostError with the status of its kind (HttpStatus,
// http_errors.h); running out of memory 503; a body field of the wrong JSON type 400;
// anything else 500.
void Answer(httplib::Response& res, const std::function<void()>& handler);

// The body as a JSON object; 400 otherwise.
[[nodiscard]] nlohmann::json ParseBody(const httplib::Request& req);

// A query parameter as a finite number; 400 when it is missing or is not one.
[[nodiscard]] double NumberParam(const httplib::Request& req, const std::string& name);
// A query parameter as a whole number from `low` to `high`; `fallback` when it is
// missing (400 without a fallback), 400 when it is no such number.
[[nodiscard]] int IntegerParam(const httplib::Request& req, const std::string& name, int low, int high,
                               std::optional<int> fallback);

// The length an upload declares (Content-Length). Throws RequestError 411, and asks for
// the connection to close, when there is none; 400 when it is no whole number.
[[nodiscard]] std::uint64_t DeclaredLength(const httplib::Request& req, httplib::Response& res);

// A field of a JSON object body as a whole number from `low` to `high`, or a number
// from `low` to `high`; 400 naming the field and the range otherwise. The field must
// be there (a missing one throws json's out_of_range, which Answer makes a 400).
[[nodiscard]] int IntegerField(const nlohmann::json& body, const char* name, int low, int high);
[[nodiscard]] double NumberField(const nlohmann::json& body, const char* name, double low, double high);

}  // namespace studio

#endif  // MONTAGE_STUDIO_ROUTES_REQUEST_H
