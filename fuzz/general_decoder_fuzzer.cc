// The companion's reader (libarchive) of every other archive.
#include "fuzz/extractor_harness.h"
