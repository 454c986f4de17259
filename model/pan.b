	switch (t->back) {
	default: Uerror("bad return move");
	case  0: goto R999; /* nothing to undo */

		 /* CLAIM waits_end */
;
		;
		;
		;
		;
		;
		;
		;
		;
		;
		;
		;
		
	case 9: // STATE 27
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* CLAIM no_idle_lock */
;
		
	case 10: // STATE 1
		goto R999;

	case 11: // STATE 10
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* CLAIM abandoned_told */
;
		
	case 12: // STATE 1
		goto R999;

	case 13: // STATE 10
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* CLAIM gone_clean */
;
		
	case 14: // STATE 1
		goto R999;

	case 15: // STATE 10
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* CLAIM cancel_consistent */
;
		
	case 16: // STATE 1
		goto R999;

	case 17: // STATE 10
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* CLAIM fifo */
;
		
	case 18: // STATE 1
		goto R999;

	case 19: // STATE 10
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* CLAIM nonowner_release */
;
		
	case 20: // STATE 1
		goto R999;

	case 21: // STATE 10
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* CLAIM one_owner */
;
		
	case 22: // STATE 1
		goto R999;

	case 23: // STATE 10
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* PROC :init: */

	case 24: // STATE 1
		;
		((P2 *)_this)->l = trpt->bup.oval;
		;
		goto R999;

	case 25: // STATE 4
		;
		((P2 *)_this)->l = trpt->bup.ovals[1];
		now.owner[ Index(((P2 *)_this)->l, 1) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 26: // STATE 10
		;
		;
		delproc(0, now._nr_pr-1);
		;
		goto R999;

	case 27: // STATE 11
		;
		;
		delproc(0, now._nr_pr-1);
		;
		goto R999;

	case 28: // STATE 12
		;
		;
		delproc(0, now._nr_pr-1);
		;
		goto R999;

	case 29: // STATE 14
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* PROC Client */

	case 30: // STATE 3
		;
		((P1 *)_this)->l = trpt->bup.ovals[1];
		((P1 *)_this)->ops = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 31: // STATE 5
		;
		((P1 *)_this)->l = trpt->bup.oval;
		;
		goto R999;

	case 32: // STATE 10
		;
		_m = unsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		;
		goto R999;

	case 33: // STATE 11
		;
		XX = 1;
		unrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 0, ((P1 *)_this)->a, 1);
		unrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 1, ((int)((P1 *)_this)->l), 0);
		((P1 *)_this)->a = trpt->bup.oval;
		;
		;
		goto R999;
;
		;
		
	case 35: // STATE 14
		;
		now.holds[ Index(((((P1 *)_this)->me*1)+((P1 *)_this)->l), 3) ] = trpt->bup.oval;
		;
		goto R999;

	case 36: // STATE 15
		;
	/* 0 */	((P1 *)_this)->a = trpt->bup.oval;
		;
		;
		goto R999;

	case 37: // STATE 16
		;
		now.abandon_untold = trpt->bup.oval;
		;
		goto R999;

	case 38: // STATE 20
		;
		now.abandoned_by_gone[ Index(((P1 *)_this)->l, 1) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 40: // STATE 26
		;
		_m = unsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		;
		goto R999;

	case 41: // STATE 27
		;
		now.patient[ Index(((P1 *)_this)->me, 3) ] = trpt->bup.oval;
		;
		goto R999;

	case 42: // STATE 28
		;
		XX = 1;
		unrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 0, ((P1 *)_this)->a, 1);
		unrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 1, ((int)((P1 *)_this)->l), 0);
		((P1 *)_this)->a = trpt->bup.oval;
		;
		;
		goto R999;

	case 43: // STATE 30
		;
		now.patient[ Index(((P1 *)_this)->me, 3) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 45: // STATE 32
		;
		now.holds[ Index(((((P1 *)_this)->me*1)+((P1 *)_this)->l), 3) ] = trpt->bup.oval;
		;
		goto R999;

	case 46: // STATE 33
		;
	/* 0 */	((P1 *)_this)->a = trpt->bup.oval;
		;
		;
		goto R999;

	case 47: // STATE 34
		;
		now.abandon_untold = trpt->bup.oval;
		;
		goto R999;

	case 48: // STATE 38
		;
		now.abandoned_by_gone[ Index(((P1 *)_this)->l, 1) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 50: // STATE 44
		;
		_m = unsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		;
		goto R999;

	case 51: // STATE 45
		;
		in_line[ Index(((P1 *)_this)->me, 3) ] = trpt->bup.oval;
		;
		goto R999;

	case 52: // STATE 46
		;
		XX = 1;
		unrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 0, ((P1 *)_this)->a, 1);
		unrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 1, ((int)((P1 *)_this)->l), 0);
		((P1 *)_this)->a = trpt->bup.oval;
		;
		;
		goto R999;

	case 53: // STATE 48
		;
		in_line[ Index(((P1 *)_this)->me, 3) ] = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 55: // STATE 50
		;
		now.holds[ Index(((((P1 *)_this)->me*1)+((P1 *)_this)->l), 3) ] = trpt->bup.oval;
		;
		goto R999;

	case 56: // STATE 51
		;
	/* 0 */	((P1 *)_this)->a = trpt->bup.oval;
		;
		;
		goto R999;

	case 57: // STATE 52
		;
		now.abandon_untold = trpt->bup.oval;
		;
		goto R999;

	case 58: // STATE 56
		;
		now.abandoned_by_gone[ Index(((P1 *)_this)->l, 1) ] = trpt->bup.oval;
		;
		goto R999;

	case 59: // STATE 61
		;
		_m = unsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		;
		goto R999;

	case 60: // STATE 62
		;
		XX = 1;
		unrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 0, ((P1 *)_this)->a, 1);
		unrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 1, ((int)((P1 *)_this)->l), 0);
		((P1 *)_this)->a = trpt->bup.oval;
		;
		;
		goto R999;
;
		;
		
	case 62: // STATE 65
		;
		now.holds[ Index(((((P1 *)_this)->me*1)+((P1 *)_this)->l), 3) ] = trpt->bup.oval;
		;
		goto R999;

	case 63: // STATE 66
		;
	/* 0 */	((P1 *)_this)->a = trpt->bup.oval;
		;
		;
		goto R999;

	case 64: // STATE 67
		;
		now.abandon_untold = trpt->bup.oval;
		;
		goto R999;

	case 65: // STATE 71
		;
		now.abandoned_by_gone[ Index(((P1 *)_this)->l, 1) ] = trpt->bup.oval;
		;
		goto R999;

	case 66: // STATE 73
		;
	/* 0 */	((P1 *)_this)->a = trpt->bup.ovals[1];
		XX = 1;
		unrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 0, ((P1 *)_this)->a, 1);
		unrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 1, ((int)((P1 *)_this)->l), 0);
		((P1 *)_this)->a = trpt->bup.ovals[0];
		;
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 67: // STATE 78
		;
		in_line[ Index(((P1 *)_this)->me, 3) ] = trpt->bup.oval;
		;
		goto R999;

	case 68: // STATE 98
		;
		((P1 *)_this)->a = trpt->bup.ovals[3];
		((P1 *)_this)->l = trpt->bup.ovals[2];
		now.cancel_mismatch = trpt->bup.ovals[1];
	/* 0 */	((P1 *)_this)->l = trpt->bup.ovals[0];
		;
		;
		ungrab_ints(trpt->bup.ovals, 4);
		goto R999;

	case 69: // STATE 98
		;
		((P1 *)_this)->a = trpt->bup.ovals[1];
		((P1 *)_this)->l = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;
;
		;
		
	case 71: // STATE 89
		;
		now.holds[ Index(((((P1 *)_this)->me*1)+((P1 *)_this)->l), 3) ] = trpt->bup.oval;
		;
		goto R999;

	case 72: // STATE 90
		;
		_m = unsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		;
		goto R999;
;
		;
		
	case 74: // STATE 92
		;
		_m = unsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		;
		goto R999;

	case 75: // STATE 93
		;
	/* 1 */	((P1 *)_this)->l = trpt->bup.ovals[2];
	/* 0 */	((P1 *)_this)->a = trpt->bup.ovals[1];
		XX = 1;
		unrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 0, ((P1 *)_this)->a, 1);
		unrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 1, ((int)((P1 *)_this)->l), 0);
		((P1 *)_this)->a = trpt->bup.ovals[0];
		;
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;

	case 76: // STATE 98
		;
		((P1 *)_this)->a = trpt->bup.ovals[1];
		((P1 *)_this)->l = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 77: // STATE 105
		;
		((P1 *)_this)->i = trpt->bup.ovals[1];
		in_line[ Index(((P1 *)_this)->me, 3) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 78: // STATE 108
		;
		((P1 *)_this)->i = trpt->bup.ovals[1];
		now.holds[ Index(((((P1 *)_this)->me*1)+((P1 *)_this)->i), 3) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 79: // STATE 114
		;
		_m = unsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		;
		goto R999;

	case 80: // STATE 116
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* PROC Daemon */
;
		;
		
	case 82: // STATE 3
		;
		((P0 *)_this)->c = trpt->bup.ovals[2];
		XX = 1;
		unrecv(now.req[0], XX-1, 0, ((P0 *)_this)->op, 1);
		unrecv(now.req[0], XX-1, 1, ((int)((P0 *)_this)->l), 0);
		((P0 *)_this)->op = trpt->bup.ovals[0];
		((P0 *)_this)->l = trpt->bup.ovals[1];
		;
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;

	case 83: // STATE 5
		;
		((P0 *)_this)->c = trpt->bup.ovals[2];
		XX = 1;
		unrecv(now.req[1], XX-1, 0, ((P0 *)_this)->op, 1);
		unrecv(now.req[1], XX-1, 1, ((int)((P0 *)_this)->l), 0);
		((P0 *)_this)->op = trpt->bup.ovals[0];
		((P0 *)_this)->l = trpt->bup.ovals[1];
		;
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;

	case 84: // STATE 7
		;
		((P0 *)_this)->c = trpt->bup.ovals[2];
		XX = 1;
		unrecv(now.req[2], XX-1, 0, ((P0 *)_this)->op, 1);
		unrecv(now.req[2], XX-1, 1, ((int)((P0 *)_this)->l), 0);
		((P0 *)_this)->op = trpt->bup.ovals[0];
		((P0 *)_this)->l = trpt->bup.ovals[1];
		;
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;
;
		;
		;
		;
		
	case 87: // STATE 226
		;
		((P0 *)_this)->l = trpt->bup.oval;
		_m = unsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		;
		goto R999;
;
		;
		
	case 89: // STATE 15
		;
		now.marked[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.oval;
		;
		goto R999;

	case 90: // STATE 16
		;
		now.owner[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.oval;
		;
		goto R999;

	case 91: // STATE 226
		;
		((P0 *)_this)->l = trpt->bup.oval;
		_m = unsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		;
		goto R999;

	case 92: // STATE 20
		;
		now.owner[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.oval;
		;
		goto R999;

	case 93: // STATE 226
		;
		((P0 *)_this)->l = trpt->bup.oval;
		_m = unsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		;
		goto R999;

	case 94: // STATE 25
		;
	/* 0 */	((P0 *)_this)->op = trpt->bup.oval;
		;
		;
		goto R999;

	case 95: // STATE 226
		;
		((P0 *)_this)->l = trpt->bup.oval;
		_m = unsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		;
		goto R999;

	case 96: // STATE 226
		;
		((P0 *)_this)->l = trpt->bup.ovals[6];
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = trpt->bup.ovals[5];
		now.gqlen[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[4];
		now.gq[ Index(((((P0 *)_this)->l*3)+now.gqlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = trpt->bup.ovals[3];
		now.qlen[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[2];
		now.q[ Index(((((P0 *)_this)->l*3)+now.qlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = trpt->bup.ovals[1];
	/* 0 */	((P0 *)_this)->op = trpt->bup.ovals[0];
		;
		;
		ungrab_ints(trpt->bup.ovals, 7);
		goto R999;

	case 97: // STATE 36
		;
		((P0 *)_this)->before = trpt->bup.ovals[1];
	/* 0 */	((P0 *)_this)->op = trpt->bup.ovals[0];
		;
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 98: // STATE 39
		;
		now.abandoned_by_gone[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[1];
		now.owner[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 99: // STATE 42
		;
		_m = unsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		;
		goto R999;

	case 100: // STATE 226
		;
		((P0 *)_this)->l = trpt->bup.ovals[4];
		now.bad_release = trpt->bup.ovals[3];
	/* 2 */	((P0 *)_this)->l = trpt->bup.ovals[2];
	/* 1 */	((P0 *)_this)->c = trpt->bup.ovals[1];
	/* 0 */	((P0 *)_this)->before = trpt->bup.ovals[0];
		;
		;
		ungrab_ints(trpt->bup.ovals, 5);
		goto R999;

	case 101: // STATE 50
		;
	/* 0 */	((P0 *)_this)->op = trpt->bup.oval;
		;
		;
		goto R999;
;
		;
		
	case 103: // STATE 52
		;
		((P0 *)_this)->k = trpt->bup.oval;
		;
		goto R999;

	case 104: // STATE 54
		;
		((P0 *)_this)->k = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 106: // STATE 58
		;
		((P0 *)_this)->k = trpt->bup.ovals[1];
		now.gq[ Index(((((P0 *)_this)->l*3)+((P0 *)_this)->k), 3) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 107: // STATE 73
		;
		((P0 *)_this)->k = trpt->bup.ovals[2];
		now.gq[ Index(((((P0 *)_this)->l*3)+now.gqlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = trpt->bup.ovals[1];
		now.gqlen[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;

	case 108: // STATE 73
		;
		((P0 *)_this)->k = trpt->bup.ovals[1];
	/* 0 */	((P0 *)_this)->k = trpt->bup.ovals[0];
		;
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 109: // STATE 73
		;
		((P0 *)_this)->k = trpt->bup.oval;
		;
		goto R999;

	case 110: // STATE 75
		;
		((P0 *)_this)->k = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 112: // STATE 79
		;
		((P0 *)_this)->k = trpt->bup.ovals[1];
		now.q[ Index(((((P0 *)_this)->l*3)+((P0 *)_this)->k), 3) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 113: // STATE 93
		;
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = trpt->bup.ovals[2];
		now.q[ Index(((((P0 *)_this)->l*3)+now.qlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = trpt->bup.ovals[1];
		now.qlen[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;

	case 114: // STATE 93
		;
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = trpt->bup.ovals[1];
	/* 0 */	((P0 *)_this)->k = trpt->bup.ovals[0];
		;
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 115: // STATE 93
		;
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = trpt->bup.oval;
		;
		goto R999;

	case 116: // STATE 226
		;
		((P0 *)_this)->l = trpt->bup.oval;
		_m = unsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		;
		goto R999;

	case 117: // STATE 226
		;
		((P0 *)_this)->l = trpt->bup.oval;
		_m = unsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		;
		goto R999;

	case 118: // STATE 102
		;
		((P0 *)_this)->l = trpt->bup.ovals[2];
		gone[ Index(((P0 *)_this)->c, 3) ] = trpt->bup.ovals[1];
	/* 0 */	((P0 *)_this)->op = trpt->bup.ovals[0];
		;
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;
;
		;
		;
		;
		
	case 121: // STATE 105
		;
		((P0 *)_this)->k = trpt->bup.oval;
		;
		goto R999;

	case 122: // STATE 107
		;
		((P0 *)_this)->k = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 124: // STATE 111
		;
		((P0 *)_this)->k = trpt->bup.ovals[1];
		now.gq[ Index(((((P0 *)_this)->l*3)+((P0 *)_this)->k), 3) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 125: // STATE 126
		;
		((P0 *)_this)->k = trpt->bup.ovals[2];
		now.gq[ Index(((((P0 *)_this)->l*3)+now.gqlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = trpt->bup.ovals[1];
		now.gqlen[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;

	case 126: // STATE 126
		;
		((P0 *)_this)->k = trpt->bup.ovals[1];
	/* 0 */	((P0 *)_this)->k = trpt->bup.ovals[0];
		;
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 127: // STATE 126
		;
		((P0 *)_this)->k = trpt->bup.oval;
		;
		goto R999;

	case 128: // STATE 128
		;
		((P0 *)_this)->k = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 130: // STATE 132
		;
		((P0 *)_this)->k = trpt->bup.ovals[1];
		now.q[ Index(((((P0 *)_this)->l*3)+((P0 *)_this)->k), 3) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 131: // STATE 146
		;
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = trpt->bup.ovals[2];
		now.q[ Index(((((P0 *)_this)->l*3)+now.qlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = trpt->bup.ovals[1];
		now.qlen[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;

	case 132: // STATE 146
		;
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = trpt->bup.ovals[1];
	/* 0 */	((P0 *)_this)->k = trpt->bup.ovals[0];
		;
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 133: // STATE 146
		;
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = trpt->bup.oval;
		;
		goto R999;

	case 134: // STATE 153
		;
		now.abandoned_by_gone[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[1];
		now.owner[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 135: // STATE 156
		;
		((P0 *)_this)->k = trpt->bup.ovals[1];
		((P0 *)_this)->w = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 136: // STATE 159
		;
		((P0 *)_this)->k = trpt->bup.ovals[1];
		now.q[ Index((((((P0 *)_this)->l*3)+((P0 *)_this)->k)-1), 3) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 137: // STATE 165
		;
		now.q[ Index((((((P0 *)_this)->l*3)+now.qlen[ Index(((P0 *)_this)->l, 1) ])-1), 3) ] = trpt->bup.oval;
		;
		goto R999;

	case 138: // STATE 167
		;
		now.fifo_broken = trpt->bup.oval;
		;
		goto R999;

	case 139: // STATE 171
		;
		((P0 *)_this)->k = trpt->bup.oval;
		;
		goto R999;

	case 140: // STATE 173
		;
		((P0 *)_this)->k = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 142: // STATE 177
		;
		((P0 *)_this)->k = trpt->bup.ovals[1];
		now.gq[ Index(((((P0 *)_this)->l*3)+((P0 *)_this)->k), 3) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 143: // STATE 193
		;
		now.waits[ Index(((((P0 *)_this)->w*1)+((P0 *)_this)->l), 3) ] = trpt->bup.ovals[3];
		now.qlen[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[2];
		now.gq[ Index(((((P0 *)_this)->l*3)+now.gqlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = trpt->bup.ovals[1];
		now.gqlen[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 4);
		goto R999;

	case 144: // STATE 193
		;
		now.waits[ Index(((((P0 *)_this)->w*1)+((P0 *)_this)->l), 3) ] = trpt->bup.ovals[2];
		now.qlen[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[1];
	/* 0 */	((P0 *)_this)->k = trpt->bup.ovals[0];
		;
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;

	case 145: // STATE 193
		;
		now.waits[ Index(((((P0 *)_this)->w*1)+((P0 *)_this)->l), 3) ] = trpt->bup.ovals[1];
		now.qlen[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 146: // STATE 194
		;
		now.owner[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.oval;
		;
		goto R999;

	case 147: // STATE 205
		;
		((P0 *)_this)->l = trpt->bup.oval;
		_m = unsend(now.rep[ Index(((int)((P0 *)_this)->w), 3) ]);
		;
		goto R999;

	case 148: // STATE 205
		;
		((P0 *)_this)->l = trpt->bup.ovals[1];
		now.marked[ Index(((P0 *)_this)->l, 1) ] = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 149: // STATE 205
		;
		((P0 *)_this)->l = trpt->bup.oval;
		;
		goto R999;

	case 150: // STATE 211
		;
		((P0 *)_this)->l = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 152: // STATE 218
		;
		((P0 *)_this)->l = trpt->bup.ovals[1];
		now.gone_dirty = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 153: // STATE 218
		;
		((P0 *)_this)->l = trpt->bup.oval;
		;
		goto R999;

	case 154: // STATE 226
		;
		((P0 *)_this)->l = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 156: // STATE 233
		;
		((P0 *)_this)->l = trpt->bup.ovals[1];
		now.idle_with_waiters = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 157: // STATE 233
		;
		((P0 *)_this)->l = trpt->bup.oval;
		;
		goto R999;

	case 158: // STATE 244
		;
		((P0 *)_this)->op = trpt->bup.ovals[5];
		((P0 *)_this)->before = trpt->bup.ovals[4];
		((P0 *)_this)->k = trpt->bup.ovals[3];
		((P0 *)_this)->w = trpt->bup.ovals[2];
		((P0 *)_this)->l = trpt->bup.ovals[1];
		((P0 *)_this)->c = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 6);
		goto R999;

	case 159: // STATE 249
		;
		p_restor(II);
		;
		;
		goto R999;
	}

