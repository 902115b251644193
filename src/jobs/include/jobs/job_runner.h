// The runner of the two jobs: it owns the busy flag and the thread a job runs on. A job
// button claims the flag on the Tk thread before it reads the window, so two quick clicks
// never start two jobs and a second job never starts while the first one's option boxes
// are still shown; the claim is then handed to the job, which keeps it until its thread
// has finished with the window.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "jobs/job_window.h"

namespace tabulor::jobs {

// The busy message of the two job buttons (an information box).
inline constexpr const char* kBusyTitle = "Message:";
inline constexpr const char* kBusyMessage = "有处理任务未完成,如需强行停止,请重启软件!";
// Title of the box that reports a failure no step of a job handled.
inline constexpr const char* kErrorTitle = "Err Message:";

// A job body. It runs on the runner's thread, reports through the window it was given and
// polls the stop token at file boundaries and every few thousand rows.
using Job = std::function<void(std::stop_token)>;

class JobRunner {
 public:
  // window must outlive the runner.
  explicit JobRunner(JobWindow& window);
  // Asks a running job to stop and waits for its thread (see stop_and_join).
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // The busy flag while it is held; released when dropped, unless handed to start().
  class Claim {
   public:
    Claim(Claim&& other) noexcept : runner_(std::exchange(other.runner_, nullptr)) {}
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    ~Claim() {
      if (runner_ != nullptr) runner_->busy_.store(false);
    }

   private:
    friend class JobRunner;
    explicit Claim(JobRunner& runner) : runner_(&runner) {}
    JobRunner* runner_;
  };

  // Claims the busy flag in one atomic step. When a job holds it, shows the busy message
  // and returns nullopt. Called by the job buttons on the Tk thread.
  std::optional<Claim> claim();

  // Runs job on the runner's thread with the claim. The flag is released when the job has
  // returned or thrown and the progress bar has been emptied, whatever the way out. An
  // exception the job lets out is shown in an error box "Err Message:" with its reason,
  // and the flag is released only after the box is closed; WindowGone just ends the job.
  // False when no thread could be started (the reason has been shown, the flag released).
  bool start(Claim claim, Job job);

  // True from a successful claim until its job has finished with the window.
  bool busy() const { return busy_.load(); }

  // Asks a running job to stop and returns at once; the job ends at its next stop point.
  // On the Tk thread.
  void request_stop();

  // Asks a running job to stop and waits until its thread has ended. Never call it on the
  // Tk thread while the window exists: the job may be waiting for the Tk thread.
  void stop_and_join();

 private:
  void run(const Claim& claim, const Job& job, std::stop_token stop);

  JobWindow& window_;
  std::atomic<bool> busy_{false};
  std::jthread thread_;
};

}  // namespace tabulor::jobs
