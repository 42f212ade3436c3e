/* The ten operations of the TCP link library that the driver calls, plus the
 * trace hooks of our own implementation.
 *
 * Any library that offers the ten operations with these C signatures can
 * stand in for ours at load time. On Windows they are imported and exported
 * by ordinal only (the numbers below); on Linux by name.
 *
 * Connection handles are opaque, pointer-sized and never 0 for a live
 * connection; 0 means "none".
 */
#ifndef TCPMSG_LINK_VEXLINK_H_
#define TCPMSG_LINK_VEXLINK_H_

#if defined(_WIN32)
#  define VEXLINK_CALL __cdecl
#  if defined(VEXLINK_BUILDING)
#    define VEXLINK_API
#  else
#    define VEXLINK_API
#  endif
#else
#  define VEXLINK_CALL
#  if defined(VEXLINK_BUILDING)
#    define VEXLINK_API __attribute__((visibility("default")))
#  else
#    define VEXLINK_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receives every block of a connection, on the library's I/O thread (never
 * on a caller's thread): with the framing "blocks" (the default) every
 * completed read of n > 0 bytes, with "lines" every line, its end (LF, CR
 * or CR LF) left out and empty lines skipped (VEXLINK_FRAMING, below).
 * data is valid only during the call. The receiver may call VEXNETDisconnect, also for its own
 * handle; VEXNETConnect there returns a live connection's handle or 0, never
 * waits. */
typedef void (VEXLINK_CALL *VexnetReceiver)(void *handle, unsigned char *data,
                                            int length);

/* Takes one trace line, valid only during the call. Called with the trace
 * lock held: it must not trace or change the sink or the tap itself. Also
 * the type of a tap. */
typedef void (VEXLINK_CALL *VexnetTraceSink)(const char *line, void *context);

/* Results of the int operations: 1 = success, 0 = failure.
 *
 * VEXNETInit starts the I/O thread (1 also when it already runs).
 * VEXNETShutdown closes every connection, ends every connect attempt,
 * stops and joins the I/O thread and ends the trace writer (1 also when not
 * running; 0 when called on the I/O thread, and 0 without memory to begin,
 * the library then running on as before).
 * `VEXNETShutdown`, and so `UDrvClose`, returns within 250 ms whatever is under way; afterwards no thread of the library runs, except a name lookup blocked in the resolver or a trace writer blocked inside a write, each of which keeps the library loaded until it ends by itself.
 * VEXNETConnect gives the live connection of (host, port) at once, without
 * a system call. Otherwise it starts a connect attempt and waits for it at
 * most 50 ms; an attempt not finished by then goes on in the background,
 * bounded by the timeout of VEXNETSetTimeout (2000 ms when <= 0, never under
 * 250 ms, name lookup included), and a later call gives its handle once it
 * is up (a connection starts reading only when its handle is first given
 * out) or 0 at once while it is under way. After a failed attempt the
 * endpoint is left alone for a retry delay that grows with its failures and
 * depends on why it failed: refused 250 ms, 500 ms, 1 s, then 2 s; no answer
 * (timed out, unreachable, no address) 1, 2, 4, 8, then 10 s; each capped
 * by VEXLINK_RETRY_MAX_MS (milliseconds, at least 100; read at VEXNETInit)
 * and varied by +-20% at random; "lookups busy" waits 250 ms +-20% and
 * counts no failure. Calls within the delay give 0 at once; the call that
 * begins a retry also gives 0 at once, the attempt going on in the
 * background (only an endpoint's first attempt and the first after its
 * connection ended wait). The failures count from 0 again only when a
 * connection that lasted at least 10 s ends; after any end the next attempt
 * comes at once. Numeric addresses are
 * never looked up; names are looked up on threads of the library's own, at
 * most 8 at a time (a further name fails at once). 0 also when not running
 * and for a bad host or port. VEXNETConnectEx does the same. VEXNETDisconnect closes the connection; once
 * it returns, no delivery for that handle starts (0 for an unknown handle).
 * VEXNETTrace (0 for a null line), VEXNETAlloc (zeroed; 0 for a count or
 * size <= 0 or a product above INT_MAX) and VEXNETFree (null ignored) work
 * at any time, before VEXNETInit too. No operation lets an exception out.
 *
 * Backpressure: a block allocated with VEXNETAlloc inside the receiver is
 * counted against the delivering connection until VEXNETFree, which may come
 * on any thread, after the connection ended, after VEXNETShutdown or after a
 * new VEXNETInit. The byte limits count text bytes plus a fixed per-block
 * overhead for the driver's record of the message and the allocator (72
 * bytes on 64-bit Linux, 68 on 32-bit; on Windows the heap's block headers
 * come on top: 104 and 84), so that they bound the memory a held block
 * really takes. A connection that holds more than VEXLINK_MAX_PENDING_BLOCKS
 * blocks (100000) or VEXLINK_MAX_PENDING_BYTES bytes so counted (64 MiB)
 * stops reading until it holds less than half of both. While all
 * connections together hold more than VEXLINK_MAX_TOTAL_BYTES so counted
 * (256 MiB), each connection that delivers stops reading after the
 * delivery, until it holds less than half its limits and the total is below
 * 90%, or until it holds nothing. VEXNETInit reads the three variables
 * (decimal; 0: no limit).
 *
 * Framing (VEXNETInit reads VEXLINK_FRAMING and VEXLINK_LINE_FLUSH_MS, and
 * traces one line with the settings in force and one per variable it
 * rejects): "blocks" (default) or "lines", for every endpoint or by rules
 * naming ports and endpoints, e.g. "lines:4660,5000-5010" or
 * "lines;blocks:scale1:4001" (README). With lines, a line not yet ended is
 * held by its connection (at most 64 KiB: a longer line is cut) and
 * delivered by itself VEXLINK_LINE_FLUSH_MS after its first byte (500 ms;
 * 50..900), or when the connection ends: before the end is traced when the
 * peer ends it, and before VEXNETDisconnect or VEXNETShutdown returns. The
 * backpressure limits are checked after every line; the rest of a read that
 * crosses them waits with the connection, at most 64 KiB, and is delivered
 * line by line on resume, before the connection reads again. */
VEXLINK_API int   VEXLINK_CALL VEXNETInit(void);                        /* ordinal  8 */
VEXLINK_API int   VEXLINK_CALL VEXNETSetTimeout(int timeout_ms);        /* ordinal 19 */
VEXLINK_API int   VEXLINK_CALL VEXNETSetReceiver(VexnetReceiver receiver); /* ordinal 10 */
VEXLINK_API int   VEXLINK_CALL VEXNETTrace(const char *line);           /* ordinal 20 */
VEXLINK_API int   VEXLINK_CALL VEXNETShutdown(void);                    /* ordinal 22 */
VEXLINK_API void *VEXLINK_CALL VEXNETConnect(const char *host, int port);   /* ordinal 38 */
VEXLINK_API void *VEXLINK_CALL VEXNETConnectEx(const char *host, int port); /* ordinal 36 */
VEXLINK_API int   VEXLINK_CALL VEXNETDisconnect(void *handle);          /* ordinal  4 */
VEXLINK_API void *VEXLINK_CALL VEXNETAlloc(int count, int size);        /* ordinal  1 */
VEXLINK_API int   VEXLINK_CALL VEXNETFree(void *block);                 /* ordinal  5 */

/* Ours only, exported by name; the driver never imports them.
 *
 * VEXNETSetTraceSink routes trace lines to sink(line, context), synchronously
 * and in order. A null sink restores the default sink, which queues each
 * line for a writer thread of the library; that thread writes it, control
 * characters escaped, to the file named by VEXLINK_TRACE ("-" for standard
 * error), opened for appending without waiting (a FIFO with no reader fails
 * and is tried again every few seconds), and moves the file to "<name>.1"
 * at the size VEXLINK_TRACE_MAX_BYTES (64 MiB by default; 0: no limit).
 * Lines that find the queue full or the file unavailable are dropped and
 * counted, and the next line written says how many. Without VEXLINK_TRACE,
 * lines are dropped. The variables are read again after each restore.
 *
 * The writer thread runs while lines wait for it (on Windows until nothing
 * has been queued for 1 s) and keeps the library loaded while it runs, so
 * that a host may unload the driver at any time. Each change of sink waits
 * for it at most 200 ms; VEXNETShutdown until 200 ms after its own start. A
 * writer still inside a write then (a hung file system; on Windows a full
 * pipe as standard error) is left to end by itself and its queued lines
 * count as dropped; while it stays inside that write no writer opens the
 * file, lines are dropped and counted, and the first line written after it
 * ends says how many.
 *
 * VEXNETSetTraceTap hands every line also to tap(line, context), in order,
 * besides the sink in force (the default one with its file and rotation, or
 * the one set); a null tap removes it. Once it returns, the previous tap is
 * no longer called.
 *
 * VEXNETTraceWanted is non-zero while a sink or a tap is set or VEXLINK_TRACE
 * names a file (or "-"), also one that cannot be opened right now; 0 when
 * lines would be dropped unseen. Cheap (one atomic load once the variable is
 * read), so a caller may ask before formatting every line. */
VEXLINK_API void VEXLINK_CALL VEXNETSetTraceSink(VexnetTraceSink sink,
                                                 void *context);
VEXLINK_API void VEXLINK_CALL VEXNETSetTraceTap(VexnetTraceSink tap,
                                                void *context);
VEXLINK_API int VEXLINK_CALL VEXNETTraceWanted(void);

/* Metrics: with VEXLINK_METRICS naming a file (read at each VEXNETInit; unset
 * or empty: none, the default), a thread of the library writes these
 * statistics in the Prometheus text format to "<file>.tmp" and renames it
 * onto the file, at VEXNETInit and every 10 s after, as the textfile
 * collectors of the node exporter and the Windows exporter read them.
 * VEXNETShutdown has it write a last file in which every endpoint has
 * ended, within its own bound, and stops it. A file that cannot be written
 * is traced once and tried again 10 s later. No socket is opened. */

/* Statistics, for tools and metrics: one VexnetStats record per endpoint
 * (host text and port) the library knows, connected or not.
 *
 * Every field lies at the same offset on every platform (8-byte fields at
 * multiples of 8, texts last), so a record written by a 32-bit library
 * reads the same in a 64-bit tool's layout and back. Fields are only ever
 * added at the end: a caller passes the record size it was built with, and
 * the library writes only the fields that fit in it. */
enum {
  VEXNET_STATE_CONNECTING = 1, /* an attempt is under way */
  VEXNET_STATE_CONNECTED = 2,  /* a live connection, reading */
  VEXNET_STATE_RETRYING = 3,   /* the last attempt failed; next_try_ms says when */
  VEXNET_STATE_PAUSED = 4,     /* a live connection not read: backpressure */
  VEXNET_STATE_ENDED = 5       /* the connection ended; no attempt due yet */
};
enum { VEXNET_FRAMING_BLOCKS = 0, VEXNET_FRAMING_LINES = 1 };

typedef struct VexnetStats {
  int size;                      /*   0: bytes of this record filled in */
  int port;                      /*   4 */
  unsigned long long handle;     /*   8: current connection's, 0 for none */
  int framing;                   /*  16: VEXNET_FRAMING_* in force */
  int state;                     /*  20: VEXNET_STATE_* */
  long long state_ms;            /*  24: time in that state */
  long long next_try_ms;         /*  32: until the next attempt; -1: none due */
  long long last_block_ms;       /*  40: since the last block; -1: none yet */
  unsigned long long connects;   /*  48: connections made */
  unsigned long long blocks;     /*  56: blocks delivered */
  unsigned long long bytes;      /*  64: bytes delivered */
  unsigned long long held_texts; /*  72: texts the driver holds (unread) */
  unsigned long long held_bytes; /*  80: their text bytes */
  unsigned long long held_cost;  /*  88: their counted cost (limits) */
  char reason[64];               /*  96: last failure or end; "" for none */
  char host[256];                /* 160: host text, cut to 255 bytes */
} VexnetStats;                   /* 416 bytes */

/* Fills min(count, capacity) records, record_size bytes apart, and returns
 * count, the number of endpoints known; capacity 0 (records may be null)
 * only asks for the count. Each record gets the whole fields of a
 * VexnetStats that fit in record_size bytes, and their byte count in its
 * size field; bytes past them are left as they were. 0 while the library
 * is not running (before VEXNETInit and after VEXNETShutdown, which forgets
 * every endpoint), so a tool takes its last figures before VEXNETShutdown.
 * -1, checked first, for a record_size below 8, a negative capacity, or
 * null records with a capacity above 0.
 *
 * Any thread, at any time; also inside the receiver. No system call and no
 * wait on the I/O thread: a short lock, a cost flat per endpoint.
 *
 * The figures: connects, blocks and bytes count from the endpoint's first
 * connect since VEXNETInit; blocks and bytes are those handed to the
 * receiver. Times are milliseconds on a steady clock. next_try_ms is 0 when
 * the next connect call tries at once (ENDED, or RETRYING with its delay
 * over). held_* count the blocks of all of the endpoint's connections that
 * the driver has allocated in the receiver and not yet freed (the host's
 * unread messages); held_cost counts them as the backpressure limits do.
 * Reasons are those of the trace lines ("refused", "timed out",
 * "closed by peer", "reset", ...) and "disconnected" after
 * VEXNETDisconnect. The host text is cut to 255 bytes. Exported by name
 * only, not by the driver: a tool looks it up at run time and does without
 * it where a link library lacks it. */
VEXLINK_API int VEXLINK_CALL VEXNETGetStats(void *records, int record_size,
                                            int capacity);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* TCPMSG_LINK_VEXLINK_H_ */
