/*
 * Lays out the data of a Spin verifier for the model lock.pml: the state vector, the transitions
 * between states, and the records that let a search store states and undo moves. State holds the
 * model's globals, and the process and channel records lie behind them at offsets that pptr and
 * qptr look up. A depth-first search keeps a Trail entry per step, while the breadth-first build
 * queues whole copies in BFS_State. Build switches choose among these modes, and the early
 * conditional blocks settle defaults that later types test, so their order matters.
 */
#ifndef PAN_H
#define PAN_H

#define SpinVersion "Spin Version 6.5.2 -- 6 December 2019"
#define PanSource "lock.pml"

#define G_long 8
#define G_int 4

#define ulong unsigned long
#define ushort unsigned short
#ifdef WIN64
#define ONE_L (1L)
/*	#define long	long long */
#else
#define ONE_L (1L)
#endif

#ifdef BFS_PAR
/* A value above 0 keeps EV_Hold, and the omask pointer to it in BFS_State, in a BFS_PAR build; at
   0 both would drop out. */
#define NRUNS 1
#ifndef BFS
#define BFS
#endif
#ifndef PUTPID
#define PUTPID
#endif

#if !defined(USE_TDH) && !defined(NO_TDH)
#define USE_TDH
#endif
#if defined(USE_TDH) && !defined(NO_HC)
#define HC /* default for USE_TDH */
#endif
#ifndef BFS_MAXPROCS
#define BFS_MAXPROCS 64 /* max nr of cores to use */
#endif
#define BFS_GLOB 0  /* global lock */
#define BFS_ORD 1   /* used with -DCOLLAPSE */
#define BFS_MEM 2   /* malloc from shared heap */
#define BFS_PRINT 3 /* protect printfs */
#define BFS_STATE 4 /* hashtable */

/* Equal to BFS_MEM, but a mark on a state and not a lock number, so the two do not clash. */
#define BFS_INQ 2 /* state is in q */

#ifdef BFS_FIFO
/* Gives each pair (a, b) its own lock behind the four fixed ones. With 64 processes, (1, 2) maps
   to 4 + 64 + 2 = 70, and BFS_MAXLOCKS is 4 + 4096 = 4100. */
#define BFS_ID(a, b) (BFS_STATE + (int)((a)*BFS_MAXPROCS + (b)))
#define BFS_MAXLOCKS (BFS_STATE + (BFS_MAXPROCS * BFS_MAXPROCS))
#else
#ifndef BFS_W
#define BFS_W 10
#endif
#define BFS_MASK ((1 << BFS_W) - 1)
/* Hash-table locks are shared by slots whose low BFS_W bits agree. With 10 bits the mask is 1023,
   so the ids run from 4 to 1027, just under BFS_MAXLOCKS at 1028. */
#define BFS_ID (BFS_STATE + (int)(j1_spin & (BFS_MASK)))
#define BFS_MAXLOCKS (BFS_STATE + (1 << BFS_W))
#endif
#undef NCORE
extern int Cores, who_am_i;
#ifndef SAFETY
#if !defined(BFS_STAGGER) && !defined(BFS_DISK)
#define BFS_STAGGER 64 /* randomizer, was 16 */
#endif
#ifndef L_BOUND
/* This sits under a SAFETY test that comes before the BFS block below defines SAFETY. Moved after
   that block, it would not take effect, and State would lose the _l_bnd and _l_sds fields that
   depend on L_BOUND. */
#define L_BOUND 10 /* default */
#endif
extern int L_bound;
#endif
#if defined(BFS_DISK) && defined(BFS_STAGGER)
#error BFS_DISK and BFS_STAGGER are not compatible
#endif
#endif

#if defined(BFS)
#ifndef SAFETY
#define SAFETY
#endif
#ifndef XUSAFE
#define XUSAFE
#endif
#endif
#ifndef uchar
#define uchar unsigned char
#endif
#ifndef uint
#define uint unsigned int
#endif
#define DELTA 500
#ifdef MA
#if NCORE > 1 && !defined(SEP_STATE)
#define SEP_STATE
#endif
#if MA == 1
#undef MA
/* A bare -DMA defines the name as 1, which is taken to mean that no size was given; hence MA=1
   cannot be requested as a real size. */
#define MA 100
#endif
#endif
#ifdef W_XPT
#if W_XPT == 1
#undef W_XPT
/* Same convention as MA: the value 1 stands for a bare switch and becomes one million. */
#define W_XPT 1000000
#endif
#endif
#ifndef NFAIR
#define NFAIR 2 /* must be >= 2 */
#endif
#define HAS_LTL 1
#define HAS_CODE 1
#if defined(RANDSTORE) && !defined(RANDSTOR)
#define RANDSTOR RANDSTORE
#endif
#define MERGED 1
#if !defined(HAS_LAST) && defined(BCS)
#define HAS_LAST 1 /* use it, but */
#ifndef STORE_LAST
#define NO_LAST 1 /* don't store it */
#endif
#endif
#if defined(BCS) && defined(BITSTATE)
#ifndef NO_CTX
#define STORE_CTX 1
#endif
#endif
#ifdef NP
#define HAS_NP 2
#define VERI 11 /* np_ */
#endif
#if defined(NOCLAIM) && defined(NP)
#undef NOCLAIM
#endif
#ifndef NOCLAIM
/* The claims are proctypes 3 to 10, which makes 8. P12 reserves one state byte for each, so a
   claim added to the model must raise this number too. */
#define NCLAIMS 8
#ifndef NP
/* Provisional: where P12 is defined below without NP, VERI is redefined as 12, the number of that
   combined claim record. */
#define VERI 10
#endif
#endif

/* Ties the states from through upto of a proctype to the source file fnm. Together with the src_ln
   arrays, which give a line per state, it lets reports point into the model's text. */
typedef struct S_F_MAP {
  char* fnm;
  int from;
  int upto;
} S_F_MAP;

/* State numbers restart in each proctype, while the minseq and maxseq numbers run on through the
   whole model: 449 here follows maxseq9 = 448. The range 449..475 has 27 entries, one fewer than
   the state count, and the end state is that count less one. A statement added to an earlier
   proctype therefore shifts the ranges of the later ones. */
#define _nstates10 28 /* waits_end */
#define minseq10 449
#define maxseq10 475
#define _endstate10 27

#define _nstates9 11 /* no_idle_lock */
#define minseq9 439
#define maxseq9 448
#define _endstate9 10

#define _nstates8 11 /* abandoned_told */
#define minseq8 429
#define maxseq8 438
#define _endstate8 10

#define _nstates7 11 /* gone_clean */
#define minseq7 419
#define maxseq7 428
#define _endstate7 10

#define _nstates6 11 /* cancel_consistent */
#define minseq6 409
#define maxseq6 418
#define _endstate6 10

#define _nstates5 11 /* fifo */
#define minseq5 399
#define maxseq5 408
#define _endstate5 10

#define _nstates4 11 /* nonowner_release */
#define minseq4 389
#define maxseq4 398
#define _endstate4 10

#define _nstates3 11 /* one_owner */
#define minseq3 379
#define maxseq3 388
#define _endstate3 10

#define _nstates2 15 /* :init: */
#define minseq2 365
#define maxseq2 378
#define _endstate2 14

#define _nstates1 117 /* Client */
#define minseq1 249
#define maxseq1 364
#define _endstate1 116

#define _nstates0 250 /* Daemon */
#define minseq0 0
#define maxseq0 248
#define _endstate0 249

extern short src_ln10[];
extern short src_ln9[];
extern short src_ln8[];
extern short src_ln7[];
extern short src_ln6[];
extern short src_ln5[];
extern short src_ln4[];
extern short src_ln3[];
extern short src_ln2[];
extern short src_ln1[];
extern short src_ln0[];
extern S_F_MAP src_file10[];
extern S_F_MAP src_file9[];
extern S_F_MAP src_file8[];
extern S_F_MAP src_file7[];
extern S_F_MAP src_file6[];
extern S_F_MAP src_file5[];
extern S_F_MAP src_file4[];
extern S_F_MAP src_file3[];
extern S_F_MAP src_file2[];
extern S_F_MAP src_file1[];
extern S_F_MAP src_file0[];

#define T_ID unsigned short
#define _T5 160
#define _T2 161
/* A literal rather than sizeof because preprocessor tests read it: it selects the TRIX vector size
   and decides whether BITSTATE with SAFETY may use CNTRSTACK, which needs 4 or less. */
#define WS 8 /* word size in bytes */
/* Zero means the model has no rendezvous channels, so fields and code that serve a handshake, such
   as o_boq in Svtack, are left out. */
#define SYNC 0
#define ASYNC 2

#ifndef NCORE
#ifdef DUAL_CORE
#define NCORE 2
#elif QUAD_CORE
#define NCORE 4
#else
/* BFS_PAR undefines NCORE above, so such a build also lands here unless DUAL_CORE or QUAD_CORE is
   set. */
#define NCORE 1
#endif
#endif

/* The process records P0 to P11 open with these same bit-fields, so a process can be examined
   through another record type before its proctype is known. Keep them identical in order and
   width. Nine bits for _p reach 511, enough for the largest end state, 249, and five bits for _t
   reach 31, enough for type 12. */
typedef struct P10 { /* waits_end */
  unsigned _pid : 8; /* 0..255 */
  unsigned _t : 5;   /* proctype */
  unsigned _p : 9;   /* state    */
#ifdef HAS_PRIORITY
  unsigned _priority : 8; /* 0..255 */
#endif
} P10;
/* Padding at the end of the record: without HAS_PRIORITY the fields take 22 bits, thus 3 bytes, of
   a 4-byte unsigned, which leaves 1. */
#define Air10 (sizeof(P10) - 3)

typedef struct P9 {  /* no_idle_lock */
  unsigned _pid : 8; /* 0..255 */
  unsigned _t : 5;   /* proctype */
  unsigned _p : 9;   /* state    */
#ifdef HAS_PRIORITY
  unsigned _priority : 8; /* 0..255 */
#endif
} P9;
#define Air9 (sizeof(P9) - 3)

typedef struct P8 {  /* abandoned_told */
  unsigned _pid : 8; /* 0..255 */
  unsigned _t : 5;   /* proctype */
  unsigned _p : 9;   /* state    */
#ifdef HAS_PRIORITY
  unsigned _priority : 8; /* 0..255 */
#endif
} P8;
#define Air8 (sizeof(P8) - 3)

typedef struct P7 {  /* gone_clean */
  unsigned _pid : 8; /* 0..255 */
  unsigned _t : 5;   /* proctype */
  unsigned _p : 9;   /* state    */
#ifdef HAS_PRIORITY
  unsigned _priority : 8; /* 0..255 */
#endif
} P7;
#define Air7 (sizeof(P7) - 3)

typedef struct P6 {  /* cancel_consistent */
  unsigned _pid : 8; /* 0..255 */
  unsigned _t : 5;   /* proctype */
  unsigned _p : 9;   /* state    */
#ifdef HAS_PRIORITY
  unsigned _priority : 8; /* 0..255 */
#endif
} P6;
#define Air6 (sizeof(P6) - 3)

typedef struct P5 {  /* fifo */
  unsigned _pid : 8; /* 0..255 */
  unsigned _t : 5;   /* proctype */
  unsigned _p : 9;   /* state    */
#ifdef HAS_PRIORITY
  unsigned _priority : 8; /* 0..255 */
#endif
} P5;
#define Air5 (sizeof(P5) - 3)

typedef struct P4 {  /* nonowner_release */
  unsigned _pid : 8; /* 0..255 */
  unsigned _t : 5;   /* proctype */
  unsigned _p : 9;   /* state    */
#ifdef HAS_PRIORITY
  unsigned _priority : 8; /* 0..255 */
#endif
} P4;
#define Air4 (sizeof(P4) - 3)

typedef struct P3 {  /* one_owner */
  unsigned _pid : 8; /* 0..255 */
  unsigned _t : 5;   /* proctype */
  unsigned _p : 9;   /* state    */
#ifdef HAS_PRIORITY
  unsigned _priority : 8; /* 0..255 */
#endif
} P3;
#define Air3 (sizeof(P3) - 3)

/* Views the current process's record as this type; it is valid just while _this points at a record
   of the :init: process. */
#define Pinit ((P2*)_this)
typedef struct P2 {  /* :init: */
  unsigned _pid : 8; /* 0..255 */
  unsigned _t : 5;   /* proctype */
  unsigned _p : 9;   /* state    */
#ifdef HAS_PRIORITY
  unsigned _priority : 8; /* 0..255 */
#endif
  uchar l;
} P2;
/* Measured from the last field instead of a fixed 3, because the compiler decides where l begins
   after the bit-fields. */
#define Air2 (sizeof(P2) - Offsetof(P2, l) - 1 * sizeof(uchar))

#define PClient ((P1*)_this)
typedef struct P1 {  /* Client */
  unsigned _pid : 8; /* 0..255 */
  unsigned _t : 5;   /* proctype */
  unsigned _p : 9;   /* state    */
#ifdef HAS_PRIORITY
  unsigned _priority : 8; /* 0..255 */
#endif
  uchar me;
  uchar l;
  uchar ops;
  uchar i;
  uchar a;
} P1;
/* Names a, the last field. A field appended to P1 has to take its place here, or its bytes would
   be counted as padding. */
#define Air1 (sizeof(P1) - Offsetof(P1, a) - 1 * sizeof(uchar))

#define PDaemon ((P0*)_this)
typedef struct P0 {  /* Daemon */
  unsigned _pid : 8; /* 0..255 */
  unsigned _t : 5;   /* proctype */
  unsigned _p : 9;   /* state    */
#ifdef HAS_PRIORITY
  unsigned _priority : 8; /* 0..255 */
#endif
  uchar c;
  uchar l;
  uchar w;
  uchar k;
  uchar before;
  uchar op;
} P0;
#define Air0 (sizeof(P0) - Offsetof(P0, op) - 1 * sizeof(uchar))

typedef struct P11 { /* np_ */
  unsigned _pid : 8; /* 0..255 */
  unsigned _t : 5;   /* proctype */
  unsigned _p : 9;   /* state    */
#ifdef HAS_PRIORITY
  unsigned _priority : 8; /* 0..255 */
#endif
} P11;
#define Air11 (sizeof(P11) - 3)

#ifndef NOCLAIM
#ifndef NP
#undef VERI
#define VERI 12
#endif
#define Pclaim P12

/* Stands for all the claims in one process slot. The bit-fields describe the active claim, and
   c_cur remembers where each claim stands so that select_claim can switch between them. A byte per
   claim suffices, as the largest claim end state is 27; four bits of _n index up to 16 claims. */
typedef struct P12 {
  unsigned _pid : 8;    /* always zero */
  unsigned _t : 5;      /* active-claim type  */
  unsigned _p : 9;      /* active-claim state */
  unsigned _n : 4;      /* active-claim index */
  uchar c_cur[NCLAIMS]; /* claim-states */
} P12;
#define Air12 (0)

#endif
#if defined(BFS) && defined(REACH)
#undef REACH
#endif
#ifdef VERI
/* With a claim present, its record takes process slot 0 and the model's own processes are numbered
   from 1; this offset converts between the two numberings. */
#define BASE 1
#else
#define BASE 0
#endif
/* One move out of a state; alternatives from the same state are chained through nxt. forw and back
   pick the matching cases in the FORWARD_MOVES and BACKWARD_MOVES files, so a move that is carried
   out can later be undone. st is the state the process enters afterwards. */
typedef struct Trans {
  short atom; /* if &2 = atomic trans; if &8 local */
#ifdef HAS_UNLESS
  short escp[HAS_UNLESS]; /* lists the escape states */
  short e_trans;          /* if set, this is an escp-trans */
#endif
  short tpe[2]; /* class of operation (for reduction) */
  /* The qu and ty pairs name channels and conditions on them; q_cond tests these to decide whether
     the move may be treated as independent at the moment. */
  short qu[6];  /* for conditional selections: qid's  */
  uchar ty[6];  /* ditto: type's */
#ifdef NIBIS
  short om; /* completion status of preselects */
#endif
  char* tp; /* src txt of statement */
  int st;   /* the nextstate */
  int t_id; /* transition id, unique within proc */
  int forw; /* index forward transition */
  int back; /* index return  transition */
  struct Trans* nxt;
} Trans;

#ifdef TRIX
#define qptr(x) (channels[x]->body)
#define pptr(x) (processes[x]->body)
#else
/* Without TRIX the records lie in one contiguous block, so an index is turned into an address by
   adding a byte offset to the start of now. Such an address goes stale once the record is moved or
   removed. */
#define qptr(x) (((uchar*)&now) + (int)q_offset[x])
#define pptr(x) (((uchar*)&now) + (int)proc_offset[x])
#endif
extern uchar* Pptr(int);
extern uchar* Qptr(int);
/* Reading through Q0 works for every channel type because Q1 to Q6 begin with the same Qlen and
   _t. */
#define q_sz(x) (((Q0*)qptr(x))->Qlen)

#ifdef TRIX
#ifdef VECTORSZ
#undef VECTORSZ
#endif
#if WS == 4
#define VECTORSZ 2056 /* ((MAXPROC+MAXQ+4)*sizeof(uchar *)) */
#else
/* The formula for 8-byte pointers: (255 + 255 + 4) * 8 = 4112. */
#define VECTORSZ 4112 /* the formula causes probs in preprocessing */
#endif
#else
#ifndef VECTORSZ
/* An upper bound on the vector, which can be raised with -DVECTORSZ. Crossing 32000 turns the
   short offsets in _Stack and Svtack into ints, and reaching 65536 widens _vsz. */
#define VECTORSZ 1024 /* sv size in bytes */
#endif
#endif

/* _nr_qs and _nr_pr in State are single bytes, so 255 is the highest count they can hold. */
#define MAXQ 255
#define MAXPROC 255

#ifdef VERBOSE
#ifndef CHECK
#define CHECK
#endif
#ifndef DEBUG
#define DEBUG
#endif
#endif
#ifdef SAFETY
#ifndef NOFAIR
#define NOFAIR
#endif
#endif
#ifdef NOREDUCE
#ifndef XUSAFE
#define XUSAFE
#endif
#if !defined(SAFETY) && !defined(MA)
#define FULLSTACK
#endif
#else
#ifdef BITSTATE
#if defined(SAFETY) && WS <= 4
#define CNTRSTACK
#else
#define FULLSTACK
#endif
#else
#define FULLSTACK
#endif
#endif
#ifdef BITSTATE
#ifndef NOCOMP
#define NOCOMP
#endif
#if !defined(LC) && defined(SC)
#define LC
#endif
#endif
#if defined(COLLAPSE2) || defined(COLLAPSE3) || defined(COLLAPSE4)
/* accept the above for backward compatibility */
#define COLLAPSE
#endif
#ifdef HC
#undef HC
#define HC4
#endif
#if defined(HC0) || defined(HC1) || defined(HC2) || defined(HC3) || defined(HC4)
/* Whichever HC switch is given, from plain HC to HC0 or HC4, the result is 4. */
#define HC 4
#endif

/* Keeps the body of a process or channel removed by a forward move, with its place in the vector,
   so that p_restor or q_restor can put it back on backtracking. Frames must be restored in the
   reverse order of their removal. */
typedef struct _Stack { /* for queues and processes */
#if VECTORSZ > 32000
  /* A short ends at 32767, so offsets into vectors longer than 32000 bytes are kept as int. */
  int o_delta;
#ifndef TRIX
  int o_offset;
  int o_skip;
#endif
  int o_delqs;
#else
  short o_delta;
#ifndef TRIX
  short o_offset;
  short o_skip;
#endif
  short o_delqs;
#endif
  short o_boq;
#ifdef TRIX
  short parent;
  char* b_ptr;
#else
  char* body;
#endif
#ifndef XUSAFE
  char* o_name;
#endif
  struct _Stack* nxt;
  struct _Stack* lst;
} _Stack;

/* Frames for copies of the whole state vector, pushed by sv_save and popped by sv_restor, last in
   first out. Since m_delta keeps the capacity apart from the size in use, a frame can serve again
   for another vector that fits. */
typedef struct Svtack { /* for complete state vector */
#if VECTORSZ > 32000
  int o_delta;
  int m_delta;
#else
  short o_delta; /* current size of frame */
  short m_delta; /* maximum size of frame */
#endif
#if SYNC
  short o_boq;
#endif
#define StackSize (WS)
  char* body;
  struct Svtack* nxt;
  struct Svtack* lst;
} Svtack;

/* The search compares and stores states by these bytes, so an added field can multiply the number
   of distinct states. The hidden variables in_line and gone are therefore declared outside it: two
   states that differ just in those count as the same one. */
typedef struct State {
  uchar _nr_pr;
  uchar _nr_qs;
  uchar _a_t; /* cycle detection */
#ifndef NOFAIR
  uchar _cnt[NFAIR]; /* counters, weak fairness */
#endif
#ifndef NOVSZ
#if VECTORSZ < 65536
  /* Length of the vector in use, which grows and shrinks as processes and channels come and go. */
  unsigned short _vsz;
#else
  ulong _vsz;
#endif
#endif
#ifdef HAS_LAST
  uchar _last; /* pid executed in last step */
#endif
#if defined(BITSTATE) && defined(BCS) && defined(STORE_CTX)
  uchar _ctx; /* nr of context switches so far */
#endif
#if defined(BFS_PAR) && defined(L_BOUND)
  uchar _l_bnd;  /* bounded liveness */
  uchar* _l_sds; /* seed state */
#endif
#ifdef EVENT_TRACE
#if nstates_event < 256
  uchar _event;
#else
  unsigned short _event;
#endif
#endif
  uchar marked[1];
  uchar waits[3];
  uchar holds[3];
  uchar patient[3];
  uchar abandoned_by_gone[1];
  /* These six flags share one unsigned; as ordinary bytes they would take six. */
  unsigned bad_release : 1;
  unsigned fifo_broken : 1;
  unsigned cancel_mismatch : 1;
  unsigned gone_dirty : 1;
  unsigned abandon_untold : 1;
  unsigned idle_with_waiters : 1;
  uchar owner[1];
  uchar q[3];
  uchar qlen[1];
  uchar gq[3];
  uchar gqlen[1];
  uchar req[3];
  uchar rep[3];
#ifdef TRIX
  /* room for 512 proc+chan ptrs, + safety margin */
  char* _ids_[MAXPROC + MAXQ + 4];
#else
  /* Space for the process and channel records. It limits how far the vector can grow; a stored
     state covers the part in use, not the whole array. */
  uchar sv[VECTORSZ];
#endif
} State;

#ifdef TRIX
/* What processes[x] and channels[x] point to under TRIX: body holds the record itself, apart from
   State, so adding or removing one does not shift the others. */
typedef struct TRIX_v6 {
  uchar* body; /* aligned */
#ifndef BFS
  short modified;
#endif
  short psize;
  short parent_pid;
  struct TRIX_v6* nxt;
} TRIX_v6;
#endif

#define HAS_TRACK 0
/* hidden variable: */ uchar in_line[3];
/* hidden variable: */ uchar gone[3];
#define FORWARD_MOVES "pan.m"
#define BACKWARD_MOVES "pan.b"
#define TRANSITIONS "pan.t"
/* Has to equal the number in P11 and the value VERI takes under NP, since it selects the np_
   entries in tables indexed by proctype. */
#define _NP_ 11
#define _nstates11 3  /* np_ */
#define _endstate11 2 /* np_ */

#define _start11 0 /* np_ */
/* Entry states do not sit at the low end of the numbering: Client begins at 101 of 117 states and
   Daemon at 246 of 250. */
#define _start10 9
#define _start9 6
#define _start8 6
#define _start7 6
#define _start6 6
#define _start5 6
#define _start4 6
#define _start3 6
#define _start2 13
#define _start1 101
#define _start0 246
#ifdef NP
#define ACCEPT_LAB 1 /* at least 1 in np_ */
#else
#define ACCEPT_LAB 10 /* user-defined accept labels */
#endif
#ifdef MEMCNT
#ifdef MEMLIM
#warning -DMEMLIM takes precedence over -DMEMCNT
#undef MEMCNT
#else
#if MEMCNT < 20
#warning using minimal value -DMEMCNT=20 (=1MB)
#define MEMLIM (1)
#undef MEMCNT
#else
#if MEMCNT == 20
#define MEMLIM (1)
#undef MEMCNT
#else
#if MEMCNT >= 50
#error excessive value for MEMCNT
#else
/* MEMCNT is a power of two in bytes and MEMLIM counts megabytes: 30 gives 1 << 10 = 1024 MB. The
   largest accepted value, 49, gives 1 << 29, which still fits an int. */
#define MEMLIM (1 << (MEMCNT - 20))
#endif
#endif
#endif
#endif
#endif
#if NCORE > 1 && !defined(MEMLIM)
#define MEMLIM (2048) /* need a default, using 2 GB */
#endif
#define PROG_LAB 0 /* progress labels */
#define NQS 6
/* A channel of up to four messages, two bytes each. Qlen tells how many of the contents slots are
   filled: 0 is empty and 4 is full. The other five channel records have the same layout. */
typedef struct Q6 {
  uchar Qlen; /* q_size */
  uchar _t;   /* q_type */
  struct {
    uchar fld0;
    uchar fld1;
  } contents[4];
} Q6;
typedef struct Q5 {
  uchar Qlen; /* q_size */
  uchar _t;   /* q_type */
  struct {
    uchar fld0;
    uchar fld1;
  } contents[4];
} Q5;
typedef struct Q4 {
  uchar Qlen; /* q_size */
  uchar _t;   /* q_type */
  struct {
    uchar fld0;
    uchar fld1;
  } contents[4];
} Q4;
typedef struct Q3 {
  uchar Qlen; /* q_size */
  uchar _t;   /* q_type */
  struct {
    uchar fld0;
    uchar fld1;
  } contents[4];
} Q3;
typedef struct Q2 {
  uchar Qlen; /* q_size */
  uchar _t;   /* q_type */
  struct {
    uchar fld0;
    uchar fld1;
  } contents[4];
} Q2;
typedef struct Q1 {
  uchar Qlen; /* q_size */
  uchar _t;   /* q_type */
  struct {
    uchar fld0;
    uchar fld1;
  } contents[4];
} Q1;
typedef struct Q0 { /* generic q */
  uchar Qlen;       /* q_size */
  uchar _t;
} Q0;

/** function prototypes **/
char* emalloc(ulong);
char* Malloc(ulong);
int Boundcheck(int, int, int, int, Trans*);
int addqueue(int, int, int);
/* int atoi(char *); */
/* int abort(void); */
int close(int);
/* Processes end in the reverse order of their creation: deletion succeeds just for the youngest
   one, and an older process has to wait until those after it are gone. */
int delproc(int, int);
int endstate(void);
int find_claim(char*);
int h_store(char*, int);
int pan_rand(void);
int q_cond(short, Trans*);
int q_full(int);
int q_len(int);
int q_zero(int);
int qrecv(int, int, int, int);
/* Undoes qsend by taking the newest message back off the channel; unrecv is the counterpart for
   qrecv and reinserts a message where it was. */
int unsend(int);
/* void *sbrk(int); */
void spin_assert(int, char*, int, int, Trans*);
#ifdef BFS_PAR
void bfs_printf(const char*, ...);
volatile uchar* sh_pre_malloc(ulong);
#endif
void c_chandump(int);
void c_globals(void);
void c_locals(int, int);
void checkcycles(void);
void crack(int, int, Trans*, short*);
void d_sfh(uchar*, int);
void d_hash(uchar*, int);
void m_hash(uchar*, int);
void s_hash(uchar*, int);
void delq(int);
void dot_crack(int, int, Trans*);
void do_reach(void);
void pan_exit(int);
void exit(int);
#ifdef BFS_PAR
void bfs_setup_mem(void);
#endif
#ifdef BITSTATE
/* BITSTATE records visited states as bits in an array instead of storing them, so it sets up that
   array where other builds set up a hash table. */
void sinit(void);
#else
void hinit(void);
#endif
void imed(Trans*, int, int, int);
void new_state(void);
void p_restor(int);
void putpeg(int, int);
void putrail(void);
void q_restor(void);
void retrans(int, int, int, short*, uchar*, uchar*);
void select_claim(int);
void settable(void);
void setq_claim(int, int, char*, int, char*);
void sv_restor(void);
void sv_save(void);
void tagtable(int, int, int, short*, uchar*);
void do_dfs(int, int, int, short*, uchar*, uchar*);
void unrecv(int, int, int, int, int);
void usage(FILE*);
void wrap_stats(void);

#ifdef MA
int g_store(char*, int, uchar);
#endif
#if defined(FULLSTACK) && defined(BITSTATE)
/* With BITSTATE there is no stored entry that could be marked as being on the search stack, so a
   separate table records it: onstack_put on the way down, onstack_zap on the way back. */
int onstack_now(void);
void onstack_init(void);
void onstack_put(void);
void onstack_zap(void);
#endif
#ifndef XUSAFE
/* Check at run time that a channel declared for exclusive sending or receiving is used by one
   process alone; defining XUSAFE leaves the checks out. */
int q_S_check(int, int);
int q_R_check(int, int);
extern uchar q_claim[MAXQ + 1];
extern char* q_name[MAXQ + 1];
extern char* p_name[MAXPROC + 1];
#endif

#ifndef NO_V_PROVISO
#define V_PROVISO
#endif
#if !defined(NO_RESIZE) && !defined(AUTO_RESIZE) && !defined(BITSTATE) && !defined(SPACE) && \
    !defined(USE_TDH) && NCORE == 1
#define AUTO_RESIZE
#endif

typedef struct Trail Trail;
typedef struct H_el H_el;

/* An entry of the hash table, chained through nxt with others in its slot. The state field is the
   first word of the stored vector, and the entry is allocated long enough for the rest to follow,
   so it must remain the last member. */
struct H_el {
  H_el* nxt;
#ifdef FULLSTACK
  /* Marks states on the current search stack, which lets the search recognise that a move closes a
     cycle. */
  unsigned int tagged;
#if defined(BITSTATE) && !defined(NOREDUCE) && !defined(SAFETY)
  unsigned int proviso;
#endif
#endif
#if defined(CHECK) || (defined(COLLAPSE) && !defined(FULLSTACK))
  ulong st_id;
#endif
#if !defined(SAFETY) || defined(REACH)
  uint D;
#endif
#ifdef BCS
#ifndef CONSERVATIVE
#define CONSERVATIVE 1 /* good for up to 8 processes */
#endif
#ifdef CONSERVATIVE
#if CONSERVATIVE <= 0 || CONSERVATIVE > 32
#error sensible values for CONSERVATIVE are 1..32 (256/8 = 32)
#endif
  /* One bit per process: a value of 1 covers 8 processes, and the maximum of 32 covers 256. */
  uchar ctx_pid[CONSERVATIVE];
#endif
  uchar ctx_low;
#endif
#if NCORE > 1
/* could cost 1 extra word: 4 bytes if 32-bit and 8 bytes if 64-bit */
#ifdef V_PROVISO
  uchar cpu_id; /* id of cpu that created the state */
#endif
#endif
#ifdef COLLAPSE
#if VECTORSZ < 65536
  ushort ln;
#else
  ulong ln;
#endif
#endif
#if defined(AUTO_RESIZE) && !defined(BITSTATE)
  /* Keeps the hash value, so enlarging the table can move the entry to its new slot without
     hashing the state again. */
  ulong m_K1;
#endif
  ulong state;
};

#ifdef BFS_PAR
typedef struct BFS_Trail BFS_Trail;
/* A shorter Trail for the parallel search. It names the transition by number and leaves out the
   saved values, because a breadth-first search does not undo moves. */
struct BFS_Trail {
  H_el* ostate;
  int st;
  int o_tt;
  T_ID t_id;
  uchar pr;
  uchar o_pm;
  uchar tau;
};
#if SYNC > 0
#undef BFS_NOTRAIL
#endif
#endif

#ifdef RHASH
#ifndef PERMUTED
#define PERMUTED
#endif
#endif

/* One entry per depth of the search, holding which process moved, by which transition, and what is
   needed to reverse it. The entries form an array, so the step before or after is reached by
   moving the pointer by one. */
struct Trail {
  int st; /* current state */
  int o_tt;
#ifdef PERMUTED
  uint seed;
  uchar oII;
#endif
  uchar pr;   /* process id */
  uchar tau;  /* 8 bit-flags */
  uchar o_pm; /* 8 more bit-flags */

#if 0
	Meaning of bit-flags on tau and o_pm:
	tau&1   -> timeout enabled
	tau&2   -> request to enable timeout 1 level up (in claim)
	tau&4   -> current transition is a  claim move
	tau&8   -> current transition is an atomic move
	tau&16  -> last move was truncated on stack
	tau&32  -> current transition is a preselected move
	tau&64  -> at least one next state is not on the stack
	tau&128 -> current transition is a stutter move
	o_pm&1	-> the current pid moved -- implements else
	o_pm&2	-> this is an acceptance state
	o_pm&4	-> this is a  progress state
	o_pm&8	-> fairness alg rule 1 undo mark
	o_pm&16	-> fairness alg rule 3 undo mark
	o_pm&32	-> fairness alg rule 2 undo mark
	o_pm&64 -> the current proc applied rule2
	o_pm&128 -> a fairness, dummy move - all procs blocked
#endif

#ifdef NSUCC
  uchar n_succ; /* nr of successor states */
#endif
#if defined(FULLSTACK) && defined(MA) && !defined(BFS)
  uchar proviso;
#endif
#ifndef BFS
  uchar o_n, o_ot; /* to save locals */
#endif
  uchar o_m;
#ifdef EVENT_TRACE
#if nstates_event < 256
  uchar o_event;
#else
  unsigned short o_event;
#endif
#endif
#ifndef BFS
  short o_To;
#if defined(T_RAND) || defined(RANDOMIZE)
  short oo_i;
#endif
#endif
#if defined(HAS_UNLESS) && !defined(BFS)
  int e_state; /* if escape trans - state of origin */
#endif
#if (defined(FULLSTACK) && !defined(MA)) || defined(BFS) || (NCORE > 1)
  H_el* ostate; /* pointer to stored state */
#endif
#if defined(CNTRSTACK) && !defined(BFS)
  long j6, j7;
#endif
  Trans* o_t;
#if !defined(BFS) && !defined(TRIX_ORIG)
  char* p_bup;
  char* q_bup;
#endif
#ifdef BCS
  unsigned short sched_limit;
  unsigned char bcs;   /* phase 1 or 2, or forced 4 */
  unsigned char b_pno; /* preferred pid */
#endif
#ifdef P_RAND
  unsigned char p_left; /* nr of procs left to explore */
  short p_skip;         /* to find starting point in list */
#endif
#ifdef HAS_SORTED
  short ipt;
#endif
#ifdef HAS_PRIORITY
  short o_priority;
#endif
  /* Values that a move overwrote: oval when there is one, ovals for an array when merged steps
     changed several. The backward move must read the same member that its forward move wrote. */
  union {
    int oval;
    int* ovals;
  } bup;
}; /* end of struct Trail */

#ifdef BFS
#define Q_PROVISO
#ifndef INLINE_REV
#define INLINE_REV
#endif

/* Holds a copied state vector while its state waits in the breadth-first queue; sz lets a released
   copy be reused for a vector that fits. */
typedef struct SV_Hold {
  State* sv;
#ifndef BFS_PAR
  int sz;
#endif
  struct SV_Hold* nxt;
} SV_Hold;
#if !defined(BFS_PAR) || NRUNS > 0
/* Holds the layout that belongs to a vector: its mask and the offsets and skips of its processes
   and channels. Waiting states with an identical layout can share one. */
typedef struct EV_Hold {
#if !defined(BFS_PAR) || (!defined(NOCOMP) && !defined(HC) && NRUNS > 0)
  char* sv; /* Mask */
#endif
#if VECTORSZ < 65536
  ushort sz; /* vsize */
#else
  ulong sz;
#endif
#ifdef BFS_PAR
  uchar owner;
#endif
  uchar nrpr;
  uchar nrqs;
#if !defined(BFS_PAR) || (!defined(TRIX) && NRUNS > 0)
  char *po, *qo;
  char *ps, *qs;
#endif
  struct EV_Hold* nxt;
} EV_Hold;
#endif
/* One waiting state of the breadth-first search. That search jumps between unrelated states and
   cannot reach the next one by undoing moves, so the vector and its layout are kept here and
   copied back before the state is expanded. */
typedef struct BFS_State {
#ifdef BFS_PAR
  BFS_Trail* t_info;
  State* osv;
#else
  Trail* frame;
  SV_Hold* onow;
#endif
#if !defined(BFS_PAR) || NRUNS > 0
  EV_Hold* omask;
#endif
#if defined(Q_PROVISO) && !defined(NOREDUCE)
  H_el* lstate;
#endif
#if !defined(BFS_PAR) || SYNC > 0
  short boq;
#endif
#ifdef VERBOSE
  ulong nr;
#endif
#ifndef BFS_PAR
  struct BFS_State* nxt;
#endif
} BFS_State;
#endif

void qsend(int, int, int, int, int);

/* Reverses its arguments: y goes ahead of x in the call. The 256 lies just outside the 0..255
   range of _pid, so it cannot name a real process. */
#define Addproc(x, y) addproc(256, y, x, 0)
/* Values for tpe in Trans, used by partial-order reduction. LOCAL moves may be explored ahead of
   other processes and GLOBAL ones may not; the channel and timeout classes between them depend on
   the current state, which q_cond tests. */
#define LOCAL 1
#define Q_FULL_F 2
#define Q_EMPT_F 3
#define Q_EMPT_T 4
#define Q_FULL_T 5
#define TIMEOUT_F 6
#define GLOBAL 7
#define BAD 8
#define ALPHA_F 9
/* One more than the highest transition number, since _T5 and _T2 take the last two, 160 and 161. */
#define NTRANS 162
#if defined(BFS_PAR) || NCORE > 1
/* Enters the critical section with the given lock number; x_critical leaves it and must be given
   the same number. */
void e_critical(int);
void x_critical(int);
#ifdef BFS_PAR
void bfs_main(int, int);
void bfs_report_mem(void);
#endif
#endif

/* end of PAN_H */
#endif
