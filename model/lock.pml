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

#ifdef RESTART
/* The daemon's own disconnects and its restart, on their own (-DRESTART): NC
   clients, one name. The daemon may drop a client at any point (a protocol error,
   the pending bound, the hello deadline: DROPS times in a run); its locks pass on as
   a gone client's do. Once in a run the daemon stops and a new one starts from the
   journal: the lock held at the stop is reserved for its holder's reclaim until the
   grace ends; meanwhile new acquires of it queue, or are refused BUSY without wait;
   at the grace's end an unreclaimed lock goes to its first waiter as abandoned, or
   is marked. A session whose connection the daemon closed reconnects at its next
   call, reclaims what it holds with the grant, and sends the interrupted request
   again; a reclaim refused is LOCK_ERROR_LOST, and the session holds the lock no
   more. The safety claims are asserted in every state by Watch (-DCLAIM_<name>). */
#ifndef NC
#define NC 2
#endif
#ifndef OPS
#define OPS 2
#endif
#ifndef DROPS
#define DROPS 1
#endif
#if NC != 2
#error "the restart's processes are written for two clients"
#endif
#define NOBODY 255

mtype = { ACQ, ACQW, REL, RECLAIM, GONE,                         /* client -> daemon */
          GRANT, GRANT_AB, BUSY, HELD, NOTOWN, REL_OK, RECLAIM_OK, LOST,  /* answers */
          DISC, OK };                                     /* what the session sees */

chan req[NC] = [3] of { mtype, byte };
chan rep[NC] = [3] of { mtype, byte };

/* The daemon's table of the one name. */
byte owner = NOBODY;
byte otok;                  /* the token of the owner's grant */
byte tok;                   /* the last token given */
byte q[NC];
byte qlen;
bool waits[NC];
bool marked;
bool reserved;              /* held at the stop: kept for the reclaim of rtok */
byte rtok;
bool grace;
byte drops, restarts;
bool dead[NC];              /* the daemon closed client c's connection */

/* What each client believes, and ghost state for the claims. */
bool holds[NC];
byte mytok[NC];
bool releasing[NC];         /* in a release: it no longer counts on the lock */
bool unsure[NC];            /* from the close of its connection until its reclaim is answered */
bool held_at_stop[NC];      /* ghost: it held the lock when the daemon stopped */
bool abandoned_by_gone;     /* ghost: the last owner lost it (went, dropped, not reclaimed) */
bool abandon_untold, reclaim_lost;

/* A client believes it holds the name from its grant (or its accepted reclaim) until
   the daemon closes its connection; from then until the answer to its reclaim it
   cannot know, and does not count; after that answer it counts exactly while it
   still believes it holds the name. A client inside its release does not count. */
#define BELIEVES(c) (holds[c] && !unsure[c] && !releasing[c])

inline grant(c, answer) {
  owner = c;
  tok++;
  otok = tok;
  rep[c]!answer, tok
}

inline pass_on(answer) {
  if
  :: qlen > 0 ->
     w = q[0];
     q[0] = q[1];
     q[1] = 0;
     qlen--;
     waits[w] = false;
     grant(w, answer)
  :: else -> if :: answer == GRANT_AB -> marked = true :: else fi
  fi
}

inline remove_waiter(c) {
  if
  :: waits[c] ->
     if :: q[0] == c -> q[0] = q[1] :: else fi;
     q[1] = 0;
     qlen--;
     waits[c] = false
  :: else
  fi
}

/* The daemon's ClientDown: waits dropped, a held lock passed on as abandoned. */
inline client_down(c) {
  remove_waiter(c);
  if
  :: owner == c ->
     owner = NOBODY;
     abandoned_by_gone = true;
#ifdef MUT_DROP_KEEPS
     owner = c
#else
     pass_on(GRANT_AB)
#endif
  :: else
  fi
}

/* The daemon closes client c's connection: what it had not read is gone. */
inline close_conn(c) {
  dead[c] = true;
  unsure[c] = true;
  do :: req[c]?op, t :: empty(req[c]) -> break od
}

active proctype Daemon() {
  byte c, t, w;
  mtype op;
end:
  do
  :: atomic {
       (nempty(req[0]) || nempty(req[1])) ->
       if
       :: req[0]?op, t -> c = 0
       :: req[1]?op, t -> c = 1
       fi;
       if
       :: op == ACQ || op == ACQW ->
          if
          :: owner == c || waits[c] -> rep[c]!HELD, 0
#ifndef MUT_GRANT_RESERVED
          :: owner != c && !waits[c] && grace && reserved ->
             if
             :: op == ACQW -> q[qlen] = c; qlen++; waits[c] = true
             :: else -> rep[c]!BUSY, 0
             fi
#endif
          :: owner == NOBODY && !waits[c] && !(grace && reserved) ->
             if :: marked -> marked = false; grant(c, GRANT_AB) :: else -> grant(c, GRANT) fi
#ifdef MUT_GRANT_RESERVED
          :: owner == NOBODY && !waits[c] && grace && reserved -> grant(c, GRANT)
          :: owner != NOBODY && owner != c && !waits[c] && op == ACQ -> rep[c]!BUSY, 0
          :: owner != NOBODY && owner != c && !waits[c] && op == ACQW ->
#else
          :: owner != NOBODY && owner != c && !waits[c] && !(grace && reserved) && op == ACQ ->
             rep[c]!BUSY, 0
          :: owner != NOBODY && owner != c && !waits[c] && !(grace && reserved) && op == ACQW ->
#endif
             q[qlen] = c; qlen++; waits[c] = true
          fi
       :: op == REL ->
          if
          :: owner == c ->
             owner = NOBODY;
             abandoned_by_gone = false;
             pass_on(GRANT);
             rep[c]!REL_OK, 0
          :: else -> rep[c]!NOTOWN, 0
          fi
       :: op == RECLAIM ->
          /* Within the grace, the reserved lock with that very grant is its again. */
#ifdef MUT_ANY_GRANT
          if :: grace && reserved ->
#else
          if :: grace && reserved && rtok == t ->
#endif
               reserved = false;
               marked = false;
               owner = c;
               otok = t;
               abandoned_by_gone = false;
               held_at_stop[c] = false;
               rep[c]!RECLAIM_OK, t
          :: else ->
             if :: grace && held_at_stop[c] -> reclaim_lost = true :: else fi;
             rep[c]!LOST, 0
          fi
       :: op == GONE -> client_down(c)
       fi;
       c = 0; t = 0; w = 0; op = 0
     }
  /* The daemon drops a client at any point. */
  :: atomic {
       drops < DROPS && (!dead[0] || !dead[1]) ->
       drops++;
       if :: !dead[0] -> c = 0 :: !dead[1] -> c = 1 fi;
       close_conn(c);
       client_down(c);
       c = 0; t = 0; w = 0; op = 0
     }
  /* The daemon stops and a new one starts from the journal. Its own waiters go with
     it; the lock held stays held in the journal, reserved for its holder. */
  :: atomic {
       restarts < 1 ->
       restarts++;
       c = 0;
       do
       :: c < NC ->
          held_at_stop[c] = (owner == c && !dead[c]);
          if :: !dead[c] -> close_conn(c) :: else fi;
          waits[c] = false;
          c++
       :: else -> break
       od;
       qlen = 0; q[0] = 0; q[1] = 0;
       if
       :: owner != NOBODY ->
          reserved = true;
          rtok = otok;
          owner = NOBODY;
          abandoned_by_gone = true;
          grace = true
       :: else
       fi;
       c = 0; t = 0; w = 0; op = 0
     }
  /* The grace ends: an unreclaimed lock goes to its first waiter as abandoned. */
  :: atomic {
       grace ->
       grace = false;
       if
       :: reserved ->
          reserved = false;
#ifdef MUT_PLAIN_END_GRACE
          pass_on(GRANT)
#else
          pass_on(GRANT_AB)
#endif
       :: else
       fi;
       w = 0
     }
  od
}

/* A request on the session's connection: refused at once when it is closed. */
inline send(op, t, a) {
  atomic { if :: dead[me] -> a = DISC :: else -> req[me]!op, t; a = OK fi }
}

/* Its answer, or the end of a stream the daemon closed, once all it sent is read. */
inline await(a, t) {
  if
  :: rep[me]?a, t
  :: atomic { empty(rep[me]) && dead[me] -> a = DISC }
  fi
}

/* Reconnect and reclaim what it holds with the grant; a = OK when it may go on. */
inline recover(a, t) {
  atomic { empty(rep[me]) -> dead[me] = false }
  if
  :: !holds[me] -> unsure[me] = false; a = OK
  :: else ->
     send(RECLAIM, mytok[me], a);
     if :: a != DISC -> await(a, t) :: else fi;
     atomic {
       if
       :: a == RECLAIM_OK -> a = OK
#ifdef MUT_KEEP_BELIEF
       :: a == LOST -> skip
#else
       :: a == LOST -> holds[me] = false
#endif
       :: a == DISC -> holds[me] = false; a = LOST
       fi;
       /* An answer read after the daemon closed this connection too tells nothing:
          the next call finds the close and recovers again. */
       if :: !dead[me] -> unsure[me] = false :: else fi
     }
  fi
}

/* The session's Call: a request sent again after each recovery, or its failure. */
inline call(op, a, t) {
  do
  :: send(op, 0, a);
     if :: a != DISC -> await(a, t) :: else fi;
     if
     :: a != DISC -> break
     :: else -> recover(a, t); if :: a != OK -> break :: else fi
     fi
  od
}

inline take(a, t) {
  atomic {
    holds[me] = true;
    mytok[me] = t;
    if
    :: !unsure[me] ->
       if :: (a == GRANT_AB) != abandoned_by_gone -> abandon_untold = true :: else fi;
       abandoned_by_gone = false
    :: else
    fi
  }
}

proctype Client(byte me) {
  byte ops, t;
  mtype a;
  do
  :: ops < OPS ->
     ops++;
     if
     /* Acquire without waiting, also of the lock held already (answered HELD). */
     :: call(ACQ, a, t); if :: a == GRANT || a == GRANT_AB -> take(a, t) :: else fi
     :: !holds[me] -> call(ACQW, a, t); if :: a == GRANT || a == GRANT_AB -> take(a, t) :: else fi
     :: holds[me] ->
        releasing[me] = true;
        call(REL, a, t);
        holds[me] = false;
        releasing[me] = false
     fi;
     a = 0; t = 0
  :: else -> break
  od;
  atomic {
    holds[me] = false;
    unsure[me] = false;
    if :: !dead[me] -> req[me]!GONE, 0 :: else fi
  }
}

#if defined(CLAIM_one_owner)
#define CLAIM (BELIEVES(0) + BELIEVES(1) <= 1)
#elif defined(CLAIM_reclaim_kept)
#define CLAIM (!reclaim_lost)
#elif defined(CLAIM_abandoned_told)
#define CLAIM (!abandon_untold)
#else
#define CLAIM true
#endif
active proctype Watch() {
end:
  atomic { !CLAIM -> assert(false) }
}

init {
  atomic { run Client(0); run Client(1) }
}
#else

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
#ifdef CLAIM_owner_knows
/* Ghost state of that claim alone (elsewhere it would only multiply the states). */
bool asking[NC * NL];       /* ghost: client c reads the answers to its acquire of l */
bool releasing[NC * NL];    /* ghost: client c gives l back, its answer not read yet */
bool leaving[NC];           /* ghost: client c has sent its GONE */
#define KNOWING(x) x;
#define KNOWING_OFF(x) ; x
#else
#define KNOWING(x)
#define KNOWING_OFF(x)
#endif

#define HOLDERS(l) (holds[0 * NL + l] + holds[1 * NL + l] + holds[2 * NL + l])
/* What a client believes it holds, the daemon gives to it and to nobody else. */
#define KEPT(c, l) (!holds[c * NL + l] || owner[l] == c)
/* A client the daemon has seen go holds and waits for nothing there. */
#define CLEAN(c, l) (!gone[c] || (owner[l] != c && !waits[c * NL + l]))
/* The daemon's owner of a lock believes it holds it, or is reading the answers to
   its acquire (the grant is on its way), or is giving it back or going. */
#define KNOWN(c, l) (owner[l] != c || holds[c * NL + l] || asking[c * NL + l] || \
                     releasing[c * NL + l] || leaving[c])
#if NL == 1
#define ALL_KNOWN (KNOWN(0, 0) && KNOWN(1, 0) && KNOWN(2, 0))
#else
#define ALL_KNOWN (KNOWN(0, 0) && KNOWN(1, 0) && KNOWN(2, 0) && KNOWN(0, 1) && KNOWN(1, 1) && \
                   KNOWN(2, 1))
#endif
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
          :: owner[l] != NOBODY && owner[l] != c && op == ACQ && !waits[c * NL + l] ->
             rep[c]!BUSY, l
#ifdef MUT_BUSY_JOINS
             ;
             q[l * NC + qlen[l]] = c;
             qlen[l]++;
             gq[l * NC + gqlen[l]] = c;
             gqlen[l]++;
             waits[c * NL + l] = true
#endif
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

/* Release a held lock; it returns once the daemon has answered, and then the lock
   is not this client's any more (release_early says when it still is). */
inline give_back(me, l, a) {
  atomic { KNOWING(releasing[me * NL + l] = true) holds[me * NL + l] = false };
  req[me]!REL, l;
#ifndef MUT_ONE_WAY
  await(me, l, a);
#endif
  atomic {
    if :: owner[l] == me -> release_early = true :: else fi
    KNOWING_OFF(releasing[me * NL + l] = false)
  }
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
     :: KNOWING(asking[me * NL + l] = true) req[me]!ACQ, l;
        await(me, l, a);
        if :: a == GRANT || a == GRANT_AB -> take(me, l, a) :: else fi
        KNOWING_OFF(asking[me * NL + l] = false)
     /* Acquire waiting, only while holding nothing (a client waiting for a second
        lock while holding one can deadlock with another: the user's fault). Without
        a deadline, as Tarnwick's workers wait: */
     :: !HOLDS_ANY(me) ->
        KNOWING(asking[me * NL + l] = true) req[me]!ACQW, l;
        patient[me] = true;
        await(me, l, a);
        patient[me] = false;
        if :: a == GRANT || a == GRANT_AB -> take(me, l, a) :: else fi
        KNOWING_OFF(asking[me * NL + l] = false)
     /* With a deadline, which may pass, and a disconnect possible meanwhile; also
        while holding another lock (the deadline ends what could deadlock): */
     :: !holds[me * NL + l] ->
        KNOWING(asking[me * NL + l] = true) req[me]!ACQW, l;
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
        KNOWING_OFF(asking[me * NL + l] = false)
     /* Release a held lock. */
     :: holds[me * NL + l] -> give_back(me, l, a)
     /* A forged release of a lock it does not hold: refused, answered. */
     :: !holds[me * NL + l] -> req[me]!REL, l; await(me, l, a)
     fi;
     l = 0; a = 0
  :: else -> break
  od;
#ifdef STAY
  /* Or it stays as long as it likes: it gives back what it holds and stays
     connected, holding nothing, with no more to ask. */
  if
  :: goto leave
  :: i = 0;
     do
     :: i < NL && holds[me * NL + i] -> give_back(me, i, a); i++
     :: i < NL && !holds[me * NL + i] -> i++
     :: else -> break
     od;
end_stay:
     false
  fi;
#endif
leave:
  atomic {
    i = 0;
    do
    :: i < NL -> holds[me * NL + i] = false; i++
    :: else -> break
    od;
    KNOWING(leaving[me] = true) req[me]!GONE, 0
  }
}

/* The safety claims, each checked on its own (-DCLAIM_<name>): asserted in every
   state by Watch, with no never claim, so that the run checks invalid end states
   too. The liveness claim is a never claim (pan -N waits_end). */
#if defined(CLAIM_one_owner)
#define CLAIM (ONE_OWNER)
#elif defined(CLAIM_nonowner_release)
#define CLAIM (ALL_KEPT)
#elif defined(CLAIM_fifo)
#define CLAIM (!fifo_broken)
#elif defined(CLAIM_cancel_consistent)
#define CLAIM (!cancel_mismatch)
#elif defined(CLAIM_gone_clean)
#define CLAIM (ALL_CLEAN)
#elif defined(CLAIM_release_returned)
#define CLAIM (!release_early)
#elif defined(CLAIM_abandoned_told)
#define CLAIM (!abandon_untold)
#elif defined(CLAIM_no_idle_lock)
#define CLAIM (!idle_with_waiters)
#elif defined(CLAIM_owner_knows)
#define CLAIM (ALL_KNOWN)
#else
#define CLAIM true
#endif
proctype Watch() {  /* run once the table is set up */
end:
  atomic { !CLAIM -> assert(false) }
}

init {
  byte l;
  atomic {
    l = 0;
    do
    :: l < NL -> owner[l] = NOBODY; l++
    :: else -> break
    od;
    run Watch();
    run Client(0);
    run Client(1);
    run Client(2)
  }
}

ltl waits_end { [] ((patient[0] -> <> !patient[0]) && (patient[1] -> <> !patient[1]) &&
                    (patient[2] -> <> !patient[2])) }
#endif
