// The busy flag and the starting of the two jobs on worker threads.
#pragma once

#include <atomic>
#include <functional>

#include "jobs/window_access.h"

namespace tabulor::jobs {

// 1 while a merge or a conversion runs, 0 otherwise. Written by the jobs, read by the
// job buttons, the close handler and the self-update.
extern std::atomic<int> g_working;

// The busy message of the two job buttons (an information box).
inline constexpr const char* kBusyTitle = "Message:";
inline constexpr const char* kBusyMessage = "有处理任务未完成,如需强行停止,请重启软件!";
// Title of the box that reports a failure no step of a job handled.
inline constexpr const char* kErrorTitle = "Err Message:";

// Called on the Tk thread by the two job buttons. When the busy flag can be claimed
// (0 -> 1 in one atomic step, so two quick clicks never start two jobs) the worker runs
// on a new thread through vornkit::create_thread and true is returned. Otherwise the busy
// message is shown and nothing starts.
//
// The flag is put back to 0 when the worker returns or throws, whatever the way out.
// Workers started here leave the flag alone: a worker that resets it itself opens a short
// gap before its thread ends in which a new job could start and then see the flag cleared
// under it. An exception the worker lets out is shown in an error box "Err Message:"
// with its reason, and the flag is reset only after the box is closed; WindowGone just
// ends the job. `window` must outlive the worker (it is the program's main window).
bool start_job(WindowAccess& window, std::function<void()> worker);

}  // namespace tabulor::jobs
