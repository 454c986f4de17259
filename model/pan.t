#ifdef PEG
struct T_SRC {
	char *fl; int ln;
} T_SRC[NTRANS];

void
tr_2_src(int m, char *file, int ln)
{	T_SRC[m].fl = file;
	T_SRC[m].ln = ln;
}

void
putpeg(int n, int m)
{	printf("%5d	trans %4d ", m, n);
	printf("%s:%d\n",
		T_SRC[n].fl, T_SRC[n].ln);
}
#endif

void
settable(void)
{	Trans *T;
	Trans *settr(int, int, int, int, int, char *, int, int, int);

	trans = (Trans ***) emalloc(12*sizeof(Trans **));

	/* proctype 10: waits_end */

	trans[10] = (Trans **) emalloc(28*sizeof(Trans *));

	trans[10][10]	= settr(458,0,9,1,0,".(goto)", 0, 2, 0);
	T = trans[10][9] = settr(457,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(457,0,1,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(457,0,3,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(457,0,5,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(457,0,7,0,0,"DO", 0, 2, 0);
	trans[10][1]	= settr(449,0,14,3,0,"(!(!(patient[2])))", 1, 2, 0);
	trans[10][2]	= settr(450,0,14,1,0,"goto accept_S6", 0, 2, 0);
	trans[10][3]	= settr(451,0,19,4,0,"(!(!(patient[1])))", 1, 2, 0);
	trans[10][4]	= settr(452,0,19,1,0,"goto accept_S11", 0, 2, 0);
	trans[10][5]	= settr(453,0,24,5,0,"(!(!(patient[0])))", 1, 2, 0);
	trans[10][6]	= settr(454,0,24,1,0,"goto accept_S16", 0, 2, 0);
	trans[10][7]	= settr(455,0,9,1,0,"(1)", 0, 2, 0);
	trans[10][8]	= settr(456,0,9,1,0,"goto T0_init", 0, 2, 0);
	trans[10][11]	= settr(459,0,14,1,0,"break", 0, 2, 0);
	trans[10][15]	= settr(463,0,14,1,0,".(goto)", 0, 2, 0);
	T = trans[10][14] = settr(462,0,0,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(462,0,12,0,0,"DO", 0, 2, 0);
	trans[10][12]	= settr(460,0,14,6,0,"(!(!(patient[2])))", 1, 2, 0);
	trans[10][13]	= settr(461,0,14,1,0,"goto accept_S6", 0, 2, 0);
	trans[10][16]	= settr(464,0,19,1,0,"break", 0, 2, 0);
	trans[10][20]	= settr(468,0,19,1,0,".(goto)", 0, 2, 0);
	T = trans[10][19] = settr(467,0,0,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(467,0,17,0,0,"DO", 0, 2, 0);
	trans[10][17]	= settr(465,0,19,7,0,"(!(!(patient[1])))", 1, 2, 0);
	trans[10][18]	= settr(466,0,19,1,0,"goto accept_S11", 0, 2, 0);
	trans[10][21]	= settr(469,0,24,1,0,"break", 0, 2, 0);
	trans[10][25]	= settr(473,0,24,1,0,".(goto)", 0, 2, 0);
	T = trans[10][24] = settr(472,0,0,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(472,0,22,0,0,"DO", 0, 2, 0);
	trans[10][22]	= settr(470,0,24,8,0,"(!(!(patient[0])))", 1, 2, 0);
	trans[10][23]	= settr(471,0,24,1,0,"goto accept_S16", 0, 2, 0);
	trans[10][26]	= settr(474,0,27,1,0,"break", 0, 2, 0);
	trans[10][27]	= settr(475,0,0,9,9,"-end-", 0, 3500, 0);

	/* proctype 9: no_idle_lock */

	trans[9] = (Trans **) emalloc(11*sizeof(Trans *));

	trans[9][7]	= settr(445,0,6,1,0,".(goto)", 0, 2, 0);
	T = trans[9][6] = settr(444,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(444,0,3,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(444,0,4,0,0,"DO", 0, 2, 0);
	T = trans[ 9][3] = settr(441,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(441,2,1,0,0,"ATOMIC", 1, 2, 0);
	trans[9][1]	= settr(439,0,6,10,10,"(!(!(idle_with_waiters)))", 1, 2, 0); /* m: 2 -> 6,0 */
	reached9[2] = 1;
	trans[9][2]	= settr(0,0,0,0,0,"assert(!(!(!(idle_with_waiters))))",0,0,0);
	trans[9][4]	= settr(442,0,6,1,0,"(1)", 0, 2, 0);
	trans[9][5]	= settr(443,0,6,1,0,"goto T0_init", 0, 2, 0);
	trans[9][8]	= settr(446,0,9,1,0,"break", 0, 2, 0);
	trans[9][9]	= settr(447,0,10,1,0,"(1)", 0, 2, 0);
	trans[9][10]	= settr(448,0,0,11,11,"-end-", 0, 3500, 0);

	/* proctype 8: abandoned_told */

	trans[8] = (Trans **) emalloc(11*sizeof(Trans *));

	trans[8][7]	= settr(435,0,6,1,0,".(goto)", 0, 2, 0);
	T = trans[8][6] = settr(434,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(434,0,3,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(434,0,4,0,0,"DO", 0, 2, 0);
	T = trans[ 8][3] = settr(431,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(431,2,1,0,0,"ATOMIC", 1, 2, 0);
	trans[8][1]	= settr(429,0,6,12,12,"(!(!(abandon_untold)))", 1, 2, 0); /* m: 2 -> 6,0 */
	reached8[2] = 1;
	trans[8][2]	= settr(0,0,0,0,0,"assert(!(!(!(abandon_untold))))",0,0,0);
	trans[8][4]	= settr(432,0,6,1,0,"(1)", 0, 2, 0);
	trans[8][5]	= settr(433,0,6,1,0,"goto T0_init", 0, 2, 0);
	trans[8][8]	= settr(436,0,9,1,0,"break", 0, 2, 0);
	trans[8][9]	= settr(437,0,10,1,0,"(1)", 0, 2, 0);
	trans[8][10]	= settr(438,0,0,13,13,"-end-", 0, 3500, 0);

	/* proctype 7: gone_clean */

	trans[7] = (Trans **) emalloc(11*sizeof(Trans *));

	trans[7][7]	= settr(425,0,6,1,0,".(goto)", 0, 2, 0);
	T = trans[7][6] = settr(424,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(424,0,3,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(424,0,4,0,0,"DO", 0, 2, 0);
	T = trans[ 7][3] = settr(421,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(421,2,1,0,0,"ATOMIC", 1, 2, 0);
	trans[7][1]	= settr(419,0,6,14,14,"(!(!(gone_dirty)))", 1, 2, 0); /* m: 2 -> 6,0 */
	reached7[2] = 1;
	trans[7][2]	= settr(0,0,0,0,0,"assert(!(!(!(gone_dirty))))",0,0,0);
	trans[7][4]	= settr(422,0,6,1,0,"(1)", 0, 2, 0);
	trans[7][5]	= settr(423,0,6,1,0,"goto T0_init", 0, 2, 0);
	trans[7][8]	= settr(426,0,9,1,0,"break", 0, 2, 0);
	trans[7][9]	= settr(427,0,10,1,0,"(1)", 0, 2, 0);
	trans[7][10]	= settr(428,0,0,15,15,"-end-", 0, 3500, 0);

	/* proctype 6: cancel_consistent */

	trans[6] = (Trans **) emalloc(11*sizeof(Trans *));

	trans[6][7]	= settr(415,0,6,1,0,".(goto)", 0, 2, 0);
	T = trans[6][6] = settr(414,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(414,0,3,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(414,0,4,0,0,"DO", 0, 2, 0);
	T = trans[ 6][3] = settr(411,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(411,2,1,0,0,"ATOMIC", 1, 2, 0);
	trans[6][1]	= settr(409,0,6,16,16,"(!(!(cancel_mismatch)))", 1, 2, 0); /* m: 2 -> 6,0 */
	reached6[2] = 1;
	trans[6][2]	= settr(0,0,0,0,0,"assert(!(!(!(cancel_mismatch))))",0,0,0);
	trans[6][4]	= settr(412,0,6,1,0,"(1)", 0, 2, 0);
	trans[6][5]	= settr(413,0,6,1,0,"goto T0_init", 0, 2, 0);
	trans[6][8]	= settr(416,0,9,1,0,"break", 0, 2, 0);
	trans[6][9]	= settr(417,0,10,1,0,"(1)", 0, 2, 0);
	trans[6][10]	= settr(418,0,0,17,17,"-end-", 0, 3500, 0);

	/* proctype 5: fifo */

	trans[5] = (Trans **) emalloc(11*sizeof(Trans *));

	trans[5][7]	= settr(405,0,6,1,0,".(goto)", 0, 2, 0);
	T = trans[5][6] = settr(404,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(404,0,3,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(404,0,4,0,0,"DO", 0, 2, 0);
	T = trans[ 5][3] = settr(401,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(401,2,1,0,0,"ATOMIC", 1, 2, 0);
	trans[5][1]	= settr(399,0,6,18,18,"(!(!(fifo_broken)))", 1, 2, 0); /* m: 2 -> 6,0 */
	reached5[2] = 1;
	trans[5][2]	= settr(0,0,0,0,0,"assert(!(!(!(fifo_broken))))",0,0,0);
	trans[5][4]	= settr(402,0,6,1,0,"(1)", 0, 2, 0);
	trans[5][5]	= settr(403,0,6,1,0,"goto T0_init", 0, 2, 0);
	trans[5][8]	= settr(406,0,9,1,0,"break", 0, 2, 0);
	trans[5][9]	= settr(407,0,10,1,0,"(1)", 0, 2, 0);
	trans[5][10]	= settr(408,0,0,19,19,"-end-", 0, 3500, 0);

	/* proctype 4: nonowner_release */

	trans[4] = (Trans **) emalloc(11*sizeof(Trans *));

	trans[4][7]	= settr(395,0,6,1,0,".(goto)", 0, 2, 0);
	T = trans[4][6] = settr(394,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(394,0,3,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(394,0,4,0,0,"DO", 0, 2, 0);
	T = trans[ 4][3] = settr(391,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(391,2,1,0,0,"ATOMIC", 1, 2, 0);
	trans[4][1]	= settr(389,0,6,20,20,"(!(!(bad_release)))", 1, 2, 0); /* m: 2 -> 6,0 */
	reached4[2] = 1;
	trans[4][2]	= settr(0,0,0,0,0,"assert(!(!(!(bad_release))))",0,0,0);
	trans[4][4]	= settr(392,0,6,1,0,"(1)", 0, 2, 0);
	trans[4][5]	= settr(393,0,6,1,0,"goto T0_init", 0, 2, 0);
	trans[4][8]	= settr(396,0,9,1,0,"break", 0, 2, 0);
	trans[4][9]	= settr(397,0,10,1,0,"(1)", 0, 2, 0);
	trans[4][10]	= settr(398,0,0,21,21,"-end-", 0, 3500, 0);

	/* proctype 3: one_owner */

	trans[3] = (Trans **) emalloc(11*sizeof(Trans *));

	trans[3][7]	= settr(385,0,6,1,0,".(goto)", 0, 2, 0);
	T = trans[3][6] = settr(384,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(384,0,3,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(384,0,4,0,0,"DO", 0, 2, 0);
	T = trans[ 3][3] = settr(381,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(381,2,1,0,0,"ATOMIC", 1, 2, 0);
	trans[3][1]	= settr(379,0,6,22,22,"(!((((holds[((0*1)+0)]+holds[((1*1)+0)])+holds[((2*1)+0)])<=1)))", 1, 2, 0); /* m: 2 -> 6,0 */
	reached3[2] = 1;
	trans[3][2]	= settr(0,0,0,0,0,"assert(!(!((((holds[((0*1)+0)]+holds[((1*1)+0)])+holds[((2*1)+0)])<=1))))",0,0,0);
	trans[3][4]	= settr(382,0,6,1,0,"(1)", 0, 2, 0);
	trans[3][5]	= settr(383,0,6,1,0,"goto T0_init", 0, 2, 0);
	trans[3][8]	= settr(386,0,9,1,0,"break", 0, 2, 0);
	trans[3][9]	= settr(387,0,10,1,0,"(1)", 0, 2, 0);
	trans[3][10]	= settr(388,0,0,23,23,"-end-", 0, 3500, 0);

	/* proctype 2: :init: */

	trans[2] = (Trans **) emalloc(15*sizeof(Trans *));

	T = trans[ 2][13] = settr(377,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(377,2,1,0,0,"ATOMIC", 1, 2, 0);
	trans[2][1]	= settr(365,2,7,24,24,"l = 0", 1, 2, 0);
	trans[2][8]	= settr(372,2,7,1,0,".(goto)", 1, 2, 0);
	T = trans[2][7] = settr(371,2,0,0,0,"DO", 1, 2, 0);
	T = T->nxt	= settr(371,2,2,0,0,"DO", 1, 2, 0);
	    T->nxt	= settr(371,2,5,0,0,"DO", 1, 2, 0);
	trans[2][2]	= settr(366,2,7,25,25,"((l<1))", 1, 2, 0); /* m: 3 -> 7,0 */
	reached2[3] = 1;
	trans[2][3]	= settr(0,0,0,0,0,"owner[l] = 255",0,0,0);
	trans[2][4]	= settr(0,0,0,0,0,"l = (l+1)",0,0,0);
	trans[2][5]	= settr(369,2,10,2,0,"else", 1, 2, 0);
	trans[2][6]	= settr(370,2,10,1,0,"goto :b18", 1, 2, 0);
	trans[2][9]	= settr(373,2,10,1,0,"break", 1, 2, 0);
	trans[2][10]	= settr(374,2,11,26,26,"(run Client(0))", 1, 2, 0);
	trans[2][11]	= settr(375,2,12,27,27,"(run Client(1))", 1, 2, 0);
	trans[2][12]	= settr(376,0,14,28,28,"(run Client(2))", 1, 2, 0);
	trans[2][14]	= settr(378,0,0,29,29,"-end-", 0, 3500, 0);

	/* proctype 1: Client */

	trans[1] = (Trans **) emalloc(117*sizeof(Trans *));

	trans[1][102]	= settr(350,0,101,1,0,".(goto)", 0, 2, 0);
	T = trans[1][101] = settr(349,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(349,0,1,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(349,0,99,0,0,"DO", 0, 2, 0);
	trans[1][1]	= settr(249,0,7,30,30,"((ops<2))", 0, 2, 0); /* m: 2 -> 7,0 */
	reached1[2] = 1;
	trans[1][2]	= settr(0,0,0,0,0,"ops = (ops+1)",0,0,0);
	trans[1][3]	= settr(0,0,0,0,0,"l = 0",0,0,0);
	trans[1][8]	= settr(256,0,7,1,0,".(goto)", 0, 2, 0);
	T = trans[1][7] = settr(255,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(255,0,6,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(255,0,4,0,0,"DO", 0, 2, 0);
	trans[1][6]	= settr(254,0,95,1,0,"goto :b16", 0, 2, 0);
	trans[1][4]	= settr(252,0,7,31,31,"((l<(1-1)))", 0, 2, 0); /* m: 5 -> 7,0 */
	reached1[5] = 1;
	trans[1][5]	= settr(0,0,0,0,0,"l = (l+1)",0,0,0);
	trans[1][9]	= settr(257,0,95,1,0,"break", 0, 2, 0);
	T = trans[1][95] = settr(343,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(343,0,10,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(343,0,25,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(343,0,43,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(343,0,88,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(343,0,91,0,0,"IF", 0, 2, 0);
	trans[1][10]	= settr(258,0,12,32,32,"req[me]!ACQ,l", 1, 3, 0);
	T = trans[ 1][12] = settr(260,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(260,0,11,0,0,"sub-sequence", 0, 2, 0);
	trans[1][11]	= settr(259,0,23,33,33,"rep[me]?a,eval(l)", 1, 504, 0);
	T = trans[1][23] = settr(271,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(271,0,13,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(271,0,22,0,0,"IF", 0, 2, 0);
	trans[1][13]	= settr(261,0,21,34,0,"(((a==GRANT)||(a==GRANT_AB)))", 0, 2, 0);
	T = trans[ 1][21] = settr(269,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(269,0,14,0,0,"sub-sequence", 0, 2, 0);
	trans[1][14]	= settr(262,0,18,35,35,"holds[((me*1)+l)] = 1", 1, 2, 0);
	T = trans[1][18] = settr(266,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(266,0,15,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(266,0,17,0,0,"IF", 0, 2, 0);
	trans[1][15]	= settr(263,0,16,36,36,"(((a==GRANT_AB)!=abandoned_by_gone[l]))", 1, 2, 0);
	trans[1][16]	= settr(264,0,20,37,37,"abandon_untold = 1", 1, 2, 0);
	trans[1][19]	= settr(267,0,20,1,0,".(goto)", 0, 2, 0);
	trans[1][17]	= settr(265,0,20,2,0,"else", 0, 2, 0);
	trans[1][20]	= settr(268,0,97,38,38,"abandoned_by_gone[l] = 0", 1, 2, 0);
	trans[1][24]	= settr(272,0,97,1,0,".(goto)", 0, 2, 0); /* m: 97 -> 0,101 */
	reached1[97] = 1;
	trans[1][22]	= settr(270,0,97,2,0,"else", 0, 2, 0);
	trans[1][96]	= settr(344,0,97,1,0,".(goto)", 0, 2, 0); /* m: 97 -> 0,101 */
	reached1[97] = 1;
	trans[1][25]	= settr(273,0,26,39,0,"(!(holds[(me*1)]))", 1, 2, 0);
	trans[1][26]	= settr(274,0,27,40,40,"req[me]!ACQW,l", 1, 3, 0);
	trans[1][27]	= settr(275,0,29,41,41,"patient[me] = 1", 1, 2, 0);
	T = trans[ 1][29] = settr(277,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(277,0,28,0,0,"sub-sequence", 0, 2, 0);
	trans[1][28]	= settr(276,0,30,42,42,"rep[me]?a,eval(l)", 1, 504, 0);
	trans[1][30]	= settr(278,0,41,43,43,"patient[me] = 0", 1, 2, 0);
	T = trans[1][41] = settr(289,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(289,0,31,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(289,0,40,0,0,"IF", 0, 2, 0);
	trans[1][31]	= settr(279,0,39,44,0,"(((a==GRANT)||(a==GRANT_AB)))", 0, 2, 0);
	T = trans[ 1][39] = settr(287,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(287,0,32,0,0,"sub-sequence", 0, 2, 0);
	trans[1][32]	= settr(280,0,36,45,45,"holds[((me*1)+l)] = 1", 1, 2, 0);
	T = trans[1][36] = settr(284,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(284,0,33,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(284,0,35,0,0,"IF", 0, 2, 0);
	trans[1][33]	= settr(281,0,34,46,46,"(((a==GRANT_AB)!=abandoned_by_gone[l]))", 1, 2, 0);
	trans[1][34]	= settr(282,0,38,47,47,"abandon_untold = 1", 1, 2, 0);
	trans[1][37]	= settr(285,0,38,1,0,".(goto)", 0, 2, 0);
	trans[1][35]	= settr(283,0,38,2,0,"else", 0, 2, 0);
	trans[1][38]	= settr(286,0,97,48,48,"abandoned_by_gone[l] = 0", 1, 2, 0);
	trans[1][42]	= settr(290,0,97,1,0,".(goto)", 0, 2, 0); /* m: 97 -> 0,101 */
	reached1[97] = 1;
	trans[1][40]	= settr(288,0,97,2,0,"else", 0, 2, 0);
	trans[1][43]	= settr(291,0,44,49,0,"(!(holds[(me*1)]))", 1, 2, 0);
	trans[1][44]	= settr(292,0,45,50,50,"req[me]!ACQW,l", 1, 3, 0);
	trans[1][45]	= settr(293,0,86,51,51,"in_line[me] = 1", 1, 2, 0);
	T = trans[1][86] = settr(334,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(334,0,47,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(334,0,61,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(334,0,85,0,0,"IF", 0, 2, 0);
	T = trans[ 1][47] = settr(295,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(295,0,46,0,0,"sub-sequence", 0, 2, 0);
	trans[1][46]	= settr(294,0,48,52,52,"rep[me]?a,eval(l)", 1, 504, 0);
	trans[1][48]	= settr(296,0,59,53,53,"in_line[me] = 0", 1, 2, 0);
	T = trans[1][59] = settr(307,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(307,0,49,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(307,0,58,0,0,"IF", 0, 2, 0);
	trans[1][49]	= settr(297,0,57,54,0,"(((a==GRANT)||(a==GRANT_AB)))", 0, 2, 0);
	T = trans[ 1][57] = settr(305,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(305,0,50,0,0,"sub-sequence", 0, 2, 0);
	trans[1][50]	= settr(298,0,54,55,55,"holds[((me*1)+l)] = 1", 1, 2, 0);
	T = trans[1][54] = settr(302,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(302,0,51,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(302,0,53,0,0,"IF", 0, 2, 0);
	trans[1][51]	= settr(299,0,52,56,56,"(((a==GRANT_AB)!=abandoned_by_gone[l]))", 1, 2, 0);
	trans[1][52]	= settr(300,0,56,57,57,"abandon_untold = 1", 1, 2, 0);
	trans[1][55]	= settr(303,0,56,1,0,".(goto)", 0, 2, 0);
	trans[1][53]	= settr(301,0,56,2,0,"else", 0, 2, 0);
	trans[1][56]	= settr(304,0,97,58,58,"abandoned_by_gone[l] = 0", 1, 2, 0);
	trans[1][60]	= settr(308,0,97,1,0,".(goto)", 0, 2, 0); /* m: 97 -> 0,101 */
	reached1[97] = 1;
	trans[1][58]	= settr(306,0,97,2,0,"else", 0, 2, 0);
	trans[1][87]	= settr(335,0,97,1,0,".(goto)", 0, 2, 0); /* m: 97 -> 0,101 */
	reached1[97] = 1;
	trans[1][61]	= settr(309,0,63,59,59,"req[me]!CANCEL,l", 1, 3, 0);
	T = trans[ 1][63] = settr(311,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(311,0,62,0,0,"sub-sequence", 0, 2, 0);
	trans[1][62]	= settr(310,0,76,60,60,"rep[me]?a,eval(l)", 1, 504, 0);
	T = trans[1][76] = settr(324,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(324,0,64,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(324,0,75,0,0,"IF", 0, 2, 0);
	trans[1][64]	= settr(312,0,72,61,0,"(((a==GRANT)||(a==GRANT_AB)))", 0, 2, 0);
	T = trans[ 1][72] = settr(320,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(320,0,65,0,0,"sub-sequence", 0, 2, 0);
	trans[1][65]	= settr(313,0,69,62,62,"holds[((me*1)+l)] = 1", 1, 2, 0);
	T = trans[1][69] = settr(317,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(317,0,66,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(317,0,68,0,0,"IF", 0, 2, 0);
	trans[1][66]	= settr(314,0,67,63,63,"(((a==GRANT_AB)!=abandoned_by_gone[l]))", 1, 2, 0);
	trans[1][67]	= settr(315,0,71,64,64,"abandon_untold = 1", 1, 2, 0);
	trans[1][70]	= settr(318,0,71,1,0,".(goto)", 0, 2, 0);
	trans[1][68]	= settr(316,0,71,2,0,"else", 0, 2, 0);
	trans[1][71]	= settr(319,0,74,65,65,"abandoned_by_gone[l] = 0", 1, 2, 0);
	T = trans[ 1][74] = settr(322,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(322,0,73,0,0,"sub-sequence", 0, 2, 0);
	trans[1][73]	= settr(321,0,78,66,66,"rep[me]?a,eval(l)", 1, 504, 0);
	trans[1][77]	= settr(325,0,78,1,0,".(goto)", 0, 2, 0);
	trans[1][75]	= settr(323,0,78,2,0,"else", 0, 2, 0);
	trans[1][78]	= settr(326,0,84,67,67,"in_line[me] = 0", 1, 2, 0);
	T = trans[ 1][84] = settr(332,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(332,2,82,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][82] = settr(330,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(330,2,79,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(330,2,81,0,0,"IF", 1, 2, 0);
	trans[1][79]	= settr(327,0,101,68,68,"((holds[((me*1)+l)]!=(owner[l]==me)))", 1, 2, 0); /* m: 80 -> 101,0 */
	reached1[80] = 1;
	trans[1][80]	= settr(0,0,0,0,0,"cancel_mismatch = 1",0,0,0);
	trans[1][83]	= settr(331,0,101,69,69,".(goto)", 1, 2, 0); /* m: 97 -> 0,101 */
	reached1[97] = 1;
	trans[1][81]	= settr(329,2,83,2,0,"else", 1, 2, 0);
	trans[1][85]	= settr(333,0,115,1,0,"goto leave", 0, 2, 0);
	trans[1][88]	= settr(336,0,89,70,0,"(holds[((me*1)+l)])", 1, 2, 0);
	trans[1][89]	= settr(337,0,90,71,71,"holds[((me*1)+l)] = 0", 1, 2, 0);
	trans[1][90]	= settr(338,0,97,72,72,"req[me]!REL,l", 1, 3, 0);
	trans[1][91]	= settr(339,0,92,73,0,"(!(holds[((me*1)+l)]))", 1, 2, 0);
	trans[1][92]	= settr(340,0,94,74,74,"req[me]!REL,l", 1, 3, 0);
	T = trans[ 1][94] = settr(342,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(342,0,93,0,0,"sub-sequence", 0, 2, 0);
	trans[1][93]	= settr(341,0,97,75,75,"rep[me]?a,eval(l)", 1, 504, 0);
	trans[1][97]	= settr(345,0,101,76,76,"l = 0", 0, 2, 0); /* m: 98 -> 0,101 */
	reached1[98] = 1;
	trans[1][98]	= settr(0,0,0,0,0,"a = 0",0,0,0);
	trans[1][99]	= settr(347,0,115,2,0,"else", 0, 2, 0);
	trans[1][100]	= settr(348,0,115,1,0,"goto :b15", 0, 2, 0);
	trans[1][103]	= settr(351,0,115,1,0,"break", 0, 2, 0);
	T = trans[ 1][115] = settr(363,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(363,2,104,0,0,"ATOMIC", 1, 3, 0);
	trans[1][104]	= settr(352,2,111,77,77,"in_line[me] = 0", 1, 3, 0); /* m: 105 -> 0,111 */
	reached1[105] = 1;
	trans[1][105]	= settr(0,0,0,0,0,"i = 0",0,0,0);
	trans[1][112]	= settr(360,2,111,1,0,".(goto)", 1, 3, 0);
	T = trans[1][111] = settr(359,2,0,0,0,"DO", 1, 3, 0);
	T = T->nxt	= settr(359,2,106,0,0,"DO", 1, 3, 0);
	    T->nxt	= settr(359,2,109,0,0,"DO", 1, 3, 0);
	trans[1][106]	= settr(354,2,111,78,78,"((i<1))", 1, 3, 0); /* m: 107 -> 111,0 */
	reached1[107] = 1;
	trans[1][107]	= settr(0,0,0,0,0,"holds[((me*1)+i)] = 0",0,0,0);
	trans[1][108]	= settr(0,0,0,0,0,"i = (i+1)",0,0,0);
	trans[1][109]	= settr(357,2,113,2,0,"else", 1, 3, 0);
	trans[1][110]	= settr(358,2,113,1,0,"goto :b17", 1, 3, 0);
	trans[1][113]	= settr(361,2,114,1,0,"break", 1, 3, 0);
	trans[1][114]	= settr(362,0,116,79,79,"req[me]!GONE,0", 1, 3, 0);
	trans[1][116]	= settr(364,0,0,80,80,"-end-", 0, 3500, 0);

	/* proctype 0: Daemon */

	trans[0] = (Trans **) emalloc(250*sizeof(Trans *));

	trans[0][247]	= settr(246,0,246,1,0,".(goto)", 0, 2, 0);
	T = trans[0][246] = settr(245,0,0,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(245,0,245,0,0,"DO", 0, 2, 0);
	T = trans[ 0][245] = settr(244,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(244,2,1,0,0,"ATOMIC", 1, 2500, 0);
	trans[0][1]	= settr(0,2,8,81,0,"(((nempty(req[0])||nempty(req[1]))||nempty(req[2])))", 1, 2500, 0);
	T = trans[0][8] = settr(7,2,0,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(7,2,2,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(7,2,4,0,0,"IF", 1, 2500, 0);
	    T->nxt	= settr(7,2,6,0,0,"IF", 1, 2500, 0);
	trans[0][2]	= settr(1,2,224,82,82,"req[0]?op,l", 1, 2500, 0); /* m: 3 -> 224,0 */
	reached0[3] = 1;
	trans[0][3]	= settr(0,0,0,0,0,"c = 0",0,0,0);
	trans[0][9]	= settr(8,2,224,1,0,".(goto)", 1, 2500, 0);
	trans[0][4]	= settr(3,2,224,83,83,"req[1]?op,l", 1, 2500, 0); /* m: 5 -> 224,0 */
	reached0[5] = 1;
	trans[0][5]	= settr(0,0,0,0,0,"c = 1",0,0,0);
	trans[0][6]	= settr(5,2,224,84,84,"req[2]?op,l", 1, 2500, 0); /* m: 7 -> 224,0 */
	reached0[7] = 1;
	trans[0][7]	= settr(0,0,0,0,0,"c = 2",0,0,0);
	T = trans[0][224] = settr(223,2,0,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(223,2,10,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(223,2,35,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(223,2,50,0,0,"IF", 1, 2500, 0);
	    T->nxt	= settr(223,2,100,0,0,"IF", 1, 2500, 0);
	trans[0][10]	= settr(9,2,33,85,0,"(((op==ACQ)||(op==ACQW)))", 1, 2500, 0);
	T = trans[0][33] = settr(32,2,0,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(32,2,11,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(32,2,13,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(32,2,25,0,0,"IF", 1, 2500, 0);
	    T->nxt	= settr(32,2,27,0,0,"IF", 1, 2500, 0);
	trans[0][11]	= settr(10,2,12,86,0,"(((owner[l]==c)||waits[((c*1)+l)]))", 1, 2500, 0);
	trans[0][12]	= settr(11,2,236,87,87,"rep[c]!HELD,l", 1, 2500, 0); /* m: 226 -> 236,0 */
	reached0[226] = 1;
	trans[0][34]	= settr(33,2,226,1,0,".(goto)", 1, 2500, 0); /* m: 226 -> 0,236 */
	reached0[226] = 1;
	trans[0][13]	= settr(12,2,23,88,0,"(((owner[l]==255)&&!(waits[((c*1)+l)])))", 1, 2500, 0);
	T = trans[0][23] = settr(22,2,0,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(22,2,14,0,0,"IF", 1, 2500, 0);
	    T->nxt	= settr(22,2,19,0,0,"IF", 1, 2500, 0);
	trans[0][14]	= settr(13,2,18,89,89,"(marked[l])", 1, 2500, 0); /* m: 15 -> 18,0 */
	reached0[15] = 1;
	trans[0][15]	= settr(0,0,0,0,0,"marked[l] = 0",0,0,0);
	T = trans[ 0][18] = settr(17,0,0,0,0,"sub-sequence", 1, 2500, 0);
	T->nxt	= settr(17,0,16,0,0,"sub-sequence", 1, 2500, 0);
	trans[0][16]	= settr(15,2,17,90,90,"owner[l] = c", 1, 2500, 0);
	trans[0][17]	= settr(16,2,236,91,91,"rep[c]!6,l", 1, 2500, 0); /* m: 226 -> 236,0 */
	reached0[226] = 1;
	trans[0][24]	= settr(23,2,226,1,0,".(goto)", 1, 2500, 0); /* m: 226 -> 0,236 */
	reached0[226] = 1;
	trans[0][19]	= settr(18,2,22,2,0,"else", 1, 2500, 0);
	T = trans[ 0][22] = settr(21,0,0,0,0,"sub-sequence", 1, 2500, 0);
	T->nxt	= settr(21,0,20,0,0,"sub-sequence", 1, 2500, 0);
	trans[0][20]	= settr(19,2,21,92,92,"owner[l] = c", 1, 2500, 0);
	trans[0][21]	= settr(20,2,236,93,93,"rep[c]!7,l", 1, 2500, 0); /* m: 226 -> 236,0 */
	reached0[226] = 1;
	trans[0][25]	= settr(24,2,26,94,94,"(((((owner[l]!=255)&&(owner[l]!=c))&&(op==ACQ))&&!(waits[((c*1)+l)])))", 1, 2500, 0);
	trans[0][26]	= settr(25,2,236,95,95,"rep[c]!BUSY,l", 1, 2500, 0); /* m: 226 -> 236,0 */
	reached0[226] = 1;
	trans[0][27]	= settr(26,2,236,96,96,"(((((owner[l]!=255)&&(owner[l]!=c))&&(op==ACQW))&&!(waits[((c*1)+l)])))", 1, 2500, 0); /* m: 28 -> 236,0 */
	reached0[28] = 1;
	trans[0][28]	= settr(0,0,0,0,0,"q[((l*3)+qlen[l])] = c",0,0,0);
	trans[0][29]	= settr(0,0,0,0,0,"qlen[l] = (qlen[l]+1)",0,0,0);
	trans[0][30]	= settr(0,0,0,0,0,"gq[((l*3)+gqlen[l])] = c",0,0,0);
	trans[0][31]	= settr(0,0,0,0,0,"gqlen[l] = (gqlen[l]+1)",0,0,0);
	trans[0][32]	= settr(0,0,0,0,0,"waits[((c*1)+l)] = 1",0,0,0);
	trans[0][225]	= settr(224,2,226,1,0,".(goto)", 1, 2500, 0); /* m: 226 -> 0,236 */
	reached0[226] = 1;
	trans[0][35]	= settr(34,2,43,97,97,"((op==REL))", 1, 2500, 0); /* m: 36 -> 43,0 */
	reached0[36] = 1;
	trans[0][36]	= settr(0,0,0,0,0,"before = owner[l]",0,0,0);
	T = trans[0][43] = settr(42,2,0,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(42,2,37,0,0,"IF", 1, 2500, 0);
	    T->nxt	= settr(42,2,41,0,0,"IF", 1, 2500, 0);
	trans[0][37]	= settr(36,2,40,98,98,"((owner[l]==c))", 1, 2500, 0); /* m: 38 -> 40,0 */
	reached0[38] = 1;
	trans[0][38]	= settr(0,0,0,0,0,"owner[l] = 255",0,0,0);
	trans[0][39]	= settr(0,0,0,0,0,"abandoned_by_gone[l] = 0",0,0,0);
	trans[0][40]	= settr(39,2,48,1,0,"(1)", 1, 2500, 0);
	trans[0][44]	= settr(43,2,48,1,0,".(goto)", 1, 2500, 0);
	trans[0][41]	= settr(40,2,42,2,0,"else", 1, 2500, 0);
	trans[0][42]	= settr(41,2,48,99,99,"rep[c]!NOTOWN,l", 1, 2500, 0);
	T = trans[0][48] = settr(47,2,0,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(47,2,45,0,0,"IF", 1, 2500, 0);
	    T->nxt	= settr(47,2,47,0,0,"IF", 1, 2500, 0);
	trans[0][45]	= settr(44,2,236,100,100,"(((before!=c)&&(owner[l]!=before)))", 1, 2500, 0); /* m: 46 -> 236,0 */
	reached0[46] = 1;
	trans[0][46]	= settr(0,0,0,0,0,"bad_release = 1",0,0,0);
	trans[0][49]	= settr(48,2,226,1,0,".(goto)", 1, 2500, 0); /* m: 226 -> 0,236 */
	reached0[226] = 1;
	trans[0][47]	= settr(46,2,226,2,0,"else", 1, 2500, 0);
	trans[0][50]	= settr(49,2,98,101,101,"((op==CANCEL))", 1, 2500, 0);
	T = trans[0][98] = settr(97,2,0,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(97,2,51,0,0,"IF", 1, 2500, 0);
	    T->nxt	= settr(97,2,96,0,0,"IF", 1, 2500, 0);
	trans[0][51]	= settr(50,2,94,102,0,"(waits[((c*1)+l)])", 1, 2500, 0);
	T = trans[ 0][94] = settr(93,0,0,0,0,"sub-sequence", 1, 2500, 0);
	T->nxt	= settr(93,0,72,0,0,"sub-sequence", 1, 2500, 0);
	T = trans[ 0][72] = settr(71,0,0,0,0,"sub-sequence", 1, 2500, 0);
	T->nxt	= settr(71,0,52,0,0,"sub-sequence", 1, 2500, 0);
	trans[0][52]	= settr(51,2,69,103,103,"k = 0", 1, 2500, 0);
	trans[0][70]	= settr(69,2,69,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][69] = settr(68,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(68,2,53,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(68,2,55,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(68,2,67,0,0,"DO", 1, 2500, 0);
	trans[0][53]	= settr(52,2,69,104,104,"(((k<gqlen[l])&&(gq[((l*3)+k)]!=c)))", 1, 2500, 0); /* m: 54 -> 69,0 */
	reached0[54] = 1;
	trans[0][54]	= settr(0,0,0,0,0,"k = (k+1)",0,0,0);
	trans[0][55]	= settr(54,2,61,105,0,"(((k<gqlen[l])&&(gq[((l*3)+k)]==c)))", 1, 2500, 0);
	trans[0][62]	= settr(61,2,61,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][61] = settr(60,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(60,2,56,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(60,2,59,0,0,"DO", 1, 2500, 0);
	trans[0][56]	= settr(55,2,61,106,106,"(((k+1)<gqlen[l]))", 1, 2500, 0); /* m: 57 -> 61,0 */
	reached0[57] = 1;
	trans[0][57]	= settr(0,0,0,0,0,"gq[((l*3)+k)] = gq[(((l*3)+k)+1)]",0,0,0);
	trans[0][58]	= settr(0,0,0,0,0,"k = (k+1)",0,0,0);
	trans[0][59]	= settr(58,2,64,2,0,"else", 1, 2500, 0);
	trans[0][60]	= settr(59,2,64,1,0,"goto :b2", 1, 2500, 0); /* m: 64 -> 0,90 */
	reached0[64] = 1;
	trans[0][63]	= settr(62,2,64,1,0,"break", 1, 2500, 0);
	trans[0][64]	= settr(63,2,90,107,107,"gqlen[l] = (gqlen[l]-1)", 1, 2500, 0); /* m: 65 -> 0,90 */
	reached0[65] = 1;
	trans[0][65]	= settr(0,0,0,0,0,"gq[((l*3)+gqlen[l])] = 0",0,0,0);
	trans[0][66]	= settr(65,2,73,1,0,"goto :b1", 1, 2500, 0); /* m: 73 -> 0,90 */
	reached0[73] = 1;
	trans[0][67]	= settr(66,2,90,108,108,"((k>=gqlen[l]))", 1, 2500, 0); /* m: 73 -> 90,0 */
	reached0[73] = 1;
	trans[0][68]	= settr(67,2,73,1,0,"goto :b1", 1, 2500, 0); /* m: 73 -> 0,90 */
	reached0[73] = 1;
	trans[0][71]	= settr(70,2,73,1,0,"break", 1, 2500, 0);
	trans[0][73]	= settr(72,2,90,109,109,"k = 0", 1, 2500, 0);
	trans[0][91]	= settr(90,2,90,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][90] = settr(89,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(89,2,74,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(89,2,76,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(89,2,88,0,0,"DO", 1, 2500, 0);
	trans[0][74]	= settr(73,2,90,110,110,"(((k<qlen[l])&&(q[((l*3)+k)]!=c)))", 1, 2500, 0); /* m: 75 -> 90,0 */
	reached0[75] = 1;
	trans[0][75]	= settr(0,0,0,0,0,"k = (k+1)",0,0,0);
	trans[0][76]	= settr(75,2,82,111,0,"(((k<qlen[l])&&(q[((l*3)+k)]==c)))", 1, 2500, 0);
	trans[0][83]	= settr(82,2,82,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][82] = settr(81,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(81,2,77,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(81,2,80,0,0,"DO", 1, 2500, 0);
	trans[0][77]	= settr(76,2,82,112,112,"(((k+1)<qlen[l]))", 1, 2500, 0); /* m: 78 -> 82,0 */
	reached0[78] = 1;
	trans[0][78]	= settr(0,0,0,0,0,"q[((l*3)+k)] = q[(((l*3)+k)+1)]",0,0,0);
	trans[0][79]	= settr(0,0,0,0,0,"k = (k+1)",0,0,0);
	trans[0][80]	= settr(79,2,85,2,0,"else", 1, 2500, 0);
	trans[0][81]	= settr(80,2,85,1,0,"goto :b4", 1, 2500, 0); /* m: 85 -> 0,95 */
	reached0[85] = 1;
	trans[0][84]	= settr(83,2,85,1,0,"break", 1, 2500, 0);
	trans[0][85]	= settr(84,2,95,113,113,"qlen[l] = (qlen[l]-1)", 1, 2500, 0); /* m: 86 -> 0,95 */
	reached0[86] = 1;
	trans[0][86]	= settr(0,0,0,0,0,"q[((l*3)+qlen[l])] = 0",0,0,0);
	trans[0][87]	= settr(86,2,93,1,0,"goto :b3", 1, 2500, 0); /* m: 93 -> 0,95 */
	reached0[93] = 1;
	trans[0][88]	= settr(87,2,95,114,114,"((k>=qlen[l]))", 1, 2500, 0); /* m: 93 -> 95,0 */
	reached0[93] = 1;
	trans[0][89]	= settr(88,2,93,1,0,"goto :b3", 1, 2500, 0); /* m: 93 -> 0,95 */
	reached0[93] = 1;
	trans[0][92]	= settr(91,2,93,1,0,"break", 1, 2500, 0);
	trans[0][93]	= settr(92,2,95,115,115,"waits[((c*1)+l)] = 0", 1, 2500, 0);
	trans[0][95]	= settr(94,2,236,116,116,"rep[c]!CANCEL_OK,l", 1, 2500, 0); /* m: 226 -> 236,0 */
	reached0[226] = 1;
	trans[0][99]	= settr(98,2,226,1,0,".(goto)", 1, 2500, 0); /* m: 226 -> 0,236 */
	reached0[226] = 1;
	trans[0][96]	= settr(95,2,97,2,0,"else", 1, 2500, 0);
	trans[0][97]	= settr(96,2,236,117,117,"rep[c]!NOTWAIT,l", 1, 2500, 0); /* m: 226 -> 236,0 */
	reached0[226] = 1;
	trans[0][100]	= settr(99,2,208,118,118,"((op==GONE))", 1, 2500, 0); /* m: 101 -> 208,0 */
	reached0[101] = 1;
	trans[0][101]	= settr(0,0,0,0,0,"gone[c] = 1",0,0,0);
	trans[0][102]	= settr(0,0,0,0,0,"l = 0",0,0,0);
	trans[0][209]	= settr(208,2,208,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][208] = settr(207,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(207,2,103,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(207,2,206,0,0,"DO", 1, 2500, 0);
	trans[0][103]	= settr(102,2,149,119,0,"((l<1))", 1, 2500, 0);
	T = trans[0][149] = settr(148,2,0,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(148,2,104,0,0,"IF", 1, 2500, 0);
	    T->nxt	= settr(148,2,148,0,0,"IF", 1, 2500, 0);
	trans[0][104]	= settr(103,2,147,120,0,"(waits[((c*1)+l)])", 1, 2500, 0);
	T = trans[ 0][147] = settr(146,0,0,0,0,"sub-sequence", 1, 2500, 0);
	T->nxt	= settr(146,0,125,0,0,"sub-sequence", 1, 2500, 0);
	T = trans[ 0][125] = settr(124,0,0,0,0,"sub-sequence", 1, 2500, 0);
	T->nxt	= settr(124,0,105,0,0,"sub-sequence", 1, 2500, 0);
	trans[0][105]	= settr(104,2,122,121,121,"k = 0", 1, 2500, 0);
	trans[0][123]	= settr(122,2,122,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][122] = settr(121,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(121,2,106,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(121,2,108,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(121,2,120,0,0,"DO", 1, 2500, 0);
	trans[0][106]	= settr(105,2,122,122,122,"(((k<gqlen[l])&&(gq[((l*3)+k)]!=c)))", 1, 2500, 0); /* m: 107 -> 122,0 */
	reached0[107] = 1;
	trans[0][107]	= settr(0,0,0,0,0,"k = (k+1)",0,0,0);
	trans[0][108]	= settr(107,2,114,123,0,"(((k<gqlen[l])&&(gq[((l*3)+k)]==c)))", 1, 2500, 0);
	trans[0][115]	= settr(114,2,114,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][114] = settr(113,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(113,2,109,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(113,2,112,0,0,"DO", 1, 2500, 0);
	trans[0][109]	= settr(108,2,114,124,124,"(((k+1)<gqlen[l]))", 1, 2500, 0); /* m: 110 -> 114,0 */
	reached0[110] = 1;
	trans[0][110]	= settr(0,0,0,0,0,"gq[((l*3)+k)] = gq[(((l*3)+k)+1)]",0,0,0);
	trans[0][111]	= settr(0,0,0,0,0,"k = (k+1)",0,0,0);
	trans[0][112]	= settr(111,2,117,2,0,"else", 1, 2500, 0);
	trans[0][113]	= settr(112,2,117,1,0,"goto :b7", 1, 2500, 0); /* m: 117 -> 0,143 */
	reached0[117] = 1;
	trans[0][116]	= settr(115,2,117,1,0,"break", 1, 2500, 0);
	trans[0][117]	= settr(116,2,143,125,125,"gqlen[l] = (gqlen[l]-1)", 1, 2500, 0); /* m: 118 -> 0,143 */
	reached0[118] = 1;
	trans[0][118]	= settr(0,0,0,0,0,"gq[((l*3)+gqlen[l])] = 0",0,0,0);
	trans[0][119]	= settr(118,2,126,1,0,"goto :b6", 1, 2500, 0); /* m: 126 -> 0,143 */
	reached0[126] = 1;
	trans[0][120]	= settr(119,2,143,126,126,"((k>=gqlen[l]))", 1, 2500, 0); /* m: 126 -> 143,0 */
	reached0[126] = 1;
	trans[0][121]	= settr(120,2,126,1,0,"goto :b6", 1, 2500, 0); /* m: 126 -> 0,143 */
	reached0[126] = 1;
	trans[0][124]	= settr(123,2,126,1,0,"break", 1, 2500, 0);
	trans[0][126]	= settr(125,2,143,127,127,"k = 0", 1, 2500, 0);
	trans[0][144]	= settr(143,2,143,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][143] = settr(142,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(142,2,127,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(142,2,129,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(142,2,141,0,0,"DO", 1, 2500, 0);
	trans[0][127]	= settr(126,2,143,128,128,"(((k<qlen[l])&&(q[((l*3)+k)]!=c)))", 1, 2500, 0); /* m: 128 -> 143,0 */
	reached0[128] = 1;
	trans[0][128]	= settr(0,0,0,0,0,"k = (k+1)",0,0,0);
	trans[0][129]	= settr(128,2,135,129,0,"(((k<qlen[l])&&(q[((l*3)+k)]==c)))", 1, 2500, 0);
	trans[0][136]	= settr(135,2,135,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][135] = settr(134,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(134,2,130,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(134,2,133,0,0,"DO", 1, 2500, 0);
	trans[0][130]	= settr(129,2,135,130,130,"(((k+1)<qlen[l]))", 1, 2500, 0); /* m: 131 -> 135,0 */
	reached0[131] = 1;
	trans[0][131]	= settr(0,0,0,0,0,"q[((l*3)+k)] = q[(((l*3)+k)+1)]",0,0,0);
	trans[0][132]	= settr(0,0,0,0,0,"k = (k+1)",0,0,0);
	trans[0][133]	= settr(132,2,138,2,0,"else", 1, 2500, 0);
	trans[0][134]	= settr(133,2,138,1,0,"goto :b9", 1, 2500, 0); /* m: 138 -> 0,203 */
	reached0[138] = 1;
	trans[0][137]	= settr(136,2,138,1,0,"break", 1, 2500, 0);
	trans[0][138]	= settr(137,2,203,131,131,"qlen[l] = (qlen[l]-1)", 1, 2500, 0); /* m: 139 -> 0,203 */
	reached0[139] = 1;
	trans[0][139]	= settr(0,0,0,0,0,"q[((l*3)+qlen[l])] = 0",0,0,0);
	trans[0][140]	= settr(139,2,146,1,0,"goto :b8", 1, 2500, 0); /* m: 146 -> 0,203 */
	reached0[146] = 1;
	trans[0][141]	= settr(140,2,203,132,132,"((k>=qlen[l]))", 1, 2500, 0); /* m: 146 -> 203,0 */
	reached0[146] = 1;
	trans[0][142]	= settr(141,2,146,1,0,"goto :b8", 1, 2500, 0); /* m: 146 -> 0,203 */
	reached0[146] = 1;
	trans[0][145]	= settr(144,2,146,1,0,"break", 1, 2500, 0);
	trans[0][146]	= settr(145,2,203,133,133,"waits[((c*1)+l)] = 0", 1, 2500, 0);
	trans[0][150]	= settr(149,2,203,1,0,".(goto)", 1, 2500, 0);
	trans[0][148]	= settr(147,2,203,2,0,"else", 1, 2500, 0);
	T = trans[0][203] = settr(202,2,0,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(202,2,151,0,0,"IF", 1, 2500, 0);
	    T->nxt	= settr(202,2,202,0,0,"IF", 1, 2500, 0);
	trans[0][151]	= settr(150,2,201,134,134,"((owner[l]==c))", 1, 2500, 0); /* m: 152 -> 201,0 */
	reached0[152] = 1;
	trans[0][152]	= settr(0,0,0,0,0,"owner[l] = 255",0,0,0);
	trans[0][153]	= settr(0,0,0,0,0,"abandoned_by_gone[l] = 1",0,0,0);
	T = trans[ 0][201] = settr(200,0,0,0,0,"sub-sequence", 1, 2500, 0);
	T->nxt	= settr(200,0,199,0,0,"sub-sequence", 1, 2500, 0);
	T = trans[0][199] = settr(198,2,0,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(198,2,154,0,0,"IF", 1, 2500, 0);
	    T->nxt	= settr(198,2,197,0,0,"IF", 1, 2500, 0);
	trans[0][154]	= settr(153,2,162,135,135,"((qlen[l]>0))", 1, 2500, 0); /* m: 155 -> 162,0 */
	reached0[155] = 1;
	trans[0][155]	= settr(0,0,0,0,0,"w = q[(l*3)]",0,0,0);
	trans[0][156]	= settr(0,0,0,0,0,"k = 1",0,0,0);
	trans[0][163]	= settr(162,2,162,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][162] = settr(161,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(161,2,157,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(161,2,160,0,0,"DO", 1, 2500, 0);
	trans[0][157]	= settr(156,2,162,136,136,"((k<qlen[l]))", 1, 2500, 0); /* m: 158 -> 162,0 */
	reached0[158] = 1;
	trans[0][158]	= settr(0,0,0,0,0,"q[(((l*3)+k)-1)] = q[((l*3)+k)]",0,0,0);
	trans[0][159]	= settr(0,0,0,0,0,"k = (k+1)",0,0,0);
	trans[0][160]	= settr(159,2,165,2,0,"else", 1, 2500, 0);
	trans[0][161]	= settr(160,2,165,1,0,"goto :b10", 1, 2500, 0); /* m: 165 -> 0,169 */
	reached0[165] = 1;
	trans[0][164]	= settr(163,2,165,1,0,"break", 1, 2500, 0);
	trans[0][165]	= settr(164,2,169,137,137,"q[(((l*3)+qlen[l])-1)] = 0", 1, 2500, 0);
	T = trans[0][169] = settr(168,2,0,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(168,2,166,0,0,"IF", 1, 2500, 0);
	    T->nxt	= settr(168,2,168,0,0,"IF", 1, 2500, 0);
	trans[0][166]	= settr(165,2,191,138,138,"((gq[(l*3)]!=w))", 1, 2500, 0); /* m: 167 -> 191,0 */
	reached0[167] = 1;
	trans[0][167]	= settr(0,0,0,0,0,"fifo_broken = 1",0,0,0);
	trans[0][170]	= settr(169,2,191,1,0,".(goto)", 1, 2500, 0);
	trans[0][168]	= settr(167,2,191,2,0,"else", 1, 2500, 0);
	T = trans[ 0][191] = settr(190,0,0,0,0,"sub-sequence", 1, 2500, 0);
	T->nxt	= settr(190,0,171,0,0,"sub-sequence", 1, 2500, 0);
	trans[0][171]	= settr(170,2,188,139,139,"k = 0", 1, 2500, 0);
	trans[0][189]	= settr(188,2,188,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][188] = settr(187,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(187,2,172,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(187,2,174,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(187,2,186,0,0,"DO", 1, 2500, 0);
	trans[0][172]	= settr(171,2,188,140,140,"(((k<gqlen[l])&&(gq[((l*3)+k)]!=w)))", 1, 2500, 0); /* m: 173 -> 188,0 */
	reached0[173] = 1;
	trans[0][173]	= settr(0,0,0,0,0,"k = (k+1)",0,0,0);
	trans[0][174]	= settr(173,2,180,141,0,"(((k<gqlen[l])&&(gq[((l*3)+k)]==w)))", 1, 2500, 0);
	trans[0][181]	= settr(180,2,180,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][180] = settr(179,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(179,2,175,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(179,2,178,0,0,"DO", 1, 2500, 0);
	trans[0][175]	= settr(174,2,180,142,142,"(((k+1)<gqlen[l]))", 1, 2500, 0); /* m: 176 -> 180,0 */
	reached0[176] = 1;
	trans[0][176]	= settr(0,0,0,0,0,"gq[((l*3)+k)] = gq[(((l*3)+k)+1)]",0,0,0);
	trans[0][177]	= settr(0,0,0,0,0,"k = (k+1)",0,0,0);
	trans[0][178]	= settr(177,2,183,2,0,"else", 1, 2500, 0);
	trans[0][179]	= settr(178,2,183,1,0,"goto :b12", 1, 2500, 0); /* m: 183 -> 0,196 */
	reached0[183] = 1;
	trans[0][182]	= settr(181,2,183,1,0,"break", 1, 2500, 0);
	trans[0][183]	= settr(182,2,196,143,143,"gqlen[l] = (gqlen[l]-1)", 1, 2500, 0); /* m: 184 -> 0,196 */
	reached0[184] = 1;
	trans[0][184]	= settr(0,0,0,0,0,"gq[((l*3)+gqlen[l])] = 0",0,0,0);
	trans[0][185]	= settr(184,2,192,1,0,"goto :b11", 1, 2500, 0); /* m: 192 -> 0,196 */
	reached0[192] = 1;
	trans[0][186]	= settr(185,2,196,144,144,"((k>=gqlen[l]))", 1, 2500, 0); /* m: 192 -> 196,0 */
	reached0[192] = 1;
	trans[0][187]	= settr(186,2,192,1,0,"goto :b11", 1, 2500, 0); /* m: 192 -> 0,196 */
	reached0[192] = 1;
	trans[0][190]	= settr(189,2,192,1,0,"break", 1, 2500, 0);
	trans[0][192]	= settr(191,2,196,145,145,"qlen[l] = (qlen[l]-1)", 1, 2500, 0); /* m: 193 -> 0,196 */
	reached0[193] = 1;
	trans[0][193]	= settr(0,0,0,0,0,"waits[((w*1)+l)] = 0",0,0,0);
	T = trans[ 0][196] = settr(195,0,0,0,0,"sub-sequence", 1, 2500, 0);
	T->nxt	= settr(195,0,194,0,0,"sub-sequence", 1, 2500, 0);
	trans[0][194]	= settr(193,2,195,146,146,"owner[l] = w", 1, 2500, 0);
	trans[0][195]	= settr(194,2,208,147,147,"rep[w]!6,l", 1, 2500, 0); /* m: 205 -> 208,0 */
	reached0[205] = 1;
	trans[0][200]	= settr(199,2,205,1,0,".(goto)", 1, 2500, 0); /* m: 205 -> 0,208 */
	reached0[205] = 1;
	trans[0][197]	= settr(196,2,198,2,0,"else", 1, 2500, 0);
	trans[0][198]	= settr(197,2,208,148,148,"marked[l] = (6==GRANT_AB)", 1, 2500, 0); /* m: 205 -> 0,208 */
	reached0[205] = 1;
	trans[0][204]	= settr(203,2,205,1,0,".(goto)", 1, 2500, 0); /* m: 205 -> 0,208 */
	reached0[205] = 1;
	trans[0][202]	= settr(201,2,205,2,0,"else", 1, 2500, 0);
	trans[0][205]	= settr(204,2,208,149,149,"l = (l+1)", 1, 2500, 0);
	trans[0][206]	= settr(205,2,211,2,0,"else", 1, 2500, 0);
	trans[0][207]	= settr(206,2,211,1,0,"goto :b5", 1, 2500, 0); /* m: 211 -> 0,221 */
	reached0[211] = 1;
	trans[0][210]	= settr(209,2,211,1,0,"break", 1, 2500, 0);
	trans[0][211]	= settr(210,2,221,150,150,"l = 0", 1, 2500, 0);
	trans[0][222]	= settr(221,2,221,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][221] = settr(220,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(220,2,212,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(220,2,219,0,0,"DO", 1, 2500, 0);
	trans[0][212]	= settr(211,2,216,151,0,"((l<1))", 1, 2500, 0);
	T = trans[0][216] = settr(215,2,0,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(215,2,213,0,0,"IF", 1, 2500, 0);
	    T->nxt	= settr(215,2,215,0,0,"IF", 1, 2500, 0);
	trans[0][213]	= settr(212,2,221,152,152,"(((owner[l]==c)||waits[((c*1)+l)]))", 1, 2500, 0); /* m: 214 -> 221,0 */
	reached0[214] = 1;
	trans[0][214]	= settr(0,0,0,0,0,"gone_dirty = 1",0,0,0);
	trans[0][217]	= settr(216,2,218,1,0,".(goto)", 1, 2500, 0); /* m: 218 -> 0,221 */
	reached0[218] = 1;
	trans[0][215]	= settr(214,2,218,2,0,"else", 1, 2500, 0);
	trans[0][218]	= settr(217,2,221,153,153,"l = (l+1)", 1, 2500, 0);
	trans[0][219]	= settr(218,2,226,2,0,"else", 1, 2500, 0);
	trans[0][220]	= settr(219,2,226,1,0,"goto :b13", 1, 2500, 0); /* m: 226 -> 0,236 */
	reached0[226] = 1;
	trans[0][223]	= settr(222,2,226,1,0,"break", 1, 2500, 0);
	trans[0][226]	= settr(225,2,236,154,154,"l = 0", 1, 2500, 0);
	trans[0][237]	= settr(236,2,236,1,0,".(goto)", 1, 2500, 0);
	T = trans[0][236] = settr(235,2,0,0,0,"DO", 1, 2500, 0);
	T = T->nxt	= settr(235,2,227,0,0,"DO", 1, 2500, 0);
	    T->nxt	= settr(235,2,234,0,0,"DO", 1, 2500, 0);
	trans[0][227]	= settr(226,2,231,155,0,"((l<1))", 1, 2500, 0);
	T = trans[0][231] = settr(230,2,0,0,0,"IF", 1, 2500, 0);
	T = T->nxt	= settr(230,2,228,0,0,"IF", 1, 2500, 0);
	    T->nxt	= settr(230,2,230,0,0,"IF", 1, 2500, 0);
	trans[0][228]	= settr(227,2,236,156,156,"(((owner[l]==255)&&(qlen[l]>0)))", 1, 2500, 0); /* m: 229 -> 236,0 */
	reached0[229] = 1;
	trans[0][229]	= settr(0,0,0,0,0,"idle_with_waiters = 1",0,0,0);
	trans[0][232]	= settr(231,2,233,1,0,".(goto)", 1, 2500, 0); /* m: 233 -> 0,236 */
	reached0[233] = 1;
	trans[0][230]	= settr(229,2,233,2,0,"else", 1, 2500, 0);
	trans[0][233]	= settr(232,2,236,157,157,"l = (l+1)", 1, 2500, 0);
	trans[0][234]	= settr(233,2,239,2,0,"else", 1, 2500, 0);
	trans[0][235]	= settr(234,2,239,1,0,"goto :b14", 1, 2500, 0); /* m: 239 -> 0,246 */
	reached0[239] = 1;
	trans[0][238]	= settr(237,2,239,1,0,"break", 1, 2500, 0);
	trans[0][239]	= settr(238,0,246,158,158,"c = 0", 1, 2500, 0); /* m: 240 -> 0,246 */
	reached0[240] = 1;
	trans[0][240]	= settr(0,0,0,0,0,"l = 0",0,0,0);
	trans[0][241]	= settr(0,0,0,0,0,"w = 0",0,0,0);
	trans[0][242]	= settr(0,0,0,0,0,"k = 0",0,0,0);
	trans[0][243]	= settr(0,0,0,0,0,"before = 0",0,0,0);
	trans[0][244]	= settr(0,0,0,0,0,"op = 0",0,0,0);
	trans[0][248]	= settr(247,0,249,1,0,"break", 0, 2, 0);
	trans[0][249]	= settr(248,0,0,159,159,"-end-", 0, 3500, 0);
	/* np_ demon: */
	trans[_NP_] = (Trans **) emalloc(3*sizeof(Trans *));
	T = trans[_NP_][0] = settr(9997,0,1,_T5,0,"(np_)", 1,2,0);
	    T->nxt	  = settr(9998,0,0,_T2,0,"(1)",   0,2,0);
	T = trans[_NP_][1] = settr(9999,0,1,_T5,0,"(np_)", 1,2,0);
}

Trans *
settr(	int t_id, int a, int b, int c, int d,
	char *t, int g, int tpe0, int tpe1)
{	Trans *tmp = (Trans *) emalloc(sizeof(Trans));

	tmp->atom  = a&(6|32);	/* only (2|8|32) have meaning */
	if (!g) tmp->atom |= 8;	/* no global references */
	tmp->st    = b;
	tmp->tpe[0] = tpe0;
	tmp->tpe[1] = tpe1;
	tmp->tp    = t;
	tmp->t_id  = t_id;
	tmp->forw  = c;
	tmp->back  = d;
	return tmp;
}

Trans *
cpytr(Trans *a)
{	Trans *tmp = (Trans *) emalloc(sizeof(Trans));

	int i;
	tmp->atom  = a->atom;
	tmp->st    = a->st;
#ifdef HAS_UNLESS
	tmp->e_trans = a->e_trans;
	for (i = 0; i < HAS_UNLESS; i++)
		tmp->escp[i] = a->escp[i];
#endif
	tmp->tpe[0] = a->tpe[0];
	tmp->tpe[1] = a->tpe[1];
	for (i = 0; i < 6; i++)
	{	tmp->qu[i] = a->qu[i];
		tmp->ty[i] = a->ty[i];
	}
	tmp->tp    = (char *) emalloc(strlen(a->tp)+1);
	strcpy(tmp->tp, a->tp);
	tmp->t_id  = a->t_id;
	tmp->forw  = a->forw;
	tmp->back  = a->back;
	return tmp;
}

#ifndef NOREDUCE
int
srinc_set(int n)
{	if (n <= 2) return LOCAL;
	if (n <= 2+  DELTA) return Q_FULL_F; /* 's' or nfull  */
	if (n <= 2+2*DELTA) return Q_EMPT_F; /* 'r' or nempty */
	if (n <= 2+3*DELTA) return Q_EMPT_T; /* empty */
	if (n <= 2+4*DELTA) return Q_FULL_T; /* full  */
	if (n ==   5*DELTA) return GLOBAL;
	if (n ==   6*DELTA) return TIMEOUT_F;
	if (n ==   7*DELTA) return ALPHA_F;
	Uerror("cannot happen srinc_class");
	return BAD;
}
int
srunc(int n, int m)
{	switch(m) {
	case Q_FULL_F: return n-2;
	case Q_EMPT_F: return n-2-DELTA;
	case Q_EMPT_T: return n-2-2*DELTA;
	case Q_FULL_T: return n-2-3*DELTA;
	case ALPHA_F:
	case TIMEOUT_F: return 257; /* non-zero, and > MAXQ */
	}
	Uerror("cannot happen srunc");
	return 0;
}
#endif
int cnt;
#ifdef HAS_UNLESS
int
isthere(Trans *a, int b)
{	Trans *t;
	for (t = a; t; t = t->nxt)
		if (t->t_id == b)
			return 1;
	return 0;
}
#endif
#ifndef NOREDUCE
int
mark_safety(Trans *t) /* for conditional safety */
{	int g = 0, i, j, k;

	if (!t) return 0;
	if (t->qu[0])
		return (t->qu[1])?2:1;	/* marked */

	for (i = 0; i < 2; i++)
	{	j = srinc_set(t->tpe[i]);
		if (j >= GLOBAL && j != ALPHA_F)
			return -1;
		if (j != LOCAL)
		{	k = srunc(t->tpe[i], j);
			if (g == 0
			||  t->qu[0] != k
			||  t->ty[0] != j)
			{	t->qu[g] = k;
				t->ty[g] = j;
				g++;
	}	}	}
	return g;
}
#endif
void
retrans(int n, int m, int is, short srcln[], uchar reach[], uchar lpstate[])
	/* process n, with m states, is=initial state */
{	Trans *T0, *T1, *T2, *T3;
	Trans *T4, *T5; /* t_reverse or has_unless */
	int i;
#if defined(HAS_UNLESS) || !defined(NOREDUCE)
	int k;
#endif
#ifndef NOREDUCE
	int g, h, j, aa;
#endif
#ifdef HAS_UNLESS
	int p;
#endif
	if (state_tables >= 4)
	{	printf("STEP 1 %s\n", 
			procname[n]);
		for (i = 1; i < m; i++)
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			crack(n, i, T0, srcln);
		return;
	}
	do {
		for (i = 1, cnt = 0; i < m; i++)
		{	T2 = trans[n][i];
			T1 = T2?T2->nxt:(Trans *)0;
/* prescan: */		for (T0 = T1; T0; T0 = T0->nxt)
/* choice in choice */	{	if (T0->st && trans[n][T0->st]
				&&  trans[n][T0->st]->nxt)
					break;
			}
#if 0
		if (T0)
		printf("\tstate %d / %d: choice in choice\n",
		i, T0->st);
#endif
			if (T0)
			for (T0 = T1; T0; T0 = T0->nxt)
			{	T3 = trans[n][T0->st];
				if (!T3->nxt)
				{	T2->nxt = cpytr(T0);
					T2 = T2->nxt;
					imed(T2, T0->st, n, i);
					continue;
				}
				do {	T3 = T3->nxt;
					T2->nxt = cpytr(T3);
					T2 = T2->nxt;
					imed(T2, T0->st, n, i);
				} while (T3->nxt);
				cnt++;
			}
		}
	} while (cnt);
	if (state_tables >= 3)
	{	printf("STEP 2 %s\n", 
			procname[n]);
		for (i = 1; i < m; i++)
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			crack(n, i, T0, srcln);
		return;
	}
	for (i = 1; i < m; i++)
	{	if (trans[n][i] && trans[n][i]->nxt) /* optimize */
		{	T1 = trans[n][i]->nxt;
#if 0
			printf("\t\tpull %d (%d) to %d\n",
			T1->st, T1->forw, i);
#endif
			srcln[i] = srcln[T1->st];	/* Oyvind Teig, 5.2.0 */

			if (!trans[n][T1->st]) continue;
			T0 = cpytr(trans[n][T1->st]);
			trans[n][i] = T0;
			reach[T1->st] = 1;
			imed(T0, T1->st, n, i);
			for (T1 = T1->nxt; T1; T1 = T1->nxt)
			{
#if 0
			printf("\t\tpull %d (%d) to %d\n",
				T1->st, T1->forw, i);
#endif
		/*		srcln[i] = srcln[T1->st];  gh: not useful */
				if (!trans[n][T1->st]) continue;
				T0->nxt = cpytr(trans[n][T1->st]);
				T0 = T0->nxt;
				reach[T1->st] = 1;
				imed(T0, T1->st, n, i);
	}	}	}
	if (state_tables >= 2)
	{	printf("STEP 3 %s\n", 
			procname[n]);
		for (i = 1; i < m; i++)
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			crack(n, i, T0, srcln);
		return;
	}
#ifdef HAS_UNLESS
	for (i = 1; i < m; i++)
	{	if (!trans[n][i]) continue;
		/* check for each state i if an
		 * escape to some state p is defined
		 * if so, copy and mark p's transitions
		 * and prepend them to the transition-
		 * list of state i
		 */
	 if (!like_java) /* the default */
	 {	for (T0 = trans[n][i]; T0; T0 = T0->nxt)
		for (k = HAS_UNLESS-1; k >= 0; k--)
		{	if (p = T0->escp[k])
			for (T1 = trans[n][p]; T1; T1 = T1->nxt)
			{	if (isthere(trans[n][i], T1->t_id))
					continue;
				T2 = cpytr(T1);
				T2->e_trans = p;
				T2->nxt = trans[n][i];
				trans[n][i] = T2;
		}	}
	 } else /* outermost unless checked first */
	 {	T4 = T3 = (Trans *) 0;
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
		for (k = HAS_UNLESS-1; k >= 0; k--)
		{	if (p = T0->escp[k])
			for (T1 = trans[n][p]; T1; T1 = T1->nxt)
			{	if (isthere(trans[n][i], T1->t_id))
					continue;
				T2 = cpytr(T1);
				T2->nxt = (Trans *) 0;
				T2->e_trans = p;
				if (T3)	T3->nxt = T2;
				else	T4 = T2;
				T3 = T2;
		}	}
		if (T4)
		{	T3->nxt = trans[n][i];
			trans[n][i] = T4;
		}
	 }
	}
#endif
#ifndef NOREDUCE
	for (i = 1; i < m; i++)
	{	if (a_cycles)
		{ /* moves through these states are visible */
	#if PROG_LAB>0 && defined(HAS_NP)
			if (progstate[n][i])
				goto degrade;
			for (T1 = trans[n][i]; T1; T1 = T1->nxt)
				if (progstate[n][T1->st])
					goto degrade;
	#endif
			if (accpstate[n][i] || visstate[n][i])
				goto degrade;
			for (T1 = trans[n][i]; T1; T1 = T1->nxt)
				if (accpstate[n][T1->st])
					goto degrade;
		}
		T1 = trans[n][i];
		if (!T1) continue;
		g = mark_safety(T1);	/* V3.3.1 */
		if (g < 0) goto degrade; /* global */
		/* check if mixing of guards preserves reduction */
		if (T1->nxt)
		{	k = 0;
			for (T0 = T1; T0; T0 = T0->nxt)
			{	if (!(T0->atom&8))
					goto degrade;
				for (aa = 0; aa < 2; aa++)
				{	j = srinc_set(T0->tpe[aa]);
					if (j >= GLOBAL && j != ALPHA_F)
						goto degrade;
					if (T0->tpe[aa]
					&&  T0->tpe[aa]
					!=  T1->tpe[0])
						k = 1;
			}	}
			/* g = 0;	V3.3.1 */
			if (k)	/* non-uniform selection */
			for (T0 = T1; T0; T0 = T0->nxt)
			for (aa = 0; aa < 2; aa++)
			{	j = srinc_set(T0->tpe[aa]);
				if (j != LOCAL)
				{	k = srunc(T0->tpe[aa], j);
					for (h = 0; h < 6; h++)
						if (T1->qu[h] == k
						&&  T1->ty[h] == j)
							break;
					if (h >= 6)
					{	T1->qu[g%6] = k;
						T1->ty[g%6] = j;
						g++;
			}	}	}
			if (g > 6)
			{	T1->qu[0] = 0;	/* turn it off */
				printf("pan: warning, line %d, ",
					srcln[i]);
			 	printf("too many stmnt types (%d)",
					g);
			  	printf(" in selection\n");
			  goto degrade;
			}
		}
		/* mark all options global if >=1 is global */
		for (T1 = trans[n][i]; T1; T1 = T1->nxt)
			if (!(T1->atom&8)) break;
		if (T1)
degrade:	for (T1 = trans[n][i]; T1; T1 = T1->nxt)
			T1->atom &= ~8;	/* mark as unsafe */
		/* can only mix 'r's or 's's if on same chan */
		/* and not mixed with other local operations */
		T1 = trans[n][i];
		if (!T1 || T1->qu[0]) continue;
		j = T1->tpe[0];
		if (T1->nxt && T1->atom&8)
		{ if (j == 5*DELTA)
		  {	printf("warning: line %d ", srcln[i]);
			printf("mixed condition ");
			printf("(defeats reduction)\n");
			goto degrade;
		  }
		  for (T0 = T1; T0; T0 = T0->nxt)
		  for (aa = 0; aa < 2; aa++)
		  if  (T0->tpe[aa] && T0->tpe[aa] != j)
		  {	printf("warning: line %d ", srcln[i]);
			printf("[%d-%d] mixed %stion ",
				T0->tpe[aa], j, 
				(j==5*DELTA)?"condi":"selec");
			printf("(defeats reduction)\n");
			printf("	'%s' <-> '%s'\n",
				T1->tp, T0->tp);
			goto degrade;
		} }
	}
#endif
	for (i = 1; i < m; i++)
	{	T2 = trans[n][i];
		if (!T2
		||  T2->nxt
		||  strncmp(T2->tp, ".(goto)", 7)
		||  !stopstate[n][i])
			continue;
		stopstate[n][T2->st] = 1;
	}
	if (state_tables && !verbose)
	{	if (dodot)
		{	char buf[256], *q = buf, *p = procname[n];
			while (*p != '\0')
			{	if (*p != ':')
				{	*q++ = *p;
				}
				p++;
			}
			*q = '\0';
			printf("digraph ");
			switch (Btypes[n]) {
			case I_PROC:  printf("init {\n"); break;
			case N_CLAIM: printf("claim_%s {\n", buf); break;
			case E_TRACE: printf("notrace {\n"); break;
			case N_TRACE: printf("trace {\n"); break;
			default:      printf("p_%s {\n", buf); break;
			}
			printf("size=\"8,10\";\n");
			printf("  GT [shape=box,style=dotted,label=\"%s\"];\n", buf);
			printf("  GT -> S%d;\n", is);
		} else
		{	switch (Btypes[n]) {
			case I_PROC:  printf("init\n"); break;
			case N_CLAIM: printf("claim %s\n", procname[n]); break;
			case E_TRACE: printf("notrace assertion\n"); break;
			case N_TRACE: printf("trace assertion\n"); break;
			default:      printf("proctype %s\n", procname[n]); break;
		}	}
		for (i = 1; i < m; i++)
		{	reach[i] = 1;
		}
		tagtable(n, m, is, srcln, reach);
		if (dodot) printf("}\n");
	} else
	for (i = 1; i < m; i++)
	{	int nrelse;
		if (Btypes[n] != N_CLAIM)
		{	for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			{	if (T0->st == i
				&& strcmp(T0->tp, "(1)") == 0)
				{	printf("error: proctype '%s' ",
						procname[n]);
		  			printf("line %d, state %d: has un",
						srcln[i], i);
					printf("conditional self-loop\n");
					pan_exit(1);
		}	}	}
		nrelse = 0;
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
		{	if (strcmp(T0->tp, "else") == 0)
				nrelse++;
		}
		if (nrelse > 1)
		{	printf("error: proctype '%s' state",
				procname[n]);
		  	printf(" %d, inherits %d", i, nrelse);
		  	printf(" 'else' stmnts\n");
			pan_exit(1);
	}	}
#if !defined(LOOPSTATE) && !defined(BFS_PAR)
	if (state_tables)
#endif
	do_dfs(n, m, is, srcln, reach, lpstate);

	if (!t_reverse)
	{	return;
	}
	/* process n, with m states, is=initial state -- reverse list */
	if (!state_tables && Btypes[n] != N_CLAIM)
	{	for (i = 1; i < m; i++)
		{	Trans *Tx = (Trans *) 0; /* list of escapes */
			Trans *Ty = (Trans *) 0; /* its tail element */
			T1 = (Trans *) 0; /* reversed list */
			T2 = (Trans *) 0; /* its tail */
			T3 = (Trans *) 0; /* remembers possible 'else' */

			/* find unless-escapes, they should go first */
			T4 = T5 = T0 = trans[n][i];
	#ifdef HAS_UNLESS
			while (T4 && T4->e_trans) /* escapes are first in orig list */
			{	T5 = T4;	  /* remember predecessor */
				T4 = T4->nxt;
			}
	#endif
			/* T4 points to first non-escape, T5 to its parent, T0 to original list */
			if (T4 != T0)		 /* there was at least one escape */
			{	T3 = T5->nxt;		 /* start of non-escapes */
				T5->nxt = (Trans *) 0;	 /* separate */
				Tx = T0;		 /* start of the escapes */
				Ty = T5;		 /* its tail */
				T0 = T3;		 /* the rest, to be reversed */
			}
			/* T0 points to first non-escape, Tx to the list of escapes, Ty to its tail */

			/* first tail-add non-escape transitions, reversed */
			T3 = (Trans *) 0;
			for (T5 = T0; T5; T5 = T4)
			{	T4 = T5->nxt;
	#ifdef HAS_UNLESS
				if (T5->e_trans)
				{	printf("error: cannot happen!\n");
					continue;
				}
	#endif
				if (strcmp(T5->tp, "else") == 0)
				{	T3 = T5;
					T5->nxt = (Trans *) 0;
				} else
				{	T5->nxt = T1;
					if (!T1) { T2 = T5; }
					T1 = T5;
			}	}
			/* T3 points to a possible else, which is removed from the list */
			/* T1 points to the reversed list so far (without escapes) */
			/* T2 points to the tail element -- where the else should go */
			if (T2 && T3)
			{	T2->nxt = T3;	/* add else */
			} else
			{	if (T3) /* there was an else, but there's no tail */
				{	if (!T1)	/* and no reversed list */
					{	T1 = T3; /* odd, but possible */
					} else		/* even stranger */
					{	T1->nxt = T3;
			}	}	}

			/* add in the escapes, to that they appear at the front */
			if (Tx && Ty) { Ty->nxt = T1; T1 = Tx; }

			trans[n][i] = T1;
			/* reversed, with escapes first and else last */
	}	}
	if (state_tables && verbose)
	{	printf("FINAL proctype %s\n", 
			procname[n]);
		for (i = 1; i < m; i++)
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			crack(n, i, T0, srcln);
	}
}
void
imed(Trans *T, int v, int n, int j)	/* set intermediate state */
{	progstate[n][T->st] |= progstate[n][v];
	accpstate[n][T->st] |= accpstate[n][v];
	stopstate[n][T->st] |= stopstate[n][v];
	mapstate[n][j] = T->st;
}
void
tagtable(int n, int m, int is, short srcln[], uchar reach[])
{	Trans *z;

	if (is >= m || !trans[n][is]
	||  is <= 0 || reach[is] == 0)
		return;
	reach[is] = 0;
	if (state_tables)
	for (z = trans[n][is]; z; z = z->nxt)
	{	if (dodot)
			dot_crack(n, is, z);
		else
			crack(n, is, z, srcln);
	}

	for (z = trans[n][is]; z; z = z->nxt)
	{
#ifdef HAS_UNLESS
		int i, j;
#endif
		tagtable(n, m, z->st, srcln, reach);
#ifdef HAS_UNLESS
		for (i = 0; i < HAS_UNLESS; i++)
		{	j = trans[n][is]->escp[i];
			if (!j) break;
			tagtable(n, m, j, srcln, reach);
		}
#endif
	}
}

extern Trans *t_id_lkup[];

void
dfs_table(int n, int m, int is, short srcln[], uchar reach[], uchar lpstate[])
{	Trans *z;

	if (is >= m || is <= 0 || !trans[n][is])
		return;
	if ((reach[is] & (4|8|16)) != 0)
	{	if ((reach[is] & (8|16)) == 16)	/* on stack, not yet recorded */
		{	lpstate[is] = 1;
			reach[is] |= 8; /* recorded */
			if (state_tables && verbose)
			{	printf("state %d line %d is a loopstate\n", is, srcln[is]);
		}	}
		return;
	}
	reach[is] |= (4|16);	/* visited | onstack */
	for (z = trans[n][is]; z; z = z->nxt)
	{	t_id_lkup[z->t_id] = z;
#ifdef HAS_UNLESS
		int i, j;
#endif
		dfs_table(n, m, z->st, srcln, reach, lpstate);
#ifdef HAS_UNLESS
		for (i = 0; i < HAS_UNLESS; i++)
		{	j = trans[n][is]->escp[i];
			if (!j) break;
			dfs_table(n, m, j, srcln, reach, lpstate);
		}
#endif
	}
	reach[is] &= ~16; /* no longer on stack */
}
void
do_dfs(int n, int m, int is, short srcln[], uchar reach[], uchar lpstate[])
{	int i;
	dfs_table(n, m, is, srcln, reach, lpstate);
	for (i = 0; i < m; i++)
		reach[i] &= ~(4|8|16);
}
void
crack(int n, int j, Trans *z, short srcln[])
{	int i;

	if (!z) return;
	printf("	state %3d -(tr %3d)-> state %3d  ",
		j, z->forw, z->st);
	printf("[id %3d tp %3d", z->t_id, z->tpe[0]);
	if (z->tpe[1]) printf(",%d", z->tpe[1]);
#ifdef HAS_UNLESS
	if (z->e_trans)
		printf(" org %3d", z->e_trans);
	else if (state_tables >= 2)
	for (i = 0; i < HAS_UNLESS; i++)
	{	if (!z->escp[i]) break;
		printf(" esc %d", z->escp[i]);
	}
#endif
	printf("]");
	printf(" [%s%s%s%s%s] %s:%d => ",
		z->atom&6?"A":z->atom&32?"D":"-",
		accpstate[n][j]?"a" :"-",
		stopstate[n][j]?"e" : "-",
		progstate[n][j]?"p" : "-",
		z->atom & 8 ?"L":"G",
		PanSource, srcln[j]);
	for (i = 0; z->tp[i]; i++)
		if (z->tp[i] == '\n')
			printf("\\n");
		else
			putchar(z->tp[i]);
	if (verbose && z->qu[0])
	{	printf("\t[");
		for (i = 0; i < 6; i++)
			if (z->qu[i])
				printf("(%d,%d)",
				z->qu[i], z->ty[i]);
		printf("]");
	}
	printf("\n");
	fflush(stdout);
}
/* spin -a m.pml; cc -o pan pan.c; ./pan -D | dot -Tps > foo.ps; ps2pdf foo.ps */
void
dot_crack(int n, int j, Trans *z)
{	int i;

	if (!z) return;
	printf("	S%d -> S%d  [color=black", j, z->st);

	if (z->atom&6) printf(",style=dashed");
	else if (z->atom&32) printf(",style=dotted");
	else if (z->atom&8) printf(",style=solid");
	else printf(",style=bold");

	printf(",label=\"");
	for (i = 0; z->tp[i]; i++)
	{	if (z->tp[i] == '\\'
		&&  z->tp[i+1] == 'n')
		{	i++; printf(" ");
		} else
		{	putchar(z->tp[i]);
	}	}
	printf("\"];\n");
	if (accpstate[n][j]) printf("  S%d [color=red,style=bold];\n", j);
	else if (progstate[n][j]) printf("  S%d [color=green,style=bold];\n", j);
	if (stopstate[n][j]) printf("  S%d [color=blue,style=bold,shape=box];\n", j);
}

#ifdef VAR_RANGES
#define BYTESIZE	32	/* 2^8 : 2^3 = 256:8 = 32 */

typedef struct Vr_Ptr {
	char	*nm;
	uchar	vals[BYTESIZE];
	struct Vr_Ptr *nxt;
} Vr_Ptr;
Vr_Ptr *ranges = (Vr_Ptr *) 0;

void
logval(char *s, int v)
{	Vr_Ptr *tmp;

	if (v<0 || v > 255) return;
	for (tmp = ranges; tmp; tmp = tmp->nxt)
		if (!strcmp(tmp->nm, s))
			goto found;
	tmp = (Vr_Ptr *) emalloc(sizeof(Vr_Ptr));
	tmp->nxt = ranges;
	ranges = tmp;
	tmp->nm = s;
found:
	tmp->vals[(v)/8] |= 1<<((v)%8);
}

void
dumpval(uchar X[], int range)
{	int w, x, i, j = -1;

	for (w = i = 0; w < range; w++)
	for (x = 0; x < 8; x++, i++)
	{
from:		if ((X[w] & (1<<x)))
		{	printf("%d", i);
			j = i;
			goto upto;
	}	}
	return;
	for (w = 0; w < range; w++)
	for (x = 0; x < 8; x++, i++)
	{
upto:		if (!(X[w] & (1<<x)))
		{	if (i-1 == j)
				printf(", ");
			else
				printf("-%d, ", i-1);
			goto from;
	}	}
	if (j >= 0 && j != 255)
		printf("-255");
}

void
dumpranges(void)
{	Vr_Ptr *tmp;
	printf("\nValues assigned within ");
	printf("interval [0..255]:\n");
	for (tmp = ranges; tmp; tmp = tmp->nxt)
	{	printf("\t%s\t: ", tmp->nm);
		dumpval(tmp->vals, BYTESIZE);
		printf("\n");
	}
}
#endif
