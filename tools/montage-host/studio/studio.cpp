// The studio's web server: the checks every request passes first (http_guard.h), the
// page, the routes of its API (routes/routes.h lists them), and the threads that keep
// the plug-ins and sessions current.
#include "studio.h"

#include <httplib.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MONTAGE_STUDIO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MONTAGE_STUDIO_ASAN 1
#endif
#endif
#if defined(MONTAGE_STUDIO_ASAN)
// The address sanitizer's runtime (its header is not shipped with every compiler).
extern "C" void __sanitizer_purge_allocator();
#endif

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "frame_priority.h"
#include "http_connections.h"
#include "http_guard.h"
#include "montage/clips.h"
#include "plugin_shelf.h"
#include "render_queue.h"
#include "routes/request.h"
#include "routes/routes.h"
#include "session_table.h"
#include "template_previews.h"
#include "web_assets.h"

namespace studio {

namespace fs = std::filesystem;
using montage::HostError;

namespace {

// Gives the memory that ended sessions freed back to the system. glibc's allocator keeps
// freed memory in its arenas (one per thread that allocated, and the studio's workers
// all draw) wherever a block still in use sits above it, so a studio that served a few
// sessions with clips would keep their peak for good; malloc_trim returns every free
// page. A sanitized build's allocator keeps freed memory in its own caches and
// quarantine, and is asked the same. The frame buffers clip decoders keep for reuse are
// freed first, so that their pages go back too.
void ReturnFreeMemory() {
  montage::FreeUnusedClipFrameBuffers();
#if defined(MONTAGE_STUDIO_ASAN)
  __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// Reaps after a session ended that return memory: what the session's requests and
// renders still held when it ended is let go over the next moments.
constexpr int kTrimsAfterSessionsEnd = 3;

// "Open project": a project's zip.
bool IsZipUpload(std::string_view method, std::string_view path) {
  return method == "POST" && path.ends_with("/project.zip");
}

// Requests other than uploads may carry at most this many bytes.
constexpr std::uint64_t kMaxRequestBody = 1 << 20;

// Requests whose bodies are files, read as they arrive: pictures and clips, songs, and
// projects' zips.
bool IsUpload(std::string_view method, std::string_view path) {
  return method == "POST" && (path.ends_with("/media") || path.ends_with("/soundtrack") || IsZipUpload(method, path));
}

}  // namespace

// ---- The studio -------------------------------------------------------------------------------

struct Studio::Impl {
  explicit Impl(StudioOptions studioOptions);

  void Bind();
  // The bytes the body of a request may hold: uploads up to kDrainFactor times the
  // limit for a file (a larger one is refused before it is read), a project's zip up to
  // the limit for all uploads, the rest kMaxRequestBody.
  [[nodiscard]] std::uint64_t BodyLimit(std::string_view method, std::string_view path) const;
  // Answers 413 naming the limit, and closes the connection (the rest of the body is
  // not read).
  void RefuseLargeBody(const httplib::Request& req, httplib::Response& res) const;
  void Routes();
  void Maintain(const std::atomic<bool>* stop, const std::atomic<bool>& done);
  void Watch(const std::atomic<bool>& done);

  // The checks every request passes before a route sees it.
  httplib::Server::HandlerResponse Guard(const httplib::Request& req, httplib::Response& res) const;

  StudioOptions options;
  std::string token = RandomHex(32);
  PrivateFolder folder{"studio"};
  PluginShelf shelf;
  TemplatePreviews previews{shelf};
  MediaStore media;
  FramePriority frames;
  RenderQueue renders;
  SessionTable sessions{options.sessionLifetime};
  StudioParts parts{options, shelf, previews, sessions, media, renders, frames, folder.Folder("projects")};
  HttpRoutes server;
  HttpConnections connections{
      server, options.http, [this](std::string_view method, std::string_view path) { return BodyLimit(method, path); }};
  int port = 0;
  std::optional<HostCheck> hosts;
  std::string indexHtml;
};

Studio::Impl::Impl(StudioOptions studioOptions)
    : options(std::move(studioOptions)),
      shelf(options.pluginDirectories, options.scan),
      media(folder.Folder("uploads"), options.uploads),
      renders(folder.Folder("renders"), options.renderWorkers, [this] { frames.Yield(); }) {
  const HostCheck check(options.listenAddress, 0);  // refuses a name before anything listens
  (void)check;
  Bind();
  hosts.emplace(options.listenAddress, port);
  for (const WebAsset& asset : WebAssets()) {
    if (asset.path != "/index.html") continue;
    indexHtml = asset.body;
    const std::string placeholder = "{{STUDIO_TOKEN}}";
    const std::size_t at = indexHtml.find(placeholder);
    if (at != std::string::npos) indexHtml.replace(at, placeholder.size(), token);
  }
  Routes();
}

std::uint64_t Studio::Impl::BodyLimit(std::string_view method, std::string_view path) const {
  if (IsZipUpload(method, path)) return options.uploads.total;
  return IsUpload(method, path) ? kDrainFactor * options.uploads.perFile : kMaxRequestBody;
}

void Studio::Impl::RefuseLargeBody(const httplib::Request& req, httplib::Response& res) const {
  res.set_header("Connection", "close");
  SendText(res, 413, "a request body may hold at most " + SizeText(BodyLimit(req.method, req.path)));
}

void Studio::Impl::Bind() {
  server.set_payload_max_length(static_cast<std::size_t>(kDrainFactor * options.uploads.perFile));
  // What the answers' Keep-Alive header tells clients: the idle time after which the
  // connections close a kept-alive connection (whole seconds, rounded up).
  const auto idle = std::chrono::ceil<std::chrono::seconds>(options.http.idle).count();
  server.set_keep_alive_timeout(static_cast<time_t>(std::max<std::int64_t>(idle, 1)));
  const std::string& address = options.listenAddress;
  if (options.exactPort) {
    port = connections.Bind(address, options.port);
  } else {
    port = -1;
    for (int candidate = options.port; candidate < options.port + 100 && candidate <= 65535 && port < 0; ++candidate) {
      port = connections.Bind(address, candidate);
    }
  }
  if (port <= 0) {
    const std::string ports =
        options.exactPort ? std::to_string(options.port)
                          : std::to_string(options.port) + " to " + std::to_string(std::min(options.port + 99, 65535));
    throw HostError(montage::ErrorKind::kBadValue,
                    "cannot listen on " + address + " port " + ports +
                        ": the port is taken, or the address is not one of this machine's",
                    {.field = "port"});
  }
}

httplib::Server::HandlerResponse Studio::Impl::Guard(const httplib::Request& req, httplib::Response& res) const {
  using Result = httplib::Server::HandlerResponse;
  const std::string host = req.get_header_value("Host");
  if (!hosts->Allows(host)) {
    SendText(res, 403, "this studio answers only requests for " + hosts->Url() + " (Host: " + Utf8(host) + ")");
    return Result::Handled;
  }
  // Browsers say where a request comes from; another site gets nothing but the page.
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin" && site != "none") {
    const bool navigation =
        req.method == "GET" && req.path == "/" && req.get_header_value("Sec-Fetch-Mode") == "navigate";
    if (!navigation) {
      SendText(res, 403, "requests from other sites are refused");
      return Result::Handled;
    }
  }
  const std::string_view target(req.target);
  const std::string_view rawPath = target.substr(0, target.find('?'));
  if (!IsCleanPath(req.path) || !IsCleanPath(rawPath)) {
    SendText(res, 400, "bad path: the studio's paths hold no '..', backslash or empty part");
    return Result::Handled;
  }
  if (IsStateChanging(req.method)) {
    if (!SameToken(token, req.get_header_value("X-Studio-Token"))) {
      SendText(res, 403, "missing or wrong X-Studio-Token: reload the studio's page");
      return Result::Handled;
    }
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && !hosts->AllowsOrigin(origin)) {
      SendText(res, 403, "requests from " + Utf8(origin) + " are refused");
      return Result::Handled;
    }
    // Only uploads are large; every other body is read whole before it is looked at.
    if (!IsUpload(req.method, req.path) &&
        req.get_header_value<std::uint64_t>("Content-Length") > BodyLimit(req.method, req.path)) {
      RefuseLargeBody(req, res);
      return Result::Handled;
    }
  }
  return Result::Unhandled;
}

void Studio::Impl::Routes() {
  using httplib::Request;
  using httplib::Response;
  server.set_default_headers({
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cache-Control", "no-store"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
       "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
  });
  server.set_pre_routing_handler([this](const Request& req, Response& res) { return Guard(req, res); });
  server.set_error_handler(httplib::Server::HandlerWithResponse([this](const Request& req, Response& res) {
    if (BodyOverLimit()) {  // a chunked body, cut off where it passed its limit
      RefuseLargeBody(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    SendText(res, res.status,
             res.status == 404 ? "not found" : "request refused (HTTP " + std::to_string(res.status) + ")");
    return httplib::Server::HandlerResponse::Handled;
  }));

  // The page (GET /, with the token in it) and its other files (GET /app.js, ...).
  server.Get("/", [this](const Request&, Response& res) { res.set_content(indexHtml, "text/html; charset=utf-8"); });
  for (const WebAsset& asset : WebAssets()) {
    if (asset.path == "/index.html") continue;
    std::string pattern;
    for (const char c : asset.path) pattern += c == '.' ? std::string("\\.") : std::string(1, c);
    server.Get(pattern, [&asset](const Request&, Response& res) {
      res.set_content(std::string(asset.body), std::string(asset.type));
    });
  }

  AddCatalogRoutes(server, parts);
  AddSessionRoutes(server, parts);
  AddMediaRoutes(server, parts);
  AddRenderRoutes(server, parts);
  AddProjectRoutes(server, parts);
}

void Studio::Impl::Watch(const std::atomic<bool>& done) {
  // On a thread of its own: a scan waits for slow plug-ins up to the scan's time limit,
  // which must not hold up stopping or ending sessions.
  while (!done.load()) {
    std::this_thread::sleep_for(options.pluginPoll);
    try {
      shelf.Poll();
    } catch (const std::exception&) {
      // A folder that cannot be read now is looked at again next time.
    }
  }
}

void Studio::Impl::Maintain(const std::atomic<bool>* stop, const std::atomic<bool>& done) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextReap = Clock::now() + std::chrono::seconds(1);
  int trims = 0;  // still to come after sessions ended
  while (!done.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (stop != nullptr && stop->load()) {
      connections.Stop();
      return;
    }
    const Clock::time_point now = Clock::now();
    if (now >= nextReap) {
      const std::vector<std::string> ended = sessions.EndExpired(now);
      for (const std::string& id : ended) renders.CancelSession(id, true);
      if (!ended.empty()) trims = kTrimsAfterSessionsEnd;
      if (trims > 0) {
        --trims;
        ReturnFreeMemory();
      }
      nextReap = now + std::chrono::seconds(1);
    }
  }
}

// ---- Studio -----------------------------------------------------------------------------------

Studio::Studio(StudioOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Studio::~Studio() {
  impl_->connections.Stop();
  // Sessions go before the render queue: their renders are cancelled with the queue.
  impl_->sessions.Clear();
}

int Studio::Port() const { return impl_->port; }

std::string Studio::Url() const { return impl_->hosts->Url(); }

const std::string& Studio::Token() const { return impl_->token; }

const fs::path& Studio::PrivateFolderPath() const { return impl_->folder.Path(); }

void Studio::Run(const std::atomic<bool>* stop) {
  std::atomic<bool> done{false};
  std::thread maintenance([&] { impl_->Maintain(stop, done); });
  std::thread watcher([&] { impl_->Watch(done); });
  impl_->connections.Run();
  done.store(true);
  maintenance.join();
  watcher.join();
  for (const std::string& id : impl_->sessions.Ids()) impl_->renders.CancelSession(id, false);
}

void Studio::Stop() { impl_->connections.Stop(); }

}  // namespace studio
