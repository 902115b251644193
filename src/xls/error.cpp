#include "xls/error.h"

namespace tabulor::xls {

const char* fault_name(Error::Fault fault) {
  using F = Error::Fault;
  switch (fault) {
    case F::Io: return "Io";
    case F::Folder: return "Folder";
    case F::EmptyFile: return "EmptyFile";
    case F::NotCompoundFile: return "NotCompoundFile";
    case F::BadHeader: return "BadHeader";
    case F::SectorOutOfRange: return "SectorOutOfRange";
    case F::ChainCycle: return "ChainCycle";
    case F::SharedSector: return "SharedSector";
    case F::Truncated: return "Truncated";
    case F::BadDirectory: return "BadDirectory";
    case F::NoWorkbookStream: return "NoWorkbookStream";
    case F::EncryptedPackage: return "EncryptedPackage";
    case F::NoBof: return "NoBof";
    case F::Unsupported: return "Unsupported";
    case F::FilePass: return "FilePass";
    case F::BadRecord: return "BadRecord";
    case F::BadSheetOffset: return "BadSheetOffset";
    case F::TooManyRows: return "TooManyRows";
    case F::TooManyColumns: return "TooManyColumns";
    case F::NotText: return "NotText";
  }
  return "?";
}

namespace {
std::string summary(Error::Fault fault, const std::string& file, const std::string& stream, const std::string& detail,
                    std::uint64_t offset) {
  std::string s = file + ": " + fault_name(fault);
  if (!stream.empty()) s += " in " + stream;
  s += " at " + std::to_string(offset);
  if (!detail.empty()) s += " (" + detail + ")";
  return s;
}
}  // namespace

Error::Error(Fault fault, std::string file, std::string stream, std::string detail, std::uint64_t offset,
             std::uint64_t index, std::uint64_t count)
    : std::runtime_error(summary(fault, file, stream, detail, offset)),
      fault_(fault),
      file_(std::move(file)),
      stream_(std::move(stream)),
      detail_(std::move(detail)),
      offset_(offset),
      index_(index),
      count_(count) {}

}  // namespace tabulor::xls
