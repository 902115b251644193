// xlsx_dump [--no-texts] FILE...: the values our reader sees, as JSON lines (see dump.h).
#include <iostream>
#include <string_view>

#include "dump.h"
#include "xlsx/error.h"

int main(int argc, char** argv) {
  int rc = 0;
  bool texts = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--no-texts") {
      texts = false;
      continue;
    }
    try {
      tabulor::xlsx::testing::dump_workbook(argv[i], std::cout, texts);
    } catch (const tabulor::xlsx::Error& e) {
      std::cout << "{\"error\": " << static_cast<int>(e.kind()) << "}\n";
      std::cerr << argv[i] << ": " << e.what() << "\n";
      rc = 1;
    }
  }
  return rc;
}
