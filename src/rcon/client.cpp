#include "rcon/client.h"

#include <algorithm>
#include <utility>

#include "rcon/packet.h"

namespace tw::rcon {
namespace {

using namespace std::chrono_literals;

// A reply body this long may go on in further packets.
constexpr size_t kContinuationBody = 4000;
// How long to wait for a further packet of a long reply; silence ends it.
constexpr std::chrono::nanoseconds kTailWait = 250ms;
// A server sends at most this many packets before its sign-in answer.
constexpr int kSignInPackets = 4;
constexpr char kReplyTooLarge[] = "rcon: reply larger than 4 MiB";

// now + d, saturating instead of overflowing for very long time-outs.
net::Clock::time_point deadlineAfter(std::chrono::nanoseconds d) {
  const auto now = net::Clock::now();
  if (d >= net::Clock::time_point::max() - now) return net::Clock::time_point::max();
  return now + std::chrono::duration_cast<net::Clock::duration>(d);
}

// Reads from the connection and notes whether bytes have arrived. With
// `split_first`, the first read takes one byte alone, so that a time-out
// before it is known to have consumed nothing: the connection then still
// stands at the start of a packet and may be kept.
class ConnSource : public ByteSource {
 public:
  explicit ConnSource(net::TcpConn& conn, bool split_first = false)
      : conn_(conn), split_first_(split_first) {}

  Status ReadFull(char* buf, size_t n) override {
    if (split_first_ && !arrived_ && n > 1) {
      TW_RETURN_IF_ERROR(conn_.ReadFull(buf, 1));
      arrived_ = true;
      ++buf;
      --n;
    }
    Status st = conn_.ReadFull(buf, n);
    if (st.ok()) arrived_ = true;
    return st;
  }

  // True once some bytes are known to have been read.
  bool arrived() const { return arrived_; }

 private:
  net::TcpConn& conn_;
  const bool split_first_;
  bool arrived_ = false;
};

Status writePacket(net::TcpConn& conn, int32_t id, int32_t type, std::string_view body) {
  return conn.WriteAll(EncodePacket(id, type, body));
}

}  // namespace

Status ErrWrongPassword() { return Status(Status::Code::kWrongPassword, "rcon: wrong password"); }

Client::Client(std::string addr, std::string password)
    : addr_(std::move(addr)), password_(std::move(password)) {}

std::unique_ptr<Client> Client::New(std::string addr, std::string password) {
  return std::make_unique<Client>(std::move(addr), std::move(password));
}

Client::~Client() {
  MutexLock lock(mu_);
  closeLocked();
}

std::chrono::nanoseconds Client::Timeout() const {
  const auto t = timeout_.load();
  return t > std::chrono::nanoseconds::zero() ? t : kDefaultTimeout;
}

Result<std::string> Client::Exec(std::string_view command) {
  MutexLock lock(mu_);
  const bool fresh = conn_ == nullptr;
  if (fresh) TW_RETURN_IF_ERROR(connectLocked());
  Exchange ex;
  auto reply = execLocked(command, ex);
  if (reply.ok()) {
    if (!ex.keep) closeLocked();
    return reply;
  }
  closeLocked();
  if (fresh || ex.received) return reply;
  // The kept connection failed before anything came back, which is what a
  // server that dropped it (a restart) looks like: connect again and send
  // the command once more.
  TW_RETURN_IF_ERROR(connectLocked());
  ex = Exchange{};
  reply = execLocked(command, ex);
  if (!reply.ok() || !ex.keep) closeLocked();
  return reply;
}

Status Client::Close() {
  MutexLock lock(mu_);
  if (conn_ == nullptr) return Status();
  Status st = conn_->Close();
  conn_.reset();
  return st;
}

Status Client::connectLocked() {
  const auto limit = Timeout();
  TW_ASSIGN_OR_RETURN(std::unique_ptr<net::TcpConn> conn, net::TcpConn::Dial(addr_, limit));
  // One deadline covers the whole sign-in.
  conn->SetDeadline(deadlineAfter(limit));
  // A connection given up on here is closed by its destructor; its close
  // error would add nothing to the error that gave it up.
  TW_RETURN_IF_ERROR(writePacket(*conn, kSignInId, kTypeAuth, password_));
  ConnSource source(*conn);
  for (int i = 0; i < kSignInPackets; ++i) {
    auto p = ReadPacket(source);
    if (!p.ok()) return Wrap("rcon: sign-in", p.error());
    // Servers commonly send an empty reply packet before the answer; only
    // the answer's type counts, not its id, except for the refusal.
    if (p->type != kTypeCommand) continue;
    if (p->id == kRefusedId) return ErrWrongPassword();
    conn_ = std::move(conn);
    return Status();
  }
  return Error("rcon: the server never answered the sign-in");
}

Result<std::string> Client::execLocked(std::string_view command, Exchange& ex) {
  net::TcpConn& conn = *conn_;
  id_ = NextRequestId(id_);
  const int32_t id = id_;
  const auto deadline = deadlineAfter(Timeout());
  conn.SetDeadline(deadline);
  TW_RETURN_IF_ERROR(writePacket(conn, id, kTypeCommand, command));

  ConnSource source(conn);
  std::string reply;
  size_t last = 0;
  for (;;) {
    auto p = ReadPacket(source);
    // Whatever arrived, even a packet cut short or one with a bad size,
    // shows that the server got the command, so it is not sent again.
    ex.received = source.arrived();
    if (!p.ok()) return p.error();
    if (p->id != id || p->type != kTypeResponse) continue;
    reply = std::move(p->body);
    last = reply.size();
    break;
  }

  while (last >= kContinuationBody) {
    // Each wait for a further packet is short, but all of them together stay
    // within the exchange's time-out, so a server that keeps sending stray
    // packets cannot hold the command open for ever.
    const auto tail_deadline = std::min(deadlineAfter(kTailWait), deadline);
    conn.SetReadDeadline(tail_deadline);
    ConnSource tail(conn, /*split_first=*/true);
    auto p = ReadPacket(tail);
    if (!p.ok()) {
      if (!p.error().IsTimeout() || tail_deadline == deadline) return p.error();
      // Silence ends the reply. A packet cut off by the wait leaves the
      // stream in the middle of a packet, so that connection is not reused.
      ex.keep = !tail.arrived();
      break;
    }
    if (p->id != id || p->type != kTypeResponse) continue;
    // The stream stands at a packet start here, but the rest of the reply is
    // still coming; Exec drops the connection like after any failure.
    if (p->body.size() > kMaxReplyBytes - reply.size()) return Error(kReplyTooLarge);
    reply += p->body;
    last = p->body.size();
  }
  return reply;
}

// The connection's destructor closes it; a failed exchange has already said
// what went wrong.
void Client::closeLocked() { conn_.reset(); }

}  // namespace tw::rcon
