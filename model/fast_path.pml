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
     one_owner          at most one session believes it holds a name (with
                        -DRESTART: see below)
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

   A word appears when the daemon gives the name its slot (a session's first ask):
   before that the daemon's table alone decides (the model reads such a word as
   SLOW). Its first value, and every return to FREE, follow the daemon's rule: FREE
   only when nobody holds or waits for the name and nothing is to be told of it (a
   mark), nor kept for a holder of the previous daemon (reserved), nor unsure (an
   unreadable journal); else SLOW.

   With -DRESTART the daemon may die once (as under SIGKILL) and a new one start at
   once, with a table of its own and its grace: the journal keeps the locks granted
   through the daemon and the fast holders it had marked (others die with the
   table), and the marks; or it cannot be read, and every name is unsure for the
   grace. The dead daemon's life word is false from that step on (the kernel sets it
   before the socket closes), its table's words stay as they were, and each
   session's connection is cut: its next request or wait finds that, and it
   reconnects, drops its slots, and reclaims what it holds (a reclaim that the new
   daemon does not keep is "lost": the session holds it no more). A reclaim is kept
   for the holder the journal names, or, unsure, for whoever asks first in the
   grace; new acquires of a name kept or unsure wait for the grace's end, which
   hands an unreclaimed name on as abandoned. The operation that found the cut ends
   there (the session may do it again as its next one). A session whose slots are
   the dead table's reads the life word after each fast swap and before each fast
   release, and leaves the table when it reads false.
   Claims of the restart configuration: one_owner (counting the holders by the
   serving daemon's grants and kept reclaims, and no lock ever taken in a dead
   table), and valid end states.

   Mutations (-DMUT_...) each break one rule of the real code; the claim named in
   check.sh must then fail. MUT_FIRST_FREE: a slot's first word is FREE whatever the
   daemon's rule says. MUT_TRUST_DEAD_TABLE: a session never reads the life word. */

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
#ifdef IMMORTAL
#define MORTAL(c) false
#endif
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

mtype = { SLOT, ACQ, ACQW, REL, GONE, RECLAIM,                         /* session -> daemon */
          SLOT_OK, GRANT, GRANT_AB, BUSY, HELD, REL_OK, NOTOWN,       /* answers */
          RECL_OK, LOST, CUT };                          /* CUT: the connection died */

#ifdef RESTART
#define NT 2                /* tables: the first daemon's, the second's */
#else
#define NT 1
#endif

chan req[NC] = [3] of { mtype, byte };
chan rep[NC] = [3] of { mtype, byte };

/* Shared memory: each table's words and life word. */
byte word[NT * NL];
bool slotted[NT * NL];      /* the daemon of that table gave the name a slot */
bool life[NT];
bool observe;
byte dgen;                  /* the daemon serving now: its table */
#define DW(l) word[dgen * NL + (l)]
#define SW(me, l) word[tgen[me] * NL + (l)]
/* The daemon's rule for a word that may be FREE (WordMayBeFree). */
#define MAY_BE_FREE(l) (owner[l] == NOBODY && fast_holder[l] == NOBODY && qlen[l] == 0 && !marked[l] && !reserved[l] && !unsure)

/* The daemon's own state. */
byte owner[NL];             /* granted through the daemon */
byte fast_holder[NL];       /* the TAG's session, recorded when the daemon marked it */
byte q[NL * NC];
byte qlen[NL];
bool marked[NL];            /* abandoned, nobody told yet */
bool waits[NC * NL];
bool given[NC * NL];        /* the daemon gave session c the slot of name l */
bool gone[NC];
/* Kept from the journal by a new daemon for its grace. */
bool reserved[NL];
byte reserved_for[NL];
bool unsure;                /* the journal could not be read */
bool grace;

/* The sessions. */
bool has_slot[NC * NL];
bool holds[NC * NL];        /* session c believes it holds l */
bool fast[NC * NL];         /* ... through its own TAG */
bool patient[NC];
byte tgen[NC];              /* the table whose slots session c has */
bool cut[NC];               /* c's connection died with its daemon, not yet found */

/* Ghosts for the claims. */
byte truth[NL];             /* who holds l, by the word and the daemon's table */
byte gq[NL * NC];           /* the waiters of l in arrival order */
byte gqlen[NL];
bool returned[NC * NL];     /* session c's release of l has returned, no grant since */
byte hgen[NC * NL];         /* the daemon whose grant (or kept reclaim) c holds l by */
bool dead_grant;            /* a session took a lock in a dead daemon's table */
bool abandoned_by_gone[NL];
bool swept;
bool barged, abandon_untold, refused_wrongly;

/* Who holds l by the serving daemon's grant, or a reclaim it kept (before its
   death, everyone). A lock taken through the table and never journalled dies with
   its daemon: its holder believes in it until its next call finds the death, and
   is not counted. */
#define NOW(c, l) (holds[(c) * NL + l] && hgen[(c) * NL + l] == dgen)
/* The third session's share of a sum or a conjunction, when there is one. */
#if NC > 2
#define THIRD(x) x
#else
#define THIRD(x)
#endif
#define HOLDERS(l) (NOW(0, l) + NOW(1, l) THIRD(+ NOW(2, l)))
#define KNOWN(c, l) (!holds[(c) * NL + l] || owner[l] == (c) || fast_holder[l] == (c))
/* A line behind a lock nobody holds: the word free, or SLOW and free in the table,
   or the TAG of a session that has gone. */
#define IDLE(l) (qlen[l] > 0 && !reserved[l] && !unsure && (DW(l) == FREE || (DW(l) == SLOW && owner[l] == NOBODY && fast_holder[l] == NOBODY) || (IS_TAG(DW(l)) && gone[TAG_OF(DW(l))])))
#if NL == 1
#define HOLDS_ANY(me) (holds[me * NL])
#define ONE_OWNER (HOLDERS(0) <= 1)
#define NOT_IDLE (!IDLE(0))
#define ALL_KNOWN (KNOWN(0, 0) && KNOWN(1, 0) THIRD(&& KNOWN(2, 0)))
#else
#define HOLDS_ANY(me) (holds[me * NL] || holds[me * NL + 1])
#define ONE_OWNER (HOLDERS(0) <= 1 && HOLDERS(1) <= 1)
#define NOT_IDLE (!IDLE(0) && !IDLE(1))
#define ALL_KNOWN (KNOWN(0, 0) && KNOWN(1, 0) && KNOWN(2, 0) && KNOWN(0, 1) && KNOWN(1, 1) && KNOWN(2, 1))
#endif

#if defined(CLAIM_one_owner)
#define INVARIANT (ONE_OWNER && !dead_grant)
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
  returned[0 * NL + l] = false; returned[1 * NL + l] = false THIRD(; returned[2 * NL + l] = false)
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
        DW(l) = FREE
#else
        DW(l) = SLOW
#endif
     :: else -> if :: slotted[dgen * NL + l] && MAY_BE_FREE(l) -> DW(l) = FREE :: else -> DW(l) = SLOW fi
     fi
  fi
}

/* A refusal of a try: the holder must be someone, and not a session whose release
   has returned since it last got the lock. */
inline refuse(l, c) {
  if
  :: truth[l] == NOBODY && !reserved[l] && !unsure -> refused_wrongly = true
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
       (nempty(req[0]) || nempty(req[1]) THIRD(|| nempty(req[2]))) ->
       if
       :: req[0]?op, l -> c = 0
       :: req[1]?op, l -> c = 1
#if NC > 2
       :: req[2]?op, l -> c = 2
#endif
       fi;
       if
       :: op == SLOT ->
          given[c * NL + l] = true;
          if
          :: !slotted[dgen * NL + l] ->
             slotted[dgen * NL + l] = true;
#ifdef MUT_FIRST_FREE
             if :: DW(l) == SLOW && owner[l] == NOBODY && fast_holder[l] == NOBODY -> DW(l) = FREE :: else fi
#else
             if :: MAY_BE_FREE(l) -> DW(l) = FREE :: else -> DW(l) = SLOW fi
#endif
          :: else
          fi;
          rep[c]!SLOT_OK, l
       :: op == RECLAIM ->
          if
          :: grace && owner[l] == NOBODY && ((reserved[l] && reserved_for[l] == c) || (unsure && !reserved[l])) ->
             reserved[l] = false;
             owner[l] = c;
             DW(l) = SLOW;
             rep[c]!RECL_OK, l
          :: else -> rep[c]!LOST, l
          fi
       :: op == ACQ || op == ACQW ->
          x = DW(l);
          if
          :: owner[l] == c || waits[c * NL + l] || (IS_TAG(x) && TAG_OF(x) == c) -> rep[c]!HELD, l
          /* Kept for a reclaim, or unsure, in the grace: a try is refused, a wait
             queues until the grace ends. */
          :: !(owner[l] == c || waits[c * NL + l] || (IS_TAG(x) && TAG_OF(x) == c)) && owner[l] == NOBODY && (reserved[l] || unsure) ->
             if
             :: op == ACQ -> refuse(l, c)
             :: op == ACQW ->
                q[l * NC + qlen[l]] = c;
                qlen[l]++;
                gq[l * NC + gqlen[l]] = c;
                gqlen[l]++;
                waits[c * NL + l] = true
             fi
          :: !(owner[l] == c || waits[c * NL + l] || (IS_TAG(x) && TAG_OF(x) == c)) && !(owner[l] == NOBODY && (reserved[l] || unsure)) ->
             if
             /* Free in the word, or SLOW and free in the table. */
             :: x == FREE || (x == SLOW && owner[l] == NOBODY && fast_holder[l] == NOBODY) ->
                DW(l) = SLOW;
                if
                :: marked[l] -> marked[l] = false; daemon_grant(l, c, GRANT_AB)
                :: else -> daemon_grant(l, c, GRANT)
                fi
             /* A word left by a session that has gone: abandoned. */
             :: IS_TAG(x) && gone[TAG_OF(x)] ->
                DW(l) = SLOW;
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
                      if :: !MARKED(x) -> DW(l) = x + CFLAG :: else fi;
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
          :: owner[l] != c && fast_holder[l] == c && (DW(l) == SLOW || DW(l) == TAG(c) + CFLAG) ->
             DW(l) = SLOW;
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
             x = DW(l);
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
                DW(l) = SLOW;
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
#ifndef NO_OBSERVE
  /* A subscriber came: the flag on, then every held word marked contended. */
  :: atomic { !observe -> observe = true };
     atomic {
       l = 0;
       do
       :: l < NL ->
          x = DW(l);
          if
          :: IS_TAG(x) && !gone[TAG_OF(x)] ->
             if :: !MARKED(x) -> DW(l) = x + CFLAG :: else fi;
             fast_holder[l] = TAG_OF(x)
          :: else
          fi;
          l++
       :: else -> break
       od;
       swept = true;
       l = 0; x = 0
     }
#endif
#ifdef RESTART
  /* The daemon dies, and the next one starts with the journal and its grace. */
  :: atomic {
       dgen == 0 ->
       life[0] = false;
       if :: true -> unsure = false :: true -> unsure = true fi;
       l = 0;
       do
       :: l < NL ->
          if
          :: unsure -> skip
          :: !unsure && owner[l] != NOBODY -> reserved[l] = true; reserved_for[l] = owner[l]
          :: !unsure && owner[l] == NOBODY && fast_holder[l] != NOBODY -> reserved[l] = true; reserved_for[l] = fast_holder[l]
          :: else
          fi;
          if :: reserved[l] || unsure -> grace = true :: else fi;
          owner[l] = NOBODY; fast_holder[l] = NOBODY;
          k = 0;
          do
          :: k < NC -> q[l * NC + k] = 0; gq[l * NC + k] = 0; waits[k * NL + l] = false; given[k * NL + l] = false; k++
          :: else -> break
          od;
          qlen[l] = 0; gqlen[l] = 0;
          l++
       :: else -> break
       od;
       c = 0;
       do
       :: c < NC ->
          do :: req[c]?op, l :: empty(req[c]) -> break od;
          do :: rep[c]?op, l :: empty(rep[c]) -> break od;
          if :: !gone[c] -> cut[c] = true :: else fi;
          c++
       :: else -> break
       od;
       observe = false; swept = false;
       dgen = 1; life[1] = true;
       c = 0; l = 0; k = 0; op = 0
     }
  /* The grace ends (all came back, or its time passed): a name kept and not
     reclaimed goes on as abandoned. */
  :: atomic {
       grace ->
       grace = false;
       unsure = false;
       l = 0;
       do
       :: l < NL ->
          if
          :: reserved[l] -> reserved[l] = false; pass_on(l, GRANT_AB)
          /* Waiters queued for a name unsure in the grace, that nobody holds. */
          :: !reserved[l] && owner[l] == NOBODY && fast_holder[l] == NOBODY && !IS_TAG(DW(l)) && qlen[l] > 0 ->
             pass_on(l, GRANT)
          :: else
          fi;
          l++
       :: else -> break
       od;
       l = 0; w = 0; k = 0
     }
#endif
  od
}

#ifdef RESTART
/* ag: the daemon that answered. */
inline await(me, l, a) {
  if :: atomic { rep[me]?a, eval(l); ag = dgen } :: cut[me] -> a = CUT fi
}
/* A request on a connection the daemon's death cut goes nowhere. */
inline send(me, op, l, a) {
  atomic { if :: cut[me] -> a = CUT :: else -> req[me]!op, l; a = 0 fi }
}
#else
inline await(me, l, a) {
  rep[me]?a, eval(l)
}
inline send(me, op, l, a) {
  req[me]!op, l; a = 0
}
#endif

/* The connection was cut: connect to the new daemon, drop the old table's slots,
   reclaim each lock held. */
inline recover(me, l, a) {
  cut[me] = false;
  tgen[me] = dgen;
  l = 0;
  do
  :: l < NL ->
     has_slot[me * NL + l] = false;
     if
     :: holds[me * NL + l] ->
        req[me]!RECLAIM, l;
        rep[me]?a, eval(l);
        fast[me * NL + l] = false;
        if
        :: a == LOST -> holds[me * NL + l] = false; if :: truth[l] == me -> truth[l] = NOBODY :: else fi
        :: else -> hgen[me * NL + l] = dgen
        fi
     :: else
     fi;
     l++
  :: else -> break
  od;
  l = 0; a = 0
}

/* The session read its table's life word false: it leaves the table; its next
   request finds the connection cut. */
inline leave_table(me) {
  tgen[me] = dgen;
  has_slot[me * NL] = false;
#if NL > 1
  has_slot[me * NL + 1] = false;
#endif
  skip
}

/* A grant as the session takes it. */
inline take(me, l, a) {
  /* By the table it was won in, or the daemon that answered. */
  atomic { holds[me * NL + l] = true; if :: fast[me * NL + l] -> hgen[me * NL + l] = tgen[me] :: else -> hgen[me * NL + l] = ag fi };
  if :: (a == GRANT_AB) != abandoned_by_gone[l] -> abandon_untold = true :: else fi;
  abandoned_by_gone[l] = false
}

/* The fast attempt: FREE -> TAG(me), then the flag read again; ok when it holds. */
inline fast_try(me, l, ok) {
  ok = false;
  if
  :: has_slot[me * NL + l] && !observe ->
     atomic { if :: SW(me, l) == FREE -> SW(me, l) = TAG(me); ok = true; saved = truth[l]; won_dead = !life[tgen[me]]; got(l, me) :: else fi };
#if defined(RESTART) && !defined(MUT_TRUST_DEAD_TABLE)
     /* The life word, read after the swap: a dead table's word is swapped back. */
     if
     :: ok && !life[tgen[me]] ->
        atomic { SW(me, l) = FREE; truth[l] = saved; ok = false };
        leave_table(me)
     :: else
     fi;
#endif
#ifndef MUT_NO_RECHECK
     if
     :: ok && observe ->
        atomic { if :: SW(me, l) == TAG(me) -> SW(me, l) = FREE; truth[l] = NOBODY; ok = false :: else fi }
     :: else
     fi;
#endif
     if :: ok && won_dead -> dead_grant = true :: else fi
  :: else
  fi;
  saved = 0; won_dead = false
}

inline returned_now(me, l) {
  returned[me * NL + l] = true
}

proctype Client(byte me) {
  byte l, ops, saved, m, ag;
  bool ok, won_dead;
  mtype a;
  do
  /* Once per name, at any time before an operation: its slot. */
  :: !has_slot[me * NL] ->
     send(me, SLOT, 0, a);
     if :: a != CUT -> await(me, 0, a) :: else fi;
     if :: a == CUT -> recover(me, m, a) :: else -> has_slot[me * NL] = true fi;
     a = 0
#if NL > 1
  :: !has_slot[me * NL + 1] ->
     send(me, SLOT, 1, a);
     if :: a != CUT -> await(me, 1, a) :: else fi;
     if :: a == CUT -> recover(me, m, a) :: else -> has_slot[me * NL + 1] = true fi;
     a = 0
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
           send(me, ACQW, l, a);
           if
           :: a == CUT -> recover(me, m, a)
           :: else ->
              patient[me] = true;
              if
              :: await(me, l, a);
                 patient[me] = false;
                 if
                 :: a == GRANT || a == GRANT_AB -> take(me, l, a)
                 :: a == CUT -> recover(me, m, a)
                 :: else
                 fi
              /* Or it goes while it waits (or with the grant on its way). */
              :: MORTAL(me) -> goto leave
              fi
           fi
        fi
     /* Try. */
     :: !holds[me * NL + l] ->
        fast_try(me, l, ok);
        if
        :: ok -> fast[me * NL + l] = true; take(me, l, GRANT)
        :: else ->
           send(me, ACQ, l, a);
           if :: a != CUT -> await(me, l, a) :: else fi;
           if
           :: a == GRANT || a == GRANT_AB -> take(me, l, a)
           :: a == CUT -> recover(me, m, a)
           :: else
           fi
        fi
     /* Release. */
     :: holds[me * NL + l] ->
#if defined(RESTART) && !defined(MUT_TRUST_DEAD_TABLE)
        /* The life word, read before a fast release: a dead table's lock is
           reclaimed from the next daemon first. */
        if
        :: fast[me * NL + l] && !life[tgen[me]] -> fast[me * NL + l] = false; leave_table(me)
        :: else
        fi;
#endif
        holds[me * NL + l] = false;
        if
        :: fast[me * NL + l] ->
           fast[me * NL + l] = false;
#ifdef MUT_PLAIN_RELEASE
           atomic { SW(me, l) = FREE; truth[l] = NOBODY; returned_now(me, l) }
#else
           atomic {
             if
             :: SW(me, l) == TAG(me) -> SW(me, l) = FREE; truth[l] = NOBODY; returned_now(me, l); ok = true
             :: else -> ok = false
             fi
           };
           if
           :: !ok ->
              /* Contended: turn it over, then tell the daemon and wait for its word. */
              atomic { if :: SW(me, l) == TAG(me) + CFLAG -> SW(me, l) = SLOW :: else fi };
              if
              :: send(me, REL, l, a);
#ifndef MUT_ONE_WAY_RELEASE
                 if :: a != CUT -> await(me, l, a) :: else fi;
#endif
                 if :: a == CUT -> recover(me, m, a) :: else -> returned_now(me, l) fi
              /* Or it goes, the word turned over and the daemon not told. */
              :: MORTAL(me) -> goto leave
              fi
           :: else
           fi
#endif
        :: else ->
           send(me, REL, l, a);
#ifndef MUT_ONE_WAY_RELEASE
           if :: a != CUT -> await(me, l, a) :: else fi;
#endif
           if :: a == CUT -> recover(me, m, a) :: else -> returned_now(me, l) fi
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
    if :: !cut[me] -> req[me]!GONE, 0 :: else -> gone[me] = true fi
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
    :: l < NL -> owner[l] = NOBODY; fast_holder[l] = NOBODY; truth[l] = NOBODY; word[l] = SLOW; l++
    :: else -> break
    od;
#ifdef RESTART
    l = 0;
    do :: l < NL -> word[NL + l] = SLOW; l++ :: else -> break od;
#endif
    life[0] = true;
    run Client(0);
    run Client(1)
#if NC > 2
    ; run Client(2)
#endif
  }
}

ltl waits_end { [] ((patient[0] -> <> !patient[0]) && (patient[1] -> <> !patient[1])
                    THIRD(&& (patient[2] -> <> !patient[2]))) }
