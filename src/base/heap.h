#pragma once
// The process's heap policy.

namespace osk {

// Keeps memory that a compile frees inside the process instead of handing it back to the system
// at once: a server compiles the same program again on every edit, and giving back and faulting in
// a heavy compile's hundred megabytes each time costs more than much of the compile's own work.
// What stays held is bounded (a few hundred megabytes of free heap); the rest is returned.
void KeepFreedHeap();

// Gives the heap's free memory back to the system now: after a whole program's context was
// dropped (a full compile replaced it), the next edits need far less than it held.
void ReturnFreedHeap();

}  // namespace osk
