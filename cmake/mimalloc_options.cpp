// Linked into each program that uses mimalloc. A large company's books are millions of small nodes: taken
// from the system in 2 MiB pages they cost a fraction of the page faults (opening 1 000 000 entry lines went
// from about 15 s to 10 s). MIMALLOC_LARGE_OS_PAGES in the environment still decides when it is set.
#include <mimalloc.h>

#include <cstdlib>

namespace {
[[maybe_unused]] const bool kLargePages = [] {
  if (!std::getenv("MIMALLOC_LARGE_OS_PAGES")) mi_option_enable(mi_option_large_os_pages);
  return true;
}();
}  // namespace
