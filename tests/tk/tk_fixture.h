// A fresh Tk interpreter per test, on the test's thread (which is then the Tk thread).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/process.h"
#include "tk/interp.h"

namespace tabulor::tk::testing {

class TkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the Tk tests need an X display (Xvfb)";
    // A name of this process alone: the test programs run side by side on one display,
    // and a test that looks for this interpreter among the display's applications must
    // not find another one that happens to carry the same name.
    interp = Interp::create("tk_tests", "TabulorTest" + std::to_string(platform::current_process_id()));
    interp->update();  // let Tk finish its own start-up work before the test acts
  }
  void TearDown() override { interp.reset(); }

  std::unique_ptr<Interp> interp;
};

}  // namespace tabulor::tk::testing
