/* The shared-memory fast path of the named-lock service, beside the daemon's
   protocol (lock.pml) that it falls back to.

   Each name has a lock word in the shared table: FREE, SLOW (the daemon's table
   decides), or TAG(c) (held by session c through the fast path), with the
   contended bit C on a TAG. A session asks the daemon once per name for the name's
   slot. With the slot and the observe flag off, an acquire is one compare-and-swap
   FREE -> TAG(me), then a second look at the observe flag (a swap back and the
   slow path when it came on meanwhile); a release is one compare-and-swap
   TAG(me) -> FREE. The slow path is the daemon's protocol: an acquire it handles
   turns FREE into SLOW and grants; one that must wait marks a TAG word contended
   and queues, so that the word never reads FREE while anyone is queued. A release
   that finds C turns the word over to the daemon (TAG(me)|C -> SLOW) and tells it;
   the daemon grants the first waiter, or frees the word, and only then answers.
   A session that goes has every word it holds found by the daemon, which checks
   each slot it gave the session against the word before it acts, and hands each on
   as abandoned; with nobody waiting the word stays SLOW with the mark, so that the
   next owner must come through the daemon and hear it. The daemon switches the
   observe flag on mid-run (a subscriber came) and marks every held word contended,
   so that every release from then on comes through it too.

   The daemon handles each request whole, as its dispatch thread does: its
   compare-and-swap loops on a word are each one atomic read-modify-write. The
   sessions' steps on the word are single atomic steps, interleaved with all else.

   Claims (check.sh picks one with -DCLAIM_<name>; a watcher asserts it in every
   state; every run also checks for invalid end states, so a waiter left blocked
   when all else has ended fails every run):
     one_owner          at most one session believes it holds a name
     no_barging         while anyone is queued, the lock goes only to the first
                        of the line, never to a fast-path acquirer
     no_lost_wakeup     a queued waiter is never behind a lock nobody holds; and
                        (ltl waits_end, weak fairness) every wait ends
     abandoned_told     the next owner after a holder that went away holding is
                        told abandoned, and only then
     try_after_release  a try refused is never refused by a session whose release
                        of that name has returned, nor by nobody
     observed           once the observe flag is on and the held words marked,
                        the daemon knows every holder

   Mutations (-DMUT_...) each break one rule of the real code; the claim named in
   check.sh must then fail. */

#ifndef NC
#define NC 3
#endif
#ifndef NL
#define NL 1
#endif
#ifndef OPS
#define OPS 2
#endif
#define NOBODY 255
/* Which sessions may go at any moment; the others go when done. One is enough for
   every way of going (holding, waiting, mid-release), and keeps the states few. */
#ifndef MORTAL
#define MORTAL(c) ((c) == 0)
#endif

#define FREE 0
#define SLOW 1
#define TAG(c) (2 + 2 * (c))
#define IS_TAG(w) ((w) >= 2)
#define TAG_OF(w) (((w) - 2) / 2)
#define CFLAG 1
#define MARKED(w) (IS_TAG(w) && ((w) - 2) % 2 == 1)

mtype = { SLOT, ACQ, ACQW, REL, GONE,                                  /* session -> daemon */
          SLOT_OK, GRANT, GRANT_AB, BUSY, HELD, REL_OK, NOTOWN };     /* answers */

chan req[NC] = [3] of { mtype, byte };
chan rep[NC] = [3] of { mtype, byte };

/* Shared memory. */
byte word[NL];
bool observe;

/* The daemon's own state. */
byte owner[NL];             /* granted through the daemon */
byte fast_holder[NL];       /* the TAG's session, recorded when the daemon marked it */
byte q[NL * NC];
byte qlen[NL];
bool marked[NL];            /* abandoned, nobody told yet */
bool waits[NC * NL];
bool given[NC * NL];        /* the daemon gave session c the slot of name l */
bool gone[NC];

/* The sessions. */
bool has_slot[NC * NL];
bool holds[NC * NL];        /* session c believes it holds l */
bool fast[NC * NL];         /* ... through its own TAG */
bool patient[NC];

/* Ghosts for the claims. */
byte truth[NL];             /* who holds l, by the word and the daemon's table */
byte gq[NL * NC];           /* the waiters of l in arrival order */
byte gqlen[NL];
bool returned[NC * NL];     /* session c's release of l has returned, no grant since */
bool abandoned_by_gone[NL];
bool swept;
bool barged, abandon_untold, refused_wrongly;

#define HOLDERS(l) (holds[0 * NL + l] + holds[1 * NL + l] + holds[2 * NL + l])
#define KNOWN(c, l) (!holds[(c) * NL + l] || owner[l] == (c) || fast_holder[l] == (c))
/* A line behind a lock nobody holds: the word free, or SLOW and free in the table,
   or the TAG of a session that has gone. */
#define IDLE(l) (qlen[l] > 0 && (word[l] == FREE || (word[l] == SLOW && owner[l] == NOBODY && fast_holder[l] == NOBODY) || (IS_TAG(word[l]) && gone[TAG_OF(word[l])])))
#if NL == 1
#define HOLDS_ANY(me) (holds[me * NL])
#define ONE_OWNER (HOLDERS(0) <= 1)
#define NOT_IDLE (!IDLE(0))
#define ALL_KNOWN (KNOWN(0, 0) && KNOWN(1, 0) && KNOWN(2, 0))
#else
#define HOLDS_ANY(me) (holds[me * NL] || holds[me * NL + 1])
#define ONE_OWNER (HOLDERS(0) <= 1 && HOLDERS(1) <= 1)
#define NOT_IDLE (!IDLE(0) && !IDLE(1))
#define ALL_KNOWN (KNOWN(0, 0) && KNOWN(1, 0) && KNOWN(2, 0) && KNOWN(0, 1) && KNOWN(1, 1) && KNOWN(2, 1))
#endif

#if defined(CLAIM_one_owner)
#define INVARIANT ONE_OWNER
#elif defined(CLAIM_no_barging)
#define INVARIANT (!barged)
#elif defined(CLAIM_no_lost_wakeup)
#define INVARIANT NOT_IDLE
#elif defined(CLAIM_abandoned_told)
#define INVARIANT (!abandon_untold)
#elif defined(CLAIM_try_after_release)
#define INVARIANT (!refused_wrongly)
#elif defined(CLAIM_observed)
#define INVARIANT (!swept || ALL_KNOWN)
#else
#define INVARIANT true
#endif

/* Ghost: c gets l (by either path). Nobody may pass the first of the line. */
inline got(l, c) {
  if :: gqlen[l] > 0 && gq[l * NC] != c -> barged = true :: else fi;
  truth[l] = c;
  returned[0 * NL + l] = false; returned[1 * NL + l] = false; returned[2 * NL + l] = false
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

inline daemon_grant(l, c, answer) {
  owner[l] = c;
  got(l, c);
  rep[c]!answer, l
}

/* The lock has left its holder (the word is SLOW): the first waiter gets it, in
   line; with nobody waiting the word is freed, or, after an abandonment, kept
   SLOW with the mark so that the next owner comes here and is told. */
inline pass_on(l, answer) {
  truth[l] = NOBODY;
  if
  :: qlen[l] > 0 ->
     w = q[l * NC];
     daemon_grant(l, w, answer);
     remove_waiter(l, w)
  :: else ->
     if
     :: answer == GRANT_AB ->
        marked[l] = true;
#ifdef MUT_FREE_AFTER_DEATH
        word[l] = FREE
#else
        word[l] = SLOW
#endif
     :: else -> word[l] = FREE
     fi
  fi
}

/* A refusal of a try: the holder must be someone, and not a session whose release
   has returned since it last got the lock. */
inline refuse(l, c) {
  if
  :: truth[l] == NOBODY -> refused_wrongly = true
  :: truth[l] != NOBODY && returned[truth[l] * NL + l] -> refused_wrongly = true
  :: else
  fi;
  rep[c]!BUSY, l
}

active proctype Daemon() {
  byte c, l, w, k, x;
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
       :: op == SLOT -> given[c * NL + l] = true; rep[c]!SLOT_OK, l
       :: op == ACQ || op == ACQW ->
          x = word[l];
          if
          :: owner[l] == c || waits[c * NL + l] || (IS_TAG(x) && TAG_OF(x) == c) -> rep[c]!HELD, l
          :: else ->
             if
             /* Free in the word, or SLOW and free in the table. */
             :: x == FREE || (x == SLOW && owner[l] == NOBODY && fast_holder[l] == NOBODY) ->
                word[l] = SLOW;
                if
                :: marked[l] -> marked[l] = false; daemon_grant(l, c, GRANT_AB)
                :: else -> daemon_grant(l, c, GRANT)
                fi
             /* A word left by a session that has gone: abandoned. */
             :: IS_TAG(x) && gone[TAG_OF(x)] ->
                word[l] = SLOW;
                daemon_grant(l, c, GRANT_AB)
#ifdef MUT_GRANT_FAST_HELD
             :: IS_TAG(x) && !gone[TAG_OF(x)] && op == ACQW -> daemon_grant(l, c, GRANT)
#endif
             /* Held. */
             :: (IS_TAG(x) && !gone[TAG_OF(x)]) || (x == SLOW && (owner[l] != NOBODY || fast_holder[l] != NOBODY)) ->
                if
                :: op == ACQ -> refuse(l, c)
                :: op == ACQW ->
                   if
                   :: IS_TAG(x) ->
#ifndef MUT_NO_MARK
                      if :: !MARKED(x) -> word[l] = x + CFLAG :: else fi;
#endif
                      fast_holder[l] = TAG_OF(x)
                   :: else
                   fi;
                   q[l * NC + qlen[l]] = c;
                   qlen[l]++;
                   gq[l * NC + gqlen[l]] = c;
                   gqlen[l]++;
                   waits[c * NL + l] = true
                fi
             fi
          fi
       :: op == REL ->
          if
          :: owner[l] == c ->
             owner[l] = NOBODY;
             pass_on(l, GRANT);
#ifndef MUT_ONE_WAY_RELEASE
             rep[c]!REL_OK, l
#endif
          /* Turned over to the daemon by its fast holder (or, from a session that
             did not turn it over, still marked: the daemon turns it over). */
          :: owner[l] != c && fast_holder[l] == c && (word[l] == SLOW || word[l] == TAG(c) + CFLAG) ->
             word[l] = SLOW;
             fast_holder[l] = NOBODY;
             pass_on(l, GRANT);
#ifndef MUT_ONE_WAY_RELEASE
             rep[c]!REL_OK, l
#endif
          :: else -> rep[c]!NOTOWN, l
          fi
       :: op == GONE ->
          gone[c] = true;
          l = 0;
          do
          :: l < NL ->
             if :: truth[l] == c -> abandoned_by_gone[l] = true :: else fi;
             if :: waits[c * NL + l] -> remove_waiter(l, c) :: else fi;
             x = word[l];
             if
             :: owner[l] == c -> owner[l] = NOBODY; pass_on(l, GRANT_AB)
             /* A slot it was given, checked against the word: its TAG, marked or not. */
#ifdef MUT_TRUST_LIST
             :: owner[l] != c && given[c * NL + l] && x != FREE && x != SLOW ->
#else
             :: owner[l] != c && given[c * NL + l] && IS_TAG(x) && TAG_OF(x) == c ->
#endif
#ifdef MUT_NO_WORD_AT_GONE
                skip
#else
                word[l] = SLOW;
                fast_holder[l] = NOBODY;
                pass_on(l, GRANT_AB)
#endif
             /* Turned over, gone before its release was read: abandoned. */
             :: owner[l] != c && fast_holder[l] == c && x == SLOW ->
                fast_holder[l] = NOBODY;
                pass_on(l, GRANT_AB)
             :: else
             fi;
             l++
          :: else -> break
          od
       fi;
       c = 0; l = 0; w = 0; k = 0; x = 0; op = 0
     }
  /* A subscriber came: the flag on, then every held word marked contended. */
  :: atomic { !observe -> observe = true };
     atomic {
       l = 0;
       do
       :: l < NL ->
          x = word[l];
          if
          :: IS_TAG(x) && !gone[TAG_OF(x)] ->
             if :: !MARKED(x) -> word[l] = x + CFLAG :: else fi;
             fast_holder[l] = TAG_OF(x)
          :: else
          fi;
          l++
       :: else -> break
       od;
       swept = true;
       l = 0; x = 0
     }
  od
}

inline await(me, l, a) {
  rep[me]?a, eval(l)
}

/* A grant as the session takes it. */
inline take(me, l, a) {
  holds[me * NL + l] = true;
  if :: (a == GRANT_AB) != abandoned_by_gone[l] -> abandon_untold = true :: else fi;
  abandoned_by_gone[l] = false
}

/* The fast attempt: FREE -> TAG(me), then the flag read again; ok when it holds. */
inline fast_try(me, l, ok) {
  ok = false;
  if
  :: has_slot[me * NL + l] && !observe ->
     atomic { if :: word[l] == FREE -> word[l] = TAG(me); ok = true; got(l, me) :: else fi };
#ifndef MUT_NO_RECHECK
     if
     :: ok && observe ->
        atomic { if :: word[l] == TAG(me) -> word[l] = FREE; truth[l] = NOBODY; ok = false :: else fi }
     :: else
     fi
#endif
  :: else
  fi
}

inline returned_now(me, l) {
  returned[me * NL + l] = true
}

proctype Client(byte me) {
  byte l, ops;
  bool ok;
  mtype a;
  do
  /* Once per name, at any time before an operation: its slot. */
  :: !has_slot[me * NL] -> req[me]!SLOT, 0; await(me, 0, a); has_slot[me * NL] = true; a = 0
#if NL > 1
  :: !has_slot[me * NL + 1] -> req[me]!SLOT, 1; await(me, 1, a); has_slot[me * NL + 1] = true; a = 0
#endif
  :: ops < OPS ->
     ops++;
     select(l : 0 .. NL - 1);
     if
     /* Acquire waiting, holding nothing. */
     :: !HOLDS_ANY(me) ->
        fast_try(me, l, ok);
        if
        :: ok -> fast[me * NL + l] = true; take(me, l, GRANT)
        :: else ->
           req[me]!ACQW, l;
           patient[me] = true;
           if
           :: await(me, l, a);
              patient[me] = false;
              if :: a == GRANT || a == GRANT_AB -> take(me, l, a) :: else fi
           /* Or it goes while it waits (or with the grant on its way). */
           :: MORTAL(me) -> goto leave
           fi
        fi
     /* Try. */
     :: !holds[me * NL + l] ->
        fast_try(me, l, ok);
        if
        :: ok -> fast[me * NL + l] = true; take(me, l, GRANT)
        :: else ->
           req[me]!ACQ, l;
           await(me, l, a);
           if :: a == GRANT || a == GRANT_AB -> take(me, l, a) :: else fi
        fi
     /* Release. */
     :: holds[me * NL + l] ->
        holds[me * NL + l] = false;
        if
        :: fast[me * NL + l] ->
           fast[me * NL + l] = false;
#ifdef MUT_PLAIN_RELEASE
           atomic { word[l] = FREE; truth[l] = NOBODY; returned_now(me, l) }
#else
           atomic {
             if
             :: word[l] == TAG(me) -> word[l] = FREE; truth[l] = NOBODY; returned_now(me, l); ok = true
             :: else -> ok = false
             fi
           };
           if
           :: !ok ->
              /* Contended: turn it over, then tell the daemon and wait for its word. */
              atomic { if :: word[l] == TAG(me) + CFLAG -> word[l] = SLOW :: else fi };
              if
              :: req[me]!REL, l;
#ifndef MUT_ONE_WAY_RELEASE
                 await(me, l, a);
#endif
                 returned_now(me, l)
              /* Or it goes, the word turned over and the daemon not told. */
              :: MORTAL(me) -> goto leave
              fi
           :: else
           fi
#endif
        :: else ->
           req[me]!REL, l;
#ifndef MUT_ONE_WAY_RELEASE
           await(me, l, a);
#endif
           returned_now(me, l)
        fi
     fi;
     l = 0; a = 0; ok = false
  :: else -> break
  /* It goes, holding what it holds. */
  :: MORTAL(me) -> goto leave
  od;
leave:
  atomic {
    l = 0;
    do
    :: l < NL -> holds[me * NL + l] = false; fast[me * NL + l] = false; l++
    :: else -> break
    od;
    patient[me] = false;
    req[me]!GONE, 0
  }
}

/* Asserts the chosen claim in every state; blocked here at the end is a valid end. */
active proctype Watch() {
end:
  atomic { !(INVARIANT) -> assert(INVARIANT) }
}

init {
  byte l;
  atomic {
    l = 0;
    do
    :: l < NL -> owner[l] = NOBODY; fast_holder[l] = NOBODY; truth[l] = NOBODY; l++
    :: else -> break
    od;
    run Client(0);
    run Client(1);
    run Client(2)
  }
}

ltl waits_end { [] ((patient[0] -> <> !patient[0]) && (patient[1] -> <> !patient[1]) &&
                    (patient[2] -> <> !patient[2])) }
