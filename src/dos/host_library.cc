/*
 * Wraps dlopen and dlsym; RTLD_LOCAL keeps a library's symbols from satisfying later libraries'
 * references.
 */
#include "dos/host_library.h"

#include <dlfcn.h>

namespace zandrel::dos {

void* LoadHostLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* HostLibrarySymbol(void* library, const char* symbol) { return dlsym(library, symbol); }

}  // namespace zandrel::dos
