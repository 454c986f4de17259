"""Named locks of the local IPC daemon, from Python.

    import kvipc

    with kvipc.Lock("nightly-build", timeout=2.0) as lock:
        if lock.abandoned:
            ...  # its last holder ended holding it: check what it guards
        ...

A lock belongs to a session, one connection to the daemon; a session outlives its
daemon (it connects again and reclaims its locks), and a lock it could not keep
raises Error LOCK_ERROR_LOST from the next call and from its release
(Session.service() and Session.lost() for a holder busy elsewhere). Lock uses the calling
thread's own session unless it is given one, so the owner of a lock is the thread
that took it. The module calls the C API of the installed client library (ctypes);
KVIPC_LIBRARY names that library's file when it is not where this package looks.

Ctrl-C during a wait on the main thread ends that wait's session (its other
locks are freed as abandoned) and raises KeyboardInterrupt; from another thread,
Session.interrupt() ends a wait.
"""

# Imported under private names: the module's namespace is its interface (__all__).
import ctypes as _ctypes
import math as _math
import os as _os
import threading as _threading
from typing import List as _List, NamedTuple as _NamedTuple, Optional as _Optional

from . import _library

__all__ = ["Lock", "Session", "Party", "Grant", "LockInfo", "Error", "Busy", "Timeout", "Deadlock",
           "locks", "status_text", "status_name", "version"]

_lib = _library.load()


class _Grant(_ctypes.Structure):
    _fields_ = [("token", _ctypes.c_uint64), ("generation", _ctypes.c_uint64)]


class _Party(_ctypes.Structure):
    _fields_ = [("client_id", _ctypes.c_uint32), ("process_id", _ctypes.c_uint32),
                ("thread_id", _ctypes.c_uint64), ("for_ms", _ctypes.c_uint64)]


def _declare(name, restype, *argtypes):
    fn = getattr(_lib, name)
    fn.restype = restype
    fn.argtypes = argtypes
    return fn


_status = _ctypes.c_uint32
_handle = _ctypes.c_void_p
_version = _declare("kvipc_version", _ctypes.c_char_p)
_status_text = _declare("kvipc_status_text", _ctypes.c_char_p, _status)
_status_name = _declare("kvipc_status_name", _ctypes.c_char_p, _status)
_open = _declare("kvipc_session_open", _status, _ctypes.c_char_p, _ctypes.c_uint,
                 _ctypes.POINTER(_handle))
_open_cluster = _declare("kvipc_session_open_cluster", _status, _ctypes.c_char_p, _ctypes.c_uint32,
                         _ctypes.POINTER(_handle))
_close = _declare("kvipc_session_close", None, _handle)
_interrupt = _declare("kvipc_session_interrupt", None, _handle)
_lock = _declare("kvipc_lock", _status, _handle, _ctypes.c_char_p)
_trylock = _declare("kvipc_trylock", _status, _handle, _ctypes.c_char_p)
_lock_timeout = _declare("kvipc_lock_timeout", _status, _handle, _ctypes.c_char_p, _ctypes.c_uint32)
_lock_shared = _declare("kvipc_lock_shared", _status, _handle, _ctypes.c_char_p)
_trylock_shared = _declare("kvipc_trylock_shared", _status, _handle, _ctypes.c_char_p)
_lock_shared_timeout = _declare("kvipc_lock_shared_timeout", _status, _handle, _ctypes.c_char_p,
                                _ctypes.c_uint32)
_unlock = _declare("kvipc_unlock", _status, _handle, _ctypes.c_char_p)
_service = _declare("kvipc_session_service", _status, _handle)
_lost_locks = _declare("kvipc_lost_locks", _status, _handle, _ctypes.POINTER(_handle))
_lock_token = _declare("kvipc_lock_token", _status, _handle, _ctypes.c_char_p,
                       _ctypes.POINTER(_Grant))
_holder = _declare("kvipc_holder", _status, _handle, _ctypes.c_char_p, _ctypes.POINTER(_Party))
_list_locks = _declare("kvipc_list_locks", _status, _handle, _ctypes.POINTER(_handle))
_list_count = _declare("kvipc_list_count", _ctypes.c_size_t, _handle)
_list_name = _declare("kvipc_list_name", _ctypes.c_char_p, _handle, _ctypes.c_size_t)
_list_holder = _declare("kvipc_list_holder", _status, _handle, _ctypes.c_size_t,
                        _ctypes.POINTER(_Party))
_list_grant = _declare("kvipc_list_grant", _status, _handle, _ctypes.c_size_t,
                       _ctypes.POINTER(_Grant))
_list_waiter_count = _declare("kvipc_list_waiter_count", _ctypes.c_size_t, _handle, _ctypes.c_size_t)
_list_waiter = _declare("kvipc_list_waiter", _status, _handle, _ctypes.c_size_t, _ctypes.c_size_t,
                        _ctypes.POINTER(_Party))
_list_free = _declare("kvipc_list_free", None, _handle)
_last_reason = _declare("kvipc_last_reason", _ctypes.c_char_p)

# The statuses this module tells apart; kvipc_status.h has them all.
OK = 0x00000000
LOCK_ABANDONED = 0x00460001
IPC_ERROR_DISCONNECTED = 0x80460031
IPC_ERROR_TIMEOUT = 0x80460032
LOCK_ERROR_BUSY = 0x80460040
LOCK_ERROR_BAD_NAME = 0x80460043
LOCK_ERROR_DEADLOCK = 0x8046004A
_OPEN_NO_START = 1
_OPEN_FOR_PARENT = 2
# The longest wait the C API takes in one call, in milliseconds.
_MAX_TIMEOUT_MS = 0xFFFFFFFF


def _failed(status):
    return (status & 0x80000000) != 0


def _text(raw):
    return raw.decode("utf-8", "replace") if raw is not None else None


def _c_name(name):
    """The name as the C API takes it. A C string ends at its first zero byte, so a
    name holding one would reach the daemon cut short: it is refused, as the
    daemon refuses it."""
    raw = name.encode()
    if b"\0" in raw:
        raise Error(LOCK_ERROR_BAD_NAME, "lock %r" % name)
    return raw


def version() -> str:
    """The client library's version, "MAJOR.MINOR.PATCH"."""
    return _text(_version())


def status_text(status: int) -> str:
    """What a status means, in one line ("unknown status" for one the layer never returns)."""
    return _text(_status_text(status))


def status_name(status: int) -> _Optional[str]:
    """The layer's name of a status ("LOCK_ERROR_BUSY"), or None."""
    return _text(_status_name(status))


class Party(_NamedTuple):
    """A holder or a waiter of a lock: the daemon's number for its session, the
    process and thread that opened that session, and how long it has held or
    waited, in milliseconds."""
    client_id: int
    process_id: int
    thread_id: int
    for_ms: int

    def __str__(self):
        return "process %d (thread %d, client %d) for %.1f s" % (
            self.process_id, self.thread_id, self.client_id, self.for_ms / 1000.0)


def _party(p):
    return Party(p.client_id, p.process_id, p.thread_id, p.for_ms)


class Grant(_NamedTuple):
    """The grant by which a lock is held. Tokens count up over all the grants of
    one daemon, so of two grants of the same lock the later has the larger token:
    a fencing number for whatever the holder writes under the lock. The
    generation is the daemon's, drawn at random when it starts; tokens compare
    only within one generation."""
    token: int
    generation: int


class LockInfo(_NamedTuple):
    """One lock of the table: its name, its holder and the holder's grant (None
    while it is handed on), and its waiters in arrival order."""
    name: str
    holder: _Optional[Party]
    waiters: _List[Party]
    grant: _Optional[Grant] = None


class Error(Exception):
    """A call of the lock service failed; .status is the layer's status code."""

    def __init__(self, status, what=None):
        self.status = status
        self.name = status_name(status)
        text = "%s (%s)" % (status_text(status), self.name or "0x%08X" % status)
        super().__init__("%s: %s" % (what, text) if what else text)


class Busy(Error):
    """The lock is held by another owner, and the caller would not wait.
    .lock is its name, .holder the Party that held it when asked (None when it
    was given back meanwhile)."""

    def __init__(self, lock, holder):
        self.lock = lock
        self.holder = holder
        Error.__init__(self, LOCK_ERROR_BUSY, "lock %r is %s" % (lock, _held_by(holder)))


class Timeout(Error):
    """The wait for the lock ran out (.timeout seconds); .lock and .holder as for Busy."""

    def __init__(self, lock, holder, timeout):
        self.lock = lock
        self.holder = holder
        self.timeout = timeout
        Error.__init__(self, IPC_ERROR_TIMEOUT, "gave up waiting for lock %r after %g s: it is %s"
                       % (lock, timeout, _held_by(holder)))


class Deadlock(Error):
    """Waiting for the lock would close a cycle of waits: the acquire was refused
    at once, and nothing else changed. .lock is its name, .cycle the daemon's
    line naming who waits for whom (names, pids, threads)."""

    def __init__(self, lock, cycle):
        self.lock = lock
        self.cycle = cycle
        Error.__init__(self, LOCK_ERROR_DEADLOCK, "lock %r: %s" % (lock, cycle))


def _with_reason(call, *args):
    # The library keeps a refusal's reason per thread: it is read on the thread
    # that made the call, which for a wait on the main thread is not that one.
    status = call(*args)
    return status, _text(_last_reason()) if status == LOCK_ERROR_DEADLOCK else None


def _held_by(holder):
    return "held by %s" % (holder,) if holder is not None else "no longer held"


class Session:
    """One connection to the daemon serving `socket` (None: the KVIPC_SOCKET
    setting, else the per-user default), started when none answers unless
    start=False. With `cluster` (member URLs, "http://host:2379,...") or the
    KVIPC_CLUSTER setting, a session of that lock cluster instead, under a lease
    of `ttl` seconds (0: the KVIPC_CLUSTER_TTL setting, else 10). Its locks are
    its own; closing it with locks held frees them as abandoned. One thread at a
    time may use a session; interrupt() from any. Ctrl-C during a wait on the
    main thread interrupts the session. With for_parent=True it acts for the
    hold of the `ipcctl lock` that runs this program (KVIPC_LOCK_FD): a wait of
    it that would close a cycle of waits through that hold raises Deadlock;
    Error KV_ERROR_INVALID_ARG when there is no such hold."""

    def __init__(self, socket: _Optional[str] = None, start: bool = True,
                 cluster: _Optional[str] = None, ttl: int = 0, for_parent: bool = False):
        handle = _handle()
        if cluster:
            status = _open_cluster(cluster.encode(), ttl, _ctypes.byref(handle))
        else:
            flags = (0 if start else _OPEN_NO_START) | (_OPEN_FOR_PARENT if for_parent else 0)
            status = _open(socket.encode() if socket else None, flags, _ctypes.byref(handle))
        if _failed(status):
            raise Error(status, _text(_last_reason()) or "cannot open a session")
        self._handle = handle
        self._held = set()

    def close(self):
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            _close(handle)

    @property
    def holding(self) -> bool:
        """Whether the session holds a lock now."""
        return bool(self._held)

    __del__ = close

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _live(self):
        if not self._handle:
            raise ValueError("the session is closed")
        return self._handle

    def interrupt(self):
        """Ends the connection from any thread: a call blocked in it fails at once."""
        if self._handle:
            _interrupt(self._handle)

    def acquire(self, name: str, timeout: _Optional[float] = None, shared: bool = False) -> bool:
        """Takes the lock: waits as long as it takes (timeout None), not at all
        (0), or up to `timeout` seconds; with shared, together with the other
        shared holders (a reader: an exclusive holder waits for them all, and a
        shared one waits behind any exclusive one before it). Returns whether its
        last holder abandoned it. Raises Busy, Timeout, Deadlock or Error."""
        handle, raw = self._live(), _c_name(name)
        lock, trylock, lock_timeout = ((_lock_shared, _trylock_shared, _lock_shared_timeout)
                                       if shared else (_lock, _trylock, _lock_timeout))
        if timeout is None:
            status, reason = self._wait(_with_reason, lock, handle, raw)
        elif timeout <= 0:
            status, reason = _with_reason(trylock, handle, raw)
        else:
            status, reason = self._wait(_with_reason, lock_timeout, handle, raw,
                                        min(_math.ceil(timeout * 1000), _MAX_TIMEOUT_MS))
        if status == LOCK_ERROR_BUSY:
            raise Busy(name, self.holder(name))
        if status == IPC_ERROR_TIMEOUT and timeout is not None:
            raise Timeout(name, self.holder(name), timeout)
        if status == LOCK_ERROR_DEADLOCK:
            raise Deadlock(name, reason)
        if _failed(status):
            raise Error(status, "lock %r" % name)
        self._held.add(name)
        return status == LOCK_ABANDONED

    def _wait(self, call, *args):
        # Python handles Ctrl-C on the main thread, and not while that thread is
        # inside the library: there the wait runs on a thread of its own, which
        # the main thread joins (a join Ctrl-C interrupts). Ctrl-C then ends the
        # session, which leaves the line, and goes on as KeyboardInterrupt.
        if _threading.current_thread() is not _threading.main_thread():
            return call(*args)
        result = []
        waiter = _threading.Thread(target=lambda: result.append(call(*args)), daemon=True)
        waiter.start()
        try:
            waiter.join()
        except BaseException:
            self.interrupt()
            waiter.join()
            raise
        return result[0]

    def release(self, name: str):
        status = _unlock(self._live(), _c_name(name))
        self._held.discard(name)
        if _failed(status):
            raise Error(status, "release %r" % name)

    def service(self):
        """Reads what has come without waiting; when the daemon has gone, connects
        again and reclaims what the session holds. Error LOCK_ERROR_LOST once a
        lock is lost (CLUSTER_ERROR_LEASE_LOST in a cluster; lost() names them).
        For a holder that waits on something else: call it now and then."""
        status = _service(self._live())
        if _failed(status):
            raise Error(status, "the session's locks")

    def lost(self) -> _List[str]:
        """The locks lost with their daemon and not yet released (releasing one
        raises Error LOCK_ERROR_LOST once, and forgets it)."""
        table = _handle()
        status = _lost_locks(self._live(), _ctypes.byref(table))
        if _failed(status):
            raise Error(status, "the lost locks")
        try:
            return [_text(_list_name(table, i)) for i in range(_list_count(table))]
        finally:
            _list_free(table)

    def grant(self, name: str) -> Grant:
        """The grant by which this session holds the lock (asks nothing of the
        daemon); Error LOCK_ERROR_NOT_OWNER when it does not hold it."""
        grant = _Grant()
        status = _lock_token(self._live(), _c_name(name), _ctypes.byref(grant))
        if _failed(status):
            raise Error(status, "grant of %r" % name)
        return Grant(grant.token, grant.generation)

    def holder(self, name: str) -> _Optional[Party]:
        """Who holds the lock now; None when it is free or the daemon cannot say."""
        party = _Party()
        if _holder(self._live(), _c_name(name), _ctypes.byref(party)) != OK:
            return None
        return _party(party)

    def locks(self) -> _List[LockInfo]:
        """Every lock held now, with holder and waiters."""
        table = _handle()
        status = _list_locks(self._live(), _ctypes.byref(table))
        if _failed(status):
            raise Error(status, "list the locks")
        try:
            result = []
            party = _Party()
            for i in range(_list_count(table)):
                holder = (_party(party) if _list_holder(table, i, _ctypes.byref(party)) == OK
                          else None)
                waiters = []
                for j in range(_list_waiter_count(table, i)):
                    if _list_waiter(table, i, j, _ctypes.byref(party)) == OK:
                        waiters.append(_party(party))
                grant = _Grant()
                held_by = (Grant(grant.token, grant.generation)
                           if _list_grant(table, i, _ctypes.byref(grant)) == OK else None)
                result.append(LockInfo(_text(_list_name(table, i)), holder, waiters, held_by))
            return result
        finally:
            _list_free(table)


_threads = _threading.local()


def _thread_call(call):
    """call(session) on the calling thread's own session for the KVIPC_SOCKET
    setting of now, closed when the thread ends. A session found lost while it
    held nothing is replaced once; one that held locks is not, so that losing
    them is never silent."""
    sessions = _threads.__dict__.setdefault("sessions", {})
    place = _os.environ.get("KVIPC_SOCKET", "")
    for attempt in (1, 2):
        session = sessions.get(place)
        if session is None:
            session = sessions[place] = Session()
        try:
            return call(session)
        except Error as e:
            if e.status != IPC_ERROR_DISCONNECTED or session.holding or attempt == 2:
                raise
            del sessions[place]
            session.close()


class Lock:
    """A named lock as a context manager:

        with kvipc.Lock("name", timeout=2.0) as lock:
            ...

    timeout None waits as long as it takes, 0 does not wait (Busy when held),
    more waits that many seconds (Timeout); shared=True takes it shared (see
    Session.acquire). .abandoned says whether the lock's
    last holder ended holding it, .grant is the Grant it is held by (its token a
    fencing number). The session is the calling thread's own unless one is
    given."""

    def __init__(self, name: str, timeout: _Optional[float] = None,
                 session: _Optional[Session] = None, shared: bool = False):
        self.name = name
        self.timeout = timeout
        self.shared = shared
        self.abandoned = False
        self.grant = None
        self._session = session
        self._held_by = None

    def acquire(self):
        def take(session):
            self.abandoned = session.acquire(self.name, self.timeout, self.shared)
            self._held_by = session
            self.grant = session.grant(self.name)

        take(self._session) if self._session else _thread_call(take)
        return self

    def release(self):
        session, self._held_by = self._held_by, None
        if session is None:
            raise RuntimeError("lock %r is not held" % self.name)
        session.release(self.name)

    @property
    def held(self) -> bool:
        return self._held_by is not None

    __enter__ = acquire

    def __exit__(self, *exc):
        self.release()


def locks(socket: _Optional[str] = None) -> _List[LockInfo]:
    """Every lock held now, with holder and waiters, as the daemon serving
    `socket` (None: the usual one) lists it."""
    if socket is None:
        return _thread_call(Session.locks)
    with Session(socket) as session:
        return session.locks()
