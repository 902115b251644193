// A window for the merge tests: variables and widget texts held in maps, every message box
// and status text recorded, questions answered from a script.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jobs/jobs.h"
#include "jobs/window_access.h"

namespace tabulor::merge::testing {

// Keeps the state of a pretend window in public containers that a test fills beforehand and
// inspects afterwards. Reads log the name they ask for and then look it up, writes land in maps,
// and each message box is recorded before it is answered. Reading an unknown name, or a question
// with no scripted answer left, throws std::logic_error, so a test cannot pass on a made-up value.
// No lock guards the containers, so calls from different threads must not overlap.
struct Shown {
  jobs::MessageBox kind;
  std::string title;
  std::string message;
  int busy_flag;  // g_working while the box was up
  friend bool operator==(const Shown&, const Shown&) = default;
};

class FakeWindow : public jobs::WindowAccess {
 public:
  // The window as the layout starts it: both folders unset, all sheets, used cells.
  FakeWindow() {
    // Flags are the texts "0" and "1", the form get_bool_var compares against.
    vars = {{"sVarLblSrcFolder", "."},          {"sVarLblSaveFolder", "."},
            {"sVarSelSht", "所有Sheet"},         {"sVarCellSel", "所有已使用单元格"},
            {"bVarAddFileNameCol", "0"},        {"bVarAddSheetNameCol", "0"},
            {"bVarSheetHeader", "0"},           {"bVarRangesCol", "0"},
            {"bVarMergeTransverse", "0"},       {"sVarSheetHeaderNum", "1"},
            {"sVarLblShowFilePath", ""}};
    widgets = {{"sboxShtNum", "1"}, {"entryShtName", ""}, {"entryCellRange", ""}};
  }

  std::string get_var(std::string_view name) override {
    // Logged before the lookup, so a name that then throws still shows in reads.
    record_read(name);
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) throw std::logic_error("no variable " + std::string(name));
    return it->second;
  }
  // Only the exact text "1" is true; "true" or an empty text reads as false. Going through get_var
  // logs the read and throws on an unknown name.
  bool get_bool_var(std::string_view name) override { return get_var(name) == "1"; }
  void set_var(std::string_view name, std::string_view value) override {
    // Creates the variable if it is missing, so a write never fails where a read of the same name
    // would.
    vars[std::string(name)] = std::string(value);
    // vars keeps just the last status; this list keeps the earlier ones too, repeats included.
    if (name == "sVarLblShowFilePath") statuses.emplace_back(value);
  }
  std::string widget_text(std::string_view widget) override {
    record_read(widget);
    const auto it = widgets.find(std::string(widget));
    if (it == widgets.end()) throw std::logic_error("no widget " + std::string(widget));
    return it->second;
  }
  void set_widget_option(std::string_view widget, std::string_view option, std::string_view value) override {
    options[std::string(widget) + "." + std::string(option)] = std::string(value);
  }
  bool show_message(jobs::MessageBox kind, std::string_view title, std::string_view message) override {
    // Recorded before the answer is looked up, so an unexpected question can still be found in
    // shown.
    shown.push_back({kind, std::string(title), std::string(message), jobs::g_working.load()});
    if (kind == jobs::MessageBox::YesNo || kind == jobs::MessageBox::OkCancel) {
      if (answers.empty()) throw std::logic_error("unexpected question: " + std::string(message));
      // Answers are used up first in, first out, one for each question.
      const bool answer = answers.front();
      answers.pop_front();
      return answer;
    }
    // Other kinds of box return true and leave the answers queue untouched.
    return true;
  }
  void set_progress(std::size_t done, std::size_t total) override { progress.emplace_back(done, total); }

  std::string status() const { return vars.at("sVarLblShowFilePath"); }

  std::map<std::string, std::string> vars;
  std::map<std::string, std::string> widgets;
  std::map<std::string, std::string> options;
  std::vector<std::string> reads;  // every variable and widget read, in order
  std::vector<Shown> shown;
  std::deque<bool> answers;
  std::vector<std::string> statuses;
  std::vector<std::pair<std::size_t, std::size_t>> progress;

 private:
  void record_read(std::string_view name) { reads.emplace_back(name); }
};

}  // namespace tabulor::merge::testing
