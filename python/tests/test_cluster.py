"""The Python module against a real etcd member: the same calls, the session in
the lock cluster that KVIPC_CLUSTER (or cluster=) names."""

import os

import pytest

import kvipc
from conftest import WAIT_BOUND, Holder


def test_kvipc_cluster_routes_the_locks_to_the_cluster(etcd):
    # No daemon serves this socket and none may start: only the cluster answers.
    with kvipc.Session("/nonexistent/none.sock", start=False) as first:
        first.acquire("py.cluster")
        grant = first.grant("py.cluster")
        assert grant.token > 0 and grant.generation == 0
        with kvipc.Session(cluster=etcd, ttl=1) as other:
            with pytest.raises(kvipc.Busy) as caught:
                other.acquire("py.cluster", timeout=0)
            assert caught.value.holder.process_id == os.getpid()
            (info,) = [i for i in other.locks() if i.name == "py.cluster"]
            assert info.grant == grant
            first.release("py.cluster")
            assert not other.acquire("py.cluster", timeout=WAIT_BOUND)
            assert other.grant("py.cluster").token > grant.token


def test_a_killed_holders_lease_expires_into_abandoned(etcd):
    holder = Holder("py.cluster.left")
    holder.kill()
    with kvipc.Lock("py.cluster.left", timeout=WAIT_BOUND) as lock:
        assert lock.abandoned


def test_bad_cluster_urls_are_refused_with_the_reason():
    with pytest.raises(kvipc.Error) as caught:
        kvipc.Session(cluster="ftp://127.0.0.1:1")
    assert caught.value.name == "KV_ERROR_INVALID_ARG"
    assert "ftp://127.0.0.1:1" in str(caught.value)
