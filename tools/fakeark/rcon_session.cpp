// The RCON side of a simulated server: the listener, each connection's
// packets, the sign-in and the commands, and the actions that answer them.

#include <algorithm>
#include <functional>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "base/ascii.h"
#include "fakeark/server_impl.h"

namespace tw::fakeark {

namespace asio = boost::asio;
using asio::ip::tcp;
using Ms = std::chrono::milliseconds;

namespace {

// The command log keeps at most this many entries (oldest dropped), so a demo
// server that runs for days does not grow without end.
constexpr size_t kLogLimit = 100000;
// Pause after a failed accept before the next one.
constexpr Ms kAcceptRetry{50};

int32_t readInt32LE(const char* p) {
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(p[i]);
  return static_cast<int32_t>(u);
}

// The reply text as packets of at most kMaxBody bytes, all with `id`.
std::string splitReply(int32_t id, std::string_view text) {
  std::string out;
  if (text.empty()) return EncodePacket(id, kTypeResponse, "");
  for (size_t at = 0; at < text.size(); at += kMaxBody) {
    out += EncodePacket(id, kTypeResponse, text.substr(at, kMaxBody));
  }
  return out;
}

}  // namespace

void Server::Impl::accept(uint64_t gen) {
  acceptor_->async_accept(
      [self = shared_from_this(), gen](boost::system::error_code ec, tcp::socket s) {
        if (gen != self->generation_) return;  // stopped meanwhile
        if (ec) {
          // Passing trouble such as running out of descriptors: try again a
          // little later rather than spinning.
          auto timer = std::make_shared<asio::steady_timer>(self->strand_, kAcceptRetry);
          timer->async_wait([self, gen, timer](boost::system::error_code) {
            if (gen == self->generation_) self->accept(gen);
          });
          return;
        }
        uint64_t number;
        {
          MutexLock lock(self->mu_);
          number = ++self->stats_.connections;
          ++self->stats_.open_connections;
        }
        // Scripted replies can come in several writes; none should wait for
        // the client's delayed acknowledgement.
        boost::system::error_code opt_ec;
        s.set_option(tcp::no_delay(true), opt_ec);
        auto conn = std::make_shared<Conn>(std::move(s), number);
        self->conns_.insert(conn);
        self->readHeader(conn);
        self->accept(gen);
      });
}

void Server::Impl::drop(const ConnPtr& c) {
  if (conns_.erase(c) == 0) return;
  boost::system::error_code ec;
  c->socket.close(ec);
  MutexLock lock(mu_);
  if (stats_.open_connections > 0) --stats_.open_connections;
}

void Server::Impl::readHeader(const ConnPtr& c) {
  asio::async_read(c->socket, asio::buffer(c->header),
                   [self = shared_from_this(), c](boost::system::error_code ec, size_t) {
                     if (ec) return self->drop(c);
                     const int32_t size = readInt32LE(c->header.data());
                     if (size < 10 || size > kMaxPacketSize) return self->drop(c);
                     c->body.resize(static_cast<size_t>(size));
                     self->readBody(c);
                   });
}

void Server::Impl::readBody(const ConnPtr& c) {
  asio::async_read(c->socket, asio::buffer(c->body),
                   [self = shared_from_this(), c](boost::system::error_code ec, size_t) {
                     if (ec) return self->drop(c);
                     Packet p;
                     p.id = readInt32LE(c->body.data());
                     p.type = readInt32LE(c->body.data() + 4);
                     p.body = c->body.substr(8, c->body.size() - 10);
                     self->onPacket(c, std::move(p));
                   });
}

void Server::Impl::onPacket(const ConnPtr& c, Packet p) {
  std::vector<Action> acts;
  bool answer = true;
  if (p.type == kTypeAuth) {
    answer = signIn(*c, p, acts);
  } else if (p.type == kTypeCommand) {
    if (!c->signed_in) return drop(c);
    answer = command(*c, p, acts);
  } else {
    answer = false;  // nothing the game answers
  }
  if (!answer) return readHeader(c);
  run(c, std::make_shared<std::vector<Action>>(std::move(acts)), 0);
}

bool Server::Impl::signIn(Conn& c, const Packet& p, std::vector<Action>& acts) {
  MutexLock lock(mu_);
  ++stats_.sign_in_requests;
  if (faults_.hang_sign_in) return false;
  if (const Reply* r = TakeScript(faults_.sign_in_scripts, "")) {
    acts = ScriptActions(*r, p.id);
    c.signed_in = true;
    ++stats_.sign_ins;
    return true;
  }
  const bool ok = !faults_.refuse_all && p.body == opts_.password;
  AddWrite(acts, EncodePacket(p.id, kTypeResponse, ""));
  AddWrite(acts, EncodePacket(ok ? p.id : -1, kTypeCommand, ""));
  if (ok) {
    c.signed_in = true;
    ++stats_.sign_ins;
  }
  return true;
}

bool Server::Impl::command(Conn& c, const Packet& p, std::vector<Action>& acts) {
  bool exit = false;
  bool answered = false;
  std::function<void(const Received&)> watch;
  Received received{p.body, std::chrono::system_clock::now(), c.number};
  {
    // The game's log takes the lines of the command's effect (players kicked
    // or banned) in order with every other change of the world.
    MutexLock order(log_mu_);
    std::vector<std::string> log_lines;
    {
      MutexLock lock(mu_);
      answered = logAndCarryOut(c, p, received, acts, exit);
      watch = watch_;
      log_lines.swap(world_.log_lines);
    }
    // A line the log cannot take is missing from it, as from a full disk.
    (void)game_log_.Lines(log_lines);
  }
  if (watch) watch(received);
  if (!answered) return false;
  if (exit) acts.push_back({Action::Kind::kExit, {}, Ms{0}});
  return true;
}

// Logging and carrying out the command are one step, so that a test that has
// seen the command in the log also sees its effect.
bool Server::Impl::logAndCarryOut(Conn& c, const Packet& p, const Received& received,
                                  std::vector<Action>& acts, bool& exit) {
  ++stats_.commands;
  log_.push_back(received);
  if (log_.size() > kLogLimit) log_.pop_front();
  cv_.NotifyAll();
  if (faults_.hang_commands) return false;
  if (const Reply* r = TakeScript(faults_.command_scripts, AsciiLower(TrimAscii(p.body)))) {
    acts = ScriptActions(*r, p.id);
  } else {
    AddWrite(acts, splitReply(p.id, Execute(world_, p.body, exit)));
  }
  ++c.answered;
  if (faults_.close_after > 0 && c.answered >= faults_.close_after) {
    acts.push_back({Action::Kind::kClose, {}, Ms{0}});
  }
  return true;
}

void Server::Impl::run(const ConnPtr& c, std::shared_ptr<std::vector<Action>> acts, size_t i) {
  if (!conns_.contains(c)) return;  // dropped or stopped meanwhile
  if (i == acts->size()) return readHeader(c);
  Action& a = (*acts)[i];
  switch (a.kind) {
    case Action::Kind::kWrite:
      asio::async_write(
          c->socket, asio::buffer(a.bytes),
          [self = shared_from_this(), c, acts, i](boost::system::error_code ec, size_t) {
            if (ec) return self->drop(c);
            self->run(c, acts, i + 1);
          });
      return;
    case Action::Kind::kWait: {
      auto timer = std::make_shared<asio::steady_timer>(strand_, a.wait);
      timer->async_wait([self = shared_from_this(), c, acts, i, timer](boost::system::error_code) {
        self->run(c, acts, i + 1);
      });
      return;
    }
    case Action::Kind::kClose:
      return drop(c);
    case Action::Kind::kExit:
      goDown();
      return;
  }
}

void Server::Impl::goDown() {
  stopHere();
  Ms after;
  {
    MutexLock lock(mu_);
    after = opts_.restart_after;
  }
  if (after <= Ms{0}) return;
  restart_timer_.expires_after(after);
  restart_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) (void)self->startHere();
  });
}

}  // namespace tw::fakeark
