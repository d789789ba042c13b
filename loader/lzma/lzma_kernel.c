/*
 * Kernel payload decoder: the LZMA SDK's decoder (LzmaDec.c from Debian's
 * lzma-dev, compiled in here, 32-bit probability cells) driven through its
 * symbol loop, with the set-up and the end of input handled here so that
 * the result is exactly that of the one-call contract in lzma_kernel.h.
 *
 * What is done here rather than by the SDK's own drivers:
 *  - The range decoder's five initial bytes are taken as they are (the
 *    SDK's driver refuses a non-zero first byte).
 *  - The dictionary size is never consulted: the decoder state is set up
 *    with no dictionary limit, so every distance is checked against the
 *    bytes written, and the output area is the window.
 *  - An end marker ends decoding with success whatever the range decoder's
 *    code then holds.
 *  - The last bytes of the input: the symbol loop reads without bounds
 *    checks, at most LZMA_REQUIRED_INPUT_MAX bytes per symbol (the final
 *    normalisation included). It runs on the input in place while more
 *    than TAIL bytes are left; the rest is decoded one symbol at a time,
 *    directly when the SDK's look-ahead shows the symbol and its
 *    normalisation fit. When they do not, decoding ends with a data
 *    error; a symbol whose own bits are all there (only the normalisation
 *    behind it lacks its byte) is written first, nothing else.
 */
#include "lzma_kernel.h"

#define _LZMA_PROB32 1

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#endif
#endif
#include "LzmaDec.c"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

typedef char lzma_kernel_cells_are_words[sizeof(CLzmaProb) == 4 ? 1 : -1];

/* Input left when the in-place loop hands over to the checked tail. */
#define LZMA_KERNEL_TAIL (2 * LZMA_REQUIRED_INPUT_MAX)

/*
 * Whether the bits of the next symbol are all within buf[0..in_size):
 * the look-ahead of the symbol loop without the normalisation behind the
 * symbol. Decodes on copies of the range coder's values only; nothing is
 * written.
 */
static int lzma_kernel_symbol_fits(const CLzmaDec *p, const Byte *buf, SizeT in_size)
{
	UInt32 range = p->range;
	UInt32 code = p->code;
	const Byte *bufLimit = buf + in_size;
	const CLzmaProb *probs = p->probs;
	unsigned state = p->state;
	const CLzmaProb *prob;
	UInt32 bound;
	unsigned ttt;
	unsigned posState = p->processedPos & ((1u << p->prop.pb) - 1);

	prob = probs + IsMatch + (state << kNumPosBitsMax) + posState;
	IF_BIT_0_CHECK(prob)
	{
		UPDATE_0_CHECK;
		prob = probs + Literal;
		if (p->processedPos != 0)
			prob += LZMA_LIT_SIZE *
			        (((p->processedPos & ((1u << p->prop.lp) - 1)) << p->prop.lc) +
			         (p->dic[p->dicPos - 1] >> (8 - p->prop.lc)));
		if (state < kNumLitStates) {
			unsigned symbol = 1;
			do {
				GET_BIT_CHECK(prob + symbol, symbol)
			} while (symbol < 0x100);
		} else {
			unsigned matchByte = p->dic[p->dicPos - p->reps[0]];
			unsigned offs = 0x100;
			unsigned symbol = 1;
			do {
				unsigned bit;
				const CLzmaProb *probLit;
				matchByte <<= 1;
				bit = matchByte & offs;
				probLit = prob + offs + bit + symbol;
				GET_BIT2_CHECK(probLit, symbol, offs &= ~bit, offs &= bit)
			} while (symbol < 0x100);
		}
		return 1;
	}
	{
		unsigned len;
		UPDATE_1_CHECK;
		prob = probs + IsRep + state;
		IF_BIT_0_CHECK(prob)
		{
			UPDATE_0_CHECK;
			state = 0;
			prob = probs + LenCoder;
		}
		else
		{
			UPDATE_1_CHECK;
			prob = probs + IsRepG0 + state;
			IF_BIT_0_CHECK(prob)
			{
				UPDATE_0_CHECK;
				prob = probs + IsRep0Long + (state << kNumPosBitsMax) + posState;
				IF_BIT_0_CHECK(prob)
				{
					UPDATE_0_CHECK;
					return 1; /* short repeat */
				}
				else
				{
					UPDATE_1_CHECK;
				}
			}
			else
			{
				UPDATE_1_CHECK;
				prob = probs + IsRepG1 + state;
				IF_BIT_0_CHECK(prob)
				{
					UPDATE_0_CHECK;
				}
				else
				{
					UPDATE_1_CHECK;
					prob = probs + IsRepG2 + state;
					IF_BIT_0_CHECK(prob)
					{
						UPDATE_0_CHECK;
					}
					else
					{
						UPDATE_1_CHECK;
					}
				}
			}
			state = kNumStates;
			prob = probs + RepLenCoder;
		}
		{
			unsigned limit, offset;
			const CLzmaProb *probLen = prob + LenChoice;
			IF_BIT_0_CHECK(probLen)
			{
				UPDATE_0_CHECK;
				probLen = prob + LenLow + (posState << kLenNumLowBits);
				offset = 0;
				limit = 1 << kLenNumLowBits;
			}
			else
			{
				UPDATE_1_CHECK;
				probLen = prob + LenChoice2;
				IF_BIT_0_CHECK(probLen)
				{
					UPDATE_0_CHECK;
					probLen = prob + LenMid + (posState << kLenNumMidBits);
					offset = kLenNumLowSymbols;
					limit = 1 << kLenNumMidBits;
				}
				else
				{
					UPDATE_1_CHECK;
					probLen = prob + LenHigh;
					offset = kLenNumLowSymbols + kLenNumMidSymbols;
					limit = 1 << kLenNumHighBits;
				}
			}
			TREE_DECODE_CHECK(probLen, limit, len);
			len += offset;
		}
		if (state < 4) {
			unsigned posSlot;
			prob = probs + PosSlot +
			       ((len < kNumLenToPosStates ? len : kNumLenToPosStates - 1)
			        << kNumPosSlotBits);
			TREE_DECODE_CHECK(prob, 1 << kNumPosSlotBits, posSlot);
			if (posSlot >= kStartPosModelIndex) {
				int numDirectBits = (int)((posSlot >> 1) - 1);
				if (posSlot < kEndPosModelIndex) {
					prob = probs + SpecPos +
					       ((2 | (posSlot & 1)) << numDirectBits) - posSlot - 1;
				} else {
					numDirectBits -= kNumAlignBits;
					do {
						NORMALIZE_CHECK
						range >>= 1;
						code -= range & (((code - range) >> 31) - 1);
					} while (--numDirectBits != 0);
					prob = probs + Align;
					numDirectBits = kNumAlignBits;
				}
				{
					unsigned i = 1;
					do {
						GET_BIT_CHECK(prob + i, i);
					} while (--numDirectBits != 0);
				}
			}
		}
	}
	return 1;
}

static void lzma_kernel_counts(const CLzmaDec *d, const uint8_t *in, size_t *in_used,
                               size_t *out_done)
{
	if (in_used)
		*in_used = (size_t)(d->buf - in);
	if (out_done)
		*out_done = d->dicPos;
}

int lzma_kernel_decode(uint32_t lc, uint32_t lp, uint32_t pb, uint32_t *probs, const uint8_t *in,
                       size_t in_len, size_t *in_used, uint8_t *out, size_t out_size,
                       size_t *out_done)
{
	CLzmaDec d;
	const uint8_t *end = in + in_len;

	if (in_used)
		*in_used = 0;
	if (out_done)
		*out_done = 0;
	if (lc > LZMA_KERNEL_LC_MAX || lp > LZMA_KERNEL_LP_MAX || pb > LZMA_KERNEL_PB_MAX)
		return LZMA_KERNEL_DATA_ERROR;

	d.prop.lc = lc;
	d.prop.lp = lp;
	d.prop.pb = pb;
	d.prop.dicSize = 0xFFFFFFFFu; /* not consulted: checkDicSize stays 0 */
	d.probs = probs;
	d.numProbs = lzma_kernel_prob_cells(lc, lp);
	d.dic = out;
	d.dicBufSize = out_size;
	d.dicPos = 0;
	d.processedPos = 0;
	d.checkDicSize = 0;
	d.remainLen = 0;
	d.needFlush = 0;
	d.tempBufSize = 0;
	d.buf = in;
	LzmaDec_InitStateReal(&d); /* every cell 1024, reps 1, state 0 */

	if (in_len < RC_INIT_SIZE)
		return LZMA_KERNEL_DATA_ERROR;
	d.code = ((UInt32)in[1] << 24) | ((UInt32)in[2] << 16) | ((UInt32)in[3] << 8) | in[4];
	d.range = 0xFFFFFFFFu;
	d.buf = in + RC_INIT_SIZE;

	while (d.dicPos < out_size) {
		size_t avail = (size_t)(end - d.buf);
		int res;

		if (avail > LZMA_KERNEL_TAIL) {
			res = LzmaDec_DecodeReal(&d, out_size, end - LZMA_KERNEL_TAIL);
		} else if (LzmaDec_TryDummy(&d, d.buf, avail) != DUMMY_ERROR) {
			/* One symbol: the look-ahead found its bytes all present. */
			res = LzmaDec_DecodeReal(&d, out_size, d.buf);
		} else {
			/* The symbol or the normalisation after it needs a byte that
             * is not there: a data error. A symbol whose own bits are all
             * there is still written, as the decoder does when it meets
             * the end in the normalisation behind the last symbol; the
             * padded copy supplies that normalisation's byte. */
			if (lzma_kernel_symbol_fits(&d, d.buf, avail)) {
				Byte tail[LZMA_KERNEL_TAIL + LZMA_REQUIRED_INPUT_MAX + 4];
				const uint8_t *at = d.buf;
				size_t i;
				for (i = 0; i < sizeof(tail); i++)
					tail[i] = i < avail ? at[i] : 0;
				d.buf = tail;
				LzmaDec_DecodeReal(&d, out_size, tail);
			}
			d.buf = end;
			lzma_kernel_counts(&d, in, in_used, out_done);
			return LZMA_KERNEL_DATA_ERROR;
		}
		if (res != SZ_OK) {
			lzma_kernel_counts(&d, in, in_used, out_done);
			return LZMA_KERNEL_DATA_ERROR;
		}
		if (d.remainLen >= kMatchSpecLenStart)
			break; /* end marker */
	}
	lzma_kernel_counts(&d, in, in_used, out_done);
	return LZMA_KERNEL_OK;
}
