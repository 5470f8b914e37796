/*
 * Checks the hub that hands published events to its subscribers. Every stream queues its own copy
 * until take drains it, waiting up to the given time if the queue is empty. The hub also tracks
 * how long no stream has been open.
 */
#include "shell/event_hub.h"

#include <gtest/gtest.h>

#include <thread>

namespace ferrywise::shell {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> describe(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name + "=" + e.data);
  return out;
}

TEST(EventHub, ProgressIsCoalescedWhileLogsAreKeptInOrder) {
  EventHub hub;
  auto stream = hub.subscribe();
  hub.publish("progress", "1");
  hub.publish("log", "a");
  hub.publish("progress", "2");
  hub.publish("scan-progress", "s1");
  hub.publish("scan-progress", "s2");
  hub.publish("progress", "3");
  hub.publish("lan-client-status", "idle");
  // Only the last progress event survives, and it takes the place of its latest publication, after
  // the log and scan events. The similarly named scan-progress is not merged.
  EXPECT_EQ(describe(stream->take(0ms)), (std::vector<std::string>{"log=a", "scan-progress=s1", "scan-progress=s2",
                                                                   "progress=3", "lan-client-status=idle"}));
  EXPECT_TRUE(stream->take(0ms).empty());
}

TEST(EventHub, EveryStreamGetsItsOwnCopy) {
  EventHub hub;
  auto first = hub.subscribe();
  auto second = hub.subscribe();
  hub.publish("log", "x");
  EXPECT_EQ(first->take(0ms).size(), 1u);
  EXPECT_EQ(second->take(0ms).size(), 1u);
}

TEST(EventHub, PublishingNeverWaitsForReaders) {
  EventHub hub;
  hub.publish("log", "nobody listens");
  auto stream = hub.subscribe();
  // Nothing is read during the loop, yet just one event remains queued. The earlier log event is
  // missing because it preceded the subscription.
  for (int i = 0; i < 100000; ++i) hub.publish("progress", std::to_string(i));
  auto events = stream->take(0ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "99999");
}

TEST(EventHub, TakeWakesOnPublishAndOnClose) {
  EventHub hub;
  auto stream = hub.subscribe();
  std::thread publisher([&] {
    std::this_thread::sleep_for(20ms);
    hub.publish("log", "late");
  });
  EXPECT_EQ(stream->take(5s).size(), 1u);
  publisher.join();

  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    hub.closeAll();
  });
  EXPECT_TRUE(stream->take(5s).empty());
  // An empty result could also mean that the time ran out, so closed() tells the two apart.
  EXPECT_TRUE(stream->closed());
  closer.join();
}

TEST(EventHub, CountsTheTimeWithoutAnyStream) {
  EventHub hub;
  EXPECT_TRUE(hub.noStreamFor(0ms));
  EXPECT_FALSE(hub.noStreamFor(1h)) << "counted from the hub's creation";
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  EXPECT_FALSE(hub.noStreamFor(0ms));
  hub.unsubscribe(a);
  EXPECT_FALSE(hub.noStreamFor(0ms)) << "one stream is still open";
  hub.unsubscribe(b);
  // Removing the same stream twice must leave the count at zero.
  hub.unsubscribe(b);
  EXPECT_EQ(hub.streamCount(), 0u);
  EXPECT_TRUE(hub.noStreamFor(0ms));
  EXPECT_FALSE(hub.noStreamFor(1h)) << "counted from the last stream's leaving";
}

TEST(ServerSentEvents, FormatsNameAndDataLines) {
  EXPECT_EQ(formatServerSentEvent({"log", "\"x\""}), "event: log\ndata: \"x\"\n\n");
  // A line break would end the field, so each line of data gets its own prefix; the blank line
  // ends the event.
  EXPECT_EQ(formatServerSentEvent({"log", "a\nb"}), "event: log\ndata: a\ndata: b\n\n");
}

}  // namespace
}  // namespace ferrywise::shell
