#include "shell/dialog_broker.h"

#include <gtest/gtest.h>

#include <future>

#include "scanner/model.h"

namespace ferrywise::shell {
namespace {

using namespace std::chrono_literals;

TEST(DialogBroker, WithoutAPageEveryDialogIsCancelled) {
  EventHub hub;
  DialogBroker broker(hub);
  auto answer = broker.ask("open-folder", {"t", "", "", {}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "");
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
  auto payload = scanner::Json::parse(events[0].data);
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
  DialogBroker broker(hub);
  hub.setOnLastGone([&] { broker.cancelAll(); });
  auto stream = hub.subscribe();
  auto first = std::async(std::launch::async, [&] { return broker.ask("open-file", {}); });
  auto second = std::async(std::launch::async, [&] { return broker.ask("open-folder", {}); });
  // Both are announced before the page leaves.
  size_t seen = 0;
  while (seen < 2) seen += stream->take(5s).size();
  hub.unsubscribe(stream);
  EXPECT_EQ(*first.get(), "");
  EXPECT_EQ(*second.get(), "");
}

}  // namespace
}  // namespace ferrywise::shell
