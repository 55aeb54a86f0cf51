#include "rcon/packet.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/utf8.h"

namespace tw::rcon {
namespace {

void putInt32(char* out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

int32_t getInt32(const char* in) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i)
    u |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return static_cast<int32_t>(u);
}

}  // namespace

int32_t NextRequestId(int32_t last) {
  if (last < kFirstCommandId || last == std::numeric_limits<int32_t>::max()) return kFirstCommandId;
  return last + 1;
}

std::string EncodePacket(int32_t id, int32_t type, std::string_view body) {
  std::string out(body.size() + 4 + kPacketOverhead, '\0');
  // The size field is 32 bits on the wire; a body too long for it wraps like
  // the protocol's own integer and the server rejects the packet.
  putInt32(out.data(), static_cast<int32_t>(static_cast<uint32_t>(body.size() + kPacketOverhead)));
  putInt32(out.data() + 4, id);
  putInt32(out.data() + 8, type);
  if (!body.empty()) std::memcpy(out.data() + 12, body.data(), body.size());
  return out;
}

Result<Packet> ReadPacket(ByteSource& source) {
  char head[4];
  TW_RETURN_IF_ERROR(source.ReadFull(head, sizeof head));
  const int32_t size = getInt32(head);
  if (size < kMinPacketSize || size > kMaxPacketSize) {
    return Errorf("rcon: bad packet length {}", size);
  }
  // One buffer of exactly the announced size; the id and type are taken from
  // its front and the body moved down over them.
  std::string buf(static_cast<size_t>(size), '\0');
  TW_RETURN_IF_ERROR(source.ReadFull(buf.data(), buf.size()));
  Packet p;
  p.id = getInt32(buf.data());
  p.type = getInt32(buf.data() + 4);
  const size_t body_len = static_cast<size_t>(size - kPacketOverhead);
  std::memmove(buf.data(), buf.data() + 8, body_len);
  buf.resize(body_len);
  if (utf8::Valid(buf)) {
    p.body = std::move(buf);
  } else {
    p.body = utf8::Repair(buf);
  }
  return p;
}

Status MemorySource::ReadFull(char* buf, size_t n) {
  const size_t take = std::min(n, Remaining());
  if (take > 0) std::memcpy(buf, bytes_.data() + pos_, take);
  pos_ += take;
  if (take == n) return Status();
  return Status(Status::Code::kClosed, take == 0 ? "EOF" : "unexpected EOF");
}

}  // namespace tw::rcon
