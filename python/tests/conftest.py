"""A real daemon for each test: ipc-daemon (KVIPC_TEST_DAEMON) serving a socket of
its own in a temporary folder that KVIPC_SOCKET points at."""

import os
import subprocess
import sys
import time

import pytest

# The bound for anything a test waits on.
WAIT_BOUND = 20.0


def wait_until(predicate, bound=WAIT_BOUND):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


@pytest.fixture
def daemon(tmp_path, monkeypatch):
    import kvipc
    folder = tmp_path / "run"
    folder.mkdir(mode=0o700)
    socket = str(folder / "ipc.sock")
    monkeypatch.setenv("KVIPC_SOCKET", socket)
    proc = subprocess.Popen([os.environ["KVIPC_TEST_DAEMON"], "--socket", socket,
                             "--no-module-dir"], stderr=subprocess.PIPE)

    def serving():
        try:
            kvipc.Session(socket, start=False).close()
            return True
        except kvipc.Error:
            return False

    assert wait_until(serving), "the daemon did not serve: %s" % (
        proc.stderr.read().decode() if proc.poll() is not None else "still starting")
    yield socket
    proc.terminate()
    proc.wait(timeout=WAIT_BOUND)


class Holder:
    """Another process holding a lock through the module until told to go."""

    def __init__(self, name):
        code = ("import sys, kvipc\n"
                "with kvipc.Lock(sys.argv[1]):\n"
                "    print('held', flush=True)\n"
                "    sys.stdin.read()\n")
        self.proc = subprocess.Popen([sys.executable, "-c", code, name], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline() == "held\n"

    def release(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=WAIT_BOUND) == 0

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=WAIT_BOUND)
