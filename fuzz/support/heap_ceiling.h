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
// no code for it; one whose result is large by right declares its size, and
// one whose input is not the bytes it was given (an archive counts what was
// inflated from the parts read) declares that.
//
// Past the ceiling the input is run again with a trap at the ceiling, so the
// report's stack is that of the allocation that crossed it.
//
// How near an input comes to the ceiling is also coverage: each run marks
// libFuzzer's extra counters with the peak as a share of the ceiling and
// the peak per input byte, each in steps of a quarter of a power of two. An
// input that holds more than any before it is kept, so a mutation that
// repeats or nests a little more is built on until it crosses a limit, or
// the ceiling.
#pragma once

#include <cstddef>

namespace korvel::fuzz {

// Adds to the output the current input may hold on top of the ceiling (the
// text a document target got back, at its capacity).
void declare_output(std::size_t bytes);

// The input the current run's ceiling counts, when it is more than the
// bytes the target was given (the largest declared stands).
void declare_input(std::size_t bytes);

}  // namespace korvel::fuzz
