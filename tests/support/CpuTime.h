#pragma once
// CPU time (user plus system) used so far, in seconds.

#include <optional>

#include <sys/types.h>

namespace testsupport {

// This process, all its threads.
double ProcessCpuSeconds();
// The calling thread.
double ThreadCpuSeconds();
// Another process (from /proc/<pid>/stat, clock ticks); nullopt when it is
// gone or cannot be read.
std::optional<double> ProcessCpuSeconds(pid_t pid);

} // namespace testsupport
