#!/usr/bin/env python3
# Writes the hostile lock traces the reader must refuse (or read safely); run it
# in this folder after changing it. Each file's name says what
# it holds; lock_report_test.cc keeps what the reader must make of each.
HEADER = '{"format": "kvipc-lock-trace", "version": 1, "daemon_pid": 7, "start": "2026-12-22T00:00:00.000Z", "start_ns": 0}\n'


def event(t="1000", kind='"grant"', name='"L"', client="1", pid="100", thread="200", queue="0"):
    return ('{"t_ns": %s, "kind": %s, "name": %s, "client": %s, "pid": %s, "thread": %s, '
            '"queue": %s}\n' % (t, kind, name, client, pid, thread, queue))


FILES = {
    "t_ns_negative": HEADER + event(t="-1"),
    "t_ns_max_u64": HEADER + event(t="18446744073709551615"),
    "t_ns_past_64_bits": HEADER + event(t="123456789012345678901234567890"),
    "t_ns_fraction": HEADER + event(t="1.5"),
    "client_past_32_bits": HEADER + event(client="4294967296"),
    "queue_past_32_bits": HEADER + event(queue="99999999999"),
    "name_too_long": HEADER + event(name='"' + "n" * 256 + '"'),
    "name_empty": HEADER + event(name='""'),
    "name_with_nul": HEADER + event(name='"a\\u0000b"'),
    "bad_hex_escape": HEADER + event(name='"a\\u00zzb"'),
    "unknown_escape": HEADER + event(name='"a\\qb"'),
    "lone_surrogate": HEADER + event(name='"a\\ud800b"'),
    "surrogate_pair": HEADER + event(name='"a\\ud83d\\ude00b"'),
    "time_backwards": HEADER + event(t="5000") + event(t="4000", kind='"release"'),
    "unknown_kind": HEADER + event(kind='"jump"'),
    "duplicate_key": HEADER + event()[:-2] + ', "client": 2}\n',
    "missing_field": HEADER + '{"t_ns": 1, "kind": "grant", "name": "L"}\n',
    "not_a_trace": '{"format": "something else", "version": 1}\n' + event(),
    "wrong_version": HEADER.replace('"version": 1', '"version": 2') + event(),
    "empty": "",
    "cut_last_line": HEADER + event() + event(t="2000", kind='"release"')[:40],
    "text_after_object": HEADER + event()[:-1] + " trailing\n",
    "host_empty": HEADER + event()[:-2] + ', "host": ""}\n',
    "host_number": HEADER + event()[:-2] + ', "host": 5}\n',
    "host_too_long": HEADER + event()[:-2] + ', "host": "' + "h" * 256 + '"}\n',
    "host_of_a_cluster": HEADER[:-2] + ', "source": "cluster"}\n' + event()[:-2] + ', "host": "m1"}\n',
    "source_unknown": HEADER[:-2] + ', "source": "elsewhere"}\n' + event(),
}

for name, text in FILES.items():
    with open(name + ".jsonl", "w", newline="\n") as f:
        f.write(text)
