#include "heap.h"

// The Windows heap needs neither: it maps the large blocks of a burst by themselves and gives
// them back to the system as they are freed.
void keepHeapSmall() {}

void giveBackMemory() {}
