// What LibreOffice instances leave behind when they end badly, and the names that let a
// later run tell those leftovers from files in use: every name made here carries the id
// of the process that made it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tabulor::office {

// A name no other instance or file of this process uses: the process id and 64 random bits.
std::string unique_token();

// The prefix of the profile folders of the instances, "tabulor-libreoffice-<pid>-...".
inline constexpr const char* kProfilePrefix = "tabulor-libreoffice-";

// The socket of the pipe named pipe_name ("OSL_PIPE_<uid>_<pipe_name>" in the pipe folders).
std::string pipe_socket_name(const std::string& pipe_name);

// The folders where LibreOffice makes the socket of its pipe: "/tmp", and the temporary
// folder when that is another one.
std::vector<std::filesystem::path> pipe_folders();

// What instances of a program that was killed left behind: the sockets of their pipes and
// their profile folders under profile_parent, whose names carry the process id of the
// program that made them. Those of programs still running are kept.
void remove_what_ended_programs_left(const std::filesystem::path& profile_parent);

// The files LibreOffice makes beside a workbook it stores: its lock file of the name and
// the temporary files "lu*.tmp" it writes through. Removed after a store that failed
// (an ended instance leaves them); only temporary files made since the store began.
void remove_store_leftovers(const std::filesystem::path& stored, std::filesystem::file_time_type since);

}  // namespace tabulor::office
