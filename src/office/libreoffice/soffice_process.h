// One soffice process for one application object: started headless with a private
// profile folder, listening on a private named pipe, under a guardian that ends the whole
// process group should this program end without stopping it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace tabulor::office {

// A file URL for an absolute path, every byte outside the unreserved set percent-encoded,
// so the URL does not depend on either process's locale.
std::string file_url(const std::filesystem::path& path);

class SofficeProcess {
 public:
  // Makes the profile folder under profile_parent (the temporary folder when empty),
  // first removing what killed programs left there, and starts program_dir's soffice.
  // Throws Error when either fails, leaving nothing behind.
  SofficeProcess(const std::filesystem::path& program_dir, const std::filesystem::path& profile_parent);
  ~SofficeProcess();  // end(false)
  SofficeProcess(const SofficeProcess&) = delete;
  SofficeProcess& operator=(const SofficeProcess&) = delete;

  // The name of the pipe it accepts UNO connections on.
  const std::string& pipe_name() const { return pipe_name_; }

  // Whether the process has exited; reaps it when it has.
  bool exited();
  // Whether it has been reaped (by exited() or end()), without looking again.
  bool reaped();

  // Kills the whole process group at once, from any thread. The process is reaped by
  // exited() or end() on the owner's thread. The lock keeps the kill off a process id
  // that has been reaped and may be reused.
  void kill_group();

  // Waits for the process to end (for a while first when graceful: it has been asked to
  // terminate), stops its process group by force when it does not, and removes the pipe's
  // socket and the profile folder. Nothing is left to do afterwards.
  void end(bool graceful);

 private:
  void make_profile_dir(const std::filesystem::path& parent_hint);
  void spawn(const std::filesystem::path& program_dir);
  void remove_pipe_socket();

  std::filesystem::path profile_dir_;
  std::string pipe_name_;
  std::mutex mutex_;  // guards pid_ against kill_group() from another thread
  pid_t pid_ = 0;
  int guard_fd_ = -1;  // the guardian's pipe, closed once the instance has ended
};

}  // namespace tabulor::office
