// A library that offers only two of the driver's entry points, standing in
// for a wrong or outdated driver file in the loading tests.

#define PARTIAL_API extern "C" __attribute__((visibility("default")))

PARTIAL_API int UDrvOpen(unsigned, const void*, char* version, int* status) {
  if (version != nullptr) version[0] = '\0';
  if (status != nullptr) *status = 0;
  return 1;
}

PARTIAL_API int UDrvClose(void) { return 0; }
