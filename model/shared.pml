/* Shared and exclusive holders of one named lock, as the lock service grants them.

   NC client processes each acquire the lock shared (a reader) or alone (a writer),
   waiting in line or not, release what they hold, and may go at any moment, also
   while they wait (a wait given up ends the same way for the others: the waiter
   leaves the line). Requests travel on one FIFO channel per client and answers on
   another, as one stream per connection does. The rest of the protocol (cancels
   that cross a grant, forged releases, marks past their bound, several locks) is
   lock.pml's; here only what modes change.

   Mutations (-DMUT_...) each break one rule of the real code; the claim named for
   each in check.sh must then fail. */

#ifndef NC
#define NC 3
#endif
#ifndef OPS
#define OPS 2
#endif
#define NOBODY 255

mtype = { ACQ, ACQW, REL, GONE, GRANT, GRANT_AB, BUSY, HELD, NOTOWN, REL_OK };

chan req[NC] = [3] of { mtype, bool };  /* op, shared */
chan rep[NC] = [3] of { mtype };

/* The daemon's lock. */
byte xowner = NOBODY;  /* the exclusive holder */
bool rd[NC];           /* the shared holders */
byte nrd;
byte q[NC];            /* the waiters in arrival order, with their modes */
bool qs[NC];
byte qlen;
bool waits[NC];
bool dead;             /* a holder went away since the last grant */

/* What each client believes, and ghost state for the claims. */
bool hx[NC], hs[NC];   /* client c knows it holds the lock alone / shared */
bool patient[NC];      /* client c waits for a grant */
byte gq[NC];           /* ghost: the waits in arrival order, apart from the daemon's */
byte gqlen;
bool died;             /* ghost: a holder went away holding it, and no grant since */
bool fifo_broken, abandon_untold, idle;

#define HX (hx[0] + hx[1] + hx[2])
#define HS (hs[0] + hs[1] + hs[2])
/* No writer beside any other holder. */
#define ONE_WRITER (HX == 0 || (HX == 1 && HS == 0))

inline grant(c, s, answer) {
  if :: (answer == GRANT_AB) != died -> abandon_untold = true :: else fi;
  if :: s -> rd[c] = true; nrd++ :: else -> xowner = c fi;
  rep[c]!answer
}

inline ghost_remove(c) {
  k = 0;
  do
  :: k < gqlen && gq[k] != c -> k++
  :: k < gqlen && gq[k] == c ->
     do
     :: k + 1 < gqlen -> gq[k] = gq[k + 1]; k++
     :: else -> break
     od;
     gqlen--;
     gq[gqlen] = 0;
     break
  :: k >= gqlen -> break
  od
}

/* Takes waiter at k out of the daemon's line. */
inline unqueue(k) {
  waits[q[k]] = false;
  do
  :: k + 1 < qlen -> q[k] = q[k + 1]; qs[k] = qs[k + 1]; k++
  :: else -> break
  od;
  qlen--;
  q[qlen] = 0;
  qs[qlen] = false
}

/* The first waiters that may have the lock now get it: a writer alone, or a shared
   first waiter and every shared one right behind it. All hear the same answer. */
inline grant_waiters() {
  answer = GRANT;
  if :: dead -> answer = GRANT_AB :: else fi;
  do
  :: qlen > 0 && xowner == NOBODY && (nrd == 0 || qs[0]) ->
     w = q[0];
     s = qs[0];
     if :: gq[0] != w -> fifo_broken = true :: else fi;
     ghost_remove(w);
     k = 0;
     unqueue(k);
     grant(w, s, answer);
     dead = false;
#ifdef MUT_GROUP_ONE_TOLD
     answer = GRANT;
#endif
  :: else -> break
  od;
  if :: w != NOBODY -> died = false :: else fi
}

active proctype Daemon() {
  byte c, w, k;
  bool s;
  mtype op, answer;
end:
  do
  :: atomic {
       (nempty(req[0]) || nempty(req[1]) || nempty(req[2])) ->
       if
       :: req[0]?op, s -> c = 0
       :: req[1]?op, s -> c = 1
       :: req[2]?op, s -> c = 2
       fi;
       w = NOBODY;
       if
       :: op == ACQ || op == ACQW ->
          if
          :: xowner == c || rd[c] || waits[c] -> rep[c]!HELD
          :: else ->
             if
             :: xowner == NOBODY && nrd == 0 ->
                if :: gqlen > 0 -> fifo_broken = true :: else fi;
                answer = GRANT;
                if :: dead -> answer = GRANT_AB :: else fi;
                grant(c, s, answer);
                dead = false;
                died = false
#ifdef MUT_SHARE_WITH_WRITER
             :: s && qlen == 0 && !(xowner == NOBODY && nrd == 0) ->
#elif defined(MUT_READERS_PASS)
             :: s && xowner == NOBODY && nrd > 0 ->
#else
             :: s && xowner == NOBODY && nrd > 0 && qlen == 0 ->
#endif
                if :: gqlen > 0 -> fifo_broken = true :: else fi;
                answer = GRANT;
#ifndef MUT_JOIN_PLAIN
                if :: dead -> answer = GRANT_AB :: else fi;
#endif
                grant(c, true, answer);
                dead = false;
                died = false
             :: else ->
                if
                :: op == ACQ -> rep[c]!BUSY
                :: else ->
                   q[qlen] = c;
                   qs[qlen] = s;
                   qlen++;
                   waits[c] = true;
                   gq[gqlen] = c;
                   gqlen++
                fi
             fi
          fi
       :: op == REL ->
          if
          :: xowner == c -> xowner = NOBODY
          :: rd[c] -> rd[c] = false; nrd--
          :: else
          fi;
          if
          :: xowner == NOBODY && nrd == 0 ->
#ifdef MUT_SHARED_NO_PASS
             if :: !s -> grant_waiters() :: else fi
#else
             grant_waiters()
#endif
          :: else
          fi;
          rep[c]!REL_OK
       :: op == GONE ->
          if
          :: waits[c] ->
             ghost_remove(c);
             k = 0;
             do
             :: q[k] != c -> k++
             :: else -> break
             od;
             unqueue(k);
             /* A writer that leaves lets the readers right behind it join. */
#ifndef MUT_NO_LEAVE_GRANT
             if :: xowner == NOBODY && nrd > 0 -> grant_waiters() :: else fi
#endif
          :: else
          fi;
          if
          :: xowner == c || rd[c] ->
             died = true;
#ifdef MUT_SHARED_DEATH_SILENT
             if :: xowner == c -> dead = true :: else fi;
#else
             dead = true;
#endif
             if :: xowner == c -> xowner = NOBODY :: else -> rd[c] = false; nrd-- fi;
             if :: xowner == NOBODY && nrd == 0 -> grant_waiters() :: else fi
          :: else
          fi
       fi;
       /* Between two requests: no waiter at the front could have the lock now. */
       if :: qlen > 0 && xowner == NOBODY && (nrd == 0 || qs[0]) -> idle = true :: else fi;
       c = 0; w = 0; k = 0; s = false; op = 0; answer = 0
     }
  od
}

inline take(me, s, a) {
  if :: a == GRANT || a == GRANT_AB -> if :: s -> hs[me] = true :: else -> hx[me] = true fi
     :: else
  fi
}

proctype Client(byte me) {
  byte ops;
  bool s;
  mtype a;
  do
  :: ops < OPS ->
     ops++;
     if :: s = true :: s = false fi;
     if
     :: req[me]!ACQ, s; rep[me]?a; take(me, s, a)
     :: !hx[me] && !hs[me] ->
        req[me]!ACQW, s;
        patient[me] = true;
        rep[me]?a;
        patient[me] = false;
        take(me, s, a)
     /* In line, then gone (a deadline passed, or the process died). */
     :: !hx[me] && !hs[me] -> req[me]!ACQW, s; goto leave
     :: hx[me] || hs[me] ->
        atomic { s = hs[me]; hx[me] = false; hs[me] = false };
        req[me]!REL, s;
        rep[me]?a
     fi;
     s = false; a = 0
  :: else -> break
  od;
leave:
  atomic { hx[me] = false; hs[me] = false; req[me]!GONE, false }
}

init {
  atomic { run Client(0); run Client(1); run Client(2) }
}

/* The safety claims, each checked on its own (-DCLAIM_<name>): asserted in every
   state by Watch, with no never claim, so that the run checks invalid end states
   too. The liveness claim is a never claim (pan -N waits_end). */
#if defined(CLAIM_one_writer)
#define CLAIM (ONE_WRITER)
#elif defined(CLAIM_fifo)
#define CLAIM (!fifo_broken)
#elif defined(CLAIM_no_idle)
#define CLAIM (!idle)
#elif defined(CLAIM_abandoned_told)
#define CLAIM (!abandon_untold)
#else
#define CLAIM true
#endif
active proctype Watch() {
end:
  atomic { !CLAIM -> assert(false) }
}

ltl waits_end { [] ((patient[0] -> <> !patient[0]) && (patient[1] -> <> !patient[1]) &&
                    (patient[2] -> <> !patient[2])) }
