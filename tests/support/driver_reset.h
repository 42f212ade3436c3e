// Puts the driver back into its state at load, for tests that load it once
// and run many cases. The driver itself never frees a station record, so
// this lives with the tests and is never linked into the shipped driver.

#ifndef TCPMSG_TESTS_SUPPORT_DRIVER_RESET_H_
#define TCPMSG_TESTS_SUPPORT_DRIVER_RESET_H_

namespace tcpmsg {

// Destroys every record and its queue, clears blocks held for connections
// being made, zeroes the configuration, the current header, the current
// station and the write start tick. No link library call is made: connection
// handles the records held are simply forgotten.
void ResetDriverForTest();

}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_SUPPORT_DRIVER_RESET_H_
