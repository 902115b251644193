/*
 * Adds result worksheets, named from the writer's sheet count.
 */
#include "merge/result_rows.h"

#include "merge/merge_texts.h"

namespace tabulor::merge {

// The count excludes the new sheet.
void begin_next_result_sheet(xlsx::Writer& writer) { writer.add_sheet(result_sheet_name(writer.sheets())); }

}  // namespace tabulor::merge
