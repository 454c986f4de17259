#define rand	pan_rand
#define pthread_equal(a,b)	((a)==(b))
#if defined(HAS_CODE) && defined(VERBOSE)
	#ifdef BFS_PAR
		bfs_printf("Pr: %d Tr: %d\n", II, t->forw);
	#else
		cpu_printf("Pr: %d Tr: %d\n", II, t->forw);
	#endif
#endif
	switch (t->forw) {
	default: Uerror("bad forward move");
	case 0:	/* if without executable clauses */
		continue;
	case 1: /* generic 'goto' or 'skip' */
		IfNotBlocked
		_m = 3; goto P999;
	case 2: /* generic 'else' */
		IfNotBlocked
		if (trpt->o_pm&1) continue;
		_m = 3; goto P999;

		 /* CLAIM waits_end */
	case 3: // STATE 1 - _spin_nvr.tmp:66 - [(!(!(patient[2])))] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[10][1] = 1;
		if (!( !( !(((int)now.patient[2])))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 4: // STATE 3 - _spin_nvr.tmp:67 - [(!(!(patient[1])))] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported3 = 0;
			if (verbose && !reported3)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported3 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported3 = 0;
			if (verbose && !reported3)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported3 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[10][3] = 1;
		if (!( !( !(((int)now.patient[1])))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 5: // STATE 5 - _spin_nvr.tmp:68 - [(!(!(patient[0])))] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported5 = 0;
			if (verbose && !reported5)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported5 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported5 = 0;
			if (verbose && !reported5)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported5 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[10][5] = 1;
		if (!( !( !(((int)now.patient[0])))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 6: // STATE 12 - _spin_nvr.tmp:73 - [(!(!(patient[2])))] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported12 = 0;
			if (verbose && !reported12)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported12 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported12 = 0;
			if (verbose && !reported12)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported12 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[10][12] = 1;
		if (!( !( !(((int)now.patient[2])))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 7: // STATE 17 - _spin_nvr.tmp:77 - [(!(!(patient[1])))] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported17 = 0;
			if (verbose && !reported17)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported17 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported17 = 0;
			if (verbose && !reported17)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported17 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[10][17] = 1;
		if (!( !( !(((int)now.patient[1])))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 8: // STATE 22 - _spin_nvr.tmp:81 - [(!(!(patient[0])))] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported22 = 0;
			if (verbose && !reported22)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported22 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported22 = 0;
			if (verbose && !reported22)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported22 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[10][22] = 1;
		if (!( !( !(((int)now.patient[0])))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 9: // STATE 27 - _spin_nvr.tmp:83 - [-end-] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported27 = 0;
			if (verbose && !reported27)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported27 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported27 = 0;
			if (verbose && !reported27)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported27 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[10][27] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* CLAIM no_idle_lock */
	case 10: // STATE 1 - _spin_nvr.tmp:57 - [(!(!(idle_with_waiters)))] (6:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[9][1] = 1;
		if (!( !( !(((int)now.idle_with_waiters)))))
			continue;
		/* merge: assert(!(!(!(idle_with_waiters))))(0, 2, 6) */
		reached[9][2] = 1;
		spin_assert( !( !( !(((int)now.idle_with_waiters)))), " !( !( !(idle_with_waiters)))", II, tt, t);
		/* merge: .(goto)(0, 7, 6) */
		reached[9][7] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 11: // STATE 10 - _spin_nvr.tmp:62 - [-end-] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[9][10] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* CLAIM abandoned_told */
	case 12: // STATE 1 - _spin_nvr.tmp:48 - [(!(!(abandon_untold)))] (6:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[8][1] = 1;
		if (!( !( !(((int)now.abandon_untold)))))
			continue;
		/* merge: assert(!(!(!(abandon_untold))))(0, 2, 6) */
		reached[8][2] = 1;
		spin_assert( !( !( !(((int)now.abandon_untold)))), " !( !( !(abandon_untold)))", II, tt, t);
		/* merge: .(goto)(0, 7, 6) */
		reached[8][7] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 13: // STATE 10 - _spin_nvr.tmp:53 - [-end-] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[8][10] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* CLAIM gone_clean */
	case 14: // STATE 1 - _spin_nvr.tmp:39 - [(!(!(gone_dirty)))] (6:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[7][1] = 1;
		if (!( !( !(((int)now.gone_dirty)))))
			continue;
		/* merge: assert(!(!(!(gone_dirty))))(0, 2, 6) */
		reached[7][2] = 1;
		spin_assert( !( !( !(((int)now.gone_dirty)))), " !( !( !(gone_dirty)))", II, tt, t);
		/* merge: .(goto)(0, 7, 6) */
		reached[7][7] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 15: // STATE 10 - _spin_nvr.tmp:44 - [-end-] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[7][10] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* CLAIM cancel_consistent */
	case 16: // STATE 1 - _spin_nvr.tmp:30 - [(!(!(cancel_mismatch)))] (6:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[6][1] = 1;
		if (!( !( !(((int)now.cancel_mismatch)))))
			continue;
		/* merge: assert(!(!(!(cancel_mismatch))))(0, 2, 6) */
		reached[6][2] = 1;
		spin_assert( !( !( !(((int)now.cancel_mismatch)))), " !( !( !(cancel_mismatch)))", II, tt, t);
		/* merge: .(goto)(0, 7, 6) */
		reached[6][7] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 17: // STATE 10 - _spin_nvr.tmp:35 - [-end-] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[6][10] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* CLAIM fifo */
	case 18: // STATE 1 - _spin_nvr.tmp:21 - [(!(!(fifo_broken)))] (6:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[5][1] = 1;
		if (!( !( !(((int)now.fifo_broken)))))
			continue;
		/* merge: assert(!(!(!(fifo_broken))))(0, 2, 6) */
		reached[5][2] = 1;
		spin_assert( !( !( !(((int)now.fifo_broken)))), " !( !( !(fifo_broken)))", II, tt, t);
		/* merge: .(goto)(0, 7, 6) */
		reached[5][7] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 19: // STATE 10 - _spin_nvr.tmp:26 - [-end-] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[5][10] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* CLAIM nonowner_release */
	case 20: // STATE 1 - _spin_nvr.tmp:12 - [(!(!(bad_release)))] (6:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[4][1] = 1;
		if (!( !( !(((int)now.bad_release)))))
			continue;
		/* merge: assert(!(!(!(bad_release))))(0, 2, 6) */
		reached[4][2] = 1;
		spin_assert( !( !( !(((int)now.bad_release)))), " !( !( !(bad_release)))", II, tt, t);
		/* merge: .(goto)(0, 7, 6) */
		reached[4][7] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 21: // STATE 10 - _spin_nvr.tmp:17 - [-end-] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[4][10] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* CLAIM one_owner */
	case 22: // STATE 1 - _spin_nvr.tmp:3 - [(!((((holds[((0*1)+0)]+holds[((1*1)+0)])+holds[((2*1)+0)])<=1)))] (6:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported1 = 0;
			if (verbose && !reported1)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported1 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[3][1] = 1;
		if (!( !((((((int)now.holds[ Index(((0*1)+0), 3) ])+((int)now.holds[ Index(((1*1)+0), 3) ]))+((int)now.holds[ Index(((2*1)+0), 3) ]))<=1))))
			continue;
		/* merge: assert(!(!((((holds[((0*1)+0)]+holds[((1*1)+0)])+holds[((2*1)+0)])<=1))))(0, 2, 6) */
		reached[3][2] = 1;
		spin_assert( !( !((((((int)now.holds[ Index(((0*1)+0), 3) ])+((int)now.holds[ Index(((1*1)+0), 3) ]))+((int)now.holds[ Index(((2*1)+0), 3) ]))<=1))), " !( !((((holds[((0*1)+0)]+holds[((1*1)+0)])+holds[((2*1)+0)])<=1)))", II, tt, t);
		/* merge: .(goto)(0, 7, 6) */
		reached[3][7] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 23: // STATE 10 - _spin_nvr.tmp:8 - [-end-] (0:0:0 - 1)
		
#if defined(VERI) && !defined(NP)
#if NCLAIMS>1
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	int nn = (int) ((Pclaim *)pptr(0))->_n;
				printf("depth %ld: Claim %s (%d), state %d (line %d)\n",
					depth, procname[spin_c_typ[nn]], nn, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#else
		{	static int reported10 = 0;
			if (verbose && !reported10)
			{	printf("depth %d: Claim, state %d (line %d)\n",
					(int) depth, (int) ((Pclaim *)pptr(0))->_p, src_claim[ (int) ((Pclaim *)pptr(0))->_p ]);
				reported10 = 1;
				fflush(stdout);
		}	}
#endif
#endif
		reached[3][10] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* PROC :init: */
	case 24: // STATE 1 - lock.pml:298 - [l = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[2][1] = 1;
		(trpt+1)->bup.oval = ((int)((P2 *)_this)->l);
		((P2 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval(":init::l", ((int)((P2 *)_this)->l));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 25: // STATE 2 - lock.pml:300 - [((l<1))] (7:0:2 - 1)
		IfNotBlocked
		reached[2][2] = 1;
		if (!((((int)((P2 *)_this)->l)<1)))
			continue;
		/* merge: owner[l] = 255(7, 3, 7) */
		reached[2][3] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.owner[ Index(((int)((P2 *)_this)->l), 1) ]);
		now.owner[ Index(((P2 *)_this)->l, 1) ] = 255;
#ifdef VAR_RANGES
		logval("owner[:init::l]", ((int)now.owner[ Index(((int)((P2 *)_this)->l), 1) ]));
#endif
		;
		/* merge: l = (l+1)(7, 4, 7) */
		reached[2][4] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P2 *)_this)->l);
		((P2 *)_this)->l = (((int)((P2 *)_this)->l)+1);
#ifdef VAR_RANGES
		logval(":init::l", ((int)((P2 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 8, 7) */
		reached[2][8] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 26: // STATE 10 - lock.pml:303 - [(run Client(0))] (0:0:0 - 3)
		IfNotBlocked
		reached[2][10] = 1;
		if (!(addproc(II, 1, 1, 0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 27: // STATE 11 - lock.pml:304 - [(run Client(1))] (0:0:0 - 1)
		IfNotBlocked
		reached[2][11] = 1;
		if (!(addproc(II, 1, 1, 1)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 28: // STATE 12 - lock.pml:305 - [(run Client(2))] (0:0:0 - 1)
		IfNotBlocked
		reached[2][12] = 1;
		if (!(addproc(II, 1, 1, 2)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 29: // STATE 14 - lock.pml:307 - [-end-] (0:0:0 - 1)
		IfNotBlocked
		reached[2][14] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* PROC Client */
	case 30: // STATE 1 - lock.pml:236 - [((ops<2))] (7:0:2 - 1)
		IfNotBlocked
		reached[1][1] = 1;
		if (!((((int)((P1 *)_this)->ops)<2)))
			continue;
		/* merge: ops = (ops+1)(7, 2, 7) */
		reached[1][2] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P1 *)_this)->ops);
		((P1 *)_this)->ops = (((int)((P1 *)_this)->ops)+1);
#ifdef VAR_RANGES
		logval("Client:ops", ((int)((P1 *)_this)->ops));
#endif
		;
		/* merge: l = 0(7, 3, 7) */
		reached[1][3] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P1 *)_this)->l);
		((P1 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Client:l", ((int)((P1 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 8, 7) */
		reached[1][8] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 31: // STATE 4 - lock.pml:238 - [((l<(1-1)))] (7:0:1 - 1)
		IfNotBlocked
		reached[1][4] = 1;
		if (!((((int)((P1 *)_this)->l)<(1-1))))
			continue;
		/* merge: l = (l+1)(0, 5, 7) */
		reached[1][5] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->l);
		((P1 *)_this)->l = (((int)((P1 *)_this)->l)+1);
#ifdef VAR_RANGES
		logval("Client:l", ((int)((P1 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 8, 7) */
		reached[1][8] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 32: // STATE 10 - lock.pml:241 - [req[me]!ACQ,l] (0:0:0 - 1)
		IfNotBlocked
		reached[1][10] = 1;
		if (q_full(now.req[ Index(((int)((P1 *)_this)->me), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		sprintf(simtmp, "%d", 12); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P1 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ], 0, 12, ((int)((P1 *)_this)->l), 2);
		_m = 2; goto P999; /* 0 */
	case 33: // STATE 11 - lock.pml:221 - [rep[me]?a,eval(l)] (0:0:1 - 1)
		reached[1][11] = 1;
		if (q_len(now.rep[ Index(((int)((P1 *)_this)->me), 3) ]) == 0) continue;

		XX=1;
		if (((int)((P1 *)_this)->l) != qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], 0, 1, 0)) continue;
		(trpt+1)->bup.oval = ((P1 *)_this)->a;
		;
		((P1 *)_this)->a = qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 0, 0);
#ifdef VAR_RANGES
		logval("Client:a", ((P1 *)_this)->a);
#endif
		;
		qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 1, 1);
		
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[32];
			sprintf(simvals, "%d?", now.rep[ Index(((int)((P1 *)_this)->me), 3) ]);
		sprintf(simtmp, "%d", ((P1 *)_this)->a); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P1 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		;
		_m = 4; goto P999; /* 0 */
	case 34: // STATE 13 - lock.pml:242 - [(((a==GRANT)||(a==GRANT_AB)))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][13] = 1;
		if (!(((((P1 *)_this)->a==7)||(((P1 *)_this)->a==6))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 35: // STATE 14 - lock.pml:227 - [holds[((me*1)+l)] = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][14] = 1;
		(trpt+1)->bup.oval = ((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->l)), 3) ]);
		now.holds[ Index(((((P1 *)_this)->me*1)+((P1 *)_this)->l), 3) ] = 1;
#ifdef VAR_RANGES
		logval("holds[((Client:me*1)+Client:l)]", ((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->l)), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 36: // STATE 15 - lock.pml:228 - [(((a==GRANT_AB)!=abandoned_by_gone[l]))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][15] = 1;
		if (!(((((P1 *)_this)->a==6)!=((int)now.abandoned_by_gone[ Index(((int)((P1 *)_this)->l), 1) ]))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: a */  (trpt+1)->bup.oval = ((P1 *)_this)->a;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->a = 0;
		_m = 3; goto P999; /* 0 */
	case 37: // STATE 16 - lock.pml:228 - [abandon_untold = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][16] = 1;
		(trpt+1)->bup.oval = ((int)now.abandon_untold);
		now.abandon_untold = 1;
#ifdef VAR_RANGES
		logval("abandon_untold", ((int)now.abandon_untold));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 38: // STATE 20 - lock.pml:229 - [abandoned_by_gone[l] = 0] (0:0:1 - 3)
		IfNotBlocked
		reached[1][20] = 1;
		(trpt+1)->bup.oval = ((int)now.abandoned_by_gone[ Index(((int)((P1 *)_this)->l), 1) ]);
		now.abandoned_by_gone[ Index(((P1 *)_this)->l, 1) ] = 0;
#ifdef VAR_RANGES
		logval("abandoned_by_gone[Client:l]", ((int)now.abandoned_by_gone[ Index(((int)((P1 *)_this)->l), 1) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 39: // STATE 25 - lock.pml:246 - [(!(holds[(me*1)]))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][25] = 1;
		if (!( !(((int)now.holds[ Index((((int)((P1 *)_this)->me)*1), 3) ]))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 40: // STATE 26 - lock.pml:247 - [req[me]!ACQW,l] (0:0:0 - 1)
		IfNotBlocked
		reached[1][26] = 1;
		if (q_full(now.req[ Index(((int)((P1 *)_this)->me), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		sprintf(simtmp, "%d", 11); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P1 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ], 0, 11, ((int)((P1 *)_this)->l), 2);
		_m = 2; goto P999; /* 0 */
	case 41: // STATE 27 - lock.pml:248 - [patient[me] = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][27] = 1;
		(trpt+1)->bup.oval = ((int)now.patient[ Index(((int)((P1 *)_this)->me), 3) ]);
		now.patient[ Index(((P1 *)_this)->me, 3) ] = 1;
#ifdef VAR_RANGES
		logval("patient[Client:me]", ((int)now.patient[ Index(((int)((P1 *)_this)->me), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 42: // STATE 28 - lock.pml:221 - [rep[me]?a,eval(l)] (0:0:1 - 1)
		reached[1][28] = 1;
		if (q_len(now.rep[ Index(((int)((P1 *)_this)->me), 3) ]) == 0) continue;

		XX=1;
		if (((int)((P1 *)_this)->l) != qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], 0, 1, 0)) continue;
		(trpt+1)->bup.oval = ((P1 *)_this)->a;
		;
		((P1 *)_this)->a = qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 0, 0);
#ifdef VAR_RANGES
		logval("Client:a", ((P1 *)_this)->a);
#endif
		;
		qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 1, 1);
		
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[32];
			sprintf(simvals, "%d?", now.rep[ Index(((int)((P1 *)_this)->me), 3) ]);
		sprintf(simtmp, "%d", ((P1 *)_this)->a); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P1 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		;
		_m = 4; goto P999; /* 0 */
	case 43: // STATE 30 - lock.pml:250 - [patient[me] = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][30] = 1;
		(trpt+1)->bup.oval = ((int)now.patient[ Index(((int)((P1 *)_this)->me), 3) ]);
		now.patient[ Index(((P1 *)_this)->me, 3) ] = 0;
#ifdef VAR_RANGES
		logval("patient[Client:me]", ((int)now.patient[ Index(((int)((P1 *)_this)->me), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 44: // STATE 31 - lock.pml:251 - [(((a==GRANT)||(a==GRANT_AB)))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][31] = 1;
		if (!(((((P1 *)_this)->a==7)||(((P1 *)_this)->a==6))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 45: // STATE 32 - lock.pml:227 - [holds[((me*1)+l)] = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][32] = 1;
		(trpt+1)->bup.oval = ((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->l)), 3) ]);
		now.holds[ Index(((((P1 *)_this)->me*1)+((P1 *)_this)->l), 3) ] = 1;
#ifdef VAR_RANGES
		logval("holds[((Client:me*1)+Client:l)]", ((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->l)), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 46: // STATE 33 - lock.pml:228 - [(((a==GRANT_AB)!=abandoned_by_gone[l]))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][33] = 1;
		if (!(((((P1 *)_this)->a==6)!=((int)now.abandoned_by_gone[ Index(((int)((P1 *)_this)->l), 1) ]))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: a */  (trpt+1)->bup.oval = ((P1 *)_this)->a;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->a = 0;
		_m = 3; goto P999; /* 0 */
	case 47: // STATE 34 - lock.pml:228 - [abandon_untold = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][34] = 1;
		(trpt+1)->bup.oval = ((int)now.abandon_untold);
		now.abandon_untold = 1;
#ifdef VAR_RANGES
		logval("abandon_untold", ((int)now.abandon_untold));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 48: // STATE 38 - lock.pml:229 - [abandoned_by_gone[l] = 0] (0:0:1 - 3)
		IfNotBlocked
		reached[1][38] = 1;
		(trpt+1)->bup.oval = ((int)now.abandoned_by_gone[ Index(((int)((P1 *)_this)->l), 1) ]);
		now.abandoned_by_gone[ Index(((P1 *)_this)->l, 1) ] = 0;
#ifdef VAR_RANGES
		logval("abandoned_by_gone[Client:l]", ((int)now.abandoned_by_gone[ Index(((int)((P1 *)_this)->l), 1) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 49: // STATE 43 - lock.pml:253 - [(!(holds[(me*1)]))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][43] = 1;
		if (!( !(((int)now.holds[ Index((((int)((P1 *)_this)->me)*1), 3) ]))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 50: // STATE 44 - lock.pml:254 - [req[me]!ACQW,l] (0:0:0 - 1)
		IfNotBlocked
		reached[1][44] = 1;
		if (q_full(now.req[ Index(((int)((P1 *)_this)->me), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		sprintf(simtmp, "%d", 11); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P1 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ], 0, 11, ((int)((P1 *)_this)->l), 2);
		_m = 2; goto P999; /* 0 */
	case 51: // STATE 45 - lock.pml:255 - [in_line[me] = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][45] = 1;
		(trpt+1)->bup.oval = ((int)in_line[ Index(((int)((P1 *)_this)->me), 3) ]);
		in_line[ Index(((P1 *)_this)->me, 3) ] = 1;
#ifdef VAR_RANGES
		logval("in_line[Client:me]", ((int)in_line[ Index(((int)((P1 *)_this)->me), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 52: // STATE 46 - lock.pml:221 - [rep[me]?a,eval(l)] (0:0:1 - 1)
		reached[1][46] = 1;
		if (q_len(now.rep[ Index(((int)((P1 *)_this)->me), 3) ]) == 0) continue;

		XX=1;
		if (((int)((P1 *)_this)->l) != qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], 0, 1, 0)) continue;
		(trpt+1)->bup.oval = ((P1 *)_this)->a;
		;
		((P1 *)_this)->a = qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 0, 0);
#ifdef VAR_RANGES
		logval("Client:a", ((P1 *)_this)->a);
#endif
		;
		qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 1, 1);
		
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[32];
			sprintf(simvals, "%d?", now.rep[ Index(((int)((P1 *)_this)->me), 3) ]);
		sprintf(simtmp, "%d", ((P1 *)_this)->a); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P1 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		;
		_m = 4; goto P999; /* 0 */
	case 53: // STATE 48 - lock.pml:257 - [in_line[me] = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][48] = 1;
		(trpt+1)->bup.oval = ((int)in_line[ Index(((int)((P1 *)_this)->me), 3) ]);
		in_line[ Index(((P1 *)_this)->me, 3) ] = 0;
#ifdef VAR_RANGES
		logval("in_line[Client:me]", ((int)in_line[ Index(((int)((P1 *)_this)->me), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 54: // STATE 49 - lock.pml:258 - [(((a==GRANT)||(a==GRANT_AB)))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][49] = 1;
		if (!(((((P1 *)_this)->a==7)||(((P1 *)_this)->a==6))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 55: // STATE 50 - lock.pml:227 - [holds[((me*1)+l)] = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][50] = 1;
		(trpt+1)->bup.oval = ((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->l)), 3) ]);
		now.holds[ Index(((((P1 *)_this)->me*1)+((P1 *)_this)->l), 3) ] = 1;
#ifdef VAR_RANGES
		logval("holds[((Client:me*1)+Client:l)]", ((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->l)), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 56: // STATE 51 - lock.pml:228 - [(((a==GRANT_AB)!=abandoned_by_gone[l]))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][51] = 1;
		if (!(((((P1 *)_this)->a==6)!=((int)now.abandoned_by_gone[ Index(((int)((P1 *)_this)->l), 1) ]))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: a */  (trpt+1)->bup.oval = ((P1 *)_this)->a;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->a = 0;
		_m = 3; goto P999; /* 0 */
	case 57: // STATE 52 - lock.pml:228 - [abandon_untold = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][52] = 1;
		(trpt+1)->bup.oval = ((int)now.abandon_untold);
		now.abandon_untold = 1;
#ifdef VAR_RANGES
		logval("abandon_untold", ((int)now.abandon_untold));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 58: // STATE 56 - lock.pml:229 - [abandoned_by_gone[l] = 0] (0:0:1 - 3)
		IfNotBlocked
		reached[1][56] = 1;
		(trpt+1)->bup.oval = ((int)now.abandoned_by_gone[ Index(((int)((P1 *)_this)->l), 1) ]);
		now.abandoned_by_gone[ Index(((P1 *)_this)->l, 1) ] = 0;
#ifdef VAR_RANGES
		logval("abandoned_by_gone[Client:l]", ((int)now.abandoned_by_gone[ Index(((int)((P1 *)_this)->l), 1) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 59: // STATE 61 - lock.pml:260 - [req[me]!CANCEL,l] (0:0:0 - 1)
		IfNotBlocked
		reached[1][61] = 1;
		if (q_full(now.req[ Index(((int)((P1 *)_this)->me), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		sprintf(simtmp, "%d", 9); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P1 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ], 0, 9, ((int)((P1 *)_this)->l), 2);
		_m = 2; goto P999; /* 0 */
	case 60: // STATE 62 - lock.pml:221 - [rep[me]?a,eval(l)] (0:0:1 - 1)
		reached[1][62] = 1;
		if (q_len(now.rep[ Index(((int)((P1 *)_this)->me), 3) ]) == 0) continue;

		XX=1;
		if (((int)((P1 *)_this)->l) != qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], 0, 1, 0)) continue;
		(trpt+1)->bup.oval = ((P1 *)_this)->a;
		;
		((P1 *)_this)->a = qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 0, 0);
#ifdef VAR_RANGES
		logval("Client:a", ((P1 *)_this)->a);
#endif
		;
		qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 1, 1);
		
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[32];
			sprintf(simvals, "%d?", now.rep[ Index(((int)((P1 *)_this)->me), 3) ]);
		sprintf(simtmp, "%d", ((P1 *)_this)->a); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P1 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		;
		_m = 4; goto P999; /* 0 */
	case 61: // STATE 64 - lock.pml:263 - [(((a==GRANT)||(a==GRANT_AB)))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][64] = 1;
		if (!(((((P1 *)_this)->a==7)||(((P1 *)_this)->a==6))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 62: // STATE 65 - lock.pml:227 - [holds[((me*1)+l)] = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][65] = 1;
		(trpt+1)->bup.oval = ((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->l)), 3) ]);
		now.holds[ Index(((((P1 *)_this)->me*1)+((P1 *)_this)->l), 3) ] = 1;
#ifdef VAR_RANGES
		logval("holds[((Client:me*1)+Client:l)]", ((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->l)), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 63: // STATE 66 - lock.pml:228 - [(((a==GRANT_AB)!=abandoned_by_gone[l]))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][66] = 1;
		if (!(((((P1 *)_this)->a==6)!=((int)now.abandoned_by_gone[ Index(((int)((P1 *)_this)->l), 1) ]))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: a */  (trpt+1)->bup.oval = ((P1 *)_this)->a;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->a = 0;
		_m = 3; goto P999; /* 0 */
	case 64: // STATE 67 - lock.pml:228 - [abandon_untold = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][67] = 1;
		(trpt+1)->bup.oval = ((int)now.abandon_untold);
		now.abandon_untold = 1;
#ifdef VAR_RANGES
		logval("abandon_untold", ((int)now.abandon_untold));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 65: // STATE 71 - lock.pml:229 - [abandoned_by_gone[l] = 0] (0:0:1 - 3)
		IfNotBlocked
		reached[1][71] = 1;
		(trpt+1)->bup.oval = ((int)now.abandoned_by_gone[ Index(((int)((P1 *)_this)->l), 1) ]);
		now.abandoned_by_gone[ Index(((P1 *)_this)->l, 1) ] = 0;
#ifdef VAR_RANGES
		logval("abandoned_by_gone[Client:l]", ((int)now.abandoned_by_gone[ Index(((int)((P1 *)_this)->l), 1) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 66: // STATE 73 - lock.pml:221 - [rep[me]?a,eval(l)] (0:0:2 - 1)
		reached[1][73] = 1;
		if (q_len(now.rep[ Index(((int)((P1 *)_this)->me), 3) ]) == 0) continue;

		XX=1;
		if (((int)((P1 *)_this)->l) != qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], 0, 1, 0)) continue;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((P1 *)_this)->a;
		;
		((P1 *)_this)->a = qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 0, 0);
#ifdef VAR_RANGES
		logval("Client:a", ((P1 *)_this)->a);
#endif
		;
		qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 1, 1);
		
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[32];
			sprintf(simvals, "%d?", now.rep[ Index(((int)((P1 *)_this)->me), 3) ]);
		sprintf(simtmp, "%d", ((P1 *)_this)->a); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P1 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		;
		if (TstOnly) return 1; /* TT */
		/* dead 2: a */  (trpt+1)->bup.ovals[1] = ((P1 *)_this)->a;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->a = 0;
		_m = 4; goto P999; /* 0 */
	case 67: // STATE 78 - lock.pml:270 - [in_line[me] = 0] (0:0:1 - 3)
		IfNotBlocked
		reached[1][78] = 1;
		(trpt+1)->bup.oval = ((int)in_line[ Index(((int)((P1 *)_this)->me), 3) ]);
		in_line[ Index(((P1 *)_this)->me, 3) ] = 0;
#ifdef VAR_RANGES
		logval("in_line[Client:me]", ((int)in_line[ Index(((int)((P1 *)_this)->me), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 68: // STATE 79 - lock.pml:271 - [((holds[((me*1)+l)]!=(owner[l]==me)))] (101:0:4 - 1)
		IfNotBlocked
		reached[1][79] = 1;
		if (!((((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->l)), 3) ])!=(((int)now.owner[ Index(((int)((P1 *)_this)->l), 1) ])==((int)((P1 *)_this)->me)))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: l */  (trpt+1)->bup.ovals = grab_ints(4);
		(trpt+1)->bup.ovals[0] = ((P1 *)_this)->l;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->l = 0;
		/* merge: cancel_mismatch = 1(101, 80, 101) */
		reached[1][80] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.cancel_mismatch);
		now.cancel_mismatch = 1;
#ifdef VAR_RANGES
		logval("cancel_mismatch", ((int)now.cancel_mismatch));
#endif
		;
		/* merge: .(goto)(101, 83, 101) */
		reached[1][83] = 1;
		;
		/* merge: .(goto)(101, 87, 101) */
		reached[1][87] = 1;
		;
		/* merge: .(goto)(101, 96, 101) */
		reached[1][96] = 1;
		;
		/* merge: l = 0(101, 97, 101) */
		reached[1][97] = 1;
		(trpt+1)->bup.ovals[2] = ((int)((P1 *)_this)->l);
		((P1 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Client:l", ((int)((P1 *)_this)->l));
#endif
		;
		/* merge: a = 0(101, 98, 101) */
		reached[1][98] = 1;
		(trpt+1)->bup.ovals[3] = ((P1 *)_this)->a;
		((P1 *)_this)->a = 0;
#ifdef VAR_RANGES
		logval("Client:a", ((P1 *)_this)->a);
#endif
		;
		/* merge: .(goto)(0, 102, 101) */
		reached[1][102] = 1;
		;
		_m = 3; goto P999; /* 7 */
	case 69: // STATE 83 - lock.pml:271 - [.(goto)] (0:101:2 - 2)
		IfNotBlocked
		reached[1][83] = 1;
		;
		/* merge: .(goto)(101, 87, 101) */
		reached[1][87] = 1;
		;
		/* merge: .(goto)(101, 96, 101) */
		reached[1][96] = 1;
		;
		/* merge: l = 0(101, 97, 101) */
		reached[1][97] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P1 *)_this)->l);
		((P1 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Client:l", ((int)((P1 *)_this)->l));
#endif
		;
		/* merge: a = 0(101, 98, 101) */
		reached[1][98] = 1;
		(trpt+1)->bup.ovals[1] = ((P1 *)_this)->a;
		((P1 *)_this)->a = 0;
#ifdef VAR_RANGES
		logval("Client:a", ((P1 *)_this)->a);
#endif
		;
		/* merge: .(goto)(0, 102, 101) */
		reached[1][102] = 1;
		;
		_m = 3; goto P999; /* 5 */
	case 70: // STATE 88 - lock.pml:276 - [(holds[((me*1)+l)])] (0:0:0 - 1)
		IfNotBlocked
		reached[1][88] = 1;
		if (!(((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->l)), 3) ])))
			continue;
		_m = 3; goto P999; /* 0 */
	case 71: // STATE 89 - lock.pml:276 - [holds[((me*1)+l)] = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][89] = 1;
		(trpt+1)->bup.oval = ((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->l)), 3) ]);
		now.holds[ Index(((((P1 *)_this)->me*1)+((P1 *)_this)->l), 3) ] = 0;
#ifdef VAR_RANGES
		logval("holds[((Client:me*1)+Client:l)]", ((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->l)), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 72: // STATE 90 - lock.pml:276 - [req[me]!REL,l] (0:0:0 - 1)
		IfNotBlocked
		reached[1][90] = 1;
		if (q_full(now.req[ Index(((int)((P1 *)_this)->me), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		sprintf(simtmp, "%d", 10); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P1 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ], 0, 10, ((int)((P1 *)_this)->l), 2);
		_m = 2; goto P999; /* 0 */
	case 73: // STATE 91 - lock.pml:278 - [(!(holds[((me*1)+l)]))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][91] = 1;
		if (!( !(((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->l)), 3) ]))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 74: // STATE 92 - lock.pml:278 - [req[me]!REL,l] (0:0:0 - 1)
		IfNotBlocked
		reached[1][92] = 1;
		if (q_full(now.req[ Index(((int)((P1 *)_this)->me), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		sprintf(simtmp, "%d", 10); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P1 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ], 0, 10, ((int)((P1 *)_this)->l), 2);
		_m = 2; goto P999; /* 0 */
	case 75: // STATE 93 - lock.pml:221 - [rep[me]?a,eval(l)] (0:0:3 - 1)
		reached[1][93] = 1;
		if (q_len(now.rep[ Index(((int)((P1 *)_this)->me), 3) ]) == 0) continue;

		XX=1;
		if (((int)((P1 *)_this)->l) != qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], 0, 1, 0)) continue;
		(trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((P1 *)_this)->a;
		;
		((P1 *)_this)->a = qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 0, 0);
#ifdef VAR_RANGES
		logval("Client:a", ((P1 *)_this)->a);
#endif
		;
		qrecv(now.rep[ Index(((int)((P1 *)_this)->me), 3) ], XX-1, 1, 1);
		
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[32];
			sprintf(simvals, "%d?", now.rep[ Index(((int)((P1 *)_this)->me), 3) ]);
		sprintf(simtmp, "%d", ((P1 *)_this)->a); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P1 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		;
		if (TstOnly) return 1; /* TT */
		/* dead 2: a */  (trpt+1)->bup.ovals[1] = ((P1 *)_this)->a;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->a = 0;
		if (TstOnly) return 1; /* TT */
		/* dead 1: l */  (trpt+1)->bup.ovals[2] = ((P1 *)_this)->l;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->l = 0;
		_m = 4; goto P999; /* 0 */
	case 76: // STATE 97 - lock.pml:280 - [l = 0] (0:101:2 - 14)
		IfNotBlocked
		reached[1][97] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P1 *)_this)->l);
		((P1 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Client:l", ((int)((P1 *)_this)->l));
#endif
		;
		/* merge: a = 0(101, 98, 101) */
		reached[1][98] = 1;
		(trpt+1)->bup.ovals[1] = ((P1 *)_this)->a;
		((P1 *)_this)->a = 0;
#ifdef VAR_RANGES
		logval("Client:a", ((P1 *)_this)->a);
#endif
		;
		/* merge: .(goto)(0, 102, 101) */
		reached[1][102] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 77: // STATE 104 - lock.pml:285 - [in_line[me] = 0] (0:111:2 - 1)
		IfNotBlocked
		reached[1][104] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)in_line[ Index(((int)((P1 *)_this)->me), 3) ]);
		in_line[ Index(((P1 *)_this)->me, 3) ] = 0;
#ifdef VAR_RANGES
		logval("in_line[Client:me]", ((int)in_line[ Index(((int)((P1 *)_this)->me), 3) ]));
#endif
		;
		/* merge: i = 0(111, 105, 111) */
		reached[1][105] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P1 *)_this)->i);
		((P1 *)_this)->i = 0;
#ifdef VAR_RANGES
		logval("Client:i", ((int)((P1 *)_this)->i));
#endif
		;
		/* merge: .(goto)(0, 112, 111) */
		reached[1][112] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 78: // STATE 106 - lock.pml:288 - [((i<1))] (111:0:2 - 1)
		IfNotBlocked
		reached[1][106] = 1;
		if (!((((int)((P1 *)_this)->i)<1)))
			continue;
		/* merge: holds[((me*1)+i)] = 0(111, 107, 111) */
		reached[1][107] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->i)), 3) ]);
		now.holds[ Index(((((P1 *)_this)->me*1)+((P1 *)_this)->i), 3) ] = 0;
#ifdef VAR_RANGES
		logval("holds[((Client:me*1)+Client:i)]", ((int)now.holds[ Index(((((int)((P1 *)_this)->me)*1)+((int)((P1 *)_this)->i)), 3) ]));
#endif
		;
		/* merge: i = (i+1)(111, 108, 111) */
		reached[1][108] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P1 *)_this)->i);
		((P1 *)_this)->i = (((int)((P1 *)_this)->i)+1);
#ifdef VAR_RANGES
		logval("Client:i", ((int)((P1 *)_this)->i));
#endif
		;
		/* merge: .(goto)(0, 112, 111) */
		reached[1][112] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 79: // STATE 114 - lock.pml:291 - [req[me]!GONE,0] (0:0:0 - 1)
		IfNotBlocked
		reached[1][114] = 1;
		if (q_full(now.req[ Index(((int)((P1 *)_this)->me), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.req[ Index(((int)((P1 *)_this)->me), 3) ]);
		sprintf(simtmp, "%d", 8); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", 0); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.req[ Index(((int)((P1 *)_this)->me), 3) ], 0, 8, 0, 2);
		_m = 2; goto P999; /* 0 */
	case 80: // STATE 116 - lock.pml:293 - [-end-] (0:0:0 - 1)
		IfNotBlocked
		reached[1][116] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* PROC Daemon */
	case 81: // STATE 1 - lock.pml:132 - [(((nempty(req[0])||nempty(req[1]))||nempty(req[2])))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][1] = 1;
		if (!((((q_len(now.req[0])>0)||(q_len(now.req[1])>0))||(q_len(now.req[2])>0))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 82: // STATE 2 - lock.pml:134 - [req[0]?op,l] (224:0:3 - 1)
		reached[0][2] = 1;
		if (q_len(now.req[0]) == 0) continue;

		XX=1;
		(trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((P0 *)_this)->op;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->l);
		;
		((P0 *)_this)->op = qrecv(now.req[0], XX-1, 0, 0);
#ifdef VAR_RANGES
		logval("Daemon:op", ((P0 *)_this)->op);
#endif
		;
		((P0 *)_this)->l = qrecv(now.req[0], XX-1, 1, 1);
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[32];
			sprintf(simvals, "%d?", now.req[0]);
		sprintf(simtmp, "%d", ((P0 *)_this)->op); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P0 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		;
		/* merge: c = 0(0, 3, 224) */
		reached[0][3] = 1;
		(trpt+1)->bup.ovals[2] = ((int)((P0 *)_this)->c);
		((P0 *)_this)->c = 0;
#ifdef VAR_RANGES
		logval("Daemon:c", ((int)((P0 *)_this)->c));
#endif
		;
		/* merge: .(goto)(0, 9, 224) */
		reached[0][9] = 1;
		;
		_m = 4; goto P999; /* 2 */
	case 83: // STATE 4 - lock.pml:135 - [req[1]?op,l] (224:0:3 - 1)
		reached[0][4] = 1;
		if (q_len(now.req[1]) == 0) continue;

		XX=1;
		(trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((P0 *)_this)->op;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->l);
		;
		((P0 *)_this)->op = qrecv(now.req[1], XX-1, 0, 0);
#ifdef VAR_RANGES
		logval("Daemon:op", ((P0 *)_this)->op);
#endif
		;
		((P0 *)_this)->l = qrecv(now.req[1], XX-1, 1, 1);
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[32];
			sprintf(simvals, "%d?", now.req[1]);
		sprintf(simtmp, "%d", ((P0 *)_this)->op); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P0 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		;
		/* merge: c = 1(0, 5, 224) */
		reached[0][5] = 1;
		(trpt+1)->bup.ovals[2] = ((int)((P0 *)_this)->c);
		((P0 *)_this)->c = 1;
#ifdef VAR_RANGES
		logval("Daemon:c", ((int)((P0 *)_this)->c));
#endif
		;
		/* merge: .(goto)(0, 9, 224) */
		reached[0][9] = 1;
		;
		_m = 4; goto P999; /* 2 */
	case 84: // STATE 6 - lock.pml:136 - [req[2]?op,l] (224:0:3 - 1)
		reached[0][6] = 1;
		if (q_len(now.req[2]) == 0) continue;

		XX=1;
		(trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((P0 *)_this)->op;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->l);
		;
		((P0 *)_this)->op = qrecv(now.req[2], XX-1, 0, 0);
#ifdef VAR_RANGES
		logval("Daemon:op", ((P0 *)_this)->op);
#endif
		;
		((P0 *)_this)->l = qrecv(now.req[2], XX-1, 1, 1);
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[32];
			sprintf(simvals, "%d?", now.req[2]);
		sprintf(simtmp, "%d", ((P0 *)_this)->op); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P0 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		;
		/* merge: c = 2(0, 7, 224) */
		reached[0][7] = 1;
		(trpt+1)->bup.ovals[2] = ((int)((P0 *)_this)->c);
		((P0 *)_this)->c = 2;
#ifdef VAR_RANGES
		logval("Daemon:c", ((int)((P0 *)_this)->c));
#endif
		;
		/* merge: .(goto)(0, 9, 224) */
		reached[0][9] = 1;
		;
		_m = 4; goto P999; /* 2 */
	case 85: // STATE 10 - lock.pml:139 - [(((op==ACQ)||(op==ACQW)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][10] = 1;
		if (!(((((P0 *)_this)->op==12)||(((P0 *)_this)->op==11))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 86: // STATE 11 - lock.pml:141 - [(((owner[l]==c)||waits[((c*1)+l)]))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][11] = 1;
		if (!(((((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ])==((int)((P0 *)_this)->c))||((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 87: // STATE 12 - lock.pml:141 - [rep[c]!HELD,l] (236:0:1 - 1)
		IfNotBlocked
		reached[0][12] = 1;
		if (q_full(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		sprintf(simtmp, "%d", 4); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P0 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ], 0, 4, ((int)((P0 *)_this)->l), 2);
		/* merge: .(goto)(236, 34, 236) */
		reached[0][34] = 1;
		;
		/* merge: .(goto)(236, 225, 236) */
		reached[0][225] = 1;
		;
		/* merge: l = 0(236, 226, 236) */
		reached[0][226] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 237, 236) */
		reached[0][237] = 1;
		;
		_m = 2; goto P999; /* 4 */
	case 88: // STATE 13 - lock.pml:142 - [(((owner[l]==255)&&!(waits[((c*1)+l)])))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][13] = 1;
		if (!(((((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ])==255)&& !(((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ])))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 89: // STATE 14 - lock.pml:144 - [(marked[l])] (18:0:1 - 1)
		IfNotBlocked
		reached[0][14] = 1;
		if (!(((int)now.marked[ Index(((int)((P0 *)_this)->l), 1) ])))
			continue;
		/* merge: marked[l] = 0(0, 15, 18) */
		reached[0][15] = 1;
		(trpt+1)->bup.oval = ((int)now.marked[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.marked[ Index(((P0 *)_this)->l, 1) ] = 0;
#ifdef VAR_RANGES
		logval("marked[Daemon:l]", ((int)now.marked[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		_m = 3; goto P999; /* 1 */
	case 90: // STATE 16 - lock.pml:58 - [owner[l] = c] (0:0:1 - 1)
		IfNotBlocked
		reached[0][16] = 1;
		(trpt+1)->bup.oval = ((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.owner[ Index(((P0 *)_this)->l, 1) ] = ((int)((P0 *)_this)->c);
#ifdef VAR_RANGES
		logval("owner[Daemon:l]", ((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 91: // STATE 17 - lock.pml:59 - [rep[c]!6,l] (236:0:1 - 1)
		IfNotBlocked
		reached[0][17] = 1;
		if (q_full(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		sprintf(simtmp, "%d", 6); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P0 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ], 0, 6, ((int)((P0 *)_this)->l), 2);
		/* merge: .(goto)(236, 24, 236) */
		reached[0][24] = 1;
		;
		/* merge: .(goto)(236, 34, 236) */
		reached[0][34] = 1;
		;
		/* merge: .(goto)(236, 225, 236) */
		reached[0][225] = 1;
		;
		/* merge: l = 0(236, 226, 236) */
		reached[0][226] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 237, 236) */
		reached[0][237] = 1;
		;
		_m = 2; goto P999; /* 5 */
	case 92: // STATE 20 - lock.pml:58 - [owner[l] = c] (0:0:1 - 1)
		IfNotBlocked
		reached[0][20] = 1;
		(trpt+1)->bup.oval = ((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.owner[ Index(((P0 *)_this)->l, 1) ] = ((int)((P0 *)_this)->c);
#ifdef VAR_RANGES
		logval("owner[Daemon:l]", ((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 93: // STATE 21 - lock.pml:59 - [rep[c]!7,l] (236:0:1 - 1)
		IfNotBlocked
		reached[0][21] = 1;
		if (q_full(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		sprintf(simtmp, "%d", 7); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P0 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ], 0, 7, ((int)((P0 *)_this)->l), 2);
		/* merge: .(goto)(236, 24, 236) */
		reached[0][24] = 1;
		;
		/* merge: .(goto)(236, 34, 236) */
		reached[0][34] = 1;
		;
		/* merge: .(goto)(236, 225, 236) */
		reached[0][225] = 1;
		;
		/* merge: l = 0(236, 226, 236) */
		reached[0][226] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 237, 236) */
		reached[0][237] = 1;
		;
		_m = 2; goto P999; /* 5 */
	case 94: // STATE 25 - lock.pml:150 - [(((((owner[l]!=255)&&(owner[l]!=c))&&(op==ACQ))&&!(waits[((c*1)+l)])))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][25] = 1;
		if (!(((((((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ])!=255)&&(((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ])!=((int)((P0 *)_this)->c)))&&(((P0 *)_this)->op==12))&& !(((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ])))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: op */  (trpt+1)->bup.oval = ((P0 *)_this)->op;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->op = 0;
		_m = 3; goto P999; /* 0 */
	case 95: // STATE 26 - lock.pml:150 - [rep[c]!BUSY,l] (236:0:1 - 1)
		IfNotBlocked
		reached[0][26] = 1;
		if (q_full(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		sprintf(simtmp, "%d", 5); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P0 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ], 0, 5, ((int)((P0 *)_this)->l), 2);
		/* merge: .(goto)(236, 34, 236) */
		reached[0][34] = 1;
		;
		/* merge: .(goto)(236, 225, 236) */
		reached[0][225] = 1;
		;
		/* merge: l = 0(236, 226, 236) */
		reached[0][226] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 237, 236) */
		reached[0][237] = 1;
		;
		_m = 2; goto P999; /* 4 */
	case 96: // STATE 27 - lock.pml:151 - [(((((owner[l]!=255)&&(owner[l]!=c))&&(op==ACQW))&&!(waits[((c*1)+l)])))] (236:0:7 - 1)
		IfNotBlocked
		reached[0][27] = 1;
		if (!(((((((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ])!=255)&&(((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ])!=((int)((P0 *)_this)->c)))&&(((P0 *)_this)->op==11))&& !(((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ])))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: op */  (trpt+1)->bup.ovals = grab_ints(7);
		(trpt+1)->bup.ovals[0] = ((P0 *)_this)->op;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->op = 0;
		/* merge: q[((l*3)+qlen[l])] = c(236, 28, 236) */
		reached[0][28] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]);
		now.q[ Index(((((P0 *)_this)->l*3)+now.qlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = ((int)((P0 *)_this)->c);
#ifdef VAR_RANGES
		logval("q[((Daemon:l*3)+qlen[Daemon:l])]", ((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]));
#endif
		;
		/* merge: qlen[l] = (qlen[l]+1)(236, 29, 236) */
		reached[0][29] = 1;
		(trpt+1)->bup.ovals[2] = ((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.qlen[ Index(((P0 *)_this)->l, 1) ] = (((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])+1);
#ifdef VAR_RANGES
		logval("qlen[Daemon:l]", ((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		/* merge: gq[((l*3)+gqlen[l])] = c(236, 30, 236) */
		reached[0][30] = 1;
		(trpt+1)->bup.ovals[3] = ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]);
		now.gq[ Index(((((P0 *)_this)->l*3)+now.gqlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = ((int)((P0 *)_this)->c);
#ifdef VAR_RANGES
		logval("gq[((Daemon:l*3)+gqlen[Daemon:l])]", ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]));
#endif
		;
		/* merge: gqlen[l] = (gqlen[l]+1)(236, 31, 236) */
		reached[0][31] = 1;
		(trpt+1)->bup.ovals[4] = ((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.gqlen[ Index(((P0 *)_this)->l, 1) ] = (((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ])+1);
#ifdef VAR_RANGES
		logval("gqlen[Daemon:l]", ((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		/* merge: waits[((c*1)+l)] = 1(236, 32, 236) */
		reached[0][32] = 1;
		(trpt+1)->bup.ovals[5] = ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]);
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = 1;
#ifdef VAR_RANGES
		logval("waits[((Daemon:c*1)+Daemon:l)]", ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]));
#endif
		;
		/* merge: .(goto)(236, 34, 236) */
		reached[0][34] = 1;
		;
		/* merge: .(goto)(236, 225, 236) */
		reached[0][225] = 1;
		;
		/* merge: l = 0(236, 226, 236) */
		reached[0][226] = 1;
		(trpt+1)->bup.ovals[6] = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 237, 236) */
		reached[0][237] = 1;
		;
		_m = 3; goto P999; /* 9 */
	case 97: // STATE 35 - lock.pml:158 - [((op==REL))] (43:0:2 - 1)
		IfNotBlocked
		reached[0][35] = 1;
		if (!((((P0 *)_this)->op==10)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: op */  (trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((P0 *)_this)->op;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->op = 0;
		/* merge: before = owner[l](0, 36, 43) */
		reached[0][36] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->before);
		((P0 *)_this)->before = ((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ]);
#ifdef VAR_RANGES
		logval("Daemon:before", ((int)((P0 *)_this)->before));
#endif
		;
		_m = 3; goto P999; /* 1 */
	case 98: // STATE 37 - lock.pml:163 - [((owner[l]==c))] (40:0:2 - 1)
		IfNotBlocked
		reached[0][37] = 1;
		if (!((((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ])==((int)((P0 *)_this)->c))))
			continue;
		/* merge: owner[l] = 255(40, 38, 40) */
		reached[0][38] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.owner[ Index(((P0 *)_this)->l, 1) ] = 255;
#ifdef VAR_RANGES
		logval("owner[Daemon:l]", ((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		/* merge: abandoned_by_gone[l] = 0(40, 39, 40) */
		reached[0][39] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.abandoned_by_gone[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.abandoned_by_gone[ Index(((P0 *)_this)->l, 1) ] = 0;
#ifdef VAR_RANGES
		logval("abandoned_by_gone[Daemon:l]", ((int)now.abandoned_by_gone[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		_m = 3; goto P999; /* 2 */
	case 99: // STATE 42 - lock.pml:172 - [rep[c]!NOTOWN,l] (0:0:0 - 1)
		IfNotBlocked
		reached[0][42] = 1;
		if (q_full(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		sprintf(simtmp, "%d", 3); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P0 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ], 0, 3, ((int)((P0 *)_this)->l), 2);
		_m = 2; goto P999; /* 0 */
	case 100: // STATE 45 - lock.pml:174 - [(((before!=c)&&(owner[l]!=before)))] (236:0:5 - 1)
		IfNotBlocked
		reached[0][45] = 1;
		if (!(((((int)((P0 *)_this)->before)!=((int)((P0 *)_this)->c))&&(((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ])!=((int)((P0 *)_this)->before)))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: before */  (trpt+1)->bup.ovals = grab_ints(5);
		(trpt+1)->bup.ovals[0] = ((P0 *)_this)->before;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->before = 0;
		if (TstOnly) return 1; /* TT */
		/* dead 1: c */  (trpt+1)->bup.ovals[1] = ((P0 *)_this)->c;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->c = 0;
		if (TstOnly) return 1; /* TT */
		/* dead 1: l */  (trpt+1)->bup.ovals[2] = ((P0 *)_this)->l;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->l = 0;
		/* merge: bad_release = 1(236, 46, 236) */
		reached[0][46] = 1;
		(trpt+1)->bup.ovals[3] = ((int)now.bad_release);
		now.bad_release = 1;
#ifdef VAR_RANGES
		logval("bad_release", ((int)now.bad_release));
#endif
		;
		/* merge: .(goto)(236, 49, 236) */
		reached[0][49] = 1;
		;
		/* merge: .(goto)(236, 225, 236) */
		reached[0][225] = 1;
		;
		/* merge: l = 0(236, 226, 236) */
		reached[0][226] = 1;
		(trpt+1)->bup.ovals[4] = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 237, 236) */
		reached[0][237] = 1;
		;
		_m = 3; goto P999; /* 5 */
	case 101: // STATE 50 - lock.pml:175 - [((op==CANCEL))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][50] = 1;
		if (!((((P0 *)_this)->op==9)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: op */  (trpt+1)->bup.oval = ((P0 *)_this)->op;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->op = 0;
		_m = 3; goto P999; /* 0 */
	case 102: // STATE 51 - lock.pml:177 - [(waits[((c*1)+l)])] (0:0:0 - 1)
		IfNotBlocked
		reached[0][51] = 1;
		if (!(((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ])))
			continue;
		_m = 3; goto P999; /* 0 */
	case 103: // STATE 52 - lock.pml:93 - [k = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][52] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = 0;
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 104: // STATE 53 - lock.pml:95 - [(((k<gqlen[l])&&(gq[((l*3)+k)]!=c)))] (69:0:1 - 1)
		IfNotBlocked
		reached[0][53] = 1;
		if (!(((((int)((P0 *)_this)->k)<((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]))&&(((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ])!=((int)((P0 *)_this)->c)))))
			continue;
		/* merge: k = (k+1)(0, 54, 69) */
		reached[0][54] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = (((int)((P0 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 70, 69) */
		reached[0][70] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 105: // STATE 55 - lock.pml:96 - [(((k<gqlen[l])&&(gq[((l*3)+k)]==c)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][55] = 1;
		if (!(((((int)((P0 *)_this)->k)<((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]))&&(((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ])==((int)((P0 *)_this)->c)))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 106: // STATE 56 - lock.pml:98 - [(((k+1)<gqlen[l]))] (61:0:2 - 1)
		IfNotBlocked
		reached[0][56] = 1;
		if (!(((((int)((P0 *)_this)->k)+1)<((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]))))
			continue;
		/* merge: gq[((l*3)+k)] = gq[(((l*3)+k)+1)](61, 57, 61) */
		reached[0][57] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ]);
		now.gq[ Index(((((P0 *)_this)->l*3)+((P0 *)_this)->k), 3) ] = ((int)now.gq[ Index((((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k))+1), 3) ]);
#ifdef VAR_RANGES
		logval("gq[((Daemon:l*3)+Daemon:k)]", ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ]));
#endif
		;
		/* merge: k = (k+1)(61, 58, 61) */
		reached[0][58] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = (((int)((P0 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 62, 61) */
		reached[0][62] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 107: // STATE 64 - lock.pml:101 - [gqlen[l] = (gqlen[l]-1)] (0:90:3 - 3)
		IfNotBlocked
		reached[0][64] = 1;
		(trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.gqlen[ Index(((P0 *)_this)->l, 1) ] = (((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ])-1);
#ifdef VAR_RANGES
		logval("gqlen[Daemon:l]", ((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		/* merge: gq[((l*3)+gqlen[l])] = 0(90, 65, 90) */
		reached[0][65] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]);
		now.gq[ Index(((((P0 *)_this)->l*3)+now.gqlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = 0;
#ifdef VAR_RANGES
		logval("gq[((Daemon:l*3)+gqlen[Daemon:l])]", ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]));
#endif
		;
		/* merge: goto :b1(90, 66, 90) */
		reached[0][66] = 1;
		;
		/* merge: k = 0(90, 73, 90) */
		reached[0][73] = 1;
		(trpt+1)->bup.ovals[2] = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = 0;
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 91, 90) */
		reached[0][91] = 1;
		;
		_m = 3; goto P999; /* 4 */
	case 108: // STATE 67 - lock.pml:104 - [((k>=gqlen[l]))] (90:0:2 - 1)
		IfNotBlocked
		reached[0][67] = 1;
		if (!((((int)((P0 *)_this)->k)>=((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: k */  (trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((P0 *)_this)->k;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->k = 0;
		/* merge: goto :b1(90, 68, 90) */
		reached[0][68] = 1;
		;
		/* merge: k = 0(90, 73, 90) */
		reached[0][73] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = 0;
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 91, 90) */
		reached[0][91] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 109: // STATE 73 - lock.pml:110 - [k = 0] (0:90:1 - 5)
		IfNotBlocked
		reached[0][73] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = 0;
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 91, 90) */
		reached[0][91] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 110: // STATE 74 - lock.pml:112 - [(((k<qlen[l])&&(q[((l*3)+k)]!=c)))] (90:0:1 - 1)
		IfNotBlocked
		reached[0][74] = 1;
		if (!(((((int)((P0 *)_this)->k)<((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]))&&(((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ])!=((int)((P0 *)_this)->c)))))
			continue;
		/* merge: k = (k+1)(0, 75, 90) */
		reached[0][75] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = (((int)((P0 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 91, 90) */
		reached[0][91] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 111: // STATE 76 - lock.pml:113 - [(((k<qlen[l])&&(q[((l*3)+k)]==c)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][76] = 1;
		if (!(((((int)((P0 *)_this)->k)<((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]))&&(((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ])==((int)((P0 *)_this)->c)))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 112: // STATE 77 - lock.pml:115 - [(((k+1)<qlen[l]))] (82:0:2 - 1)
		IfNotBlocked
		reached[0][77] = 1;
		if (!(((((int)((P0 *)_this)->k)+1)<((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]))))
			continue;
		/* merge: q[((l*3)+k)] = q[(((l*3)+k)+1)](82, 78, 82) */
		reached[0][78] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ]);
		now.q[ Index(((((P0 *)_this)->l*3)+((P0 *)_this)->k), 3) ] = ((int)now.q[ Index((((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k))+1), 3) ]);
#ifdef VAR_RANGES
		logval("q[((Daemon:l*3)+Daemon:k)]", ((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ]));
#endif
		;
		/* merge: k = (k+1)(82, 79, 82) */
		reached[0][79] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = (((int)((P0 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 83, 82) */
		reached[0][83] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 113: // STATE 85 - lock.pml:118 - [qlen[l] = (qlen[l]-1)] (0:95:3 - 3)
		IfNotBlocked
		reached[0][85] = 1;
		(trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.qlen[ Index(((P0 *)_this)->l, 1) ] = (((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])-1);
#ifdef VAR_RANGES
		logval("qlen[Daemon:l]", ((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		/* merge: q[((l*3)+qlen[l])] = 0(95, 86, 95) */
		reached[0][86] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]);
		now.q[ Index(((((P0 *)_this)->l*3)+now.qlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = 0;
#ifdef VAR_RANGES
		logval("q[((Daemon:l*3)+qlen[Daemon:l])]", ((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]));
#endif
		;
		/* merge: goto :b3(95, 87, 95) */
		reached[0][87] = 1;
		;
		/* merge: waits[((c*1)+l)] = 0(95, 93, 95) */
		reached[0][93] = 1;
		(trpt+1)->bup.ovals[2] = ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]);
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = 0;
#ifdef VAR_RANGES
		logval("waits[((Daemon:c*1)+Daemon:l)]", ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 3 */
	case 114: // STATE 88 - lock.pml:121 - [((k>=qlen[l]))] (95:0:2 - 1)
		IfNotBlocked
		reached[0][88] = 1;
		if (!((((int)((P0 *)_this)->k)>=((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: k */  (trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((P0 *)_this)->k;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->k = 0;
		/* merge: goto :b3(95, 89, 95) */
		reached[0][89] = 1;
		;
		/* merge: waits[((c*1)+l)] = 0(95, 93, 95) */
		reached[0][93] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]);
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = 0;
#ifdef VAR_RANGES
		logval("waits[((Daemon:c*1)+Daemon:l)]", ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 2 */
	case 115: // STATE 93 - lock.pml:123 - [waits[((c*1)+l)] = 0] (0:95:1 - 5)
		IfNotBlocked
		reached[0][93] = 1;
		(trpt+1)->bup.oval = ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]);
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = 0;
#ifdef VAR_RANGES
		logval("waits[((Daemon:c*1)+Daemon:l)]", ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 116: // STATE 95 - lock.pml:177 - [rep[c]!CANCEL_OK,l] (236:0:1 - 1)
		IfNotBlocked
		reached[0][95] = 1;
		if (q_full(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		sprintf(simtmp, "%d", 2); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P0 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ], 0, 2, ((int)((P0 *)_this)->l), 2);
		/* merge: .(goto)(236, 99, 236) */
		reached[0][99] = 1;
		;
		/* merge: .(goto)(236, 225, 236) */
		reached[0][225] = 1;
		;
		/* merge: l = 0(236, 226, 236) */
		reached[0][226] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 237, 236) */
		reached[0][237] = 1;
		;
		_m = 2; goto P999; /* 4 */
	case 117: // STATE 97 - lock.pml:178 - [rep[c]!NOTWAIT,l] (236:0:1 - 1)
		IfNotBlocked
		reached[0][97] = 1;
		if (q_full(now.rep[ Index(((int)((P0 *)_this)->c), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.rep[ Index(((int)((P0 *)_this)->c), 3) ]);
		sprintf(simtmp, "%d", 1); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P0 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.rep[ Index(((int)((P0 *)_this)->c), 3) ], 0, 1, ((int)((P0 *)_this)->l), 2);
		/* merge: .(goto)(236, 99, 236) */
		reached[0][99] = 1;
		;
		/* merge: .(goto)(236, 225, 236) */
		reached[0][225] = 1;
		;
		/* merge: l = 0(236, 226, 236) */
		reached[0][226] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 237, 236) */
		reached[0][237] = 1;
		;
		_m = 2; goto P999; /* 4 */
	case 118: // STATE 100 - lock.pml:180 - [((op==GONE))] (208:0:3 - 1)
		IfNotBlocked
		reached[0][100] = 1;
		if (!((((P0 *)_this)->op==8)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: op */  (trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((P0 *)_this)->op;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->op = 0;
		/* merge: gone[c] = 1(208, 101, 208) */
		reached[0][101] = 1;
		(trpt+1)->bup.ovals[1] = ((int)gone[ Index(((int)((P0 *)_this)->c), 3) ]);
		gone[ Index(((P0 *)_this)->c, 3) ] = 1;
#ifdef VAR_RANGES
		logval("gone[Daemon:c]", ((int)gone[ Index(((int)((P0 *)_this)->c), 3) ]));
#endif
		;
		/* merge: l = 0(208, 102, 208) */
		reached[0][102] = 1;
		(trpt+1)->bup.ovals[2] = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 209, 208) */
		reached[0][209] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 119: // STATE 103 - lock.pml:184 - [((l<1))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][103] = 1;
		if (!((((int)((P0 *)_this)->l)<1)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 120: // STATE 104 - lock.pml:186 - [(waits[((c*1)+l)])] (0:0:0 - 1)
		IfNotBlocked
		reached[0][104] = 1;
		if (!(((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ])))
			continue;
		_m = 3; goto P999; /* 0 */
	case 121: // STATE 105 - lock.pml:93 - [k = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][105] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = 0;
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 122: // STATE 106 - lock.pml:95 - [(((k<gqlen[l])&&(gq[((l*3)+k)]!=c)))] (122:0:1 - 1)
		IfNotBlocked
		reached[0][106] = 1;
		if (!(((((int)((P0 *)_this)->k)<((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]))&&(((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ])!=((int)((P0 *)_this)->c)))))
			continue;
		/* merge: k = (k+1)(0, 107, 122) */
		reached[0][107] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = (((int)((P0 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 123, 122) */
		reached[0][123] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 123: // STATE 108 - lock.pml:96 - [(((k<gqlen[l])&&(gq[((l*3)+k)]==c)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][108] = 1;
		if (!(((((int)((P0 *)_this)->k)<((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]))&&(((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ])==((int)((P0 *)_this)->c)))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 124: // STATE 109 - lock.pml:98 - [(((k+1)<gqlen[l]))] (114:0:2 - 1)
		IfNotBlocked
		reached[0][109] = 1;
		if (!(((((int)((P0 *)_this)->k)+1)<((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]))))
			continue;
		/* merge: gq[((l*3)+k)] = gq[(((l*3)+k)+1)](114, 110, 114) */
		reached[0][110] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ]);
		now.gq[ Index(((((P0 *)_this)->l*3)+((P0 *)_this)->k), 3) ] = ((int)now.gq[ Index((((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k))+1), 3) ]);
#ifdef VAR_RANGES
		logval("gq[((Daemon:l*3)+Daemon:k)]", ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ]));
#endif
		;
		/* merge: k = (k+1)(114, 111, 114) */
		reached[0][111] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = (((int)((P0 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 115, 114) */
		reached[0][115] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 125: // STATE 117 - lock.pml:101 - [gqlen[l] = (gqlen[l]-1)] (0:143:3 - 3)
		IfNotBlocked
		reached[0][117] = 1;
		(trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.gqlen[ Index(((P0 *)_this)->l, 1) ] = (((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ])-1);
#ifdef VAR_RANGES
		logval("gqlen[Daemon:l]", ((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		/* merge: gq[((l*3)+gqlen[l])] = 0(143, 118, 143) */
		reached[0][118] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]);
		now.gq[ Index(((((P0 *)_this)->l*3)+now.gqlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = 0;
#ifdef VAR_RANGES
		logval("gq[((Daemon:l*3)+gqlen[Daemon:l])]", ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]));
#endif
		;
		/* merge: goto :b6(143, 119, 143) */
		reached[0][119] = 1;
		;
		/* merge: k = 0(143, 126, 143) */
		reached[0][126] = 1;
		(trpt+1)->bup.ovals[2] = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = 0;
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 144, 143) */
		reached[0][144] = 1;
		;
		_m = 3; goto P999; /* 4 */
	case 126: // STATE 120 - lock.pml:104 - [((k>=gqlen[l]))] (143:0:2 - 1)
		IfNotBlocked
		reached[0][120] = 1;
		if (!((((int)((P0 *)_this)->k)>=((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: k */  (trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((P0 *)_this)->k;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->k = 0;
		/* merge: goto :b6(143, 121, 143) */
		reached[0][121] = 1;
		;
		/* merge: k = 0(143, 126, 143) */
		reached[0][126] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = 0;
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 144, 143) */
		reached[0][144] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 127: // STATE 126 - lock.pml:110 - [k = 0] (0:143:1 - 5)
		IfNotBlocked
		reached[0][126] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = 0;
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 144, 143) */
		reached[0][144] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 128: // STATE 127 - lock.pml:112 - [(((k<qlen[l])&&(q[((l*3)+k)]!=c)))] (143:0:1 - 1)
		IfNotBlocked
		reached[0][127] = 1;
		if (!(((((int)((P0 *)_this)->k)<((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]))&&(((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ])!=((int)((P0 *)_this)->c)))))
			continue;
		/* merge: k = (k+1)(0, 128, 143) */
		reached[0][128] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = (((int)((P0 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 144, 143) */
		reached[0][144] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 129: // STATE 129 - lock.pml:113 - [(((k<qlen[l])&&(q[((l*3)+k)]==c)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][129] = 1;
		if (!(((((int)((P0 *)_this)->k)<((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]))&&(((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ])==((int)((P0 *)_this)->c)))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 130: // STATE 130 - lock.pml:115 - [(((k+1)<qlen[l]))] (135:0:2 - 1)
		IfNotBlocked
		reached[0][130] = 1;
		if (!(((((int)((P0 *)_this)->k)+1)<((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]))))
			continue;
		/* merge: q[((l*3)+k)] = q[(((l*3)+k)+1)](135, 131, 135) */
		reached[0][131] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ]);
		now.q[ Index(((((P0 *)_this)->l*3)+((P0 *)_this)->k), 3) ] = ((int)now.q[ Index((((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k))+1), 3) ]);
#ifdef VAR_RANGES
		logval("q[((Daemon:l*3)+Daemon:k)]", ((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ]));
#endif
		;
		/* merge: k = (k+1)(135, 132, 135) */
		reached[0][132] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = (((int)((P0 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 136, 135) */
		reached[0][136] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 131: // STATE 138 - lock.pml:118 - [qlen[l] = (qlen[l]-1)] (0:203:3 - 3)
		IfNotBlocked
		reached[0][138] = 1;
		(trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.qlen[ Index(((P0 *)_this)->l, 1) ] = (((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])-1);
#ifdef VAR_RANGES
		logval("qlen[Daemon:l]", ((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		/* merge: q[((l*3)+qlen[l])] = 0(203, 139, 203) */
		reached[0][139] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]);
		now.q[ Index(((((P0 *)_this)->l*3)+now.qlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = 0;
#ifdef VAR_RANGES
		logval("q[((Daemon:l*3)+qlen[Daemon:l])]", ((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]));
#endif
		;
		/* merge: goto :b8(203, 140, 203) */
		reached[0][140] = 1;
		;
		/* merge: waits[((c*1)+l)] = 0(203, 146, 203) */
		reached[0][146] = 1;
		(trpt+1)->bup.ovals[2] = ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]);
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = 0;
#ifdef VAR_RANGES
		logval("waits[((Daemon:c*1)+Daemon:l)]", ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]));
#endif
		;
		/* merge: .(goto)(0, 150, 203) */
		reached[0][150] = 1;
		;
		_m = 3; goto P999; /* 4 */
	case 132: // STATE 141 - lock.pml:121 - [((k>=qlen[l]))] (203:0:2 - 1)
		IfNotBlocked
		reached[0][141] = 1;
		if (!((((int)((P0 *)_this)->k)>=((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: k */  (trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((P0 *)_this)->k;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->k = 0;
		/* merge: goto :b8(203, 142, 203) */
		reached[0][142] = 1;
		;
		/* merge: waits[((c*1)+l)] = 0(203, 146, 203) */
		reached[0][146] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]);
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = 0;
#ifdef VAR_RANGES
		logval("waits[((Daemon:c*1)+Daemon:l)]", ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]));
#endif
		;
		/* merge: .(goto)(0, 150, 203) */
		reached[0][150] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 133: // STATE 146 - lock.pml:123 - [waits[((c*1)+l)] = 0] (0:203:1 - 5)
		IfNotBlocked
		reached[0][146] = 1;
		(trpt+1)->bup.oval = ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]);
		now.waits[ Index(((((P0 *)_this)->c*1)+((P0 *)_this)->l), 3) ] = 0;
#ifdef VAR_RANGES
		logval("waits[((Daemon:c*1)+Daemon:l)]", ((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]));
#endif
		;
		/* merge: .(goto)(0, 150, 203) */
		reached[0][150] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 134: // STATE 151 - lock.pml:189 - [((owner[l]==c))] (201:0:2 - 1)
		IfNotBlocked
		reached[0][151] = 1;
		if (!((((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ])==((int)((P0 *)_this)->c))))
			continue;
		/* merge: owner[l] = 255(201, 152, 201) */
		reached[0][152] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.owner[ Index(((P0 *)_this)->l, 1) ] = 255;
#ifdef VAR_RANGES
		logval("owner[Daemon:l]", ((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		/* merge: abandoned_by_gone[l] = 1(201, 153, 201) */
		reached[0][153] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.abandoned_by_gone[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.abandoned_by_gone[ Index(((P0 *)_this)->l, 1) ] = 1;
#ifdef VAR_RANGES
		logval("abandoned_by_gone[Daemon:l]", ((int)now.abandoned_by_gone[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		_m = 3; goto P999; /* 2 */
	case 135: // STATE 154 - lock.pml:65 - [((qlen[l]>0))] (162:0:2 - 1)
		IfNotBlocked
		reached[0][154] = 1;
		if (!((((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])>0)))
			continue;
		/* merge: w = q[(l*3)](162, 155, 162) */
		reached[0][155] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P0 *)_this)->w);
		((P0 *)_this)->w = ((int)now.q[ Index((((int)((P0 *)_this)->l)*3), 3) ]);
#ifdef VAR_RANGES
		logval("Daemon:w", ((int)((P0 *)_this)->w));
#endif
		;
		/* merge: k = 1(162, 156, 162) */
		reached[0][156] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = 1;
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 163, 162) */
		reached[0][163] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 136: // STATE 157 - lock.pml:72 - [((k<qlen[l]))] (162:0:2 - 1)
		IfNotBlocked
		reached[0][157] = 1;
		if (!((((int)((P0 *)_this)->k)<((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]))))
			continue;
		/* merge: q[(((l*3)+k)-1)] = q[((l*3)+k)](162, 158, 162) */
		reached[0][158] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.q[ Index((((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k))-1), 3) ]);
		now.q[ Index((((((P0 *)_this)->l*3)+((P0 *)_this)->k)-1), 3) ] = ((int)now.q[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ]);
#ifdef VAR_RANGES
		logval("q[(((Daemon:l*3)+Daemon:k)-1)]", ((int)now.q[ Index((((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k))-1), 3) ]));
#endif
		;
		/* merge: k = (k+1)(162, 159, 162) */
		reached[0][159] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = (((int)((P0 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 163, 162) */
		reached[0][163] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 137: // STATE 165 - lock.pml:76 - [q[(((l*3)+qlen[l])-1)] = 0] (0:169:1 - 3)
		IfNotBlocked
		reached[0][165] = 1;
		(trpt+1)->bup.oval = ((int)now.q[ Index((((((int)((P0 *)_this)->l)*3)+((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]))-1), 3) ]);
		now.q[ Index((((((P0 *)_this)->l*3)+now.qlen[ Index(((P0 *)_this)->l, 1) ])-1), 3) ] = 0;
#ifdef VAR_RANGES
		logval("q[(((Daemon:l*3)+qlen[Daemon:l])-1)]", ((int)now.q[ Index((((((int)((P0 *)_this)->l)*3)+((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]))-1), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 138: // STATE 166 - lock.pml:78 - [((gq[(l*3)]!=w))] (191:0:1 - 1)
		IfNotBlocked
		reached[0][166] = 1;
		if (!((((int)now.gq[ Index((((int)((P0 *)_this)->l)*3), 3) ])!=((int)((P0 *)_this)->w))))
			continue;
		/* merge: fifo_broken = 1(0, 167, 191) */
		reached[0][167] = 1;
		(trpt+1)->bup.oval = ((int)now.fifo_broken);
		now.fifo_broken = 1;
#ifdef VAR_RANGES
		logval("fifo_broken", ((int)now.fifo_broken));
#endif
		;
		/* merge: .(goto)(0, 170, 191) */
		reached[0][170] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 139: // STATE 171 - lock.pml:93 - [k = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][171] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = 0;
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 140: // STATE 172 - lock.pml:95 - [(((k<gqlen[l])&&(gq[((l*3)+k)]!=w)))] (188:0:1 - 1)
		IfNotBlocked
		reached[0][172] = 1;
		if (!(((((int)((P0 *)_this)->k)<((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]))&&(((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ])!=((int)((P0 *)_this)->w)))))
			continue;
		/* merge: k = (k+1)(0, 173, 188) */
		reached[0][173] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = (((int)((P0 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 189, 188) */
		reached[0][189] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 141: // STATE 174 - lock.pml:96 - [(((k<gqlen[l])&&(gq[((l*3)+k)]==w)))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][174] = 1;
		if (!(((((int)((P0 *)_this)->k)<((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]))&&(((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ])==((int)((P0 *)_this)->w)))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 142: // STATE 175 - lock.pml:98 - [(((k+1)<gqlen[l]))] (180:0:2 - 1)
		IfNotBlocked
		reached[0][175] = 1;
		if (!(((((int)((P0 *)_this)->k)+1)<((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]))))
			continue;
		/* merge: gq[((l*3)+k)] = gq[(((l*3)+k)+1)](180, 176, 180) */
		reached[0][176] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ]);
		now.gq[ Index(((((P0 *)_this)->l*3)+((P0 *)_this)->k), 3) ] = ((int)now.gq[ Index((((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k))+1), 3) ]);
#ifdef VAR_RANGES
		logval("gq[((Daemon:l*3)+Daemon:k)]", ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)((P0 *)_this)->k)), 3) ]));
#endif
		;
		/* merge: k = (k+1)(180, 177, 180) */
		reached[0][177] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = (((int)((P0 *)_this)->k)+1);
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: .(goto)(0, 181, 180) */
		reached[0][181] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 143: // STATE 183 - lock.pml:101 - [gqlen[l] = (gqlen[l]-1)] (0:196:4 - 3)
		IfNotBlocked
		reached[0][183] = 1;
		(trpt+1)->bup.ovals = grab_ints(4);
		(trpt+1)->bup.ovals[0] = ((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.gqlen[ Index(((P0 *)_this)->l, 1) ] = (((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ])-1);
#ifdef VAR_RANGES
		logval("gqlen[Daemon:l]", ((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		/* merge: gq[((l*3)+gqlen[l])] = 0(196, 184, 196) */
		reached[0][184] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]);
		now.gq[ Index(((((P0 *)_this)->l*3)+now.gqlen[ Index(((P0 *)_this)->l, 1) ]), 3) ] = 0;
#ifdef VAR_RANGES
		logval("gq[((Daemon:l*3)+gqlen[Daemon:l])]", ((int)now.gq[ Index(((((int)((P0 *)_this)->l)*3)+((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ])), 3) ]));
#endif
		;
		/* merge: goto :b11(196, 185, 196) */
		reached[0][185] = 1;
		;
		/* merge: qlen[l] = (qlen[l]-1)(196, 192, 196) */
		reached[0][192] = 1;
		(trpt+1)->bup.ovals[2] = ((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.qlen[ Index(((P0 *)_this)->l, 1) ] = (((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])-1);
#ifdef VAR_RANGES
		logval("qlen[Daemon:l]", ((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		/* merge: waits[((w*1)+l)] = 0(196, 193, 196) */
		reached[0][193] = 1;
		(trpt+1)->bup.ovals[3] = ((int)now.waits[ Index(((((int)((P0 *)_this)->w)*1)+((int)((P0 *)_this)->l)), 3) ]);
		now.waits[ Index(((((P0 *)_this)->w*1)+((P0 *)_this)->l), 3) ] = 0;
#ifdef VAR_RANGES
		logval("waits[((Daemon:w*1)+Daemon:l)]", ((int)now.waits[ Index(((((int)((P0 *)_this)->w)*1)+((int)((P0 *)_this)->l)), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 4 */
	case 144: // STATE 186 - lock.pml:104 - [((k>=gqlen[l]))] (196:0:3 - 1)
		IfNotBlocked
		reached[0][186] = 1;
		if (!((((int)((P0 *)_this)->k)>=((int)now.gqlen[ Index(((int)((P0 *)_this)->l), 1) ]))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: k */  (trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((P0 *)_this)->k;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->k = 0;
		/* merge: goto :b11(196, 187, 196) */
		reached[0][187] = 1;
		;
		/* merge: qlen[l] = (qlen[l]-1)(196, 192, 196) */
		reached[0][192] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.qlen[ Index(((P0 *)_this)->l, 1) ] = (((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])-1);
#ifdef VAR_RANGES
		logval("qlen[Daemon:l]", ((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		/* merge: waits[((w*1)+l)] = 0(196, 193, 196) */
		reached[0][193] = 1;
		(trpt+1)->bup.ovals[2] = ((int)now.waits[ Index(((((int)((P0 *)_this)->w)*1)+((int)((P0 *)_this)->l)), 3) ]);
		now.waits[ Index(((((P0 *)_this)->w*1)+((P0 *)_this)->l), 3) ] = 0;
#ifdef VAR_RANGES
		logval("waits[((Daemon:w*1)+Daemon:l)]", ((int)now.waits[ Index(((((int)((P0 *)_this)->w)*1)+((int)((P0 *)_this)->l)), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 3 */
	case 145: // STATE 192 - lock.pml:80 - [qlen[l] = (qlen[l]-1)] (0:196:2 - 5)
		IfNotBlocked
		reached[0][192] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.qlen[ Index(((P0 *)_this)->l, 1) ] = (((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])-1);
#ifdef VAR_RANGES
		logval("qlen[Daemon:l]", ((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		/* merge: waits[((w*1)+l)] = 0(196, 193, 196) */
		reached[0][193] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.waits[ Index(((((int)((P0 *)_this)->w)*1)+((int)((P0 *)_this)->l)), 3) ]);
		now.waits[ Index(((((P0 *)_this)->w*1)+((P0 *)_this)->l), 3) ] = 0;
#ifdef VAR_RANGES
		logval("waits[((Daemon:w*1)+Daemon:l)]", ((int)now.waits[ Index(((((int)((P0 *)_this)->w)*1)+((int)((P0 *)_this)->l)), 3) ]));
#endif
		;
		_m = 3; goto P999; /* 1 */
	case 146: // STATE 194 - lock.pml:58 - [owner[l] = w] (0:0:1 - 1)
		IfNotBlocked
		reached[0][194] = 1;
		(trpt+1)->bup.oval = ((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.owner[ Index(((P0 *)_this)->l, 1) ] = ((int)((P0 *)_this)->w);
#ifdef VAR_RANGES
		logval("owner[Daemon:l]", ((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 147: // STATE 195 - lock.pml:59 - [rep[w]!6,l] (208:0:1 - 1)
		IfNotBlocked
		reached[0][195] = 1;
		if (q_full(now.rep[ Index(((int)((P0 *)_this)->w), 3) ]))
			continue;
#ifdef HAS_CODE
		if (readtrail && gui) {
			char simtmp[64];
			sprintf(simvals, "%d!", now.rep[ Index(((int)((P0 *)_this)->w), 3) ]);
		sprintf(simtmp, "%d", 6); strcat(simvals, simtmp);		strcat(simvals, ",");
		sprintf(simtmp, "%d", ((int)((P0 *)_this)->l)); strcat(simvals, simtmp);		}
#endif
		
		qsend(now.rep[ Index(((int)((P0 *)_this)->w), 3) ], 0, 6, ((int)((P0 *)_this)->l), 2);
		/* merge: .(goto)(208, 200, 208) */
		reached[0][200] = 1;
		;
		/* merge: .(goto)(208, 204, 208) */
		reached[0][204] = 1;
		;
		/* merge: l = (l+1)(208, 205, 208) */
		reached[0][205] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = (((int)((P0 *)_this)->l)+1);
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 209, 208) */
		reached[0][209] = 1;
		;
		_m = 2; goto P999; /* 4 */
	case 148: // STATE 198 - lock.pml:87 - [marked[l] = (6==GRANT_AB)] (0:208:2 - 1)
		IfNotBlocked
		reached[0][198] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.marked[ Index(((int)((P0 *)_this)->l), 1) ]);
		now.marked[ Index(((P0 *)_this)->l, 1) ] = (6==6);
#ifdef VAR_RANGES
		logval("marked[Daemon:l]", ((int)now.marked[ Index(((int)((P0 *)_this)->l), 1) ]));
#endif
		;
		/* merge: .(goto)(208, 200, 208) */
		reached[0][200] = 1;
		;
		/* merge: .(goto)(208, 204, 208) */
		reached[0][204] = 1;
		;
		/* merge: l = (l+1)(208, 205, 208) */
		reached[0][205] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = (((int)((P0 *)_this)->l)+1);
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 209, 208) */
		reached[0][209] = 1;
		;
		_m = 3; goto P999; /* 4 */
	case 149: // STATE 205 - lock.pml:199 - [l = (l+1)] (0:208:1 - 5)
		IfNotBlocked
		reached[0][205] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = (((int)((P0 *)_this)->l)+1);
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 209, 208) */
		reached[0][209] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 150: // STATE 211 - lock.pml:202 - [l = 0] (0:221:1 - 3)
		IfNotBlocked
		reached[0][211] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 222, 221) */
		reached[0][222] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 151: // STATE 212 - lock.pml:204 - [((l<1))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][212] = 1;
		if (!((((int)((P0 *)_this)->l)<1)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 152: // STATE 213 - lock.pml:204 - [(((owner[l]==c)||waits[((c*1)+l)]))] (221:0:2 - 1)
		IfNotBlocked
		reached[0][213] = 1;
		if (!(((((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ])==((int)((P0 *)_this)->c))||((int)now.waits[ Index(((((int)((P0 *)_this)->c)*1)+((int)((P0 *)_this)->l)), 3) ]))))
			continue;
		/* merge: gone_dirty = 1(221, 214, 221) */
		reached[0][214] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.gone_dirty);
		now.gone_dirty = 1;
#ifdef VAR_RANGES
		logval("gone_dirty", ((int)now.gone_dirty));
#endif
		;
		/* merge: .(goto)(221, 217, 221) */
		reached[0][217] = 1;
		;
		/* merge: l = (l+1)(221, 218, 221) */
		reached[0][218] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = (((int)((P0 *)_this)->l)+1);
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 222, 221) */
		reached[0][222] = 1;
		;
		_m = 3; goto P999; /* 4 */
	case 153: // STATE 218 - lock.pml:204 - [l = (l+1)] (0:221:1 - 3)
		IfNotBlocked
		reached[0][218] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = (((int)((P0 *)_this)->l)+1);
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 222, 221) */
		reached[0][222] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 154: // STATE 226 - lock.pml:209 - [l = 0] (0:236:1 - 17)
		IfNotBlocked
		reached[0][226] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 237, 236) */
		reached[0][237] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 155: // STATE 227 - lock.pml:211 - [((l<1))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][227] = 1;
		if (!((((int)((P0 *)_this)->l)<1)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 156: // STATE 228 - lock.pml:211 - [(((owner[l]==255)&&(qlen[l]>0)))] (236:0:2 - 1)
		IfNotBlocked
		reached[0][228] = 1;
		if (!(((((int)now.owner[ Index(((int)((P0 *)_this)->l), 1) ])==255)&&(((int)now.qlen[ Index(((int)((P0 *)_this)->l), 1) ])>0))))
			continue;
		/* merge: idle_with_waiters = 1(236, 229, 236) */
		reached[0][229] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.idle_with_waiters);
		now.idle_with_waiters = 1;
#ifdef VAR_RANGES
		logval("idle_with_waiters", ((int)now.idle_with_waiters));
#endif
		;
		/* merge: .(goto)(236, 232, 236) */
		reached[0][232] = 1;
		;
		/* merge: l = (l+1)(236, 233, 236) */
		reached[0][233] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = (((int)((P0 *)_this)->l)+1);
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 237, 236) */
		reached[0][237] = 1;
		;
		_m = 3; goto P999; /* 4 */
	case 157: // STATE 233 - lock.pml:211 - [l = (l+1)] (0:236:1 - 3)
		IfNotBlocked
		reached[0][233] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = (((int)((P0 *)_this)->l)+1);
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: .(goto)(0, 237, 236) */
		reached[0][237] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 158: // STATE 239 - lock.pml:214 - [c = 0] (0:246:6 - 3)
		IfNotBlocked
		reached[0][239] = 1;
		(trpt+1)->bup.ovals = grab_ints(6);
		(trpt+1)->bup.ovals[0] = ((int)((P0 *)_this)->c);
		((P0 *)_this)->c = 0;
#ifdef VAR_RANGES
		logval("Daemon:c", ((int)((P0 *)_this)->c));
#endif
		;
		/* merge: l = 0(246, 240, 246) */
		reached[0][240] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->l);
		((P0 *)_this)->l = 0;
#ifdef VAR_RANGES
		logval("Daemon:l", ((int)((P0 *)_this)->l));
#endif
		;
		/* merge: w = 0(246, 241, 246) */
		reached[0][241] = 1;
		(trpt+1)->bup.ovals[2] = ((int)((P0 *)_this)->w);
		((P0 *)_this)->w = 0;
#ifdef VAR_RANGES
		logval("Daemon:w", ((int)((P0 *)_this)->w));
#endif
		;
		/* merge: k = 0(246, 242, 246) */
		reached[0][242] = 1;
		(trpt+1)->bup.ovals[3] = ((int)((P0 *)_this)->k);
		((P0 *)_this)->k = 0;
#ifdef VAR_RANGES
		logval("Daemon:k", ((int)((P0 *)_this)->k));
#endif
		;
		/* merge: before = 0(246, 243, 246) */
		reached[0][243] = 1;
		(trpt+1)->bup.ovals[4] = ((int)((P0 *)_this)->before);
		((P0 *)_this)->before = 0;
#ifdef VAR_RANGES
		logval("Daemon:before", ((int)((P0 *)_this)->before));
#endif
		;
		/* merge: op = 0(246, 244, 246) */
		reached[0][244] = 1;
		(trpt+1)->bup.ovals[5] = ((P0 *)_this)->op;
		((P0 *)_this)->op = 0;
#ifdef VAR_RANGES
		logval("Daemon:op", ((P0 *)_this)->op);
#endif
		;
		/* merge: .(goto)(0, 247, 246) */
		reached[0][247] = 1;
		;
		_m = 3; goto P999; /* 6 */
	case 159: // STATE 249 - lock.pml:217 - [-end-] (0:0:0 - 1)
		IfNotBlocked
		reached[0][249] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */
	case  _T5:	/* np_ */
		if (!((!(trpt->o_pm&4) && !(trpt->tau&128))))
			continue;
		/* else fall through */
	case  _T2:	/* true */
		_m = 3; goto P999;
#undef rand
	}

