// The modules around the driver: its own (libtcpmsg.so / tcpmsg.dll), which
// it holds while the link library runs, and the link library it was bound to
// at load, whose optional exports it looks up at run time.
//
// None of these calls runs a link library operation or waits on another
// thread. All are safe on any thread.

#ifndef TCPMSG_PLATFORM_MODULES_H_
#define TCPMSG_PLATFORM_MODULES_H_

namespace tcpmsg {
namespace platform {

// While the link library runs, its I/O thread calls the driver's reception
// callbacks at any moment. A host that unloaded the driver without closing it
// would leave that thread running code that is no longer mapped. So from the
// open that starts the link library until the close that stops it, the
// driver keeps one reference of its own to its module: an unload by the host
// then leaves the driver, and the link library it needs, loaded and working.
//
// HoldOwnModule takes the reference unless it is held already: however many
// opens come before a close, the driver holds at most one. Where the module
// cannot be found, nothing is held and nothing is reported.
void HoldOwnModule();

// Drops the reference taken by HoldOwnModule, if one is held. The host's own
// reference, which it holds while it calls the driver, keeps the module
// mapped until the caller has returned.
void ReleaseOwnModule();

// The address of the export `name` of the link library whose operations the
// driver calls, found by name in the loaded library (never through the
// driver's import table, which stays as the platform's own library needs
// it), or null when that library lacks it. The library stays loaded as long
// as the driver, so the address does too.
void* FindLinkExport(const char* name);

}  // namespace platform
}  // namespace tcpmsg

#endif  // TCPMSG_PLATFORM_MODULES_H_
