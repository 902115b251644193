
ttk::frame .f -padding [::tabulor::px 14 4 14 6]
pack .f -fill both -expand 1
grid columnconfigure .f 0 -weight 1

# Folders: click a path box to choose.
ttk::labelframe .f.folders -text " 文件夹（单击路径选择） "
ttk::label .f.folders.srcCaption -text "Excel文件所在文件夹："
ttk::label .f.folders.lblSrcFolder -style Path.TLabel -cursor hand2 -anchor w -width 1
ttk::label .f.folders.saveCaption -text "合并结果保存文件夹："
ttk::label .f.folders.lblSaveFolder -style Path.TLabel -cursor hand2 -anchor w -width 1
grid .f.folders.srcCaption .f.folders.lblSrcFolder -sticky w -pady [::tabulor::px 2 1]
grid .f.folders.saveCaption .f.folders.lblSaveFolder -sticky w -pady [::tabulor::px 3 1]
grid configure .f.folders.lblSrcFolder .f.folders.lblSaveFolder -sticky ew
grid columnconfigure .f.folders 1 -weight 1

# Which sheets of each workbook.
ttk::labelframe .f.sheets -text " 合并哪些Sheet "
ttk::radiobutton .f.sheets.rbtnAllSht -text 所有Sheet -value 所有Sheet -variable sVarSelSht
ttk::radiobutton .f.sheets.rbtnNthSht -text 指定第N个Sheet -value 指定第N个Sheet -variable sVarSelSht
ttk::label .f.sheets.nCaption -text "N ="
ttk::spinbox .f.sheets.sboxShtNum -from 1 -to 9999 -increment 1 -width 6
ttk::radiobutton .f.sheets.rbtnNamedSht -text 指定名称Sheet -value 指定名称Sheet -variable sVarSelSht
ttk::entry .f.sheets.entryShtName -width 26
grid .f.sheets.rbtnAllSht .f.sheets.rbtnNthSht .f.sheets.nCaption .f.sheets.sboxShtNum \
     .f.sheets.rbtnNamedSht .f.sheets.entryShtName -sticky w
grid configure .f.sheets.rbtnNthSht .f.sheets.rbtnNamedSht -padx [::tabulor::px 36 4]
grid configure .f.sheets.nCaption -padx [::tabulor::px 0 4]

# Which cells of each sheet.
ttk::labelframe .f.cells -text " 合并哪些单元格 "
ttk::radiobutton .f.cells.rbtnAllCells -text 所有已使用单元格 -value 所有已使用单元格 -variable sVarCellSel
ttk::radiobutton .f.cells.rbtnCellRanges -text 单元格区域 -value 单元格区域 -variable sVarCellSel
ttk::entry .f.cells.entryCellRange -width 36
ttk::label .f.cells.hint -text "例如 A1:C3,E:F,2:40（多个区域用逗号分隔）" -style Hint.TLabel
grid .f.cells.rbtnAllCells .f.cells.rbtnCellRanges .f.cells.entryCellRange .f.cells.hint -sticky w
grid configure .f.cells.rbtnCellRanges -padx [::tabulor::px 36 4]
grid configure .f.cells.hint -padx [::tabulor::px 10 0]

# How the rows are laid out. Two rows of check buttons; the gaps between the columns are
# narrower than elsewhere so that both rows fit the window's width at every density.
ttk::labelframe .f.options -text " 合并方式 "
ttk::checkbutton .f.options.cbtnAddFileNameCol -text 添加文件名列 -variable bVarAddFileNameCol
ttk::checkbutton .f.options.cbtnAddSheetNameCol -text 添加Sheet名列 -variable bVarAddSheetNameCol
ttk::checkbutton .f.options.cbtnSheetHeader -text "有表头（只保留一份），表头行数" -variable bVarSheetHeader
ttk::spinbox .f.options.sboxSheetHeader -from 1 -to 9999 -increment 1 -width 5 -textvariable sVarSheetHeaderNum
ttk::checkbutton .f.options.cbtnRangesCol -text 每个Sheet合并为一行 -variable bVarRangesCol
ttk::checkbutton .f.options.cbtnMergeTransverse -text 横向合并（左右并排） -variable bVarMergeTransverse
grid .f.options.cbtnAddFileNameCol .f.options.cbtnAddSheetNameCol .f.options.cbtnSheetHeader \
     .f.options.sboxSheetHeader .f.options.cbtnRangesCol .f.options.cbtnMergeTransverse -sticky w
grid configure .f.options.cbtnAddSheetNameCol .f.options.cbtnSheetHeader \
     .f.options.cbtnRangesCol .f.options.cbtnMergeTransverse -padx [::tabulor::px 18 0]
grid configure .f.options.sboxSheetHeader -padx [::tabulor::px 4 0]
# Depends on the header rows, so it stands under their check button.
ttk::checkbutton .f.options.cbtnAlignByHeader -text 按表头名称对齐列 -variable bVarAlignByHeader
grid x x .f.options.cbtnAlignByHeader -sticky w -padx [::tabulor::px 18 0] -columnspan 2
# Which kinds of file the merge lists: .xlsx alone, or also .xlsm/.xltx/.xltm, .xls and .csv.
ttk::checkbutton .f.options.cbtnAllKinds -text 同时合并xls/xlsm/csv -variable bVarAllKinds
grid .f.options.cbtnAllKinds -row 1 -column 4 -sticky w -padx [::tabulor::px 18 0]
# Where each row comes from, under the name columns they extend: the source row's number,
# and the file's path below the source folder in the file-name column.
ttk::checkbutton .f.options.cbtnAddRowNumber -text 添加原行号列 -variable bVarAddRowNumber
ttk::checkbutton .f.options.cbtnFileNameWithFolder -text 文件名含子文件夹 -variable bVarFileNameWithFolder
grid .f.options.cbtnAddRowNumber -row 1 -column 0 -sticky w
grid .f.options.cbtnFileNameWithFolder -row 1 -column 1 -sticky w -padx [::tabulor::px 18 0]
# The account of every file found, as a sheet after the result's.
ttk::checkbutton .f.options.cbtnReport -text 生成合并清单 -variable bVarReport
grid .f.options.cbtnReport -row 1 -column 5 -sticky w -padx [::tabulor::px 18 0]

# The two jobs, the notice of the version check and the usage notes.
ttk::frame .f.actions
ttk::button .f.actions.btnMerge -text 开始合并 -style Job.TButton
ttk::button .f.actions.btnXlsToXlsx -text xls批量转xlsx -style Job.TButton
ttk::label .f.actions.lblSerExplain -text "" -anchor e
ttk::label .f.actions.lblExplain -text 必读说明 -style Link.TLabel -cursor hand2
grid .f.actions.btnMerge .f.actions.btnXlsToXlsx .f.actions.lblSerExplain .f.actions.lblExplain -sticky w
grid configure .f.actions.btnXlsToXlsx -padx [::tabulor::px 12 0]
grid configure .f.actions.lblSerExplain -sticky ew -padx [::tabulor::px 12 12]
grid columnconfigure .f.actions 2 -weight 1

# Status line and progress of the running job.
ttk::frame .f.status
ttk::label .f.status.caption -text "状态："
ttk::label .f.status.lblShowFilePath -style Status.TLabel -anchor w -width 1
ttk::progressbar .f.status.pbarProgress -mode determinate -orient horizontal -length [::tabulor::px 200] -maximum 1 -value 0
grid .f.status.caption .f.status.lblShowFilePath .f.status.pbarProgress -sticky w
grid configure .f.status.lblShowFilePath -sticky ew
grid configure .f.status.pbarProgress -padx [::tabulor::px 12 0]
grid columnconfigure .f.status 1 -weight 1

grid .f.folders -sticky ew -pady [::tabulor::px 0 4]
grid .f.sheets -sticky ew -pady [::tabulor::px 4]
grid .f.cells -sticky ew -pady [::tabulor::px 4]
grid .f.options -sticky ew -pady [::tabulor::px 4]
grid .f.actions -sticky ew -pady [::tabulor::px 6 4]
grid .f.status -sticky ew -pady [::tabulor::px 4 0]
