// Automating an installed spreadsheet application: open a workbook, save it in the Open XML
// workbook format (file format 51, ".xlsx" without macros), close it, quit the application.
//
// On Windows the application is created by ProgID through COM (late-bound IDispatch), so
// Microsoft Excel or any suite registered under the same ProgIDs serves. Elsewhere there is
// no COM: LibreOffice Calc is started instead, once per application object, with a private
// profile folder, and driven through its UNO API.
//
// Every object is used only on the thread that created it, inside one ThreadScope.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tabulor::office {

// A failure of the application or of its automation interface. what() is the reason in
// plain words (the application's own description where it gives one).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file could not be opened as a workbook: missing, damaged, encrypted, or not a
// spreadsheet at all.
class OpenError : public Error {
 public:
  using Error::Error;
};

// The application ended (it was killed, or crashed) during the call: nothing it was doing
// was finished, and it takes no further calls.
class ApplicationEnded : public Error {
 public:
  using Error::Error;
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  // SaveAs(path, FileFormat=51). An existing file at path is replaced when the application's
  // alerts are off. Throws Error.
  virtual void save_as_xlsx(const std::filesystem::path& path) = 0;
  // Close(). Throws Error. Dropping a workbook without closing it only releases the
  // reference: the application keeps it open until it quits.
  virtual void close() = 0;
};

class Application {
 public:
  // Quits the application if quit() has not been called (or failed), and releases it.
  virtual ~Application() = default;

  // The application's name, for reports ("Excel.Application", "LibreOffice").
  virtual std::string name() const = 0;

  // The Visible and DisplayAlerts properties. Throw Error.
  virtual void set_visible(bool visible) = 0;
  virtual void set_display_alerts(bool display_alerts) = 0;

  // Workbooks.Open(path). Throws OpenError when the file cannot be opened as a workbook,
  // Error when the application itself fails.
  virtual std::unique_ptr<Workbook> open(const std::filesystem::path& path) = 0;

  // Application.Quit(). Throws Error; the application is released either way.
  virtual void quit() = 0;

  // Ends the application at once, from any thread, for a job that must stop while one of
  // its calls waits on the application: the waiting call and every later one fail with
  // Error, and destroying the object cleans up as usual. LibreOffice is killed; an
  // application that belongs to COM cannot be reached from another thread, so there it
  // does nothing and the job stops after the file in hand.
  virtual void interrupt() {}
  // Whether interrupt() does anything: a job registers it for a stop only then.
  virtual bool interruptible() const { return false; }
};

// Initialises COM for the calling thread for its lifetime (CoInitialize / CoUninitialize);
// nothing where there is no COM. Create applications only inside one.
class ThreadScope {
 public:
  ThreadScope();
  ~ThreadScope();
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;

 private:
  [[maybe_unused]] bool initialised_ = false;  // used where there is COM
};

// The ProgIDs of the spreadsheet applications, in the order they are tried: Microsoft
// Excel (two spellings), then the two of another office suite.
inline constexpr std::array<std::string_view, 4> kProgIds = {"Excel.Application", "EXCEL.Application", "et.Application",
                                                             "ket.Application"};

// The application registered under prog_id, or nullptr when it cannot be created (always
// where there is no COM).
std::unique_ptr<Application> create_by_prog_id(std::string_view prog_id);

struct LibreOfficeOptions {
  // Folder of LibreOffice's program files (holding soffice); empty: where the UNO runtime
  // libraries were found (Debian: /usr/lib/libreoffice/program).
  std::filesystem::path program_dir;
  // Parent of the private profile folder of the instance; empty: the temporary folder.
  std::filesystem::path profile_parent;
};

// Starts LibreOffice where there is no COM. nullptr when it is not installed or does not
// start, with the reason in *reason when given; on Windows always nullptr.
std::unique_ptr<Application> start_libreoffice(const LibreOfficeOptions& options = {}, std::string* reason = nullptr);

// The first application that starts: the ProgIDs in kProgIds order, then LibreOffice.
// nullptr when none does.
std::unique_ptr<Application> start_spreadsheet_application();

// How many instances of the spreadsheet application one job may run at once, each on a
// thread of its own: LibreOffice runs separate processes, up to 4 and no more than the
// processor cores; Excel through COM is one application, so 1.
std::size_t parallel_application_limit();

// The longest full path, in UTF-16 units, of a workbook that the installed application
// opens or saves, whatever the system allows; 0 for no limit of its own. Excel refuses a
// path longer than 218 characters in Workbooks.Open and SaveAs (its own limit, which the
// system's long-path support does not lift), so through COM it is 218; LibreOffice has none.
std::size_t workbook_path_limit();

// The message shown when no spreadsheet application can be started: it names the
// application this platform needs.
std::string missing_application_message();

// The status text while the application starts.
std::string starting_message();

}  // namespace tabulor::office
