// The busy flag and the starting of the two jobs on worker threads.
#pragma once

#include <atomic>

namespace tabulor::jobs {

// 1 while a merge or a conversion runs, 0 otherwise. Written by the jobs, read by the
// job buttons, the close handler and the self-update.
extern std::atomic<int> g_working;

}  // namespace tabulor::jobs
