// The window's boxes one at a time: boxes posted while one is open are shown after it, in
// the order they were posted, and each caller gets the answer to its own box.
#include "ui/box_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tk_window.h"
#include "tk/tk_fixture.h"

namespace tabulor::ui {
namespace {

using tk::testing::TkTest;

TEST_F(TkTest, BoxesPostedWhileOneIsOpenAreShownInTheirOrderEachAnsweredForItself) {
  tabulor::testing::DialogDoubles dialogs(*interp);
  BoxQueue queue(*interp);
  std::vector<std::string> answered;
  const auto record = [&](std::string name) {
    return [&answered, name](bool a) { answered.push_back(name + (a ? "=yes" : "=no")); };
  };
  // While the first box is open, three more are posted (as the job threads' boxes arrive):
  // they wait behind it.
  bool posted = false;
  dialogs.on_call = [&](const tabulor::testing::DialogCall&) {
    if (posted) return;
    posted = true;
    queue.post(jobs::MessageBox::YesNo, "Message:", "二", record("二"));
    queue.post(jobs::MessageBox::Info, "Message:", "三", record("三"));
    queue.post(jobs::MessageBox::YesNo, "Message:", "四", record("四"));
    EXPECT_EQ(queue.waiting(), 3u);
  };
  dialogs.answers = {"yes", "no", "ok", "yes"};
  queue.post(jobs::MessageBox::YesNo, "Message:", "一", record("一"));

  std::vector<std::string> shown;
  for (const auto& call : dialogs.calls) shown.push_back(call.option("-message"));
  EXPECT_EQ(shown, (std::vector<std::string>{"一", "二", "三", "四"}));
  EXPECT_EQ(answered, (std::vector<std::string>{"一=yes", "二=no", "三=yes", "四=yes"}));
  EXPECT_FALSE(queue.busy());
}

// The close confirmed: the questions waiting are answered without being shown, in the order
// they were posted, and the notices among them are still shown in theirs.
TEST_F(TkTest, WaitingQuestionsAnsweredUnshownInTheirOrderWhileNoticesAreStillShown) {
  tabulor::testing::DialogDoubles dialogs(*interp);
  BoxQueue queue(*interp);
  std::vector<std::string> answered;
  const auto record = [&](std::string name) {
    return [&answered, name](bool a) { answered.push_back(name + (a ? "=yes" : "=no")); };
  };
  bool posted = false;
  dialogs.on_call = [&](const tabulor::testing::DialogCall&) {
    if (posted) return;
    posted = true;
    queue.post(jobs::MessageBox::YesNo, "Message:", "二", record("二"));
    queue.post(jobs::MessageBox::Info, "Message:", "三", record("三"));
    queue.post(jobs::MessageBox::OkCancel, "Message:", "四", record("四"));
    queue.post(jobs::MessageBox::Error, "Err Message:", "五", record("五"));
  };
  dialogs.answers = {"ok", "ok", "ok"};
  queue.post(jobs::MessageBox::OkCancel, "Message:", "一", [&](bool a) {
    answered.push_back(std::string("一") + (a ? "=yes" : "=no"));
    queue.answer_waiting_questions(false);
  });

  std::vector<std::string> shown;
  for (const auto& call : dialogs.calls) shown.push_back(call.option("-message"));
  EXPECT_EQ(shown, (std::vector<std::string>{"一", "三", "五"}));
  EXPECT_EQ(answered, (std::vector<std::string>{"一=yes", "二=no", "四=no", "三=yes", "五=yes"}));
  EXPECT_FALSE(queue.busy());
}

}  // namespace
}  // namespace tabulor::ui
