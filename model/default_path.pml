/*
 * default_path.pml: the lock path every session takes by default, one name, as
 * built in ipc/table/lock_table_shm.* (the word), ipc/client/lock_client.cc (the
 * session's take and release) and ipc_daemon/lock_service_words.cc (the daemon's
 * hand-over). Where the code differs, it is stricter: its contended bit stays set
 * for a while after the line empties (the word stays HANDED), which only keeps
 * sessions off the word longer; a released word with the bit is its value HANDED;
 * and a session learns that the table's daemon has gone from the table's life word
 * rather than from a "dead" bit in each word, which has the same effect here.
 *
 * The word of a name, in the daemon's shared table, is the truth: its owner, a
 * "contended" bit the daemon sets while it has a line or is in its grace (no
 * session takes the word itself then), the mark of a holder that went away, a
 * "dead" bit a newer daemon sets when it takes the table over, and the token of the
 * last grant, (epoch, seq): the holder advances seq with the grant, the epoch is
 * drawn at the daemon's start above every earlier one (the journal keeps it).
 *
 * A session takes a free, uncontended word itself. Otherwise it asks the daemon,
 * which serves its line in arrival order. A release clears the owner in the word
 * and, when the word is contended, sends the daemon a notice it does not wait for;
 * the daemon, reading the word, hands the lock to the first in line. A session may
 * die at any step; the daemon hears of it after what it sent before. The daemon may
 * die once and a new one start: it marks the old table dead, and keeps the name
 * through a grace for whichever session of the old table reclaims it. It cannot
 * read the old word (that table went with its daemon): what it knows is the
 * journal, which names the sessions that used the table and had not been seen to
 * go. The grace ends when each of those is back (then the name was free, unless
 * reclaimed) or at any step before (then the next owner is told "abandoned"). The
 * daemon's event rings are left out (event_rings.pml models them).
 */

#ifndef NC
#define NC 3
#endif
#ifndef OPS
#define OPS 2
#endif
#define NONE 255
#define ANY 254     /* kept for whichever session of the old table reclaims it */
/* A session takes a word only from a table no newer daemon took over. */
#ifdef MUT_CAS_DEAD
#define MUT_CAS_DEAD_OR_LIVE true
#else
#define MUT_CAS_DEAD_OR_LIVE !tw[cgen].dead
#endif

mtype = { ACQ, TRY, REL, GONE, RECLAIM, BACK, GRANT, BUSY, OK, LOST };

typedef Word {
  byte owner;
  bool contended;
  bool mark;
  bool dead;
  byte epoch;
  byte seq;
};

Word tw[2];          /* the first daemon's table, and the restarted daemon's */
byte gen = 0;        /* the live daemon's table */
bool alive = true;
bool restarted = false;
byte journal_epoch = 1;
chan inbox[2] = [16] of { mtype, byte };
chan reply[NC] = [2] of { mtype, bool };

/* The daemon's own state, lost with it. */
byte line[NC];
byte qlen = 0;
byte reserved = NONE;  /* a held name kept for its holder's reclaim */
bool grace = false;
bool awaited[NC];      /* the journal names the session, and it is not back yet */
bool gone_seen[NC];    /* the first daemon heard of its end (the journal says so) */
byte dpid;

/* Ghosts: what the claims are stated on. */
bool holds[NC];      /* the session believes it holds the name */
bool stale[NC];      /* its connection closed under it and it has not reclaimed yet */
byte lastE = 0, lastS = 0;  /* the token of the last grant */
bool abandon_due = false;   /* a holder went away holding it */
bool free_since = false;    /* a release returned and no grant came since */
bool since[NC];      /* a grant came since the session's try began */
bool dead[NC];

/* The token's sequence is read by its claim alone: other runs leave it out. */
#ifdef CLAIM_tokens
#define ADVANCE(t) tw[t].seq++
#else
#define ADVANCE(t) skip
#endif
#if NC > 2
#define ALL_SINCE since[0] = true; since[1] = true; since[2] = true
#else
#define ALL_SINCE since[0] = true; since[1] = true
#endif

#if NC > 2
#define NONE_AWAITED (!awaited[0] && !awaited[1] && !awaited[2])
#else
#define NONE_AWAITED (!awaited[0] && !awaited[1])
#endif

#define B(i) ((holds[i] && !stale[i]) -> 1 : 0)
#if NC > 2
#define BELIEVERS (B(0) + B(1) + B(2))
#else
#define BELIEVERS (B(0) + B(1))
#endif

/* Every grant, from the word or from the daemon: c owns the word of table t now. */
inline OnGrant(t, told, from_line) {
#ifdef CLAIM_tokens
  assert(tw[t].epoch > lastE || (tw[t].epoch == lastE && tw[t].seq > lastS));
  lastE = tw[t].epoch;
  lastS = tw[t].seq;
#endif
#ifdef CLAIM_abandoned_told
  assert(told == abandon_due);
#endif
#ifdef CLAIM_fifo
  assert(from_line || qlen == 0);
#endif
  abandon_due = false;
  free_since = false;
  ALL_SINCE
}

/* The daemon grants the word to s: the token advances, a mark is told and cleared. */
inline DaemonGrant(s, from_line) {
  tw[gen].owner = s;
  ADVANCE(gen);
  told = tw[gen].mark;
  tw[gen].mark = false;
  OnGrant(gen, told, from_line);
  /* Granted to a session already gone (its request came before its end): it went
   * away holding the name. */
  abandon_due = dead[s];
  reply[s]!GRANT,told
}

/* The word is the truth: a free word with a line goes to the first in it. */
inline Settle() {
  if
  :: tw[gen].owner == NONE && reserved == NONE && qlen > 0 ->
#ifdef MUT_NEWEST
     x = line[qlen - 1];
#ifdef CLAIM_fifo
     assert(x == line[0]);
#endif
#else
     x = line[0];
#ifdef CLAIM_fifo
     assert(x == line[0]);
#endif
     k = 0;
     do :: k + 1 < qlen -> line[k] = line[k + 1]; k++ :: else -> break od;
#endif
     qlen--;
     line[qlen] = NONE;
     DaemonGrant(x, true)
  :: else -> skip
  fi;
  tw[gen].contended = (qlen > 0 || grace)
}

proctype Daemon() {
  byte s, x, k;
  mtype m;
  bool told;
end_idle:
  do
  :: inbox[gen]?m,s ->
     atomic {
       if
       :: m == ACQ ->
          Settle();
          if
#ifdef MUT_GRANT_RESERVED
          :: tw[gen].owner == NONE && qlen == 0 -> DaemonGrant(s, false)
#else
          :: tw[gen].owner == NONE && qlen == 0 && reserved == NONE -> DaemonGrant(s, false)
#endif
          :: else -> line[qlen] = s; qlen++
          fi
       :: m == TRY ->
          Settle();
          if
          :: tw[gen].owner == NONE && qlen == 0 && reserved == NONE -> DaemonGrant(s, false)
          :: else -> reply[s]!BUSY,false
          fi
       :: m == REL ->
#ifdef MUT_RELEASE_BY_MESSAGE
          if :: tw[gen].owner == s -> tw[gen].owner = NONE :: else -> skip fi;
#endif
          skip
       :: m == GONE ->
          gone_seen[s] = true;
          k = 0;
          do
          :: k < qlen && line[k] != s -> k++
          :: k < qlen && line[k] == s ->
             do :: k + 1 < qlen -> line[k] = line[k + 1]; k++ :: else -> break od;
             qlen--;
             line[qlen] = NONE;
             break
          :: k >= qlen -> break
          od;
          if
          :: tw[gen].owner == s ->
             tw[gen].owner = NONE;
#ifndef MUT_NO_MARK
             tw[gen].mark = true
#endif
          :: else -> skip
          fi
       :: m == RECLAIM ->
          if
          :: reserved == s || reserved == ANY ->
             reserved = NONE; tw[gen].owner = s; abandon_due = abandon_due || dead[s];
             reply[s]!OK,false
          :: else -> reply[s]!LOST,false
          fi
       :: m == BACK ->
          /* After its reclaim, if any: once every session named is back, a name
           * none of them reclaimed was free. */
          awaited[s] = false;
          if
          :: grace && NONE_AWAITED -> reserved = NONE; grace = false
          :: else -> skip
          fi
       fi;
       Settle()
     }
  :: grace ->
     atomic {
       grace = false;
       if
       :: reserved != NONE ->
          reserved = NONE;
          abandon_due = true;
#ifndef MUT_GRACE_PLAIN
          tw[gen].mark = true
#endif
       :: else -> skip
       fi;
       Settle()
     }
#ifdef RESTART
  :: !restarted ->
     /* The daemon dies: its line, its reservation and what was sent to it go. */
     atomic { restarted = true; alive = false; qlen = 0; reserved = NONE; grace = false;
              k = 0; do :: k < NC -> line[k] = NONE; k++ :: else -> break od }
     /* Meanwhile sessions keep using the word of the table nobody has taken over. */
     atomic {
       tw[0].dead = true;
       tw[1].mark = tw[0].mark;
#ifdef MUT_NO_FLOOR
       tw[1].epoch = tw[0].epoch;
#else
       tw[1].epoch = journal_epoch + 1;
#endif
       journal_epoch = tw[1].epoch;
       tw[1].seq = 0;
       k = 0;
       do
#ifdef MUT_AWAIT_ONLY_LIVE
       :: k < NC -> awaited[k] = !dead[k]; k++
#else
       :: k < NC -> awaited[k] = !gone_seen[k]; k++
#endif
       :: else -> break
       od;
       if :: NONE_AWAITED -> reserved = NONE :: else -> reserved = ANY fi;
       grace = true;
       tw[1].contended = true;
       /* A release made in the dead table is known to no journal: until its
        * session is back the new daemon may refuse a try of the name, so a try
        * is judged only against releases since the restart. */
       free_since = false;
       ALL_SINCE;
       k = 0;
       do :: k < NC -> stale[k] = stale[k] || holds[k]; k++ :: else -> break od;
       gen = 1;
       alive = true
     }
#endif
  od
}

/* A session whose connection closed: once the new daemon is up, it drains what
 * the old one sent, reclaims the name if the old word says it holds it (also a
 * grant it had not read yet), and waits for that answer. */
inline Reconnect() {
  (alive && gen != cgen);
  atomic {
    do :: nempty(reply[c]) -> reply[c]?m,told :: empty(reply[c]) -> break od;
    held = (tw[cgen].owner == c);
    stale[c] = stale[c] || held;
    holds[c] = holds[c] || held;
    cgen = gen;
    if :: held -> inbox[gen]!RECLAIM,c :: else -> skip fi;
    inbox[gen]!BACK,c
  }
  if
  :: held ->
     if
     :: reply[c]?m,told -> atomic { holds[c] = (m == OK); stale[c] = false }
     :: Die()
     fi
  :: else -> skip
  fi
}

inline Die() {
  atomic {
    if
    /* It held the live word, or a name kept for its reclaim: an old table's word
     * whose grace has ended was told already. */
    :: (cgen == gen && tw[gen].owner == c) || reserved == c ||
       (reserved == ANY && cgen != gen && tw[cgen].owner == c) -> abandon_due = true
    :: else -> skip
    fi;
    holds[c] = false;
    stale[c] = false;
    dead[c] = true;
    if :: alive && cgen == gen -> inbox[gen]!GONE,c :: else -> skip fi
  };
  goto gone
}

inline Refused() {
#ifdef CLAIM_try_after_release
  assert(!(known && !since[c]))
#else
  skip
#endif
}

proctype Session(byte c) {
  byte ops = 0, cgen = 0, sel;
  mtype m;
  bool told, held, known;
next:
  if
  :: ops < OPS -> ops++
  :: else -> goto gone
  fi;
  if
  :: goto acquire
  :: goto try
  :: Die()
  fi;

acquire:
  atomic {
    if
#ifndef MUT_CAS_DEAD
    :: tw[cgen].dead -> sel = 2
#endif
#ifdef MUT_BARGE
    :: tw[cgen].owner == NONE ->
#else
    :: (MUT_CAS_DEAD_OR_LIVE) && tw[cgen].owner == NONE && !tw[cgen].contended ->
#endif
       tw[cgen].owner = c; ADVANCE(cgen); told = tw[cgen].mark; tw[cgen].mark = false;
       holds[c] = true; stale[c] = false;
       OnGrant(cgen, told, false);
       sel = 0
    :: else -> sel = 1
    fi
  }
  if
  :: sel == 0 -> goto holding
  :: sel == 2 -> Reconnect(); if :: holds[c] -> goto holding :: else -> goto acquire fi
  :: else -> skip
  fi;
  atomic { if :: alive && cgen == gen -> inbox[gen]!ACQ,c; sel = 1 :: else -> sel = 2 fi }
  if
  :: sel == 2 -> Reconnect(); if :: holds[c] -> goto holding :: else -> goto acquire fi
  :: else -> skip
  fi;
  if
  :: atomic { reply[c]?m,told -> holds[c] = true; stale[c] = (cgen != gen) }; goto holding
  :: gen != cgen -> Reconnect(); if :: holds[c] -> goto holding :: else -> goto acquire fi
  :: Die()
  fi;

try:
  atomic { since[c] = false; known = free_since };
try_again:
  atomic {
    if
#ifndef MUT_CAS_DEAD
    :: tw[cgen].dead -> sel = 2
#endif
    :: (MUT_CAS_DEAD_OR_LIVE) && tw[cgen].owner == NONE && !tw[cgen].contended ->
       tw[cgen].owner = c; ADVANCE(cgen); told = tw[cgen].mark; tw[cgen].mark = false;
       holds[c] = true; stale[c] = false;
       OnGrant(cgen, told, false);
       sel = 0
    :: (MUT_CAS_DEAD_OR_LIVE) && tw[cgen].owner != NONE && !tw[cgen].contended ->
       Refused(); sel = 3
    :: else -> sel = 1
    fi
  }
  if
  :: sel == 0 -> goto holding
  :: sel == 3 -> goto next
  :: sel == 2 -> Reconnect(); if :: holds[c] -> goto holding :: else -> goto try_again fi
  :: else -> skip
  fi;
  atomic { if :: alive && cgen == gen -> inbox[gen]!TRY,c; sel = 1 :: else -> sel = 2 fi }
  if
  :: sel == 2 -> Reconnect(); if :: holds[c] -> goto holding :: else -> goto try_again fi
  :: else -> skip
  fi;
  if
  :: reply[c]?m,told ->
     if
     :: atomic { m == GRANT -> holds[c] = true; stale[c] = (cgen != gen) }; goto holding
     :: else -> Refused(); goto next
     fi
  :: gen != cgen -> Reconnect(); if :: holds[c] -> goto holding :: else -> goto try_again fi
  :: Die()
  fi;

holding:
  if
  :: skip
  :: Die()
  :: stale[c] -> Reconnect(); if :: holds[c] -> goto holding :: else -> goto next fi
  fi;
release:
  atomic {
    if
    :: tw[cgen].dead -> sel = 2
    :: else ->
#ifdef MUT_RELEASE_BY_MESSAGE
       /* The release goes to the daemon only, which clears the word later. */
       if :: alive && cgen == gen -> inbox[gen]!REL,c :: else -> skip fi;
#else
       tw[cgen].owner = NONE;
       if
#ifndef MUT_NO_NOTICE
       :: tw[cgen].contended && alive && cgen == gen -> inbox[gen]!REL,c
#endif
       :: else -> skip
       fi;
#endif
       holds[c] = false;
       free_since = true;
       sel = 0
    fi
  }
  if
  :: sel == 2 -> Reconnect(); if :: holds[c] -> goto release :: else -> goto next fi
  :: else -> goto next
  fi;

gone:
  skip
}

#if defined(CLAIM_one_owner)
#define INVARIANT (BELIEVERS <= 1)
#elif defined(CLAIM_no_lost_wakeup)
#define INVARIANT !(Daemon[dpid]@end_idle && alive && len(inbox[gen]) == 0 && \
                    tw[gen].owner == NONE && reserved == NONE && qlen > 0)
#else
#define INVARIANT true
#endif

active proctype Watch() {
end:
  atomic { !(INVARIANT) -> assert(INVARIANT) }
}

init {
  byte i;
  atomic {
    tw[0].owner = NONE;
    tw[1].owner = NONE;
    tw[0].epoch = 1;
    i = 0;
    do :: i < NC -> line[i] = NONE; i++ :: else -> break od;
    dpid = run Daemon();
    i = 0;
    do :: i < NC -> run Session(i); i++ :: else -> break od
  }
}
