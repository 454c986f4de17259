/* The named-lock protocol of the IPC daemon and its client library, as built.

   One process is the daemon's lock service; NC client processes each behave as a
   LockSession: acquire waiting or not, a wait given up on its deadline (with the
   cancel that can cross a grant), the one-way release of a held lock, a forged
   release of a lock not held, an acquire of a lock already held, and a disconnect
   at any moment. Each client's requests travel on one FIFO channel and the
   daemon's answers on another, as one stream per connection does; a disconnect is
   the last thing on its stream. See README.md for what is left out.

   Mutations (-DMUT_...) each break one rule of the real code; every property must
   then fail. */

#ifndef NC
#define NC 3
#endif
#ifndef NL
#define NL 2
#endif
#ifndef OPS
#define OPS 2
#endif
#define NOBODY 255

mtype = { ACQ, ACQW, REL, CANCEL, GONE,                /* client -> daemon */
          GRANT, GRANT_AB, BUSY, HELD, NOTOWN, CANCEL_OK, NOTWAIT, REL_OK };  /* answers */

/* Abandoned marks kept by name; past MB the oldest goes into the filter of dropped
   names (exact here: the real filter's one error, a false "abandoned", is not
   modelled, and neither is the bound of the "told" entries, whose overflow only
   repeats an "abandoned"). */
#ifndef MB
#define MB 1
#endif

chan req[NC] = [4] of { mtype, byte };
chan rep[NC] = [4] of { mtype, byte };

/* The daemon's table. */
byte owner[NL];
byte q[NL * NC];            /* the waiters of lock l: q[l*NC .. l*NC + qlen[l] - 1] */
byte qlen[NL];
bool marked[NL];            /* its last owner went away holding it */
byte markord[NL];           /* the marked locks, oldest first */
byte nmarks;
bool dropped[NL];           /* its mark was dropped past MB: in the filter */
bool told[NL];              /* dropped, and an owner has been told since */
bool waits[NC * NL];        /* client c waits for lock l */

/* What each client believes, and ghost state for the claims. */
bool holds[NC * NL];        /* client c knows it holds lock l */
bool patient[NC];           /* client c waits for a grant, without one */
bool gone[NC];              /* the daemon has seen client c go */
byte gq[NL * NC];           /* ghost: the waits of lock l in arrival order, kept apart */
byte gqlen[NL];             /* from the daemon's own queue so that FIFO is checked */
bool abandoned_by_gone[NL]; /* ghost: the last owner went away holding it */
bool fifo_broken, cancel_mismatch, abandon_untold, idle_with_waiters, release_early;

#define HOLDERS(l) (holds[0 * NL + l] + holds[1 * NL + l] + holds[2 * NL + l])
/* What a client believes it holds, the daemon gives to it and to nobody else. */
#define KEPT(c, l) (!holds[c * NL + l] || owner[l] == c)
/* A client the daemon has seen go holds and waits for nothing there. */
#define CLEAN(c, l) (!gone[c] || (owner[l] != c && !waits[c * NL + l]))
#if NL == 1
#define HOLDS_ANY(me) (holds[me * NL])
#define ONE_OWNER (HOLDERS(0) <= 1)
#define ALL_KEPT (KEPT(0, 0) && KEPT(1, 0) && KEPT(2, 0))
#define ALL_CLEAN (CLEAN(0, 0) && CLEAN(1, 0) && CLEAN(2, 0))
#else
#define HOLDS_ANY(me) (holds[me * NL] || holds[me * NL + 1])
#define ONE_OWNER (HOLDERS(0) <= 1 && HOLDERS(1) <= 1)
#define ALL_KEPT (KEPT(0, 0) && KEPT(1, 0) && KEPT(2, 0) && KEPT(0, 1) && KEPT(1, 1) && KEPT(2, 1))
#define ALL_CLEAN \
  (CLEAN(0, 0) && CLEAN(1, 0) && CLEAN(2, 0) && CLEAN(0, 1) && CLEAN(1, 1) && CLEAN(2, 1))
#endif

/* A grant. Told once, the abandonment of a dropped name is no news to the owners
   after this one. */
inline grant(l, c, answer) {
  owner[l] = c;
  if :: answer == GRANT_AB && dropped[l] -> told[l] = true :: else fi;
  rep[c]!answer, l
}

inline unmark(l) {
  if
  :: marked[l] ->
     marked[l] = false;
     k = 0;
     do
     :: k < nmarks && markord[k] != l -> k++
     :: k < nmarks && markord[k] == l ->
        do
        :: k + 1 < nmarks -> markord[k] = markord[k + 1]; k++
        :: else -> break
        od;
        nmarks--;
        markord[nmarks] = 0;
        break
     :: k >= nmarks -> break
     od
  :: else
  fi
}

/* A free lock whose owner went away: marked; past the bound the oldest mark goes
   into the filter of dropped names. */
inline mark(l) {
  told[l] = false;
  marked[l] = true;
  markord[nmarks] = l;
  nmarks++;
  if
  :: nmarks > MB ->
     w = markord[0];
#ifndef MUT_DROP_PLAIN
     dropped[w] = true;
#endif
     unmark(w)
  :: else
  fi
}

/* The first waiter gets the lock (FIFO). */
inline pass_on(l, answer) {
  if
  :: qlen[l] > 0 ->
#ifdef MUT_NEWEST
     w = q[l * NC + qlen[l] - 1];
#else
     w = q[l * NC];
     k = 1;
     do
     :: k < qlen[l] -> q[l * NC + k - 1] = q[l * NC + k]; k++
     :: else -> break
     od;
#endif
     q[l * NC + qlen[l] - 1] = 0;
     /* FIFO: the one granted is the first of the ghost line. */
     if :: gq[l * NC] != w -> fifo_broken = true :: else fi;
     ghost_remove(l, w);
     qlen[l]--;
     waits[w * NL + l] = false;
     grant(l, w, answer)
  :: else ->
#ifdef MUT_NO_PASS_MARK
     skip
#else
     if :: answer == GRANT_AB -> mark(l) :: else fi
#endif
  fi
}

inline ghost_remove(l, c) {
  k = 0;
  do
  :: k < gqlen[l] && gq[l * NC + k] != c -> k++
  :: k < gqlen[l] && gq[l * NC + k] == c ->
     do
     :: k + 1 < gqlen[l] -> gq[l * NC + k] = gq[l * NC + k + 1]; k++
     :: else -> break
     od;
     gqlen[l]--;
     gq[l * NC + gqlen[l]] = 0;
     break
  :: k >= gqlen[l] -> break
  od
}

inline remove_waiter(l, c) {
  ghost_remove(l, c);
  k = 0;
  do
  :: k < qlen[l] && q[l * NC + k] != c -> k++
  :: k < qlen[l] && q[l * NC + k] == c ->
     do
     :: k + 1 < qlen[l] -> q[l * NC + k] = q[l * NC + k + 1]; k++
     :: else -> break
     od;
     qlen[l]--;
     q[l * NC + qlen[l]] = 0;
     break
  :: k >= qlen[l] -> break
  od;
  waits[c * NL + l] = false
}

active proctype Daemon() {
  byte c, l, w, k;
  mtype op;
end:
  do
  :: atomic {
       (nempty(req[0]) || nempty(req[1]) || nempty(req[2])) ->
       if
       :: req[0]?op, l -> c = 0
       :: req[1]?op, l -> c = 1
       :: req[2]?op, l -> c = 2
       fi;
       if
       :: op == ACQ || op == ACQW ->
          if
          :: owner[l] == c || waits[c * NL + l] -> rep[c]!HELD, l
          :: owner[l] == NOBODY && !waits[c * NL + l] ->
             if
             :: marked[l] ->
#ifndef MUT_MARK_KEPT
                unmark(l);
#endif
                grant(l, c, GRANT_AB)
             :: !marked[l] && dropped[l] && !told[l] -> grant(l, c, GRANT_AB)
             :: !marked[l] && !(dropped[l] && !told[l]) -> grant(l, c, GRANT)
             fi
#ifdef MUT_GRANT_HELD
          :: owner[l] != NOBODY && owner[l] != c && op == ACQW && !waits[c * NL + l] -> grant(l, c, GRANT)
#endif
          :: owner[l] != NOBODY && owner[l] != c && op == ACQ && !waits[c * NL + l] -> rep[c]!BUSY, l
          :: owner[l] != NOBODY && owner[l] != c && op == ACQW && !waits[c * NL + l] ->
             q[l * NC + qlen[l]] = c;
             qlen[l]++;
             gq[l * NC + gqlen[l]] = c;
             gqlen[l]++;
             waits[c * NL + l] = true
          fi
       :: op == REL ->
#ifdef MUT_NO_OWNER_CHECK
          if :: owner[l] != NOBODY ->
#else
          if :: owner[l] == c ->
#endif
               owner[l] = NOBODY;
               abandoned_by_gone[l] = false;
#ifdef MUT_NO_PASS
               skip;
#else
               pass_on(l, GRANT);
#endif
               /* Answered once the lock is free or with its next owner. */
#ifndef MUT_ONE_WAY
               rep[c]!REL_OK, l
#else
               skip
#endif
          :: else -> rep[c]!NOTOWN, l
          fi
       :: op == CANCEL ->
          if
          :: waits[c * NL + l] -> remove_waiter(l, c); rep[c]!CANCEL_OK, l
#ifdef MUT_SILENT_CANCEL
          :: else -> skip
#else
          :: else -> rep[c]!NOTWAIT, l
#endif
          fi
       :: op == GONE ->
          gone[c] = true;
          l = 0;
          do
          :: l < NL ->
#ifndef MUT_KEEP_WAITS
             if :: waits[c * NL + l] -> remove_waiter(l, c) :: else fi;
#endif
             if
             :: owner[l] == c ->
                owner[l] = NOBODY;
                abandoned_by_gone[l] = true;
#ifdef MUT_PLAIN_AFTER_GONE
                pass_on(l, GRANT)
#else
                pass_on(l, GRANT_AB)
#endif
             :: else
             fi;
             l++
          :: else -> break
          od
       fi;
       /* Between two requests: no lock is free while someone waits for it. */
       l = 0;
       do
       :: l < NL -> if :: owner[l] == NOBODY && qlen[l] > 0 -> idle_with_waiters = true :: else fi; l++
       :: else -> break
       od;
       c = 0; l = 0; w = 0; k = 0; op = 0  /* no stale values between requests */
     }
  od
}

/* The answer to one request of client me about lock l. */
inline await(me, l, a) {
  rep[me]?a, eval(l)
}

/* A grant as the library takes it: it now holds the lock; an abandoned mark must
   come when the previous owner went away holding it. */
inline take(me, l, a) {
  holds[me * NL + l] = true;
  if :: (a == GRANT_AB) != abandoned_by_gone[l] -> abandon_untold = true :: else fi;
  abandoned_by_gone[l] = false
}

proctype Client(byte me) {
  byte l, ops, i;
  mtype a;
  do
  :: ops < OPS ->
     ops++;
     select(l : 0 .. NL - 1);
     if
     /* Acquire without waiting (also of a lock held already: answered HELD). */
     :: req[me]!ACQ, l; await(me, l, a);
        if :: a == GRANT || a == GRANT_AB -> take(me, l, a) :: else fi
     /* Acquire waiting, only while holding nothing (a client waiting for a second
        lock while holding one can deadlock with another: the user's fault). Without
        a deadline, as Tarnwick's workers wait: */
     :: !HOLDS_ANY(me) ->
        req[me]!ACQW, l;
        patient[me] = true;
        await(me, l, a);
        patient[me] = false;
        if :: a == GRANT || a == GRANT_AB -> take(me, l, a) :: else fi
     /* With a deadline, which may pass, and a disconnect possible meanwhile; also
        while holding another lock (the deadline ends what could deadlock): */
     :: !holds[me * NL + l] ->
        req[me]!ACQW, l;
        if
        :: await(me, l, a);
           if :: a == GRANT || a == GRANT_AB -> take(me, l, a) :: else fi
        /* The deadline passed: cancel, then read up to the cancel's answer. */
        :: req[me]!CANCEL, l;
           await(me, l, a);
           if
           :: a == GRANT || a == GRANT_AB ->
#ifndef MUT_IGNORE_CROSSED
              take(me, l, a);
#endif
              await(me, l, a)  /* NOTWAIT */
           :: else
           fi;
           atomic { if :: holds[me * NL + l] != (owner[l] == me) -> cancel_mismatch = true :: else fi }
        /* Or the client goes, waiting or with a grant on its way. */
        :: goto leave
        fi
     /* Release a held lock; it returns once the daemon has answered, and then the
        lock is not this client's any more (release_early says when it still is). */
     :: holds[me * NL + l] ->
        holds[me * NL + l] = false;
        req[me]!REL, l;
#ifndef MUT_ONE_WAY
        await(me, l, a);
#endif
        atomic { if :: owner[l] == me -> release_early = true :: else fi }
     /* A forged release of a lock it does not hold: refused, answered. */
     :: !holds[me * NL + l] -> req[me]!REL, l; await(me, l, a)
     fi;
     l = 0; a = 0
  :: else -> break
  od;
leave:
  atomic {
    i = 0;
    do
    :: i < NL -> holds[me * NL + i] = false; i++
    :: else -> break
    od;
    req[me]!GONE, 0
  }
}

init {
  byte l;
  atomic {
    l = 0;
    do
    :: l < NL -> owner[l] = NOBODY; l++
    :: else -> break
    od;
    run Client(0);
    run Client(1);
    run Client(2)
  }
}

/* The claims, each checked on its own (pan -N NAME). */
ltl one_owner { [] ONE_OWNER }
ltl nonowner_release { [] ALL_KEPT }
ltl fifo { [] !fifo_broken }
ltl cancel_consistent { [] !cancel_mismatch }
ltl gone_clean { [] ALL_CLEAN }
ltl release_returned { [] !release_early }
ltl abandoned_told { [] !abandon_untold }
ltl no_idle_lock { [] !idle_with_waiters }
ltl waits_end { [] ((patient[0] -> <> !patient[0]) && (patient[1] -> <> !patient[1]) &&
                    (patient[2] -> <> !patient[2])) }
