// xlsx_dump FILE...: the values our reader sees, as JSON lines (see dump.h).
#include <iostream>

#include "dump.h"
#include "xlsx/error.h"

int main(int argc, char** argv) {
  int rc = 0;
  for (int i = 1; i < argc; ++i) {
    try {
      tabulor::xlsx::testing::dump_workbook(argv[i], std::cout);
    } catch (const tabulor::xlsx::Error& e) {
      std::cout << "{\"error\": " << static_cast<int>(e.kind()) << "}\n";
      std::cerr << argv[i] << ": " << e.what() << "\n";
      rc = 1;
    }
  }
  return rc;
}
