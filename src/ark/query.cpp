#include "ark/query.h"

#include <array>
#include <chrono>
#include <memory>

#include <re2/re2.h>

#include "base/net.h"

namespace tw::ark {
namespace {

constexpr std::string_view kHeader("\xFF\xFF\xFF\xFF", 4);
constexpr char kTypeChallenge = 0x41;  // 'A'
constexpr char kTypeInfo = 0x49;       // 'I'

// FF FF FF FF, 'T', "Source Engine Query" and its zero byte: 25 bytes.
constexpr std::string_view kRequest("\xFF\xFF\xFF\xFFTSource Engine Query\0", 25);

// Servers often announce their version in the name, as in "My Ark (v358.24)".
// Names are taken byte for byte, so the pattern matches bytes (Latin-1); it
// is plain ASCII, so valid UTF-8 names match the same way.
const RE2& versionInNamePattern() {
  static const RE2 re(R"(\(v(\d+(?:\.\d+)*)\))", [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return options;
  }());
  return re;
}

// Reads a zero-terminated text from the front of `rest` and drops it and its
// zero byte; without a zero byte the text is all of `rest`.
std::string takeText(std::string_view& rest) {
  const size_t zero = rest.find('\0');
  if (zero == std::string_view::npos) {
    std::string text(rest);
    rest = {};
    return text;
  }
  std::string text(rest.substr(0, zero));
  rest.remove_prefix(zero + 1);
  return text;
}

}  // namespace

Result<Info> ParseInfo(std::string_view datagram) {
  if (datagram.size() < 6 || !datagram.starts_with(kHeader) || datagram[4] != kTypeInfo) {
    return Error(std::string(kNotInfoReply));
  }
  std::string_view rest = datagram.substr(6);  // Header, type and protocol version.
  Info info;
  info.name = takeText(rest);
  info.map = takeText(rest);
  takeText(rest);  // The game folder.
  info.game = takeText(rest);
  // Application ID (2), players, maximum players, bots, server type,
  // environment, visibility and anti-cheat flag: one byte each.
  if (rest.size() < 9) return Error(std::string(kShortInfoReply));
  info.players = static_cast<unsigned char>(rest[2]);
  info.max_players = static_cast<unsigned char>(rest[3]);
  rest.remove_prefix(9);
  info.version = takeText(rest);

  re2::StringPiece version;
  if (RE2::PartialMatch(info.name, versionInNamePattern(), &version)) {
    info.version.assign(version.data(), version.size());
  }
  return info;
}

Result<Info> Query(std::string_view addr, Nanos timeout) {
  // The socket closes when `conn` goes out of scope, on every path.
  auto conn = net::UdpConn::Dial(addr);
  if (!conn) return conn.error();
  const auto start = net::Clock::now();
  (*conn)->SetDeadline(timeout >= net::Clock::time_point::max() - start
                           ? net::Clock::time_point::max()
                           : start + std::chrono::duration_cast<net::Clock::duration>(timeout));

  if (Status st = (*conn)->Send(kRequest); !st.ok()) return st;
  std::array<char, kQueryBufferSize> buf;
  auto n = (*conn)->Receive(buf.data(), buf.size());
  if (!n) return n.error();

  if (*n >= 9 && buf[4] == kTypeChallenge) {
    std::string request(kRequest);
    request.append(buf.data() + 5, 4);
    if (Status st = (*conn)->Send(request); !st.ok()) return st;
    n = (*conn)->Receive(buf.data(), buf.size());
    if (!n) return n.error();
  }

  auto info = ParseInfo(std::string_view(buf.data(), *n));
  if (!info) return info.error();
  info->ping_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(net::Clock::now() - start).count();
  return info;
}

}  // namespace tw::ark
