// Every target runs under a heap ceiling: what one input holds at its peak,
// beyond what was live before it, stays within
//
//     k x input bytes + the output it declared + a constant
//
// (k = 2 and 8 MiB unless KORVEL_FUZZ_HEAP_K and KORVEL_FUZZ_HEAP_SLACK_MIB
// say otherwise), so a reader that grows far past its input is a finding
// even where the process' memory limit never bites. The count comes from
// the sanitizer's allocation hooks and the check wraps the target's entry
// point at link time (-Wl,--wrap=LLVMFuzzerTestOneInput), so a target needs
// no code for it; one whose result is large by right declares its size.
//
// Past the ceiling the input is run again with a trap at the ceiling, so the
// report's stack is that of the allocation that crossed it.
#pragma once

#include <cstddef>

namespace korvel::fuzz {

// Adds to the output the current input may hold on top of the ceiling (the
// text a document target got back, at its capacity).
void declare_output(std::size_t bytes);

}  // namespace korvel::fuzz
