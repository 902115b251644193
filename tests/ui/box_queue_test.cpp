// The window's boxes one at a time: boxes posted while one is open are shown after it, in
// the order they were posted, and each caller gets the answer to its own box.
#include "ui/box_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/tk_window.h"
#include "tk/tk_fixture.h"

namespace tabulor::ui {
namespace {

// A queue over dialogs that record what they show; the boxes listed in behind_first are
// posted while the first box is open (as the job threads' boxes arrive), and wait behind it.
class BoxQueueTest : public tk::testing::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    dialogs = std::make_unique<tabulor::testing::DialogDoubles>(*interp);
    queue = std::make_unique<BoxQueue>(*interp);
    dialogs->on_call = [this](const tabulor::testing::DialogCall&) {
      if (posted) return;
      posted = true;
      for (const auto& [kind, text] : behind_first) queue->post(kind, "Message:", text, record(text));
      waiting_behind_first = queue->waiting();
    };
  }
  void TearDown() override {
    queue.reset();
    dialogs.reset();
    TkTest::TearDown();
  }
  BoxQueue::Answered record(std::string name) {
    return [this, name](bool a) { answered.push_back(name + (a ? "=yes" : "=no")); };
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> messages;
    for (const auto& call : dialogs->calls) messages.push_back(call.option("-message"));
    return messages;
  }

  std::unique_ptr<tabulor::testing::DialogDoubles> dialogs;
  std::unique_ptr<BoxQueue> queue;
  std::vector<std::pair<jobs::MessageBox, std::string>> behind_first;
  std::vector<std::string> answered;
  std::size_t waiting_behind_first = 0;
  bool posted = false;
};

TEST_F(BoxQueueTest, BoxesPostedWhileOneIsOpenAreShownInTheirOrderEachAnsweredForItself) {
  behind_first = {{jobs::MessageBox::YesNo, "二"}, {jobs::MessageBox::Info, "三"}, {jobs::MessageBox::YesNo, "四"}};
  dialogs->answers = {"yes", "no", "ok", "yes"};
  queue->post(jobs::MessageBox::YesNo, "Message:", "一", record("一"));

  EXPECT_EQ(waiting_behind_first, 3u);
  EXPECT_EQ(shown(), (std::vector<std::string>{"一", "二", "三", "四"}));
  EXPECT_EQ(answered, (std::vector<std::string>{"一=yes", "二=no", "三=yes", "四=yes"}));
  EXPECT_FALSE(queue->busy());
}

// The close confirmed: the questions waiting are answered without being shown, in the order
// they were posted, and the notices among them are still shown in theirs.
TEST_F(BoxQueueTest, WaitingQuestionsAnsweredUnshownInTheirOrderWhileNoticesAreStillShown) {
  behind_first = {{jobs::MessageBox::YesNo, "二"},
                  {jobs::MessageBox::Info, "三"},
                  {jobs::MessageBox::OkCancel, "四"},
                  {jobs::MessageBox::Error, "五"}};
  dialogs->answers = {"ok", "ok", "ok"};
  queue->post(jobs::MessageBox::OkCancel, "Message:", "一", [this](bool a) {
    answered.push_back(std::string("一") + (a ? "=yes" : "=no"));
    queue->answer_waiting_questions(false);
  });

  EXPECT_EQ(shown(), (std::vector<std::string>{"一", "三", "五"}));
  EXPECT_EQ(answered, (std::vector<std::string>{"一=yes", "二=no", "四=no", "三=yes", "五=yes"}));
  EXPECT_FALSE(queue->busy());
}

}  // namespace
}  // namespace tabulor::ui
