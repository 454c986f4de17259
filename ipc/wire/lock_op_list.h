// The one list of the lock service's ops. Each row is KV_LOCK_OP(name, value).
// lock_protocol.h makes the LockOp enum from it, and a test holds the op table of
// docs/wire.md to it. Values are never reused or renumbered: builds of one wire
// protocol version read them alike.
//
// No include guard: this file is meant to be included several times.

// flags: kLockWait to wait in line, else answer at once; kLockShared
KV_LOCK_OP(kLockAcquire, 1)
// Answered once the lock is free or with its next owner.
KV_LOCK_OP(kLockRelease, 2)
// Leave the queue of a pending acquire.
KV_LOCK_OP(kLockCancel, 3)
KV_LOCK_OP(kLockList, 4)
// Answered at once: the daemon is there (a long wait asks now and then).
KV_LOCK_OP(kLockPing, 5)
// From now on, every lock operation's event comes to this client.
KV_LOCK_OP(kLockSubscribe, 6)
// Daemon -> subscriber: a batch of events, once per dispatch turn.
KV_LOCK_OP(kLockEvents, 7)
// After the flags: the grant (LockGrant) by which a previous daemon's client held
// the name that follows. KV_OK with the same grant, or LOCK_ERROR_LOST.
KV_LOCK_OP(kLockReclaim, 8)
// Sent on a connection a process inherited from a holder (KVIPC_LOCK_FD), and
// never answered there, so that the holder, which reads that connection, hears
// nothing: after the flags, kLockSecretSize bytes the sender drew at random. It
// says that whoever shows the same bytes in kLockActFor may act for this
// connection's holds, which only a process that can write on the connection can
// say.
KV_LOCK_OP(kLockVouch, 9)
// After the flags, the bytes of a vouch: from now on this connection acts for the
// one that vouched (its holds last until this connection is done with its waits,
// which the daemon counts when it looks for cycles of waits). Answered once the
// vouch has come, in either order: KV_OK, or KV_ERROR_INVALID_ARG (it already acts
// for another, or vouched itself).
KV_LOCK_OP(kLockActFor, 10)
// The shared lock table (ipc/table/lock_table_shm.h): where it is and this session's
// tag. After the flags, the session's key (u64, never 0), which the journal keeps
// so that a later daemon waits for the session's reclaims. KV_OK with
// LockTableInfo, KV_ERROR_NOT_AVAILABLE (the daemon runs without one),
// LOCK_ERROR_NOT_KEPT (the journal cannot record the key), LOCK_ERROR_BAD_REQUEST
// (no key).
KV_LOCK_OP(kLockTable, 16)
// The slot of the name that follows, given once per name: KV_OK with a u32, or
// KV_ERROR_NOT_AVAILABLE (no table, or it is full).
KV_LOCK_OP(kLockSlot, 17)
// The session's event ring (ipc/table/event_ring.h), given once: KV_OK with a u32
// (the ring) and the region's place, or KV_ERROR_NOT_AVAILABLE (no region, or
// every ring is another's).
KV_LOCK_OP(kLockRing, 18)
// A session of the shared table has come back after its daemon's end: after the
// flags, its key (u64) and how many reclaims follow (u32). Never answered. Those
// reclaims may name locks taken through the previous daemon's table.
KV_LOCK_OP(kLockBack, 19)
// The lock that follows was released in its word, which the release left HANDED
// (it was contended): the daemon hands it on. Never answered, so the releaser
// need not wait.
KV_LOCK_OP(kLockReleased, 20)
