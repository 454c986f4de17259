// The one list of status codes. Each row is KV_STATUS(name, value, message).
// kv_status.h turns it into constants, the name and message tables are made from
// it, and tools/status_table prints the README's table from it, so the three
// never drift apart. Values are never reused or renumbered: callers and stored
// logs compare them.
//
// Bit 31 set means failure. Success codes other than KV_OK carry extra news.
//
// No include guard: this file is meant to be included several times.

KV_STATUS(KV_OK, 0x00000000u, "success")
KV_STATUS(KV_LOCK_ABANDONED, 0x00460001u,
          "lock acquired; its previous owner went away without releasing it")

// 0x80460001 is retired (an "unspecified failure" that nothing returned): not to be reused.
KV_STATUS(KV_ERROR_INVALID_ARG, 0x80460002u, "invalid argument")
KV_STATUS(KV_ERROR_OUT_OF_MEMORY, 0x80460003u, "out of memory")
KV_STATUS(KV_ERROR_WRONG_THREAD, 0x80460004u, "called on a thread that may not make this call")
KV_STATUS(KV_ERROR_NO_FILE, 0x80460005u, "no such file")
KV_STATUS(KV_ERROR_FILE_REFUSED, 0x80460006u,
          "refused: not a regular file of this user's closed to group and others")
KV_STATUS(KV_ERROR_FILE_IO, 0x80460007u, "a file could not be read or written")

KV_STATUS(KV_ERROR_NOT_INITIALIZED, 0x80460010u, "the component runtime is not started")
KV_STATUS(KV_ERROR_NO_SUCH_CONTRACT, 0x80460011u, "no service is registered under that contract id")
KV_STATUS(KV_ERROR_NO_INTERFACE, 0x80460012u, "the object does not implement that interface")
KV_STATUS(KV_ERROR_NOT_AVAILABLE, 0x80460013u, "not available: never obtained, or given up")

KV_STATUS(DV_ERROR_NO_PROCESS, 0x80460020u, "no such process: it was never started")
KV_STATUS(DV_ERROR_WAIT_FAILED, 0x80460021u, "waiting for the process failed")
KV_STATUS(DV_ERROR_NO_THREAD, 0x80460022u, "no such thread, or it cannot be joined")

KV_STATUS(IPC_ERROR_NO_DAEMON, 0x80460030u, "no IPC daemon answers and none could be started")
KV_STATUS(IPC_ERROR_DISCONNECTED, 0x80460031u, "the connection to the IPC daemon is lost")
KV_STATUS(IPC_ERROR_TIMEOUT, 0x80460032u, "timed out")
KV_STATUS(IPC_ERROR_PROTOCOL, 0x80460033u, "malformed or unexpected message")
KV_STATUS(IPC_ERROR_VERSION, 0x80460034u, "unsupported protocol version")
KV_STATUS(IPC_ERROR_TOO_LARGE, 0x80460035u, "message larger than the frame size limit")
KV_STATUS(IPC_ERROR_NO_TARGET, 0x80460036u, "no module owns that target")
KV_STATUS(IPC_ERROR_NO_CLIENT, 0x80460037u, "no such client: it has disconnected")
KV_STATUS(IPC_ERROR_CONNECTION_LIMIT, 0x80460038u,
          "the IPC daemon serves its maximum number of clients")
KV_STATUS(IPC_ERROR_INSECURE_PATH, 0x80460039u,
          "the socket directory is owned by another user or open to group or others")
KV_STATUS(IPC_ERROR_PEER, 0x8046003Au, "the peer runs as another user")
KV_STATUS(IPC_ERROR_ENDPOINT, 0x8046003Bu, "the daemon's socket or pipe cannot be opened")
KV_STATUS(IPC_ERROR_BAD_MODULE, 0x8046003Cu, "the module cannot be used")

KV_STATUS(LOCK_ERROR_BUSY, 0x80460040u, "the lock is held by another owner")
KV_STATUS(LOCK_ERROR_NOT_OWNER, 0x80460041u, "the caller does not hold this lock")
KV_STATUS(LOCK_ERROR_ALREADY_HELD, 0x80460042u, "the caller already holds or waits for this lock")
KV_STATUS(LOCK_ERROR_BAD_NAME, 0x80460043u, "a lock name is 1 to 255 bytes with no zero byte")
KV_STATUS(LOCK_ERROR_NOT_WAITING, 0x80460044u, "the caller does not wait for this lock")
KV_STATUS(LOCK_ERROR_TOO_MANY, 0x80460045u,
          "the caller holds or waits for the most locks one connection may have")
KV_STATUS(LOCK_ERROR_BAD_REQUEST, 0x80460046u, "not a request the lock service knows")
KV_STATUS(LOCK_ERROR_LOST, 0x80460047u,
          "the lock was lost: its daemon went away and the lock could not be kept")
KV_STATUS(LOCK_ERROR_LOCKS_HELD, 0x80460048u,
          "locks are held; stopping the daemon would take them from their holders")
KV_STATUS(LOCK_ERROR_NOT_KEPT, 0x80460049u,
          "not granted: the daemon cannot write the lock journal a restart needs")
KV_STATUS(LOCK_ERROR_DEADLOCK, 0x8046004Au,
          "waiting for the lock would close a cycle of waits that nobody in it could leave")

KV_STATUS(CLUSTER_ERROR_UNREACHABLE, 0x80460050u, "no member of the lock cluster answers")
KV_STATUS(CLUSTER_ERROR_LEASE_LOST, 0x80460051u,
          "the session's lease in the lock cluster expired: its locks are lost")
KV_STATUS(CLUSTER_ERROR_NO_LEADER, 0x80460052u, "the lock cluster has no leader")
KV_STATUS(CLUSTER_ERROR_NO_SPACE, 0x80460053u,
          "the lock cluster's storage quota is used up: it takes no new locks until space is freed")
