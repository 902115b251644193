#include "merge/result_rows.h"

#include "merge/merge_texts.h"

namespace tabulor::merge {

void begin_next_result_sheet(xlsx::Writer& writer) {
  writer.add_sheet(std::string(kResultSheetName) + std::to_string(writer.sheets() + 1));
}

}  // namespace tabulor::merge
