"""A real daemon for each test: ipc-daemon (KVIPC_TEST_DAEMON) serving a socket of
its own in a temporary folder that KVIPC_SOCKET points at; or a real etcd member
that KVIPC_CLUSTER points at."""

import json
import os
import shutil
import socket
import subprocess
import sys
import time
import urllib.request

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


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _has_leader(url):
    try:
        request = urllib.request.Request(url + "/v3/maintenance/status", data=b"{}",
                                         method="POST")
        with urllib.request.urlopen(request, timeout=1) as reply:
            return int(json.load(reply).get("leader", 0)) != 0
    except OSError:
        return False


@pytest.fixture
def etcd(tmp_path, monkeypatch):
    """One etcd member on free ports with its data in a temporary folder, named by
    KVIPC_CLUSTER (leases of 1 s); stopped by its pid."""
    exe = os.environ.get("KVIPC_ETCD") or shutil.which("etcd") or (
        "/usr/bin/etcd" if os.access("/usr/bin/etcd", os.X_OK) else None)
    if not exe:
        print("skipped: etcd is not installed (Debian: etcd-server)")
        pytest.skip("etcd is not installed")
    client, peer = ("http://127.0.0.1:%d" % _free_port() for _ in range(2))
    log = open(tmp_path / "etcd.log", "w")
    proc = subprocess.Popen([exe, "--name", "m0", "--data-dir", str(tmp_path / "data"),
                             "--listen-client-urls", client, "--advertise-client-urls", client,
                             "--listen-peer-urls", peer, "--initial-advertise-peer-urls", peer,
                             "--initial-cluster", "m0=" + peer, "--heartbeat-interval", "50",
                             "--election-timeout", "500"], stdout=log, stderr=log)
    try:
        assert wait_until(lambda: _has_leader(client)), (tmp_path / "etcd.log").read_text()
        monkeypatch.setenv("KVIPC_CLUSTER", client)
        monkeypatch.setenv("KVIPC_CLUSTER_TTL", "1")
        yield client
    finally:
        proc.kill()
        proc.wait(timeout=WAIT_BOUND)
        log.close()
