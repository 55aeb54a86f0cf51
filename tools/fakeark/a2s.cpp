// The query side of a simulated server: A2S_INFO requests on the UDP socket,
// with the challenge the game asks for first, and the scripted answers.

#include <algorithm>

#include "fakeark/server_impl.h"

namespace tw::fakeark {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// The query log keeps at most this many requests (oldest dropped).
constexpr size_t kQueryLogLimit = 100000;

}  // namespace

void Server::Impl::receiveQuery(uint64_t gen) {
  udp_->async_receive_from(
      asio::buffer(datagram_), peer_,
      [self = shared_from_this(), gen](boost::system::error_code ec, size_t n) {
        if (gen != self->generation_) return;
        if (!ec) self->answerQuery(std::string(self->datagram_.data(), n));
        self->receiveQuery(gen);
      });
}

void Server::Impl::answerQuery(std::string request) {
  std::optional<std::string> answer;
  {
    MutexLock lock(mu_);
    ++stats_.query_requests;
    query_log_.push_back(request);
    if (query_log_.size() > kQueryLogLimit) query_log_.pop_front();
    if (!faults_.query_script.empty()) {
      answer = std::move(faults_.query_script.front());
      faults_.query_script.pop_front();
    } else if (!faults_.hang_query) {
      answer = normalQueryAnswer(request);
    }
  }
  if (!answer) return;
  // The send keeps its own copies: the next receive reuses the buffer and
  // the peer endpoint at once.
  auto out = std::make_shared<std::pair<std::string, udp::endpoint>>(std::move(*answer), peer_);
  udp_->async_send_to(asio::buffer(out->first), out->second,
                      [out](boost::system::error_code, size_t) {});
}

std::optional<std::string> Server::Impl::normalQueryAnswer(const std::string& request) {
  static const std::string plain = InfoRequest();
  if (request.size() < plain.size() || request.compare(0, plain.size(), plain) != 0) {
    return std::nullopt;
  }
  if (opts_.challenge) {
    const std::string want = Int32LE(static_cast<int32_t>(challenge_));
    if (request.size() != plain.size() + 4 || request.compare(plain.size(), 4, want) != 0) {
      return ChallengeDatagram(challenge_);
    }
  }
  InfoFields f;
  f.name = opts_.name;
  f.map = opts_.map;
  f.players = static_cast<uint8_t>(std::min<size_t>(world_.players.size(), 255));
  f.max_players = static_cast<uint8_t>(std::clamp(opts_.max_players, 0, 255));
  f.version = opts_.version;
  return InfoDatagram(f);
}

}  // namespace tw::fakeark
