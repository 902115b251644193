// A program for the process tests: writes the arguments after the first to the file the
// first one names, each as <argument>, so that the test sees exactly what arrived.
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace {

int run(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  std::ofstream out(tabulor::platform::path_from_utf8(args[1]), std::ios::binary);
  for (std::size_t i = 2; i < args.size(); ++i) out << '<' << args[i] << '>';
  return out ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(tabulor::platform::utf8_arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
