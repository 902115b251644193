#include "jobs/jobs.h"

namespace tabulor::jobs {

std::atomic<int> g_working{0};

}  // namespace tabulor::jobs
