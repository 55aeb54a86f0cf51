#pragma once

// RCON packets over a plain socket, for talking to the simulated server byte
// by byte, so that its tests depend on nothing but the server itself (and
// the portable test sockets of support/raw_socket.h). Every read is bounded
// by a time-out; the defaults are generous because CI machines can be slow.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "fakeark/fakeark.h"
#include "support/raw_socket.h"

namespace tw::fakeark {

// Readable packets in test failures.
inline void PrintTo(const Packet& p, std::ostream* os) {
  *os << "{id " << p.id << ", type " << p.type << ", " << p.body.size() << " bytes \""
      << p.body.substr(0, 60) << (p.body.size() > 60 ? "...\"}" : "\"}");
}

}  // namespace tw::fakeark

namespace tw::fakeark::testing {

using Ms = std::chrono::milliseconds;
inline constexpr Ms kWait = tw::testing::kRawWait;
using tw::testing::RawUdp;

inline int32_t int32At(const std::string& s, size_t at) {
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(s[at + i]);
  return static_cast<int32_t>(u);
}

// One TCP connection to 127.0.0.1 that speaks RCON packets.
class RawConn {
 public:
  using Read = tw::testing::RawTcp::Read;

  // Null when the connection is refused.
  static std::unique_ptr<RawConn> Dial(uint16_t port) {
    auto tcp = tw::testing::RawTcp::Dial(port);
    if (!tcp) return nullptr;
    return std::unique_ptr<RawConn>(new RawConn(std::move(tcp)));
  }

  bool Send(std::string_view bytes) { return tcp_->Send(bytes); }
  bool SendPacket(int32_t id, int32_t type, std::string_view body) {
    return Send(EncodePacket(id, type, body));
  }

  // Reads exactly n bytes into `out`.
  Read ReadExactly(size_t n, std::string& out, Ms timeout = kWait) {
    return tcp_->ReadExactly(n, out, timeout);
  }

  // One whole packet, or nothing when the connection closed or went quiet.
  std::optional<Packet> ReadPacket(Ms timeout = kWait) {
    std::string head, rest;
    if (ReadExactly(4, head, timeout) != Read::kOk) return std::nullopt;
    const int32_t size = int32At(head, 0);
    if (size < 10 || size > kMaxPacketSize) return std::nullopt;
    if (ReadExactly(static_cast<size_t>(size), rest, timeout) != Read::kOk) return std::nullopt;
    return Packet{int32At(rest, 0), int32At(rest, 4), rest.substr(8, rest.size() - 10)};
  }

  // True once the peer has closed (bytes still in flight are discarded).
  bool WaitClosed(Ms timeout = kWait) { return tcp_->WaitClosed(timeout); }

  // True when nothing arrives and the connection stays open for `window`.
  bool Quiet(Ms window) { return tcp_->Quiet(window); }

 private:
  explicit RawConn(std::unique_ptr<tw::testing::RawTcp> tcp) : tcp_(std::move(tcp)) {}
  std::unique_ptr<tw::testing::RawTcp> tcp_;
};

}  // namespace tw::fakeark::testing
