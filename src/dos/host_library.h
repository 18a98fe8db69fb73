// Shared libraries of the host, loaded when a program first needs them rather than
// at its start, so a program that rarely needs a large library does not pay for
// loading it on every run.
#ifndef ZANDREL_DOS_HOST_LIBRARY_H_
#define ZANDREL_DOS_HOST_LIBRARY_H_

namespace zandrel::dos {

// Loads the host library `name` (a file name such as "libz.so.1", looked up the way
// the host's loader looks names up) with every symbol bound at once; null when the
// host has no such library or cannot load it. A library stays loaded.
void* LoadHostLibrary(const char* name);

// The address of `symbol` in a loaded library; null when it has none.
void* HostLibrarySymbol(void* library, const char* symbol);

}  // namespace zandrel::dos

#endif  // ZANDREL_DOS_HOST_LIBRARY_H_
