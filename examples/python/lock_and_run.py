#!/usr/bin/env python3
"""Takes a named lock, runs a command while holding it (by default `ipcctl locks`,
which then lists this script as the holder), prints the table as the module sees
it, and gives the lock back.

    python3 lock_and_run.py [NAME [COMMAND...]]
"""

import os
import subprocess
import sys

try:
    import kvipc
except ImportError as e:
    sys.exit("lock_and_run: %s" % e)

name = sys.argv[1] if len(sys.argv) > 1 else "example.py"
command = sys.argv[2:] or ["ipcctl", "locks"]
try:
    with kvipc.Lock(name, timeout=5.0) as lock:
        print("holding %s as process %d (grant %d)%s; running: %s" % (
            name, os.getpid(), lock.grant.token,
            " (its last holder ended holding it)" if lock.abandoned else "",
            " ".join(command)), flush=True)
        try:
            status = subprocess.call(command)
        except OSError as e:
            sys.exit("lock_and_run: cannot run %s: %s" % (command[0], e.strerror))
        for info in kvipc.locks():
            print("%s: held by %s, %d waiting" % (info.name, info.holder, len(info.waiters)))
except kvipc.Error as e:
    sys.exit("lock_and_run: %s" % e)
sys.exit(0 if status == 0 else 1)
