"""The Python module against a real daemon, through the real client library."""

import os
import pathlib
import re
import signal
import subprocess
import sys
import threading

import pytest

import kvipc
from conftest import WAIT_BOUND, Holder, wait_until


def held_names():
    return [info.name for info in kvipc.locks()]


def waiters_on(name):
    """How many wait for the listed lock of that name: [] when it is not listed."""
    return [len(info.waiters) for info in kvipc.locks() if info.name == name]


def test_with_holds_the_lock_and_gives_it_back(daemon):
    with kvipc.Lock("py.simple", timeout=2.0) as lock:
        assert lock.held and not lock.abandoned
        (info,) = [i for i in kvipc.locks() if i.name == "py.simple"]
        assert info.holder.process_id == os.getpid()
        assert info.waiters == []
    assert not lock.held
    assert "py.simple" not in held_names()


def test_each_grant_of_a_lock_has_a_larger_token(daemon):
    grants = []
    for _ in range(3):
        with kvipc.Lock("py.fenced", timeout=2.0) as lock:
            (info,) = [i for i in kvipc.locks() if i.name == "py.fenced"]
            assert info.grant == lock.grant
            grants.append(lock.grant)
    assert [g.token for g in grants] == sorted(set(g.token for g in grants))
    assert len(set(g.generation for g in grants)) == 1
    with kvipc.Session() as session:
        with pytest.raises(kvipc.Error) as caught:
            session.grant("py.fenced")
        assert caught.value.name == "LOCK_ERROR_NOT_OWNER"


def test_shared_locks_share_and_a_writer_waits_for_them(daemon):
    with kvipc.Session() as a, kvipc.Session() as b, kvipc.Session() as c:
        assert a.acquire("py.shared", 0, shared=True) is False
        assert b.acquire("py.shared", 0, shared=True) is False
        with pytest.raises(kvipc.Busy):
            c.acquire("py.shared", 0)
        with pytest.raises(kvipc.Timeout):
            c.acquire("py.shared", 0.2)
        a.release("py.shared")
        b.release("py.shared")
        c.acquire("py.shared", 0)
        with pytest.raises(kvipc.Busy):
            with kvipc.Lock("py.shared", timeout=0, session=a, shared=True):
                pytest.fail("shared a lock held exclusive")
        c.release("py.shared")
        with kvipc.Lock("py.shared", timeout=0, session=a, shared=True) as lock:
            assert lock.held
            b.acquire("py.shared", 0, shared=True)
            b.release("py.shared")


def test_busy_and_timeout_name_the_holder(daemon):
    holder = Holder("py.contended")
    try:
        for timeout, kind in [(0, kvipc.Busy), (0.2, kvipc.Timeout)]:
            with pytest.raises(kind) as caught:
                with kvipc.Lock("py.contended", timeout=timeout):
                    pytest.fail("took a lock another process holds")
            assert caught.value.lock == "py.contended"
            assert caught.value.holder.process_id == holder.proc.pid
            words = str(caught.value)
            assert "held by process %d" % holder.proc.pid in words
            assert words.startswith("lock 'py.contended' is held by" if kind is kvipc.Busy else
                                    "gave up waiting for lock 'py.contended' after 0.2 s: it is"
                                    " held by"), words
            assert isinstance(caught.value, kvipc.Error)
    finally:
        holder.release()
    # Given back, it is had at once.
    with kvipc.Lock("py.contended", timeout=0):
        pass


def test_a_wait_that_closes_a_cycle_raises_deadlock_naming_it(daemon):
    with kvipc.Session() as first, kvipc.Session() as second:
        first.acquire("py.a")
        second.acquire("py.b")
        waiting = threading.Thread(target=lambda: first.acquire("py.b", timeout=WAIT_BOUND))
        waiting.start()
        try:
            assert wait_until(lambda: waiters_on("py.b") == [1])
            with pytest.raises(kvipc.Deadlock) as caught:
                second.acquire("py.a", timeout=WAIT_BOUND)
        finally:
            second.release("py.b")
            waiting.join(WAIT_BOUND)
        assert not waiting.is_alive()
        assert caught.value.lock == "py.a"
        assert caught.value.name == "LOCK_ERROR_DEADLOCK"
        pid = os.getpid()
        assert re.fullmatch(r"pid %d \(thread \d+, client \d+\) waits for 'py\.a' behind pid %d "
                            r"\(.*\), which waits for 'py\.b' behind pid %d \(.*\)" % (pid, pid, pid),
                            caught.value.cycle), caught.value.cycle
        first.release("py.b")
        first.release("py.a")


def test_a_session_for_its_parent_needs_a_hold_to_act_for(daemon, monkeypatch):
    monkeypatch.delenv("KVIPC_LOCK_FD", raising=False)
    with pytest.raises(kvipc.Error) as caught:
        kvipc.Session(for_parent=True)
    assert caught.value.name == "KV_ERROR_INVALID_ARG"
    assert "KVIPC_LOCK_FD" in str(caught.value)


def test_a_session_for_its_parent_acts_for_the_hold_of_ipcctl_lock(daemon):
    ipcctl = os.path.join(os.path.dirname(os.environ["KVIPC_TEST_DAEMON"]), "ipcctl")
    child = ("import kvipc; s = kvipc.Session(for_parent=True); print('acting', flush=True); "
             "s.acquire('py.nb'); print('got', flush=True)")
    with kvipc.Session() as test:
        test.acquire("py.nb")
        proc = subprocess.Popen([ipcctl, "lock", "py.na", "--", sys.executable, "-c", child],
                                stdout=subprocess.PIPE, text=True)
        try:
            assert proc.stdout.readline() == "acting\n"
            assert wait_until(lambda: waiters_on("py.nb") == [1])
            with pytest.raises(kvipc.Deadlock) as caught:
                test.acquire("py.na", timeout=WAIT_BOUND)
        finally:
            test.release("py.nb")
            out, _ = proc.communicate(timeout=WAIT_BOUND)
        assert "acting for it, which waits for 'py.nb'" in caught.value.cycle, caught.value.cycle
        assert proc.returncode == 0 and out == "got\n"


def test_the_namespace_is_the_interface():
    public = {name for name in dir(kvipc) if not name.startswith("_")}
    assert set(kvipc.__all__) <= public
    for module in ("ctypes", "os", "threading", "math", "Optional", "List", "NamedTuple"):
        assert module not in public
    everything = {}
    exec("from kvipc import *", everything)
    assert set(kvipc.__all__) == {name for name in everything if name != "__builtins__"}


def test_a_lock_whose_holder_died_comes_abandoned(daemon):
    holder = Holder("py.abandoned")
    holder.kill()
    with kvipc.Lock("py.abandoned", timeout=WAIT_BOUND) as lock:
        assert lock.abandoned
    with kvipc.Lock("py.abandoned", timeout=0) as lock:
        assert not lock.abandoned


def test_locks_lists_holder_and_waiters_in_order(daemon):
    first = kvipc.Session()
    first.acquire("py.queue")
    got = []

    def wait_for_it():
        with kvipc.Lock("py.queue", timeout=WAIT_BOUND):
            got.append(threading.get_ident())

    waiter = threading.Thread(target=wait_for_it)
    waiter.start()
    assert wait_until(lambda: waiters_on("py.queue") == [1])
    (info,) = [i for i in kvipc.locks() if i.name == "py.queue"]
    assert info.holder.process_id == os.getpid()
    assert info.waiters[0].process_id == os.getpid()
    assert info.waiters[0].client_id != info.holder.client_id
    first.release("py.queue")
    waiter.join(WAIT_BOUND)
    assert got and not waiter.is_alive()
    first.close()


@pytest.mark.parametrize("name, status", [("", "LOCK_ERROR_BAD_NAME"),
                                          ("x" * 256, "LOCK_ERROR_BAD_NAME"),
                                          ("pa\x00b", "LOCK_ERROR_BAD_NAME")])
def test_a_bad_name_is_refused_with_its_status(daemon, name, status):
    with pytest.raises(kvipc.Error) as caught:
        kvipc.Lock(name).acquire()
    assert caught.value.name == status
    assert kvipc.status_text(caught.value.status) in str(caught.value)


def test_a_name_with_a_zero_byte_is_never_cut_short(daemon):
    # Read as "pa", the acquire would take that lock, and the other calls would
    # answer for the lock "pa" that the other session then holds.
    with kvipc.Session() as session, kvipc.Session() as other:
        with pytest.raises(kvipc.Error) as caught:
            session.acquire("pa\x00b")
        assert caught.value.name == "LOCK_ERROR_BAD_NAME"
        assert other.acquire("pa", timeout=0) is False
        for call in (session.release, session.grant, session.holder):
            with pytest.raises(kvipc.Error) as caught:
                call("pa\x00b")
            assert caught.value.name == "LOCK_ERROR_BAD_NAME", call
        other.release("pa")


def test_release_of_a_lock_not_held_is_refused(daemon):
    with kvipc.Session() as session:
        with pytest.raises(kvipc.Error) as caught:
            session.release("py.never")
        assert caught.value.name == "LOCK_ERROR_NOT_OWNER"


def test_no_daemon_says_why(tmp_path):
    with pytest.raises(kvipc.Error) as caught:
        kvipc.Session(str(tmp_path / "nobody.sock"), start=False)
    assert caught.value.name == "IPC_ERROR_NO_DAEMON"
    assert "nobody.sock" in str(caught.value)


def test_statuses_and_version():
    # The module's few constants are the library's codes of those names.
    for name, library_name in [("OK", "KV_OK"), ("LOCK_ABANDONED", "KV_LOCK_ABANDONED"),
                               ("IPC_ERROR_DISCONNECTED", None), ("IPC_ERROR_TIMEOUT", None),
                               ("LOCK_ERROR_BUSY", None), ("LOCK_ERROR_BAD_NAME", None)]:
        assert kvipc.status_name(getattr(kvipc, name)) == (library_name or name)
    assert kvipc.status_text(0x12345678) == "unknown status"
    pyproject = (pathlib.Path(__file__).parent.parent / "pyproject.toml").read_text()
    assert re.search(r'^version = "([^"]+)"', pyproject, re.M).group(1) == kvipc.version()


def test_interrupt_ends_a_wait_without_timeout_from_another_thread(daemon):
    holder = kvipc.Session()
    holder.acquire("py.interrupted")
    waiter = kvipc.Session()
    failures = []

    def wait_for_ever():
        try:
            waiter.acquire("py.interrupted")
        except kvipc.Error as e:
            failures.append(e.name)

    thread = threading.Thread(target=wait_for_ever)
    thread.start()
    assert wait_until(lambda: any(waiters_on("py.interrupted")))
    waiter.interrupt()
    thread.join(WAIT_BOUND)
    assert failures == ["IPC_ERROR_DISCONNECTED"]
    waiter.close()
    holder.close()


def test_ctrl_c_ends_a_wait_on_the_main_thread(daemon):
    holder = kvipc.Session()
    holder.acquire("py.ctrl-c")
    code = ("import kvipc\n"
            "try:\n"
            "    kvipc.Lock('py.ctrl-c').acquire()\n"
            "except KeyboardInterrupt:\n"
            "    print('interrupted', flush=True)\n")
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        assert wait_until(lambda: any(waiters_on("py.ctrl-c")))
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=WAIT_BOUND)
    finally:
        child.kill()
    assert out == "interrupted\n"
    # It left the line: the lock passes to nobody when its holder gives it back.
    assert wait_until(lambda: not any(waiters_on("py.ctrl-c")))
    holder.release("py.ctrl-c")
    assert "py.ctrl-c" not in held_names()
    holder.close()


def test_a_lock_lost_with_its_daemon_is_told(tmp_path):
    # A daemon of this test alone, and sessions that may not start another: the
    # lock cannot be kept once it is gone.
    folder = tmp_path / "lost"
    folder.mkdir(mode=0o700)
    socket = str(folder / "ipc.sock")
    proc = subprocess.Popen([os.environ["KVIPC_TEST_DAEMON"], "--socket", socket,
                             "--no-module-dir"])
    sessions = []

    def opened():
        try:
            sessions.append(kvipc.Session(socket, start=False))
            return True
        except kvipc.Error:
            return False

    assert wait_until(opened)
    (session,) = sessions
    session.acquire("py.lost")
    session.service()
    proc.kill()
    proc.wait(WAIT_BOUND)
    with pytest.raises(kvipc.Error) as caught:
        session.service()
    assert caught.value.name == "LOCK_ERROR_LOST"
    assert session.lost() == ["py.lost"]
    with pytest.raises(kvipc.Error) as caught:
        session.release("py.lost")
    assert caught.value.name == "LOCK_ERROR_LOST"
    assert session.lost() == []
    session.close()
