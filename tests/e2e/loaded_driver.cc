// What LeakSanitizer must not count in programs that unload the driver.
//
// The driver never frees its station records, and the link library keeps
// its service for the life of the process: both become unreachable, not
// lost by mistake, once a real unload unmaps the module that pointed to
// them. Every such block is allocated inside a call made through
// LoadedDriver; the same code runs leak-checked in the tests that never
// unload.

#if !defined(_WIN32)
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {
  return "leak:tcpmsg::test::LoadedDriver::\n";
}
#endif
