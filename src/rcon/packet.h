#pragma once

// RCON packets: their wire form and the reader shared by the client and the
// fuzz target. A packet is a size field, an id, a type (each a little-endian
// signed 32-bit integer), a body and two zero bytes; the size counts every
// byte after the size field itself.
//
// Plain functions and a small reading interface; no shared state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tw::rcon {

// Packet types.
inline constexpr int32_t kTypeResponse = 0;  // reply text from the server
inline constexpr int32_t kTypeCommand = 2;   // a command; from the server, the sign-in answer
inline constexpr int32_t kTypeAuth = 3;      // sign-in request, the password in the body

// The id of every sign-in request; commands count from kFirstCommandId.
inline constexpr int32_t kSignInId = 1;
inline constexpr int32_t kFirstCommandId = 2;
// The id of a sign-in answer that refuses the password.
inline constexpr int32_t kRefusedId = -1;

// Bytes after the size field besides the body: id, type, two zero bytes.
inline constexpr int32_t kPacketOverhead = 10;
// The request id of the command after the one that used `last`: one more,
// and kFirstCommandId instead of anything below it or past the largest
// 32-bit value (a new client starts from 0).
int32_t NextRequestId(int32_t last);

// Accepted size fields: an empty body up to a body of 1048566 bytes, so no
// packet makes the reader hold more than 1 MiB.
inline constexpr int32_t kMinPacketSize = kPacketOverhead;
inline constexpr int32_t kMaxPacketSize = 1048576;

struct Packet {
  int32_t id = 0;
  int32_t type = 0;
  std::string body;  // valid UTF-8 once read by readPacket
  friend bool operator==(const Packet&, const Packet&) = default;
};

// The bytes of one packet, ready for a single write. The body is sent as it
// is, whatever its length.
std::string EncodePacket(int32_t id, int32_t type, std::string_view body);

// Where readPacket takes its bytes from: a connection, or memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills buf with exactly n bytes or fails.
  virtual Status ReadFull(char* buf, size_t n) = 0;
};

// Reads one packet. A size field outside [kMinPacketSize, kMaxPacketSize]
// fails with "rcon: bad packet length N" before anything more is read or
// reserved; errors of the source are returned unchanged. Each run of body
// bytes that is not valid UTF-8 becomes one U+FFFD.
Result<Packet> ReadPacket(ByteSource& source);

// A ByteSource over bytes in memory; reading past their end fails like a
// connection closed by its peer ("EOF" before the first byte of a read,
// "unexpected EOF" within one). The bytes must outlive the source.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  Status ReadFull(char* buf, size_t n) override;
  // Bytes not read yet.
  size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace tw::rcon
