// How the studio answers errors: the HTTP status of each kind of error and of what else
// a handler throws, and messages that name the person's files, never the studio's
// private paths.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "http_errors.h"
#include "montage/error.h"
#include "request_error.h"
#include "routes/request.h"

namespace {

using montage::ErrorKind;
using montage::HostError;

TEST(StudioErrors, AnswerEachKindWithItsStatusAndTheMessage) {
  struct Case {
    const char* label;
    std::function<void()> handler;
    int status;
  };
  const Case cases[] = {
      {"bad value", [] { throw HostError(ErrorKind::kBadValue, "m"); }, 422},
      {"cannot read", [] { throw HostError(ErrorKind::kCannotRead, "m"); }, 422},
      {"cannot decode", [] { throw HostError(ErrorKind::kCannotDecode, "m"); }, 422},
      {"plug-in failed", [] { throw HostError(ErrorKind::kPluginFailed, "m"); }, 409},
      {"out of memory", [] { throw HostError(ErrorKind::kOutOfMemory, "m"); }, 503},
      {"cannot write", [] { throw HostError(ErrorKind::kCannotWrite, "m"); }, 507},
      {"cancelled", [] { throw HostError(ErrorKind::kCancelled, "m"); }, 503},
      // A refusal of the studio's own keeps its status, whatever its kind.
      {"request error", [] { throw studio::RequestError(429, "m"); }, 429},
      {"memory", [] { throw std::bad_alloc(); }, 503},
      {"a field of the wrong type", [] { (void)nlohmann::json::parse("{\"a\": 1}").at("a").get<std::string>(); }, 400},
      {"a missing field", [] { (void)nlohmann::json::object().at("seconds"); }, 400},
      {"anything else", [] { throw std::runtime_error("m"); }, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    httplib::Response res;
    studio::Answer(res, c.handler);
    EXPECT_EQ(res.status, c.status);
    EXPECT_FALSE(res.body.empty());
    EXPECT_EQ(res.get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }
  httplib::Response res;
  studio::Answer(res, [] { throw HostError(ErrorKind::kCannotDecode, "cannot decode image 'a.png'"); });
  EXPECT_EQ(res.body, "cannot decode image 'a.png'\n");
  // A handler that throws nothing leaves its answer alone.
  httplib::Response fine;
  studio::Answer(fine, [&] { fine.status = 204; });
  EXPECT_EQ(fine.status, 204);
  EXPECT_TRUE(fine.body.empty());
}

TEST(StudioErrors, NameThePersonsFilesWhereThePrivatePathsWere) {
  // Ids of different length share a start: a search of the text for "/s/uploads/1" also
  // finds it inside "/s/uploads/10".
  const std::vector<studio::PrivateName> names = {
      {"/s/uploads/1", "'first.png'"}, {"/s/uploads/10", "'tenth.png'"}, {"/s/renders/r.mp4", "Brisolen-640x360.mp4"}};
  struct Case {
    const char* label;
    std::function<void()> fail;
    std::string message;
  };
  const Case cases[] = {
      {"a file named by the error: exactly that path",
       [] {
         throw HostError(ErrorKind::kCannotDecode, "cannot decode /s/uploads/10: truncated", {"/s/uploads/10", {}});
       },
       "cannot decode 'tenth.png': truncated"},
      {"a file named by the error, mentioned twice",
       [] {
         throw HostError(ErrorKind::kCannotWrite, "/s/renders/r.mp4: cannot write /s/renders/r.mp4",
                         {"/s/renders/r.mp4", {}});
       },
       "Brisolen-640x360.mp4: cannot write Brisolen-640x360.mp4"},
      {"a file that is not the person's: nothing replaced",
       [] {
         throw HostError(ErrorKind::kPluginFailed, "/lib/Live.so crashed", {"/lib/Live.so", {}});
       },
       "/lib/Live.so crashed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.fail();
      FAIL() << "nothing thrown";
    } catch (const std::exception& error) {
      EXPECT_EQ(studio::InPersonsWords(error, names), c.message);
    }
  }
}

}  // namespace
