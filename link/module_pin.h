// Keeping our own code mapped for a thread that outlives the shutdown.

#ifndef TCPMSG_LINK_MODULE_PIN_H_
#define TCPMSG_LINK_MODULE_PIN_H_

namespace tcpmsg {
namespace link {

// Keeps the module that holds this code (the shared library, or the program
// it is linked into) loaded until the process ends, so that a thread of ours
// still running when the host unloads us returns into mapped code. Best
// effort: does nothing where the system refuses. Any thread; idempotent.
void PinThisModule();

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_MODULE_PIN_H_
