#include "convert/conversion_job.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "platform/paths.h"
#include "files/file_list.h"

namespace tabulor::convert {

namespace fs = std::filesystem;

using jobs::JobWindow;
using jobs::MessageBox;

namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  text.remove_prefix(text.size() - ending.size());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    char a = text[i], b = ending[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool is_folder(const std::string& text) {
  if (text == ".") return false;
  std::error_code ec;
  return fs::is_directory(platform::path_from_utf8(text), ec);
}

// The key under which two paths name the same file: absolute, normalised, ASCII letters
// folded. Folding also on case-sensitive systems keeps "A.xls" and "a.xlsx" apart on a
// save folder that lives on a case-insensitive volume (a USB stick, a Windows share).
std::string same_file_key(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(path, ec);
  if (ec) full = fs::absolute(path, ec).lexically_normal();
  std::string key = platform::path_to_utf8(full);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// Keeps the outputs of one job apart. Two sources can map to one output ("a.xls" and
// "a.xlsx" of one folder both give "a.xlsx"); the later one is then saved as "a (2).xlsx"
// rather than overwriting the first. A listed source is never overwritten by the output
// of another source (with the source and save folders the same, "a.xls" must not be
// saved over the "a.xlsx" that is still to be converted); a file may be saved over itself.
class OutputNames {
 public:
  explicit OutputNames(const std::vector<std::string>& sources) {
    for (const auto& s : sources) sources_.insert(same_file_key(platform::path_from_utf8(s)));
  }

  std::string claim(const std::string& source, const std::string& wanted) {
    const std::string own = same_file_key(platform::path_from_utf8(source));
    std::string candidate = wanted;
    for (int n = 2;; ++n) {
      std::string key = same_file_key(platform::path_from_utf8(candidate));
      if (!claimed_.contains(key) && (key == own || !sources_.contains(key))) {
        claimed_.insert(key);
        return candidate;
      }
      candidate = numbered(wanted, n);
    }
  }

  // A file that was skipped writes nothing: its name is free again.
  void release(const std::string& claimed) {
    claimed_.erase(same_file_key(platform::path_from_utf8(claimed)));
  }

 private:
  static std::string numbered(const std::string& path_text, int n) {
    fs::path path = platform::path_from_utf8(path_text);
    fs::path name = platform::path_from_utf8(platform::path_to_utf8(path.stem()) + " (" +
                                             std::to_string(n) + ")" +
                                             platform::path_to_utf8(path.extension()));
    return platform::path_to_utf8(path.parent_path() / name);
  }

  std::unordered_set<std::string> sources_;
  std::unordered_set<std::string> claimed_;
};

// Empties the progress bar when the job ends, whatever the way out.
class ProgressReset {
 public:
  explicit ProgressReset(JobWindow& window) : window_(window) {}
  ProgressReset(const ProgressReset&) = delete;
  ProgressReset& operator=(const ProgressReset&) = delete;
  ~ProgressReset() {
    try {
      window_.set_progress(0, 0);
    } catch (...) {
      // The window is gone: nothing to empty.
    }
  }

 private:
  JobWindow& window_;
};

void show_error(JobWindow& window, const char* text) {
  window.show_message(MessageBox::Info, kConversionErrorTitle, text);
}

// Application.Quit() on a way out that the job handles. A failure to quit changes nothing
// for the user, who has already been told why the job ends; the application object is
// released (and LibreOffice stopped) all the same when it is destroyed.
void quit_quietly(office::Application& app) {
  try {
    app.quit();
  } catch (const office::Error&) {
  }
}

}  // namespace

ConversionEnvironment ConversionEnvironment::installed() {
  ConversionEnvironment env;
  env.list_files = [](std::string_view folder, const std::vector<std::string>& exts) {
    return files::list_files(folder, exts);
  };
  env.start_application = [] { return office::start_spreadsheet_application(); };
  env.missing_application_message = [] { return office::missing_application_message(); };
  return env;
}

std::string format_seconds(double seconds) {
  if (!(seconds >= 0)) seconds = 0;  // also NaN
  const long long hundredths = std::llround(seconds * 100.0);
  const long long whole = hundredths / 100;
  const int fraction = static_cast<int>(hundredths % 100);
  std::string text = std::to_string(whole) + ".";
  if (fraction % 10 == 0) {
    text += static_cast<char>('0' + fraction / 10);
  } else {
    text += static_cast<char>('0' + fraction / 10);
    text += static_cast<char>('0' + fraction % 10);
  }
  return text;
}

std::string conversion_result_text(std::size_t count, double seconds) {
  return "成功转换" + std::to_string(count) + "个文件，耗时" + format_seconds(seconds) + "秒!";
}

std::optional<std::string> replace_source_folder(std::string_view file, std::string_view src_dir,
                                                 std::string_view save_dir) {
  if (file.substr(0, src_dir.size()) != src_dir) return std::nullopt;
  std::string out(save_dir);
  out += file.substr(src_dir.size());
  return out;
}

std::string xlsx_output_path(std::string save_file_path) {
  if (ends_with_ignoring_case(save_file_path, ".xls"))
    save_file_path += save_file_path.back() == 'S' ? 'X' : 'x';
  return save_file_path;
}

std::variant<ConversionRequest, jobs::Message> read_conversion_request(std::string source_folder,
                                                                       std::string save_folder) {
  if (!is_folder(source_folder)) return jobs::Message{MessageBox::Info, kConversionErrorTitle, kSourceFolderMissing};
  if (!is_folder(save_folder)) return jobs::Message{MessageBox::Info, kConversionErrorTitle, kSaveFolderMissing};
  return ConversionRequest{std::move(source_folder), std::move(save_folder)};
}

void run_conversion(JobWindow& window, const ConversionRequest& request, std::stop_token stop,
                    const ConversionEnvironment& environment) {
  const std::string& source_folder = request.source_folder;
  const std::string& save_folder = request.save_folder;
  const std::vector<std::string> workbooks = environment.list_files(source_folder, {"xlsx", "xls"});
  ProgressReset progress_reset(window);
  window.set_progress(0, workbooks.size());

  const auto started_at = std::chrono::steady_clock::now();
  std::size_t converted = 0;

  office::ThreadScope com;
  std::unique_ptr<office::Application> application = environment.start_application();
  bool started = application != nullptr;
  if (started) {
    try {
      application->set_visible(false);
      application->set_display_alerts(false);
    } catch (const office::Error&) {
      started = false;
    }
  }
  if (!started) {
    application.reset();
    window.show_message(MessageBox::Info, kConversionErrorTitle, environment.missing_application_message());
    return;
  }

  const auto end_application = [&application] { application->interrupt(); };
  OutputNames outputs(workbooks);
  for (std::size_t i = 0; i < workbooks.size(); ++i) {
    if (stop.stop_requested()) {
      quit_quietly(*application);
      return;
    }
    const std::string& source = workbooks[i];
    window.set_status(source);

    const std::optional<std::string> save_path = replace_source_folder(source, source_folder, save_folder);
    if (!save_path) throw std::runtime_error("文件不在源文件夹中: " + source);
    const std::string target = outputs.claim(source, xlsx_output_path(*save_path));

    const fs::path target_folder = platform::path_from_utf8(target).parent_path();
    if (!target_folder.empty() && !fs::exists(target_folder)) fs::create_directories(target_folder);

    // A stop while the application opens, saves or closes this file ends the application,
    // so the call waiting on it returns at once; the job then ends without a word. At any
    // other point the stop is seen at the next file and the application quits as usual.
    std::optional<std::stop_callback<decltype(end_application)>> in_hand;
    if (application->interruptible()) in_hand.emplace(stop, end_application);
    std::unique_ptr<office::Workbook> workbook;
    try {
      workbook = application->open(platform::path_from_utf8(source));
    } catch (const office::OpenError&) {
      if (stop.stop_requested()) return;
      in_hand.reset();
      const bool skip = window.show_message(MessageBox::YesNo, kConversionErrorTitle, kOpenFailedQuestion);
      if (skip) {
        outputs.release(target);
        window.set_progress(i + 1, workbooks.size());
        continue;
      }
      quit_quietly(*application);
      return;
    } catch (const office::Error&) {
      if (stop.stop_requested()) return;
      throw;
    }

    try {
      workbook->save_as_xlsx(platform::path_from_utf8(target));
      workbook->close();
    } catch (const office::Error&) {
      if (stop.stop_requested()) return;
      in_hand.reset();
      show_error(window, kSaveFailed);
      workbook.reset();
      quit_quietly(*application);
      return;
    }
    in_hand.reset();
    ++converted;
    window.set_progress(i + 1, workbooks.size());
  }

  application->quit();

  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
  window.set_status(conversion_result_text(converted, elapsed));
}

}  // namespace tabulor::convert
