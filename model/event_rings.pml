/*
 * event_rings.pml: watching the shared word, one name (ipc/table/event_ring.h).
 *
 * A session takes and gives back the name through its word OPS times. While the
 * daemon observes, the session records each grant and release in its ring: an
 * entry published pending before the word's swap, made done or void after it; a
 * grant only with room left for its release; no room, and the call goes through
 * the daemon. Unobserved, it swaps the word alone, then looks at the flag once
 * more (a swap back and the daemon's path when it came on meanwhile, unless the
 * daemon marked the word already). The daemon drains the ring before each
 * request and at any time while it observes, taking done entries in order up to
 * the first pending one. It turns observing on and off (TOGGLES times): on, it
 * sets the flag, drains the ring, then marks a held word (its release then comes
 * through the daemon) and tells its grant, unless the
 * ring told or still holds that grant; off, it clears the flag and empties the
 * ring. A release drained from the ring is told only when its grant was told in
 * the same observed stretch (else it came from before: its grant was never told).
 *
 * Claim seen_once: while observed, the events told alternate grant, release
 * (none told twice, no release without its grant but that of a lock the daemon
 * granted before observing began, as the daemon's own path tells it), every
 * grant made while observed is told, and when the session is done nothing told is left open. A
 * holding that began unobserved is told from the daemon's sweep on (one given back
 * before the sweep met it is not told: observing begins with the sweep, before
 * the subscriber hears that it subscribed); a grant and release recorded just
 * before observing began may be told too.
 */

#ifndef OPS
#define OPS 2
#endif
#ifndef TOGGLES
#define TOGGLES 3
#endif
#ifndef CAP
#define CAP 3
#endif

#define FREE 0
#define MINE 1
#define SLOW 2
#define NONE 0
#define PENDING 1
#define DONE 2
#define VOIDED 3
#define G 1
#define R 2

mtype = { ACQ, REL };

byte word = FREE;
bool marked = false;
bool obs = false;
byte kind[CAP];
byte state[CAP];
byte head = 0;
byte tail = 0;
chan req = [0] of { mtype };
chan rep = [0] of { bool };
bool dheld = false;     /* the daemon's table names the session the owner */
bool rheld = false;     /* the ring's grant was told, its release not yet */
bool fin = false;

/* Ghosts: what was told in this observed stretch, and what had to be. */
byte unended = 0;       /* grants told minus releases told */
byte told = 0;          /* grants told */
byte made = 0;          /* grants that had to be told */
bool before = false;    /* held through the daemon since before this stretch */

inline tell(k) {
  if
  :: obs ->
#ifdef CLAIM_seen_once
     assert(k == G && unended == 0 || k == R && (unended == 1 || before));
#endif
     if
     :: k == G -> unended = 1; told++
     :: else -> unended = 0; before = false
     fi
  :: else -> skip
  fi
}

inline drain(kept) {
  do
  :: tail != head && state[tail % CAP] == PENDING -> break
  :: tail != head && state[tail % CAP] != PENDING ->
     if
     :: kept && state[tail % CAP] == DONE && kind[tail % CAP] == G -> tell(G); rheld = true
     :: kept && state[tail % CAP] == DONE && kind[tail % CAP] == R && rheld ->
        tell(R);
        rheld = false
#ifdef MUT_ANY_RELEASE
     :: kept && state[tail % CAP] == DONE && kind[tail % CAP] == R && !rheld -> tell(R)
#endif
     :: else -> skip   /* voided, not kept, or a release whose grant was not told */
     fi;
     state[tail % CAP] = NONE;
     tail++
  :: tail == head -> break
  od
}

/* Whether the ring still holds a grant not voided. */
inline has_grant(found) {
  found = false;
  j = tail;
  do
  :: j != head ->
     if
     :: kind[j % CAP] == G && (state[j % CAP] == PENDING || state[j % CAP] == DONE) -> found = true
     :: else -> skip
     fi;
     j++
  :: else -> break
  od
}

proctype Session() {
  byte i = 0, at, owed = 0;
  bool o, ok, rec, fast;
  do
  :: i < OPS ->
     /* Acquire. */
     rec = false;
     fast = false;
     o = obs;
#ifdef MUT_NO_ROOM_KEPT
#define ROOM (head - tail) + 1 <= CAP
#else
#define ROOM (head - tail) + owed + 2 <= CAP
#endif
     if
     :: o && ROOM ->
#ifdef MUT_AFTER_SWAP
        atomic { ok = (word == FREE); if :: ok -> word = MINE; if :: obs -> made++ :: else -> skip fi :: else -> skip fi }
        atomic { at = head % CAP; kind[at] = G; state[at] = PENDING; head++ }
#else
        atomic { at = head % CAP; kind[at] = G; state[at] = PENDING; head++ }
        atomic { ok = (word == FREE); if :: ok -> word = MINE; if :: obs -> made++ :: else -> skip fi :: else -> skip fi }
#endif
        if
        :: ok -> state[at] = DONE; rec = true; fast = true; owed++
        :: else -> state[at] = VOIDED
        fi
     :: o && !(ROOM) -> skip
     :: !o ->
        atomic { ok = (word == FREE); if :: ok -> word = MINE :: else -> skip fi };
        if
        :: ok ->
           if
           :: !obs -> fast = true
           :: obs ->
              atomic {
                if
                :: word == MINE && !marked -> word = FREE
                :: else -> fast = true   /* marked meanwhile: the daemon knows it */
                fi
              }
           fi
        :: else -> skip
        fi
     fi;
     if
     :: !fast -> req!ACQ; rep?ok
     :: else -> skip
     fi;
     /* Release. */
     if
     :: fast && rec ->
#ifndef MUT_NO_ROOM_KEPT
        assert((head - tail) + 1 <= CAP);
#endif
        if
        :: (head - tail) + 1 <= CAP ->
           atomic { at = head % CAP; kind[at] = R; state[at] = PENDING; head++ };
           atomic { ok = (word == MINE && !marked); if :: ok -> word = FREE :: else -> word = SLOW fi };
           if
           :: ok -> state[at] = DONE
           :: else -> state[at] = VOIDED; req!REL; rep?ok
           fi
        :: else ->   /* no room: given back unrecorded */
           atomic { ok = (word == MINE && !marked); if :: ok -> word = FREE :: else -> word = SLOW fi };
           if
           :: ok -> skip
           :: else -> req!REL; rep?ok
           fi
        fi;
        owed--
     :: fast && !rec ->
        atomic { ok = (word == MINE && !marked); if :: ok -> word = FREE :: else -> word = SLOW fi };
        if
        :: ok -> skip
        :: else -> req!REL; rep?ok
        fi
     :: !fast -> req!REL; rep?ok
     fi;
     i++
  :: else -> break
  od;
  fin = true
}

proctype Daemon() {
  byte toggles = 0, j;
  bool found;
  mtype m;
  do
  :: req?m ->
     drain(obs);
     if
     :: m == ACQ ->
        /* The word is free or SLOW here: the session asks only for what it lacks. */
        word = SLOW;
        dheld = true;
        if :: obs -> made++ :: else -> skip fi;
        tell(G);
        rep!true
     :: m == REL ->
        if
        :: dheld -> dheld = false; tell(R)
        :: else -> skip
        fi;
        marked = false;
        word = FREE;
        rep!true
     fi
  :: obs -> drain(true)
  :: toggles < TOGGLES && !obs ->
     toggles++;
     atomic { obs = true; unended = 0; told = 0; made = 0; before = dheld };
     rheld = false;
#ifdef MUT_DROP_AT_ARMING
     drain(false);
#else
     drain(true);
#endif
     atomic {
       if
       :: word == MINE ->
          marked = true;
          if
          :: !dheld ->
             dheld = true;
             has_grant(found);
#ifdef MUT_TELL_TWICE
             found = false;
#endif
             if :: !found && !rheld -> made++; tell(G) :: else -> skip fi
          :: else -> skip
          fi
       :: else -> skip
       fi
     }
  :: toggles < TOGGLES && obs ->
     toggles++;
     obs = false;
     drain(false)
  :: fin && len(req) == 0 -> break
  od;
  drain(obs);
#ifdef CLAIM_seen_once
  assert(!obs || unended == 0 && told >= made)
#endif
}

init {
  atomic { run Session(); run Daemon() }
}
