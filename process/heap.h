#pragma once

// Sets the allocator up for a process that runs all day through bursts of documents of up to
// megabytes: what a burst took goes back to the system once it is through.
void keepHeapSmall();
// Gives the system back what the heap holds free, once a burst is through.
void giveBackMemory();
