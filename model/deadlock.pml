/* Cycles of waits between named locks, as the lock service refuses them.

   NC client processes each take one of NL = 2 names, then the other, waiting in
   line for each; a client told that its second wait would close a cycle of waits
   gives back what it holds and ends, as a script refused by `ipcctl lock` does.
   The daemon serves requests one at a time: a free lock is granted, a held one
   queues its asker in arrival order unless following the holders' own waits
   from its holder comes back to the asker (at most NC steps), which refuses it.

   Claims (check.sh runs each):
     answered           no client is left waiting for an answer that never comes:
                        spin's check of end states, so no run ends with a cycle
                        of waiters;
     no_cycle           no state has a cycle of waiters;
     refused_had_cycle  every refused wait would have closed a cycle, by a
                        search of its own over the whole table.
   Mutations (-DMUT_...) each break one rule of the real code:
     MUT_NO_CHECK       the daemon never looks: two clients in opposite orders
                        end in a deadlock (answered, no_cycle);
     MUT_REFUSE_HOLDER  the daemon refuses any wait of a client that holds a lock,
                        cycle or not (refused_had_cycle). */

#ifndef NC
#define NC 3
#endif
#define NL 2
#define NONE 255

mtype = { ACQ, REL, GRANT, DEADLOCK, REL_OK };

chan req = [NC] of { mtype, byte, byte };  /* op, client, name */
chan rep[NC] = [1] of { mtype };

byte owner[NL];      /* each name's holder, or NONE */
byte line[NL * NC];  /* each name's waiters in arrival order: line[n * NC + k] */
byte qlen[NL];
byte waitfor[NC];    /* the name a client waits for, or NONE */
bool holds[NC];      /* the client holds a name */

/* Whether client c, waiting for n, would close a cycle: the daemon's walk from
   n's holder along the holders' own waits, each client waiting for one name. */
inline closes_cycle(c, n, found) {
  cur = owner[n];
  steps = 0;
  found = false;
  do
  :: cur == c -> found = true; break
  :: cur != c && (waitfor[cur] == NONE || steps >= NC) -> break
  :: cur != c && waitfor[cur] != NONE && steps < NC -> cur = owner[waitfor[cur]]; steps++
  od
}

/* The same question by another way: the set of clients that n's holder waits for,
   directly or through others, grown NC times over the whole table. */
inline ghost_cycle(c, n, found) {
  a = 0;
  do
  :: a < NC -> reach[a] = false; a++
  :: else -> break
  od;
  reach[owner[n]] = true;
  r = 0;
  do
  :: r < NC ->
     a = 0;
     do
     :: a < NC ->
        if :: reach[a] && waitfor[a] != NONE -> reach[owner[waitfor[a]]] = true :: else fi;
        a++
     :: else -> break
     od;
     r++
  :: else -> break
  od;
  found = reach[c]
}

/* A cycle among the waiters now: some waiter whose chain of waits comes back. */
inline assert_no_cycle() {
  a = 0;
  do
  :: a < NC ->
     if
     :: waitfor[a] != NONE ->
        cur = owner[waitfor[a]];
        steps = 0;
        do
        :: cur == a -> assert(false)
        :: cur != a && (waitfor[cur] == NONE || steps >= NC) -> break
        :: cur != a && waitfor[cur] != NONE && steps < NC -> cur = owner[waitfor[cur]]; steps++
        od
     :: else
     fi;
     a++
  :: else -> break
  od
}

active proctype Daemon() {
  byte c, n, cur, steps, a, r, k;
  bool found, real;
  bool reach[NC];
  mtype op;
end:
  do
  :: req?op, c, n ->
     atomic {
       if
       :: op == ACQ && owner[n] == NONE ->
          owner[n] = c;
          rep[c]!GRANT
       :: op == ACQ && owner[n] != NONE ->
#ifdef MUT_NO_CHECK
          found = false;
#elif defined(MUT_REFUSE_HOLDER)
          found = holds[c];
#else
          closes_cycle(c, n, found);
#endif
          if
          :: found ->
#ifdef CLAIM_refused_had_cycle
             ghost_cycle(c, n, real);
             assert(real);
#endif
             rep[c]!DEADLOCK
          :: else ->
             waitfor[c] = n;
             line[n * NC + qlen[n]] = c;
             qlen[n]++
          fi
       :: op == REL ->
          if
          :: qlen[n] > 0 ->
             owner[n] = line[n * NC];
             waitfor[owner[n]] = NONE;
             k = 0;
             do
             :: k + 1 < qlen[n] -> line[n * NC + k] = line[n * NC + k + 1]; k++
             :: else -> break
             od;
             qlen[n]--;
             line[n * NC + qlen[n]] = 0;
             rep[owner[n]]!GRANT
          :: else -> owner[n] = NONE
          fi;
          rep[c]!REL_OK
       fi;
#ifdef CLAIM_no_cycle
       assert_no_cycle();
#endif
       /* Scratch back to one value, so that states differ only in what counts. */
       a = 0;
       do
       :: a < NC -> reach[a] = false; a++
       :: else -> break
       od;
       c = 0; n = 0; cur = 0; steps = 0; a = 0; r = 0; k = 0; found = false; real = false
     }
  od
}

proctype Client(byte c) {
  byte first, second;
  mtype answer;
  if :: first = 0 :: first = 1 fi;
  second = 1 - first;
  req!ACQ, c, first;
  rep[c]?answer;
  holds[c] = true;
  req!ACQ, c, second;
  rep[c]?answer;
  if
  :: answer == GRANT ->
     req!REL, c, second;
     rep[c]?REL_OK
  :: answer == DEADLOCK
  fi;
  req!REL, c, first;
  rep[c]?REL_OK;
  holds[c] = false
}

init {
  byte i;
  atomic {
    owner[0] = NONE; owner[1] = NONE;
    i = 0;
    do
    :: i < NC -> waitfor[i] = NONE; i++
    :: else -> break
    od;
    i = 0;
    do
    :: i < NC -> run Client(i); i++
    :: else -> break
    od
  }
}
