// The launcher's background refresh: every server queried at once, again and
// again, paused while the window is minimised, results handed over whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "launcher/server_poller.h"

namespace norvane::launcher {
namespace {

using namespace std::chrono_literals;

std::string label(size_t i) { return std::string("S").append(std::to_string(i)); }

std::vector<ServerEntry> servers(size_t n) {
  std::vector<ServerEntry> out;
  for (size_t i = 0; i < n; ++i) out.push_back({label(i), "127.0.0.1", static_cast<uint16_t>(1 + i)});
  return out;
}

// Counts calls per server and lets a test wait for a condition on them.
struct Calls {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> perServer;
  std::vector<size_t> notified;
  int running = 0;
  int mostAtOnce = 0;

  explicit Calls(size_t n) : perServer(n, 0) {}
  template <class Pred>
  bool waitFor(std::chrono::milliseconds limit, Pred pred) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, limit, [&] { return pred(*this); });
  }
};

TEST(ServerPoller, QueriesEveryServerAtOnce) {
  constexpr size_t kServers = 8;
  Calls calls(kServers);
  // Each query waits until all eight are running (or gives up after 5 s):
  // queried one after another, they would never all run together.
  ServerPoller poller(
      servers(kServers),
      [&](const ServerEntry& s) {
        std::unique_lock<std::mutex> g(calls.lock);
        ++calls.perServer[s.port - 1];
        ++calls.running;
        calls.mostAtOnce = std::max(calls.mostAtOnce, calls.running);
        calls.changed.notify_all();
        calls.changed.wait_for(g, 5s, [&] { return calls.mostAtOnce == static_cast<int>(kServers); });
        --calls.running;
        QueryResult r;
        r.online = true;
        r.info.name = s.label;
        return r;
      },
      [&](size_t index) {
        std::lock_guard<std::mutex> g(calls.lock);
        calls.notified.push_back(index);
        calls.changed.notify_all();
      },
      10s);
  poller.start();
  ASSERT_TRUE(calls.waitFor(10s, [&](Calls& c) { return c.notified.size() == kServers; }));
  EXPECT_EQ(calls.mostAtOnce, static_cast<int>(kServers));
  for (size_t i = 0; i < kServers; ++i) {
    auto latest = poller.latest(i);
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->info.name, label(i));
  }
  EXPECT_FALSE(poller.latest(kServers).has_value());
  poller.stopAndWait();
}

TEST(ServerPoller, RefreshesAfterEachIntervalAndPausesWhileInactive) {
  Calls calls(2);
  std::atomic<bool> stored{true};
  ServerPoller* self = nullptr;
  ServerPoller poller(
      servers(2),
      [&](const ServerEntry& s) {
        std::lock_guard<std::mutex> g(calls.lock);
        ++calls.perServer[s.port - 1];
        calls.changed.notify_all();
        QueryResult r;
        r.pingMs = calls.perServer[s.port - 1];
        return r;
      },
      [&](size_t index) {
        // The answer is stored before the window hears of it.
        auto latest = self->latest(index);
        if (!latest) stored = false;
      },
      30ms);
  self = &poller;
  poller.start();
  ASSERT_TRUE(calls.waitFor(5s, [](Calls& c) { return c.perServer[0] >= 3 && c.perServer[1] >= 3; }));
  EXPECT_TRUE(stored);

  poller.setActive(false);
  std::this_thread::sleep_for(100ms);  // a query that was running may still end
  int paused;
  {
    std::lock_guard<std::mutex> g(calls.lock);
    paused = calls.perServer[0];
  }
  std::this_thread::sleep_for(300ms);  // ten intervals
  {
    std::lock_guard<std::mutex> g(calls.lock);
    EXPECT_EQ(calls.perServer[0], paused);
  }
  poller.setActive(true);
  ASSERT_TRUE(calls.waitFor(5s, [&](Calls& c) { return c.perServer[0] > paused; }));
  poller.stopAndWait();
}

TEST(ServerPoller, BecomingActiveQueriesAtOnceNotAfterTheInterval) {
  Calls calls(1);
  ServerPoller poller(
      servers(1),
      [&](const ServerEntry&) {
        std::lock_guard<std::mutex> g(calls.lock);
        ++calls.perServer[0];
        calls.changed.notify_all();
        return QueryResult{};
      },
      [&](size_t index) {
        std::lock_guard<std::mutex> g(calls.lock);
        calls.notified.push_back(index);
        calls.changed.notify_all();
      },
      1h);
  poller.start();
  // Told of the first answer, the thread is waiting out its interval.
  ASSERT_TRUE(calls.waitFor(5s, [](Calls& c) { return c.notified.size() == 1; }));
  poller.setActive(false);
  poller.setActive(true);
  EXPECT_TRUE(calls.waitFor(5s, [](Calls& c) { return c.perServer[0] == 2; }));
  poller.stopAndWait();
}

}  // namespace
}  // namespace norvane::launcher
