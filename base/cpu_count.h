// The number of CPUs the process may run on, for sizing pools of threads.
#pragma once

namespace uploader::base {

// The CPUs in the calling thread's affinity mask (what `taskset` or a container's CPU set
// allows), at least 1; 1 when the mask cannot be read.
unsigned AvailableCpus();

}  // namespace uploader::base
