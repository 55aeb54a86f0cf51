// The packet wire form and the packet reader, on bytes in memory.

#include "rcon/packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tw::rcon {
namespace {

using namespace std::string_literals;

// Four little-endian bytes, written out independently of the code under test.
std::string le(int32_t v) {
  // Shifting the unsigned value works on the bit pattern, so negative numbers come out in two's
  // complement: -1 gives four FF bytes.
  const auto u = static_cast<uint32_t>(v);
  // The braces list the four characters one by one, so zero bytes stay in the string; a plain C
  // string would end at the first of them.
  return {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
          static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
}

// A packet with an explicit size field, whatever the body's length.
std::string rawPacket(int32_t size, int32_t id, int32_t type, const std::string& body) {
  // Without the s suffix the two NULs would be taken as an empty C string and nothing would be
  // appended.
  return le(size) + le(id) + le(type) + body + "\0\0"s;
}

std::string wellFormed(int32_t id, int32_t type, const std::string& body) {
  // The size field counts what follows it: 4 bytes of id, 4 of type, the body and 2 of terminator.
  // For "hello" that is 5 + 10 = 15, and the whole packet takes 19 bytes.
  return rawPacket(static_cast<int32_t>(body.size()) + 10, id, type, body);
}

TEST(EncodePacketTest, WireForm) {
  struct Case {
    int32_t id;
    int32_t type;
    std::string body;
    std::string bytes;
  };
  // The expected bytes are spelled out by hand, so a mistake shared by the encoder and the reader
  // still shows up. In the first case "secret" has 6 bytes, hence a size of 16, or 0x10. The s
  // suffix covers the whole run of joined literals and keeps their zero bytes.
  const Case cases[] = {
      {1, kTypeAuth, "secret",
       "\x10\0\0\0"
       "\x01\0\0\0"
       "\x03\0\0\0"
       "secret"
       "\0\0"s},
      {2, kTypeCommand, "",
       "\x0a\0\0\0"
       "\x02\0\0\0"
       "\x02\0\0\0"
       "\0\0"s},
      {-1, kTypeCommand, "x",
       "\x0b\0\0\0"
       "\xff\xff\xff\xff"
       "\x02\0\0\0"
       "x\0\0"s},
      {0x01020304, kTypeResponse, "a\0b"s,
       "\x0d\0\0\0"
       "\x04\x03\x02\x01"
       "\0\0\0\0"
       "a\0b"
       "\0\0"s},
      // The body goes out unchanged, whatever it holds and however long it is.
      {7, kTypeCommand, "\xff\xfe"s,
       "\x0c\0\0\0"
       "\x07\0\0\0"
       "\x02\0\0\0"
       "\xff\xfe\0\0"s},
      {std::numeric_limits<int32_t>::max(), kTypeCommand, std::string(5000, 'z'),
       le(5010) + le(std::numeric_limits<int32_t>::max()) + le(2) + std::string(5000, 'z') +
           "\0\0"s},
  };
  for (const Case& c : cases) {
    // Cut to 20 characters so that the 5000-byte body doesn't flood a failure message.
    SCOPED_TRACE(c.body.substr(0, 20));
    EXPECT_EQ(EncodePacket(c.id, c.type, c.body), c.bytes);
  }
}

TEST(ReadPacketTest, WellFormedPackets) {
  struct Case {
    std::string name;
    std::string bytes;
    // The body as the reader hands it over, with each run of invalid UTF-8 already replaced by one
    // U+FFFD (EF BF BD).
    Packet want;
  };
  // With the 10 bytes of overhead the size field lands exactly on kMaxPacketSize, the largest
  // value accepted; one more is refused in the test of bad sizes.
  const std::string longest(kMaxPacketSize - 10, 'L');
  const Case cases[] = {
      {"empty body", wellFormed(5, kTypeResponse, ""), {5, kTypeResponse, ""}},
      {"text", wellFormed(2, kTypeResponse, "World Saved"), {2, kTypeResponse, "World Saved"}},
      {"refusal", wellFormed(-1, kTypeCommand, ""), {-1, kTypeCommand, ""}},
      {"embedded NUL", wellFormed(3, kTypeResponse, "a\0b"s), {3, kTypeResponse, "a\0b"s}},
      {"largest", wellFormed(9, kTypeResponse, longest), {9, kTypeResponse, longest}},
      // The terminator is never looked at.
      {"odd terminator",
       rawPacket(12, 4, kTypeResponse, "hi").substr(0, 14) + "xy",
       {4, kTypeResponse, "hi"}},
      {"valid UTF-8 kept",
       wellFormed(2, kTypeResponse, "caf\xc3\xa9 \xe2\x82\xac"),
       {2, kTypeResponse, "caf\xc3\xa9 \xe2\x82\xac"}},
      {"byte FF", wellFormed(2, kTypeResponse, "\xff"), {2, kTypeResponse, "\xef\xbf\xbd"}},
      {"one run, one replacement",
       wellFormed(2, kTypeResponse,
                  "a\xff\xfe\xfd"
                  "b"),
       {2, kTypeResponse,
        "a\xef\xbf\xbd"
        "b"}},
      {"two runs",
       wellFormed(2, kTypeResponse, "\x80x\xc3"),
       {2, kTypeResponse, "\xef\xbf\xbdx\xef\xbf\xbd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.bytes);
    auto p = ReadPacket(source);
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(p->id, c.want.id);
    EXPECT_EQ(p->type, c.want.type);
    EXPECT_EQ(p->body, c.want.body);
    // The terminator has to be consumed although its value is ignored; left behind, it would be
    // read as the start of the next packet's size field.
    EXPECT_EQ(source.Remaining(), 0u);
  }
}

TEST(ReadPacketTest, BadSizeFieldsAreRefusedBeforeReadingOn) {
  struct Case {
    int32_t size;
    std::string error;
  };
  const Case cases[] = {
      {9, "rcon: bad packet length 9"},
      {0, "rcon: bad packet length 0"},
      {-1, "rcon: bad packet length -1"},
      {kMaxPacketSize + 1, "rcon: bad packet length 1048577"},
      {std::numeric_limits<int32_t>::max(), "rcon: bad packet length 2147483647"},
      {std::numeric_limits<int32_t>::min(), "rcon: bad packet length -2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Plenty of bytes follow; none of them may be taken.
    const std::string bytes = le(c.size) + std::string(64, 'x');
    MemorySource source(bytes);
    auto p = ReadPacket(source);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(), c.error);
    // Just the 4 bytes of the size field are gone, which shows that the check comes before any
    // read or wait for a body of the claimed length.
    EXPECT_EQ(source.Remaining(), 64u);
  }
}

TEST(ReadPacketTest, CutOffInput) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  const std::string full = wellFormed(2, kTypeResponse, "hello");
  // The text depends on where the input ends within a single read. The size field is one read and
  // the rest of the packet another: a read that gets no bytes at all reports "EOF", one that gets
  // some but too few reports "unexpected EOF". So "EOF" can also mean a packet cut off right after
  // its size field.
  const Case cases[] = {
      {"nothing", "", "EOF"},
      {"part of the size", full.substr(0, 3), "unexpected EOF"},
      {"size only", full.substr(0, 4), "EOF"},
      {"without terminator", full.substr(0, full.size() - 2), "unexpected EOF"},
      {"one byte short", full.substr(0, full.size() - 1), "unexpected EOF"},
      // A large size with little behind it fails at the end of the input.
      {"large size, short body", le(kMaxPacketSize) + "abc", "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.bytes);
    auto p = ReadPacket(source);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(), c.error);
    // Both texts must count as a closed connection, so callers needn't compare messages.
    EXPECT_TRUE(p.error().IsClosed());
  }
}

TEST(ReadPacketTest, ConsecutivePacketsFromOneSource) {
  const std::vector<Packet> packets = {{1, kTypeResponse, ""},
                                       {1, kTypeCommand, ""},
                                       {2, kTypeResponse, std::string(4000, 'a')},
                                       {2, kTypeResponse, "tail"}};
  std::string bytes;
  // The bodies are valid UTF-8, so the repair on reading leaves them alone and the packets can be
  // compared whole.
  for (const Packet& p : packets) bytes += EncodePacket(p.id, p.type, p.body);
  MemorySource source(bytes);
  for (const Packet& want : packets) {
    auto got = ReadPacket(source);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, want);
  }
  // The input ends exactly between two packets, so this further read finds nothing and gives the
  // plain "EOF".
  auto end = ReadPacket(source);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().message(), "EOF");
}

// Id 1 belongs to the sign-in and -1 marks a refusal, so command ids stay at 2 or above. Whatever
// the last id was, zero and negative values included, the result must keep to that range.
TEST(NextRequestIdTest, CountsFromTwoAndWraps) {
  struct Case {
    int32_t last;
    int32_t next;
  };
  // Adding one to this value would overflow a signed integer, which is undefined behaviour; the
  // count has to go back to 2 instead.
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const Case cases[] = {
      {0, 2},  // a new client's first command
      {1, 2},
      {2, 3},
      {3, 4},
      {kMax - 1, kMax},
      {kMax, 2},
      {-1, 2},
      {std::numeric_limits<int32_t>::min(), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    EXPECT_EQ(NextRequestId(c.last), c.next);
  }
}

}  // namespace
}  // namespace tw::rcon
