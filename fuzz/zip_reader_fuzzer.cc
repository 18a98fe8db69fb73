// PKUNZIP.EXE's own reader of the common archive (stored and deflated members).
#include "fuzz/extractor_harness.h"
