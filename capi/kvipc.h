#ifndef KVIPC_KVIPC_H_
#define KVIPC_KVIPC_H_

/* The named-lock service from C (C99 and up) and C++.
 *
 * A session is one connection to the IPC daemon; the locks it takes belong to it
 * until it releases them or ends. Every call blocks the calling thread until the
 * daemon has answered, or its timeout or the connect bound has passed.
 *
 * A session outlives its daemon: when the daemon goes away, the session connects
 * again (starting one as kvipc_session_open does) and reclaims the locks it
 * holds. A lock it cannot keep is lost, and the holder hears it at once: the call
 * that finds it returns KVIPC_LOCK_ERROR_LOST (a blocked call returns), and so
 * does that lock's kvipc_unlock. A holder that waits on something else calls
 * kvipc_session_service now and then, or when kvipc_session_watch_handle becomes
 * readable.
 *
 * Threads: a session serves one thread at a time (calls on one session must not
 * overlap; take a mutex around a shared one, or give each thread its own).
 * kvipc_session_interrupt is the one call that may come from any thread while
 * another is blocked in the session. Different sessions are independent, and the
 * calls that take no session (status texts, the version) may come from any thread
 * at any time.
 *
 * Every call that can fail returns a kvipc_status (kvipc_status.h): KVIPC_OK or
 * another success (bit 31 clear), or a failure (bit 31 set). Any status of the
 * layer can come back; kvipc_status_text and kvipc_status_name say what it is.
 *
 * A session can instead belong to a lock cluster (etcd): kvipc_session_open does
 * so when the KVIPC_CLUSTER setting names its members, and
 * kvipc_session_open_cluster always. The calls below then keep their meaning, with
 * these differences: the session is one lease, kept alive by a thread of the
 * library while the session lives, and a lock is lost when the lease is
 * (CLUSTER_ERROR_LEASE_LOST where the daemon says LOCK_ERROR_LOST; a later lock
 * call, once every lost lock is unlocked, takes a new lease); a grant's token is
 * its key's revision in the cluster and its generation 0; in a listed party,
 * client_id is the low 32 bits of the owner's lease; kvipc_trylock is refused
 * with BUSY while anyone holds or waits for the lock; the cluster's own failures
 * (CLUSTER_ERROR_UNREACHABLE, CLUSTER_ERROR_NO_LEADER, CLUSTER_ERROR_NO_SPACE when
 * its storage quota is used up) can come back from any call that asks it; the
 * watch handle is raised once the lease is found lost (on Windows too, as an
 * event). A build without the cluster backend fails such opens with
 * KVIPC_ERROR_NOT_AVAILABLE.
 *
 * ABI: only the functions and types below are exported, by name; a handle's
 * layout is never seen. Within 0.x a release may add functions and statuses but
 * keeps every function here, its meaning and the layouts of kvipc_party and
 * kvipc_grant; the library's soname (libkvipc.so.0) changes when that promise
 * breaks. */

#include <stddef.h>
#include <stdint.h>

#include "kvipc_status.h"

#if defined(_WIN32) && !defined(KVIPC_STATIC)
#if defined(KVIPC_BUILDING)
#define KVIPC_API __declspec(dllexport)
#else
#define KVIPC_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KVIPC_API __attribute__((visibility("default")))
#else
#define KVIPC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t kvipc_status;

/* Whether a status says the call failed (bit 31 set) or succeeded. */
#define KVIPC_FAILED(s) ((((kvipc_status)(s)) & 0x80000000u) != 0)
#define KVIPC_SUCCEEDED(s) (!KVIPC_FAILED(s))

/* An open session: made by kvipc_session_open, ended by kvipc_session_close. */
typedef struct kvipc_session kvipc_session;

/* A snapshot of the lock table: made by kvipc_list_locks, freed by
 * kvipc_list_free. */
typedef struct kvipc_list kvipc_list;

/* One holder or waiter of a lock. This layout is part of the ABI. */
typedef struct kvipc_party {
  uint32_t client_id;  /* the daemon's number for the session */
  uint32_t process_id; /* the process that opened it */
  uint64_t thread_id;  /* the thread that opened it */
  uint64_t for_ms;     /* how long it has held, or waited */
} kvipc_party;

/* The grant by which a lock is held. Tokens count up over all the grants of one
 * daemon, so of two grants of the same lock the later has the larger token:
 * whatever a holder writes under the lock can carry it as a fencing number, and
 * the store can refuse a write with a smaller one. The generation is the
 * daemon's, drawn at random when it starts; tokens compare only within one
 * generation. This layout is part of the ABI. */
typedef struct kvipc_grant {
  uint64_t token;
  uint64_t generation;
} kvipc_grant;

/* kvipc_session_open flags. */
#define KVIPC_OPEN_NO_START 1u /* do not start a daemon when none answers */
/* Act for the hold this process inherited: a command run under `ipcctl lock`
 * (or a child given a session's connection) finds it in KVIPC_LOCK_FD. That hold
 * lasts until the command is done, so the daemon counts this session's waits as
 * the hold's when it looks for cycles of waits: a wait that would close one
 * through it (the parent holds A, this session waits for B, whose holder waits
 * for A) is refused with KVIPC_LOCK_ERROR_DEADLOCK instead of waiting forever.
 * The session proves it has that connection by writing on it (only a process
 * that inherited it can), and reads nothing from it. Without KVIPC_LOCK_FD, or
 * when it names no connection to the same daemon, the open fails with
 * KVIPC_ERROR_INVALID_ARG and kvipc_last_reason says why. Ignored by a cluster
 * session: the cluster has no view of who waits for whom. */
#define KVIPC_OPEN_FOR_PARENT 2u

/* The library's version, "MAJOR.MINOR.PATCH". Any thread. */
KVIPC_API const char* kvipc_version(void);

/* What a status means in one line ("the lock is held by another owner"), or
 * "unknown status" for a value the layer never returns. Never null; the text
 * lives as long as the library. Any thread. */
KVIPC_API const char* kvipc_status_text(kvipc_status status);

/* The layer's name of a status ("LOCK_ERROR_BUSY"), or null for a value it never
 * returns. Any thread. */
KVIPC_API const char* kvipc_status_name(kvipc_status status);

/* With KVIPC_CLUSTER set, as kvipc_session_open_cluster(NULL, 0, out) (no
 * daemon is asked; an unknown flag is still refused). Otherwise connects to the daemon serving
 * socket_path (null or "": the KVIPC_SOCKET setting, else the per-user default). When none answers,
 * starts one (unless KVIPC_OPEN_NO_START): the KVIPC_DAEMON setting, else ipc-daemon beside the
 * program, else the one installed with this library; gives up after 20 s.
 * KVIPC_OK and *out, or KVIPC_IPC_ERROR_NO_DAEMON, KVIPC_IPC_ERROR_INSECURE_PATH,
 * KVIPC_IPC_ERROR_PEER, KVIPC_IPC_ERROR_VERSION, KVIPC_IPC_ERROR_CONNECTION_LIMIT,
 * KVIPC_ERROR_INVALID_ARG (null out, unknown flag); *out is null on failure, and
 * kvipc_last_reason says why in a line. Any thread. */
KVIPC_API kvipc_status kvipc_session_open(const char* socket_path, unsigned flags,
                                          kvipc_session** out);

/* Opens a session of the lock cluster whose members `members` names
 * ("http://host:2379,http://host2:2379"; null or "": the KVIPC_CLUSTER setting),
 * under a lease of ttl_seconds (1 to 3600; 0: the KVIPC_CLUSTER_TTL setting, else
 * 10 s; etcd may raise it to its least). A holder that dies frees its locks one
 * TTL after its last renewal, and one cut off from the cluster for a TTL loses
 * them. KVIPC_OK and *out, or KVIPC_ERROR_INVALID_ARG (null out, malformed or no
 * members, TTL out of range), KVIPC_CLUSTER_ERROR_UNREACHABLE,
 * KVIPC_CLUSTER_ERROR_NO_LEADER, KVIPC_CLUSTER_ERROR_NO_SPACE (the cluster's
 * storage quota is used up), KVIPC_IPC_ERROR_TIMEOUT (no lease granted within
 * the TTL), KVIPC_ERROR_NOT_AVAILABLE (a build without the cluster backend); *out
 * is null on failure, and kvipc_last_reason says why in a line. Any thread. */
KVIPC_API kvipc_status kvipc_session_open_cluster(const char* members, uint32_t ttl_seconds,
                                                  kvipc_session** out);

/* Ends the session. The daemon frees what it still holds as it does for a
 * process that died: each such lock's next owner is told it was abandoned
 * (KVIPC_LOCK_ABANDONED); release first to hand a lock on cleanly. Null is
 * ignored. The thread using the session, once no call of it is in progress. */
KVIPC_API void kvipc_session_close(kvipc_session* session);

/* Ends the session for good from any thread: a call blocked in it returns
 * KVIPC_IPC_ERROR_DISCONNECTED at once, and so does every later call but close;
 * nothing reconnects. Its locks are freed as by kvipc_session_close. Any
 * thread. */
KVIPC_API void kvipc_session_interrupt(kvipc_session* session);

/* Takes the lock `name` (1 to 255 bytes, no zero byte), waiting in line (strict
 * arrival order) as long as it takes; when the daemon goes away meanwhile, it
 * stands in line again at the next one. KVIPC_OK, or KVIPC_LOCK_ABANDONED (also a
 * success: the lock is now held, but its previous owner ended holding it, so what
 * it guards may be half-done); KVIPC_LOCK_ERROR_ALREADY_HELD,
 * KVIPC_LOCK_ERROR_BAD_NAME, KVIPC_LOCK_ERROR_TOO_MANY, KVIPC_LOCK_ERROR_LOST (a
 * lock of this session was lost meanwhile), KVIPC_LOCK_ERROR_NOT_KEPT (the daemon
 * cannot write its lock journal, a full disk say: not granted, the lock stays
 * free; try again later), KVIPC_LOCK_ERROR_DEADLOCK (at once: waiting would close
 * a cycle of waits, which kvipc_last_reason names with the names, pids and
 * threads in it; the session keeps what it holds, and nothing else changes),
 * KVIPC_IPC_ERROR_DISCONNECTED (ended,
 * or no daemon to connect to again), KVIPC_IPC_ERROR_TIMEOUT (the daemon stopped
 * answering), KVIPC_ERROR_INVALID_ARG otherwise. The session's thread. */
KVIPC_API kvipc_status kvipc_lock(kvipc_session* session, const char* name);

/* As kvipc_lock, without waiting: KVIPC_LOCK_ERROR_BUSY at once when another
 * owner holds it. The session's thread. */
KVIPC_API kvipc_status kvipc_trylock(kvipc_session* session, const char* name);

/* As kvipc_lock, waiting at most timeout_ms milliseconds (0: as kvipc_trylock):
 * KVIPC_IPC_ERROR_TIMEOUT when the wait ran out; the session has then left the
 * line without disturbing the others. The session's thread. */
KVIPC_API kvipc_status kvipc_lock_timeout(kvipc_session* session, const char* name,
                                          uint32_t timeout_ms);

/* As kvipc_lock, kvipc_trylock and kvipc_lock_timeout, but shared: held together
 * with every other shared holder of the name (readers), while an exclusive lock
 * (a writer) waits for them all. Grants keep their order: a shared lock waits
 * behind any exclusive holder or waiter that came before it, and the try is
 * KVIPC_LOCK_ERROR_BUSY while one is there. The same statuses; a shared lock of a
 * daemon is not reclaimed when its daemon goes away: it is lost
 * (KVIPC_LOCK_ERROR_LOST). kvipc_unlock gives it back. The session's thread. */
KVIPC_API kvipc_status kvipc_lock_shared(kvipc_session* session, const char* name);
KVIPC_API kvipc_status kvipc_trylock_shared(kvipc_session* session, const char* name);
KVIPC_API kvipc_status kvipc_lock_shared_timeout(kvipc_session* session, const char* name,
                                                 uint32_t timeout_ms);

/* Gives the lock back, and returns once the daemon has freed it or handed it to
 * its next waiter: KVIPC_OK, or KVIPC_LOCK_ERROR_NOT_OWNER when this session does
 * not hold it, KVIPC_LOCK_ERROR_LOST (it, or another lock of the session, was
 * lost with its daemon; a lost lock is forgotten once its unlock has said so),
 * KVIPC_LOCK_ERROR_BAD_NAME, KVIPC_IPC_ERROR_DISCONNECTED, KVIPC_IPC_ERROR_TIMEOUT
 * (the daemon stopped answering), KVIPC_ERROR_INVALID_ARG. The session's
 * thread. */
KVIPC_API kvipc_status kvipc_unlock(kvipc_session* session, const char* name);

/* Reads what has come without waiting; when the daemon has gone, connects again
 * and reclaims what the session holds, blocking until that is done. KVIPC_OK (all
 * is kept, or nothing was held), KVIPC_LOCK_ERROR_LOST once a lock is lost
 * (kvipc_lost_locks names them), KVIPC_IPC_ERROR_DISCONNECTED once the session
 * was interrupted. The session's thread. */
KVIPC_API kvipc_status kvipc_session_service(kvipc_session* session);

/* A descriptor that becomes readable when the daemon sends or goes away, for
 * poll() beside what the holder waits on (POSIX; -1 on Windows, and for a null
 * session). It changes when the session connects again: take it anew after each
 * kvipc_session_service. A cluster session's is readable (POSIX) or signalled (a
 * Windows event handle, for WaitForMultipleObjects) from when its lease is found
 * lost until a lock call takes a new lease. The session's thread. */
KVIPC_API intptr_t kvipc_session_watch_handle(kvipc_session* session);

/* The locks lost with their daemon and not yet unlocked, as a list of names
 * (kvipc_list_name; they have no holder): KVIPC_OK and *out (free it with
 * kvipc_list_free), or KVIPC_ERROR_INVALID_ARG. Asks nothing of the daemon. The
 * session's thread. */
KVIPC_API kvipc_status kvipc_lost_locks(kvipc_session* session, kvipc_list** out);

/* The grant by which this session holds `name`: KVIPC_OK and *grant, or
 * KVIPC_LOCK_ERROR_NOT_OWNER when it does not hold it, KVIPC_LOCK_ERROR_BAD_NAME,
 * KVIPC_ERROR_INVALID_ARG.
 * Asks nothing of the daemon. The session's thread. */
KVIPC_API kvipc_status kvipc_lock_token(kvipc_session* session, const char* name,
                                        kvipc_grant* grant);

/* Who holds `name` now: KVIPC_OK and *holder when it is held, else
 * KVIPC_ERROR_NOT_AVAILABLE (it is free), KVIPC_LOCK_ERROR_BAD_NAME (no lock can
 * have that name); or a failure as for kvipc_list_locks. Tells
 * a caller refused with BUSY or TIMEOUT whom it waited for. The session's thread. */
KVIPC_API kvipc_status kvipc_holder(kvipc_session* session, const char* name, kvipc_party* holder);

/* Every lock held now, with its holder and waiters: KVIPC_OK and *out (free it
 * with kvipc_list_free), or KVIPC_IPC_ERROR_DISCONNECTED, KVIPC_IPC_ERROR_TIMEOUT,
 * KVIPC_IPC_ERROR_PROTOCOL, KVIPC_ERROR_INVALID_ARG. The session's thread. */
KVIPC_API kvipc_status kvipc_list_locks(kvipc_session* session, kvipc_list** out);

/* Reading a list: any thread, as long as the list is not freed meanwhile. An
 * index out of range gives 0, null or KVIPC_ERROR_INVALID_ARG. */
KVIPC_API size_t kvipc_list_count(const kvipc_list* list);
/* The lock's name, zero-terminated, valid until the list is freed. */
KVIPC_API const char* kvipc_list_name(const kvipc_list* list, size_t lock);
/* Its holder: KVIPC_OK, or KVIPC_ERROR_NOT_AVAILABLE while it is handed on. */
KVIPC_API kvipc_status kvipc_list_holder(const kvipc_list* list, size_t lock, kvipc_party* holder);
/* Its holder's grant: KVIPC_OK, or KVIPC_ERROR_NOT_AVAILABLE while it is handed on. */
KVIPC_API kvipc_status kvipc_list_grant(const kvipc_list* list, size_t lock, kvipc_grant* grant);
/* Its waiters, in arrival order. */
KVIPC_API size_t kvipc_list_waiter_count(const kvipc_list* list, size_t lock);
KVIPC_API kvipc_status kvipc_list_waiter(const kvipc_list* list, size_t lock, size_t waiter,
                                         kvipc_party* party);
/* Null is ignored. */
KVIPC_API void kvipc_list_free(kvipc_list* list);

/* One line saying why the calling thread's last kvipc_session_open failed ("no
 * daemon answers at ...; starting ... failed: ..."), or "" when it has none; after
 * a lock call refused with KVIPC_LOCK_ERROR_DEADLOCK, the cycle of waits it would
 * have closed ("pid 10 (thread 11, client 3) waits for 'B' behind pid 20 (thread
 * 21, client 4), which waits for 'A' behind pid 10 (...)"). Valid until that
 * thread opens a session again or is refused so again. The thread that made the
 * call. */
KVIPC_API const char* kvipc_last_reason(void);

#ifdef __cplusplus
}
#endif

#endif /* KVIPC_KVIPC_H_ */
