#include "xlsx/number_format.h"

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace tabulor::xlsx {

namespace {

// Codes are few (a workbook has tens of them) and almost all are known after the first
// workbooks: looking one up shares the lock, only a new code takes it alone, so that the
// reading threads of thousands of small workbooks, each interning its codes as it loads
// its styles, do not queue for it.
struct FormatTable {
  std::shared_mutex mutex;
  std::deque<std::string> codes;  // a deque keeps the texts in place as it grows
  std::unordered_map<std::string_view, FormatId> ids;
};

FormatTable& table() {
  static FormatTable t;
  return t;
}

}  // namespace

FormatId custom_format(std::string_view code) {
  FormatTable& t = table();
  {
    const std::shared_lock lock(t.mutex);
    if (const auto it = t.ids.find(code); it != t.ids.end()) return it->second;
  }
  const std::lock_guard lock(t.mutex);
  if (const auto it = t.ids.find(code); it != t.ids.end()) return it->second;
  const std::string& kept = t.codes.emplace_back(code);
  const FormatId id = kFirstCustomFormat + static_cast<FormatId>(t.codes.size() - 1);
  t.ids.emplace(std::string_view(kept), id);
  return id;
}

std::string_view custom_format_code(FormatId id) {
  if (id < kFirstCustomFormat) return {};
  FormatTable& t = table();
  const std::shared_lock lock(t.mutex);
  const std::size_t i = id - kFirstCustomFormat;
  return i < t.codes.size() ? std::string_view(t.codes[i]) : std::string_view();
}

}  // namespace tabulor::xlsx
