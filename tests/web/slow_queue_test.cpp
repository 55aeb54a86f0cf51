// The slow pool's waiting room: best rank first, equal ranks in the order
// they came, ranks asked again at every choice, and when full the worst one
// waiting (highest rank, latest among equals) gives way to a better
// newcomer, while any other newcomer is turned away itself.

#include "web/slow_queue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tw::web {
namespace {

// Jobs that say their name when they run or are refused.
class SlowQueueTest : public ::testing::Test {
 protected:
  SlowJob Job(const std::string& name, std::function<int64_t()> rank) {
    return SlowJob{.run = [this, name] { said_.push_back("run " + name); },
                   .refuse = [this, name] { said_.push_back("refuse " + name); },
                   .rank = std::move(rank)};
  }
  SlowJob Job(const std::string& name, int64_t rank) {
    return Job(name, [rank] { return rank; });
  }

  // Pops until empty, running each job, and gives what they said.
  std::vector<std::string> Drain(SlowQueue& q) {
    while (std::optional<SlowJob> job = q.Pop()) job->run();
    return std::exchange(said_, {});
  }

  std::vector<std::string> said_;
};

TEST_F(SlowQueueTest, LowestRankFirstAndEqualRanksInTheOrderTheyCame) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, int64_t>> pushed;
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"one rank", {{"a", 0}, {"b", 0}, {"c", 0}}, {"run a", "run b", "run c"}},
      {"rising", {{"a", 1}, {"b", 2}, {"c", 3}}, {"run a", "run b", "run c"}},
      {"falling", {{"a", 3}, {"b", 2}, {"c", 1}}, {"run c", "run b", "run a"}},
      {"mixed",
       {{"a", 5}, {"b", -1}, {"c", 5}, {"d", 0}, {"e", -1}},
       {"run b", "run e", "run d", "run a", "run c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowQueue q(10);
    for (const auto& [name, rank] : c.pushed) {
      SlowQueue::Placed placed = q.Push(Job(name, rank));
      EXPECT_TRUE(placed.queued);
      EXPECT_FALSE(placed.turned_away);
    }
    EXPECT_EQ(q.Size(), c.pushed.size());
    EXPECT_EQ(Drain(q), c.ran);
    EXPECT_EQ(q.Size(), 0u);
  }
}

TEST_F(SlowQueueTest, RanksAreAskedAgainAtEveryChoice) {
  // A sign-in whose address fails meanwhile drops behind one that came later.
  auto first_rank = std::make_shared<int64_t>(0);
  SlowQueue q(10);
  ASSERT_TRUE(q.Push(Job("first", [first_rank] { return *first_rank; })).queued);
  ASSERT_TRUE(q.Push(Job("second", 1)).queued);
  *first_rank = 2;
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"run second", "run first"}));
}

TEST_F(SlowQueueTest, MissingAndThrowingRanksCountAsZero) {
  SlowQueue q(10);
  ASSERT_TRUE(q.Push(Job("one", 1)).queued);
  ASSERT_TRUE(q.Push(Job("throws", []() -> int64_t { throw std::runtime_error("rank"); })).queued);
  ASSERT_TRUE(q.Push(Job("none", std::function<int64_t()>())).queued);
  ASSERT_TRUE(q.Push(Job("minus", -1)).queued);
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"run minus", "run throws", "run none", "run one"}));
}

TEST_F(SlowQueueTest, WhenFullANewcomerNoBetterThanTheWorstIsTurnedAway) {
  struct Case {
    std::string name;
    int64_t rank;
  };
  // The queue holds ranks 1 and 3; a newcomer of rank 3 or more is no better.
  const Case cases[] = {{"equal to the worst", 3}, {"worse than the worst", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowQueue q(2);
    ASSERT_TRUE(q.Push(Job("a", 1)).queued);
    ASSERT_TRUE(q.Push(Job("b", 3)).queued);
    SlowQueue::Placed placed = q.Push(Job("new", c.rank));
    EXPECT_FALSE(placed.queued);
    ASSERT_TRUE(placed.turned_away);
    placed.turned_away->refuse();
    EXPECT_EQ(q.Size(), 2u) << "the bound holds";
    EXPECT_EQ(Drain(q), (std::vector<std::string>{"refuse new", "run a", "run b"}));
  }
}

TEST_F(SlowQueueTest, WhenFullABetterNewcomerDisplacesTheWorstLatestAmongEquals) {
  SlowQueue q(3);
  ASSERT_TRUE(q.Push(Job("a", 5)).queued);
  ASSERT_TRUE(q.Push(Job("b", 1)).queued);
  ASSERT_TRUE(q.Push(Job("c", 5)).queued);
  SlowQueue::Placed placed = q.Push(Job("new", 4));
  EXPECT_TRUE(placed.queued);
  ASSERT_TRUE(placed.turned_away);
  placed.turned_away->refuse();
  EXPECT_EQ(q.Size(), 3u) << "the bound holds";
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"refuse c", "run b", "run new", "run a"}));
}

TEST_F(SlowQueueTest, TheWorstIsJudgedByItsRankNow) {
  // "a" came in best but is now the worst, so the newcomer displaces it.
  auto a_rank = std::make_shared<int64_t>(0);
  SlowQueue q(2);
  ASSERT_TRUE(q.Push(Job("a", [a_rank] { return *a_rank; })).queued);
  ASSERT_TRUE(q.Push(Job("b", 2)).queued);
  *a_rank = 9;
  SlowQueue::Placed placed = q.Push(Job("new", 1));
  EXPECT_TRUE(placed.queued);
  ASSERT_TRUE(placed.turned_away);
  placed.turned_away->refuse();
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"refuse a", "run new", "run b"}));
}

TEST_F(SlowQueueTest, AQueueWithoutPlacesTurnsEveryoneAway) {
  SlowQueue q(0);
  SlowQueue::Placed placed = q.Push(Job("only", -100));
  EXPECT_FALSE(placed.queued);
  ASSERT_TRUE(placed.turned_away);
  placed.turned_away->refuse();
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"refuse only"}));
}

TEST_F(SlowQueueTest, PlacesFreedByPopAreTakenAgain) {
  SlowQueue q(1);
  ASSERT_TRUE(q.Push(Job("a", 0)).queued);
  EXPECT_FALSE(q.Push(Job("b", 0)).queued);
  std::optional<SlowJob> a = q.Pop();
  ASSERT_TRUE(a);
  a->run();
  EXPECT_FALSE(q.Pop()) << "nothing waits";
  SlowQueue::Placed placed = q.Push(Job("c", 0));
  EXPECT_TRUE(placed.queued);
  EXPECT_FALSE(placed.turned_away);
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"run a", "run c"}));
}

}  // namespace
}  // namespace tw::web
