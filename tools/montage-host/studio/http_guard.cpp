// Request checks of the studio: addresses, tokens, paths and ids.
#include "http_guard.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "montage/host.h"

namespace studio {

namespace {

bool IsLowerHex(std::string_view text, std::size_t length) {
  // Only exactly `length` characters from 0-9 and a-f pass; uppercase hex is refused, so each id
  // has a single spelling.
  return text.size() == length &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds only ASCII A-Z; every other byte is compared as it is.
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The 16 bytes of an IPv6 literal, or 4 of an IPv4 one; nothing else parses.
struct Address {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};
};

bool ParseAddress(std::string_view text, Address& address) {
  // Text over 64 bytes is refused before the copy that inet_pton needs for a terminating zero.
  if (text.empty() || text.size() > 64) return false;
  const std::string copy(text);
  if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
    address.v6 = false;
    return true;
  }
  if (inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    address.v6 = true;
    return true;
  }
  return false;
}

bool SameAddress(const Address& a, const Address& b) {
  // An IPv4 address never equals an IPv6 one, even one that maps it; for IPv4 only the first 4
  // bytes are compared.
  return a.v6 == b.v6 && std::memcmp(a.bytes.data(), b.bytes.data(), a.v6 ? 16 : 4) == 0;
}

}  // namespace

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked, so the loop continues until all are filled. EINTR
  // is retried; any other failure, or a return of 0, throws kCannotRead.
  while (filled < bytes) {
    const ssize_t got = getrandom(raw.data() + filled, bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      throw montage::HostError(montage::ErrorKind::kCannotRead,
                               std::string("cannot read random bytes: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  // Each byte becomes two lowercase digits, high nibble first (0x3c gives "3c"), so
  // RandomHex(kIdBytes) always passes IsId.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes);
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

bool IsId(std::string_view text) { return IsLowerHex(text, 2 * kIdBytes); }

bool IsTemplateId(std::string_view text) { return IsLowerHex(text, 16); }

HostCheck::HostCheck(std::string_view address, int port) : port_(port) {
  Address parsed;
  if (!ParseAddress(address, parsed)) {
    throw montage::HostError(
        montage::ErrorKind::kBadValue,
        "--listen " + std::string(address) + ": give an IPv4 or IPv6 address such as 127.0.0.1 or ::1, not a name",
        {.field = "listen"});
  }
  v6_ = parsed.v6;
  char text[INET6_ADDRSTRLEN] = {};
  // address_ keeps the normalized text of the literal, so the NameAllowed and Url calls that
  // follow see one spelling of it.
  inet_ntop(v6_ ? AF_INET6 : AF_INET, parsed.bytes.data(), text, sizeof text);
  address_ = text;
  const std::array<unsigned char, 16> zero{};
  wildcard_ = std::memcmp(parsed.bytes.data(), zero.data(), v6_ ? 16 : 4) == 0;
  if (v6_) {
    std::array<unsigned char, 16> one{};
    one[15] = 1;
    // For IPv6 only ::1 counts as loopback; for IPv4 any address 127.x.y.z does.
    loopback_ = parsed.bytes == one;
  } else {
    loopback_ = parsed.bytes[0] == 127;
  }
}

bool HostCheck::NameAllowed(std::string_view name) const {
  // "localhost", in any case, is allowed only when the server listens on loopback or on the
  // wildcard.
  if (EqualsIgnoringCase(name, "localhost")) return loopback_ || wildcard_;
  std::string_view literal = name;
  const bool bracketed = literal.size() >= 2 && literal.front() == '[' && literal.back() == ']';
  if (bracketed) literal = literal.substr(1, literal.size() - 2);
  Address given;
  if (!ParseAddress(literal, given) || given.v6 != bracketed) return false;
  if (wildcard_) return true;
  Address own;
  // This cannot fail, because address_ came from inet_ntop.
  ParseAddress(address_, own);
  return SameAddress(given, own);
}

bool HostCheck::Allows(std::string_view host) const {
  if (host.empty() || host.size() > 300) return false;
  std::string_view name = host;
  std::string_view port;
  const std::size_t close = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  // The port is split off at the last colon only when it follows the last ']': "[::1]" keeps its
  // colons in the name, while "[::1]:8080" splits into "[::1]" and "8080".
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (port.empty()) {
    // A missing port means 80; "host:" with nothing after the colon is refused.
    if (port_ != 80 || host.back() == ':') return false;
  } else if (port != std::to_string(port_)) {
    return false;
  }
  return NameAllowed(name);
}

bool HostCheck::AllowsOrigin(std::string_view origin) const {
  constexpr std::string_view kScheme = "http://";
  // Only the http scheme passes, and an origin carrying a path fails because its port text
  // ("8080/") does not match.
  return origin.starts_with(kScheme) && Allows(origin.substr(kScheme.size()));
}

std::string HostCheck::Url() const {
  std::string shown = address_;
  // A wildcard is shown as the loopback address of the same family, which a browser on this
  // machine can open.
  if (wildcard_) shown = v6_ ? "::1" : "127.0.0.1";
  if (v6_) shown = "[" + shown + "]";
  return "http://" + shown + ":" + std::to_string(port_) + "/";
}

bool IsCleanPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // Any "..", even inside "a..b", and any empty segment is refused.
  if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos) return false;
  return std::ranges::none_of(path, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, DEL, bytes at or above 0x80 and backslashes are refused.
    return byte < 0x20 || byte >= 0x7F || c == '\\';
  });
}

bool IsStateChanging(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

bool SameToken(std::string_view expected, std::string_view given) {
  // An empty expected token never matches, so an unset token lets nothing through.
  if (expected.empty()) return false;
  // A length mismatch sets a bit, yet the loop still runs over all of `expected` and reads '\0'
  // past the end of `given`. Its time therefore depends only on the expected length, not on where
  // the first difference lies.
  unsigned difference = expected.size() == given.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char g = i < given.size() ? given[i] : '\0';
    difference |= static_cast<unsigned char>(expected[i] ^ g);
  }
  return difference == 0;
}

}  // namespace studio
