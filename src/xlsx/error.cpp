/*
 * Builds the errors of the reader and the writer, and the one-line text that what() returns. The
 * factories first pass the constructor a detail made for that line, then set the fields that
 * belong to one fault only. The name functions supply the fixed words that go into the text.
 */
#include "xlsx/error.h"

namespace tabulor::xlsx {

namespace {

// Joins the fields that are present, as in "a.xlsx: sheet1.xml: B7: UnknownSharedString 12/10" for
// index 12 of 10 strings. The numbers are left out only when both are 0, so index 0 of 3 still
// shows as 0/3.
std::string summary(Error::Fault fault, const std::string& file, const std::string& part, const std::string& cell,
                    const std::string& detail, std::uint64_t index, std::uint64_t count) {
  std::string s = file;
  if (!part.empty()) s += ": " + part;
  if (!cell.empty()) s += ": " + cell;
  s += ": ";
  s += fault_name(fault);
  if (index || count) s += " " + std::to_string(index) + "/" + std::to_string(count);
  if (!detail.empty()) s += " (" + detail + ")";
  return s;
}

}  // namespace

// The base class is initialized before the members, so summary reads the strings before they are
// moved away.
Error::Error(Kind kind, Fault fault, std::string file, std::string part, std::string cell, std::string detail,
             std::uint64_t index, std::uint64_t count)
    : std::runtime_error(summary(fault, file, part, cell, detail, index, count)),
      kind_(kind),
      fault_(fault),
      file_(std::move(file)),
      part_(std::move(part)),
      cell_(std::move(cell)),
      detail_(std::move(detail)),
      index_(index),
      count_(count) {}

// The archive's name becomes the file and its member the part. The zip error is also copied whole,
// so callers can examine it beyond its message.
Error Error::from_archive(Kind kind, const zip::ZipError& archive_error) {
  Error e(kind, Fault::Archive, archive_error.archive(), archive_error.member(), {}, archive_error.what());
  e.archive_error_ = archive_error;
  return e;
}

// what() is fixed at construction, so the constructor gets the fault's name and the detail
// together, and detail_ is then set back to the bare text. MismatchedEndTag with detail "row"
// shows "(MismatchedEndTag row)" in what(), while detail() returns "row".
Error Error::malformed_xml(std::string file, std::string part, XmlFault what, std::string detail) {
  Error e(Kind::BadXml, Fault::NotWellFormed, std::move(file), std::move(part), {},
          detail.empty() ? xml_fault_name(what) : std::string(xml_fault_name(what)) + " " + detail);
  e.xml_fault_ = what;
  e.detail_ = std::move(detail);
  return e;
}

// As in malformed_xml, the joined text serves what() alone, and the step, detail and system
// message are kept apart for callers. ReplaceTarget with the message "access denied" and no detail
// gives "ReplaceTarget: access denied". The moves come last because the joined text is made from
// the same strings.
Error Error::write_failed(Kind kind, std::string file, WriteStep step, std::string system_message, std::string detail) {
  std::string summary_detail = write_step_name(step);
  if (!detail.empty()) summary_detail += " " + detail;
  if (!system_message.empty()) summary_detail += ": " + system_message;
  Error e(kind, Fault::WriteFailed, std::move(file), {}, {}, summary_detail);
  e.write_step_ = step;
  e.detail_ = std::move(detail);
  e.system_message_ = std::move(system_message);
  return e;
}

// The switch has no default, so a compiler can warn when a new enumerator lacks its case. The
// names are string literals, valid for the whole run, and callers never free them.
const char* xml_fault_name(Error::XmlFault what) {
  using X = Error::XmlFault;
  switch (what) {
    case X::None: return "None";
    case X::TokenTooLong: return "TokenTooLong";
    case X::EmptyTagName: return "EmptyTagName";
    case X::BadEndTag: return "BadEndTag";
    case X::MismatchedEndTag: return "MismatchedEndTag";
    case X::BadTag: return "BadTag";
    case X::EmptyAttributeName: return "EmptyAttributeName";
    case X::AttributeWithoutValue: return "AttributeWithoutValue";
    case X::UnquotedAttributeValue: return "UnquotedAttributeValue";
    case X::ElementAfterRoot: return "ElementAfterRoot";
    case X::NestedTooDeep: return "NestedTooDeep";
    case X::UnclosedElement: return "UnclosedElement";
    case X::NoRootElement: return "NoRootElement";
    case X::TextOutsideRoot: return "TextOutsideRoot";
    case X::CutInTag: return "CutInTag";
    case X::UnknownDeclaration: return "UnknownDeclaration";
    case X::CutInCommentOrCdata: return "CutInCommentOrCdata";
    case X::CdataOutsideRoot: return "CdataOutsideRoot";
    case X::BadEntity: return "BadEntity";
    case X::BadEntityInAttribute: return "BadEntityInAttribute";
  }
  // Reached only by a value that matches no case, such as a number cast to the enum.
  return "Unknown";
}

// write_failed puts this name at the front of its summary, so renaming a step here changes what()
// as well.
const char* write_step_name(Error::WriteStep step) {
  using W = Error::WriteStep;
  switch (step) {
    case W::None: return "None";
    case W::CreateFile: return "CreateFile";
    case W::WriteFile: return "WriteFile";
    case W::Compress: return "Compress";
    case W::AlreadyFinished: return "AlreadyFinished";
    case W::ForeignRow: return "ForeignRow";
    case W::LateRepeat: return "LateRepeat";
    case W::ReplaceTarget: return "ReplaceTarget";
    case W::SpillFile: return "SpillFile";
    case W::OutOfMemory: return "OutOfMemory";
  }
  return "Unknown";
}

// Every summary contains this name, whichever way the Error was made. A new fault needs its case
// here, or what() would show "Unknown" for it.
const char* fault_name(Error::Fault fault) {
  using F = Error::Fault;
  switch (fault) {
    case F::Archive: return "Archive";
    case F::NotAZip: return "NotAZip";
    case F::EmptyFile: return "EmptyFile";
    case F::CompoundDocument: return "CompoundDocument";
    case F::PasswordProtected: return "PasswordProtected";
    case F::Folder: return "Folder";
    case F::BadUtf16: return "BadUtf16";
    case F::NotWellFormed: return "NotWellFormed";
    case F::DoctypeOrEntity: return "DoctypeOrEntity";
    case F::MissingRelationships: return "MissingRelationships";
    case F::NoWorkbookPart: return "NoWorkbookPart";
    case F::MissingSharedStrings: return "MissingSharedStrings";
    case F::MissingSheetPart: return "MissingSheetPart";
    case F::NoSuchSheet: return "NoSuchSheet";
    case F::BadSharedStringIndex: return "BadSharedStringIndex";
    case F::UnknownSharedString: return "UnknownSharedString";
    case F::BadDate: return "BadDate";
    case F::BeyondTheSheet: return "BeyondTheSheet";
    case F::PartTooLarge: return "PartTooLarge";
    case F::SharedSheetPart: return "SharedSheetPart";
    case F::WriteFailed: return "WriteFailed";
    case F::TooManyRows: return "TooManyRows";
    case F::TooManyColumns: return "TooManyColumns";
    case F::TextTooLong: return "TextTooLong";
  }
  return "Unknown";
}

}  // namespace tabulor::xlsx
