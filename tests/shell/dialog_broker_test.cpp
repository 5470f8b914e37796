/*
 * Checks how a native-style dialog is delegated to a page that listens for events. ask publishes a
 * request through the hub and blocks until answer is called with the request's id, or until no
 * page has been connected for the grace period, when it returns an empty string. Because ask
 * blocks, the tests run it on another thread and play the page themselves.
 */
#include "shell/dialog_broker.h"

#include <gtest/gtest.h>

#include <future>

#include "scanner/model.h"

namespace ferrywise::shell {
namespace {

using namespace std::chrono_literals;

TEST(DialogBroker, WithoutAPageEveryDialogIsCancelled) {
  EventHub hub;
  // With no grace period the call returns at once, and cancelling is a successful empty answer,
  // not an error.
  DialogBroker broker(hub, 0ms);
  auto answer = broker.ask("open-folder", {"t", "", "", {}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "");

  // With a grace period, a dialog asked while no page is there waits that long for one, then gives up.
  DialogBroker patient(hub, 200ms);
  auto later = patient.ask("open-folder", {"t", "", "", {}});
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, "");
}

TEST(DialogBroker, AnnouncesTheRequestAndReturnsThePagesAnswer) {
  EventHub hub;
  DialogBroker broker(hub);
  auto stream = hub.subscribe();
  auto pending = std::async(std::launch::async, [&] {
    return broker.ask("save-file", {"Сохранить", "C:\\Users", "a.winbak", {{"Архивы (*.winbak)", "*.winbak"}}});
  });
  auto events = stream->take(5s);
  ASSERT_EQ(events.size(), 1u);
  auto payload = Json::parse(events[0].data);
  // The id is generated, so it is copied from the payload. The delimiter j is needed because the
  // expected text contains a closing bracket followed by a quote, which would end a plain raw
  // string.
  EXPECT_EQ(payload.dump(),
            R"({"id":")" + payload["id"].get<std::string>() +
                R"j(","kind":"save-file","title":"Сохранить","defaultDirectory":"C:\\Users",)j"
                R"j("defaultFilename":"a.winbak","filters":[{"displayName":"Архивы (*.winbak)","pattern":"*.winbak"}]})j");
  EXPECT_FALSE(broker.answer("dialog-unknown", "x"));
  EXPECT_TRUE(broker.answer(payload["id"].get<std::string>(), "C:\\out.winbak"));
  EXPECT_EQ(*pending.get(), "C:\\out.winbak");
  EXPECT_FALSE(broker.answer(payload["id"].get<std::string>(), "again")) << "an answered dialog is gone";
}

TEST(DialogBroker, PageLeavingCancelsWaitingDialogs) {
  EventHub hub;
  DialogBroker broker(hub, 50ms);
  auto stream = broker.subscribe();
  auto first = std::async(std::launch::async, [&] { return broker.ask("open-file", {}); });
  auto second = std::async(std::launch::async, [&] { return broker.ask("open-folder", {}); });
  // Both are announced before the page leaves.
  size_t seen = 0;
  while (seen < 2) seen += stream->take(5s).size();
  hub.unsubscribe(stream);
  EXPECT_EQ(*first.get(), "");
  EXPECT_EQ(*second.get(), "");
}

TEST(DialogBroker, APageThatComesBackGetsEveryWaitingDialogOnce) {
  EventHub hub;
  // The grace period must outlast the gap between the two streams below, or the dialog would be
  // cancelled.
  DialogBroker broker(hub, 10s);
  auto before = broker.subscribe();
  auto waiting = std::async(std::launch::async, [&] { return broker.ask("open-file", {"Файл", "", "", {}}); });
  auto announced = before->take(5s);
  ASSERT_EQ(announced.size(), 1u);
  hub.unsubscribe(before);  // the page reloads: its stream goes first

  // Subscribing through the broker, not the hub, is what sends waiting dialogs again.
  auto after = broker.subscribe();
  auto replayed = after->take(5s);
  ASSERT_EQ(replayed.size(), 1u);
  EXPECT_EQ(replayed[0].name, kDialogEvent);
  // Identical data means the same id, so an answer from the new stream reaches the original call.
  EXPECT_EQ(replayed[0].data, announced[0].data);
  EXPECT_TRUE(after->take(50ms).empty()) << "announced once";

  std::string id = Json::parse(replayed[0].data)["id"].get<std::string>();
  EXPECT_TRUE(broker.answer(id, "C:\\a.winbak"));
  EXPECT_EQ(*waiting.get(), "C:\\a.winbak");
  EXPECT_TRUE(broker.subscribe()->take(50ms).empty()) << "an answered dialog is not replayed";
}

}  // namespace
}  // namespace ferrywise::shell
