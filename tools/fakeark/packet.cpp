// Wire forms of RCON packets and A2S_INFO datagrams, shared by the simulated
// server and by tests that hand-make answers.

#include <cstring>

#include "fakeark/fakeark.h"

namespace tw::fakeark {

std::string Int32LE(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  std::string out(4, '\0');
  // Low byte first, whatever the host's byte order: 258 becomes 02 01 00 00, and -1 becomes four
  // FF bytes.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return out;
}

std::string EncodePacket(int32_t id, int32_t type, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 14);
  // The size field leaves itself out: 4 bytes of id, 4 of type, the body and 2 closing NULs. An
  // empty body gives 10, the least readHeader accepts, in a packet of 14 bytes.
  out += Int32LE(static_cast<int32_t>(body.size() + 10));
  out += Int32LE(id);
  out += Int32LE(type);
  out += body;
  out.append(2, '\0');
  return out;
}

namespace {

const std::string kQueryHeader("\xFF\xFF\xFF\xFF", 4);
// The explicit length keeps the closing NUL, which is part of the payload: 19 characters and the
// NUL.
const std::string kQueryPayload("Source Engine Query\0", 20);

void putText(std::string& out, std::string_view text) {
  out += text;
  out += '\0';
}

}  // namespace

std::string InfoDatagram(const InfoFields& f) {
  std::string out = kQueryHeader;
  out += 'I';
  out += static_cast<char>(f.protocol);
  putText(out, f.name);
  putText(out, f.map);
  putText(out, f.folder);
  putText(out, f.game);
  // Low byte first, as in Int32LE: 0x0102 goes out as 02 01.
  out += static_cast<char>(f.app_id & 0xFF);
  out += static_cast<char>(f.app_id >> 8);
  out += static_cast<char>(f.players);
  out += static_cast<char>(f.max_players);
  out += static_cast<char>(f.bots);
  out += f.server_type;
  out += f.environment;
  out += static_cast<char>(f.visibility);
  out += static_cast<char>(f.vac);
  putText(out, f.version);
  return out;
}

std::string ChallengeDatagram(uint32_t challenge) {
  std::string out = kQueryHeader;
  out += 'A';
  out += Int32LE(static_cast<int32_t>(challenge));
  return out;
}

std::string InfoRequest(std::optional<uint32_t> challenge) {
  std::string out = kQueryHeader;
  out += 'T';
  out += kQueryPayload;
  // Without a challenge the request is 25 bytes long, with one 29.
  if (challenge) out += Int32LE(static_cast<int32_t>(*challenge));
  return out;
}

}  // namespace tw::fakeark
