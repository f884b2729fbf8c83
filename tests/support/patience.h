// How long a test waits for what must happen.
#pragma once

namespace parvex::test {

// The deadline of a wait for something that must happen (an answer, a
// signal, a process's end): long enough that only a fault (a hang, a lost
// event) runs out of it, however busy the machine is.
inline constexpr int kPatienceMs = 30000;

}  // namespace parvex::test
