// Threads of the library that keep its code loaded while they run.
//
// A host may unload the link library (with the driver that needs it) at any
// moment outside an open..close span, also while a thread of ours is still
// at work: a trace writer with lines to write, a name lookup blocked in the
// system resolver, a writer blocked inside a write that does not return. No
// such thread may ever return into code that is no longer mapped, and none
// of them can be stopped at will. So each holds the module from before it
// starts until after its last instruction of ours, and gives it back in a
// way that runs none of our code afterwards:
//
//  - Windows: a counted reference (GetModuleHandleEx, as LoadLibrary takes
//    one), given back by FreeLibraryAndExitThread, which unloads the DLL,
//    if that was the last reference, after the thread has left it.
//  - Linux (glibc): a thread_local object of this module with a destructor.
//    glibc counts, per module, the threads that still have such a
//    destructor to run, and dlclose leaves a module whose count is above
//    zero mapped (elf/dl-close.c, l_tls_dtor_count); the count drops in
//    glibc after the destructor has run, at the thread's very end. The
//    module is then unmapped by the next dlclose in the process. Until the
//    new thread has registered that destructor, a reference taken by the
//    starting thread (dlopen with RTLD_NOLOAD, on a caller's thread inside
//    one of our calls, so the module is surely loaded) covers it.
//
// Why not a pin taken only when a thread is abandoned: glibc decides which
// modules a dlclose unmaps before it runs their static destructors, so a
// reference or RTLD_NODELETE taken from our own static destructor (the
// moment an unload finds a writer blocked) comes too late; the module is
// unmapped all the same. The hold has to exist before the host's dlclose
// begins, that is for as long as the thread may block.
//
// Consequence: while such a thread runs, an unload by the host drops the
// host's reference but leaves the library mapped; it goes once the thread
// has ended.

#ifndef TCPMSG_LINK_MODULE_PIN_H_
#define TCPMSG_LINK_MODULE_PIN_H_

#include <functional>

namespace tcpmsg {
namespace link {

// Runs run on a new, detached thread that holds this module (the shared
// library, or the program it is linked into) as described above. Call it
// only from inside one of the library's calls or from one of its held
// threads, where the module is known to be loaded. False, without calling
// run, when no thread could be started. Any thread.
bool StartPinnedThread(std::function<void()> run);

// The pinned threads that have not yet ended: started and not yet past
// their last instruction of ours (for tests).
int PinnedThreadsRunning();

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_MODULE_PIN_H_
