#include "base/net.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/raw_socket.h"

namespace tw::net {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::RawListener;
using testing::RawPortHolder;
using testing::RawTcp;
using testing::RawUdp;

// A generous bound on how long a server thread waits for the test's client.
constexpr auto kClientWait = 30s;

// A TCP listener on 127.0.0.1 whose thread accepts one connection and hands
// it to `serve`, then closes it.
class OneShotServer {
 public:
  explicit OneShotServer(std::function<void(RawTcp&)> serve) : port_(listener_.Port()) {
    thread_ = std::jthread([this, serve = std::move(serve)](std::stop_token stop) {
      auto conn = listener_.Accept(kClientWait, stop);
      if (conn) serve(*conn);
    });
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }

 private:
  RawListener listener_;
  const uint16_t port_;
  std::jthread thread_;  // Last: stopped before the listener goes.
};

std::unique_ptr<TcpConn> mustDial(const std::string& addr) {
  auto conn = TcpConn::Dial(addr, 5s);
  EXPECT_TRUE(conn.ok()) << conn.error().message();
  return conn ? std::move(*conn) : nullptr;
}

TEST(SplitHostPortTest, Table) {
  struct Case {
    std::string addr, host, port, error;
  };
  const Case cases[] = {
      {"127.0.0.1:27020", "127.0.0.1", "27020", ""},
      {"localhost:80", "localhost", "80", ""},
      {"[::1]:27015", "::1", "27015", ""},
      {"[fe80::1%eth0]:1", "fe80::1%eth0", "1", ""},
      {":27020", "", "27020", ""},
      {"host:", "host", "", ""},
      {"[]:5", "", "5", ""},
      {"127.0.0.1", "", "", "address 127.0.0.1: missing port in address"},
      {"", "", "", "missing port in address"},
      {"::1", "", "", "address ::1: too many colons in address"},
      {"a:b:c", "", "", "address a:b:c: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]x:5", "", "", "address [::1]x:5: missing port in address"},
      {"[::1]:5:6", "", "", "address [::1]:5:6: too many colons in address"},
      {"[::1:5", "", "", "address [::1:5: missing ']' in address"},
      {"a[b:5", "", "", "address a[b:5: unexpected '[' in address"},
      {"a]b:5", "", "", "address a]b:5: unexpected ']' in address"},
      {"[a]:5]", "", "", "address [a]:5]: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    std::string host = "junk", port = "junk";
    Status st = SplitHostPort(c.addr, host, port);
    EXPECT_EQ(st.message(), c.error);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

TEST(TcpDialTest, RefusedWhenNothingListens) {
  // A bound socket that does not listen holds the port, so nobody else can
  // take it while the test runs, and connecting to it is refused.
  RawPortHolder holder;
  const uint16_t port = holder.Port();
  auto conn = TcpConn::Dial("127.0.0.1:" + std::to_string(port), 5s);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().message(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
  EXPECT_EQ(conn.error().code(), Status::Code::kError);
}

TEST(TcpDialTest, AddressErrors) {
  struct Case {
    std::string addr, error;
  };
  const Case cases[] = {
      {"127.0.0.1", "dial tcp: address 127.0.0.1: missing port in address"},
      {"", "dial tcp: missing port in address"},
      {"127.0.0.1:70000", "dial tcp: address 127.0.0.1:70000: invalid port"},
      {"127.0.0.1:99999999999", "dial tcp: address 127.0.0.1:99999999999: invalid port"},
      {"127.0.0.1:no-such-service-here", "dial tcp: lookup tcp/no-such-service-here: unknown port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    auto conn = TcpConn::Dial(c.addr, 5s);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().message(), c.error);
  }
}

TEST(TcpDialTest, HostNamesAndEmptyHostReachLoopback) {
  // "localhost" goes through the resolver (and may list ::1 first, where
  // nothing listens: the next address is tried); an empty host means this
  // machine.
  for (std::string host : {"localhost", ""}) {
    SCOPED_TRACE(host);
    OneShotServer server([](RawTcp& peer) { peer.Send("hi"); });
    auto conn = mustDial(host + ":" + std::to_string(server.port()));
    ASSERT_NE(conn, nullptr);
    char buf[2];
    ASSERT_TRUE(conn->ReadFull(buf, 2).ok());
    EXPECT_EQ(std::string(buf, 2), "hi");
  }
}

TEST(TcpDialTest, ConnectTimeoutWhenTheListenQueueIsFull) {
  // A listener that never accepts and has a queue of one: once the queue is
  // full, new connection attempts get no answer and the dial must give up at
  // its time-out.
  RawListener listener(0);
  const std::string addr = "127.0.0.1:" + std::to_string(listener.Port());
  std::vector<std::unique_ptr<TcpConn>> queued;
  Status timed_out;
  for (int i = 0; i < 64 && timed_out.ok(); ++i) {
    auto start = Clock::now();
    auto conn = TcpConn::Dial(addr, 300ms);
    if (conn) {
      queued.push_back(std::move(*conn));
      continue;
    }
    timed_out = conn.error();
    EXPECT_GE(Clock::now() - start, 290ms);
    EXPECT_LT(Clock::now() - start, 10s);
  }
  if (timed_out.ok()) GTEST_SKIP() << "this network stack accepts every connection attempt";
  EXPECT_EQ(timed_out.message(), "dial tcp " + addr + ": i/o timeout");
  EXPECT_TRUE(timed_out.IsTimeout());
}

TEST(TcpConnTest, WriteThenReadRoundTrip) {
  // Larger than the socket buffers, so writing has to wait for room and
  // reading has to wait for more to arrive.
  std::string payload;
  for (int i = 0; payload.size() < (1u << 20); ++i) payload += std::to_string(i) + ",";
  OneShotServer server([&](RawTcp& peer) {
    // Takes the whole payload, then sends it back.
    std::string got;
    if (peer.ReadExactly(payload.size(), got, kClientWait) != RawTcp::Read::kOk) return;
    peer.Send(got, kClientWait);
  });
  auto conn = mustDial(server.addr());
  ASSERT_NE(conn, nullptr);
  conn->SetDeadline(Clock::now() + 30s);
  ASSERT_TRUE(conn->WriteAll(payload).ok());
  std::string back(payload.size(), '\0');
  Status st = conn->ReadFull(back.data(), back.size());
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(back, payload);
  EXPECT_TRUE(conn->ReadFull(back.data(), 0).ok());
}

TEST(TcpConnTest, EndOfStream) {
  struct Case {
    std::string sent;
    size_t want;
    std::string error;
    std::string got;  // the bytes read before the end
  };
  const Case cases[] = {
      {"", 4, "EOF", ""},
      {"abc", 4, "unexpected EOF", "abc"},
      {"abcd", 4, "", "abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    OneShotServer server([&](RawTcp& peer) { peer.Send(c.sent); });
    auto conn = mustDial(server.addr());
    ASSERT_NE(conn, nullptr);
    conn->SetReadDeadline(Clock::now() + 10s);
    std::string buf(c.want, '\0');
    Status st = conn->ReadFull(buf.data(), c.want);
    EXPECT_EQ(st.message(), c.error);
    if (!c.error.empty()) {
      EXPECT_TRUE(st.IsClosed());
    }
    EXPECT_EQ(buf.substr(0, c.got.size()), c.got);
  }
}

TEST(TcpConnTest, ReadTimeoutNamesTheRemoteAddress) {
  std::atomic<bool> done{false};
  OneShotServer server([&](RawTcp&) {
    // Stays silent until the client has given up.
    EXPECT_TRUE(Eventually([&] { return done.load(); }, kClientWait));
  });
  auto conn = mustDial(server.addr());
  ASSERT_NE(conn, nullptr);
  auto start = Clock::now();
  conn->SetReadDeadline(start + 200ms);
  char buf[1];
  Status st = conn->ReadFull(buf, 1);
  auto took = Clock::now() - start;
  done = true;
  EXPECT_EQ(st.message(), "read tcp " + server.addr() + ": i/o timeout");
  EXPECT_TRUE(st.IsTimeout());
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 10s);
  // A deadline already past fails at once, and a new one makes it usable again.
  conn->SetReadDeadline(Clock::now() - 1s);
  EXPECT_TRUE(conn->ReadFull(buf, 1).IsTimeout());
}

TEST(TcpConnTest, ResetByPeer) {
  std::atomic<bool> go{false};
  OneShotServer server([&](RawTcp& peer) {
    EXPECT_TRUE(Eventually([&] { return go.load(); }, kClientWait));
    peer.CloseWithReset();
  });
  auto conn = mustDial(server.addr());
  ASSERT_NE(conn, nullptr);
  go = true;
  conn->SetReadDeadline(Clock::now() + 10s);
  char buf[1];
  Status st = conn->ReadFull(buf, 1);
  EXPECT_EQ(st.message(), "read tcp " + server.addr() + ": connection reset by peer");
  EXPECT_TRUE(st.IsClosed());
}

TEST(TcpConnTest, WriteAfterThePeerClosedFails) {
  OneShotServer server([](RawTcp&) {});
  auto conn = mustDial(server.addr());
  ASSERT_NE(conn, nullptr);
  conn->SetDeadline(Clock::now() + 10s);
  char buf[1];
  ASSERT_EQ(conn->ReadFull(buf, 1).message(), "EOF");
  // The first write after the peer's close may still be accepted; the peer
  // answers it with a reset, and a later write fails.
  constexpr auto kUntilRefused = 5s;
  Status st;
  EXPECT_TRUE(Eventually(
      [&] {
        st = conn->WriteAll("ping");
        return !st.ok();
      },
      kUntilRefused));
  const std::string prefix = "write tcp " + server.addr() + ": ";
  EXPECT_TRUE(st.message() == prefix + "broken pipe" ||
              st.message() == prefix + "connection reset by peer")
      << st.message();
  EXPECT_TRUE(st.IsClosed());
}

TEST(TcpConnTest, CloseTwiceAndUseAfterClose) {
  OneShotServer server([](RawTcp& peer) { peer.ReadToEnd(kClientWait); });
  auto conn = mustDial(server.addr());
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(conn->Close().ok());
  EXPECT_TRUE(conn->Close().ok());
  char buf[1];
  Status r = conn->ReadFull(buf, 1);
  EXPECT_EQ(r.message(), "read tcp " + server.addr() + ": use of closed network connection");
  EXPECT_TRUE(r.IsClosed());
  Status w = conn->WriteAll("x");
  EXPECT_EQ(w.message(), "write tcp " + server.addr() + ": use of closed network connection");
}

// A UDP socket on 127.0.0.1 that the test answers from by hand.
struct UdpPeer {
  RawUdp sock;

  std::string addr() const { return "127.0.0.1:" + std::to_string(sock.Port()); }
  std::string receive() { return sock.Receive().value_or(""); }
  void reply(std::string_view d) { sock.Send(d); }
};

TEST(UdpConnTest, RoundTripAndCutDatagrams) {
  struct Case {
    std::string answer;
    size_t cap;
    std::string got;
  };
  const Case cases[] = {
      {"pong", 1400, "pong"},
      {"", 1400, ""},
      {std::string(100, 'x'), 10, std::string(10, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.size());
    UdpPeer peer;
    auto conn = UdpConn::Dial(peer.addr());
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    (*conn)->SetDeadline(Clock::now() + 10s);
    ASSERT_TRUE((*conn)->Send("ping").ok());
    EXPECT_EQ(peer.receive(), "ping");
    peer.reply(c.answer);
    std::string buf(c.cap, '\0');
    auto n = (*conn)->Receive(buf.data(), c.cap);
    ASSERT_TRUE(n.ok()) << n.error().message();
    EXPECT_EQ(buf.substr(0, *n), c.got);
    // The cut-off rest of a datagram is gone, not delivered later.
    (*conn)->SetDeadline(Clock::now() + 100ms);
    EXPECT_TRUE((*conn)->Receive(buf.data(), c.cap).error().IsTimeout());
  }
}

TEST(UdpConnTest, ReceiveTimeout) {
  UdpPeer peer;  // bound, never answers
  auto conn = UdpConn::Dial(peer.addr());
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  auto start = Clock::now();
  (*conn)->SetDeadline(start + 200ms);
  ASSERT_TRUE((*conn)->Send("ping").ok());
  char buf[16];
  auto n = (*conn)->Receive(buf, sizeof buf);
  auto took = Clock::now() - start;
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "read udp " + peer.addr() + ": i/o timeout");
  EXPECT_TRUE(n.error().IsTimeout());
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 10s);
}

TEST(UdpConnTest, APortWhereNobodyListensRefuses) {
  // The operating system answers a datagram to a closed port with "port
  // unreachable", which the next receive reports.
  uint16_t port = 0;
  {
    RawUdp released;
    port = released.Port();
  }
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  auto conn = UdpConn::Dial(addr);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  (*conn)->SetDeadline(Clock::now() + 10s);
  ASSERT_TRUE((*conn)->Send("ping").ok());
  char buf[16];
  auto n = (*conn)->Receive(buf, sizeof buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "read udp " + addr + ": connection refused");
  EXPECT_FALSE(n.error().IsTimeout());
}

TEST(UdpConnTest, DialErrorsAndClose) {
  auto bad = UdpConn::Dial("127.0.0.1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "dial udp: address 127.0.0.1: missing port in address");

  UdpPeer peer;
  auto conn = UdpConn::Dial(peer.addr());
  ASSERT_TRUE(conn.ok());
  EXPECT_TRUE((*conn)->Close().ok());
  EXPECT_TRUE((*conn)->Close().ok());
  EXPECT_EQ((*conn)->Send("x").message(),
            "write udp " + peer.addr() + ": use of closed network connection");
}

}  // namespace
}  // namespace tw::net
