// libFuzzer target: any bytes as a workbook. The reader must return or throw xlsx::Error,
// never crash, hang or exhaust memory. What it reads is written again as the merge does,
// by the writer into a workbook of a temporary folder, which must accept every value the
// reader gives (or refuse it with xlsx::Error): the two halves of the library run in one
// program, as they do in the merge.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"
#include "xlsx/reader_memory.h"
#include "xlsx/writer.h"

namespace {

namespace fs = std::filesystem;

// The folder the workbooks are written in, made on the first input, removed at exit.
struct OutputFolder {
  fs::path path;
  OutputFolder() {
    std::error_code ec;
    path = fs::temp_directory_path(ec) / ("tabulor-fuzz-" + std::to_string(::getpid()));
    tabulor::platform::create_directories(path, ec);
  }
  ~OutputFolder() {
    std::error_code ec;
    tabulor::platform::remove_all(path, ec);
  }
};

// Rows of one sheet written at most: enough to reach every kind of value and format.
constexpr std::uint32_t kRowsWritten = 50;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static OutputFolder folder;
  std::optional<tabulor::xlsx::Writer> writer;
  std::string sheet;
  try {
    tabulor::xlsx::detail::fuzz_read(data, size,
                                     [&](const std::string& name, std::span<const tabulor::xlsx::CellValue> row) {
                                       if (!writer) {
                                         writer.emplace(folder.path / "out.xlsx", name);
                                       } else if (name != sheet) {
                                         writer->add_sheet(name);
                                       }
                                       sheet = name;
                                       if (writer->rows_in_sheet() < kRowsWritten) writer->append_row(row);
                                     });
    if (writer) writer->save();
  } catch (const tabulor::xlsx::Error&) {
  }
  return 0;
}
