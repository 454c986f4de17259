/* The cluster lock's protocol (cluster/cluster_session.cc), one name, as built.

   Etcd is one process that applies each request whole, in any order across the
   two members a session may send to (one channel per member), and answers it; a
   request may be applied long after the session gave its attempt up, and then its
   answer is stale and dropped: a call applied but answered late, or never. Each
   session does OPS acquires (waiting or not), each granted one released, and
   settles at its end what it left, as its own thread does. An attempt may time
   out (FAULTS times in a run), and then the call is tried once more or fails. Once
   in a run a session's lease may expire: its keys and fence go, and the session,
   which counts its lease lost before etcd does, believes at that moment that it
   holds nothing.

   A waiter is granted by its watch alone, with no request after it: the event
   that the key before its own went (the watch is the atomic look at the other
   session's key). The record of that grant is then written by a request left to
   the session's thread, guarded by the grant's key, which etcd may apply at any
   time later, or never. The first key of a session makes its fence in the same
   request. Shared keys are not modelled: their puts and deletes keep the same
   guards, and only the range a shared waiter waits behind differs.

   Claims (ltl, pan -N): one_owner, fifo, no_stuck; "answered" (no claim) is the
   check of invalid end states: no session blocked for good.
   Mutations: MUT_PLAIN_CLEANUP (a failed acquire leaves an unguarded delete of
   its key to be sent later, and the next acquire does not settle first);
   MUT_BLIND_RETRY (the acquire compares only that the line is empty, with no
   fence: a repeated try that finds its own key says BUSY). */

#ifndef OPS
#define OPS 2
#endif
#ifndef FAULTS
#define FAULTS 1
#endif
#define NS 2

mtype = { JOIN, RECORD, RETIRE, SETTLE, PLAINDEL,                      /* requests */
          A_TIMEOUT, A_GRANTED, A_JOINED, A_BUSY, A_THERE, A_DONE, A_LOST };

/* requests: kind, fence (RETIRE: the revision of the grant, 0: none), revision,
   record value, wait, session */
chan req = [NS] of { mtype, byte, byte, byte, bool, byte };
/* requests whose attempt the session gave up, to be applied later (or at the end) */
chan late = [2] of { mtype, byte, byte, byte, bool, byte };
/* answers: kind, revision, fence, whether the record holds the request's value */
chan rep[NS] = [1] of { mtype, byte, byte, bool };

/* etcd's state */
byte rev = 1;
byte key[NS];    /* create revision of the session's line key; 0: none */
byte fence[NS];  /* mod revision of the session's fence; 0: none */
byte rec;        /* the record's value; 0: none */
byte recrev;     /* the revision that wrote it */
bool dead[NS];   /* the lease expired */

/* the sessions */
bool holds[NS];  /* believes it holds the lock */
bool fifo_ok = true;
byte faults = FAULTS;
byte done;
bool quiet;     /* the answer of the request being applied is dropped */

#define older_gone(s, r) ((key[1 - (s)] == 0 || key[1 - (s)] > (r)))
#define line_empty (key[0] == 0 && key[1] == 0)
#define ended (done == NS && len(late) == 0)

ltl one_owner { [] !(holds[0] && holds[1]) }
ltl fifo { [] fifo_ok }
ltl no_stuck { [] (ended -> (key[0] == 0 && key[1] == 0)) }

inline answer(k, r, f, same) {
  if
  :: !quiet -> rep[s]!k, r, f, same
  :: else -> skip
  fi
}

active proctype Etcd() {
  mtype kind;
  byte s, g, r, v;
  bool w;
end:
  do
  :: atomic {
       if
       :: req?kind, g, r, v, w, s -> quiet = false
       :: faults > 0 && nempty(req) ->  /* applied, and its answer lost */
         req?kind, g, r, v, w, s; faults--; quiet = true; rep[s]!A_TIMEOUT, 0, 0, false
       :: faults > 0 && nempty(req) && nfull(late) ->  /* kept, applied after the session gave up */
         req?kind, g, r, v, w, s; faults--; late!kind, g, r, v, w, s; rep[s]!A_TIMEOUT, 0, 0, false;
         kind = 0; quiet = true
       :: late?kind, g, r, v, w, s -> quiet = true
       fi;
       if
       :: dead[s] && kind != PLAINDEL -> answer(A_LOST, 0, 0, false)
       :: else ->
         if
         :: kind == JOIN ->
#ifdef MUT_BLIND_RETRY
           if
           :: line_empty -> key[s] = rev; rec = v; answer(A_GRANTED, rev, 0, false); rev++
           :: !line_empty && w ->
             if
             :: key[s] == 0 -> key[s] = rev; rev++
             :: else -> skip
             fi;
             answer(A_JOINED, key[s], 0, false)
           :: !line_empty && !w -> answer(A_BUSY, 0, 0, false)
           fi
#else
           if
           :: fence[s] == g && key[s] == 0 ->
             if
             :: g == 0 -> fence[s] = rev  /* the session's first key makes its fence */
             :: else -> skip
             fi;
             if
             :: line_empty -> key[s] = rev; rec = v; recrev = rev; answer(A_GRANTED, rev, fence[s], false)
             :: !line_empty && w -> key[s] = rev; answer(A_JOINED, rev, fence[s], false)
             :: !line_empty && !w -> answer(A_BUSY, 0, fence[s], false)
             fi;
             rev++
           :: else -> answer(A_THERE, key[s], fence[s], rec == v)
           fi
#endif
         :: kind == RECORD ->
           if
           :: key[s] == r && r != 0 -> rec = v; recrev = rev; rev++
           :: else -> skip
           fi
         :: kind == RETIRE ->
           if
           :: key[s] == r && r != 0 ->
             key[s] = 0;
             if
             :: rec == v || (g != 0 && recrev <= g) -> rec = 0
             :: else -> skip
             fi
           :: else -> skip
           fi;
           fence[s] = rev; answer(A_DONE, 0, rev, false); rev++
         :: kind == SETTLE -> fence[s] = rev; answer(A_THERE, key[s], rev, false); rev++
         :: kind == PLAINDEL -> key[s] = 0; answer(A_DONE, 0, 0, false)
         :: else -> skip
         fi
       fi;
       kind = 0; g = 0; r = 0; v = 0; w = false; s = 0; quiet = false
     }
  od
}

/* One call: sent to a member, tried once more on the other when the attempt times
   out; answered says whether an answer came; unsure that an attempt got none. */
inline call(kind, g, r, v, w) {
  d_step { attempts = 0; answered = false; unsure = false; ak = 0; ar = 0; af = 0; asame = false }
  do
  :: req!kind, g, r, v, w, s;
     rep[s]?ak, ar, af, asame;
     if
     :: ak != A_TIMEOUT -> answered = true; break
     :: else ->
       unsure = true;
       if
       :: attempts == 0 -> attempts = 1  /* tried again on the next member */
       :: break                          /* or the call gives up */
       fi
     fi
  od
}

/* The key out, guarded by its revision; the fence moves on; the record goes if it
   is this grant's, or was written before the grant (G, 0: not granted). */
inline retire(r, v) {
  call(RETIRE, G, r, v, false);
  if
  :: answered && ak == A_DONE -> myfence = af; left = false; lr = 0; lv = 0
  :: else -> left = true; lr = r; lv = v
  fi
}

inline settle() {
  if
  :: left && lr == 0 ->
    call(SETTLE, 0, 0, 0, false);
    if
    :: answered && ak == A_THERE -> myfence = af; lr = ar; left = (ar != 0)
    :: else -> skip
    fi
  :: else -> skip
  fi;
  if
  :: left && lr != 0 -> retire(lr, lv)
  :: else -> skip
  fi
}

inline granted(r, at) {
  G = at;
  atomic {
    if
    :: !dead[s] ->
      holds[s] = true;
      if
      :: !(key[s] == r && older_gone(s, r)) -> fifo_ok = false
      :: else -> skip
      fi
    :: else -> skip
    fi
  }
  R = r;
  got = true
}

proctype Session(byte s) {
  byte attempts, ak, ar, af, myfence, lr, lv, op, R, V, G, round;
  bool answered, unsure, asame, left, w, got;
  do
  :: op < OPS && !dead[s] ->
    op++;
    got = false;
    R = 0;
#ifndef MUT_PLAIN_CLEANUP
    settle();
    if
    :: left -> goto next  /* the name's leftover could not be settled: the acquire fails */
    :: else -> skip
    fi;
#endif
    if
    :: w = true
    :: w = false
    fi;
    V = 1 + s * 4 + op;  /* the record this acquire would write: its own */
    round = 0;
join:
    call(JOIN, myfence, 0, V, w);
    if
    :: dead[s] -> goto next
    :: !answered ->
#ifdef MUT_PLAIN_CLEANUP
      if
      :: w -> late!PLAINDEL, 0, 0, 0, false, s  /* sent later, unguarded */
      :: else -> skip
      fi
#else
      left = true; lr = 0; lv = V
#endif
    :: answered && ak == A_GRANTED -> myfence = af; granted(ar, ar)
    :: answered && ak == A_JOINED -> myfence = af; R = ar
    :: answered && ak == A_BUSY ->
      myfence = af;
      if
      :: unsure -> left = true; lr = 0; lv = V
      :: else -> skip
      fi
    :: answered && ak == A_THERE ->
      if
      :: ar != 0 && (af == myfence || (myfence == 0 && af == ar)) && asame ->
        myfence = af; granted(ar, ar)
      :: ar != 0 && (af == myfence || (myfence == 0 && af == ar)) && !asame && w ->
        myfence = af; R = ar
      :: else ->
        myfence = af;
        if
        :: ar != 0 -> retire(ar, V)
        :: else -> skip
        fi;
        if
        :: !left && (w || ar == 0) && round == 0 -> round++; goto join
        :: else -> skip
        fi
      fi
    :: answered && ak == A_LOST -> goto next
    fi;
    /* waiting in line: granted by the watch's event alone */
    if
    :: !got && answered && w && R != 0 && (ak == A_JOINED || ak == A_THERE) ->
      if
      :: atomic { older_gone(s, R) && !dead[s] -> G = rev - 1 };
        granted(R, G);
        if
        :: nfull(late) -> late!RECORD, 0, R, V, false, s  /* left to the session's thread */
        :: true -> skip                                   /* or lost */
        fi
      :: atomic { dead[s] } -> skip
      :: retire(R, V)  /* the deadline passed */
      fi
    :: else -> skip
    fi;
    if
    :: got ->
      holds[s] = false;  /* the release forgets the name first */
      retire(R, V)
    :: else -> skip
    fi;
next:
    skip;
    d_step { R = 0; G = 0; ak = 0; ar = 0; af = 0; asame = false; unsure = false; attempts = 0; round = 0; w = false; got = false; answered = false }
  :: op == OPS || dead[s] -> break
  od;
  /* the session's thread settles what is left */
  do
  :: left && !dead[s] -> settle()
  :: else -> break
  od;
  done++
}

/* Once in a run, at any moment, a lease may expire. */
proctype Expire() {
  if
  :: skip
  :: atomic { done < NS -> dead[0] = true; holds[0] = false; key[0] = 0; fence[0] = 0 }
  :: atomic { done < NS -> dead[1] = true; holds[1] = false; key[1] = 0; fence[1] = 0 }
  fi
}

init {
  atomic {
    run Session(0);
    run Session(1);
    run Expire()
  }
}
